#pragma once
// A QC database with codes for the import tests, and the reference component loaded from a copy in
// a temporary install folder (with its own ComponentForImport.ini).

#include "foundation/ov_import.h"

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

namespace ov::test {

// The codes of the test database: lab 7, lot "1001" (3 levels), analyte 2001, method 31,
// instrument 101, reagent 41, unit 11, temperature 1, and the test of that combination.
inline constexpr char kGoodLine[] =
    "Point|20240301080500|1|1|7|1001|2001|31|101|41|11|1|tech1|after maintenance||98.5|";

// Creates a seeded SQLite QC database with the codes above and one ImportExportSetting row.
bool CreateImportDatabase(const QString& path, QString* error = nullptr);

// Creates the database above and adds the codes of the bidirectional tests' Transformer: lab 12,
// lot "45001", analyte 1001, method 15, instrument 310, reagent 6, unit 27 (mg/dL), temperature 5,
// and test 2 of that combination.
bool CreateBidirectionalImportDatabase(const QString& path, QString* error = nullptr);

// A statement on a SQLite file; the first value of the first row (or an invalid value).
QVariant SqliteValue(const QString& path, const QString& statement);
bool SqliteExec(const QString& path, const QString& statement);

// The component's functions from one loaded copy.
class TLoadedComponent
{
public:
    // Copies ComponentForImport.so into `folder` and loads it from there.
    explicit TLoadedComponent(const QString& folder);
    ~TLoadedComponent();
    bool Loaded() const { return handle_ != nullptr; }

    ov_import_create_fn Create = nullptr;
    ov_import_destroy_fn Destroy = nullptr;
    ov_import_abi_version_fn Version = nullptr;
    ov_import_set_connection_string_fn SetConnectionString = nullptr;
    ov_import_set_line_import_fn SetLineImport = nullptr;
    ov_import_file_import_fn FileImport = nullptr;
    ov_import_desktop_file_import_fn DesktopFileImport = nullptr;
    ov_import_string_import_fn StringImport = nullptr;
    ov_import_last_error_fn LastError = nullptr;
    ov_import_free_text_fn FreeText = nullptr;
    ov_import_set_delivery_id_fn SetDeliveryId = nullptr;
    ov_import_delivered_fn Delivered = nullptr;

private:
    void* handle_ = nullptr;
};

} // namespace ov::test
