#include "engine/ui/single_instance.h"

#include "foundation/program_folder.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace ov::engine::ui {
namespace {

const QByteArray kRestoreMessage = QByteArrayLiteral("RESTORE\n");

} // namespace

TSingleInstance::TSingleInstance(const QString& programFolder, QObject* parent) : QObject(parent)
{
    const QString folder = programFolder.isEmpty() ? foundation::ProgramFolder() : programFolder;
    lockPath_ = QDir(folder).filePath(QStringLiteral(".ovctm.lock"));
    serverName_ = ServerNameFor(folder);
}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::ServerNameFor(const QString& programFolder)
{
    QString canonical = QFileInfo(programFolder).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = QDir::cleanPath(QFileInfo(programFolder).absoluteFilePath());
    // The user id keeps two users' instances apart; the hash keeps the name short and free of
    // separators.
    const QByteArray hash =
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("ovctm-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

bool TSingleInstance::TryBecomeFirst()
{
    const auto take = [this](const QString& path) {
        lock_ = std::make_unique<QLockFile>(path);
        // Only a lock whose process has ended is stale; a long-running instance keeps it.
        lock_->setStaleLockTime(0);
        return lock_->tryLock(0) ? QLockFile::NoError : lock_->error();
    };
    QLockFile::LockError error = take(lockPath_);
    if (error != QLockFile::NoError && error != QLockFile::LockFailedError) {
        // A program folder this user cannot write to: the lock goes to the user's own runtime
        // folder instead, still named after the program folder, rather than the program taking
        // itself for a second instance and ending.
        QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (runtime.isEmpty())
            runtime = QDir::tempPath();
        lockPath_ = QDir(runtime).filePath(serverName_ + QStringLiteral(".lock"));
        error = take(lockPath_);
    }
    if (error == QLockFile::LockFailedError) {
        lock_.reset();
        return false;
    }
    if (error != QLockFile::NoError) {
        qWarning("ovctm: cannot take the single-instance lock %s; running without it", qPrintable(lockPath_));
        lock_.reset();
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock, any socket of that name is a leftover of an instance that ended abruptly.
    QLocalServer::removeServer(serverName_);
    if (!server_->listen(serverName_))
        qWarning("ovctm: cannot listen for a second start: %s", qPrintable(server_->errorString()));
    connect(server_, &QLocalServer::newConnection, this, &TSingleInstance::OnConnection);
    return true;
}

void TSingleInstance::OnConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray data = socket->readAll();
            if (data.startsWith(kRestoreMessage.trimmed()))
                Q_EMIT Restore();
            socket->disconnectFromServer();
        });
    }
}

bool TSingleInstance::SignalFirst(int timeoutMs) const
{
    // The first instance may still be starting: try until it listens.
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(serverName_);
        if (socket.waitForConnected(200)) {
            socket.write(kRestoreMessage);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.waitForDisconnected(500);
            return sent;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
}

} // namespace ov::engine::ui
