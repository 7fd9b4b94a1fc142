#pragma once
// Connection strings of the QC and data-monitor databases, and their translation to a Qt Sql
// connection.
//
// A connection string is a list of "key=value" pairs separated by ";" (empty pairs, as in "false;;",
// are skipped). Keys are compared without regard to letter case and trimmed. A value may be written
// in braces, "}" doubled inside (the ODBC rule), or in double or single quotes, the quote doubled
// inside; a plain value is trimmed.
//
// Writing: FormatConnectionPair keeps a value exactly as given unless it holds ";", "{" or "}", or
// begins or ends with a blank: such a value is written in braces with every "}" doubled, so that a
// password like "x;Data Source=evil" stays one value. A value holding CR, LF or NUL cannot be
// written at all (the forms then give nothing).
//
// Translation (TranslateConnectionString) knows the forms the suite writes and reads:
//   - Jet (Access database file): "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<file>
//     [;Jet OLEDB:Database Password=<pw>]": the file is a SQLite database (driver QSQLITE); the
//     password is read and ignored, as SQLite has none and the file is private to the suite;
//   - SQL Server through OLE DB: "Provider=SQLOLEDB[.1];...": Initial Catalog, Data Source,
//     Integrated Security, User ID, Password;
//   - the import forms without a provider: the same keys; with an empty Initial Catalog and a
//     Data Source ending in ".mdb" (the desktop database's import form) the file is a SQLite
//     database;
//   - an ODBC data source: "DSN=<name>[;Uid=<user>][;Pwd=<pw>]" (driver QODBC).
// Server strings go to the driver of the settings (TDatabaseSettings): QODBC with the ODBC driver
// named there (FreeTDS by default; a driver whose name holds "postgres" speaks PostgreSQL), or QPSQL. `Data
// Source` is "host", "host,port" or "host:port"; a host beginning with "/" is a local socket folder
// (PostgreSQL). "Integrated Security" SSPI, true or yes means operating-system authentication: no account and
// password are sent (PostgreSQL peer or GSSAPI, FreeTDS Kerberos).
//
// Strings that come from outside (the command channel, `DevCfg`, files) may carry only the keys
// these forms use. Any other key is refused, above all `Driver`, `FILEDSN` and `SAVEFILE`: the ODBC
// driver manager would load the library such a key names into the process. A key given twice is
// refused as well (drivers differ in which one counts).

#include <QList>
#include <QString>

#include <optional>

namespace ov::foundation {

struct TConnectionPair
{
    QString Key;
    QString Value;
};

// False when the value holds CR, LF or NUL.
bool IsConnectionValueAllowed(const QString& value);
// The value as written in a connection string (see above).
QString QuoteConnectionValue(const QString& value);
// "key=value" with the value quoted as needed.
QString FormatConnectionPair(const QString& key, const QString& value);

struct TParsedConnection
{
    QList<TConnectionPair> Pairs;
    QString Error; // empty when the text could be read

    bool Ok() const { return Error.isEmpty(); }
    // The value of a key (letter case ignored), nothing when absent.
    std::optional<QString> Value(const QString& key) const;
};

TParsedConnection ParseConnectionString(const QString& text);

// The database driver settings of the main settings file, section [Database]:
//   SERVER_DRIVER  "QODBC" (default) or "QPSQL": the Qt driver for SQL Server strings;
//   ODBC_DRIVER    the unixODBC driver that QODBC uses for them, default "FreeTDS".
struct TDatabaseSettings
{
    QString ServerDriver = QStringLiteral("QODBC");
    QString OdbcDriver = QStringLiteral("FreeTDS");
};
TDatabaseSettings ReadDatabaseSettings(const QString& mainSettingsFile);

// The SQL the server behind a connection speaks, where statements must differ.
// SqlServer and Odbc go through the ODBC driver manager; Odbc is a data source of unknown kind.
enum class TSqlDialect { SQLite, PostgreSQL, SqlServer, Odbc };

// Everything needed to open a connection with Qt Sql.
struct TDbTarget
{
    QString Driver;       // "QSQLITE", "QPSQL", "QODBC"
    QString DatabaseName; // QSqlDatabase::databaseName: the file, the database, or the ODBC string
    QString Catalog;      // the database (file for SQLite, data source name for a DSN)
    QString Host;         // server host or socket folder
    int Port = -1;        // -1: the driver's default
    QString User;
    QString Password;
    bool OsAuthentication = false;
    TSqlDialect Dialect = TSqlDialect::SQLite;
};

struct TTranslation
{
    std::optional<TDbTarget> Target;
    QString Error; // why the string was refused
};

TTranslation TranslateConnectionString(const QString& text, const TDatabaseSettings& settings);

// The target of a database server credential set (used by the translation and by the database
// list, which connects without a database).
TTranslation ServerTarget(const QString& dataSource, const QString& database, const QString& user,
                          const QString& password, bool osAuthentication, const TDatabaseSettings& settings);

// "host", "host,port" or "host:port"; nothing for an empty host or a port outside 1..65535.
struct THostPort
{
    QString Host;
    int Port = -1;
};
std::optional<THostPort> ParseDataSource(const QString& dataSource);

} // namespace ov::foundation
