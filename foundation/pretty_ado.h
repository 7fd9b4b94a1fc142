#pragma once
// Database connections and statements on Qt Sql, for both desktop programs.
//
// Every connection is opened from a connection string (foundation/connection_string.h) with the
// same settings: no login prompt, a connection time-out of 15 seconds, a command time-out (3600
// seconds unless the owner sets another), all rows of a result held by the client. Drivers apply
// them as far as they can: PostgreSQL gets connect_timeout and a statement_timeout; ODBC the login
// and connection time-outs; SQLite waits up to the connection time-out for a lock.
// NOTE: ODBC has no per-connection command time-out; a statement through QODBC runs until the
// server ends it.
//
// A connection may be opened read-only (ReadOnly): SQLite files are opened read-only, PostgreSQL
// sessions start with default_transaction_read_only, ODBC connections ask for the read-only access
// mode. NOTE: an ODBC driver may ignore the access mode (the PostgreSQL ODBC driver does): there the
// account's rights are what protects the data.
//
// Statements mark their parameters with "?" in the order of the parameter list (positional). Jet
// date literals and date-time parameters are adapted to the server (foundation/sql_dialect.h).
//
// The main program uses the plain functions (OpenConnection, OpenQuery, ExecuteStatement) on its
// TAdoConnection and TAdoQuery objects; the data monitor uses TPrettyADO, which keeps one connection
// and a queue of typed parameters. A connection belongs to the thread that opened it. Nothing here
// shows a message: failures are results, the last error text says why.

#include "foundation/connection_string.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace ov::foundation {

inline constexpr int kDefaultCommandTimeout = 3600;  // seconds
inline constexpr int kDefaultConnectionTimeout = 15; // seconds

class TAdoConnection
{
public:
    explicit TAdoConnection(TDatabaseSettings settings = {});
    ~TAdoConnection();
    TAdoConnection(const TAdoConnection&) = delete;
    TAdoConnection& operator=(const TAdoConnection&) = delete;

    TDatabaseSettings Settings;
    int CommandTimeout = kDefaultCommandTimeout;
    int ConnectionTimeout = kDefaultConnectionTimeout;
    bool ReadOnly = false;
    // Turns a connection string into a target; when empty, TranslateConnectionString with Settings.
    std::function<TTranslation(const QString&)> Translator;

    // Closes, then opens the connection string; false (with LastError) on any error: a refused
    // string, a missing driver, a database file that does not exist or is not a SQLite database, a
    // server that does not answer or refuses the login.
    bool Open(const QString& connectionString);
    // Opens a translated target (no connection string is remembered).
    bool OpenTarget(const TDbTarget& target);
    void Close();
    bool IsOpen() const;

    // The string of the open connection (empty when closed).
    const QString& ConnectionString() const { return connectionString_; }
    TSqlDialect Dialect() const { return dialect_; }
    QSqlDatabase Database() const;
    const QString& LastError() const { return lastError_; }
    void SetLastError(const QString& text) { lastError_ = text; }

private:
    QString name_;
    QString connectionString_;
    TSqlDialect dialect_ = TSqlDialect::SQLite;
    QString lastError_;
};

// A statement and its result on a connection. The rows stay readable until the next statement or
// Close.
class TAdoQuery
{
public:
    explicit TAdoQuery(TAdoConnection& connection);

    void Close();
    bool IsOpen() const { return open_; }
    QSqlQuery& Rows() { return query_; }
    // Rows are read once, first to last: the driver need not keep them all (PostgreSQL fetches
    // them one by one).
    bool ForwardOnly = false;
    const QString& LastError() const { return lastError_; }

    TAdoConnection& Connection() { return connection_; }

private:
    friend bool OpenQuery(TAdoQuery&, const QString&, const QVariantList&);
    friend bool ExecuteStatement(TAdoQuery&, const QString&, const QVariantList&);
    bool Run(const QString& statement, const QVariantList& parameters, bool rows);

    TAdoConnection& connection_;
    QSqlQuery query_;
    bool open_ = false;
    QString lastError_;
};

// Closes the connection, applies the settings and opens the string.
bool OpenConnection(TAdoConnection& connection, const QString& connectionString);
// Closes the query and runs the statement that returns rows; false (query left closed) on error.
bool OpenQuery(TAdoQuery& query, const QString& statement, const QVariantList& parameters = {});
// Runs a statement without rows and closes the query; false on error.
bool ExecuteStatement(TAdoQuery& query, const QString& statement, const QVariantList& parameters = {});

// The parameter types of TPrettyADO.
enum class TParamType { DateTime, Float, Integer, WideText };

// The data monitor's connection: one connection string, one connection, a queue of parameters.
class TPrettyADO
{
public:
    explicit TPrettyADO(TDatabaseSettings settings = {});
    ~TPrettyADO();

    // Applied when the connection is next built (see TAdoConnection and TAdoQuery).
    bool ReadOnly = false;
    bool ForwardOnly = false;
    std::function<TTranslation(const QString&)> Translator;

    // A different text drops the connection and stores the text; an equal text changes nothing.
    void SetConnectionString(const QString& text);
    const QString& ConnectionString() const { return connectionString_; }

    // True at once when connected; otherwise opens the stored string. On failure the pending
    // parameters are cleared and LastError is set; on success LastError is cleared.
    bool Connect();
    void Disconnect();
    bool Connected() const;

    void AddParameter(const QVariant& value, TParamType type);
    int PendingParameters() const { return int(parameters_.size()); }

    // Connects, runs the statement with the pending parameters in order and keeps its rows in
    // DataSet(). The pending parameters are cleared in every case.
    bool OpenQuery(const QString& statement);
    // The same for a statement without rows.
    bool ExecuteStatement(const QString& statement);
    QSqlQuery& DataSet();
    // Drops the rows of the last statement; the connection stays.
    void CloseDataSet();

    const QString& LastError() const { return lastError_; }

private:
    bool Run(const QString& statement, bool rows);
    QVariantList TakeParameters();
    void Rebuild();

    TDatabaseSettings settings_;
    QString connectionString_;
    std::unique_ptr<TAdoConnection> connection_;
    std::unique_ptr<TAdoQuery> query_;
    QList<QPair<TParamType, QVariant>> parameters_;
    QString lastError_;
    QSqlQuery noRows_;
};

} // namespace ov::foundation
