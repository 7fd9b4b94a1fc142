/*
 * Connects to the service over a local socket when its path is usable, else over TCP, and
 * exchanges CRLF-terminated command and reply lines. Connect, Send and Request block until done or
 * timed out. PostCommand instead queues commands and sends one at a time: StartNext arms the
 * deadline, then BeginConnect or SendHead, and socket signals finish the head through FinishHead,
 * ReplyReceived or FailHead. Both paths share the same two sockets, the Active pointer and the
 * Pending buffer, and OnReadyRead leaves incoming bytes to the blocking calls unless a queued
 * command awaits its reply.
 */
#include "devices/service_client.h"

#include "devices/service_settings.h"
#include "foundation/ini_manager2.h"
#include "foundation/program_folder.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QTimer>

#include <deque>

namespace ov::devices {

namespace {

// Which socket event ends the head command: Connecting waits for connected or an error, Writing
// for the write buffer to drain, AwaitingReply for a CRLF-terminated line.
enum class Phase { Idle, Connecting, Writing, AwaitingReply };

struct QueuedCommand
{
    QByteArray Command;
    // One budget for connecting, writing and the reply together, because Deadline starts once when
    // StartNext begins this command and keeps running through a reconnect.
    int TimeoutMs = 5000;
    // Set after the first reconnect on an unexpected disconnect; a second disconnect fails the
    // command.
    bool Retried = false;
};

} // namespace

struct TServiceClient::Impl
{
    TServiceEndpoint Endpoint;
    QLocalSocket Local;
    QTcpSocket Tcp;
    // Error and disconnect signals are acted on only for this socket, so aborting the other
    // transport never fails or restarts the head.
    QIODevice* Active = nullptr; // the transport connected or connecting
    // A reply is everything before the first CRLF; bytes after it stay here for the next reply.
    QByteArray Pending;          // bytes read after the last reply
    // The state last emitted by ConnectionChanged, so each change is emitted once.
    bool ReportedConnected = false;

    std::deque<QueuedCommand> Queue;
    Phase State = Phase::Idle;
    QTimer Deadline;

    bool SocketUsable() const
    {
        // The socket is tried only when its path fits a Unix socket and exists; otherwise every
        // connect goes straight to TCP.
        return FitsUnixSocket(Endpoint.SocketPath) && QFileInfo::exists(Endpoint.SocketPath);
    }

    bool IsConnected() const
    {
        if (Active == &Local)
            return Local.state() == QLocalSocket::ConnectedState;
        if (Active == &Tcp)
            return Tcp.state() == QAbstractSocket::ConnectedState;
        return false;
    }

    void AbortAll()
    {
        Active = nullptr;
        Local.abort();
        Tcp.abort();
        Pending.clear();
    }
};

// Reads host, port and socket path from the main settings file on each call.
TServiceEndpoint ServiceEndpoint()
{
    foundation::TINIManager2 mainSettings(foundation::MainSettingsPath());
    const ServiceSettings settings = ReadServiceSettings(mainSettings);
    return {settings.Host, settings.Port, settings.Socket};
}

TServiceClient::TServiceClient(TServiceEndpoint endpoint, QObject* parent)
    : QObject(parent), d_(std::make_unique<Impl>())
{
    d_->Endpoint = std::move(endpoint);
    d_->Deadline.setSingleShot(true);
    connect(&d_->Deadline, &QTimer::timeout, this, [this] { OnTimeOut(); });

    connect(&d_->Local, &QLocalSocket::connected, this, [this] { OnConnected(); });
    connect(&d_->Tcp, &QTcpSocket::connected, this, [this] { OnConnected(); });
    // Errors from a socket that is not Active are ignored; BeginConnect and AbortAll clear or
    // switch Active before aborting.
    connect(&d_->Local, &QLocalSocket::errorOccurred, this, [this] {
        if (d_->Active == &d_->Local)
            OnConnectFailed(true, d_->Local.errorString());
    });
    connect(&d_->Tcp, &QTcpSocket::errorOccurred, this, [this] {
        if (d_->Active == &d_->Tcp)
            OnConnectFailed(false, d_->Tcp.errorString());
    });
    connect(&d_->Local, &QLocalSocket::disconnected, this, [this] {
        if (d_->Active == &d_->Local)
            OnDisconnected();
    });
    connect(&d_->Tcp, &QTcpSocket::disconnected, this, [this] {
        if (d_->Active == &d_->Tcp)
            OnDisconnected();
    });
    connect(&d_->Local, &QLocalSocket::readyRead, this, [this] { OnReadyRead(); });
    connect(&d_->Tcp, &QTcpSocket::readyRead, this, [this] { OnReadyRead(); });
    connect(&d_->Local, &QLocalSocket::bytesWritten, this, [this] { OnBytesWritten(); });
    connect(&d_->Tcp, &QTcpSocket::bytesWritten, this, [this] { OnBytesWritten(); });
}

TServiceClient::~TServiceClient()
{
    // No signals while the object goes.
    d_->Local.disconnect(this);
    d_->Tcp.disconnect(this);
    d_->Deadline.stop();
    d_->AbortAll();
}

const TServiceEndpoint& TServiceClient::Endpoint() const
{
    return d_->Endpoint;
}

bool TServiceClient::Connected() const
{
    return d_->IsConnected();
}

bool TServiceClient::ConnectedToSocket() const
{
    return d_->Active == &d_->Local && d_->IsConnected();
}

// --- Blocking ---

bool TServiceClient::Connect(int timeoutMs)
{
    // Tries the socket first and falls back to TCP within the same deadline: with 5000 ms and a
    // socket failing after 1200 ms, TCP gets the remaining 3800 ms.
    if (Connected())
        return true;
    d_->AbortAll();
    QDeadlineTimer deadline(timeoutMs);
    if (d_->SocketUsable()) {
        d_->Active = &d_->Local;
        d_->Local.connectToServer(d_->Endpoint.SocketPath);
        // connectToServer can complete at once, in which case waiting is skipped.
        if (d_->Local.state() == QLocalSocket::ConnectedState ||
            d_->Local.waitForConnected(int(deadline.remainingTime())))
            return true;
        d_->AbortAll();
    }
    d_->Active = &d_->Tcp;
    d_->Tcp.connectToHost(d_->Endpoint.Host, quint16(d_->Endpoint.Port));
    if (d_->Tcp.waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 0))))
        return true;
    d_->AbortAll();
    SetConnected(false);
    return false;
}

// Closes gracefully, waiting at most 1 s for the transport to close, then aborts both transports
// and reports a change only if connected was reported before.
void TServiceClient::Disconnect()
{
    if (d_->Active == &d_->Local && d_->Local.state() != QLocalSocket::UnconnectedState) {
        d_->Local.disconnectFromServer();
        if (d_->Local.state() != QLocalSocket::UnconnectedState)
            d_->Local.waitForDisconnected(1000);
    } else if (d_->Active == &d_->Tcp && d_->Tcp.state() != QAbstractSocket::UnconnectedState) {
        d_->Tcp.disconnectFromHost();
        if (d_->Tcp.state() != QAbstractSocket::UnconnectedState)
            d_->Tcp.waitForDisconnected(1000);
    }
    d_->AbortAll();
    SetConnected(false);
}

// Returns true only when the whole line has been handed to the transport within timeoutMs; a
// partial write or no connection gives false without waiting.
bool TServiceClient::Send(const QByteArray& command, int timeoutMs)
{
    if (!Connected())
        return false;
    QIODevice* device = d_->Active;
    const QByteArray line = command + "\r\n";
    if (device->write(line) != line.size())
        return false;
    QDeadlineTimer deadline(timeoutMs);
    while (device->bytesToWrite() > 0) {
        if (deadline.hasExpired() || !device->waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    return true;
}

// The reply is the first CRLF line in Pending, so a reply already buffered by an earlier read is
// returned without waiting.
std::optional<QByteArray> TServiceClient::Request(const QByteArray& command, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    if (!Send(command, timeoutMs))
        return std::nullopt;
    QIODevice* device = d_->Active;
    while (true) {
        const qsizetype end = d_->Pending.indexOf("\r\n");
        if (end >= 0) {
            const QByteArray reply = d_->Pending.left(end);
            d_->Pending.remove(0, end + 2);
            return reply;
        }
        // OnDisconnected can run inside waitForReadyRead and clear Active and Pending; the changed
        // pointer then ends the request.
        if (device != d_->Active || deadline.hasExpired())
            return std::nullopt;
        if (device->bytesAvailable() == 0 && !device->waitForReadyRead(int(deadline.remainingTime())))
            return std::nullopt;
        if (device != d_->Active)
            return std::nullopt;
        d_->Pending += device->readAll();
    }
}

// --- Asynchronous ---

bool TServiceClient::HasReply(const QByteArray& command)
{
    // Commands beginning "T:", "P:", "L:" or "C:" get no reply line; the queue finishes them once
    // written. Every other command waits for a reply.
    return !(command.startsWith("T:") || command.startsWith("P:") || command.startsWith("L:") ||
             command.startsWith("C:"));
}

void TServiceClient::PostCommand(const QByteArray& command, int timeoutMs)
{
    // A timeout below 1 ms is raised to 1 ms.
    d_->Queue.push_back({command, qMax(1, timeoutMs)});
    StartNext();
}

int TServiceClient::PendingCommands() const
{
    return int(d_->Queue.size());
}

void TServiceClient::StartNext()
{
    // Only one command is in flight; the deadline is left running if it is already active.
    if (d_->State != Phase::Idle || d_->Queue.empty())
        return;
    if (!d_->Deadline.isActive())
        d_->Deadline.start(d_->Queue.front().TimeoutMs);
    if (Connected())
        SendHead();
    else
        BeginConnect(true);
}

void TServiceClient::BeginConnect(bool socketFirst)
{
    d_->State = Phase::Connecting;
    // Cleared so bytes from an earlier connection are never read as this command's reply.
    d_->Pending.clear();
    if (socketFirst && d_->SocketUsable()) {
        d_->Tcp.abort();
        d_->Active = &d_->Local;
        d_->Local.abort();
        // A refused or missing socket reports its error at once (OnConnectFailed goes to TCP).
        d_->Local.connectToServer(d_->Endpoint.SocketPath);
        return;
    }
    d_->Local.abort();
    d_->Active = &d_->Tcp;
    d_->Tcp.abort();
    d_->Tcp.connectToHost(d_->Endpoint.Host, quint16(d_->Endpoint.Port));
}

void TServiceClient::OnConnected()
{
    SetConnected(true);
    if (d_->State == Phase::Connecting)
        SendHead();
}

void TServiceClient::OnConnectFailed(bool wasSocket, const QString& error)
{
    if (d_->State != Phase::Connecting)
        return;
    // A failed socket falls back to TCP within the same deadline; only a failed TCP connection
    // fails the command.
    if (wasSocket) {
        BeginConnect(false);
        return;
    }
    FailHead(QStringLiteral("No connection to the service: ") + error);
}

void TServiceClient::OnDisconnected()
{
    d_->Active = nullptr;
    d_->Pending.clear();
    SetConnected(false);
    // A disconnect while Idle or Connecting is only reported; no command has gone out on this
    // connection.
    if (d_->State != Phase::Writing && d_->State != Phase::AwaitingReply)
        return;
    QueuedCommand& head = d_->Queue.front();
    if (head.Retried) {
        FailHead(QStringLiteral("The service closed the connection"));
        return;
    }
    // The service cut the connection (an idle client) as the command went out: once more on a new
    // connection, within the command's own time.
    head.Retried = true;
    d_->State = Phase::Connecting;
    // Queued so the socket is not reconnected from inside its own disconnected signal; the check
    // skips the reconnect if a timeout or failure has changed the state meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (d_->State == Phase::Connecting && d_->Active == nullptr)
                BeginConnect(true);
        },
        Qt::QueuedConnection);
}

void TServiceClient::SendHead()
{
    const QueuedCommand& head = d_->Queue.front();
    const bool reply = HasReply(head.Command);
    // The state is set before writing so that OnBytesWritten or OnReadyRead, when they arrive,
    // know how this command ends.
    d_->State = reply ? Phase::AwaitingReply : Phase::Writing;
    const QByteArray line = head.Command + "\r\n";
    if (d_->Active->write(line) != line.size()) {
        FailHead(QStringLiteral("The command could not be written"));
        return;
    }
    // When the write drained at once no bytesWritten signal may follow, so the command finishes
    // here.
    if (!reply && d_->Active->bytesToWrite() == 0)
        FinishHead();
}

void TServiceClient::OnBytesWritten()
{
    if (d_->State == Phase::Writing && d_->Active && d_->Active->bytesToWrite() == 0)
        FinishHead();
}

void TServiceClient::OnReadyRead()
{
    if (d_->State != Phase::AwaitingReply || !d_->Active)
        return; // blocking calls read for themselves
    d_->Pending += d_->Active->readAll();
    const qsizetype end = d_->Pending.indexOf("\r\n");
    if (end < 0)
        return;
    // Only the first line is taken; any further bytes stay in Pending.
    const QByteArray reply = d_->Pending.left(end);
    d_->Pending.remove(0, end + 2);
    const QByteArray command = d_->Queue.front().Command;
    d_->Deadline.stop();
    d_->Queue.pop_front();
    d_->State = Phase::Idle;
    // Emitted after the head is popped and the state is Idle: a slot that posts a command starts
    // it at once, and the following StartNext then returns because the state is no longer Idle.
    Q_EMIT ReplyReceived(command, reply);
    StartNext();
}

void TServiceClient::FinishHead()
{
    d_->Deadline.stop();
    d_->Queue.pop_front();
    d_->State = Phase::Idle;
    StartNext();
}

void TServiceClient::FailHead(const QString& reason)
{
    // Copied before pop_front, which destroys the queued entry.
    const QByteArray command = d_->Queue.front().Command;
    d_->Deadline.stop();
    d_->Queue.pop_front();
    d_->State = Phase::Idle;
    // Dropping the connection makes sure a late reply is never read as the next command's.
    d_->AbortAll();
    SetConnected(false);
    Q_EMIT RequestFailed(command, reason);
    // Not from inside the failed socket's own signal.
    QMetaObject::invokeMethod(
        this, [this] { StartNext(); }, Qt::QueuedConnection);
}

void TServiceClient::OnTimeOut()
{
    // A late timer shot after the head has finished is ignored.
    if (d_->Queue.empty() || d_->State == Phase::Idle)
        return;
    const int ms = d_->Queue.front().TimeoutMs;
    FailHead(d_->State == Phase::Connecting
                 ? QStringLiteral("No connection to the service within %1 ms").arg(ms)
                 : QStringLiteral("No reply from the service within %1 ms").arg(ms));
}

void TServiceClient::SetConnected(bool connected)
{
    if (d_->ReportedConnected == connected)
        return;
    d_->ReportedConnected = connected;
    Q_EMIT ConnectionChanged(connected);
}

QByteArray TServiceClient::ConnectionStringCommand(int device, const QString& connectionString)
{
    // For device 5 this gives "C:5:" followed by the UTF-8 connection string; HasReply treats it
    // as a command with no reply.
    return "C:" + QByteArray::number(device) + ':' + connectionString.toUtf8();
}

} // namespace ov::devices
