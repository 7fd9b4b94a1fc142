/*
 * Carries out the lock, load, change and save cycle for TXML documents on disk. TTxmlLock holds an
 * flock on the sibling lock file for as long as the object lives. WriteTxmlLocked takes that lock
 * first, loads the document afresh, runs the caller's change, saves only when the change reports
 * Changed, and releases the lock when the lock object goes out of scope on every return path.
 */
#include "transformer/txml_writer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ov::transformer {

QString TxmlLockPath(const QString& txmlFile)
{
    return txmlFile + QStringLiteral(".lock");
}

TTxmlLock::TTxmlLock(const QString& txmlFile, int timeoutMs)
{
    const QByteArray path = QFile::encodeName(TxmlLockPath(txmlFile));
    // When the lock file cannot be opened, fd_ stays -1 and Locked() reports false.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0)
        return;
    // flock has no time-out of its own: poll, briefly at first.
    QDeadlineTimer deadline(timeoutMs);
    int pauseMs = 1;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return;
        }
        // EINTR is retried like a busy lock; any other flock error gives up at once.
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        if (deadline.hasExpired())
            break;
        QThread::msleep(pauseMs);
        // The pauses run 1, 2, 4, 8 ms and so on, capped at 50 ms, so a short hold is noticed
        // quickly and a long one costs few polls.
        pauseMs = std::min(pauseMs * 2, 50);
    }
    ::close(fd);
}

TTxmlLock::~TTxmlLock()
{
    if (fd_ >= 0)
        ::close(fd_); // releases the lock
}

TTxmlWriteResult WriteTxmlLocked(const QString& txmlFile, const TTxmlChangeFunction& change, int timeoutMs)
{
    TTxmlLock lock(txmlFile, timeoutMs);
    if (!lock.Locked())
        return TTxmlWriteResult::LockFailed;
    TXmlDocument document;
    if (!LoadDocument(document, txmlFile, QStringLiteral("CONFIG")))
        return TTxmlWriteResult::LoadFailed;
    switch (change(document)) {
    case TTxmlChange::Unchanged:
        return TTxmlWriteResult::Unchanged;
    case TTxmlChange::Failed:
        return TTxmlWriteResult::ChangeFailed;
    case TTxmlChange::Changed:
        break;
    }
    return SaveDocument(document, txmlFile, true) ? TTxmlWriteResult::Saved : TTxmlWriteResult::SaveFailed;
}

} // namespace ov::transformer
