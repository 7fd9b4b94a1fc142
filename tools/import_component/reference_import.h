#pragma once
// TReferenceImport: the reference import component's work behind the C interface of
// foundation/ov_import.h (component_abi.cpp). It stands in for the QC product's own component and
// keeps to what the suite relies on; docs/import.md gives the rules and the error ids.
//
// The connection string is one of the forms the suite writes for the component (the import form B,
// a device's form C; the desktop database's Jet form): any other key is refused, and a desktop
// database file must exist (it is never created). Server strings go to the database driver named
// by the section [Database] of "ComponentForImport.ini" beside the library, when there is one
// (foundation/connection_string.h TDatabaseSettings); its key BUSY_TIME_OUT (seconds, default 15)
// bounds the wait for a SQLite database locked by another program.
//
// A file is imported in one transaction and a line (StringImport) in one: either every row of it is
// stored or none. Each line of the standard format gives one QCResult row, or one RejectionLog row
// with the reason's ErrorID; a database error rolls everything of that import back and is raised.
// The desktop programs and the acquisition service share the database: a SQLite lock held by
// another program is waited for (BUSY_TIME_OUT), then raised as a database error.
//
// Not thread-safe: one thread uses an instance at a time. No state is shared between instances.

#include "foundation/pretty_ado.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ov::tools {

// Why a line was rejected: its ErrorID in RejectionLog and ErrorDescription.
enum class Rejection : int {
    InvalidRecord = 1,
    InvalidDate = 2,
    InvalidLevel = 3,
    InvalidCode = 4,
    UndefinedLab = 5,
    UndefinedLot = 6,
    UndefinedAnalyte = 7,
    UndefinedMethod = 8,
    UndefinedInstrument = 9,
    UndefinedReagent = 10,
    UndefinedUnit = 11,
    UndefinedTemperature = 12,
    UndefinedTest = 13,
    InvalidValue = 14,
};

inline constexpr char kInvalidPointReport[] = "Invalid Point - See Rejection Log";
inline constexpr char kStringImportFileName[] = "StringImport";

// The result of one import call.
enum class ImportOutcome { Imported, NotImported, Raised };

class TReferenceImport
{
public:
    // `settingsFile`: the file whose [Database] section names the server driver (may not exist).
    explicit TReferenceImport(QString settingsFile = {});
    ~TReferenceImport();
    TReferenceImport(const TReferenceImport&) = delete;
    TReferenceImport& operator=(const TReferenceImport&) = delete;

    bool SetConnectionString(const QString& text);
    void SetLineImport(bool on) { lineImport_ = on; }
    ImportOutcome FileImport(const QString& path);
    // The report, or nothing when raised.
    std::optional<QString> StringImport(const QString& line);
    bool SetDeliveryId(const QString& id);
    ImportOutcome Delivered(const QString& id);

    // The kind, a line break and the message of the last failure.
    const QString& LastError() const { return lastError_; }

    // Tests: the clock of EnteredDate.
    std::function<QDateTime()> Now;

private:
    struct TOptions
    {
        QChar DecimalPoint = QLatin1Char('.');
        bool CreateNewLots = false;
        bool CreateNewTests = false;
        bool RedundantDataFilter = true;
    };
    enum class LineResult { Stored, Skipped, Rejected, Failed };

    bool Fail(const QString& kind, const QString& message);
    int BusyTimeOut() const;
    bool Connect();
    bool LoadOptions();
    bool LoadCodes();
    bool Begin();
    bool Commit();
    void Rollback();
    LineResult ImportLine(const QString& line, const QString& fileName);
    bool Reject(Rejection why, const QString& line, const QString& fileName);
    bool InsertResult(const QVariantList& values);
    QVariant Bind(const QVariant& value) const;
    QDateTime Current() const;

    QString settingsFile_;
    QString connectionString_;
    std::unique_ptr<foundation::TAdoConnection> connection_;
    bool lineImport_ = false;
    QString deliveryId_;
    QString lastError_;

    TOptions options_;
    QSet<qint64> labs_, analytes_, methods_, instruments_, reagents_, units_, temperatures_;
    QHash<QString, int> lotLevels_;
    QSet<QString> tests_;
    qint64 nextTestId_ = 1;
};

} // namespace ov::tools
