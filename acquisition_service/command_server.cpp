#include "acquisition_service/command_server.h"

#include "devices/redaction.h"
#include "devices/service_settings.h"

#include <QDateTime>
#include <QFile>
#include <QHostInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>

namespace ov::acquisition_service {

using namespace ov::devices;
namespace {

constexpr std::size_t kMaxTraceLines = 10000;
// A traced text longer than this is cut, so the trace stays small whatever the clients send.
constexpr qsizetype kMaxTraceTextBytes = 512;

bool IsLoopback(const QHostAddress& address)
{
    if (address.isLoopback())
        return true;
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok && (v4 >> 24) == 127;
}

bool SocketConnected(QIODevice* socket)
{
    if (auto* tcp = qobject_cast<QTcpSocket*>(socket))
        return tcp->state() == QAbstractSocket::ConnectedState;
    if (auto* local = qobject_cast<QLocalSocket*>(socket))
        return local->state() == QLocalSocket::ConnectedState;
    return false;
}

void FlushSocket(QIODevice* socket)
{
    if (auto* tcp = qobject_cast<QTcpSocket*>(socket))
        tcp->flush();
    else if (auto* local = qobject_cast<QLocalSocket*>(socket))
        local->flush();
}

void AbortSocket(QIODevice* socket)
{
    if (auto* tcp = qobject_cast<QTcpSocket*>(socket))
        tcp->abort();
    else if (auto* local = qobject_cast<QLocalSocket*>(socket))
        local->abort();
}

// "uid U pid P" of the process at the other end of a Unix socket.
QString LocalPeer(QLocalSocket* socket)
{
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return QStringLiteral("unix");
    return QStringLiteral("unix uid %1 pid %2").arg(cred.uid).arg(cred.pid);
}

} // namespace

struct TCommandServer::Client
{
    QIODevice* Socket = nullptr;
    QByteArray Buffer;         // received bytes not executed yet
    QTimer* Partial = nullptr; // the partial-command time
    QTimer* Idle = nullptr;
    QString Peer;
    qint64 LastLineMs = 0;      // the connection, or the last line completed with CR LF
    bool CompletedLine = false; // a line has been completed since connecting
    bool Incomplete = false;    // bytes have come since the last completed line
    bool Queued = false;        // waits for a turn with commands or bytes in hand
    bool Closed = false;        // the peer has gone; what it sent is still executed
    bool Serving = false;       // its commands are being executed (a flush may report its end)
};

QHostAddress ResolveListenAddress(const QString& host)
{
    const QString text = host.trimmed();
    QHostAddress address(text);
    if (!address.isNull())
        return address;
    if (text.isEmpty())
        return QHostAddress(QHostAddress::LocalHost);
    const QHostInfo info = QHostInfo::fromName(text);
    const auto addresses = info.addresses();
    for (const QHostAddress& a : addresses) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a;
    }
    return addresses.isEmpty() ? QHostAddress() : addresses.first();
}

TCommandServer::TCommandServer(CommandServerOptions options, Handler handler, QObject* parent)
    : QObject(parent), options_(std::move(options)), handler_(std::move(handler))
{
    turn_ = new QTimer(this);
    turn_->setSingleShot(true);
    turn_->setInterval(0);
    connect(turn_, &QTimer::timeout, this, [this] { RunTurn(); });
    clock_.start();
}

TCommandServer::~TCommandServer()
{
    Close();
}

bool TCommandServer::Open(QString* error)
{
    Close();
    if (!options_.SocketPath.isEmpty())
        return OpenSocket(error);
    const QHostAddress address = ResolveListenAddress(options_.Host);
    if (address.isNull()) {
        if (error)
            *error = QStringLiteral("Host %1 has no address").arg(options_.Host);
        return false;
    }
    if (options_.Port < 1 || options_.Port > 65535) {
        if (error)
            *error = QStringLiteral("Port %1 is not a port number").arg(options_.Port);
        return false;
    }
    server_ = new QTcpServer(this);
    server_->setMaxPendingConnections(64);
    connect(server_, &QTcpServer::newConnection, this, [this] { OnNewConnection(); });
    if (!server_->listen(address, quint16(options_.Port))) {
        if (error)
            *error = QStringLiteral("Cannot listen on %1:%2: %3")
                         .arg(address.toString())
                         .arg(options_.Port)
                         .arg(server_->errorString());
        delete server_;
        server_ = nullptr;
        return false;
    }
    return true;
}

bool TCommandServer::OpenSocket(QString* error)
{
    const QString path = options_.SocketPath;
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!FitsUnixSocket(path))
        return fail(
            QStringLiteral("The socket path %1 is too long for a Unix socket (at most 107 bytes)").arg(path));
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return fail(QStringLiteral("%1 exists and is not a socket").arg(path));
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.state() == QLocalSocket::ConnectedState || probe.waitForConnected(1000))
            return fail(QStringLiteral("Another program answers on %1").arg(path));
        // Left by a run that ended without closing it.
        if (!QFile::remove(path))
            return fail(QStringLiteral("Cannot remove the old socket %1").arg(path));
    }
    local_ = new QLocalServer(this);
    // Qt binds in a private folder and moves the socket into place with the owner's and group's
    // rights only, so it is never reachable by others.
    local_->setSocketOptions(QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption);
    local_->setMaxPendingConnections(64);
    connect(local_, &QLocalServer::newConnection, this, [this] { OnNewConnection(); });
    if (!local_->listen(path)) {
        const QString why = QStringLiteral("Cannot listen on %1: %2").arg(path, local_->errorString());
        delete local_;
        local_ = nullptr;
        return fail(why);
    }
    // Qt gives the owner rwx; a socket needs no execute right: exactly 0660.
    if (::chmod(QFile::encodeName(path).constData(), 0660) != 0) {
        const QString why = QStringLiteral("Cannot set the rights of %1").arg(path);
        delete local_;
        local_ = nullptr;
        return fail(why);
    }
    return true;
}

void TCommandServer::Close()
{
    while (!clients_.empty())
        Drop(clients_.back());
    turn_->stop();
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    if (local_) {
        local_->close(); // removes the socket file
        delete local_;
        local_ = nullptr;
    }
}

quint16 TCommandServer::ListeningPort() const
{
    return server_ ? server_->serverPort() : 0;
}

bool TCommandServer::Listening() const
{
    return server_ != nullptr || local_ != nullptr;
}

QStringList TCommandServer::TakeTrace()
{
    QStringList out(trace_.begin(), trace_.end());
    trace_.clear();
    return out;
}

void TCommandServer::AddTrace(const Client* client, const char* direction, const QByteArray& text)
{
    if (!options_.Trace)
        return;
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) +
                   QLatin1Char(' ') + client->Peer + QLatin1Char(' ') + QLatin1String(direction) +
                   QLatin1String(": ");
    const QByteArray redacted = RedactPasswords(text);
    // Control characters are shown as escapes, so one trace line stays one line.
    for (char c : redacted.left(kMaxTraceTextBytes)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            line += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            line += QChar(u);
    }
    if (redacted.size() > kMaxTraceTextBytes)
        line += QStringLiteral("... (%1 bytes)").arg(redacted.size());
    trace_.push_back(line);
    if (trace_.size() > kMaxTraceLines)
        trace_.pop_front();
}

bool TCommandServer::Alive(const Client* client) const
{
    return std::find(clients_.begin(), clients_.end(), client) != clients_.end();
}

void TCommandServer::OnNewConnection()
{
    while (QTcpSocket* socket = server_ ? server_->nextPendingConnection() : nullptr) {
        if ((!options_.AllowRemotePeers && !IsLoopback(socket->peerAddress())) ||
            (int(clients_.size()) >= options_.MaxClients && !MakeRoom())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The socket reads ahead only this much; the rest of a flood waits in the kernel.
        socket->setReadBufferSize(options_.ReadBufferBytes);
        Adopt(socket,
              socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort()));
    }
    while (QLocalSocket* socket = local_ ? local_->nextPendingConnection() : nullptr) {
        if (int(clients_.size()) >= options_.MaxClients && !MakeRoom()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(options_.ReadBufferBytes);
        Adopt(socket, LocalPeer(socket));
    }
}

void TCommandServer::Adopt(QIODevice* socket, const QString& peer)
{
    auto* client = new Client;
    client->Socket = socket;
    client->Peer = peer;
    client->LastLineMs = clock_.elapsed();
    client->Partial = new QTimer(socket);
    client->Partial->setSingleShot(true);
    client->Idle = new QTimer(socket);
    client->Idle->setSingleShot(true);
    clients_.push_back(client);
    connect(socket, &QIODevice::readyRead, this, [this, client] { OnReadyRead(client); });
    if (auto* tcp = qobject_cast<QTcpSocket*>(socket))
        connect(tcp, &QTcpSocket::disconnected, this, [this, client] { OnDisconnected(client); });
    else if (auto* local = qobject_cast<QLocalSocket*>(socket))
        connect(local, &QLocalSocket::disconnected, this, [this, client] { OnDisconnected(client); });
    connect(client->Partial, &QTimer::timeout, this, [this, client] { ExecutePartial(client); });
    connect(client->Idle, &QTimer::timeout, this, [this, client] {
        if (client->Queued)
            client->Idle->start(options_.IdleMs); // it has lines waiting for their turn
        else
            Drop(client, "no complete line within the idle time");
    });
    UpdateIdle(client);
}

// At the client bound: drops the client that has gone longest without completing a line, among
// those that have a line begun or have never completed one. False when every client is in order.
bool TCommandServer::MakeRoom()
{
    Client* oldest = nullptr;
    for (Client* c : clients_) {
        if ((!c->CompletedLine || c->Incomplete) && (!oldest || c->LastLineMs < oldest->LastLineMs))
            oldest = c;
    }
    if (!oldest)
        return false;
    Drop(oldest, "client limit reached: the oldest incomplete client makes room");
    return true;
}

void TCommandServer::OnReadyRead(Client* client)
{
    // A client waiting for its turn is served then; any other is served at once (its turn).
    if (!client->Queued && !client->Serving)
        Serve(client);
}

void TCommandServer::OnDisconnected(Client* client)
{
    client->Closed = true;
    client->Partial->stop();
    // Commands it sent before going are still executed in its turns; then it is dropped. While
    // its commands run (a failed write ends the connection), the running turn sees to that.
    if (!client->Queued && !client->Serving)
        Serve(client);
}

void TCommandServer::Enqueue(Client* client)
{
    if (client->Queued)
        return;
    client->Queued = true;
    queue_.push_back(client);
    if (!turn_->isActive())
        turn_->start();
}

void TCommandServer::RunTurn()
{
    // One turn for each client that was waiting; those with work left queue again behind.
    for (std::size_t n = queue_.size(); n > 0 && !queue_.empty(); --n) {
        Client* client = queue_.front();
        queue_.pop_front();
        client->Queued = false;
        Serve(client);
    }
    if (!queue_.empty() && !turn_->isActive())
        turn_->start();
}

void TCommandServer::Serve(Client* client)
{
    if (!Alive(client) || client->Serving)
        return;
    client->Serving = true;
    if (!ExecuteLines(client))
        return;
    client->Serving = false;
    const bool lineInHand = client->Buffer.contains("\r\n");
    if (!lineInHand && client->Buffer.size() > options_.MaxLineBytes) {
        Drop(client, "line too long");
        return;
    }
    if (lineInHand || client->Socket->bytesAvailable() > 0) {
        Enqueue(client);
    } else if (client->Closed) {
        Drop(client);
        return;
    } else if (!client->Buffer.isEmpty()) {
        client->Incomplete = true;
        if (!client->Partial->isActive())
            client->Partial->start(options_.PartialCommandMs);
    }
    UpdateIdle(client);
}

bool TCommandServer::ExecuteLines(Client* client)
{
    QIODevice* socket = client->Socket;
    QElapsedTimer spent;
    spent.start();
    const qint64 budgetNs = qint64(options_.TurnBudgetUs) * 1000;
    qsizetype pos = 0; // start of the bytes not executed yet
    int lines = 0;
    while (lines < options_.LinesPerTurn && (lines == 0 || spent.nsecsElapsed() < budgetNs)) {
        const qsizetype end = client->Buffer.indexOf("\r\n", pos);
        if (end < 0) {
            // No complete line in hand: take more of what the socket has read.
            client->Buffer.remove(0, pos);
            pos = 0;
            if (client->Buffer.size() > options_.MaxLineBytes)
                break; // dropped by the caller
            const QByteArray more = socket->read(options_.ReadBufferBytes);
            if (more.isEmpty())
                break;
            client->Buffer += more;
            continue;
        }
        const QByteArray command = client->Buffer.mid(pos, end - pos);
        pos = end + 2;
        client->Partial->stop();
        client->CompletedLine = true;
        client->Incomplete = false;
        client->LastLineMs = clock_.elapsed();
        ++lines;
        if (!Execute(client, command))
            return false;
    }
    client->Buffer.remove(0, pos);
    if (socket->bytesToWrite() > 0)
        FlushSocket(socket);
    return true;
}

void TCommandServer::ExecutePartial(Client* client)
{
    // A client with commands waiting is served in its turn; the partial time applies only to a
    // line that has begun and stopped.
    if (!Alive(client) || client->Queued || client->Serving || client->Buffer.isEmpty())
        return;
    client->Incomplete = true;
    client->Serving = true;
    if (!Execute(client, std::exchange(client->Buffer, {})))
        return;
    if (client->Socket->bytesToWrite() > 0)
        FlushSocket(client->Socket);
    client->Serving = false;
    if (client->Closed) {
        Drop(client);
        return;
    }
    UpdateIdle(client);
}

bool TCommandServer::Execute(Client* client, const QByteArray& command)
{
    AddTrace(client, "RX", command);
    std::optional<QByteArray> reply;
    if (handler_)
        reply = handler_(command);
    // The handler may have closed the server and with it this client.
    if (!Alive(client))
        return false;
    if (!reply)
        return true;
    AddTrace(client, "TX", *reply);
    QIODevice* socket = client->Socket;
    if (client->Closed || !SocketConnected(socket))
        return true;
    socket->write(*reply + QByteArrayLiteral("\r\n"));
    if (socket->bytesToWrite() > options_.MaxUnreadReplyBytes) {
        FlushSocket(socket); // what the kernel takes is not waiting here
        if (socket->bytesToWrite() > options_.MaxUnreadReplyBytes) {
            Drop(client, "replies not read");
            return false;
        }
    }
    return true;
}

void TCommandServer::UpdateIdle(Client* client)
{
    // A client between completed commands may stay silent for the later idle time; one that has
    // never completed a line, or has begun one, must complete it within the idle time.
    const int limit = client->CompletedLine && !client->Incomplete ? options_.LaterIdleMs : options_.IdleMs;
    const qint64 left = client->LastLineMs + limit - clock_.elapsed();
    client->Idle->start(int(std::max<qint64>(0, left)));
}

void TCommandServer::Drop(Client* client, const char* reason)
{
    const auto it = std::find(clients_.begin(), clients_.end(), client);
    if (it == clients_.end())
        return;
    if (reason)
        AddTrace(client, "dropped", QByteArray(reason));
    clients_.erase(it);
    if (client->Queued)
        queue_.erase(std::find(queue_.begin(), queue_.end(), client));
    QIODevice* socket = client->Socket;
    socket->disconnect(this);
    client->Partial->disconnect(this);
    client->Idle->disconnect(this);
    client->Partial->stop();
    client->Idle->stop();
    AbortSocket(socket);
    socket->deleteLater();
    delete client;
}

} // namespace ov::acquisition_service
