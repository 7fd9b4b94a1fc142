/*
 * Opens Qt Sql connections from connection strings and runs statements on them, in three layers.
 * TAdoConnection turns a string into a target through Translator or TranslateConnectionString. It
 * registers a QSqlDatabase under its own unique name, applies timeout and read-only options for
 * each driver, and removes the registration on Close. TAdoQuery runs a statement on that database
 * with Jet dates rewritten and parameters bound by position, and keeps the rows only when asked.
 * TPrettyADO owns one connection and one query, rebuilds both whenever Connect finds no open
 * connection, and turns its queue of typed parameters into values for each statement.
 */
#include "foundation/pretty_ado.h"

#include "foundation/sql_dialect.h"

#include <QFileInfo>
#include <QSqlError>
#include <QStringList>

#include <atomic>

namespace ov::foundation {
namespace {

QString NewConnectionName()
{
    // The static atomic counter gives every connection a distinct registration name, even across
    // threads; the pre-increment makes the first name "ov_ado_1". Two objects with one name would
    // share one Qt connection.
    static std::atomic<quint64> counter{0};
    return QStringLiteral("ov_ado_%1").arg(++counter);
}

QString ErrorText(const QSqlError& error)
{
    // An empty driver text is replaced, so a failed step always leaves a non-empty error text.
    QString text = error.text().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("unknown database error");
    return text;
}

// The database name to give Qt's ODBC driver for an ODBC connection string. The driver uses a name
// holding "DRIVER=" or "SERVER=" as it stands, but puts "DSN=" before any other name: a string
// that begins with its DSN key would reach the driver manager as "DSN=DSN=..." and name no data
// source. Such a string goes without its own "DSN=".
QString QodbcDatabaseName(const QString& odbcString)
{
    // The check ignores letter case and mid(4) drops exactly the four characters of the key:
    // "DSN=Lab;UID=x" becomes "Lab;UID=x", while "DSN=Lab;DRIVER=x" stays whole.
    if (odbcString.startsWith(QLatin1String("DSN="), Qt::CaseInsensitive) &&
        !odbcString.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive) &&
        !odbcString.contains(QLatin1String("SERVER="), Qt::CaseInsensitive))
        return odbcString.mid(4);
    return odbcString;
}

// Timeouts arrive in seconds. PostgreSQL takes statement_timeout in milliseconds and SQLite takes
// its busy timeout in milliseconds, so both are widened to qint64 before multiplying. A command
// timeout of zero or less adds no statement_timeout.
QString ConnectOptions(const TDbTarget& target, int connectionTimeout, int commandTimeout, bool readOnly)
{
    if (target.Driver == QLatin1String("QPSQL")) {
        QString options = QStringLiteral("connect_timeout=%1").arg(connectionTimeout);
        QStringList settings;
        if (commandTimeout > 0)
            settings.append(QStringLiteral("-c statement_timeout=%1").arg(qint64(commandTimeout) * 1000));
        if (readOnly)
            settings.append(QStringLiteral("-c default_transaction_read_only=on"));
        if (!settings.isEmpty())
            options += QStringLiteral(";options='") + settings.join(QLatin1Char(' ')) + QLatin1Char('\'');
        return options;
    }
    if (target.Driver == QLatin1String("QODBC")) {
        QString options = QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(connectionTimeout);
        if (readOnly)
            options += QStringLiteral(";SQL_ATTR_ACCESS_MODE=SQL_MODE_READ_ONLY");
        return options;
    }
    // Any driver other than QPSQL and QODBC gets the SQLite options: a connection timeout of 15
    // becomes QSQLITE_BUSY_TIMEOUT=15000.
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(qint64(connectionTimeout) * 1000);
    if (readOnly)
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    return options;
}

} // namespace

// ---- TAdoConnection ----------------------------------------------------------------------------

TAdoConnection::TAdoConnection(TDatabaseSettings settings)
    : Settings(std::move(settings)), name_(NewConnectionName())
{
}

TAdoConnection::~TAdoConnection()
{
    // Close removes the named registration, so no Qt connection outlives the object.
    Close();
}

QSqlDatabase TAdoConnection::Database() const
{
    // Passing false looks the connection up without opening it; for an unregistered name Qt
    // returns an invalid database.
    return QSqlDatabase::database(name_, false);
}

bool TAdoConnection::IsOpen() const
{
    // The registration is checked first, so a closed or never-opened connection reports false.
    return QSqlDatabase::contains(name_) && Database().isOpen();
}

void TAdoConnection::Close()
{
    // Cleared before the early return, so ConnectionString() is empty after every Close.
    connectionString_.clear();
    if (!QSqlDatabase::contains(name_))
        return;
    {
        // The handle lives in its own block and is destroyed before removeDatabase, because Qt
        // warns and keeps the connection in use while any QSqlDatabase copy of it remains.
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

bool TAdoConnection::Open(const QString& connectionString)
{
    // Closing first means a refused string also leaves the connection closed.
    Close();
    const TTranslation translation =
        Translator ? Translator(connectionString) : TranslateConnectionString(connectionString, Settings);
    // A translation without a target carries its reason in Error.
    if (!translation.Target) {
        lastError_ = translation.Error;
        return false;
    }
    if (!OpenTarget(*translation.Target))
        return false;
    // Stored only after OpenTarget, because OpenTarget's own Close clears it again.
    connectionString_ = connectionString;
    return true;
}

bool TAdoConnection::OpenTarget(const TDbTarget& t)
{
    Close();
    // Checked before addDatabase, so a missing driver leaves nothing registered.
    if (!QSqlDatabase::isDriverAvailable(t.Driver)) {
        lastError_ = QStringLiteral("the database driver %1 is not installed").arg(t.Driver);
        return false;
    }
    // An Access database that is missing must not turn into a new empty SQLite file.
    if (t.Driver == QLatin1String("QSQLITE") && !QFileInfo(t.DatabaseName).isFile()) {
        lastError_ = QStringLiteral("the database file %1 does not exist").arg(t.DatabaseName);
        return false;
    }
    bool ok = false;
    {
        // From here on, every failure must remove the registration; that happens after this block
        // has released its handle.
        QSqlDatabase db = QSqlDatabase::addDatabase(t.Driver, name_);
        // Only ODBC names go through QodbcDatabaseName; all other drivers take the target name
        // unchanged.
        db.setDatabaseName(t.Driver == QLatin1String("QODBC") ? QodbcDatabaseName(t.DatabaseName)
                                                              : t.DatabaseName);
        if (t.Driver == QLatin1String("QPSQL")) {
            db.setHostName(t.Host);
            // A port of zero or less leaves the driver's default port.
            if (t.Port > 0)
                db.setPort(t.Port);
            db.setUserName(t.User);
            db.setPassword(t.Password);
        }
        // The ODBC string carries account and password itself, quoted: Qt would append them
        // unquoted.
        db.setConnectOptions(ConnectOptions(t, ConnectionTimeout, CommandTimeout, ReadOnly));
        ok = db.open();
        if (!ok) {
            lastError_ = ErrorText(db.lastError());
        } else if (t.Driver == QLatin1String("QSQLITE")) {
            // SQLite opens any file; the first read tells whether it is a database.
            QSqlQuery probe(db);
            if (!probe.exec(QStringLiteral("select count(*) from sqlite_master"))) {
                lastError_ = QStringLiteral("%1 is not a SQLite database: %2")
                                 .arg(t.DatabaseName, ErrorText(probe.lastError()));
                ok = false;
            }
        }
        // Closed inside the block, so removeDatabase below finds no open handle.
        if (!ok)
            db.close();
    }
    if (!ok) {
        QSqlDatabase::removeDatabase(name_);
        return false;
    }
    // Set only on success; after a failed open, Dialect keeps the value from the last successful
    // open, or SQLite initially.
    dialect_ = t.Dialect;
    lastError_.clear();
    return true;
}

// ---- TAdoQuery ---------------------------------------------------------------------------------

TAdoQuery::TAdoQuery(TAdoConnection& connection) : connection_(connection) {}

void TAdoQuery::Close()
{
    // A fresh QSqlQuery releases the previous result and its hold on the database.
    query_ = QSqlQuery();
    open_ = false;
}

bool TAdoQuery::Run(const QString& statement, const QVariantList& parameters, bool rows)
{
    // Closing first means a failed statement leaves no stale rows readable.
    Close();
    if (!connection_.IsOpen()) {
        lastError_ = QStringLiteral("the connection is not open");
        return false;
    }
    const TSqlDialect dialect = connection_.Dialect();
    // Jet date literals are rewritten for the dialect in the text, and BindValue adapts each
    // parameter the same way.
    const QString text = RewriteJetDates(statement, dialect);
    QSqlQuery q(connection_.Database());
    q.setForwardOnly(ForwardOnly);
    bool ok = false;
    if (parameters.isEmpty()) {
        // Without parameters the text goes as it is (PostgreSQL cannot prepare every statement).
        ok = q.exec(text);
    } else {
        // Values are bound in list order to the "?" markers; a failed prepare skips binding and
        // execution.
        ok = q.prepare(text);
        if (ok) {
            for (const QVariant& value : parameters)
                q.addBindValue(BindValue(value, dialect));
            ok = q.exec();
        }
    }
    if (!ok) {
        lastError_ = ErrorText(q.lastError());
        // The connection records the error too, so its LastError shows the latest failure of any
        // query run on it.
        connection_.SetLastError(lastError_);
        return false;
    }
    lastError_.clear();
    // For a statement without rows, q is dropped on return and the query stays closed.
    if (rows) {
        query_ = std::move(q);
        open_ = true;
    }
    return true;
}

bool OpenConnection(TAdoConnection& connection, const QString& connectionString)
{
    return connection.Open(connectionString);
}

bool OpenQuery(TAdoQuery& query, const QString& statement, const QVariantList& parameters)
{
    return query.Run(statement, parameters, true);
}

bool ExecuteStatement(TAdoQuery& query, const QString& statement, const QVariantList& parameters)
{
    return query.Run(statement, parameters, false);
}

// ---- TPrettyADO --------------------------------------------------------------------------------

TPrettyADO::TPrettyADO(TDatabaseSettings settings) : settings_(std::move(settings)) {}

TPrettyADO::~TPrettyADO()
{
    Disconnect();
}

void TPrettyADO::Rebuild()
{
    // The query holds a reference to the connection, so it is destroyed before the connection is
    // replaced.
    query_.reset();
    connection_ = std::make_unique<TAdoConnection>(settings_);
    // ReadOnly, Translator and ForwardOnly are copied only here, so changes reach the database at
    // the next rebuild.
    connection_->ReadOnly = ReadOnly;
    connection_->Translator = Translator;
    query_ = std::make_unique<TAdoQuery>(*connection_);
    query_->ForwardOnly = ForwardOnly;
}

void TPrettyADO::SetConnectionString(const QString& text)
{
    if (text == connectionString_)
        return;
    // The same order as Rebuild: query first, then the connection it refers to.
    query_.reset();
    connection_.reset();
    connectionString_ = text;
}

bool TPrettyADO::Connected() const
{
    return connection_ && connection_->IsOpen();
}

bool TPrettyADO::Connect()
{
    // An open connection is kept even if ReadOnly, ForwardOnly or Translator changed since it was
    // built.
    if (Connected())
        return true;
    Rebuild();
    if (!connection_->Open(connectionString_)) {
        // Pending parameters are dropped so they cannot attach to a later statement.
        parameters_.clear();
        lastError_ = connection_->LastError();
        return false;
    }
    lastError_.clear();
    return true;
}

void TPrettyADO::Disconnect()
{
    // The objects stay; the next Connect finds nothing open and rebuilds them.
    if (query_)
        query_->Close();
    if (connection_)
        connection_->Close();
}

void TPrettyADO::AddParameter(const QVariant& value, TParamType type)
{
    parameters_.append({type, value});
}

QVariantList TPrettyADO::TakeParameters()
{
    QVariantList values;
    // Each value is converted by its declared type: "42" queued as Integer becomes 42, and a
    // failed conversion gives the type's empty value, such as 0 or an invalid date-time.
    for (const auto& [type, value] : parameters_) {
        switch (type) {
        case TParamType::DateTime:
            values.append(value.toDateTime());
            break;
        case TParamType::Float:
            values.append(value.toDouble());
            break;
        case TParamType::Integer:
            values.append(value.toLongLong());
            break;
        case TParamType::WideText:
            values.append(value.toString());
            break;
        }
    }
    parameters_.clear();
    return values;
}

bool TPrettyADO::Run(const QString& statement, bool rows)
{
    if (!Connect())
        return false;
    // The queue is emptied before the statement runs, so it is cleared whether the statement
    // succeeds or not; a failed Connect has already cleared it.
    const QVariantList values = TakeParameters();
    const bool ok = rows ? foundation::OpenQuery(*query_, statement, values)
                         : foundation::ExecuteStatement(*query_, statement, values);
    lastError_ = ok ? QString() : query_->LastError();
    return ok;
}

bool TPrettyADO::OpenQuery(const QString& statement)
{
    return Run(statement, true);
}

bool TPrettyADO::ExecuteStatement(const QString& statement)
{
    return Run(statement, false);
}

void TPrettyADO::CloseDataSet()
{
    if (query_)
        query_->Close();
}

QSqlQuery& TPrettyADO::DataSet()
{
    // noRows_ is an empty query returned before any query exists, so callers always get a
    // reference.
    return query_ ? query_->Rows() : noRows_;
}

} // namespace ov::foundation
