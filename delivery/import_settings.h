#pragma once
// The import options of a Transformer (`QCHarborImportSettings`) and their row in the QC
// database's table ImportExportSetting.
//
// Stored form: nine fields joined by "|":
//   1 decimal point "." or ","                       default "."   column DecimalPoint
//   2 run length in minutes, 0..1440                 default 15    RunLength
//   3 create new lots if necessary "0"/"1"           default 0     CreateNewLot
//   4 create new tests if necessary "0"/"1"          default 0     CreateNewTest
//   5 sort import files "0"/"1"                      default 1     SortImportFileFlag
//   6 redundant data filter "0"/"1"                  default 1     RDFFlag
//   7 disable all rules violation "0"/"1"            default 0     Disable_Rules
//   8 delete rejection log records after N days      default 1     (not written)
//   9 N, 0..180                                      default 60    DataRetention
// When a field is missing or out of range (or there are more than nine), the whole set is invalid
// and every field takes its default.

#include "delivery/qc_database.h"

#include <QString>

namespace ov::delivery {

struct TImportSettings
{
    QString DecimalPoint = QStringLiteral(".");
    int RunLength = 15;
    bool CreateNewLots = false;
    bool CreateNewTests = false;
    bool SortImportFiles = true;
    bool RedundantDataFilter = true;
    bool DisableRules = false;
    bool DeleteRejections = true;
    int RetentionDays = 60;
    bool Valid = false;

    static TImportSettings Parse(const QString& text);
    // The stored form of the fields (whatever Valid says).
    QString Format() const;
};

struct TWriteResult
{
    bool Ok = false;
    QString Error; // why not, for the notes
};

// Writes the options into the first row of ImportExportSetting through the open shared connection
// (the row with the lowest primary key, or the lowest row id where the table has no key), or
// inserts a row when the table is empty. Each option goes only into a column of its name that the
// table has (letter case ignored). A new row also gets, where the columns exist,
// StandardFormatImportFolder (install folder + "InstrumentImport/") and ImportArchiveFolder
// (install folder + "ImportArc/"), each empty when longer than 200 characters, PollingSeparator,
// FieldSeparator and StringDelimiter "|", ExportQCFileFolder "C:", ExportQCFileFlag, CreateNewLab
// and FileRetention 0; the key is left to the database.
TWriteResult WriteImportSettings(TQcDatabase& db, const TImportSettings& settings,
                                 const QString& installFolder);

} // namespace ov::delivery
