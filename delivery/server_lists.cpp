/*
 * Builds the login dialog's lists. FreeTdsServers turns a FreeTDS configuration text into server
 * names, and ListServers picks the configuration file and passes its text there. ListDatabases
 * opens its own short connection to a server, runs the dialect's database-listing statement and
 * passes the names through FilterQcDatabases. Failure shows as an empty list, or as
 * TDatabaseList::Error with Ok left false. Nothing is cached between calls.
 */
#include "delivery/server_lists.h"

#include "foundation/code_page.h"
#include "foundation/file_io.h"
#include "foundation/ini_image.h"
#include "foundation/pretty_ado.h"
#include "foundation/sql_dialect.h"

#include <QDir>
#include <QFileInfo>

namespace ov::delivery {

QStringList FreeTdsServers(const QString& configText)
{
    // Names are compared case-insensitively and the first spelling wins, so the names Prod and
    // then PROD give one entry, "Prod".
    QStringList servers;
    for (const QString& line : foundation::SplitLines(configText)) {
        const auto name = foundation::ProfileHeaderName(line);
        if (!name || name->trimmed().isEmpty() ||
            name->trimmed().compare(QLatin1String("global"), Qt::CaseInsensitive) == 0)
            continue;
        bool seen = false;
        for (const QString& s : servers)
            seen = seen || s.compare(name->trimmed(), Qt::CaseInsensitive) == 0;
        if (!seen)
            servers.append(name->trimmed());
    }
    return servers;
}

QStringList ListServers()
{
    QStringList candidates;
    const QString configured = qEnvironmentVariable("FREETDSCONF");
    if (!configured.isEmpty())
        candidates.append(configured);
    candidates.append(QDir::homePath() + QStringLiteral("/.freetds.conf"));
    candidates.append(QStringLiteral("/etc/freetds/freetds.conf"));
    // Only the first candidate that is an existing file is read. If ReadWholeFile (limit 1 << 20
    // bytes) gives nothing for it, the result is empty and later candidates are not tried.
    for (const QString& file : candidates) {
        if (!QFileInfo(file).isFile())
            continue;
        if (const auto bytes = foundation::ReadWholeFile(file, 1 << 20))
            return FreeTdsServers(foundation::DecodeSystemCodePage(*bytes));
        return {};
    }
    return {};
}

QStringList FilterQcDatabases(const QStringList& names)
{
    QStringList kept;
    for (const QString& name : names) {
        const QString upper = name.toUpper();
        if (upper.startsWith(QLatin1String("ORVANE_")) || upper.startsWith(QLatin1String("QCDAO")))
            kept.append(name);
    }
    return kept;
}

TDatabaseList ListDatabases(const TLoginValues& values, const foundation::TDatabaseSettings& settings)
{
    TDatabaseList result;
    // This first target, without a database, only tells which SQL dialect the server speaks. The
    // dialect then picks the catalog database to connect to and the statement that lists the
    // databases.
    const foundation::TTranslation probe = foundation::ServerTarget(
        values.Server, QString(), values.Account, values.Password, values.WindowsAuthentication, settings);
    if (!probe.Target) {
        result.Error = probe.Error;
        return result;
    }
    const foundation::TSqlDialect dialect = probe.Target->Dialect;
    const foundation::TTranslation translation =
        foundation::ServerTarget(values.Server, foundation::ServerCatalogDatabase(dialect), values.Account,
                                 values.Password, values.WindowsAuthentication, settings);
    const QString statement = foundation::ListDatabasesStatement(dialect);
    // A dialect without a listing statement is reported as an error even when its connection
    // target could be built.
    if (!translation.Target || statement.isEmpty()) {
        result.Error =
            translation.Target ? QStringLiteral("this server cannot list its databases") : translation.Error;
        return result;
    }
    foundation::TAdoConnection connection(settings);
    if (!connection.OpenTarget(*translation.Target)) {
        result.Error = connection.LastError();
        return result;
    }
    foundation::TAdoQuery q(connection);
    if (!foundation::OpenQuery(q, statement)) {
        result.Error = q.LastError();
        return result;
    }
    QStringList all;
    // Only the first column of each row is taken as a database name; the filter runs after all
    // rows are read.
    while (q.Rows().next())
        all.append(q.Rows().value(0).toString());
    q.Close();
    result.Names = FilterQcDatabases(all);
    result.Ok = true;
    return result;
}

} // namespace ov::delivery
