/*
 * Lists and orders the inputs waiting in a watched folder, and builds the texts the watching cycle
 * shows or files: stamped names, countdown wording, run log names and the e-mail body for a
 * partial run. The functions keep no state. ListWaitingItems reads a time for each entry, either
 * through WatchedFileTime or through an injected source, and sorts the entries by it. PickOldest
 * then chooses among items of equal time by file name. PartialRunMailBody groups run log lines and
 * uses MissingKey to split TV lines by their test or qualification key.
 */
#include "engine/watch_items.h"

#include "engine/run_log.h"
#include "foundation/date_funcs.h"
#include "foundation/localisation.h"
#include "foundation/str_funcs.h"
#include "transformer/txml_summary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace ov::engine {
namespace {

using foundation::FormatArgs;
using transformer::TConduitRec;

QString Folder(const QString& path)
{
    // Gives one spelling for a folder with or without a trailing "/": "/in/" gives "/in", while
    // "/" is kept. Joined paths then get a single separator.
    QString p = QDir::cleanPath(path);
    if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

QDateTime TwoSeconds(qint64 seconds)
{
    // Clears the lowest bit of the seconds, so times are kept at even seconds: 1001 and 1000 both
    // give 1000. The result is in local time.
    return QDateTime::fromSecsSinceEpoch(seconds - (seconds & 1));
}

} // namespace

std::optional<QDateTime> WatchedFileTime(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct statx sx = {};
    // statx reports in stx_mask which times the file system filled in. The birth time is used only
    // when its bit is set; otherwise the status change time is used.
    if (::statx(AT_FDCWD, name.constData(), 0, STATX_BTIME | STATX_CTIME, &sx) == 0) {
        const qint64 seconds = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
        return TwoSeconds(seconds);
    }
    // Reached only when statx itself fails. A failing stat here means the entry cannot be looked
    // at, which gives nothing.
    struct stat st = {};
    if (::stat(name.constData(), &st) != 0)
        return std::nullopt;
    return TwoSeconds(st.st_ctim.tv_sec);
}

QList<TWaitingItem> ListWaitingItems(const QString& folder, bool folders, QStringList* unusable,
                                     const TFileTimeSource& fileTime)
{
    QList<TWaitingItem> items;
    if (folder.isEmpty())
        return items;
    // Encoded once and reused for every stat call, so entries are examined by their raw bytes
    // rather than by a re-encoded name.
    const QByteArray base = QFile::encodeName(Folder(folder));
    DIR* dir = ::opendir(base.constData());
    if (!dir)
        return items;
    while (const struct dirent* entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        // Drops hidden entries, and with them "." and "..".
        if (raw.startsWith('.'))
            continue;
        const QString name = QFile::decodeName(raw);
        const QString path = Folder(folder) + QLatin1Char('/') + name;
        struct stat st = {};
        // stat follows symbolic links, so a link to a regular file counts as a file and a link to
        // a folder counts as a folder.
        if (::stat(QByteArray(base + '/' + raw).constData(), &st) != 0)
            continue;
        if (folders ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
            continue;
        // A name that does not survive the trip through text would reach the Transformer as
        // another name.
        if (QFile::encodeName(name) != raw) {
            if (unusable)
                unusable->append(path);
            continue;
        }
        const auto time = fileTime ? fileTime(path) : WatchedFileTime(path);
        // An entry whose time cannot be read is left out rather than put at an arbitrary position.
        if (!time)
            continue;
        items.append({path, *time});
    }
    ::closedir(dir);
    // Orders by time, then by name ignoring case, then by exact name, so the order is total. At
    // one time, "b" and "A" give A, b; "a" and "A" give A, a, since upper case sorts first.
    std::sort(items.begin(), items.end(), [](const TWaitingItem& a, const TWaitingItem& b) {
        if (a.Time != b.Time)
            return a.Time < b.Time;
        const int c = a.Path.compare(b.Path, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.Path < b.Path;
    });
    return items;
}

qsizetype PickOldest(const QList<TWaitingItem>& items)
{
    // Scans the whole list rather than relying on its order. A later item wins a tie only when its
    // file name (not its full path) sorts earlier ignoring case, or is equal ignoring case but
    // lower exactly.
    qsizetype best = -1;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (best < 0 || items[i].Time < items[best].Time) {
            best = i;
            continue;
        }
        if (items[i].Time == items[best].Time) {
            const QString a = QFileInfo(items[i].Path).fileName();
            const QString b = QFileInfo(items[best].Path).fileName();
            const int c = a.compare(b, Qt::CaseInsensitive);
            if (c < 0 || (c == 0 && a < b))
                best = i;
        }
    }
    return best;
}

QString FiledName(const QString& fileName, const QDateTime& time)
{
    return foundation::StampName(fileName, {}, {}, time);
}

QString CountdownText(int remainingSeconds)
{
    // Example: 90 gives 1 and 30, so "1 minute 30 seconds". 120 gives "2 minutes " with a trailing
    // space. 0 gives an empty text.
    const int minutes = remainingSeconds / 60;
    const int seconds = remainingSeconds % 60;
    QString text;
    if (minutes > 0)
        text += QString::number(minutes) + QLatin1Char(' ') +
                (minutes == 1 ? OV_TR("rsMinute", "minute") : OV_TR("rsMinutes", "minutes")) +
                QLatin1Char(' ');
    if (seconds > 0)
        text += QString::number(seconds) + QLatin1Char(' ') +
                (seconds == 1 ? OV_TR("rsSecond", "second") : OV_TR("rsSeconds", "seconds"));
    return text;
}

QString SavedLogName(const TConduitRec& rec, const QString& outputFileName, const QDateTime& time)
{
    if (!outputFileName.isEmpty()) {
        const QString name = QFileInfo(outputFileName).fileName();
        // A dot at position 0 is not taken as an extension: "data.v2.csv" gives "data.v2.log", and
        // ".hidden" gives ".hidden.log".
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        return (dot > 0 ? name.left(dot) : name) + QStringLiteral(".log");
    }
    QString title = rec.ShortTitle;
    if (title.isEmpty())
        title = QFileInfo(rec.DefinitionFile).completeBaseName();
    QString version = rec.Version;
    // "2.1" becomes "2_1", so title "Calc" hands "Calc-v2_1.log" to StampName.
    version.replace(QLatin1Char('.'), QLatin1Char('_'));
    return foundation::StampName(title + QStringLiteral("-v") + version + QStringLiteral(".log"), {}, {},
                                 time);
}

namespace {

QString MissingKey(const QString& tab, const QStringList& fields)
{
    // The tab name is compared upper-cased. The test tab keys on fields 2 and 3. The qualification
    // tab keys on fields 2 to 8, since mid takes at most seven, joined by ";". Other tabs, or too
    // few fields, give no key.
    const QString upper = tab.toUpper();
    if (upper == QLatin1String("QCHARBORTEST") && fields.size() >= 4)
        return fields[2] + QLatin1Char(';') + fields[3];
    if (upper == QLatin1String("QCHARBORQUAL") && fields.size() >= 3)
        return fields.mid(2, 7).join(QLatin1Char(';'));
    return {};
}

} // namespace

QString PartialRunMailBody(const TConduitRec& rec, const QStringList& logLines,
                           const QStringList& missingGens)
{
    // One block of the mail: the lines that share an identity, with blocks kept in the order their
    // first line was seen.
    struct TGroup
    {
        QString Tab;
        QString Key;
        QString Identity;
        QStringList Lines;
    };
    QList<TGroup> groups;
    for (const QString& line : logLines) {
        const QString kind = line.left(3).toUpper();
        if (kind != QLatin1String("TV;") && kind != QLatin1String("EM;") && kind != QLatin1String("EE;"))
            continue;
        const QStringList fields = line.split(QLatin1Char(';'));
        const QString tab = kind == QLatin1String("EE;") ? QString() : fields.value(1);
        const QString key = kind == QLatin1String("TV;") ? MissingKey(tab, fields) : QString();
        // Tab, kind and key are upper-cased and joined with newlines. Grouping therefore ignores
        // case, and an EE line (no tab) or EM line (no key) groups only with lines of its own
        // kind.
        const QString identity = (tab + QLatin1Char('\n') + kind + QLatin1Char('\n') + key).toUpper();
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const TGroup& g) { return g.Identity == identity; });
        if (it == groups.end()) {
            groups.append({tab, key, identity, {}});
            it = groups.end() - 1;
        }
        it->Lines.append(line);
    }
    // Nothing is sent for a log without TV, EM or EE lines unless Gens are missing.
    if (groups.isEmpty() && missingGens.isEmpty())
        return {};
    QStringList body;
    body.append(FormatArgs(OV_TR("rsWatchedFolderEmailMessage",
                                 "Watched Folder in Silent Mode has detected that you have data need to be "
                                 "reprocess for Transformer %s."),
                           {rec.DisplayName}));
    // Missing Gens are listed only when the log gave no groups.
    if (groups.isEmpty()) {
        body.append(QStringLiteral("*** ") +
                    OV_TR("rsAutoLearnConfirmMissingGens", "Could not find required Gen configuration.") +
                    QStringLiteral(" ***"));
        QStringList sorted = missingGens;
        sorted.sort();
        QStringList pairs;
        for (const QString& gen : sorted) {
            // A section "a_b_c" gives the pair "a_b". After sorting, "a_b_c" and "a_b_d" give one
            // line that shows b and the mapping of a.
            const QStringList parts = gen.split(QLatin1Char('_'));
            const QString pair = parts.value(0) + QLatin1Char('_') + parts.value(1);
            if (pairs.contains(pair))
                continue;
            pairs.append(pair);
            body.append(QStringLiteral("--- ") + parts.value(1) + QStringLiteral(", ") +
                        transformer::LookupInstrumentMapping(rec.InstrumentMappings, parts.value(0)) +
                        QStringLiteral(" ---"));
        }
    }
    for (const TGroup& g : groups) {
        if (!g.Tab.isEmpty())
            body.append(QStringLiteral("*** ") + TabCaptions({g.Tab}, rec.TabNames, rec.TabCaptions) +
                        QStringLiteral(" ***"));
        if (!g.Key.isEmpty()) {
            const QStringList keyFields = g.Key.split(QLatin1Char(';'));
            // The key's first field is looked up as the instrument; its second is shown as it is.
            body.append(QStringLiteral("--- ") + keyFields.value(1) + QStringLiteral(", ") +
                        transformer::LookupInstrumentMapping(rec.InstrumentMappings, keyFields.value(0)) +
                        QStringLiteral(" ---"));
        }
        body += g.Lines;
    }
    return body.join(QStringLiteral("\r\n"));
}

} // namespace ov::engine
