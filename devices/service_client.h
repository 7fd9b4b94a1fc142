#pragma once
// TServiceClient: a client of the acquisition service's command channel (`MasterComm`), without
// windows, for any thread: it connects to the channel's `Host` and `Port` of "ovctm.ini", sends
// commands as text lines ended by CR LF, and reads a reply line where the command has one. Every
// wait has its own time-out; the calls block the calling thread for at most that long.
//
// Commands that carry a connection string ("C:") hold a password: the client never logs what it
// sends.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace ov::devices {

struct TServiceEndpoint
{
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 9800;
};

// `Host` and `Port` of section `MasterComm` of "ovctm.ini" in the program folder.
TServiceEndpoint ServiceEndpoint();

class TServiceClient
{
public:
    explicit TServiceClient(TServiceEndpoint endpoint = ServiceEndpoint());
    ~TServiceClient();
    TServiceClient(const TServiceClient&) = delete;
    TServiceClient& operator=(const TServiceClient&) = delete;

    // True when the channel accepted a connection within the time-out (at once when connected).
    bool Connect(int timeoutMs = 2000);
    bool Connected() const;
    void Disconnect();

    // Writes the command and CR LF; false when it could not be written within the time-out.
    bool Send(const QByteArray& command, int timeoutMs = 2000);
    // Sends the command and waits for one reply line (returned without CR LF); nothing when no
    // complete line came within the time-out.
    std::optional<QByteArray> Request(const QByteArray& command, int timeoutMs = 5000);

    // The command "C:" + device + ":" + connection string.
    static QByteArray ConnectionStringCommand(int device, const QString& connectionString);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace ov::devices
