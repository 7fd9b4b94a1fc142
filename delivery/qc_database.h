#pragma once
// The one shared QC database connection of the main program and the questions this program puts to
// the QC database itself (operators, the Version row, the import settings row).
//
// TQcDatabase holds one connection and one query, created on first use, with a command time-out
// of 30 seconds (connection time-out 15 seconds). OpenShared keeps an open connection whose string
// is exactly the one asked for and otherwise connects anew; CloseShared closes the query and
// disconnects. Like every Qt Sql connection it belongs to one thread: the windows reach it through
// TDbWorker (delivery/db_worker.h), command-line tools and engines that run in their own thread
// use it directly.
//
// Only the tables and columns the program uses are relied upon (OperatorProfile: Operator,
// Password, Name, ProfileMask; misc: Name; ImportExportSetting: the option columns), never the
// name of a key column. Every value goes into a statement as a bound parameter.

#include "foundation/pretty_ado.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace ov::delivery {

inline constexpr int kSharedCommandTimeout = 30; // seconds

class TQcDatabase
{
public:
    explicit TQcDatabase(foundation::TDatabaseSettings settings = {});
    ~TQcDatabase();

    bool OpenShared(const QString& connectionString);
    void CloseShared();
    bool IsOpen() const;
    const QString& LastError() const { return lastError_; }

    foundation::TAdoConnection& Connection();
    foundation::TAdoQuery& Query();
    const foundation::TDatabaseSettings& Settings() const { return settings_; }

private:
    void Create();

    foundation::TDatabaseSettings settings_;
    std::unique_ptr<foundation::TAdoConnection> connection_;
    std::unique_ptr<foundation::TAdoQuery> query_;
    QString lastError_;
};

// The result of the operator check: the profile mask, or how it failed.
struct TOperatorCheck
{
    enum class TOutcome { Accepted, WrongPassword, UnknownUser };
    TOutcome Outcome = TOutcome::UnknownUser;
    int ProfileMask = -1;

    bool Accepted() const { return Outcome == TOutcome::Accepted; }
    // "Invalid User Password" (rsInvalidUserPassword) or "Invalid User Name." (rsInvalidUserName);
    // empty when accepted.
    QString Message() const;
};

// The rows of OperatorProfile whose `Operator` the server finds equal to `user`; the first whose
// `Operator` equals it exactly (letter case included) and whose `Password` equals `password`
// exactly gives its `ProfileMask`. Rows found but none matching: WrongPassword; no row or a failed
// query: UnknownUser.
TOperatorCheck OperatorCheck(TQcDatabase& db, const QString& user, const QString& password);

// The `Operator` values of the operators other than 'default', in order; nothing when the query
// fails.
std::optional<QStringList> ListOperators(TQcDatabase& db);

// Whether misc has a row named 'Version'; nothing when the query fails (no misc table).
std::optional<bool> HasVersionRow(TQcDatabase& db);

// The profile bit that allows confirming import settings.
inline constexpr int kImportSettingsProfileBit = 0x1000;

} // namespace ov::delivery
