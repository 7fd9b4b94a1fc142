/*
 * Owns one lazily built connection and query to the QC database, and runs the program's three
 * lookups on them. Create builds both on first use, so Connection, Query and OpenShared can be
 * called in any order. OpenShared reuses an open connection with the same string and otherwise
 * reconnects, keeping the error text for the caller. OperatorCheck, ListOperators and
 * HasVersionRow each borrow the single shared query, open it with a bound parameter, read it and
 * close it. Because they share that query, none of them can run while another is still reading
 * from it.
 */
#include "delivery/qc_database.h"

#include "foundation/localisation.h"

#include <QSqlRecord>

namespace ov::delivery {

TQcDatabase::TQcDatabase(foundation::TDatabaseSettings settings) : settings_(std::move(settings)) {}

// After the closes, the unique pointers destroy the query before the connection, because query_ is
// declared after connection_.
TQcDatabase::~TQcDatabase()
{
    CloseShared();
}

void TQcDatabase::Create()
{
    // Only the first call builds anything. The query is made on the connection, so it has to come
    // second.
    if (connection_)
        return;
    connection_ = std::make_unique<foundation::TAdoConnection>(settings_);
    connection_->CommandTimeout = kSharedCommandTimeout;
    connection_->ConnectionTimeout = foundation::kDefaultConnectionTimeout;
    query_ = std::make_unique<foundation::TAdoQuery>(*connection_);
}

foundation::TAdoConnection& TQcDatabase::Connection()
{
    Create();
    return *connection_;
}

foundation::TAdoQuery& TQcDatabase::Query()
{
    Create();
    return *query_;
}

bool TQcDatabase::IsOpen() const
{
    return connection_ && connection_->IsOpen();
}

bool TQcDatabase::OpenShared(const QString& connectionString)
{
    Create();
    // On this early return nothing is reset, so lastError_ keeps the text of any earlier failure.
    if (connection_->IsOpen() && connection_->ConnectionString() == connectionString)
        return true;
    // The query is closed before the connection is reopened, so no result set of the old session
    // stays open.
    query_->Close();
    const bool ok = foundation::OpenConnection(*connection_, connectionString);
    // Cleared on success, so after a connect attempt LastError only describes that attempt.
    lastError_ = ok ? QString() : connection_->LastError();
    return ok;
}

void TQcDatabase::CloseShared()
{
    if (query_)
        query_->Close();
    if (connection_)
        connection_->Close();
}

QString TOperatorCheck::Message() const
{
    // UnknownUser, and any value outside the enum, fall through to the user-name message after the
    // switch.
    switch (Outcome) {
    case TOutcome::Accepted:
        return {};
    case TOutcome::WrongPassword:
        return OV_TR("rsInvalidUserPassword", "Invalid User Password");
    case TOutcome::UnknownUser:
        break;
    }
    return OV_TR("rsInvalidUserName", "Invalid User Name.");
}

TOperatorCheck OperatorCheck(TQcDatabase& db, const QString& user, const QString& password)
{
    TOperatorCheck result;
    foundation::TAdoQuery& q = db.Query();
    if (!foundation::OpenQuery(q, QStringLiteral("select * from OperatorProfile where Operator = ?"), {user}))
        return result;
    bool found = false;
    while (q.Rows().next()) {
        // Set as soon as the server returns any row, even one that fails the exact checks below.
        // This is what separates WrongPassword from UnknownUser.
        found = true;
        const QSqlRecord row = q.Rows().record();
        // The server's comparison may match rows the exact comparison here does not. For example,
        // a row "ADMIN" for user "admin" counts as found but not accepted, which gives
        // WrongPassword.
        if (row.value(QStringLiteral("Operator")).toString() == user &&
            row.value(QStringLiteral("Password")).toString() == password) {
            bool ok = false;
            const int mask = row.value(QStringLiteral("ProfileMask")).toInt(&ok);
            result.Outcome = TOperatorCheck::TOutcome::Accepted;
            // A ProfileMask that is not an integer gives 0, no bits set, rather than the default
            // -1.
            result.ProfileMask = ok ? mask : 0;
            break;
        }
    }
    if (!result.Accepted() && found)
        result.Outcome = TOperatorCheck::TOutcome::WrongPassword;
    q.Close();
    return result;
}

std::optional<QStringList> ListOperators(TQcDatabase& db)
{
    foundation::TAdoQuery& q = db.Query();
    if (!foundation::OpenQuery(
            q, QStringLiteral("select * from OperatorProfile where Name <> ? order by Operator"),
            {QStringLiteral("default")}))
        return std::nullopt;
    QStringList names;
    while (q.Rows().next())
        names.append(q.Rows().record().value(QStringLiteral("Operator")).toString());
    q.Close();
    return names;
}

std::optional<bool> HasVersionRow(TQcDatabase& db)
{
    foundation::TAdoQuery& q = db.Query();
    if (!foundation::OpenQuery(q, QStringLiteral("select * from misc where Name = ?"),
                               {QStringLiteral("Version")}))
        return std::nullopt;
    // True when at least one row matches; none of the row's values are read.
    const bool found = q.Rows().next();
    q.Close();
    return found;
}

} // namespace ov::delivery
