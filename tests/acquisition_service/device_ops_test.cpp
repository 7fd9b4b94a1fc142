// Device ports against real peers: TCP clients and servers on loopback, serial ports over socat pty
// pairs, the data tap, the network tap on the loopback adapter and ping checks inside a network
// namespace of the test's own.

#include "acquisition_service/device_ops.h"
#include "acquisition_service/icmp_ping.h"
#include "acquisition_service/packet_monitor.h"
#include "tests/acquisition_service/service_test_support.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace ov::acquisition_service {

using namespace ov::devices;
namespace {

using test::ReadLogs;
using test::RunEventsFor;
using test::WaitFor;

// Runs TDeviceOps against live peers: loopback TCP servers and clients, socat pty pairs standing
// in for serial ports, packet capture on the lo adapter, and ICMP pings inside a network namespace
// that each ping test sets up for itself. Each test builds a DeviceRecord with TcpRecord, starts
// it through the fixture's Start, and then polls with WaitFor. The things polled are the device's
// Status states and byte counters and the text of its log files. Fixed sleeps are not used because
// the device works and logs on its own schedule. As these tests read InState, -1 follows a failed
// attempt, 1 means a peer is attached, 2 means a server is listening, and 0 means the device has
// ended.
[[maybe_unused]] const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new ov::test::QtApplicationEnvironment);

// A peer on the test's side: a listening server that keeps the sockets it accepts.
class Peer
{
public:
    bool Listen(int port) { return server_.listen(QHostAddress::LocalHost, quint16(port)); }
    void Close() { server_.close(); }
    // Draining the pending queue into clients_ is what makes clients_.size() count every
    // connection the device has made, so reconnection checks call this first. The result is the
    // newest socket, or nullptr before the first connection.
    QTcpSocket* Accepted()
    {
        while (server_.hasPendingConnections())
            clients_.append(server_.nextPendingConnection());
        return clients_.isEmpty() ? nullptr : clients_.last();
    }
    // Polls Accepted until the device has connected at least once, for up to ms milliseconds (10 s
    // by default).
    bool WaitAccepted(int ms = 10000)
    {
        return WaitFor([&] { return Accepted() != nullptr; }, ms);
    }
    // Left public so that tests can count clients_ directly after calling Accepted.
    QTcpServer server_;
    QList<QTcpSocket*> clients_;
};

// Gathers readAll() output until at least the requested number of bytes has arrived or ms runs
// out. Whatever arrived is returned even when it is short, so the caller's EXPECT fails instead of
// hanging.
QByteArray ReadUntil(QTcpSocket* socket, qsizetype bytes, int ms = 10000)
{
    QByteArray got;
    WaitFor(
        [&] {
            got += socket->readAll();
            return got.size() >= bytes;
        },
        ms);
    return got;
}

class DeviceOpsTest : public ::testing::Test
{
protected:
    // Builds device number 1, named "Dev", with captures under the temporary home. portType 0
    // makes the device a TCP client and 1 makes it a listening server, as the tests below use
    // them. PortPingInterval 0 keeps pinging off unless a test turns it on. ReconnectTimerInterval
    // is in seconds here; the session test treats 60 as a minute.
    DeviceRecord TcpRecord(int port, int portType)
    {
        DeviceRecord r;
        r.Number = 1;
        r.DeviceName = QStringLiteral("Dev");
        r.DeviceType = kDeviceTypeTcpIp;
        r.WriteLog = 2;
        r.ReconnectTimerInterval = 1;
        r.CaptureDirectory = home_.File(QStringLiteral("Captures"));
        r.In.TCPHost = QStringLiteral("127.0.0.1");
        r.In.TCPPort = port;
        r.In.TCPPortType = portType;
        r.In.PortPingInterval = 0;
        return r;
    }

    // The serial paths are read from the fixture's members at this point, so a serial test must
    // set inSerial_ before calling Start. Every device shares pool_ for its ping work. Resume is
    // what begins the connection attempts. The returned object is owned by the test and torn down
    // at the end of the test's scope.
    std::unique_ptr<TDeviceOps> Start(const DeviceRecord& r, int pingTimeoutMs = 5000)
    {
        DeviceOpsSettings s;
        s.Record = r;
        s.DeviceLogsFolder = home_.File(QStringLiteral("DeviceLogs"));
        s.InSerialPath = inSerial_;
        s.OutSerialPath = outSerial_;
        s.PingPool = &pool_;
        s.PingReplyTimeoutMs = pingTimeoutMs;
        auto ops = std::make_unique<TDeviceOps>(s);
        ops->Resume();
        return ops;
    }

    // Logs reads every log under DeviceLogs. ErrorLog concatenates only the *.log files, which is
    // where the error-level entries (refusals, losses, ping failures) are checked.
    QByteArray Logs() const { return ReadLogs(home_.File(QStringLiteral("DeviceLogs"))); }
    QByteArray ErrorLog() const
    {
        QByteArray all;
        for (const QFileInfo& f :
             QDir(home_.File(QStringLiteral("DeviceLogs"))).entryInfoList({"*.log"}, QDir::Files))
            all += test::ReadAll(f.filePath());
        return all;
    }
    bool LogHas(const char* text) const { return Logs().contains(text); }

    test::TempProgramFolder home_;
    QString inSerial_;
    QString outSerial_;
    QThreadPool pool_;
};

// FreeTcpPort returns a port with no listener yet, so every connection attempt is refused until
// the Peer below starts listening.
TEST_F(DeviceOpsTest, TcpClientRetriesARefusedPeerConnectsAndReconnectsAfterTheLoss)
{
    const int port = test::FreeTcpPort();
    auto dev = Start(TcpRecord(port, 0));
    ASSERT_TRUE(WaitFor([&] { return ErrorLog().contains("WinsockError111;Dev"); }));
    // While the device keeps retrying against the refusing port, its in-port state stays at -1.
    EXPECT_EQ(dev->Status().InState, -1);
    EXPECT_TRUE(WaitFor([&] { return ErrorLog().contains("rsDeviceInPortErrorOccurred;Dev"); }, 5000));

    Peer peer;
    ASSERT_TRUE(peer.Listen(port));
    ASSERT_TRUE(peer.WaitAccepted());
    ASSERT_TRUE(WaitFor([&] { return dev->Status().InState == 1; }));
    EXPECT_TRUE(dev->Connected());
    // The first success after retries is an error entry, so the error log shows the outage's end.
    EXPECT_TRUE(
        WaitFor([&] { return ErrorLog().contains("rsDeviceInPortConnectedSuccessfully;Dev"); }, 5000));
    // Errors are logged once per 100: one refusal entry, however many retries it took.
    EXPECT_EQ(ErrorLog().count("WinsockError111;Dev"), 1);

    // "abc\r\n" is five bytes, which is the BytesReceived value waited for next.
    peer.Accepted()->write("abc\r\n");
    peer.Accepted()->flush();
    ASSERT_TRUE(WaitFor([&] { return dev->Status().BytesReceived == 5; }));
    EXPECT_TRUE(WaitFor([&] { return LogHas("[RCV]: abc\r\n"); }));

    // Aborting resets the connection. The device must log an unexpected disconnect and then
    // connect again on its own, which shows up as a second socket in clients_.
    peer.Accepted()->abort();
    ASSERT_TRUE(WaitFor([&] { return ErrorLog().contains("rsDeviceInPortDisconnectedUnexpectedly;Dev"); }));
    // The comma expression calls Accepted() to drain the new connection before it compares the
    // count, because clients_ only grows through Accepted.
    ASSERT_TRUE(
        WaitFor([&] { return peer.clients_.size() == 2 || (peer.Accepted(), peer.clients_.size() == 2); }));
    ASSERT_TRUE(WaitFor([&] { return dev->Status().InState == 1; }));

    // RequestDisconnect ends the device through the path that logs "DisconnectedSuccessfully". The
    // server test uses RequestStop, which expects "DisconnectedByServiceSuccessfully" instead.
    dev->RequestDisconnect();
    ASSERT_TRUE(dev->WaitEnded(10000));
    EXPECT_FALSE(dev->Running());
    EXPECT_EQ(dev->Status().InState, 0);
    EXPECT_TRUE(WaitFor([&] { return LogHas("rsDeviceInPortDisconnectedSuccessfully;Dev"); }, 5000));
}

// Log level 3 is set on this record so that the port trace checked at the end gets written.
TEST_F(DeviceOpsTest, TcpServerServesOneClientAtATimeAndListensOn)
{
    const int port = test::FreeTcpPort();
    DeviceRecord r = TcpRecord(port, 1);
    r.WriteLog = 3;
    auto dev = Start(r);
    ASSERT_TRUE(WaitFor([&] { return dev->Status().InState == 2; }));
    EXPECT_TRUE(dev->Connected()); // listening counts as connected
    EXPECT_TRUE(WaitFor([&] { return LogHas("rsDeviceInPortServerOpenedSuccessfully;Dev"); }, 5000));

    // A client connecting moves the server from listening (2) to having a peer (1).
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(WaitFor([&] { return dev->Status().InState == 1; }));
    EXPECT_TRUE(WaitFor([&] { return LogHas("rsDeviceInPortAcceptedClientConnection;Dev;127.0.0.1"); }));
    client.write("xyz");
    ASSERT_TRUE(WaitFor([&] { return dev->Status().BytesReceived == 3; }));

    // While a client is connected a second one waits: nothing of it is read.
    QTcpSocket second;
    // The second client connects and writes a byte while the first client still holds the port.
    // After 300 ms the count is still 3, which shows that the server serves only one client at a
    // time.
    second.connectToHost(QHostAddress::LocalHost, quint16(port));
    second.write("w");
    RunEventsFor(300);
    EXPECT_EQ(dev->Status().BytesReceived, 3);

    // The first leaves: the waiting client is taken at once.
    client.disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return ErrorLog().contains("rsDeviceInPortDisconnectedUnexpectedly;Dev"); }));
    // The total becomes 4 from "xyz" (3) plus "w" (1), so the waiting client's byte is read once
    // the first client leaves.
    ASSERT_TRUE(WaitFor([&] { return dev->Status().BytesReceived == 4; }));
    EXPECT_EQ(dev->Status().InState, 1);
    second.disconnectFromHost();
    // With no client left, the server returns to listening.
    ASSERT_TRUE(WaitFor([&] { return dev->Status().InState == 2; }));

    // Stopping a server is expected to log "DisconnectedByServiceSuccessfully" and leave InState
    // at 0.
    dev->RequestStop();
    ASSERT_TRUE(dev->WaitEnded(10000));
    EXPECT_TRUE(WaitFor([&] { return LogHas("rsDeviceInPortDisconnectedByServiceSuccessfully;Dev"); }, 5000));
    EXPECT_EQ(dev->Status().InState, 0);
    // Log level 3 keeps a trace of the port, written out when the client left.
    const QByteArray trace = test::ReadAll(home_.File(QStringLiteral("DeviceLogs/Dev_InPort.log")));
    EXPECT_TRUE(trace.contains("[RCV] xyz")) << trace.toStdString();
}

// An instrument that opens one connection per session connects again right after it closed: the
// next session is taken at once, not after the reconnection interval (a minute here).
TEST_F(DeviceOpsTest, TcpServerTakesTheNextSessionRightAfterTheFirst)
{
    // The reconnection interval is set to a minute so that any session taken through a reconnect
    // would miss the 10 s waits below.
    const int port = test::FreeTcpPort();
    DeviceRecord r = TcpRecord(port, 1);
    r.ReconnectTimerInterval = 60;
    auto dev = Start(r);
    ASSERT_TRUE(WaitFor([&] { return dev->Status().InState == 2; }));
    qint64 received = 0;
    // received accumulates each session's length: 5, then 11, then 16. Each wait therefore checks
    // that exactly that session's bytes arrived on top of the earlier ones.
    for (const char* session : {"first", "second", "third"}) {
        SCOPED_TRACE(session);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(port));
        ASSERT_TRUE(client.waitForConnected(5000)) << client.errorString().toStdString();
        client.write(session);
        received += qint64(qstrlen(session));
        ASSERT_TRUE(WaitFor([&] { return dev->Status().BytesReceived == received; }, 10000));
        client.disconnectFromHost();
    }
    // Each session's end and the port listening on are logged; nothing was reconnected.
    ASSERT_TRUE(WaitFor([&] { return Logs().count("rsDeviceInPortServerOpenedSuccessfully;Dev") == 4; }));
    EXPECT_EQ(dev->Status().InState, 2);
    const QByteArray log = Logs();
    EXPECT_EQ(log.count("rsDeviceInPortAcceptedClientConnection;Dev;127.0.0.1"), 3);
    EXPECT_EQ(ErrorLog().count("rsDeviceInPortDisconnectedUnexpectedly;Dev"), 3);
    EXPECT_FALSE(log.contains("rsAttemptingToReconnectInDevice"));
}

// A client that connects and then says nothing (idle, or half-open after its host went away) does
// not lock the instrument out: once it has been silent for the silent-client time, the waiting
// instrument takes the port. The dropped client is logged, the new one accepted as usual, and the
// accepted socket finds a dead peer by TCP keepalive.
TEST_F(DeviceOpsTest, AWaitingInstrumentTakesThePortFromASilentClient)
{
    // PortSilentClientTimeout of 1 is the silent-client time for this test. The first client
    // connects and never writes.
    const int port = test::FreeTcpPort();
    DeviceRecord r = TcpRecord(port, 1);
    r.In.PortSilentClientTimeout = 1;
    auto dev = Start(r);
    ASSERT_TRUE(WaitFor([&] { return dev->Status().InState == 2; }));
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(WaitFor([&] { return dev->Status().InState == 1; }));

    // This check runs only when ss is installed. With -o, ss prints socket timers, and "keepalive"
    // appears when the accepted socket has keepalive enabled.
    const QString ss = QStandardPaths::findExecutable(QStringLiteral("ss"));
    if (!ss.isEmpty()) {
        const test::ProcessResult sockets = test::RunProcess(
            ss, {"-tnoH", "state", "established", QStringLiteral("( sport = :%1 )").arg(port)});
        EXPECT_TRUE(sockets.out.contains("keepalive")) << sockets.out.toStdString();
    }

    QTcpSocket instrument;
    instrument.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(instrument.waitForConnected(5000));
    instrument.write("result");
    // The 15 s wait leaves room for the silent-client time to pass before the instrument's six
    // bytes of "result" are read.
    ASSERT_TRUE(WaitFor([&] { return dev->Status().BytesReceived == 6; }, 15000));
    EXPECT_EQ(dev->Status().InState, 1);
    // The dropped client sees its connection closed. Two accepted-connection entries are then
    // expected, one for the silent client and one for the instrument.
    EXPECT_TRUE(WaitFor([&] { return silent.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_TRUE(WaitFor(
        [&] { return ErrorLog().contains("rsDeviceInPortSilentClientDropped;Dev;127.0.0.1;"); }, 5000));
    EXPECT_TRUE(WaitFor(
        [&] { return Logs().count("rsDeviceInPortAcceptedClientConnection;Dev;127.0.0.1") == 2; }, 5000));
}

TEST_F(DeviceOpsTest, StoppingWhileReconnectingLogsNothingMoreAndLeavesTheStatesAtZero)
{
    // Nobody listens on this port, so the client keeps reconnecting until it is stopped.
    auto dev = Start(TcpRecord(test::FreeTcpPort(), 0));
    ASSERT_TRUE(WaitFor([&] { return ErrorLog().contains("rsAttemptingToReconnectInDevice;Dev"); }));
    // The log size is taken before the stop, so any entry written during or after the stop changes
    // it and fails the check below.
    const qsizetype before = Logs().size();
    dev->RequestStop();
    ASSERT_TRUE(dev->WaitEnded(10000));
    EXPECT_EQ(Logs().size(), before);
    EXPECT_EQ(dev->Status().InState, 0);
    EXPECT_EQ(dev->Status().OutState, 0);
}

TEST_F(DeviceOpsTest, DataTapPassesBytesBothWaysAndCountsThem)
{
    const int instrumentPort = test::FreeTcpPort();
    Peer instrument;
    ASSERT_TRUE(instrument.Listen(instrumentPort));
    // The loop re-draws until the two ports differ, since the downstream server and the instrument
    // cannot share a port.
    int downstreamPort = test::FreeTcpPort();
    while (downstreamPort == instrumentPort)
        downstreamPort = test::FreeTcpPort();

    DeviceRecord r = TcpRecord(instrumentPort, 0);
    r.UseOutput = true;
    r.Out.TCPHost = QStringLiteral("127.0.0.1");
    r.Out.TCPPort = downstreamPort;
    // The out side is a listening server (type 1). Its OutState stays at 2 until the downstream
    // client below connects and makes it 1.
    r.Out.TCPPortType = 1;
    r.Out.PortPingInterval = 0;
    auto dev = Start(r);
    ASSERT_TRUE(instrument.WaitAccepted());
    ASSERT_TRUE(WaitFor([&] { return dev->Status().OutState == 2 && dev->Status().InState == 1; }));
    EXPECT_TRUE(dev->Connected());

    QTcpSocket downstream;
    downstream.connectToHost(QHostAddress::LocalHost, quint16(downstreamPort));
    ASSERT_TRUE(WaitFor([&] { return dev->Status().OutState == 1; }));

    // This frame is 13 bytes, so both BytesReceived and BytesInToOut must reach 13.
    instrument.Accepted()->write("\x02"
                                 "1H|\\^&\r\x03"
                                 "A5\r\n");
    EXPECT_EQ(ReadUntil(&downstream, 13), QByteArray("\x02"
                                                     "1H|\\^&\r\x03"
                                                     "A5\r\n"));
    // The one-byte reply from downstream has to reach the instrument and be counted in
    // BytesOutToIn.
    downstream.write("\x06");
    EXPECT_EQ(ReadUntil(instrument.Accepted(), 1), QByteArray("\x06"));

    ASSERT_TRUE(WaitFor([&] { return dev->Status().BytesOutToIn == 1; }));
    const DeviceStatus s = dev->Status();
    EXPECT_EQ(s.BytesReceived, 13);
    EXPECT_EQ(s.BytesInToOut, 13);
    EXPECT_EQ(s.BytesOutToIn, 1);
    EXPECT_TRUE(WaitFor([&] { return LogHas("rsReceivedFromInPutToOut"); }, 5000));
    EXPECT_TRUE(WaitFor([&] { return LogHas("rsReceivedFromOutPutToIn"); }, 5000));
}

TEST_F(DeviceOpsTest, SerialPortOverAPtyReceivesReconnectsAfterLossAndReportsMissingAndBusyPorts)
{
    const QString instrumentEnd = home_.File(QStringLiteral("instrument"));
    inSerial_ = home_.File(QStringLiteral("ttyDev"));
    // The TCP fields of TcpRecord are not used once DeviceType is serial. The settings that matter
    // are the positional PortSettings given on the next line.
    DeviceRecord r = TcpRecord(0, 0);
    r.DeviceType = kDeviceTypeSerial;
    r.In = PortSettings{{}, 0, 0, 10, 5, 7, 9600, 8, 1, 2, 0};

    // No port yet: "does not exist", retried.
    auto dev = Start(r);
    // The two entries are written one after the other: wait for both.
    ASSERT_TRUE(WaitFor([&] {
        const QByteArray log = ErrorLog();
        return log.contains("ErrorCOMPortDoesNotExist;Dev") &&
               log.contains("rsFailedToConnectToInDevice;Dev");
    }));
    EXPECT_EQ(dev->Status().InState, -1);

    // SocatPair links instrumentEnd to inSerial_, the path the device opens. It is held in a
    // unique_ptr so it can be killed and recreated at the same paths.
    auto pair = std::make_unique<test::SocatPair>(instrumentEnd, inSerial_);
    ASSERT_TRUE(pair->Started()) << "socat is needed for this test";
    ASSERT_TRUE(WaitFor([&] { return dev->Status().InState == 1; }));
    EXPECT_TRUE(
        WaitFor([&] { return ErrorLog().contains("rsDeviceInPortConnectedSuccessfully;Dev"); }, 5000));

    QFile instrument(instrumentEnd);
    ASSERT_TRUE(instrument.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    // One byte written at the instrument end has to come out of the device's end of the pair.
    instrument.write("\x05");
    ASSERT_TRUE(WaitFor([&] { return dev->Status().BytesReceived == 1; }));
    instrument.close();

    // The other end goes away: lost, and found again when it comes back.
    pair->Kill();
    ASSERT_TRUE(WaitFor([&] { return ErrorLog().contains("rsDeviceInPortDisconnectedUnexpectedly;Dev"); }));
    // The entry is written before the state changes: wait for the state too.
    EXPECT_TRUE(WaitFor([&] { return dev->Status().InState != 1; }));
    // A new pair at the same path lets the retrying device find its port again and return to state
    // 1.
    pair = std::make_unique<test::SocatPair>(instrumentEnd, inSerial_);
    ASSERT_TRUE(pair->Started());
    ASSERT_TRUE(WaitFor([&] { return dev->Status().InState == 1; }));
    dev->RequestDisconnect();
    ASSERT_TRUE(dev->WaitEnded(10000));
    EXPECT_TRUE(WaitFor([&] { return LogHas("rsDeviceInPortDisconnectedSuccessfully;Dev"); }, 5000));

    // Someone else holds the port.
    QSerialPort holder(inSerial_);
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
    r.Number = 2;
    r.DeviceName = QStringLiteral("Busy");
    auto busy = Start(r);
    EXPECT_TRUE(WaitFor([&] { return ErrorLog().contains("ErrorCOMPortAlreadyOpen;Busy"); }));
    EXPECT_EQ(busy->Status().InState, -1);
}

TEST_F(DeviceOpsTest, NetworkTapCapturesThePeerTrafficOnTheLoopbackAdapter)
{
    {
        // A throwaway monitor tries to open lo so the test can skip when capture is not permitted.
        // The scope closes it before the device opens its own.
        TPacketMonitor probe(nullptr, nullptr);
        QString error;
        if (!probe.Open(QStringLiteral("lo"), {}, 0, false, &error))
            GTEST_SKIP() << "packet capture on lo is not permitted here (needs root or CAP_NET_RAW and "
                            "CAP_NET_ADMIN): "
                         << error.toStdString();
    }
    const int port = test::FreeTcpPort();
    Peer server;
    ASSERT_TRUE(server.Listen(port));

    DeviceRecord r = TcpRecord(0, 0);
    r.DeviceType = kDeviceTypeNetworkTap;
    r.InNTapIfName = QStringLiteral("Loopback adapter -> lo");
    r.InNTapIPToCapture = QStringLiteral("127.0.0.1");
    r.InNTapPortToCapture = port;
    // With capture source set, only traffic coming from the captured port counts. The client's
    // "REQUEST" (7 bytes) must not be counted, and the server's "RESULT|1\r" (9 bytes) must be.
    r.InNTapCaptureSource = true; // the instrument is the server
    auto dev = Start(r);
    ASSERT_TRUE(WaitFor([&] { return dev->Status().InState == 1; }));
    EXPECT_TRUE(WaitFor([&] { return LogHas("rsDeviceInPortConnectedSuccessfully;Dev"); }, 5000));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(server.WaitAccepted());
    client.write("REQUEST"); // towards the instrument: not captured with capture source 1
    ASSERT_EQ(ReadUntil(server.Accepted(), 7), QByteArray("REQUEST"));
    server.Accepted()->write("RESULT|1\r");
    ASSERT_EQ(ReadUntil(&client, 9), QByteArray("RESULT|1\r"));

    ASSERT_TRUE(WaitFor([&] { return dev->Status().BytesReceived >= 9; }));
    // After at least 9 bytes are seen, 300 ms more pass, and then the total must be exactly 9. Had
    // the 7-byte request been captured, the total would be 16.
    RunEventsFor(300);
    EXPECT_EQ(dev->Status().BytesReceived, 9);
    EXPECT_TRUE(WaitFor([&] { return LogHas("[RCV]: RESULT|1\r"); }));
    EXPECT_FALSE(LogHas("REQUEST"));
}

// --- ping checks, each run inside a network namespace of its own ---

#define RUN_IN_NETNS(ignoreEcho)                                                                             \
    if (!test::InTestNetns()) {                                                                              \
        if (!test::NetnsAvailable())                                                                         \
            GTEST_SKIP() << "cannot create a network namespace here (needs root or CAP_SYS_ADMIN)";          \
        const test::NetnsRun run = test::RunCurrentTestInNetns();                                            \
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();                                              \
        if (run.output.contains("[  SKIPPED ]"))                                                             \
            GTEST_SKIP() << run.output.toStdString();                                                        \
        return;                                                                                              \
    }                                                                                                        \
    ASSERT_TRUE(test::SetUpTestNetns(ignoreEcho))

TEST_F(DeviceOpsTest, PingAnswersOnLoopbackInItsOwnNamespace)
{
    // Outside the namespace, the macro re-runs this test in a child inside a fresh network
    // namespace and returns. Inside, false keeps echo answered.
    RUN_IN_NETNS(false);
    const PingResult r = IcmpPingResult(QStringLiteral("127.0.0.1"), 2000);
    if (r == PingResult::NotPermitted)
        GTEST_SKIP() << "no ICMP socket is permitted here";
    EXPECT_EQ(r, PingResult::Answered);
    EXPECT_EQ(IcmpPingResult(QStringLiteral("localhost"), 2000), PingResult::Answered);
    // An empty host gives Unresolved within a short 200 ms timeout.
    EXPECT_EQ(IcmpPingResult(QString(), 200), PingResult::Unresolved);
}

TEST_F(DeviceOpsTest, PingOfAnAddressThatNeverAnswersTimesOut)
{
    // true sets the namespace to ignore echo requests, so every ping goes unanswered.
    RUN_IN_NETNS(true);
    QElapsedTimer t;
    t.start();
    const PingResult r = IcmpPingResult(QStringLiteral("127.0.0.1"), 300);
    if (r == PingResult::NotPermitted)
        GTEST_SKIP() << "no ICMP socket is permitted here";
    EXPECT_EQ(r, PingResult::NoReply);
    // The 300 ms timeout must actually be waited out; 290 allows 10 ms of timer slack.
    EXPECT_GE(t.elapsed(), 290);
    // Even when the cancel flag is already set, the result is NoReply rather than a different
    // outcome.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(IcmpPingResult(QStringLiteral("127.0.0.1"), 5000, &cancel), PingResult::NoReply);
}

TEST_F(DeviceOpsTest, UnansweredPingsUpToTheThresholdMakeTheConnectionLost)
{
    RUN_IN_NETNS(true);
    const int port = test::FreeTcpPort();
    Peer peer;
    ASSERT_TRUE(peer.Listen(port));
    DeviceRecord r = TcpRecord(port, 0);
    // The device pings every second, and five unanswered pings make the connection lost.
    r.In.PortPingInterval = 1;
    r.In.PortPingFailureThreshold = 5;
    auto dev = Start(r, 200);
    ASSERT_TRUE(WaitFor([&] { return dev->Status().InState == 1; }));
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(WaitFor([&] { return ErrorLog().contains("rsDeviceInPortDidNotReplyToPing;Dev"); }, 15000));
    // One interval, then five pings of 200 ms each.
    EXPECT_GE(since.elapsed(), 1000 + 5 * 200 - 100);
    // The TCP peer is still there, so the reconnection connects again.
    ASSERT_TRUE(
        WaitFor([&] { return peer.clients_.size() >= 2 || (peer.Accepted(), peer.clients_.size() >= 2); }));
    EXPECT_TRUE(WaitFor([&] { return dev->Status().InState == 1; }));
}

TEST_F(DeviceOpsTest, PingIntervalZeroNeverPingsAndAnsweredPingsKeepTheConnection)
{
    RUN_IN_NETNS(true);
    const int port = test::FreeTcpPort();
    Peer peer;
    ASSERT_TRUE(peer.Listen(port));
    DeviceRecord r = TcpRecord(port, 0);
    // Interval 0 is combined with a threshold of 1 and a 100 ms timeout. A single ping would fail
    // at once, so 2.5 s without a failure shows that no ping was sent.
    r.In.PortPingInterval = 0;
    r.In.PortPingFailureThreshold = 1;
    auto dev = Start(r, 100);
    ASSERT_TRUE(WaitFor([&] { return dev->Status().InState == 1; }));
    test::RunEventsFor(2500);
    EXPECT_EQ(dev->Status().InState, 1);
    EXPECT_FALSE(ErrorLog().contains("DidNotReplyToPing"));

    // Echo answered again: a device that pings every second stays connected.
    ASSERT_TRUE(test::SetUpTestNetns(false));
    r.Number = 2;
    r.DeviceName = QStringLiteral("Pinged");
    r.In.PortPingInterval = 1;
    auto pinged = Start(r, 1000);
    ASSERT_TRUE(WaitFor([&] { return pinged->Status().InState == 1; }));
    test::RunEventsFor(2500);
    EXPECT_EQ(pinged->Status().InState, 1);
    EXPECT_FALSE(ErrorLog().contains("DidNotReplyToPing"));
}

TEST_F(DeviceOpsTest, TheOutPortOfADataTapIsPingedWithItsOwnSettings)
{
    RUN_IN_NETNS(true);
    const int inPort = test::FreeTcpPort();
    Peer instrument;
    ASSERT_TRUE(instrument.Listen(inPort));
    const int outPort = test::FreeTcpPort();
    Peer downstream;
    ASSERT_TRUE(downstream.Listen(outPort));
    DeviceRecord r = TcpRecord(inPort, 0);
    r.UseOutput = true;
    // Out is copied from In, so only the port and the ping settings differ. In-side pings are off,
    // and out-side pings every second fail after one miss.
    r.Out = r.In;
    r.Out.TCPPort = outPort;
    r.In.PortPingInterval = 0;
    r.Out.PortPingInterval = 1;
    r.Out.PortPingFailureThreshold = 1;
    auto dev = Start(r, 200);
    ASSERT_TRUE(WaitFor([&] { return dev->Connected(); }));
    ASSERT_TRUE(WaitFor([&] { return ErrorLog().contains("rsDeviceOutPortDidNotReplyToPing;Dev"); }, 10000));
    EXPECT_FALSE(ErrorLog().contains("rsDeviceInPortDidNotReplyToPing"));
    // A failure on the out port's ping leaves the in port connected.
    EXPECT_EQ(dev->Status().InState, 1);
}

} // namespace
} // namespace ov::acquisition_service
