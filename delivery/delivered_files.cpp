#include "delivery/delivered_files.h"

#include "engine/watch_items.h"
#include "foundation/code_page.h"
#include "foundation/file_io.h"
#include "foundation/file_related.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::delivery {
namespace {

constexpr qint64 kMaxFirstLine = qint64(1) << 20;
constexpr qint64 kLogSample = 64 * 1024; // read to learn a log's line ends and encoding

// Flushes a folder's entries to disk (after a rename in it).
void SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool AppendLine(const QString& path, const QString& line)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st = {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    QByteArray bytes;
    if (ok) {
        // The log's own line ends and encoding, from its beginning; its last byte tells whether the
        // last line was ended.
        QByteArray sample(int(std::min<qint64>(st.st_size, kLogSample)), '\0');
        const ssize_t got = sample.isEmpty() ? 0 : ::pread(fd, sample.data(), size_t(sample.size()), 0);
        sample.truncate(got > 0 ? int(got) : 0);
        const qsizetype lf = sample.indexOf('\n');
        const QByteArray lineEnd = lf > 0 && sample[lf - 1] == '\r' ? "\r\n" : lf >= 0 ? "\n" : "\r\n";
        char last = '\n';
        if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1)
            last = '\n';
        bool wasUtf8 = false;
        foundation::DecodeSystemCodePage(sample, &wasUtf8);
        if (last != '\n')
            bytes += lineEnd;
        bytes += foundation::EncodeSystemCodePage(line, wasUtf8) + lineEnd;
        ok = foundation::WriteAll(fd, bytes);
    }
    return ::close(fd) == 0 && ok;
}

} // namespace

TDeliveryMode DeliveryModeOf(const transformer::TMainSettings& settings)
{
    return settings.UseWithZentiqOnline ? TDeliveryMode::Upload : TDeliveryMode::Import;
}

QString DeliveredFolder(const QString& path, TDeliveryMode mode)
{
    return QFileInfo(path).absolutePath() + QLatin1Char('/') +
           QLatin1String(mode == TDeliveryMode::Upload ? kUploadedFilesFolder : kImportedFilesFolder);
}

bool IsStandardFormatFile(const QString& path, const QStringList& markers)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    bool first = true;
    while (!file.atEnd()) {
        QByteArray line = file.readLine(kMaxFirstLine);
        if (line.isEmpty())
            return false;
        if (first && line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        first = false;
        const QString text = foundation::DecodeSystemCodePage(line).trimmed();
        if (text.isEmpty())
            continue;
        for (const QString& marker : markers) {
            if (!marker.isEmpty() && text.startsWith(marker, Qt::CaseSensitive))
                return true;
        }
        return false;
    }
    return false;
}

bool MoveDeliveredFile(const QString& path, TDeliveryMode mode)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return false;
    const QString target = DeliveredFolder(path, mode);
    if (!QDir().mkpath(target) || !QFileInfo(target).isDir())
        return false;
    const QString targetPath = target + QLatin1Char('/') + info.fileName();
    // NOTE: the one move of the suite that replaces a file. The delivered copy in Uploaded_Files /
    // Imported_Files is only a record of what was delivered, and one rename(2) puts the new file in
    // its place atomically: at no moment is there neither the new nor the old file. A read-only old
    // copy is replaced as well (what counts is the write permission on the folder).
    if (::rename(QFile::encodeName(info.absoluteFilePath()).constData(),
                 QFile::encodeName(targetPath).constData()) != 0)
        return false;
    SyncFolder(target);
    SyncFolder(info.absolutePath());
    return true;
}

QString NextWaitingFile(const QString& folder)
{
    const QList<engine::TWaitingItem> items = engine::ListWaitingItems(folder);
    const qsizetype at = engine::PickOldest(items);
    return at < 0 ? QString() : items[at].Path;
}

QString TransformLogOf(const transformer::TConduitRec& rec, const QString& dataFile)
{
    if (rec.WatchedFolderPath.trimmed().isEmpty())
        return {};
    return QDir::cleanPath(rec.WatchedFolderPath) + QLatin1Char('/') +
           QLatin1String(engine::kTransformLogsFolder) + QLatin1Char('/') +
           engine::SavedLogName(rec, QFileInfo(dataFile).fileName(), {});
}

bool AppendToTransformLog(const QList<transformer::TConduitRec>& listed, int transformerIndex,
                          const QString& dataFile, const QString& line)
{
    if (transformerIndex < 0 || transformerIndex >= listed.size())
        return false;
    const QString output = listed[transformerIndex].OutputPath;
    for (const transformer::TConduitRec& rec : listed) {
        if (!foundation::SamePath(rec.OutputPath, output))
            continue;
        const QString log = TransformLogOf(rec, dataFile);
        if (!log.isEmpty() && QFileInfo(log).isFile())
            return AppendLine(log, line);
    }
    return false;
}

} // namespace ov::delivery
