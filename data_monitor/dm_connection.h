#pragma once
// The data monitor's connection strings and their translation to a Qt Sql connection.
//
//   "Access Database"  Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<file>[;Jet OLEDB:Database
//                      Password=<pw>]: a SQLite file (the password is ignored)
//   "SQL Database"     Provider=SQLOLEDB.1;... with Windows authentication or a server login: the
//                      server driver of LKDataMonitor_Config.ini (SERVER_DRIVER, ODBC_DRIVER)
//   "Other Database"   DSN=<name>[;Uid=<user>][;Pwd=<pw>] (a unixODBC data source), or the
//                      connection string the user wrote, with "[uid]" and "[pwd]" replaced
//
// Every inserted value, [uid] and [pwd] included, is quoted by the brace rule of connection
// strings, so a ";" in a password cannot add keys; a value holding CR, LF or NUL makes no string.
// A string the user wrote goes to unixODBC as it stands, except that FILEDSN and SAVEFILE keys, a
// Driver that is not the name of a driver registered with unixODBC (a path would load any library
// into the process) and the text ".dsn" (which Qt would turn into a file DSN) are refused.
//
// Connections only read: see TPrettyADO's ReadOnly.

#include "data_monitor/dm_settings.h"
#include "foundation/connection_string.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace ov::data_monitor {

struct TDmConnectionString
{
    QString Text;             // empty when it cannot be made
    bool UserWritten = false; // "Other Database" with a user-defined string
    QString Error;            // why it cannot be made
};

TDmConnectionString BuildConnectionString(const TDataMonitorSettings& settings);

// The names of the ODBC drivers registered with unixODBC (odbcinst.ini, as ODBCSYSINI points).
QStringList InstalledOdbcDrivers();

// The target of a user-written ODBC string, or the reason it is refused.
foundation::TTranslation TranslateUserOdbcString(const QString& text, const QStringList& installedDrivers);

// The translator a TPrettyADO of the data monitor uses: user-written strings by the rule above,
// every other string by the suite's translator with the data monitor's database settings.
std::function<foundation::TTranslation(const QString&)>
DataMonitorTranslator(const foundation::TDatabaseSettings& settings, bool userWritten);

// A connection string to show: the values of Pwd and Password keys as "***" (the placeholder
// "[pwd]" stays); a string that cannot be read is shown as "***" altogether.
QString MaskConnectionSecrets(const QString& text);

// The text with every non-empty secret replaced by "***" (for messages of drivers).
QString HideSecrets(const QString& text, const QStringList& secrets);

} // namespace ov::data_monitor
