/*
 * Runs one device's ports on a thread of its own. TDeviceOps owns a Thread whose run() builds a
 * DeviceWorker, points the shared DeviceMailbox at it, starts it and runs its event loop until a
 * stop or disconnect request posts a quit. The worker holds two Sides, In and Out, each a TCP
 * client, a listening TCP port, a serial port or a network tap. It opens them and hands In's bytes
 * to the framing sink; for a data tap it also forwards bytes between In and Out. Lost connections
 * are reopened by a reconnection timer, and TCP sides may be watched by ICMP pings whose results
 * return through the mailbox. Side states and byte counters live in a shared DeviceOpsState that
 * other threads read through Status().
 */
#include "acquisition_service/device_ops.h"

#include "acquisition_service/icmp_ping.h"
#include "acquisition_service/packet_monitor.h"
#include "devices/char_names.h"
#include "devices/device_paths.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QMetaObject>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::acquisition_service {

using namespace ov::devices;

// The way from other threads (the service thread, ping jobs) into the worker's event loop. The
// target is set while the worker exists; posting to a worker that has gone does nothing.
struct DeviceMailbox
{
    // Guards Target, so a Post never overlaps run() setting or clearing it.
    std::mutex Mutex;
    // The worker that runs queued calls on its own thread; null before run() sets it and after
    // run() clears it, so posts at those times are dropped.
    QObject* Target = nullptr;

    // Queues f to run in Target's thread and returns false when there is no target. The lock is
    // held across invokeMethod, so the target cannot be cleared between the check and the queuing.
    template <typename F> bool Post(F&& f)
    {
        std::lock_guard lock(Mutex);
        if (!Target)
            return false;
        QMetaObject::invokeMethod(Target, std::forward<F>(f), Qt::QueuedConnection);
        return true;
    }
};

namespace {

// How a side reaches its peer. A serial device makes both sides Serial; a network tap sets only
// In's kind, and Out keeps the TcpClient default.
enum class PortKind { TcpClient, TcpServer, Serial, NetworkTap };

// The cap, 1 MiB, on a side's trace not yet written to its file; past it the oldest bytes are cut
// (see AddTrace).
constexpr qsizetype kMaxTraceBytes = qsizetype(1) << 20;

// The errno value nearest to a socket error, for the "WinsockError" entry.
int SocketErrno(QAbstractSocket::SocketError e)
{
    // The unlisted errors all give EIO.
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
        return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError:
        return ECONNRESET;
    case QAbstractSocket::HostNotFoundError:
        return EHOSTUNREACH;
    case QAbstractSocket::SocketAccessError:
        return EACCES;
    case QAbstractSocket::SocketResourceError:
        return EMFILE;
    case QAbstractSocket::SocketTimeoutError:
        return ETIMEDOUT;
    case QAbstractSocket::DatagramTooLargeError:
        return EMSGSIZE;
    case QAbstractSocket::NetworkError:
        return ENETUNREACH;
    case QAbstractSocket::AddressInUseError:
        return EADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return EADDRNOTAVAIL;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return EOPNOTSUPP;
    case QAbstractSocket::OperationError:
        return EINVAL;
    default:
        return EIO;
    }
}

// TCP keepalive on a connected socket: a peer that went away without closing (a switched-off
// instrument, a cable pulled) is found within about a minute (30 s idle, then 3 probes 10 s apart)
// instead of holding the port for hours.
void EnableKeepAlive(QTcpSocket* socket)
{
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // The per-socket timing options need the raw descriptor; without one only Qt's keepalive flag
    // is set.
    const int fd = int(socket->socketDescriptor());
    if (fd < 0)
        return;
    // Timing values in seconds: a silent peer is declared gone after 30 + 3 × 10 = 60 s.
    const int on = 1, idle = 30, interval = 10, count = 3;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// An address Qt can turn into IPv4 is written with Ipv4Text; any other in Qt's own form.
QString PeerAddressText(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? Ipv4Text(v4) : address.toString();
}

// One end of the device's data path, with its open handle and bookkeeping. The worker's in_ and
// out_ are the only instances; lambdas capture them by reference, which is sound because they live
// as long as the worker.
struct Side
{
    const char* Name = "In"; // "In" or "Out", as the log keys spell it
    bool IsIn = true;
    PortKind Kind = PortKind::TcpClient;
    PortSettings Settings;
    QString SerialPath;
    // Points at InState or OutState of the shared state: -1 not connected (the reconnection timer
    // retries it), 0 closed, 1 connected, 2 listening without a client.
    std::atomic<int>* State = nullptr;

    // Attempts since the last success. Logging uses it to write only the first and every 100th
    // entry; OnConnected resets it to 0.
    int Reconnects = 0;
    // Socket errors since the last connection; only every 100th is logged (0, 100, 200…).
    int Errors = 0;
    // The accepted client's address on a listening side, empty otherwise; a TcpServer side pings
    // this address.
    QString AcceptedAddress;
    // The TCP connection, whether the side dialled it or accepted it; a TcpServer side has both
    // Socket and Server once a client is in.
    QTcpSocket* Socket = nullptr;
    QTcpServer* Server = nullptr;
    QSerialPort* Serial = nullptr;
    // The packet capture of a NetworkTap side.
    std::unique_ptr<TPacketMonitor> Monitor;
    // Single-shot; it is restarted after each answered ping, so pings never overlap.
    QTimer* PingTimer = nullptr;
    // Since the accepted client last sent something; a waiting client takes the port from one
    // silent for `PortSilentClientTimeout` seconds (the timer fires when that time is reached).
    QElapsedTimer LastHeard;
    // Runs OnAccepted again once the silent-client time is reached.
    QTimer* TakeoverTimer = nullptr;
    quint64 Generation = 0; // of the current connection; a ping result for an older one is ignored
    // Shared with the running ping job. StopPing sets it, so the job stops trying and posts
    // nothing.
    std::shared_ptr<std::atomic<bool>> PingCancel;
    // Set by Connect when the log level is 3 or more.
    bool Tracing = false;
    // Trace text gathered until AppendTrace writes it to the port trace file.
    QByteArray Trace;

    bool IsTcp() const { return Kind == PortKind::TcpClient || Kind == PortKind::TcpServer; }
    // Builds a log key such as "rsDeviceInPortServerOpenedSuccessfully;" from Name and the middle
    // part.
    QString Key(const char* middle) const
    {
        return QStringLiteral("rsDevice") + QLatin1String(Name) + QStringLiteral("Port") +
               QLatin1String(middle);
    }
};

// Does all of a device's port work on the device thread. As TFramingHost it gives the framing sink
// the record, the log, In's state and a way to write to the instrument on In.
class DeviceWorker : public QObject, public TFramingHost
{
public:
    DeviceWorker(const DeviceOpsSettings& settings, std::shared_ptr<DeviceOpsState> state,
                 std::shared_ptr<DeviceMailbox> mailbox)
        : settings_(settings), state_(std::move(state)), mailbox_(std::move(mailbox)),
          log_(settings.DeviceLogsFolder, settings.Record.Number, settings.Record.WriteLog)
    {
        const DeviceRecord& r = settings_.Record;
        name_ = r.DeviceName;
        in_.Name = "In";
        in_.IsIn = true;
        // The state pointers tie each side to the counters that TDeviceOps::Status reads.
        in_.State = &state_->InState;
        in_.Settings = r.In;
        in_.SerialPath = settings_.InSerialPath;
        out_.Name = "Out";
        out_.IsIn = false;
        out_.State = &state_->OutState;
        out_.Settings = r.Out;
        out_.SerialPath = settings_.OutSerialPath;
        // A serial device uses serial ports; a network tap captures on In; any other type uses a
        // TCP client per side, or a listening port when TCPPortType is 1 or more.
        switch (r.DeviceType) {
        case kDeviceTypeSerial:
            in_.Kind = out_.Kind = PortKind::Serial;
            break;
        case kDeviceTypeNetworkTap:
            in_.Kind = PortKind::NetworkTap;
            break;
        default:
            in_.Kind = r.In.TCPPortType >= 1 ? PortKind::TcpServer : PortKind::TcpClient;
            out_.Kind = r.Out.TCPPortType >= 1 ? PortKind::TcpServer : PortKind::TcpClient;
        }
        // True when Out is a second port. Bytes are then forwarded between In and Out, and both
        // must be connected for the device to count as connected.
        dataTap_ = r.UseOutput && r.DeviceType != kDeviceTypeNetworkTap;
    }

    ~DeviceWorker() override { Shutdown(); }

    void Start()
    {
        // In starts at -1 and Out at 0, so status shows In pending at once; Out becomes -1 when
        // Connect runs for it.
        state_->InState = -1;
        state_->OutState = 0;
        state_->ReservedPort = 0;
        in_.Reconnects = out_.Reconnects = 0;

        // A failure to create the root log folder is not logged; failures for the capture and
        // device folders are.
        CreateDirectoryPath(log_.RootFolder());
        const QString captureDir = settings_.Record.CaptureDirectory.isEmpty()
                                       ? DefaultCaptureDirectory()
                                       : settings_.Record.CaptureDirectory;
        if (!CreateDirectoryPath(captureDir))
            log_.Error(QStringLiteral("rsUnableToCreateCaptureDirectory;") + name_);
        if (log_.WriteLog() >= 1 && !CreateDirectoryPath(log_.DeviceFolder()))
            log_.Error(QStringLiteral("rsUnableToCreateLogDirectory;") + name_);

        reconnectTimer_ = new QTimer(this);
        // The interval is in seconds with a floor of 1: a setting of 0 gives 1000 ms, 5 gives 5000
        // ms.
        reconnectTimer_->setInterval(qMax(1, settings_.Record.ReconnectTimerInterval) * 1000);
        connect(reconnectTimer_, &QTimer::timeout, this, [this] { ReconnectTick(); });
        // The ping and takeover timers are made for both sides whatever their kind, so later code
        // can start and stop them freely.
        for (Side* side : {&in_, &out_}) {
            side->PingTimer = new QTimer(this);
            side->PingTimer->setSingleShot(true);
            connect(side->PingTimer, &QTimer::timeout, this, [this, side] { PingTick(*side); });
            side->TakeoverTimer = new QTimer(this);
            side->TakeoverTimer->setSingleShot(true);
            // OnAccepted checks again how long the current client has been silent.
            connect(side->TakeoverTimer, &QTimer::timeout, this, [this, side] { OnAccepted(*side); });
        }

        // The framing factory picks the sink from the record; without a factory the raw trace sink
        // is used. The sink must exist before Connect, because OnConnected notifies it.
        sink_ = settings_.Framing ? settings_.Framing(settings_.Record) : std::make_unique<TRawTraceSink>();
        sink_->Start(*this);

        // Out is opened only for a data tap; In is opened in every case.
        if (dataTap_)
            Connect(out_, false);
        Connect(in_, false);
    }

    // Closes the ports and ends the thread's loop; the log entries say whether the service or a
    // disconnect request closed them.
    void Shutdown()
    {
        // Runs once: run() calls it, and the destructor calls it again.
        if (shutDown_)
            return;
        shutDown_ = true;
        if (reconnectTimer_)
            reconnectTimer_->stop();
        // Read once, so both sides log the same kind of entry.
        const bool byService = state_->StopRequested.load();
        // Out is closed before In. Each side's trace is written before its handles go, and a
        // disconnect is logged only for a side that was connected or listening (1 or 2) and is not
        // a tap.
        for (Side* side : {&out_, &in_}) {
            const int was = side->State->load();
            AppendTrace(*side);
            CloseSide(*side);
            if ((was == 1 || was == 2) && side->Kind != PortKind::NetworkTap)
                log_.Info(side->Key(byService ? "DisconnectedByServiceSuccessfully;"
                                              : "DisconnectedSuccessfully;") +
                          name_);
            side->State->store(0);
        }
        if (sink_)
            sink_->Stop();
        // Ends the event loop that exec() runs in Thread::run.
        if (QThread* t = QThread::currentThread())
            t->quit();
    }

    // TFramingHost
    const DeviceRecord& Record() const override { return settings_.Record; }
    const ServiceSettings& Service() const override { return settings_.Service; }
    const TDeviceLog& Log() const override { return log_; }
    // Writes go to In, the instrument side, and fail unless In reads 1.
    bool WriteToInstrument(const QByteArray& bytes) override { return Write(in_, bytes); }
    void CountPolledBytes(qint64 count) override { state_->BytesPolled += count; }
    // A listening In with no client (2) does not count as connected here.
    bool InConnected() const override { return in_.State->load() == 1; }
    QObject* Context() override { return this; }
    TBDRequests* BDRequests() override { return settings_.BDRequests.get(); }

private:
    void Info(const QString& entry) const { log_.Info(entry); }
    void Error(const QString& entry) const { log_.Error(entry); }

    // 1 or 2 both count, so a listening port waiting for its client stops the reconnection timer.
    bool DeviceConnected() const { return in_.State->load() >= 1 && (!dataTap_ || out_.State->load() >= 1); }

    // True once the worker is shutting down or either request flag is set; reconnects and pings
    // then stop.
    bool Ending() const { return shutDown_ || state_->StopRequested || state_->DisconnectRequested; }

    // The timer starts only when it is idle and nothing is ending, so repeated losses do not
    // restart its interval.
    void EnableReconnect()
    {
        if (reconnectTimer_ && !reconnectTimer_->isActive() && !Ending())
            reconnectTimer_->start();
    }

    // A connection lost (not asked to end): the timer connects it again, and the framing learns
    // that In is gone so that a message cut off is settled before new bytes arrive.
    void Lost(Side& side)
    {
        side.State->store(-1);
        EnableReconnect();
        if (side.IsIn && sink_)
            sink_->InLost();
    }

    // Failed opens are logged with the reconnection entries, once per 100 attempts.
    bool LogThisAttempt(const Side& side) const
    {
        // ReconnectTick raises Reconnects before calling Connect. So 0 (the first open from Start)
        // and 1, 101, 201… pass: with 101, (101 - 1) % 100 is 0.
        return side.Reconnects == 0 || (side.Reconnects - 1) % 100 == 0;
    }

    void Connect(Side& side, bool quiet)
    {
        // Whatever the last attempt left open is closed first; the side reads -1 until it connects
        // or listens.
        CloseSide(side);
        side.State->store(-1);
        if (log_.WriteLog() >= 3)
            side.Tracing = true;
        if (!quiet)
            Info(QStringLiteral("rsAttemptedToConnect") + QLatin1String(side.Name) +
                 QStringLiteral("Device;") + name_);

        switch (side.Kind) {
        case PortKind::TcpClient: {
            side.Socket = new QTcpSocket(this);
            WireSocket(side, side.Socket);
            // Once connected, keepalive is set and the side is marked connected with no accepted
            // address, so the log says ConnectedSuccessfully.
            connect(side.Socket, &QTcpSocket::connected, this, [this, &side] {
                EnableKeepAlive(side.Socket);
                OnConnected(side, {});
            });
            // A failure comes back through errorOccurred and OnSocketError, which marks the side
            // lost.
            side.Socket->connectToHost(side.Settings.TCPHost, quint16(side.Settings.TCPPort));
            break;
        }
        case PortKind::TcpServer: {
            side.Server = new QTcpServer(this);
            // Qt keeps at most one accepted connection pending; OnAccepted decides when a waiting
            // client replaces the current one.
            side.Server->setMaxPendingConnections(1);
            connect(side.Server, &QTcpServer::newConnection, this, [this, &side] { OnAccepted(side); });
            // An empty or unparsable host listens on all interfaces.
            QHostAddress address(side.Settings.TCPHost.trimmed());
            if (address.isNull())
                address = QHostAddress::Any;
            if (!side.Server->listen(address, quint16(side.Settings.TCPPort))) {
                // The error is read before the server is deleted.
                const int code = SocketErrno(side.Server->serverError());
                delete side.Server;
                side.Server = nullptr;
                OpenFailed(side,
                           QStringLiteral("WinsockError") + QString::number(code) + QLatin1Char(';') + name_);
                return;
            }
            // Listening with no client yet; OnAccepted sets 1 when a client comes.
            side.State->store(2);
            Info(side.Key("ServerOpenedSuccessfully;") + name_);
            break;
        }
        case PortKind::Serial: {
            side.Serial = new QSerialPort(this);
            QString problem;
            if (!OpenSerial(side, &problem)) {
                delete side.Serial;
                side.Serial = nullptr;
                OpenFailed(side, problem);
                return;
            }
            // The guard skips reads once the side has let go of the port.
            connect(side.Serial, &QSerialPort::readyRead, this, [this, &side] {
                if (side.Serial)
                    OnBytes(side, side.Serial->readAll());
            });
            connect(side.Serial, &QSerialPort::errorOccurred, this,
                    [this, &side](QSerialPort::SerialPortError e) { OnSerialError(side, e); });
            // A serial port counts as connected as soon as it opens.
            OnConnected(side, {});
            break;
        }
        case PortKind::NetworkTap: {
            const DeviceRecord& r = settings_.Record;
            // OnPacket receives each captured packet; OnTapFailure receives a capture failure and
            // marks the side lost.
            side.Monitor = std::make_unique<TPacketMonitor>(
                [this](const CapturedPacket& p) { OnPacket(p); },
                [this, &side](const QString& message) { OnTapFailure(side, message); });
            QString error;
            // The capture uses the record's adapter, IP, port and source; OnPacket applies the
            // same filter again.
            if (!side.Monitor->Open(NetworkTapAdapter(r.InNTapIfName), r.InNTapIPToCapture,
                                    r.InNTapPortToCapture, r.InNTapCaptureSource, &error)) {
                side.Monitor.reset();
                OpenFailed(side, error + QLatin1Char(';') + name_);
                return;
            }
            OnConnected(side, {});
            break;
        }
        }
    }

    // Logs the first failure and every 100th (see LogThisAttempt), then leaves the side at -1 for
    // ReconnectTick.
    void OpenFailed(Side& side, const QString& detail)
    {
        if (LogThisAttempt(side)) {
            if (!detail.isEmpty())
                Error(detail);
            Error(QStringLiteral("rsFailedToConnectTo") + QLatin1String(side.Name) +
                  QStringLiteral("Device;") + name_);
        }
        side.State->store(-1);
        EnableReconnect();
    }

    bool OpenSerial(Side& side, QString* problem)
    {
        const PortSettings& s = side.Settings;
        QSerialPort* port = side.Serial;
        // A missing path gives the same entry as Qt's DeviceNotFoundError, without trying to open
        // it.
        if (side.SerialPath.isEmpty() || !QFileInfo::exists(side.SerialPath)) {
            *problem = QStringLiteral("ErrorCOMPortDoesNotExist;") + name_;
            return false;
        }
        port->setPortName(side.SerialPath);
        port->setBaudRate(s.BitsPerSecond);
        // QSerialPort's data-bit values equal the counts 5 to 8, the range PortSettingsProblem
        // accepts.
        port->setDataBits(QSerialPort::DataBits(s.DataBits));
        // Any value other than 2 gives one stop bit.
        port->setStopBits(s.StopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
        // Indexed by Parity: 0 even, 1 odd, 2 none, 3 mark, 4 space. qBound clamps out-of-range
        // values, so 7 gives space and -1 gives even.
        static const QSerialPort::Parity parities[] = {QSerialPort::EvenParity, QSerialPort::OddParity,
                                                       QSerialPort::NoParity, QSerialPort::MarkParity,
                                                       QSerialPort::SpaceParity};
        port->setParity(parities[qBound(0, s.Parity, 4)]);
        // Both kinds off first, then the chosen one.
        port->setFlowControl(QSerialPort::NoFlowControl);
        // 1 means software (XON/XOFF) and 2 hardware (RTS/CTS); any other value leaves flow
        // control off.
        if (s.FlowCtl == 1)
            port->setFlowControl(QSerialPort::SoftwareControl);
        else if (s.FlowCtl == 2)
            port->setFlowControl(QSerialPort::HardwareControl);
        if (port->open(QIODevice::ReadWrite))
            return true;
        switch (port->error()) {
        case QSerialPort::DeviceNotFoundError:
            *problem = QStringLiteral("ErrorCOMPortDoesNotExist;") + name_;
            break;
        case QSerialPort::PermissionError: {
            // Busy and forbidden both arrive as a permission error; a port we may open is busy.
            const QByteArray native = QFile::encodeName(side.SerialPath);
            // The access check tells the two apart: a path we may read and write is taken to be
            // open elsewhere.
            if (::access(native.constData(), R_OK | W_OK) == 0)
                *problem = QStringLiteral("ErrorCOMPortAlreadyOpen;") + name_;
            else
                *problem = port->errorString() + QLatin1Char(';') + name_;
            break;
        }
        default:
            *problem = port->errorString() + QLatin1Char(';') + name_;
        }
        return false;
    }

    // Each handler compares side.Socket with the socket it was wired for, so signals from a socket
    // that was replaced or dropped are ignored.
    void WireSocket(Side& side, QTcpSocket* socket)
    {
        connect(socket, &QTcpSocket::readyRead, this, [this, &side, socket] {
            if (side.Socket == socket)
                OnBytes(side, socket->readAll());
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, &side, socket] {
            if (side.Socket == socket)
                OnTcpDisconnected(side);
        });
        connect(socket, &QTcpSocket::errorOccurred, this,
                [this, &side, socket](QAbstractSocket::SocketError e) {
                    if (side.Socket == socket)
                        OnSocketError(side, e);
                });
    }

    // Closes whatever the side has open without producing events or log entries.
    void CloseSide(Side& side)
    {
        // Each handle is taken out of the side before it is closed and all its signals to the
        // worker are cut, so closing produces no callbacks. deleteLater is used because the close
        // may run inside one of that object's own signals.
        StopPing(side);
        if (side.TakeoverTimer)
            side.TakeoverTimer->stop();
        if (QTcpSocket* s = std::exchange(side.Socket, nullptr)) {
            s->disconnect(this);
            s->abort();
            s->deleteLater();
        }
        if (QTcpServer* s = std::exchange(side.Server, nullptr)) {
            s->disconnect(this);
            s->close();
            s->deleteLater();
        }
        if (QSerialPort* s = std::exchange(side.Serial, nullptr)) {
            s->disconnect(this);
            s->close();
            s->deleteLater();
        }
        if (side.Monitor) {
            side.Monitor->Close();
            side.Monitor.reset();
        }
        side.AcceptedAddress.clear();
    }

    void OnAccepted(Side& side)
    {
        // One client at a time: a client that connects meanwhile waits, its connection pending,
        // until this one leaves (ListenOn) or has been silent for the silent-client time; then
        // the waiting client is taken (an idle or half-open client never locks the instrument
        // out).
        if (!side.Server)
            return;
        // With a client already in: a zero or negative limit disables takeover, and with nobody
        // waiting there is nothing to do. Example: a limit of 60 s and 45 s of silence gives a 15
        // s timer; the cap of one day keeps the value within int.
        if (side.Socket) {
            const int limit = side.Settings.PortSilentClientTimeout;
            if (limit <= 0 || !side.Server->hasPendingConnections())
                return;
            const qint64 left = qint64(limit) * 1000 - side.LastHeard.elapsed();
            if (left > 0) {
                side.TakeoverTimer->start(int(std::min<qint64>(left, 24 * 3600 * 1000)));
                return;
            }
            // The silent client is gone, so the waiting one is taken below.
            DropSilentClient(side);
        }
        side.TakeoverTimer->stop();
        QTcpSocket* client = side.Server->nextPendingConnection();
        if (!client)
            return;
        // Reparented from the server to the worker, so closing and deleting the server does not
        // delete the socket with it.
        client->setParent(this);
        side.Socket = client;
        EnableKeepAlive(client);
        WireSocket(side, client);
        // Logs AcceptedClientConnection with the peer's address, which later pings use.
        OnConnected(side, PeerAddressText(client->peerAddress()));
        // Bytes that came with the connection.
        if (side.Socket == client && client->bytesAvailable() > 0)
            OnBytes(side, client->readAll());
    }

    // The accepted client has sent nothing for the silent-client time and another is waiting: the
    // silent one is closed (logged as an error entry), and the framing settles what it cut off.
    void DropSilentClient(Side& side)
    {
        // The entry carries the client's address and its silence in whole seconds, e.g. 125400 ms
        // is written as 125.
        Error(side.Key("SilentClientDropped;") + name_ + QLatin1Char(';') + side.AcceptedAddress +
              QLatin1Char(';') + QString::number(side.LastHeard.elapsed() / 1000));
        AppendTrace(side);
        StopPing(side);
        if (QTcpSocket* s = std::exchange(side.Socket, nullptr)) {
            s->disconnect(this);
            s->abort();
            s->deleteLater();
        }
        side.AcceptedAddress.clear();
        if (side.IsIn && sink_)
            sink_->InLost();
    }

    // Marks the side connected and restarts its silence clock and error count. Raising Generation
    // makes ping results for earlier connections stale.
    void OnConnected(Side& side, const QString& acceptedAddress)
    {
        side.State->store(1);
        side.LastHeard.start();
        side.Errors = 0;
        side.AcceptedAddress = acceptedAddress;
        ++side.Generation;
        const QString entry =
            acceptedAddress.isEmpty()
                ? QString(side.Key("ConnectedSuccessfully;") + name_)
                : QString(side.Key("AcceptedClientConnection;") + name_ + QLatin1Char(';') + acceptedAddress);
        // A connection after failed attempts is written as an error entry, and the count is reset.
        if (side.Reconnects > 0) {
            Error(entry);
            side.Reconnects = 0;
        } else {
            Info(entry);
        }
        // Only TCP sides with a positive interval are pinged; the first ping comes one interval
        // after connecting.
        if (side.IsTcp() && side.Settings.PortPingInterval > 0)
            side.PingTimer->start(side.Settings.PortPingInterval * 1000);
        if (side.IsIn && sink_)
            sink_->InConnected();
    }

    // The peer has already closed, so the socket is released without abort. The loss is logged
    // when Reconnects is a multiple of 100.
    void OnTcpDisconnected(Side& side)
    {
        AppendTrace(side);
        StopPing(side);
        if (QTcpSocket* s = std::exchange(side.Socket, nullptr)) {
            s->disconnect(this);
            s->deleteLater();
        }
        ConnectionEnded(side, side.Reconnects % 100 == 0);
    }

    // A connection that ended: asked for, ended by the service's stop, or lost (logged when
    // `logLoss`, then reconnected by the timer). The framing learns that In is gone.
    void ConnectionEnded(Side& side, bool logLoss)
    {
        // DisconnectRequested is checked before StopRequested, so when both are set the disconnect
        // entry is written.
        if (state_->DisconnectRequested) {
            side.State->store(0);
            Info(side.Key("DisconnectedSuccessfully;") + name_);
        } else if (state_->StopRequested) {
            side.State->store(0);
            Info(side.Key("DisconnectedByServiceSuccessfully;") + name_);
        } else {
            if (logLoss)
                Error(side.Key("DisconnectedUnexpectedly;") + name_);
            // A listening side goes back to listening instead of waiting for the reconnection
            // timer.
            if (side.Server)
                ListenOn(side);
            else
                Lost(side);
            // Lost and ListenOn notify the sink themselves, so this return avoids telling it
            // twice.
            return;
        }
        if (side.IsIn && sink_)
            sink_->InLost();
    }

    // The client of a listening port left: instruments that open one connection per session
    // connect again right away, so the port, still open, takes the next client at once (one that
    // is waiting already, or the next to come). The reconnection timer is for ports that fail.
    void ListenOn(Side& side)
    {
        side.State->store(2);
        side.AcceptedAddress.clear();
        Info(side.Key("ServerOpenedSuccessfully;") + name_);
        if (side.IsIn && sink_)
            sink_->InLost();
        // A client that is already waiting is taken at once.
        if (side.Server->hasPendingConnections())
            OnAccepted(side);
    }

    void OnSocketError(Side& side, QAbstractSocket::SocketError e)
    {
        // A peer that closes is reported by the disconnected event that follows.
        if (e == QAbstractSocket::RemoteHostClosedError)
            return;
        AppendTrace(side);
        // Errors 0, 100, 200… are logged, with both the error entry and the errno entry.
        if (side.Errors % 100 == 0) {
            Error(side.Key("ErrorOccurred;") + name_);
            Error(QStringLiteral("WinsockError") + QString::number(SocketErrno(e)) + QLatin1Char(';') +
                  name_);
        }
        ++side.Errors;
        StopPing(side);
        // With an end requested the side only reads closed; otherwise it is marked lost and the
        // timer retries it.
        if (state_->DisconnectRequested || state_->StopRequested)
            side.State->store(0);
        else
            Lost(side);
    }

    void OnSerialError(Side& side, QSerialPort::SerialPortError e)
    {
        // NoError and timeouts do not end the connection; the null check ignores signals once the
        // port has been let go.
        if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError || !side.Serial)
            return;
        // A device that went away (a USB adapter pulled, the other end of a pty gone) and read or
        // write failures end the connection; the port is opened again by the reconnection timer.
        if (e != QSerialPort::ResourceError)
            Error(side.Serial->errorString() + QLatin1Char(';') + name_);
        AppendTrace(side);
        if (QSerialPort* s = std::exchange(side.Serial, nullptr)) {
            s->disconnect(this);
            s->close();
            s->deleteLater();
        }
        ConnectionEnded(side, true);
    }

    void OnTapFailure(Side& side, const QString& message)
    {
        // The monitor is released even when the device is ending; only the log entries and the
        // reconnection are skipped then.
        side.Monitor.reset();
        if (Ending())
            return;
        Error(message + QLatin1Char(';') + name_);
        if (side.Reconnects % 100 == 0)
            Error(side.Key("DisconnectedUnexpectedly;") + name_);
        Lost(side);
    }

    void ReconnectTick()
    {
        // The timer stops when the device is connected or ending. Otherwise each tick retries one
        // side: In while it reads -1, and Out (for a data tap) only once In no longer does.
        if (DeviceConnected()) {
            reconnectTimer_->stop();
            return;
        }
        if (Ending()) {
            reconnectTimer_->stop();
            return;
        }
        Side* side = nullptr;
        if (in_.State->load() < 0)
            side = &in_;
        else if (dataTap_ && out_.State->load() < 0)
            side = &out_;
        if (!side)
            return;
        // Logs the first attempt and every 100th; at 100 the entry ends in "WithCount;" + name +
        // ";100".
        if (side->Reconnects % 100 == 0) {
            const QString base = QStringLiteral("rsAttemptingToReconnect") + QLatin1String(side->Name) +
                                 QStringLiteral("Device");
            if (side->Reconnects == 0)
                Error(base + QLatin1Char(';') + name_);
            else
                Error(base + QStringLiteral("WithCount;") + name_ + QLatin1Char(';') +
                      QString::number(side->Reconnects));
        }
        ++side->Reconnects;
        // Quiet, so retries write no rsAttemptedToConnect entry.
        Connect(*side, true);
    }

    // Stops the next ping and cancels a running one; its result is then never posted.
    void StopPing(Side& side)
    {
        if (side.PingTimer)
            side.PingTimer->stop();
        if (side.PingCancel) {
            side.PingCancel->store(true);
            side.PingCancel.reset();
        }
    }

    void PingTick(Side& side)
    {
        if (side.State->load() != 1 || Ending())
            return;
        // A listening side pings its accepted client; a dialling side pings the configured host.
        const QString host = side.Kind == PortKind::TcpServer ? side.AcceptedAddress : side.Settings.TCPHost;
        // The threshold is the number of tries, at least 1; with 3, up to three pings are sent and
        // one answer is enough.
        const int attempts = qMax(1, side.Settings.PortPingFailureThreshold);
        const int timeoutMs = settings_.PingReplyTimeoutMs;
        const quint64 generation = side.Generation;
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        side.PingCancel = cancel;
        Side* sidePtr = &side;
        auto mailbox = mailbox_;
        QThreadPool* pool = settings_.PingPool ? settings_.PingPool : QThreadPool::globalInstance();
        // The job runs on a pool thread and uses only copies, the cancel flag and the mailbox. The
        // result is posted back, so OnPingResult runs on the worker's thread, and a worker that
        // has gone receives nothing.
        pool->start([host, attempts, timeoutMs, generation, cancel, mailbox, sidePtr, this] {
            bool answered = false;
            for (int i = 0; i < attempts && !answered && !cancel->load(); ++i)
                answered = IcmpPing(host, timeoutMs, cancel.get());
            // A cancelled job posts nothing.
            if (cancel->load())
                return;
            mailbox->Post(
                [this, sidePtr, generation, answered] { OnPingResult(*sidePtr, generation, answered); });
        });
    }

    void OnPingResult(Side& side, quint64 generation, bool answered)
    {
        side.PingCancel.reset();
        // A result for an older connection, a side no longer connected, or a device that is ending
        // is ignored.
        if (generation != side.Generation || side.State->load() != 1 || Ending())
            return;
        if (answered) {
            // The next ping is one interval after an answer.
            side.PingTimer->start(side.Settings.PortPingInterval * 1000);
            return;
        }
        Error(QStringLiteral("rsDevice") + QLatin1String(side.Name) +
              QStringLiteral("PortDidNotReplyToPing;") + name_);
        // All tries went unanswered: the side is treated as lost and retried by the timer.
        Lost(side);
    }

    // Writes only on a connected side (1); an empty or partly accepted write returns false and is
    // not traced.
    bool Write(Side& side, const QByteArray& bytes)
    {
        if (side.State->load() != 1 || bytes.isEmpty())
            return false;
        qint64 written = -1;
        if (side.Socket)
            written = side.Socket->write(bytes);
        else if (side.Serial)
            written = side.Serial->write(bytes);
        if (written != bytes.size())
            return false;
        AddTrace(side, "[SND] ", bytes);
        return true;
    }

    // Every chunk restarts LastHeard, which the takeover check reads. Without a data tap only In's
    // bytes are counted and framed; Out's bytes are only traced.
    void OnBytes(Side& side, const QByteArray& bytes)
    {
        if (bytes.isEmpty())
            return;
        AddTrace(side, "[RCV] ", bytes);
        side.LastHeard.start();
        const qint64 n = bytes.size();
        if (!dataTap_) {
            if (side.IsIn) {
                state_->BytesReceived += n;
                if (sink_)
                    sink_->InBytes(bytes);
            }
            return;
        }
        // For a data tap, In's bytes are counted, forwarded to Out and framed; Out's bytes are
        // only forwarded to In, and each is counted only when its write succeeds.
        if (side.IsIn) {
            state_->BytesReceived += n;
            if (Write(out_, bytes))
                state_->BytesInToOut += n;
            if (sink_)
                sink_->InBytes(bytes);
            // One info entry is written per chunk forwarded.
            Info(QStringLiteral("rsReceivedFromInPutToOut"));
        } else {
            if (Write(in_, bytes))
                state_->BytesOutToIn += n;
            Info(QStringLiteral("rsReceivedFromOutPutToIn"));
        }
    }

    void OnPacket(const CapturedPacket& packet)
    {
        const DeviceRecord& r = settings_.Record;
        // Packets outside the tap filter or without payload are skipped.
        if (!TapFilterMatches(packet, r.InNTapIPToCapture, r.InNTapPortToCapture, r.InNTapCaptureSource) ||
            packet.Payload.isEmpty())
            return;
        AddTrace(in_, "[RCV] ", packet.Payload);
        state_->BytesReceived += packet.Payload.size();
        if (sink_)
            sink_->TapPayload(packet.Payload);
    }

    void AddTrace(Side& side, const char* direction, const QByteArray& bytes)
    {
        if (!side.Tracing)
            return;
        // One line per chunk: "hh:mm:ss.zzz ", the direction tag, the bytes as character names,
        // then CR LF.
        side.Trace += QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz ")).toLatin1() +
                      direction + BytesToCharNames(bytes).toLatin1() + "\r\n";
        // Keeps the newest half: at 1,048,600 bytes it removes 524,312 and leaves 524,288.
        if (side.Trace.size() > kMaxTraceBytes)
            side.Trace.remove(0, side.Trace.size() - kMaxTraceBytes / 2);
    }

    void AppendTrace(Side& side)
    {
        if (!side.Tracing || side.Trace.isEmpty())
            return;
        // Appends to the port trace file and empties the buffer; called on disconnects, errors and
        // shutdown.
        AppendToFile(log_.PortTracePath(name_, side.Name), side.Trace);
        side.Trace.clear();
    }

    DeviceOpsSettings settings_;
    std::shared_ptr<DeviceOpsState> state_;
    std::shared_ptr<DeviceMailbox> mailbox_;
    TDeviceLog log_;
    QString name_;
    Side in_;
    Side out_;
    bool dataTap_ = false;
    bool shutDown_ = false;
    QTimer* reconnectTimer_ = nullptr;
    std::unique_ptr<TFramingSink> sink_;
};

} // namespace

// The device thread. run() owns the worker for exactly as long as the loop runs, then marks the
// shared state ended.
class TDeviceOps::Thread : public QThread
{
public:
    Thread(const DeviceOpsSettings& settings, std::shared_ptr<DeviceOpsState> state,
           std::shared_ptr<DeviceMailbox> mailbox)
        : settings_(settings), state_(std::move(state)), mailbox_(std::move(mailbox))
    {
    }

protected:
    void run() override
    {
        {
            // Built on the device thread, so its timers and sockets belong to that thread's loop.
            DeviceWorker worker(settings_, state_, mailbox_);
            {
                std::lock_guard lock(mailbox_->Mutex);
                mailbox_->Target = &worker;
            }
            // A request that came before the worker could receive it is seen here.
            if (!state_->StopRequested && !state_->DisconnectRequested) {
                // Start runs only when no request is already pending; otherwise the worker is shut
                // down at once.
                worker.Start();
                exec();
            }
            {
                // Cleared before Shutdown and destruction, so posts made from now on, by ping jobs
                // or by EndWorker, are dropped.
                std::lock_guard lock(mailbox_->Mutex);
                mailbox_->Target = nullptr;
            }
            worker.Shutdown();
        }
        // Set after the worker is gone, so Running() turns false only once every port is closed.
        state_->InState = 0;
        state_->OutState = 0;
        state_->Ended = true;
    }

private:
    // Refers to the owning TDeviceOps's settings; its destructor waits for the thread before they
    // go.
    const DeviceOpsSettings& settings_;
    std::shared_ptr<DeviceOpsState> state_;
    std::shared_ptr<DeviceMailbox> mailbox_;
};

TDeviceOps::TDeviceOps(DeviceOpsSettings settings)
    : settings_(std::move(settings)), state_(std::make_shared<DeviceOpsState>()),
      mailbox_(std::make_shared<DeviceMailbox>())
{
    // Shows the configured value until the worker's Start sets it to 0.
    state_->ReservedPort = settings_.ReservedPort;
}

TDeviceOps::~TDeviceOps()
{
    // Requests a stop and waits without a time limit for run() to finish.
    if (thread_) {
        RequestStop();
        thread_->wait();
    }
}

// Returns the first problem found, or an empty string. Out is checked only for a data tap and a
// network tap is not checked; e.g. COMPort 0 gives "In serial port number 0 is not 1..255".
QString TDeviceOps::PortSettingsProblem(const DeviceRecord& r)
{
    const bool dataTap = r.UseOutput && r.DeviceType != kDeviceTypeNetworkTap;
    auto tcp = [](const PortSettings& p, const char* side) -> QString {
        if (p.TCPPort < 1 || p.TCPPort > 65535)
            return QStringLiteral("%1 TCP port %2 is not a port number")
                .arg(QLatin1String(side))
                .arg(p.TCPPort);
        return {};
    };
    auto serial = [](const PortSettings& p, const char* side) -> QString {
        const QString s = QLatin1String(side);
        if (p.COMPort < 1 || p.COMPort > 255)
            return QStringLiteral("%1 serial port number %2 is not 1..255").arg(s).arg(p.COMPort);
        if (p.BitsPerSecond <= 0)
            return QStringLiteral("%1 baud rate %2 is not valid").arg(s).arg(p.BitsPerSecond);
        if (p.DataBits < 5 || p.DataBits > 8)
            return QStringLiteral("%1 data bits %2 are not 5..8").arg(s).arg(p.DataBits);
        if (p.StopBits < 1 || p.StopBits > 2)
            return QStringLiteral("%1 stop bits %2 are not 1 or 2").arg(s).arg(p.StopBits);
        if (p.Parity < 0 || p.Parity > 4)
            return QStringLiteral("%1 parity %2 is not 0..4").arg(s).arg(p.Parity);
        if (p.FlowCtl < 0 || p.FlowCtl > 2)
            return QStringLiteral("%1 flow control %2 is not 0..2").arg(s).arg(p.FlowCtl);
        return {};
    };
    QString problem;
    switch (r.DeviceType) {
    case kDeviceTypeTcpIp:
        problem = tcp(r.In, "In");
        if (problem.isEmpty() && dataTap)
            problem = tcp(r.Out, "Out");
        break;
    case kDeviceTypeSerial:
        problem = serial(r.In, "In");
        if (problem.isEmpty() && dataTap)
            problem = serial(r.Out, "Out");
        break;
    case kDeviceTypeNetworkTap:
        break;
    default:
        problem = QStringLiteral("Device type %1 is not known").arg(r.DeviceType);
    }
    return problem;
}

void TDeviceOps::HoldNotReady()
{
    // A held device never gets a thread: Resume returns at once, and status shows In as not
    // connected.
    held_ = true;
    state_->InState = -1;
}

void TDeviceOps::Resume()
{
    // Starts the thread only once, and never for a held device.
    if (thread_ || held_)
        return;
    thread_ = std::make_unique<Thread>(settings_, state_, mailbox_);
    // The worker's loop needs little stack; a small one keeps hundreds of devices cheap.
    thread_->setStackSize(512 * 1024);
    thread_->setObjectName(QStringLiteral("device ") + QString::number(settings_.Record.Number));
    // Set before the thread starts, so Running() is true at once.
    state_->Started = true;
    thread_->start();
}

void TDeviceOps::RequestDisconnect()
{
    // The flag is set before the quit is posted, so a worker that has not started yet sees it in
    // run() and skips Start.
    state_->DisconnectRequested = true;
    EndWorker();
}

void TDeviceOps::RequestStop()
{
    state_->StopRequested = true;
    EndWorker();
}

// A held device ends directly. Otherwise a quit is posted to the device thread; when there is no
// worker to receive it yet, run() sees the request flag instead.
void TDeviceOps::EndWorker()
{
    if (held_) {
        // A device that never started has nothing to close: it simply ends.
        state_->InState = 0;
        state_->Ended = true;
        return;
    }
    // Runs on the device thread, so currentThread is that thread and its loop is ended.
    mailbox_->Post([] {
        if (auto* t = QThread::currentThread())
            t->quit();
    });
}

bool TDeviceOps::WaitEnded(int timeoutMs)
{
    // A device that never started has nothing to wait for.
    if (!thread_)
        return true;
    return thread_->wait(QDeadlineTimer(timeoutMs));
}

bool TDeviceOps::Running() const
{
    // A held device counts as running until a request ends it.
    return (held_ || state_->Started.load()) && !state_->Ended.load();
}

bool TDeviceOps::IsDataTap() const
{
    return settings_.Record.UseOutput && settings_.Record.DeviceType != kDeviceTypeNetworkTap;
}

bool TDeviceOps::Connected() const
{
    // A listening port (2) counts as connected, on In and on Out alike.
    return Running() && state_->InState.load() >= 1 && (!IsDataTap() || state_->OutState.load() >= 1);
}

DeviceStatus TDeviceOps::Status() const
{
    // Each counter is loaded on its own, so the values may come from slightly different moments.
    DeviceStatus s;
    s.Number = settings_.Record.Number;
    s.InState = state_->InState.load();
    s.OutState = state_->OutState.load();
    s.BytesReceived = state_->BytesReceived.load();
    s.BytesPolled = state_->BytesPolled.load();
    s.BytesOutToIn = state_->BytesOutToIn.load();
    s.BytesInToOut = state_->BytesInToOut.load();
    return s;
}

} // namespace ov::acquisition_service
