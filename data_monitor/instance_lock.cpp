/*
 * Takes the per-folder instance lock: first the lock file inside the program folder, then, when
 * that one cannot be made, a lock file in the user's runtime or temp folder named after the
 * program folder. A lock held by another process reports a running instance; a lock that cannot be
 * made anywhere lets the monitor work without one.
 */
#include "data_monitor/instance_lock.h"

#include "data_monitor/dm_settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace ov::data_monitor {

TInstanceLock::TInstanceLock(const QString& programFolder)
    : folder_(programFolder), path_(TDataMonitorFiles(programFolder).Lock())
{
}

TInstanceLock::~TInstanceLock() = default;

QString AlreadyRunningMessage(const TextLookup& lookup)
{
    return Text(lookup, OV_DM_TEXT("rsAlreadyRunning",
                                   "The data monitor is already running in this program folder."));
}

bool TInstanceLock::TryLock()
{
    // Each attempt replaces lock_, so the lock kept is the one from the last path tried.
    const auto take = [this](const QString& path) {
        lock_ = std::make_unique<QLockFile>(path);
        // Only a lock whose process has ended is stale; a long-running monitor keeps it.
        lock_->setStaleLockTime(0);
        return lock_->tryLock(0) ? QLockFile::NoError : lock_->error();
    };
    QLockFile::LockError error = take(path_);
    // LockFailedError means a live process holds the lock; only other errors, such as an
    // unwritable folder, try the fallback path, and path_ then names that fallback.
    if (error != QLockFile::NoError && error != QLockFile::LockFailedError) {
        QString canonical = QFileInfo(folder_).canonicalFilePath();
        if (canonical.isEmpty())
            canonical = QDir::cleanPath(QFileInfo(folder_).absoluteFilePath());
        // The canonical path, or the cleaned absolute path for a folder that does not resolve, is
        // hashed so that two spellings of one folder share a lock; the first 24 hex characters and
        // the user id make the name.
        const QByteArray hash =
            QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
        QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (runtime.isEmpty())
            runtime = QDir::tempPath();
        path_ = QDir(runtime).filePath(
            QStringLiteral("LKDataMonitor-%1-%2.lock").arg(::getuid()).arg(QString::fromLatin1(hash)));
        error = take(path_);
    }
    if (error == QLockFile::LockFailedError) {
        lock_.reset();
        return false;
    }
    // A lock that cannot be made at all does not keep the monitor from working.
    if (error != QLockFile::NoError)
        lock_.reset();
    return true;
}

} // namespace ov::data_monitor
