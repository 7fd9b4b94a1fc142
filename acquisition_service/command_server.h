#pragma once
// TCommandServer: a listening TCP port that takes text commands ended by CR LF and answers each
// with at most one line. It serves the command channel and the status listeners of the service.
//
// Framing: the bytes of a client are collected from any first byte up to CR LF; the command is the
// text without the final CR LF. When a command has begun but no CR LF has come within the partial
// command time (about 9.9 s), the bytes collected so far are executed as they are. Each command is
// handed to the handler in arrival order; a reply it returns is sent with CR LF appended.
//
// Protection of the service: a peer that is not on the loopback address is disconnected at once
// unless remote peers are allowed; a client that sends nothing within the idle time after
// connecting, or nothing for ten minutes later on, is disconnected; a line longer than the line
// bound (64 KiB) disconnects its client; clients beyond the client bound are refused. None of these
// affects other clients.
//
// Trace (when on): one line per received command and per reply, with the time and the peer,
// passwords redacted; the newest 10,000 lines are kept for TakeTrace.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace ov::acquisition_service {

struct CommandServerOptions
{
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 9800;
    bool AllowRemotePeers = false;
    bool Trace = false;
    int IdleMs = 30000;
    int LaterIdleMs = 600000;
    int PartialCommandMs = 9900;
    qsizetype MaxLineBytes = 64 * 1024;
    int MaxClients = 256;
};

class TCommandServer : public QObject
{
public:
    // The reply to a command (without CR LF), or nothing.
    using Handler = std::function<std::optional<QByteArray>(const QByteArray& command)>;

    TCommandServer(CommandServerOptions options, Handler handler, QObject* parent = nullptr);
    ~TCommandServer() override;

    bool Open(QString* error);
    void Close();
    quint16 ListeningPort() const;
    int ClientCount() const { return int(clients_.size()); }
    // The trace lines gathered so far; the trace is emptied.
    QStringList TakeTrace();

private:
    struct Client;
    void OnNewConnection();
    void OnReadyRead(Client* client);
    void ExecuteBuffer(Client* client, const QByteArray& command);
    void Drop(Client* client);
    void AddTrace(const Client* client, const char* direction, const QByteArray& text);

    CommandServerOptions options_;
    Handler handler_;
    QTcpServer* server_ = nullptr;
    std::vector<Client*> clients_;
    std::deque<QString> trace_;
};

// The address a host text stands for: an IP address as written, "localhost" and other names
// through the resolver (IPv4 first); null when nothing is found.
QHostAddress ResolveListenAddress(const QString& host);

} // namespace ov::acquisition_service
