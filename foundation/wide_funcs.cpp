/*
 * Path helpers, file copy, move and delete, listing with times, and text file reading and writing
 * for QString paths with '/' as the separator, plus TWinFunx, a static front for program path,
 * parameters, version and application title. The path helpers work on the text alone; the file
 * calls report failure as false, and writes go through WriteFileAtomically.
 */
#include "foundation/wide_funcs.h"

#include "foundation/code_page.h"
#include "foundation/ini_image.h"
#include "foundation/misc_funcs.h"
#include "foundation/program_folder.h"
#include "foundation/wide_ini_manager.h"
#include "foundation/zlib_container.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

namespace ov::foundation::wide {
namespace {

// The last '.' counts only after the last '/': "a.b/c" gives -1, "a/c.txt" gives 3.
qsizetype ExtensionDot(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > path.lastIndexOf(QLatin1Char('/')) ? dot : -1;
}

} // namespace

bool FileExists(const QString& path)
{
    return QFileInfo(path).isFile();
}

bool FolderExists(const QString& path)
{
    QString p = path;
    // A lone "/" is kept, so the root still counts.
    if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return !p.isEmpty() && QFileInfo(p).isDir();
}

QString ExtractFilePath(const QString& path)
{
    // With no '/' the result is empty, and ExtractFileName returns the whole path.
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString ExtractFileName(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString ChangeFileExtension(const QString& path, const QString& extension)
{
    const qsizetype dot = ExtensionDot(path);
    return (dot < 0 ? path : path.left(dot)) + extension;
}

QString ExtractExtension(const QString& path)
{
    const qsizetype dot = ExtensionDot(path);
    return dot < 0 ? QString() : path.mid(dot);
}

bool IsSystemDriveRoot(const QString& path)
{
    return path == QLatin1String("/");
}

bool CopyFile(const QString& source, const QString& target, bool failIfExists)
{
    if (!QFileInfo(source).isFile())
        return false;
    // QFile::copy does not overwrite an existing file, so replacing reads the source and writes
    // the target atomically.
    if (QFileInfo::exists(target)) {
        if (failIfExists)
            return false;
        const auto content = ReadWholeFile(source);
        return content && WriteFileAtomically(target, *content);
    }
    return QFile::copy(source, target);
}

bool MoveFile(const QString& source, const QString& target)
{
    if (RenameNoReplace(source, target))
        return true;
    // Only a rename failing across file systems falls back; any other error, including an existing
    // target, fails.
    if (errno != EXDEV)
        return false;
    // Another file system: copy without replacing, then drop the source.
    if (!QFile::copy(source, target))
        return false;
    // QFile::copy refuses an existing target, which keeps the no-replace rule; if removing the
    // source fails, the copy stays and false is returned.
    return QFile::remove(source);
}

bool DeleteFile(const QString& path)
{
    return QFileInfo(path).isFile() && QFile::remove(path);
}

QList<TFileEntry> ListFilesWithTimes(const QString& folder, const QString& mask, ListOrder order)
{
    QList<TFileEntry> list;
    for (const QString& path : ListFiles(folder, mask)) {
        const QFileInfo info(path);
        const QDateTime born = info.birthTime();
        // When the file system gives no birth time, the modification time stands in.
        list.append({path, info.lastModified(), born.isValid() ? born : info.lastModified()});
    }
    const auto byName = [](const TFileEntry& a, const TFileEntry& b) {
        return a.Path.compare(b.Path, Qt::CaseInsensitive) < 0;
    };
    // Sorting by name first makes the stable time sorts below keep name order among equal times;
    // reversing for a descending order reverses that tie order too.
    std::stable_sort(list.begin(), list.end(), byName);
    switch (order) {
    case ListOrder::NameAscending:
        break;
    case ListOrder::NameDescending:
        std::reverse(list.begin(), list.end());
        break;
    case ListOrder::ModifiedAscending:
    case ListOrder::ModifiedDescending:
        std::stable_sort(list.begin(), list.end(),
                         [](const TFileEntry& a, const TFileEntry& b) { return a.Modified < b.Modified; });
        if (order == ListOrder::ModifiedDescending)
            std::reverse(list.begin(), list.end());
        break;
    case ListOrder::CreatedAscending:
    case ListOrder::CreatedDescending:
        std::stable_sort(list.begin(), list.end(),
                         [](const TFileEntry& a, const TFileEntry& b) { return a.Created < b.Created; });
        if (order == ListOrder::CreatedDescending)
            std::reverse(list.begin(), list.end());
        break;
    }
    return list;
}

bool ReadTextFile(const QString& path, QStringList& lines)
{
    // Cleared first, so a failed read leaves the list empty.
    lines.clear();
    const auto bytes = ReadWholeFile(path);
    if (!bytes)
        return false;
    // A zlib container is unpacked first, then the bytes are decoded.
    lines = SplitLines(TINIManager::DecodeText(UnpackContainer(*bytes)));
    return true;
}

bool WriteTextFile(const QString& path, const QStringList& lines, bool compressed, bool withByteOrderMark)
{
    QString text;
    // Every line, the last included, ends with CR LF.
    for (const QString& line : lines)
        text += line + QLatin1String("\r\n");
    QByteArray data;
    if (compressed) {
        data = Deflate(EncodeSystemCodePage(text), 1);
        // An empty deflate result counts as failure.
        if (data.isEmpty())
            return false;
    } else {
        data = (withByteOrderMark ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
    }
    return WriteFileAtomically(path, data);
}

} // namespace ov::foundation::wide

namespace ov::foundation {

QString TWinFunx::ProgramPath()
{
    return ProgramFolder() + QLatin1Char('/');
}

QStringList TWinFunx::ParseCommandLine(const QString& commandLine)
{
    QString rest;
    // Example: "C:\p\a.exe" x "y z" leaves ` x "y z"` after .EXE and the dropped quote, which
    // gives x and y z.
    const qsizetype exe = commandLine.toUpper().indexOf(QLatin1String(".EXE"));
    if (exe >= 0) {
        rest = commandLine.mid(exe + 4);
        // The closing quote of a quoted executable path belongs to the name.
        if (rest.startsWith(QLatin1Char('"')))
            rest.remove(0, 1);
    } else {
        const QString trimmed = commandLine.trimmed();
        const qsizetype blank = trimmed.indexOf(QLatin1Char(' '));
        rest = blank < 0 ? QString() : trimmed.mid(blank + 1);
    }
    QStringList parameters;
    QString current;
    bool quoted = false;
    // Tracks whether a parameter has begun, so "" yields an empty parameter while runs of blanks
    // yield none.
    bool any = false;
    for (QChar c : rest) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            any = true;
        } else if (c == QLatin1Char(' ') && !quoted) {
            if (any)
                parameters.append(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any)
        parameters.append(current);
    return parameters;
}

QStringList TWinFunx::Parameters()
{
    // The first argument, the program name, is dropped.
    return QCoreApplication::arguments().mid(1);
}

QString TWinFunx::FileVersion()
{
    return ov::foundation::FileVersion();
}

QString TWinFunx::VersionMajorMinor()
{
    // Goes through TWinFunx::FileVersion, which forwards to the foundation function.
    return MajorMinor(FileVersion());
}

QString TWinFunx::ApplicationTitle()
{
    return QCoreApplication::applicationName();
}

void TWinFunx::SetApplicationTitle(const QString& title)
{
    QCoreApplication::setApplicationName(title);
}

} // namespace ov::foundation
