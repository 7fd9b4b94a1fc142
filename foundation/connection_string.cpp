/*
 * Parses connection strings written for Windows providers and translates them into a TDbTarget for
 * a Qt SQL driver, or into a refusal message. ParseConnectionString splits the text into key/value
 * pairs. TranslateConnectionString then picks the form from the Provider and DSN keys, checks
 * every key against that form's list and builds the target. Server forms go through ServerTarget,
 * which follows the driver choice read by ReadDatabaseSettings. Values placed into generated ODBC
 * strings pass through FormatConnectionPair, so that separators inside a value stay inside it.
 */
#include "foundation/connection_string.h"

#include "foundation/ini_manager.h"

#include <QSet>

namespace ov::foundation {
namespace {

bool IsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Keys compare case-insensitively and without surrounding blanks, so " User ID" and "user id" are
// the same key.
QString Lower(const QString& key)
{
    return key.trimmed().toLower();
}

// The keys of each form, lower-cased.
const QSet<QString>& JetKeys()
{
    // Built once on first call. All three sets hold lower-cased keys because lookups pass through
    // Lower.
    static const QSet<QString> keys{QStringLiteral("provider"), QStringLiteral("data source"),
                                    QStringLiteral("jet oledb:database password")};
    return keys;
}

const QSet<QString>& ServerKeys()
{
    static const QSet<QString> keys{QStringLiteral("provider"),    QStringLiteral("initial catalog"),
                                    QStringLiteral("data source"), QStringLiteral("integrated security"),
                                    QStringLiteral("user id"),     QStringLiteral("password")};
    return keys;
}

const QSet<QString>& DsnKeys()
{
    static const QSet<QString> keys{QStringLiteral("dsn"), QStringLiteral("uid"), QStringLiteral("pwd")};
    return keys;
}

// The first key of the string that the form does not use, or empty.
QString ForeignKey(const TParsedConnection& parsed, const QSet<QString>& allowed)
{
    // Returns the key as written rather than folded, so the refusal message shows the caller's own
    // spelling.
    for (const TConnectionPair& pair : parsed.Pairs) {
        if (!allowed.contains(Lower(pair.Key)))
            return pair.Key;
    }
    return {};
}

QString RefusedKeyMessage(const QString& key)
{
    return QStringLiteral("the key \"%1\" is not allowed in this connection string").arg(key);
}

std::optional<bool> ParseIntegratedSecurity(const QString& value)
{
    // A missing Integrated Security key arrives here as an empty string and means false. Any word
    // outside the listed ones yields nullopt, which the caller refuses.
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("sspi") || v == QLatin1String("true") || v == QLatin1String("yes"))
        return true;
    if (v.isEmpty() || v == QLatin1String("false") || v == QLatin1String("no"))
        return false;
    return std::nullopt;
}

TSqlDialect OdbcDialect(const QString& odbcDriver)
{
    // Any ODBC driver name containing "postgres", in any case, selects PostgreSQL; every other
    // name, including an empty one, selects SqlServer.
    return odbcDriver.contains(QLatin1String("postgres"), Qt::CaseInsensitive) ? TSqlDialect::PostgreSQL
                                                                               : TSqlDialect::SqlServer;
}

// NOTE: Qt's ODBC driver turns a database name holding ".dsn" anywhere into "FILEDSN=" + name,
// which makes the driver manager read a file of that name. Such strings are refused.
bool HoldsFileDsnTrap(const QString& odbcString)
{
    // Applied to the whole built string, so ".dsn" in any value, the password included, refuses
    // the target.
    return odbcString.contains(QLatin1String(".dsn"), Qt::CaseInsensitive);
}

TTranslation Refused(const QString& why)
{
    return {std::nullopt, why};
}

} // namespace

bool IsConnectionValueAllowed(const QString& value)
{
    for (QChar c : value) {
        // CR, LF and NUL are refused outright. ParseConnectionString and ServerTarget both run
        // this check before doing anything else.
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            return false;
    }
    return true;
}

QString QuoteConnectionValue(const QString& value)
{
    // A value that begins with a quote would be read back as a quoted value: it is braced too.
    const bool braces =
        value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('{')) ||
        value.contains(QLatin1Char('}')) ||
        (!value.isEmpty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                              value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')));
    // Example: "a;b" becomes "{a;b}" and "x}" becomes "{x}}}". The parser reads a doubled "}"
    // inside braces as a single one, so both read back unchanged; "{" needs no doubling because
    // the parser treats it as plain text inside braces.
    if (!braces)
        return value;
    QString doubled = value;
    doubled.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + doubled + QLatin1Char('}');
}

QString FormatConnectionPair(const QString& key, const QString& value)
{
    return key + QLatin1Char('=') + QuoteConnectionValue(value);
}

// Returns the first match, and since the parser refuses duplicate keys there is at most one. An
// absent key gives nullopt, while a present empty value gives an empty string, and callers treat
// these two cases differently.
std::optional<QString> TParsedConnection::Value(const QString& key) const
{
    const QString wanted = Lower(key);
    for (const TConnectionPair& pair : Pairs) {
        if (Lower(pair.Key) == wanted)
            return pair.Value;
    }
    return std::nullopt;
}

TParsedConnection ParseConnectionString(const QString& text)
{
    TParsedConnection result;
    // Checked over the whole text first, so no pair is returned at all when a line break or NUL is
    // present.
    if (!IsConnectionValueAllowed(text)) {
        result.Error = QStringLiteral("the connection string holds a line break or NUL character");
        return result;
    }
    QSet<QString> seen;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && IsBlank(text[i]))
            ++i;
        if (i >= n)
            break;
        // Empty segments such as ";;" or a trailing ";" are skipped.
        if (text[i] == QLatin1Char(';')) {
            ++i;
            continue;
        }
        const qsizetype keyStart = i;
        // The key stops at "=" or ";". Reaching ";" or the end first means a segment without "=":
        // for example, "a;b=1" fails on "a".
        while (i < n && text[i] != QLatin1Char('=') && text[i] != QLatin1Char(';'))
            ++i;
        const QString key = text.mid(keyStart, i - keyStart).trimmed();
        if (i >= n || text[i] != QLatin1Char('=')) {
            result.Error = QStringLiteral("\"%1\" has no \"=\"").arg(key);
            return result;
        }
        if (key.isEmpty()) {
            result.Error = QStringLiteral("a value without a key");
            return result;
        }
        ++i; // "="
        while (i < n && IsBlank(text[i]))
            ++i;
        QString value;
        const QChar open = i < n ? text[i] : QChar();
        // Braces close with "}", and quotes close with the same quote. The closing character
        // doubled stands for itself, and the inner text is kept untrimmed. Example: {p;w}}d} gives
        // p;w}d.
        if (open == QLatin1Char('{') || open == QLatin1Char('"') || open == QLatin1Char('\'')) {
            const QChar close = open == QLatin1Char('{') ? QLatin1Char('}') : open;
            ++i;
            bool closed = false;
            while (i < n) {
                if (text[i] == close) {
                    if (i + 1 < n && text[i + 1] == close) {
                        value += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed) {
                result.Error = QStringLiteral("the value of \"%1\" is not closed").arg(key);
                return result;
            }
            while (i < n && IsBlank(text[i]))
                ++i;
            // Only blanks may follow the closing character before the next ";" or the end.
            if (i < n && text[i] != QLatin1Char(';')) {
                result.Error = QStringLiteral("text after the quoted value of \"%1\"").arg(key);
                return result;
            }
        } else {
            const qsizetype valueStart = i;
            while (i < n && text[i] != QLatin1Char(';'))
                ++i;
            // Unquoted values run to the next ";" and are trimmed, so surrounding blanks survive
            // only inside quotes or braces.
            value = text.mid(valueStart, i - valueStart).trimmed();
        }
        const QString folded = Lower(key);
        // Duplicates are detected case-insensitively, so "UID" and "uid" in one string are an
        // error.
        if (seen.contains(folded)) {
            result.Error = QStringLiteral("the key \"%1\" is given twice").arg(key);
            return result;
        }
        seen.insert(folded);
        result.Pairs.append({key, value});
    }
    return result;
}

TDatabaseSettings ReadDatabaseSettings(const QString& mainSettingsFile)
{
    TDatabaseSettings settings;
    const TINIManager ini(mainSettingsFile);
    const QString section = QStringLiteral("Database");
    // Only QPSQL and QODBC are accepted, in any case and with surrounding blanks. Any other value
    // leaves ServerDriver as TDatabaseSettings initialises it.
    const QString driver = ini.ReadString(section, QStringLiteral("SERVER_DRIVER")).trimmed().toUpper();
    if (driver == QLatin1String("QPSQL") || driver == QLatin1String("QODBC"))
        settings.ServerDriver = driver;
    const QString odbc = ini.ReadString(section, QStringLiteral("ODBC_DRIVER")).trimmed();
    if (!odbc.isEmpty())
        settings.OdbcDriver = odbc;
    return settings;
}

std::optional<THostPort> ParseDataSource(const QString& dataSource)
{
    THostPort hp;
    QString text = dataSource.trimmed();
    // The last comma wins over any colon, and a colon is looked for only when there is no comma.
    // Example: "db.local,1433" gives host db.local and port 1433, and "db:5432" gives host db and
    // port 5432.
    qsizetype split = text.lastIndexOf(QLatin1Char(','));
    if (split < 0)
        split = text.lastIndexOf(QLatin1Char(':'));
    if (split >= 0) {
        bool ok = false;
        const QString portText = text.mid(split + 1).trimmed();
        const int port = portText.toInt(&ok);
        // The digit test refuses any sign or other non-digit character that toInt alone might
        // accept.
        bool digits = !portText.isEmpty();
        for (QChar c : portText)
            digits = digits && c.isDigit();
        // Ports outside 1..65535, and a separator with nothing after it such as "host,", are
        // refused rather than ignored.
        if (!ok || !digits || port < 1 || port > 65535)
            return std::nullopt;
        hp.Port = port;
        text = text.left(split).trimmed();
    }
    if (text.isEmpty())
        return std::nullopt;
    hp.Host = text;
    return hp;
}

TTranslation ServerTarget(const QString& dataSource, const QString& database, const QString& user,
                          const QString& password, bool osAuthentication, const TDatabaseSettings& settings)
{
    // All four inputs are checked even when some are unused, such as user and password under OS
    // authentication.
    for (const QString* value : {&dataSource, &database, &user, &password}) {
        if (!IsConnectionValueAllowed(*value))
            return Refused(QStringLiteral("a value holds a line break or NUL character"));
    }
    const auto hostPort = ParseDataSource(dataSource);
    if (!hostPort)
        return Refused(
            QStringLiteral("the data source \"%1\" is not host, host,port or host:port").arg(dataSource));
    TDbTarget t;
    t.Catalog = database;
    t.Host = hostPort->Host;
    t.Port = hostPort->Port;
    t.OsAuthentication = osAuthentication;
    // Under OS authentication the target keeps no account, even when one was given.
    if (!osAuthentication) {
        t.User = user;
        t.Password = password;
    }
    // QPSQL takes the catalog itself as the database name; host, port and account travel in their
    // own fields.
    if (settings.ServerDriver == QLatin1String("QPSQL")) {
        t.Driver = QStringLiteral("QPSQL");
        t.DatabaseName = database;
        t.Dialect = TSqlDialect::PostgreSQL;
        return {t, {}};
    }
    t.Driver = QStringLiteral("QODBC");
    t.Dialect = OdbcDialect(settings.OdbcDriver);
    // The driver is always written braced, as ODBC names of drivers hold blanks.
    QString driverName = settings.OdbcDriver;
    driverName.replace(QLatin1Char('}'), QLatin1String("}}"));
    // Example: driver "X", host "srv", port 1433, catalog "Q", user "u" and password "p" give
    // DRIVER={X};SERVER=srv;PORT=1433;DATABASE=Q;UID=u;PWD=p; including the trailing ";".
    QStringList parts{QStringLiteral("DRIVER={") + driverName + QLatin1Char('}'),
                      FormatConnectionPair(QStringLiteral("SERVER"), t.Host)};
    // The port is written only when positive, and ParseDataSource sets it only within 1..65535.
    if (t.Port > 0)
        parts.append(QStringLiteral("PORT=") + QString::number(t.Port));
    if (!database.isEmpty())
        parts.append(FormatConnectionPair(QStringLiteral("DATABASE"), database));
    if (osAuthentication) {
        // FreeTDS uses Kerberos for a trusted connection; the PostgreSQL driver simply logs in as
        // the operating-system user when no account is given.
        if (t.Dialect == TSqlDialect::SqlServer)
            parts.append(QStringLiteral("Trusted_Connection=Yes"));
    } else {
        // UID and PWD are written even when empty.
        parts.append(FormatConnectionPair(QStringLiteral("UID"), user));
        parts.append(FormatConnectionPair(QStringLiteral("PWD"), password));
    }
    t.DatabaseName = parts.join(QLatin1Char(';')) + QLatin1Char(';');
    if (HoldsFileDsnTrap(t.DatabaseName))
        return Refused(QStringLiteral("a value holding \".dsn\" cannot be given to the ODBC driver"));
    return {t, {}};
}

TTranslation TranslateConnectionString(const QString& text, const TDatabaseSettings& settings)
{
    const TParsedConnection parsed = ParseConnectionString(text);
    if (!parsed.Ok())
        return Refused(parsed.Error);
    if (parsed.Pairs.isEmpty())
        return Refused(QStringLiteral("the connection string is empty"));

    const auto provider = parsed.Value(QStringLiteral("Provider"));
    const QString providerName = provider.value_or(QString()).trimmed();
    // Any provider beginning with Microsoft.Jet.OLEDB selects a SQLite file. The file is named by
    // Data Source and used as both database name and catalog.
    if (provider && providerName.startsWith(QLatin1String("Microsoft.Jet.OLEDB"), Qt::CaseInsensitive)) {
        if (const QString key = ForeignKey(parsed, JetKeys()); !key.isEmpty())
            return Refused(RefusedKeyMessage(key));
        const QString file = parsed.Value(QStringLiteral("Data Source")).value_or(QString());
        if (file.isEmpty())
            return Refused(QStringLiteral("the database file is missing"));
        TDbTarget t;
        t.Driver = QStringLiteral("QSQLITE");
        t.DatabaseName = file;
        t.Catalog = file;
        t.Dialect = TSqlDialect::SQLite;
        return {t, {}};
    }
    // Only providers beginning with SQLOLEDB go on to the server form; without a provider, the
    // string is either a DSN or a server string.
    if (provider && !providerName.startsWith(QLatin1String("SQLOLEDB"), Qt::CaseInsensitive))
        return Refused(QStringLiteral("the provider \"%1\" is not known").arg(providerName));

    // The DSN form is taken only when there is no Provider. With a SQLOLEDB provider, a DSN key is
    // instead refused by the server key list below.
    if (!provider && parsed.Value(QStringLiteral("DSN"))) {
        if (const QString key = ForeignKey(parsed, DsnKeys()); !key.isEmpty())
            return Refused(RefusedKeyMessage(key));
        const QString dsn = parsed.Value(QStringLiteral("DSN"))->trimmed();
        if (dsn.isEmpty())
            return Refused(QStringLiteral("the data source name is empty"));
        TDbTarget t;
        t.Driver = QStringLiteral("QODBC");
        t.Catalog = dsn;
        t.User = parsed.Value(QStringLiteral("Uid")).value_or(QString());
        t.Password = parsed.Value(QStringLiteral("Pwd")).value_or(QString());
        t.Dialect = TSqlDialect::Odbc;
        QStringList parts{FormatConnectionPair(QStringLiteral("DSN"), dsn)};
        // Empty UID and PWD are left out of the generated string.
        if (!t.User.isEmpty())
            parts.append(FormatConnectionPair(QStringLiteral("UID"), t.User));
        if (!t.Password.isEmpty())
            parts.append(FormatConnectionPair(QStringLiteral("PWD"), t.Password));
        t.DatabaseName = parts.join(QLatin1Char(';')) + QLatin1Char(';');
        if (HoldsFileDsnTrap(t.DatabaseName))
            return Refused(QStringLiteral("a value holding \".dsn\" cannot be given to the ODBC driver"));
        return {t, {}};
    }

    if (const QString key = ForeignKey(parsed, ServerKeys()); !key.isEmpty())
        return Refused(RefusedKeyMessage(key));
    const auto dataSource = parsed.Value(QStringLiteral("Data Source"));
    // An absent Data Source is refused here; one that is present but blank is refused later by
    // ParseDataSource.
    if (!dataSource)
        return Refused(QStringLiteral("the server (Data Source) is missing"));
    const auto integrated =
        ParseIntegratedSecurity(parsed.Value(QStringLiteral("Integrated Security")).value_or(QString()));
    if (!integrated)
        return Refused(QStringLiteral("Integrated Security must be SSPI, true or false"));
    const QString catalog = parsed.Value(QStringLiteral("Initial Catalog")).value_or(QString());
    // With no catalog, a Data Source ending in .mdb is taken as a SQLite file rather than a server
    // name.
    if (catalog.isEmpty() && dataSource->trimmed().endsWith(QLatin1String(".mdb"), Qt::CaseInsensitive)) {
        // The import form of the QC product's desktop database names its file as the server.
        TDbTarget t;
        t.Driver = QStringLiteral("QSQLITE");
        t.DatabaseName = dataSource->trimmed();
        t.Catalog = t.DatabaseName;
        t.Dialect = TSqlDialect::SQLite;
        return {t, {}};
    }
    return ServerTarget(*dataSource, catalog, parsed.Value(QStringLiteral("User ID")).value_or(QString()),
                        parsed.Value(QStringLiteral("Password")).value_or(QString()), *integrated, settings);
}

} // namespace ov::foundation
