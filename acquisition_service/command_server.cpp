#include "acquisition_service/command_server.h"

#include "devices/redaction.h"

#include <QDateTime>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace ov::acquisition_service {

using namespace ov::devices;
namespace {

constexpr std::size_t kMaxTraceLines = 10000;

bool IsLoopback(const QHostAddress& address)
{
    if (address.isLoopback())
        return true;
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok && (v4 >> 24) == 127;
}

} // namespace

struct TCommandServer::Client
{
    QTcpSocket* Socket = nullptr;
    QByteArray Buffer;
    QTimer* Partial = nullptr; // the partial-command time
    QTimer* Idle = nullptr;
    bool SentAnything = false;
    QString Peer;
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
}

TCommandServer::~TCommandServer()
{
    Close();
}

bool TCommandServer::Open(QString* error)
{
    Close();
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

void TCommandServer::Close()
{
    while (!clients_.empty())
        Drop(clients_.back());
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
}

quint16 TCommandServer::ListeningPort() const
{
    return server_ ? server_->serverPort() : 0;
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
    // Control characters are shown as escapes, so one trace line stays one line.
    for (char c : RedactPasswords(text)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            line += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            line += QChar(u);
    }
    trace_.push_back(line);
    if (trace_.size() > kMaxTraceLines)
        trace_.pop_front();
}

void TCommandServer::OnNewConnection()
{
    while (QTcpSocket* socket = server_ ? server_->nextPendingConnection() : nullptr) {
        if ((!options_.AllowRemotePeers && !IsLoopback(socket->peerAddress())) ||
            int(clients_.size()) >= options_.MaxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* client = new Client;
        client->Socket = socket;
        client->Peer =
            socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort());
        client->Partial = new QTimer(socket);
        client->Partial->setSingleShot(true);
        client->Idle = new QTimer(socket);
        client->Idle->setSingleShot(true);
        clients_.push_back(client);
        connect(socket, &QTcpSocket::readyRead, this, [this, client] { OnReadyRead(client); });
        connect(socket, &QTcpSocket::disconnected, this, [this, client] { Drop(client); });
        connect(client->Partial, &QTimer::timeout, this, [this, client] {
            if (!client->Buffer.isEmpty())
                ExecuteBuffer(client, std::exchange(client->Buffer, {}));
        });
        connect(client->Idle, &QTimer::timeout, this, [this, client] { Drop(client); });
        client->Idle->start(options_.IdleMs);
    }
}

void TCommandServer::OnReadyRead(Client* client)
{
    const QByteArray data = client->Socket->readAll();
    if (data.isEmpty())
        return;
    client->SentAnything = true;
    client->Idle->start(options_.LaterIdleMs);
    const bool wasEmpty = client->Buffer.isEmpty();
    client->Buffer += data;
    qsizetype end;
    while ((end = client->Buffer.indexOf("\r\n")) >= 0) {
        QByteArray command = client->Buffer.left(end);
        client->Buffer.remove(0, end + 2);
        client->Partial->stop();
        ExecuteBuffer(client, command);
        // The handler may have closed the server and with it this client.
        if (std::find(clients_.begin(), clients_.end(), client) == clients_.end())
            return;
    }
    if (client->Buffer.size() > options_.MaxLineBytes) {
        AddTrace(client, "dropped", QByteArrayLiteral("line too long"));
        Drop(client);
        return;
    }
    if (!client->Buffer.isEmpty() && (wasEmpty || !client->Partial->isActive()))
        client->Partial->start(options_.PartialCommandMs);
}

void TCommandServer::ExecuteBuffer(Client* client, const QByteArray& command)
{
    AddTrace(client, "RX", command);
    std::optional<QByteArray> reply;
    if (handler_)
        reply = handler_(command);
    if (!reply || std::find(clients_.begin(), clients_.end(), client) == clients_.end())
        return;
    AddTrace(client, "TX", *reply);
    if (client->Socket->state() == QAbstractSocket::ConnectedState) {
        client->Socket->write(*reply + QByteArrayLiteral("\r\n"));
        client->Socket->flush();
    }
}

void TCommandServer::Drop(Client* client)
{
    const auto it = std::find(clients_.begin(), clients_.end(), client);
    if (it == clients_.end())
        return;
    clients_.erase(it);
    QTcpSocket* socket = client->Socket;
    socket->disconnect(this);
    client->Partial->disconnect(this);
    client->Idle->disconnect(this);
    client->Partial->stop();
    client->Idle->stop();
    socket->abort();
    socket->deleteLater();
    delete client;
}

} // namespace ov::acquisition_service
