/*
 * Builds the data monitor's connection strings from its settings, checks and translates them into
 * a Qt Sql target, and masks secrets for display. BuildConnectionString makes the text and flags a
 * user-written string; DataMonitorTranslator then sends such strings to TranslateUserOdbcString,
 * which checks their keys against the names InstalledOdbcDrivers reads, and every other string to
 * the suite's translator. MaskConnectionSecrets and HideSecrets only rewrite text for messages and
 * share no state with the rest.
 */
#include "data_monitor/dm_connection.h"

#include <odbcinst.h>

#include <vector>

namespace ov::data_monitor {
namespace {

using foundation::QuoteConnectionValue;
using foundation::TTranslation;

// A translation with no target and a reason: the form every refusal in this file returns.
TTranslation Refused(const QString& why)
{
    return {std::nullopt, why};
}

const QString kValueError = QStringLiteral("a value holds a line break or NUL character");

} // namespace

TDmConnectionString BuildConnectionString(const TDataMonitorSettings& s)
{
    TDmConnectionString result;
    QList<const QString*> values;
    QString text;
    // Each case fills `values` with the fields it puts into the text, so the check after the
    // switch covers exactly those. The text is built first but returned only when every listed
    // value passes.
    switch (s.DataSource) {
    case DataSourceKind::Access:
        values = {&s.AccessDbFile, &s.AccessDbPassword};
        text = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") +
               QuoteConnectionValue(s.AccessDbFile);
        if (!s.AccessDbPassword.isEmpty())
            text +=
                QStringLiteral(";Jet OLEDB:Database Password=") + QuoteConnectionValue(s.AccessDbPassword);
        break;
    case DataSourceKind::Sql:
        if (s.WindowsAuthentication) {
            values = {&s.DatabaseName, &s.ServerName};
            text = QStringLiteral("Provider=SQLOLEDB.1;Initial Catalog=") +
                   QuoteConnectionValue(s.DatabaseName) + QStringLiteral(";Data Source=") +
                   QuoteConnectionValue(s.ServerName) + QStringLiteral(";Integrated Security=SSPI");
        } else {
            values = {&s.ServerPassword, &s.ServerId, &s.DatabaseName, &s.ServerName};
            text = QStringLiteral("Provider=SQLOLEDB.1;Password=") + QuoteConnectionValue(s.ServerPassword) +
                   QStringLiteral(";User ID=") + QuoteConnectionValue(s.ServerId) +
                   QStringLiteral(";Initial Catalog=") + QuoteConnectionValue(s.DatabaseName) +
                   QStringLiteral(";Data Source=") + QuoteConnectionValue(s.ServerName);
        }
        break;
    case DataSourceKind::Other:
        // All three fields are listed in both branches, so a line break in SystemDsn refuses the
        // string even when that field holds a whole user-written string.
        values = {&s.SystemDsn, &s.DsnUserId, &s.DsnPassword};
        if (s.UseSystemDsn) {
            text = QStringLiteral("DSN=") + QuoteConnectionValue(s.SystemDsn);
            if (!s.DsnUserId.isEmpty())
                text += QStringLiteral(";Uid=") + QuoteConnectionValue(s.DsnUserId);
            if (!s.DsnPassword.isEmpty())
                text += QStringLiteral(";Pwd=") + QuoteConnectionValue(s.DsnPassword);
        } else {
            // The user's text goes in unquoted; only the [uid] and [pwd] substitutions are quoted,
            // and every occurrence of each placeholder is replaced.
            result.UserWritten = true;
            text = s.SystemDsn;
            text.replace(QLatin1String("[uid]"), QuoteConnectionValue(s.DsnUserId));
            text.replace(QLatin1String("[pwd]"), QuoteConnectionValue(s.DsnPassword));
        }
        break;
    case DataSourceKind::FileFolder:
        // Returns with empty Text and the error, before the value check.
        result.Error = QStringLiteral("a file folder has no connection");
        return result;
    }
    for (const QString* value : values) {
        if (!foundation::IsConnectionValueAllowed(*value)) {
            result.Error = kValueError;
            return result;
        }
    }
    result.Text = text;
    return result;
}

QStringList InstalledOdbcDrivers()
{
    // The buffer starts zeroed and the size passed keeps its last two bytes back, so the walk
    // below always meets a terminating NUL inside the buffer.
    std::vector<char> buffer(64 * 1024, '\0');
    WORD used = 0;
    if (!SQLGetInstalledDrivers(buffer.data(), WORD(buffer.size() - 2), &used))
        return {};
    QStringList names;
    const char* p = buffer.data();
    const char* end = buffer.data() + buffer.size() - 1;
    // Walks the NUL-separated names; an empty name, which ends the list, or the end of the buffer
    // stops it.
    while (p < end && *p) {
        const QString name = QString::fromLocal8Bit(p);
        names.append(name);
        p += qstrlen(p) + 1;
    }
    return names;
}

TTranslation TranslateUserOdbcString(const QString& text, const QStringList& installedDrivers)
{
    // A string that cannot be parsed, or one with no pairs, is refused before any key is looked
    // at.
    const foundation::TParsedConnection parsed = foundation::ParseConnectionString(text);
    if (!parsed.Ok())
        return Refused(parsed.Error);
    if (parsed.Pairs.isEmpty())
        return Refused(QStringLiteral("the connection string is empty"));
    for (const foundation::TConnectionPair& pair : parsed.Pairs) {
        // Keys are compared trimmed and lower-cased, so " FileDSN" is refused like "filedsn".
        const QString key = pair.Key.trimmed().toLower();
        if (key == QLatin1String("filedsn") || key == QLatin1String("savefile"))
            return Refused(
                QStringLiteral("the key \"%1\" is not allowed in this connection string").arg(pair.Key));
        if (key == QLatin1String("driver")) {
            const QString driver = pair.Value.trimmed();
            // The driver must equal a listed name as a whole, ignoring case only: "postgresql
            // unicode" passes when "PostgreSQL Unicode" is listed, "PostgreSQL" alone does not.
            bool registered = false;
            for (const QString& name : installedDrivers)
                registered = registered || name.compare(driver, Qt::CaseInsensitive) == 0;
            // A path would make the driver manager load that library into the process.
            if (driver.contains(QLatin1Char('/')) || !registered)
                return Refused(
                    QStringLiteral("the ODBC driver \"%1\" is not registered with unixODBC").arg(driver));
        }
    }
    // NOTE: Qt's ODBC driver turns a string holding ".dsn" anywhere into "FILEDSN=" + string.
    if (text.contains(QLatin1String(".dsn"), Qt::CaseInsensitive))
        return Refused(QStringLiteral("a value holding \".dsn\" cannot be given to the ODBC driver"));
    // The whole user text becomes QODBC's database name; Catalog takes the DSN value, else the
    // Driver value, else empty text.
    foundation::TDbTarget t;
    t.Driver = QStringLiteral("QODBC");
    t.DatabaseName = text;
    t.Catalog = parsed.Value(QStringLiteral("DSN"))
                    .value_or(parsed.Value(QStringLiteral("Driver")).value_or(QString()));
    t.Dialect = foundation::TSqlDialect::Odbc;
    return {t, {}};
}

std::function<TTranslation(const QString&)>
DataMonitorTranslator(const foundation::TDatabaseSettings& settings, bool userWritten)
{
    // The user-written translator reads the installed drivers again on every call, so a driver
    // registered after start-up is accepted.
    if (userWritten)
        return [](const QString& text) { return TranslateUserOdbcString(text, InstalledOdbcDrivers()); };
    return [settings](const QString& text) { return foundation::TranslateConnectionString(text, settings); };
}

QString MaskConnectionSecrets(const QString& text)
{
    // An unreadable string is masked whole, so no part of a password in it can show.
    const foundation::TParsedConnection parsed = foundation::ParseConnectionString(text);
    if (!parsed.Ok())
        return QStringLiteral("***");
    QStringList parts;
    for (const foundation::TConnectionPair& pair : parsed.Pairs) {
        const QString key = pair.Key.trimmed().toLower();
        // An empty value, or exactly the placeholder "[pwd]", stays visible; "Uid=a;Pwd=x" becomes
        // "Uid=a;Pwd=***". Other values are quoted again, so the result may be quoted differently
        // from the input.
        const bool secret = (key == QLatin1String("pwd") || key == QLatin1String("password")) &&
                            pair.Value != QLatin1String("[pwd]") && !pair.Value.isEmpty();
        parts.append(pair.Key + QLatin1Char('=') +
                     (secret ? QStringLiteral("***") : QuoteConnectionValue(pair.Value)));
    }
    return parts.join(QLatin1Char(';'));
}

QString HideSecrets(const QString& text, const QStringList& secrets)
{
    QString out = text;
    // Each secret is replaced wherever it occurs as plain text; an empty secret is skipped because
    // an empty pattern would match at every position.
    for (const QString& secret : secrets) {
        if (!secret.isEmpty())
            out.replace(secret, QStringLiteral("***"));
    }
    return out;
}

} // namespace ov::data_monitor
