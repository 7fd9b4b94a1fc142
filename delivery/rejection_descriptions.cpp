/*
 * Reads, writes and refreshes the rejection descriptions file, and converts its notification
 * choices to and from a comma list. Reading unpacks and decodes the file, splits it into lines and
 * parses each "number=description" line, marking each item from the number set of the
 * REJECTION_NOT_NOTIFICATION value. Writing goes the other way, compressing the text and replacing
 * the file atomically. GetRejectionDescriptions fills the list from the ErrorDescription table of
 * an open connection and hands it to the writer. The file itself stores no marks, so the marks
 * always come from the setting on reading.
 */
#include "delivery/rejection_descriptions.h"

#include "foundation/code_page.h"
#include "foundation/file_io.h"
#include "foundation/ini_image.h"
#include "foundation/ini_values.h"
#include "foundation/localisation.h"
#include "foundation/str_funcs.h"
#include "foundation/zlib_container.h"

#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace ov::delivery {
namespace {

// 1000 lines of descriptions are far below this; a larger file is not a descriptions file.
constexpr qsizetype kMaxFileBytes = qsizetype(16) << 20;

// Items that are not integers after trimming are dropped, and duplicates collapse: "3, x,7,3"
// gives {3, 7}.
QSet<int> NumbersOf(const QString& list)
{
    QSet<int> numbers;
    for (const QString& item : list.split(QLatin1Char(','))) {
        if (const auto n = foundation::ParseInteger(item.trimmed()))
            numbers.insert(*n);
    }
    return numbers;
}

// Column names are matched ignoring letter case, so a server reporting "ERRORID" still matches.
// Returns -1 when the column is absent.
int FieldIndex(const QSqlRecord& record, const QString& name)
{
    for (int i = 0; i < record.count(); ++i) {
        if (record.fieldName(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace

QString RejectionDescriptionsFile(const QString& programFolder)
{
    return programFolder + QStringLiteral("/ovctmrjd.ini");
}

std::optional<QList<TRejectionDescription>> ReadRejectionDescriptions(const QString& path,
                                                                      const QString& notNotification)
{
    const auto bytes = foundation::ReadWholeFile(path, kMaxFileBytes);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    const QByteArray content = foundation::UnpackContainer(*bytes);
    QStringList lines = foundation::SplitLines(foundation::DecodeSystemCodePage(content));
    // If the split yields an empty last piece, dropping it keeps that piece from counting toward
    // the 1000-line limit.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the line end of the last line
    if (lines.isEmpty() || lines.size() > kMaxRejectionDescriptionLines)
        return std::nullopt;
    const QSet<int> off = NumbersOf(notNotification);
    QList<TRejectionDescription> items;
    for (const QString& line : lines) {
        // Only the first "=" splits, so a description may itself contain "=": "7=a=b" gives 7 and
        // "a=b".
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // A line with no "=" is parsed whole, so "12" becomes item 12 with an empty description.
        // Lines whose left part is not an integer are skipped.
        const auto number = foundation::ParseInteger(line.left(equals < 0 ? line.size() : equals).trimmed());
        if (!number)
            continue;
        const QString description = equals < 0 ? QString() : line.mid(equals + 1).trimmed();
        // Duplicate numbers stay separate items, and each gets the same mark.
        items.append({*number, description, !off.contains(*number)});
    }
    if (items.isEmpty())
        return std::nullopt;
    return items;
}

QString NotNotificationValue(const QList<TRejectionDescription>& items)
{
    // Collected in list order. Items 3 off, 5 on and 7 off give "3,7"; all on gives an empty
    // value.
    QStringList numbers;
    for (const TRejectionDescription& item : items) {
        if (!item.Notify)
            numbers.append(QString::number(item.Number));
    }
    return numbers.join(QLatin1Char(','));
}

bool WriteRejectionDescriptions(const QString& path, const QList<TRejectionDescription>& items)
{
    QString text;
    for (const TRejectionDescription& item : items) {
        QString description = item.Description;
        // Replacing line breaks keeps each item on one line, so it reads back as exactly one item.
        description.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        text += QString::number(item.Number) + QLatin1Char('=') + description + QLatin1String("\r\n");
    }
    return foundation::WriteFileAtomically(path,
                                           foundation::Deflate(foundation::EncodeSystemCodePage(text), 1));
}

TGetResult GetRejectionDescriptions(QSqlDatabase& database, const QString& path)
{
    TGetResult result;
    // A closed connection reports its last error instead of running the query.
    if (!database.isOpen()) {
        result.Message = database.lastError().text();
        return result;
    }
    QSqlQuery query(database);
    // Forward-only because the rows are read once, in order.
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select * from ErrorDescription order by ErrorID"))) {
        result.Message = query.lastError().text();
        return result;
    }
    const int idField = FieldIndex(query.record(), QStringLiteral("ErrorID"));
    const int textField = FieldIndex(query.record(), QStringLiteral("ErrorDescription"));
    if (idField < 0 || textField < 0) {
        result.Message = foundation::Lookup(
            OV_TEXT("rsErrorDescriptionColumns",
                    "The table ErrorDescription has no ErrorID or ErrorDescription column."));
        return result;
    }
    QList<TRejectionDescription> items;
    while (query.next()) {
        bool ok = false;
        const int number = query.value(idField).toInt(&ok);
        // Rows whose ErrorID is not an integer are skipped. Descriptions are trimmed, as on
        // reading.
        if (ok)
            items.append({number, query.value(textField).toString().trimmed(), true});
    }
    // A fetch error also ends next(), so it is checked after the loop. The file is written only
    // once all rows were read, which leaves the old file in place on failure.
    if (query.lastError().isValid()) {
        result.Message = query.lastError().text();
        return result;
    }
    if (!WriteRejectionDescriptions(path, items)) {
        result.Message = foundation::FormatArgs(
            foundation::Lookup(OV_TEXT("rsCouldNotWriteFile", "Could not write the file \"%s\".")), {path});
        return result;
    }
    result.Ok = true;
    // Counts the items written, so skipped rows are not included.
    result.Count = int(items.size());
    return result;
}

} // namespace ov::delivery
