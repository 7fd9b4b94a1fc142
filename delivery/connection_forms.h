#pragma once
// The QC database credential sets of a Transformer and the three connection-string forms made
// from them.
//
// Form A is what this program's own queries use; form B is given to the import component; form C
// is written into a bidirectional device's `ImportConnectionString`:
//   A  online mode:  "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" LK_QCDAO ";Jet OLEDB:Database Password="
//      desktop:      the same with the desktop database file and its password
//      Windows auth: "Provider=SQLOLEDB.1;Initial Catalog=" db ";Data Source=" server ";Integrated
//      Security=SSPI" otherwise:    "Provider=SQLOLEDB.1;Password=" pw ";User ID=" account ";Initial
//      Catalog=" db
//                    ";Data Source=" server
//   B  desktop: as A; Windows auth: "Initial Catalog=" db ";Data Source=" server ";Integrated Security=true;"
//      otherwise: "Initial Catalog=" db ";Data Source=" server ";Integrated Security=false;;User ID="
//                 account ";Password=" pw
//   C  Windows auth: as B; otherwise as B with one ";" after "false";
//      desktop: "Initial Catalog=;Data Source=" file ";Integrated Security=true;"
// Every value is written with the quoting rule of foundation/connection_string.h, so that no value
// can add or change a key; a value holding CR, LF or NUL makes the form unavailable (nothing).
//
// The local online-mode database carries no password here: SQLite files have none, so nothing is
// kept in the program for it.

#include "transformer/conduit_rec.h"
#include "transformer/main_settings.h"

#include <QString>

#include <optional>

namespace ov::delivery {

// One credential set, clear text.
struct TLoginValues
{
    QString Server;
    QString Database;
    QString Account;
    QString Password;
    bool WindowsAuthentication = false;
};

// The QC product's local desktop database, when it is installed.
struct TDesktopDatabase
{
    QString Path;     // the QCDAO.MDB file; empty: no desktop database
    QString Password; // read and ignored by the SQLite driver
    QString Product;  // the product name, shown as the database

    bool Present() const { return !Path.isEmpty(); }
};

TDesktopDatabase DesktopDatabaseOf(const transformer::TQcHarborProduct& product);

// The upload and the import set of a Transformer.
TLoginValues UploadValues(const transformer::TConduitRec& rec);
TLoginValues ImportValues(const transformer::TConduitRec& rec);

std::optional<QString> FormA(const TLoginValues& values, const TDesktopDatabase& desktop);
std::optional<QString> OnlineFormA(const QString& onlineDatabaseFile);
std::optional<QString> FormB(const TLoginValues& values, const TDesktopDatabase& desktop);
std::optional<QString> FormC(const TLoginValues& values, const TDesktopDatabase& desktop);

// The connection key of a set (transformer/connection_key.h).
QString CredentialKey(const TLoginValues& values, const TDesktopDatabase& desktop);

} // namespace ov::delivery
