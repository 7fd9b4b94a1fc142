#pragma once
// The lists of the login dialog: database servers and the QC databases of a server.
//
// Servers are those the FreeTDS configuration names: the sections other than [global] of the file
// that the environment variable FREETDSCONF names, else of ~/.freetds.conf, else of
// /etc/freetds/freetds.conf, in file order and each once.
//
// The databases of a server are read by connecting to it (the server's own catalog database, with
// the account or with operating-system authentication) and listing its databases; only those whose
// upper-cased name begins with "ORVANE_" or "QCDAO" are kept. These connections are short and
// separate from the shared one.

#include "delivery/connection_forms.h"
#include "foundation/connection_string.h"

#include <QStringList>

namespace ov::delivery {

QStringList ListServers();
// The server names of a FreeTDS configuration text.
QStringList FreeTdsServers(const QString& configText);

// The names among `names` that are QC databases.
QStringList FilterQcDatabases(const QStringList& names);

struct TDatabaseList
{
    bool Ok = false;
    QStringList Names; // filtered
    QString Error;     // why the server could not be asked
};

// `values`: server, account, password and Windows authentication (the database is not used).
TDatabaseList ListDatabases(const TLoginValues& values, const foundation::TDatabaseSettings& settings);

} // namespace ov::delivery
