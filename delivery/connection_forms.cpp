/*
 * Builds the connection strings for a Transformer's QC database from one credential set, and maps
 * a record's fields into its upload or import set. Each public form follows the same order. A
 * present desktop database wins and the login values are not looked at. Otherwise all four text
 * values must pass IsConnectionValueAllowed, and then Windows authentication picks between the
 * integrated and the account form. Every value goes through QuoteConnectionValue. CredentialKey
 * derives, from the same inputs, the key under which the store protects saved secrets.
 */
#include "delivery/connection_forms.h"

#include "foundation/connection_string.h"
#include "transformer/connection_key.h"

#include <QStringList>

namespace ov::delivery {
namespace {

using foundation::IsConnectionValueAllowed;
using foundation::QuoteConnectionValue;

// Stops at the first rejected value. An empty list yields true.
bool AllAllowed(const QStringList& values)
{
    for (const QString& v : values) {
        if (!IsConnectionValueAllowed(v))
            return false;
    }
    return true;
}

std::optional<QString> JetForm(const QString& file, const QString& password)
{
    // One rejected value makes the whole form unavailable, rather than giving a string with that
    // value left out.
    if (!AllAllowed({file, password}))
        return std::nullopt;
    QString path = file;
    // Backslashes become forward slashes before quoting, so "C:\qc\QCDAO.MDB" is written as
    // "C:/qc/QCDAO.MDB".
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + QuoteConnectionValue(path) +
           QStringLiteral(";Jet OLEDB:Database Password=") + QuoteConnectionValue(password);
}

// Only the four text fields are checked; the authentication flag needs no check.
bool ValuesAllowed(const TLoginValues& v)
{
    return AllAllowed({v.Server, v.Database, v.Account, v.Password});
}

QString CatalogAndSource(const TLoginValues& v)
{
    // Starts with no separator, so callers put it first and append the rest.
    return QStringLiteral("Initial Catalog=") + QuoteConnectionValue(v.Database) +
           QStringLiteral(";Data Source=") + QuoteConnectionValue(v.Server);
}

QString AccountAndPassword(const TLoginValues& v)
{
    // Starts with ";", so after FormB's "false;" the result holds ";;User ID=".
    return QStringLiteral(";User ID=") + QuoteConnectionValue(v.Account) + QStringLiteral(";Password=") +
           QuoteConnectionValue(v.Password);
}

} // namespace

TDesktopDatabase DesktopDatabaseOf(const transformer::TQcHarborProduct& product)
{
    // Aggregate order is Path, Password, Product; reordering TDesktopDatabase's fields would
    // silently swap these values.
    return {product.DatabaseFile, product.Password, product.Product};
}

TLoginValues UploadValues(const transformer::TConduitRec& rec)
{
    // Aggregate order follows TLoginValues: Server, Database, Account, Password, then the flag.
    return {rec.QCHarborServer, rec.QCHarborDatabase, rec.QCHarborID, rec.QCHarborPassword,
            rec.UseWindowsAuthentication};
}

TLoginValues ImportValues(const transformer::TConduitRec& rec)
{
    return {rec.QCHarborServerImport, rec.QCHarborDatabaseImport, rec.QCHarborIDImport,
            rec.QCHarborPasswordImport, rec.UseWindowsAuthenticationImport};
}

std::optional<QString> OnlineFormA(const QString& onlineDatabaseFile)
{
    // The empty password is still written, as the quoted empty value.
    return JetForm(onlineDatabaseFile, QString());
}

std::optional<QString> FormA(const TLoginValues& v, const TDesktopDatabase& desktop)
{
    if (desktop.Present())
        return JetForm(desktop.Path, desktop.Password);
    // Account and password are validated here even when Windows authentication will leave them out
    // of the string.
    if (!ValuesAllowed(v))
        return std::nullopt;
    if (v.WindowsAuthentication)
        return QStringLiteral("Provider=SQLOLEDB.1;Initial Catalog=") + QuoteConnectionValue(v.Database) +
               QStringLiteral(";Data Source=") + QuoteConnectionValue(v.Server) +
               QStringLiteral(";Integrated Security=SSPI");
    return QStringLiteral("Provider=SQLOLEDB.1;Password=") + QuoteConnectionValue(v.Password) +
           QStringLiteral(";User ID=") + QuoteConnectionValue(v.Account) +
           QStringLiteral(";Initial Catalog=") + QuoteConnectionValue(v.Database) +
           QStringLiteral(";Data Source=") + QuoteConnectionValue(v.Server);
}

std::optional<QString> FormB(const TLoginValues& v, const TDesktopDatabase& desktop)
{
    if (desktop.Present())
        return JetForm(desktop.Path, desktop.Password);
    if (!ValuesAllowed(v))
        return std::nullopt;
    if (v.WindowsAuthentication)
        return CatalogAndSource(v) + QStringLiteral(";Integrated Security=true;");
    return CatalogAndSource(v) + QStringLiteral(";Integrated Security=false;") + AccountAndPassword(v);
}

std::optional<QString> FormC(const TLoginValues& v, const TDesktopDatabase& desktop)
{
    if (desktop.Present()) {
        // Only the path is checked, since this form writes no desktop password.
        if (!AllAllowed({desktop.Path}))
            return std::nullopt;
        return QStringLiteral("Initial Catalog=;Data Source=") + QuoteConnectionValue(desktop.Path) +
               QStringLiteral(";Integrated Security=true;");
    }
    if (!ValuesAllowed(v))
        return std::nullopt;
    if (v.WindowsAuthentication)
        return CatalogAndSource(v) + QStringLiteral(";Integrated Security=true;");
    return CatalogAndSource(v) + QStringLiteral(";Integrated Security=false") + AccountAndPassword(v);
}

QString CredentialKey(const TLoginValues& v, const TDesktopDatabase& desktop)
{
    if (desktop.Present())
        return transformer::DesktopConnectionKey(desktop.Path);
    // The password is not part of the key, so the key can protect the password itself. A changed
    // account, server, database or flag gives a different key.
    return transformer::ConnectionKey({v.Account, v.Server, v.Database, v.WindowsAuthentication});
}

} // namespace ov::delivery
