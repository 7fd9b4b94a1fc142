#pragma once
// TServiceClient: the program's one client of the acquisition service's command channel
// (`MasterComm`), without windows. It connects to the service's Unix socket when the socket file
// exists and accepts the connection, else to the TCP `Host` and `Port` of "ovctm.ini" (which
// answers only "S:" and "I:" unless the service allows control over TCP). Commands go out as
// text lines ended by CR LF; a reply is the next line received.
//
// Two ways to use one object (pick one per object):
//
// - Blocking, for any thread (ovtool, worker threads): Connect, Send, Request. Every wait has its
//   own time-out; a call blocks the calling thread for at most that long. No event loop needed.
// - Asynchronous, for a thread with an event loop (the window thread): PostCommand queues a
//   command and returns at once. Commands are sent one at a time over one connection, in the
//   order posted. "S:" and "I:" (and anything the channel does not know, which it echoes) wait
//   for their reply line; ReplyReceived reports it. "T:", "P:", "L:" and "C:" have no reply and
//   are done once written. RequestFailed reports a command that got no connection, no reply or
//   not fully written within its time-out (counted from when it is its turn). After a time-out
//   the connection is dropped, so that a late reply is never taken for the next command's. When
//   the service has cut the connection (it cuts a client that stays idle), the next command
//   connects again; a command whose connection closes under it is sent once more on a new one.
//   ConnectionChanged reports every change of the connection.
//
// Commands that carry a connection string ("C:") hold a password: the client never logs what it
// sends, and failure reasons never carry the command.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace ov::devices {

struct TServiceEndpoint
{
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 9800;
    // The service's Unix socket; empty: TCP only.
    QString SocketPath;
};

// `Host`, `Port` and `Socket` of section `MasterComm` of "ovctm.ini" in the program folder.
TServiceEndpoint ServiceEndpoint();

class TServiceClient : public QObject
{
    Q_OBJECT
public:
    explicit TServiceClient(TServiceEndpoint endpoint = ServiceEndpoint(), QObject* parent = nullptr);
    ~TServiceClient() override;
    TServiceClient(const TServiceClient&) = delete;
    TServiceClient& operator=(const TServiceClient&) = delete;

    const TServiceEndpoint& Endpoint() const;

    // --- Blocking ---
    // True when the channel accepted a connection within the time-out (at once when connected).
    bool Connect(int timeoutMs = 2000);
    bool Connected() const;
    // True while connected through the Unix socket (the channel that takes every command).
    bool ConnectedToSocket() const;
    void Disconnect();

    // Writes the command and CR LF; false when it could not be written within the time-out.
    bool Send(const QByteArray& command, int timeoutMs = 2000);
    // Sends the command and waits for one reply line (returned without CR LF); nothing when no
    // complete line came within the time-out.
    std::optional<QByteArray> Request(const QByteArray& command, int timeoutMs = 5000);

    // --- Asynchronous ---
    void PostCommand(const QByteArray& command, int timeoutMs = 5000);
    // Commands posted and not yet answered or failed (the one under way included).
    int PendingCommands() const;

    // True for the commands that the channel answers with a line: all but "T:", "P:", "L:", "C:".
    static bool HasReply(const QByteArray& command);
    // The command "C:" + device + ":" + connection string.
    static QByteArray ConnectionStringCommand(int device, const QString& connectionString);

Q_SIGNALS:
    void ReplyReceived(const QByteArray& command, const QByteArray& reply);
    void RequestFailed(const QByteArray& command, const QString& reason);
    void ConnectionChanged(bool connected);

private:
    struct Impl;
    void StartNext();
    void BeginConnect(bool socketFirst);
    void OnConnected();
    void OnConnectFailed(bool wasSocket, const QString& error);
    void OnDisconnected();
    void OnReadyRead();
    void OnBytesWritten();
    void OnTimeOut();
    void SendHead();
    void FinishHead();
    void FailHead(const QString& reason);
    void SetConnected(bool connected);
    std::unique_ptr<Impl> d_;
};

} // namespace ov::devices
