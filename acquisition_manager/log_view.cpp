/*
 * Renders log lines for the viewer and lists the files its tabs show. RenderLogFile reads a file
 * line by line and passes each line from `from` on to RenderLogLine, which keeps the 12-character
 * time and hands the rest to RenderLogEntry. RenderLogEntry looks up the entry's key, falling back
 * to the service's registered default text, and fills in at most five parameters. The map of
 * registered defaults is built once, on first use.
 */
#include "acquisition_manager/log_view.h"

#include "devices/service_log_texts.h"
#include "foundation/localisation.h"
#include "foundation/str_funcs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

namespace ov::acquisition_manager {
namespace {

constexpr int kMaxParameters = 5;

const QHash<QString, QString>& RegisteredDefaults()
{
    static const QHash<QString, QString> defaults = [] {
        QHash<QString, QString> map;
        for (const foundation::TText& t : devices::ServiceLogTexts())
            map.insert(t.Key, t.Default);
        return map;
    }();
    return defaults;
}

} // namespace

QString RenderLogEntry(const QString& entry)
{
    // Traffic lines are returned as they are, even when they contain ";".
    if (entry.startsWith(QLatin1String("[RCV]: ")) || entry.startsWith(QLatin1String("[SND]: ")))
        return entry;
    // Example: "K;a;b;c;d;e;f" gives key "K" and six parameters, which are cut to "a" to "e". An
    // empty entry, or one that starts with ";", has an empty key and is returned unchanged.
    QStringList parts = entry.split(QLatin1Char(';'));
    const QString key = parts.takeFirst();
    if (key.isEmpty())
        return entry;
    if (parts.size() > kMaxParameters)
        parts = parts.mid(0, kMaxParameters);
    // The fallback is the registered English text, or the key itself when the key is not
    // registered.
    const QString text = foundation::Lookup(key, RegisteredDefaults().value(key, key));
    return foundation::FormatArgs(text, parts);
}

QString RenderLogLine(const QString& line)
{
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d;"));
    if (!time.match(line).hasMatch())
        return line;
    // For "12:34:56.789;K;x", left(12) keeps the time and mid(13) skips the ";" after it.
    return line.left(12) + QLatin1Char(' ') + RenderLogEntry(line.mid(13));
}

QStringList RenderLogFile(const QString& path, int from)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    int index = 0;
    while (!file.atEnd()) {
        QByteArray raw = file.readLine();
        // This strips both LF and CR, so CRLF files render the same as LF files.
        while (raw.endsWith('\n') || raw.endsWith('\r'))
            raw.chop(1);
        // Every line counts toward `index`, including skipped ones, so `from` is a line number; 0
        // or a negative value renders all lines.
        if (index++ >= from)
            lines.append(RenderLogLine(QString::fromUtf8(raw)));
    }
    return lines;
}

bool IsTodaysLogFile(const QString& fileName, const QDate& today)
{
    // completeBaseName drops only the last suffix. Only the text after the last "_" is compared,
    // and a name with no "_" is compared whole.
    QString base = QFileInfo(fileName).completeBaseName();
    const qsizetype underscore = base.lastIndexOf(QLatin1Char('_'));
    if (underscore >= 0)
        base = base.mid(underscore + 1);
    return base == today.toString(QStringLiteral("yyyyMMdd"));
}

QStringList LogFiles(const QString& folder)
{
    // Sorting by name in reverse gives descending name order.
    QStringList files =
        QDir(folder).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name | QDir::Reversed);
    return files;
}

QStringList CapturedFiles(const QString& folder)
{
    // An empty folder returns nothing rather than listing the current directory, which is what
    // QDir("") would give.
    if (folder.isEmpty())
        return {};
    // QDir::Files without QDir::Hidden leaves out names beginning with ".".
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace ov::acquisition_manager
