// Whether another process is writing a file, on Linux: a read lease cannot be had while anybody
// holds the file open for writing; where a lease is not allowed (another user's file without
// CAP_LEASE, file systems without leases) the open files under /proc are looked at.

#include "foundation/file_related.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::foundation {
namespace {

enum class Writers { None, Some, Unknown };

// Looks through /proc/<pid>/fd for descriptors of the file opened for writing. Unknown when some
// processes could not be looked at and none of the others writes.
Writers ScanProc(dev_t dev, ino_t ino)
{
    bool blind = false;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        if (pid.isEmpty() || !pid[0].isDigit())
            continue;
        const QString fdDir = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
        QDir dir(fdDir);
        if (!dir.exists())
            continue;
        const QStringList fds = dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        if (fds.isEmpty() && ::access(QFile::encodeName(fdDir).constData(), R_OK) != 0) {
            blind = true;
            continue;
        }
        for (const QString& fd : fds) {
            struct stat st = {};
            if (::stat(QFile::encodeName(fdDir + QLatin1Char('/') + fd).constData(), &st) != 0)
                continue;
            if (st.st_dev != dev || st.st_ino != ino)
                continue;
            QFile info(QStringLiteral("/proc/") + pid + QStringLiteral("/fdinfo/") + fd);
            if (!info.open(QIODevice::ReadOnly)) {
                blind = true;
                continue;
            }
            for (const QByteArray& line : info.readAll().split('\n')) {
                if (!line.startsWith("flags:"))
                    continue;
                bool ok = false;
                const unsigned flags = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok && (flags & O_ACCMODE) != O_RDONLY)
                    return Writers::Some;
            }
        }
    }
    return blind ? Writers::Unknown : Writers::None;
}

// -1: cannot be opened for reading; otherwise the writers found.
int Probe(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // A lease break would be announced by SIGIO, whose default action ends the process; SIGURG
    // is ignored by default. The lease is given back at once anyway.
    ::fcntl(fd, F_SETSIG, SIGURG);
    Writers writers = Writers::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        writers = Writers::None;
    } else if (errno == EAGAIN) {
        writers = Writers::Some;
    }
    ::close(fd);
    if (writers == Writers::Unknown)
        writers = ScanProc(st.st_dev, st.st_ino);
    return int(writers);
}

} // namespace

bool FileIsBusy(const QString& path)
{
    const int state = Probe(path);
    return state < 0 || state == int(Writers::Some);
}

bool TFileReadiness::IsReady(const QString& path)
{
    const int state = Probe(path);
    if (state < 0 || state == int(Writers::Some)) {
        seen_.remove(path);
        return false;
    }
    if (state == int(Writers::None)) {
        seen_.remove(path);
        return true;
    }
    const QFileInfo info(path);
    const Seen now{info.size(), info.lastModified()};
    const auto it = seen_.constFind(path);
    const bool settled = it != seen_.cend() && it->Size == now.Size && it->Modified == now.Modified;
    seen_.insert(path, now);
    return settled;
}

void TFileReadiness::Forget(const QString& path)
{
    seen_.remove(path);
}

} // namespace ov::foundation
