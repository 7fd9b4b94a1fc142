// Whether another process is writing a file, on Linux: a read lease cannot be had while anybody
// holds the file open for writing; where a lease is not allowed (another user's file without
// CAP_LEASE, file systems without leases) the open files under /proc are looked at, and since they
// cannot show every writer, the file must also keep its size and time for a while.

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

// Looks through /proc/<pid>/fd for a descriptor of the file opened for writing. Processes that
// cannot be looked at (another user's, without privileges) are passed over.
bool WriterInProc(dev_t dev, ino_t ino)
{
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        if (pid.isEmpty() || !pid[0].isDigit())
            continue;
        const QString fdDir = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
        const QStringList fds = QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& fd : fds) {
            struct stat st = {};
            if (::stat(QFile::encodeName(fdDir + QLatin1Char('/') + fd).constData(), &st) != 0)
                continue;
            if (st.st_dev != dev || st.st_ino != ino)
                continue;
            QFile info(QStringLiteral("/proc/") + pid + QStringLiteral("/fdinfo/") + fd);
            if (!info.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : info.readAll().split('\n')) {
                if (!line.startsWith("flags:"))
                    continue;
                bool ok = false;
                const unsigned flags = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok && (flags & O_ACCMODE) != O_RDONLY)
                    return true;
            }
        }
    }
    return false;
}

// One look at the file. Settling stands for "no lease to be had and no writer seen": whether the
// file is complete then depends on its size and time staying the same.
TFileState Probe(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? TFileState::Gone : TFileState::Unreadable;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return TFileState::NotAFile;
    }
    // A lease break would be announced by SIGIO, whose default action ends the process; SIGURG
    // is ignored by default. The lease is given back at once anyway.
    ::fcntl(fd, F_SETSIG, SIGURG);
    TFileState state = TFileState::Settling;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        state = TFileState::Ready;
    } else if (errno == EAGAIN) {
        state = TFileState::Writing;
    }
    ::close(fd);
    // No lease (another user's file without CAP_LEASE, a file system without leases): a writer
    // of this machine may still show under /proc.
    if (state == TFileState::Settling && WriterInProc(st.st_dev, st.st_ino))
        state = TFileState::Writing;
    return state;
}

} // namespace

bool FileIsBusy(const QString& path)
{
    const TFileState state = Probe(path);
    return state != TFileState::Ready && state != TFileState::Settling;
}

TFileReadiness::TFileReadiness(int settleMs) : settleMs_(settleMs)
{
    clock_.start();
}

TFileState TFileReadiness::Check(const QString& path)
{
    const TFileState state = Probe(path);
    if (state != TFileState::Settling) {
        seen_.remove(path);
        return state;
    }
    // A writer elsewhere cannot be seen, and /proc may not show every local one either: the file
    // counts as complete once its size and time stayed the same for the settle time.
    const QFileInfo info(path);
    const qint64 now = clock_.elapsed();
    const auto it = seen_.find(path);
    if (it == seen_.end() || it->Size != info.size() || it->Modified != info.lastModified()) {
        seen_.insert(path, {info.size(), info.lastModified(), now});
        return TFileState::Settling;
    }
    return now - it->Since >= settleMs_ ? TFileState::Ready : TFileState::Settling;
}

void TFileReadiness::Forget(const QString& path)
{
    seen_.remove(path);
}

} // namespace ov::foundation
