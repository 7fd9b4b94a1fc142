/*
 * File helpers for the suite's folders: reading files, which may be packed or zlib-compressed, as
 * text; compressing and decompressing files; listing folder entries by name or by time; deleting
 * old files and whole folders; and checking and comparing paths. Every listing goes through
 * Entries, and the time-ordered lists come from ByTime, which orders by creation time and then by
 * path. Writes go through WriteFileAtomically, so the copies and backups made here either replace
 * their target whole or leave it untouched. Path comparisons ignore letter case because both sides
 * are upper-cased.
 */
#include "foundation/file_related.h"

#include "foundation/code_page.h"
#include "foundation/date_funcs.h"
#include "foundation/ini_image.h"
#include "foundation/program_folder.h"
#include "foundation/zlib_container.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace ov::foundation {
namespace {

QStringList NameFilters(const QString& mask)
{
    // "*.*" would skip names without a dot, so it and an empty mask both become "*".
    if (mask.isEmpty() || mask == QLatin1String("*.*"))
        return {QStringLiteral("*")};
    return {mask};
}

QDateTime TwoSecondResolution(const QDateTime& t)
{
    const QDateTime local = t.toLocalTime();
    const QTime time = local.time();
    // Seconds are rounded down to an even number and milliseconds dropped, in local time:
    // 10:15:37.450 gives 10:15:36.
    return QDateTime(local.date(), QTime(time.hour(), time.minute(), time.second() - time.second() % 2));
}

QDateTime CreationTime(const QFileInfo& info)
{
    const QDateTime born = info.birthTime();
    // Where the file system gives no birth time, the last modification stands in for it.
    return born.isValid() ? born : info.lastModified();
}

QList<TFileTime> ByTime(const QFileInfoList& infos)
{
    QList<TFileTime> list;
    for (const QFileInfo& info : infos)
        list.append({info.filePath(), CreationTime(info)});
    std::stable_sort(list.begin(), list.end(), [](const TFileTime& a, const TFileTime& b) {
        // Equal times are ordered by path, so the order does not depend on the order the folder
        // was read in.
        return a.Time != b.Time ? a.Time < b.Time : a.Path < b.Path;
    });
    return list;
}

QFileInfoList Entries(const QString& folder, const QString& mask, QDir::Filters kind)
{
    // An empty folder gives no entries rather than the entries of QDir's current folder.
    if (folder.isEmpty())
        return {};
    return QDir(folder).entryInfoList(NameFilters(mask),
                                      kind | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Upper-cased, cleaned, with a trailing separator: the form in which paths are compared.
QString ComparablePath(const QString& path)
{
    // The trailing "/" keeps a prefix test from matching a longer name: "/USR/" does not match
    // "/USRDATA/".
    QString p = QDir::cleanPath(path.trimmed());
    if (!p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    return p.toUpper();
}

bool RemoveContents(const QString& path)
{
    bool ok = true;
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // A symbolic link to a folder is removed as a link; the folder it points to is left alone.
        if (entry.isDir() && !entry.isSymLink())
            ok = QDir(entry.filePath()).removeRecursively() && ok;
        else
            ok = QFile::remove(entry.filePath()) && ok;
    }
    // Removal goes on past a failed entry, and the result is false when any entry could not be
    // removed.
    return ok;
}

bool RefusedFolder(const QString& path)
{
    // A blank path, or one that resolves to "/", is never deleted or cleared.
    return path.trimmed().isEmpty() || QDir::cleanPath(QDir(path).absolutePath()) == QLatin1String("/");
}

} // namespace

bool ReadTextFile(const QString& path, QStringList& lines)
{
    lines.clear();
    QByteArray bytes;
    if (!ReadFileToStream(path, bytes))
        return false;
    lines = SplitLines(DecodeSystemCodePage(bytes));
    return true;
}

bool ReadFileToStream(const QString& path, QByteArray& stream)
{
    stream.clear();
    const auto bytes = ReadWholeFile(path);
    if (!bytes)
        return false;
    // The bytes are passed through UnpackContainer before the caller sees them.
    stream = UnpackContainer(*bytes);
    return true;
}

bool ContentCheck(QStringList& lines)
{
    // A last line that begins with "LKEncSrc" is dropped, and the content is accepted without the
    // bar test.
    if (!lines.isEmpty() && lines.last().startsWith(QLatin1String("LKEncSrc"))) {
        lines.removeLast();
        return true;
    }
    if (lines.isEmpty() || !lines.first().contains(QLatin1Char('|')))
        return false;
    const qsizetype bars = lines.first().count(QLatin1Char('|'));
    // The first line and up to ten lines after it must all hold the same number of "|": a first
    // line with 4 bars and a third line with 3 fail.
    for (qsizetype i = 1; i < lines.size() && i <= 10; ++i) {
        if (lines[i].count(QLatin1Char('|')) != bars)
            return false;
    }
    return true;
}

QString FileTextForDisplay(const QString& path, bool check)
{
    const auto bytes = ReadWholeFile(path);
    if (!bytes)
        return {};
    const QByteArray& raw = *bytes;
    // The raw bytes are tried with Inflate only when their first bytes look like a zlib header;
    // anything else is shown as text.
    const bool zlibHeader =
        raw.size() >= 3 && static_cast<unsigned char>(raw[0]) == 0x78 &&
        (static_cast<unsigned char>(raw[1]) == 0x01 || static_cast<unsigned char>(raw[1]) == 0x9C ||
         static_cast<unsigned char>(raw[1]) == 0xDA);
    if (zlibHeader) {
        if (const auto inflated = Inflate(raw)) {
            QStringList lines = SplitLines(DecodeSystemCodePage(*inflated));
            if (!check || ContentCheck(lines))
                return lines.join(QLatin1Char('\n'));
        }
    }
    // When inflating fails or the check refuses the result, the raw bytes are decoded as they are.
    return DecodeSystemCodePage(raw);
}

bool CompressFile(const QString& source, const QString& target, bool keepBackup, FileAccess access)
{
    const auto content = ReadWholeFile(source);
    if (!content)
        return false;
    const QByteArray data = Deflate(*content, 1);
    if (data.isEmpty())
        return false;
    // The old target is copied to "temp_<name>.bak" in the target's folder before it is replaced;
    // if that copy fails, nothing is written.
    if (keepBackup && QFileInfo::exists(target)) {
        const QFileInfo info(target);
        const auto old = ReadWholeFile(target);
        const QString backup =
            info.absolutePath() + QStringLiteral("/temp_") + info.fileName() + QStringLiteral(".bak");
        if (!old || !WriteFileAtomically(backup, *old, access))
            return false;
    }
    return WriteFileAtomically(target, data, access);
}

bool DecompressFile(const QString& source, const QString& target, FileAccess access)
{
    const auto content = ReadWholeFile(source);
    if (!content)
        return false;
    bool ok = true;
    // Data that does not inflate is copied unchanged, but it is never written over itself: with
    // the same source and target, nothing is written and the result still depends on MakeWritable.
    if (const auto inflated = Inflate(*content))
        ok = WriteFileAtomically(target, *inflated, access);
    else if (!SamePath(QFileInfo(source).absoluteFilePath(), QFileInfo(target).absoluteFilePath()))
        ok = WriteFileAtomically(target, *content, access);
    return ok && MakeWritable(target);
}

QString DecompressedName(const QString& path)
{
    const QFileInfo info(path);
    // The folder is kept only when the path has one: "a.txt" gives "decompressed_a.txt", and
    // "/d/a.txt" gives "/d/decompressed_a.txt".
    const QString folder = path.contains(QLatin1Char('/')) ? info.path() + QLatin1Char('/') : QString();
    return folder + QStringLiteral("decompressed_") + info.fileName();
}

bool MakeWritable(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st = {};
    if (::stat(name.constData(), &st) != 0)
        return false;
    if (st.st_mode & S_IWUSR)
        return true;
    // Only the owner's write bit is added; the other permission and special bits are kept.
    return ::chmod(name.constData(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

TFileTimes FileTimes(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        // A missing file gets the current time for both fields.
        const QDateTime now = TwoSecondResolution(QDateTime::currentDateTime());
        return {now, now};
    }
    return {TwoSecondResolution(info.lastModified()), TwoSecondResolution(CreationTime(info))};
}

QStringList ListFiles(const QString& folder, const QString& mask)
{
    QStringList paths;
    for (const QFileInfo& info : Entries(folder, mask, QDir::Files))
        paths.append(info.filePath());
    return paths;
}

QList<TFileTime> ListFilesByTime(const QString& folder)
{
    return ByTime(Entries(folder, {}, QDir::Files));
}

QList<TFileTime> ListSubfolders(const QString& folder)
{
    return ByTime(Entries(folder, {}, QDir::Dirs));
}

bool HasFiles(const QString& folder)
{
    return !Entries(folder, {}, QDir::Files).isEmpty();
}

bool HasSubfolders(const QString& folder)
{
    return !Entries(folder, {}, QDir::Dirs).isEmpty();
}

QList<TFileTime> FileListRows(const QString& folder, const QString& mask)
{
    QList<TFileTime> rows;
    for (const QFileInfo& info : Entries(folder, mask, QDir::Files)) {
        const QDateTime stamp = StampOf(info.fileName());
        // A stamp in the name counts before the modification time. The sort compares times only,
        // and the stable sort keeps the name order of Entries among equal times.
        rows.append({info.filePath(), stamp.isValid() ? stamp : info.lastModified()});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TFileTime& a, const TFileTime& b) { return a.Time < b.Time; });
    return rows;
}

int DeleteOldFiles(const QString& folder, int kind, CleanRule rule, int amount, const QDateTime& now)
{
    if (rule == CleanRule::KeepAll)
        return 0;
    // Kind 1 limits the cleanup to "*.log"; any other kind takes every file.
    const QString mask = kind == 1 ? QStringLiteral("*.log") : QStringLiteral("*.*");
    QList<TFileTime> files = ByTime(Entries(folder, mask, QDir::Files));
    int deleted = 0;
    if (rule == CleanRule::Days) {
        // Files created more than `amount` days before `now` go; a failed removal is not counted.
        const QDateTime limit = now.addDays(-qint64(amount));
        for (const TFileTime& f : files) {
            if (f.Time < limit && QFile::remove(f.Path))
                ++deleted;
        }
    } else {
        // The newest `amount` files are kept and the older ones deleted. With 5 files and an
        // amount of 2, indexes 0 to 2 are tried. A negative amount counts as 0, so every file is
        // tried.
        for (qsizetype i = 0; i + std::max(amount, 0) < files.size(); ++i) {
            if (QFile::remove(files[i].Path))
                ++deleted;
        }
    }
    return deleted;
}

bool DeleteFolder(const QString& path)
{
    if (RefusedFolder(path) || !QFileInfo(path).isDir())
        return false;
    // QFileInfo::isDir follows links, so a link to a folder passes the test above and only the
    // link is removed here.
    if (QFileInfo(path).isSymLink())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

bool ClearFolder(const QString& path)
{
    if (RefusedFolder(path) || !QFileInfo(path).isDir())
        return false;
    return RemoveContents(path);
}

bool ForceFolders(const QString& path)
{
    if (path.trimmed().isEmpty())
        return false;
    // The result of mkpath is ignored; success means the folder exists afterwards, including when
    // it existed already.
    QDir().mkpath(path);
    return QFileInfo(path).isDir();
}

bool FolderExists(const QString& path)
{
    // Paths shorter than two characters, such as "/" and ".", count as absent.
    return path.size() >= 2 && QFileInfo(path).isDir();
}

QString NormalisePath(const QString& path)
{
    const QString trimmed = path.trimmed();
    QStringList parts;
    for (const QString& part : trimmed.split(QLatin1Char('/'))) {
        // Each element is trimmed and empty ones are dropped: " /x/ y //z " gives "/x/y/z".
        const QString p = part.trimmed();
        if (!p.isEmpty())
            parts.append(p);
    }
    const QString joined = parts.join(QLatin1Char('/'));
    return trimmed.startsWith(QLatin1Char('/')) ? QLatin1Char('/') + joined : joined;
}

bool SamePath(const QString& a, const QString& b)
{
    const auto withSeparator = [](const QString& p) {
        // Paths are not cleaned, only given a trailing "/" and upper-cased: "a/b" equals "A/B/",
        // but "a/./b" does not.
        return (p.endsWith(QLatin1Char('/')) ? p : p + QLatin1Char('/')).toUpper();
    };
    return withSeparator(a) == withSeparator(b);
}

bool IsUsablePath(const QString& path, const QStringList& txmlFiles)
{
    if (path.trimmed().isEmpty())
        return false;
    const QString p = ComparablePath(QDir(path.trimmed()).absolutePath());
    if (p == QLatin1String("/"))
        return false;
    static const char* const kSystem[] = {"/bin/",   "/boot/",  "/dev/",    "/etc/",  "/lib/",
                                          "/lib32/", "/lib64/", "/libx32/", "/proc/", "/run/",
                                          "/sbin/",  "/sys/",   "/usr/"};
    for (const char* system : kSystem) {
        // Each system folder refuses itself and everything below it, so "/usr" and "/usr/local"
        // are both refused.
        if (p.startsWith(QString::fromLatin1(system).toUpper()))
            return false;
    }
    if (p == ComparablePath(ProgramFolder()))
        return false;
    for (const QString& txml : txmlFiles) {
        // The folder of each listed txml file is refused, but its subfolders are allowed.
        if (!txml.trimmed().isEmpty() && p == ComparablePath(QFileInfo(txml.trimmed()).absolutePath()))
            return false;
    }
    return true;
}

bool RenameWithRetry(const QString& oldPath, const QString& newPath, QString* usedPath)
{
    for (int attempt = 0; attempt <= 1001; ++attempt) {
        // The number goes after the whole name, extension included: "out.txt" is followed by
        // "out.txt1", "out.txt2" and so on.
        const QString candidate = attempt == 0 ? newPath : newPath + QString::number(attempt);
        if (RenameNoReplace(oldPath, candidate)) {
            if (usedPath)
                *usedPath = candidate;
            return true;
        }
        // Only an existing target moves on to the next name; any other error stops at once.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool AppendLine(const QString& path, const QString& line)
{
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // The line is encoded in the system code page and ended with CR LF; the file must already
    // exist.
    const QByteArray bytes = EncodeSystemCodePage(line) + "\r\n";
    return file.write(bytes) == bytes.size() && file.flush();
}

bool RemoveFromList(QStringList& list, const QString& text)
{
    // Only the first equal entry is removed.
    const qsizetype at = list.indexOf(text);
    if (at < 0)
        return false;
    list.removeAt(at);
    return true;
}

QString EarliestGroupFirstName(const QList<TFileTime>& list)
{
    if (list.isEmpty())
        return {};
    QString first = list.first().Path;
    for (const TFileTime& entry : list) {
        // Only the leading run of entries that share the first entry's time is looked at; the
        // smallest path among them is returned.
        if (entry.Time != list.first().Time)
            break;
        if (entry.Path < first)
            first = entry.Path;
    }
    return first;
}

} // namespace ov::foundation
