/*
 * Small queries and texts that the file import needs around the component's work: whether a
 * Transformer's import is configured, how many rejections one file has, the purge of old
 * rejections, and the wording of the completion message. The caller takes the rejection count
 * before and after an import, and the difference is what the completion message reports.
 */
#include "delivery/import_database.h"

#include "foundation/localisation.h"
#include "foundation/text_keys.h"

#include <QStringList>

namespace ov::delivery {

bool ImportConfigured(const transformer::TConduitRec& rec, const TDesktopDatabase& desktop)
{
    // With the desktop database present, the login fields are not consulted; only the import
    // options decide.
    if (!desktop.Present()) {
        const TLoginValues v = ImportValues(rec);
        if (v.Server.trimmed().isEmpty() || v.Database.trimmed().isEmpty())
            return false;
        if (!v.WindowsAuthentication && (v.Account.trimmed().isEmpty() || v.Password.trimmed().isEmpty()))
            return false;
    }
    return TImportSettings::Parse(rec.ImportSettings).Valid;
}

std::optional<qint64> CountRejections(TQcDatabase& db, const QString& fileName, const QString& excluded)
{
    QStringList ids;
    // Each item is parsed as an integer and written back, so only numbers reach the SQL text: "
    // 12, x, 007" yields "12,7".
    for (const QString& item : excluded.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int id = item.trimmed().toInt(&ok);
        if (ok)
            ids.append(QString::number(id));
    }
    QString statement = QStringLiteral("select count(*) as my_count from RejectionLog where FileName = ?");
    if (!ids.isEmpty())
        statement += QStringLiteral(" and ErrorID not in (") + ids.join(QLatin1Char(',')) + QLatin1Char(')');
    foundation::TAdoQuery& q = db.Query();
    // No row counts as a failure, not as zero, since count(*) always returns one row.
    if (!foundation::OpenQuery(q, statement, {fileName}) || !q.Rows().next())
        return std::nullopt;
    const qint64 count = q.Rows().value(0).toLongLong();
    const bool single = !q.Rows().next();
    q.Close();
    // More than one row is also treated as a failed query.
    if (!single)
        return std::nullopt;
    return count;
}

QDateTime PurgeLimit(const TImportSettings& options, const QDateTime& now)
{
    // Days below 1 count as 1. With N = 1 the limit is today 00:00; with N = 3 it is today 00:00
    // minus two days.
    const int days = std::max(options.RetentionDays, 1);
    return QDateTime(now.date().addDays(1 - days), QTime(0, 0));
}

bool PurgeOldRejections(TQcDatabase& db, const TImportSettings& options, const QDateTime& now)
{
    // Nothing to delete counts as success.
    if (!options.DeleteRejections)
        return true;
    foundation::TAdoQuery& q = db.Query();
    return foundation::ExecuteStatement(q, QStringLiteral("delete from RejectionLog where EnteredDate <= ?"),
                                        {PurgeLimit(options, now)});
}

QString ImportDatabaseLabel(const TLoginValues& values, const TDesktopDatabase& desktop)
{
    // "Database - %s" with an empty value becomes "Database - ", then "Database  " after removing
    // the dash, then "Database: ".
    QString label = foundation::Lookup(OV_TEXT("rsDatabaseInfo", "Database - %s"), {QString()});
    label.remove(QLatin1Char('-'));
    label = label.trimmed() + QStringLiteral(": ");
    return label +
           (desktop.Present() ? desktop.Product : values.Server + QStringLiteral(" - ") + values.Database);
}

QString ImportCompletedMessage(qint64 newRejections, const QString& label)
{
    const QString message =
        newRejections > 0
            ? foundation::Lookup(OV_TEXT("rsImportCompletedWithRejectionLogs",
                                         "Import completed successfully with %s rejection log."),
                                 {QString::number(newRejections)})
            : foundation::Lookup(OV_TEXT("rsImportCompleted", "Import completed successfully."));
    return message + QStringLiteral(" (") + label + QLatin1Char(')');
}

} // namespace ov::delivery
