#pragma once
// TCommandServer: a listening TCP port, or a Unix socket, that takes text commands ended by CR LF
// and answers each with at most one line. It serves the command channel (its Unix socket and its
// TCP port) and the status listeners of the service.
//
// Unix socket (`SocketPath` set): the socket file is created with mode 0660 (owner and group of
// the service only; the file never has wider rights, not even for a moment). A socket file left
// by an earlier run that nobody answers is replaced; a live one (another instance) or a file that
// is not a socket fails the open, and so does a path too long for a socket address.
//
// Framing: the bytes of a client are collected from any first byte up to CR LF; the command is the
// text without the final CR LF. When a command has begun but no CR LF has come within the partial
// command time (about 9.9 s), the bytes collected so far are executed as they are. Each client's
// commands are handed to the handler in arrival order; a reply it returns is sent with CR LF
// appended.
//
// Fairness: clients are served in turns. A turn executes at most `LinesPerTurn` commands of a
// client (fewer once `TurnBudgetUs` of handler time is spent), then the next client with work has
// its turn; the event loop runs between rounds, so a client that sends one command is answered
// after at most one round of the others, however much they send. A client's unread bytes wait in
// the kernel (the socket reads at most `ReadBufferBytes` ahead), so a flood is held back by TCP
// itself instead of piling up in the service.
//
// Protection of the service: a peer that is not on the loopback address is disconnected at once
// unless remote peers are allowed; a client that has not completed a line (CR LF) within the idle
// time of connecting or of its last completed line is disconnected, however many bytes it drips
// (a client waiting between completed commands may stay silent for ten minutes); a line longer
// than the line bound (64 KiB) disconnects its client, and so do more than `MaxUnreadReplyBytes`
// of replies the client has not read. At the client bound a new connection takes the place of the
// client that has gone longest without completing a line, when one has a line begun or has never
// completed one; otherwise the new connection is refused. None of these affects other clients.
//
// Memory: per client at most ReadBufferBytes + MaxLineBytes + ReadBufferBytes of received bytes
// and MaxUnreadReplyBytes plus one reply of unsent replies; the trace keeps 10,000 lines of at
// most about 1 KiB each.
//
// Trace (when on): one line per received command and per reply, with the time and the peer,
// passwords redacted, long texts cut; the newest 10,000 lines are kept for TakeTrace.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

class QLocalServer;
class QTcpServer;
class QTcpSocket;
class QTimer;

namespace ov::acquisition_service {

struct CommandServerOptions
{
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 9800;
    QString SocketPath; // set: a Unix socket instead of Host and Port
    bool AllowRemotePeers = false;
    bool Trace = false;
    int IdleMs = 30000;
    int LaterIdleMs = 600000;
    int PartialCommandMs = 9900;
    qsizetype MaxLineBytes = 64 * 1024;
    int MaxClients = 256;
    int LinesPerTurn = 16;
    int TurnBudgetUs = 2000;
    qsizetype ReadBufferBytes = 16 * 1024;
    qsizetype MaxUnreadReplyBytes = 64 * 1024;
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
    bool Listening() const;
    int ClientCount() const { return int(clients_.size()); }
    // The trace lines gathered so far; the trace is emptied.
    QStringList TakeTrace();

private:
    struct Client;
    bool OpenSocket(QString* error);
    void OnNewConnection();
    void Adopt(QIODevice* socket, const QString& peer);
    bool MakeRoom();
    void OnReadyRead(Client* client);
    void OnDisconnected(Client* client);
    // Executes up to one turn's commands of the client; queues it again when work is left.
    void Serve(Client* client);
    // The turn's commands; false when the client was dropped.
    bool ExecuteLines(Client* client);
    void RunTurn();
    void Enqueue(Client* client);
    void ExecutePartial(Client* client);
    // False when the client was dropped (by the handler or for unread replies).
    bool Execute(Client* client, const QByteArray& command);
    void UpdateIdle(Client* client);
    bool Alive(const Client* client) const;
    void Drop(Client* client, const char* reason = nullptr);
    void AddTrace(const Client* client, const char* direction, const QByteArray& text);

    CommandServerOptions options_;
    Handler handler_;
    QTcpServer* server_ = nullptr;
    QLocalServer* local_ = nullptr;
    QTimer* turn_ = nullptr;
    QElapsedTimer clock_;
    std::vector<Client*> clients_;
    std::deque<Client*> queue_; // clients with work left, in turn order
    std::deque<QString> trace_;
};

// The address a host text stands for: an IP address as written, "localhost" and other names
// through the resolver (IPv4 first); null when nothing is found.
QHostAddress ResolveListenAddress(const QString& host);

} // namespace ov::acquisition_service
