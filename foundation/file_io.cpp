#include "foundation/file_io.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ov::foundation {

std::optional<QByteArray> ReadWholeFile(const QString& path, qsizetype maxSize)
{
    QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    if (info.size() > maxSize)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // readAll() sizes its buffer from the file; the size is checked again in case the file grew.
    QByteArray data = file.readAll();
    if (data.size() > maxSize || file.error() != QFile::NoError)
        return std::nullopt;
    return data;
}

bool WriteFileAtomically(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    // QSaveFile flushes the temporary file to disk before it renames it over the target.
    return file.commit();
}

bool RenameNoReplace(const QString& from, const QString& to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // File systems without RENAME_NOREPLACE: link() refuses an existing target, then drop the old name.
    if (::link(src.constData(), dst.constData()) != 0)
        return false;
    ::unlink(src.constData());
    return true;
}

} // namespace ov::foundation
