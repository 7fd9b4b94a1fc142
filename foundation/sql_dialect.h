#pragma once
// The few places where the SQL of the suite differs between the servers it talks to. Statements
// are written once, in the form the QC database has always been spoken to (Jet date literals such
// as #1/1/2000#, positional "?" parameters), and pass through here on their way to the driver.
//
// - Jet date literals "#M/D/YYYY#" (optionally with a time "H:MM:SS") outside quoted text become
//   the server's own: '2000-01-01 00:00:00' for SQLite and PostgreSQL, the ODBC escape
//   {ts '2000-01-01 00:00:00'} through ODBC. Text between "#" that is not such a date stays.
// - SQLite stores dates as text "yyyy-MM-dd hh:mm:ss" (with ".zzz" when there are milliseconds).
//   Date-times bound as parameters are handed over in exactly that form, so that comparisons with
//   stored dates work: Qt's own conversion writes a "T" between date and time, which sorts after
//   the blank and breaks every comparison with a stored date of the same day.
// - Listing the databases of a server, and the database to connect to for that.

#include "foundation/connection_string.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlIndex>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

namespace ov::foundation {

QString RewriteJetDates(const QString& statement, TSqlDialect dialect);

// The value as the driver of the dialect should receive it.
QVariant BindValue(const QVariant& value, TSqlDialect dialect);

// "yyyy-MM-dd hh:mm:ss", with ".zzz" when the milliseconds are not 0.
QString SqlDateTimeText(const QDateTime& value);

// The columns and the primary key of a table as the statements name it (without quotes). Servers
// that fold unquoted names keep them folded (PostgreSQL in lower case); the driver is asked for
// the name as written, then lower-cased, then upper-cased. Empty when there is no such table.
QSqlRecord TableColumns(const QSqlDatabase& db, const QString& table);
QSqlIndex TablePrimaryKey(const QSqlDatabase& db, const QString& table);

// A statement whose first column is a database name; empty where there is none (SQLite).
QString ListDatabasesStatement(TSqlDialect dialect);
// The database to connect to for listing the others ("postgres", "master").
QString ServerCatalogDatabase(TSqlDialect dialect);

} // namespace ov::foundation
