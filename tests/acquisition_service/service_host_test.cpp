// The real ovdamgrsvc binary, started with a temporary program folder: command channel, status
// listeners, device loading, stopping, the pid-file mode and the command line.

#include "acquisition_manager/service_manager.h"
#include "devices/device_log.h"
#include "tests/acquisition_service/service_test_support.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace ov::acquisition_service {

using namespace ov::devices;
using namespace ov::acquisition_manager;
namespace {

// Path of the service binary under test, fixed at build time.
const QString kService = QStringLiteral(OVDAMGRSVC_PATH);

// Registers the environment that provides the Qt application object; the pointer is kept only so
// the call runs during static initialisation.
[[maybe_unused]] const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new ov::test::QtApplicationEnvironment);

// One connection to a command port, or to the service's Unix socket.
class Client
{
public:
    // With from set, the socket is bound to that local address first, so the service sees the
    // connection coming from it; false when it does not connect within five seconds.
    bool Connect(int port, const QString& host = QStringLiteral("127.0.0.1"), const QString& from = {})
    {
        if (!from.isEmpty())
            socket_.bind(QHostAddress(from));
        socket_.connectToHost(host, quint16(port));
        return socket_.waitForConnected(5000);
    }
    // Switches the client to the Unix socket for all later sends and reads; a connection that
    // completes at once needs no wait.
    bool ConnectSocket(const QString& path)
    {
        device_ = &local_;
        local_.connectToServer(path);
        return local_.state() == QLocalSocket::ConnectedState || local_.waitForConnected(5000);
    }
    void Send(const QByteArray& bytes)
    {
        // Flushed at once so the bytes leave now rather than when an event loop would run.
        device_->write(bytes);
        if (device_ == &local_)
            local_.flush();
        else
            socket_.flush();
    }
    // Checks whichever channel device_ points to.
    bool Open() const
    {
        return device_ == &local_ ? local_.state() == QLocalSocket::ConnectedState
                                  : socket_.state() == QAbstractSocket::ConnectedState;
    }
    // One reply line without CR LF, or nothing within the time.
    std::optional<QByteArray> Reply(int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        // A line already buffered is returned before any wait, so replies that arrived in one read
        // are handed out one per call: for buffer "A\r\nB\r\n" this call returns A and keeps B for
        // the next. Waits only for what is left of ms, and gives up early once the peer has
        // closed.
        while (true) {
            const qsizetype end = buffer_.indexOf("\r\n");
            if (end >= 0) {
                QByteArray line = buffer_.left(end);
                buffer_.remove(0, end + 2);
                return line;
            }
            const qint64 left = ms - t.elapsed();
            if (left <= 0 || !Open())
                return std::nullopt;
            if (device_->waitForReadyRead(int(left)))
                buffer_ += device_->readAll();
        }
    }
    std::optional<QByteArray> Ask(const QByteArray& command, int ms = 5000)
    {
        Send(command + "\r\n");
        return Reply(ms);
    }
    // True when the command is answered by nothing: replies come in command order, so the reply
    // to a status command sent right after it must come first.
    bool NoReplyTo(const QByteArray& command)
    {
        Send(command + "\r\nS:-7\r\n");
        // The status request for device -7 gets the all-zero reply; if that is the first line
        // read, the command sent before it produced none.
        return Reply() == QByteArray("0:0:0:0:0:0:0:0");
    }
    bool ClosedByPeer(int ms)
    {
        QElapsedTimer t;
        t.start();
        // Polls in 50 ms steps so a close is seen soon after it happens; false when the connection
        // is still open after ms.
        while (Open() && t.elapsed() < ms)
            device_->waitForReadyRead(50);
        return !Open();
    }
    QTcpSocket socket_;
    QLocalSocket local_;
    // The TCP socket unless ConnectSocket switched it.
    QIODevice* device_ = &socket_;
    // Bytes read but not yet returned as lines.
    QByteArray buffer_;
};

class Service
{
public:
    explicit Service(const QString& home) : home_(home) {}
    // Kills the process so a test that ends early does not leave the service running.
    ~Service() { Stop(SIGKILL); }

    bool Start(int commandPort, const QStringList& args = {})
    {
        port_ = commandPort;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The service reads its settings from the temporary folder named here.
        env.insert(QStringLiteral("OVCTM_HOME"), home_);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(kService, args);
        if (!process_.waitForStarted(5000))
            return false;
        // Answered only once the start is complete (the port listens before the devices load).
        return test::WaitFor(
                   [&] {
                       // A process that has exited ends the wait at once; the state check after it
                       // turns that into failure.
                       if (process_.state() == QProcess::NotRunning)
                           return true;
                       // A fresh connection for each try, since the port may not listen yet at the
                       // first tries.
                       Client probe;
                       return probe.Connect(port_) && probe.Ask("S:-7", 1000).has_value();
                   },
                   15000) &&
               process_.state() == QProcess::Running;
    }
    // Ends the process with the signal; its exit code, or -1 when it crashed or did not end.
    int Stop(int signal = SIGTERM)
    {
        // A process already ended is not signalled again; its recorded exit is returned.
        if (process_.state() == QProcess::NotRunning)
            return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        ::kill(pid_t(process_.processId()), signal);
        // Twenty seconds to end on its own, then SIGKILL and -1, so a hang while stopping fails
        // the test instead of blocking it.
        if (!process_.waitForFinished(20000)) {
            process_.kill();
            process_.waitForFinished();
            return -1;
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    std::optional<QByteArray> Ask(const QByteArray& command, int ms = 5000)
    {
        // One command on a new connection, closed again when the Client goes out of scope.
        Client c;
        if (!c.Connect(port_))
            return std::nullopt;
        return c.Ask(command, ms);
    }
    bool NoReplyTo(const QByteArray& command)
    {
        Client c;
        return c.Connect(port_) && c.NoReplyTo(command);
    }
    // A control command through the service's Unix socket.
    bool Control(const QByteArray& command)
    {
        Client c;
        // Control commands get no reply, so success means the socket opened and nothing came back
        // before the status marker.
        return c.ConnectSocket(home_ + QStringLiteral("/ovdamgrsvc.sock")) && c.NoReplyTo(command);
    }
    // Asks "S:" until the reply is `expected`.
    bool WaitStatus(const QByteArray& command, const QByteArray& expected, int ms = 10000)
    {
        // A failed ask reads as "?", which never equals expected, so the wait goes on until ms.
        return test::WaitFor([&] { return Ask(command).value_or("?") == expected; }, ms);
    }
    // Everything the service wrote to stderr so far, used in failure messages.
    QByteArray Errors() { return process_.readAllStandardError(); }
    QProcess process_;

private:
    QString home_;
    // Command port given to the last Start; Ask, NoReplyTo and WaitStatus connect to it.
    int port_ = 0;
};

// A blocking loopback connection of the test's own (plain sockets, so that flooding clients can
// run on threads of their own beside the probe); -1 when it fails.
int ConnectRaw(int port)
{
    // SOCK_CLOEXEC keeps the descriptor from being inherited across exec by processes started
    // later.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket call and a failed connect both return -1; the descriptor is closed only if
    // it was created.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// A client that sends `chunk` over and over on a thread of its own, reading its replies or never
// reading them, until it is stopped or the service drops it.
class Flood
{
public:
    Flood(int port, QByteArray chunk, bool readReplies)
        : fd_(ConnectRaw(port)), chunk_(std::move(chunk)), read_(readReplies)
    {
        // The thread runs only when the connection succeeded; otherwise Connected reports false
        // and nothing is sent.
        if (fd_ >= 0)
            thread_ = std::thread([this] { Run(); });
    }
    ~Flood()
    {
        // stop_ is set before the join; the loop sees it within one 50 ms poll.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        // Closed only after the thread has ended, so Run never sends on a closed descriptor.
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Connected() const { return fd_ >= 0; }
    bool Dropped() const { return dropped_; }
    qint64 Sent() const { return sent_; }
    qint64 Received() const { return received_; }

private:
    void Run()
    {
        // Position in chunk_ where the next send starts, so a partial send continues the chunk
        // instead of restarting it.
        qsizetype offset = 0;
        char buffer[65536];
        while (!stop_) {
            // Writability is always asked for, readability only when replies are read; a client
            // that does not read lets its receive buffer fill.
            pollfd p{fd_, short(POLLOUT | (read_ ? POLLIN : 0)), 0};
            // A timeout or an interrupted poll loops back to check stop_.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            // An error or hang-up means the service closed the connection.
            if (p.revents & (POLLERR | POLLHUP)) {
                dropped_ = true;
                return;
            }
            if (p.revents & POLLIN) {
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
                // Zero bytes is an orderly close by the service; both that and an error count as
                // dropped.
                if (n <= 0) {
                    dropped_ = true;
                    return;
                }
                received_ += n;
            }
            if (p.revents & POLLOUT) {
                const ssize_t n = ::send(fd_, chunk_.constData() + offset, size_t(chunk_.size() - offset),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                // A full send buffer is not a drop; the send is tried again after the next poll.
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    dropped_ = true;
                    return;
                }
                if (n > 0) {
                    sent_ += n;
                    // offset plus n never exceeds the chunk size, so the modulo wraps only to 0 at
                    // the chunk's end: a 10-byte chunk, offset 6 and 4 bytes sent give 0.
                    offset = (offset + n) % chunk_.size();
                }
            }
        }
    }

    int fd_;
    QByteArray chunk_;
    bool read_;
    std::thread thread_;
    // Atomics because the test thread reads these while Run writes them.
    std::atomic<bool> stop_{false};
    std::atomic<bool> dropped_{false};
    std::atomic<qint64> sent_{0};
    std::atomic<qint64> received_{0};
};

// Peak resident memory of a process (VmHWM) in KiB; -1 when it cannot be read.
long PeakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

class ServiceHostTest : public ::testing::Test
{
protected:
    void WriteSettings(const QByteArray& extra = {})
    {
        // A new free port each call, so a test that writes settings twice gets a fresh port.
        port_ = test::FreeTcpPort();
        // extra follows directly, so its keys land in the MasterComm section too.
        home_.Write(QStringLiteral("ovctm.ini"),
                    "[MasterComm]\r\nPort=" + QByteArray::number(port_) + "\r\nLogging=1\r\n" + extra);
    }
    QByteArray Logs() const { return test::ReadLogs(home_.File(QStringLiteral("DeviceLogs"))); }

    // A temporary program folder for each test, handed to the service as OVCTM_HOME.
    test::TempProgramFolder home_;
    int port_ = 0;
};

// The tests use portType 0 for a device that connects to a listening instrument and 1 for one that
// listens on a free port.
QByteArray TcpDevice(int number, const QByteArray& name, int port, int portType, bool autostart,
                     const QByteArray& extra = {})
{
    return "[" + QByteArray::number(number) + "]\r\nDeviceName=" + name +
           "\r\nDeviceType=0\r\nAutostart=" + (autostart ? "1" : "0") +
           "\r\nInTCPHost=127.0.0.1\r\nInTCPPort=" + QByteArray::number(port) +
           "\r\nInTCPPortType=" + QByteArray::number(portType) +
           "\r\nInPortPingInterval=0\r\nWriteLog=1\r\nReconnectTimerInterval=1\r\n" + extra;
}

TEST_F(ServiceHostTest, AnswersEachCommandOfTheChannel)
{
    WriteSettings();
    QTcpServer instrument; // the kernel accepts for it; no event loop needed
    ASSERT_TRUE(instrument.listen(QHostAddress::LocalHost, 0));
    // A free port for the Listener device to listen on once it is started.
    const int serverPort = test::FreeTcpPort();
    home_.Write(QStringLiteral("DevCfg"), TcpDevice(1, "Analyser", instrument.serverPort(), 0, true) +
                                              TcpDevice(2, "Listener", serverPort, 1, false) +
                                              TcpDevice(3, "Query", instrument.serverPort(), 0, true,
                                                        "TransformerBDMode=ASTM_Query\r\n"));
    Service svc(home_.Path());
    ASSERT_TRUE(svc.Start(port_)) << svc.Errors().toStdString();

    // One entry per device joined by |; the second number is 1 for the connected Analyser, 0 for
    // the Listener that is not started and -1 for Query, whose start was logged as failed.
    ASSERT_TRUE(svc.WaitStatus("S:0", "1:1:0:0:0:0:0:0|2:0:0:0:0:0:0:0|3:-1:0:0:0:0:0:0"));
    EXPECT_EQ(svc.Ask("S:1"), QByteArray("1:1:0:0:0:0:0:0"));
    // An unknown device number gets the all-zero status rather than no reply.
    EXPECT_EQ(svc.Ask("S:9"), QByteArray("0:0:0:0:0:0:0:0"));
    // A device that is not running reports only its number, name and type.
    EXPECT_EQ(svc.Ask("I:2"), QByteArray("DI:2;DN:Listener;DT:0;|"));
    EXPECT_EQ(svc.Ask("I:1"), "DI:1;DN:Analyser;DT:0;AS:1;BD:0;UO:0;SP:0;BM:0;RT:0;IH:127.0.0.1;IP:" +
                                  QByteArray::number(instrument.serverPort()) + ";|");
    EXPECT_TRUE(Logs().contains("rsErrorOccurredStartingBDDevice;Query;ImportDLLNotReady"));

    {
        Client c;
        ASSERT_TRUE(c.Connect(port_));
        // Commands are case sensitive: lowercase s: is echoed back as not recognised.
        EXPECT_EQ(c.Ask("s:0"), QByteArray("Command: s:0Command not recognised - try again!"));
        EXPECT_EQ(c.Ask("\x01\xffgarbage"),
                  QByteArray("Command: \x01\xffgarbageCommand not recognised - try again!"));
        EXPECT_TRUE(c.NoReplyTo("S:abc")); // dropped without reply
        // Several commands in one write are answered in order, also more than one turn's worth.
        c.Send("S:1\r\nS:2\r\n");
        EXPECT_EQ(c.Reply(), QByteArray("1:1:0:0:0:0:0:0"));
        EXPECT_EQ(c.Reply(), QByteArray("2:0:0:0:0:0:0:0"));
        // One hundred commands in a single send, S:1 then two S:2 in turn, checked one by one so a
        // lost or reordered answer fails at its index.
        QByteArray many;
        for (int i = 0; i < 100; ++i)
            many += i % 3 ? "S:2\r\n" : "S:1\r\n";
        c.Send(many);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(c.Reply(), QByteArray(i % 3 ? "2:0:0:0:0:0:0:0" : "1:1:0:0:0:0:0:0")) << i;
    }

    {
        Client c;
        ASSERT_TRUE(c.ConnectSocket(home_.File(QStringLiteral("ovdamgrsvc.sock"))));
        EXPECT_EQ(c.Ask("S:1"), QByteArray("1:1:0:0:0:0:0:0"));
        // L: and C: take no reply over the socket; the password in the C: line is checked below as
        // masked in the trace.
        EXPECT_TRUE(c.NoReplyTo("L:3"));
        EXPECT_TRUE(c.NoReplyTo("C:3:Provider=x;Password=secret"));
    }

    // "T:" starts a device without Autostart; "P:" stops it.
    EXPECT_TRUE(svc.Control("T:2"));
    // After T: the listener's state changes from 0 to 2.
    ASSERT_TRUE(svc.WaitStatus("S:2", "2:2:0:0:0:0:0:0"));
    EXPECT_TRUE(svc.Control("P:2"));
    ASSERT_TRUE(svc.WaitStatus("S:2", "2:0:0:0:0:0:0:0"));
    // A connected device is not reloaded: the instrument sees no second connection.
    EXPECT_TRUE(svc.Control("T:1"));
    // Gives the service time to act on T:1 before pending connections are counted; the kernel
    // queues each connect to the instrument meanwhile.
    test::RunEventsFor(300);
    int accepted = 0;
    while (instrument.nextPendingConnection())
        ++accepted;
    // Only the connection made at start-up; a reload would have added a second.
    EXPECT_EQ(accepted, 1);
    // The held bidirectional device ends on "P:" and then reports not running.
    EXPECT_TRUE(svc.Control("P:3"));
    ASSERT_TRUE(svc.WaitStatus("S:3", "3:0:0:0:0:0:0:0"));

    // A section that goes is left out of the status; "T:0" starts every device in the file.
    home_.Write(QStringLiteral("DevCfg"), TcpDevice(1, "Analyser", instrument.serverPort(), 0, true) +
                                              TcpDevice(4, "Late", test::FreeTcpPort(), 1, false));
    EXPECT_TRUE(svc.Control("T:0"));
    ASSERT_TRUE(svc.WaitStatus("S:0", "1:1:0:0:0:0:0:0|4:2:0:0:0:0:0:0"));

    // SIGTERM ends the service with code 0; the trace and device log are read afterwards.
    EXPECT_EQ(svc.Stop(), 0);
    // MasterComm.log holds the RX and TX trace of the command channel.
    const QByteArray trace = test::ReadAll(home_.File(QStringLiteral("MasterComm.log")));
    EXPECT_TRUE(trace.contains("RX: C:3:Provider=x;Password=***"));
    EXPECT_FALSE(trace.contains("secret"));
    EXPECT_TRUE(trace.contains("TX: 1:1:0:0:0:0:0:0"));
    EXPECT_TRUE(Logs().contains("rsDeviceInPortDisconnectedByServiceSuccessfully;Analyser"));
}

// Any local user can reach the TCP port, so by default it reports status only; the Unix socket
// (mode 0660, the service's group) takes every command. A socket that cannot be opened is logged
// and leaves the service with the TCP port alone.
TEST_F(ServiceHostTest, ControlGoesThroughTheSocketAndOverTcpOnlyWhenAllowed)
{
    // What lies at the socket path before the service starts.
    enum class Before { Nothing, StaleSocket, RegularFile };
    const struct Case
    {
        const char* name;
        QByteArray settings;
        Before before;
        bool socket;     // the socket listens and takes "T:"
        bool tcpControl; // "T:" over TCP starts the device
    } cases[] = {
        {"default", "", Before::Nothing, true, false},
        {"stale socket file of a crash", "", Before::StaleSocket, true, false},
        {"AllowTcpControl", "AllowTcpControl=1\r\n", Before::Nothing, true, true},
        {"path too long", "Socket=" + QByteArray(110, 's') + "\r\n", Before::Nothing, false, false},
        {"a file that is no socket", "", Before::RegularFile, false, false},
    };
    // A fresh folder and port for each case, so one case's socket file or service does not reach
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempProgramFolder home;
        const int port = test::FreeTcpPort();
        home.Write(QStringLiteral("ovctm.ini"),
                   "[MasterComm]\r\nPort=" + QByteArray::number(port) + "\r\n" + c.settings);
        home.Write(QStringLiteral("DevCfg"), TcpDevice(2, "Listener", test::FreeTcpPort(), 1, false));
        const QString socketPath = home.File(QStringLiteral("ovdamgrsvc.sock"));
        if (c.before == Before::RegularFile) {
            home.Write(QStringLiteral("ovdamgrsvc.sock"), "keep me");
        } else if (c.before == Before::StaleSocket) {
            // Binding and closing without unlinking leaves a socket file with no listener behind
            // it, as a crashed service would; the service has to replace it.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // One byte less than sun_path keeps the terminating zero of the zeroed address.
            std::strncpy(address.sun_path, QFile::encodeName(socketPath).constData(),
                         sizeof address.sun_path - 1);
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
        }
        Service svc(home.Path());
        ASSERT_TRUE(svc.Start(port)) << svc.Errors().toStdString();

        // Over TCP: status as always; "T:" only when allowed, else dropped and logged.
        EXPECT_EQ(svc.Ask("S:2"), QByteArray("2:0:0:0:0:0:0:0"));
        // T:2 over TCP gets no reply either way; only the status or the log shows whether it
        // acted.
        EXPECT_TRUE(svc.NoReplyTo("T:2"));
        if (c.tcpControl) {
            EXPECT_TRUE(svc.WaitStatus("S:2", "2:2:0:0:0:0:0:0"));
            EXPECT_TRUE(svc.NoReplyTo("P:2"));
            EXPECT_TRUE(svc.WaitStatus("S:2", "2:0:0:0:0:0:0:0"));
        } else {
            EXPECT_TRUE(test::ReadLogs(home.File(QStringLiteral("DeviceLogs")))
                            .contains("rsTcpControlCommandDropped;T:2"));
            EXPECT_EQ(svc.Ask("S:2"), QByteArray("2:0:0:0:0:0:0:0"));
        }

        struct stat st
        {
        };
        if (c.socket) {
            // lstat checks the file at the path itself, not what a link there would point to.
            ASSERT_EQ(::lstat(QFile::encodeName(socketPath).constData(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
            // The mask 07777 drops the file type bits, leaving the permission, setuid, setgid and
            // sticky bits to compare.
            EXPECT_EQ(st.st_mode & 07777, 0660u);
            // The service is started by this test, so its group is the test's effective group.
            EXPECT_EQ(st.st_gid, ::getegid());
            EXPECT_TRUE(svc.Control("T:2"));
            EXPECT_TRUE(svc.WaitStatus("S:2", "2:2:0:0:0:0:0:0"));
        } else {
            // With no socket listening, Control fails to connect.
            EXPECT_FALSE(svc.Control("T:2"));
            EXPECT_TRUE(test::ReadLogs(home.File(QStringLiteral("DeviceLogs")))
                            .contains("rsCommandSocketNotOpened;"));
        }
        EXPECT_EQ(svc.Stop(), 0);
        // A regular file at the path is left with its content; a socket the service made is
        // removed at stop.
        if (c.before == Before::RegularFile)
            EXPECT_EQ(test::ReadAll(socketPath), QByteArray("keep me"));
        else
            EXPECT_FALSE(QFileInfo::exists(socketPath)) << "removed at stop";
    }
}

TEST_F(ServiceHostTest, ExecutesACommandWithoutLineEndAfterAboutTenSeconds)
{
    WriteSettings();
    Service svc(home_.Path());
    ASSERT_TRUE(svc.Start(port_)) << svc.Errors().toStdString();
    Client c;
    ASSERT_TRUE(c.Connect(port_));
    QElapsedTimer t;
    t.start();
    // No CR LF after S:0; the reply must come between 9 and 13 seconds later, which bounds how
    // long the service waits on an unfinished line.
    c.Send("S:0");
    EXPECT_EQ(c.Reply(15000), QByteArray("0:0:0:0:0:0:0:0"));
    EXPECT_GE(t.elapsed(), 9000);
    EXPECT_LE(t.elapsed(), 13000);
    // I:0 with no devices configured is answered with an empty line.
    EXPECT_EQ(c.Ask("I:0"), QByteArray("")); // an empty table
}

TEST_F(ServiceHostTest, CutsOffOverlongLinesAndSilentClientsWithoutHarm)
{
    // A small idle timeout, so the crowd below is cut off within the five-second waits.
    WriteSettings("IdleClientTimeout=1\r\n");
    Service svc(home_.Path());
    ASSERT_TRUE(svc.Start(port_)) << svc.Errors().toStdString();

    // One hundred connections that never send anything.
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 100; ++i) {
        crowd.push_back(std::make_unique<Client>());
        ASSERT_TRUE(crowd.back()->Connect(port_));
    }
    Client flood;
    ASSERT_TRUE(flood.Connect(port_));
    // 70 KiB with no line end, an overlong line the service ends by closing the connection.
    flood.Send(QByteArray(70 * 1024, 'A'));
    EXPECT_TRUE(flood.ClosedByPeer(5000));

    // The crowd sent nothing and is cut off after the idle time; a busy client is answered meanwhile.
    Client busy;
    ASSERT_TRUE(busy.Connect(port_));
    EXPECT_EQ(busy.Ask("S:0"), QByteArray("0:0:0:0:0:0:0:0"));
    // The first and last of the crowd stand for all of it.
    EXPECT_TRUE(crowd.front()->ClosedByPeer(5000));
    EXPECT_TRUE(crowd.back()->ClosedByPeer(5000));
    // Still answering after all the cut-offs.
    EXPECT_EQ(svc.Ask("S:0"), QByteArray("0:0:0:0:0:0:0:0"));
    EXPECT_EQ(svc.Stop(), 0);
}

// A client flooding the channel with empty lines, reading its replies, is served in turns with the
// others: a probe's "S:0" is answered while the flood runs (the trace is on, which made each line
// slower). The 100 ms figure is measured by bench/command_channel_bench.cpp; here the probe only
// has to be answered at all within seconds, which a loaded machine always manages.
TEST_F(ServiceHostTest, AFloodingClientDoesNotHoldUpAnother)
{
    WriteSettings();
    Service svc(home_.Path());
    ASSERT_TRUE(svc.Start(port_)) << svc.Errors().toStdString();
    // 64 KiB of empty lines sent over and over, reading whatever comes back.
    Flood flood(port_, QByteArray("\r\n").repeated(32 * 1024), true);
    ASSERT_TRUE(flood.Connected());
    // More than a million bytes received shows the flood is being answered before the probe
    // starts.
    ASSERT_TRUE(test::WaitFor([&] { return flood.Received() > 1000000; }, 20000)) << "the flood runs";

    Client probe;
    ASSERT_TRUE(probe.Connect(port_));
    qint64 slowest = 0;
    // Twenty probes with a three-second limit each; the slowest is recorded, not asserted.
    for (int i = 0; i < 20; ++i) {
        // Snapshot of the flood's count, so the wait below proves it got more replies after this
        // probe.
        const qint64 floodBefore = flood.Received();
        QElapsedTimer t;
        t.start();
        ASSERT_EQ(probe.Ask("S:0", 3000), QByteArray("0:0:0:0:0:0:0:0")) << "ask " << i;
        slowest = std::max(slowest, t.elapsed());
        // Both are served: the flood's replies keep coming meanwhile.
        ASSERT_TRUE(test::WaitFor([&] { return flood.Received() > floodBefore; }, 5000)) << "ask " << i;
    }
    EXPECT_FALSE(flood.Dropped()) << "a client that reads its replies may send as much as it likes";
    // Written as a property into the test report output.
    RecordProperty("slowest_probe_ms", int(slowest));
    EXPECT_EQ(svc.Stop(), 0);
}

// A client that never reads its replies is dropped once they pile up past the bound, and the
// service's memory stays small meanwhile (it grew by hundreds of megabytes when replies were kept
// without bound).
TEST_F(ServiceHostTest, AClientThatNeverReadsItsRepliesIsDropped)
{
    port_ = test::FreeTcpPort();
    // Written by hand without the Logging=1 that WriteSettings adds.
    home_.Write(QStringLiteral("ovctm.ini"), "[MasterComm]\r\nPort=" + QByteArray::number(port_) + "\r\n");
    Service svc(home_.Path());
    ASSERT_TRUE(svc.Start(port_)) << svc.Errors().toStdString();
    QByteArray lines;
    // 8192 repeats of an empty line and S:0, 56 KiB, sent in a loop by a client that never reads.
    for (int i = 0; i < 8192; ++i)
        lines += "\r\nS:0\r\n";
    Flood flood(port_, lines, false);
    ASSERT_TRUE(flood.Connected());
    Client probe;
    ASSERT_TRUE(probe.Connect(port_));
    // Each round asks the probe once and then checks for the drop; an EXPECT inside the lambda
    // flags a late probe reply without ending the wait.
    EXPECT_TRUE(test::WaitFor(
        [&] {
            EXPECT_EQ(probe.Ask("S:0", 3000), QByteArray("0:0:0:0:0:0:0:0")) << "answered while it floods";
            return flood.Dropped();
        },
        10000));
    // More than 100000 bytes sent shows the drop came after real traffic, not at connect.
    EXPECT_GT(flood.Sent(), 100000);
    // Read while the service still runs; VmHWM is the peak since it started, so it covers the
    // whole flood.
    const long peak = PeakResidentKiB(svc.process_.processId());
    ASSERT_GT(peak, 0);
    // 80 MiB expressed in KiB.
    EXPECT_LT(peak, 80 * 1024) << "peak resident KiB";
    RecordProperty("peak_resident_kib", int(peak));
    EXPECT_EQ(probe.Ask("S:0"), QByteArray("0:0:0:0:0:0:0:0"));
    EXPECT_EQ(svc.Stop(), 0);
}

// Clients that drip a byte now and then without ever completing a line are cut off after the idle
// time, and while they fill every client slot a new connection takes the place of the oldest.
TEST_F(ServiceHostTest, DrippingClientsNeitherStayNorLockOthersOut)
{
    WriteSettings("IdleClientTimeout=3\r\n");
    Service svc(home_.Path());
    ASSERT_TRUE(svc.Start(port_)) << svc.Errors().toStdString();

    // Has to match the service's client limit, so that every slot is filled and the probe below
    // needs the oldest slot.
    constexpr int kClientBound = 256;
    std::vector<int> drips;
    for (int i = 0; i < kClientBound; ++i) {
        // Each completes one command (so the service has taken it), then begins a line.
        const int fd = ConnectRaw(port_);
        ASSERT_GE(fd, 0) << i;
        drips.push_back(fd);
        // S:0 completes one command, then S begins a line left unfinished; sizeof minus 1 leaves
        // out the terminating zero.
        const char command[] = "S:0\r\nS";
        ASSERT_EQ(::send(fd, command, sizeof command - 1, MSG_NOSIGNAL), ssize_t(sizeof command - 1));
        char reply[64];
        pollfd p{fd, POLLIN, 0};
        // Waits for the S:0 reply, so the service has taken this connection before the next is
        // made.
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << i;
        ASSERT_GT(::recv(fd, reply, sizeof reply, 0), 0) << i;
    }
    std::atomic<bool> stop{false};
    std::atomic<int> cutOff{0};
    // Every 200 ms each open dripper sends one more byte of its unfinished line; a send error
    // other than EAGAIN means the service closed it.
    std::thread dripper([&] {
        // Marks drippers already counted, so each counts once.
        std::vector<bool> closed(drips.size());
        while (!stop) {
            for (std::size_t i = 0; i < drips.size(); ++i) {
                if (!closed[i] && ::send(drips[i], ":", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                    errno != EAGAIN) {
                    closed[i] = true;
                    ++cutOff;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });

    Client probe;
    // Connects while every slot is taken and must be answered within two seconds.
    const bool answered = probe.Connect(port_) && probe.Ask("S:0", 2000) == QByteArray("0:0:0:0:0:0:0:0");
    // All drippers must be cut off within fifteen seconds, although each keeps sending bytes.
    const bool allCutOff = test::WaitFor([&] { return cutOff == kClientBound; }, 15000);
    // Stopped and joined before the descriptors are closed, so the thread never sends on a closed
    // descriptor.
    stop = true;
    dripper.join();
    for (const int fd : drips)
        ::close(fd);
    EXPECT_TRUE(answered) << "a new client is served while drippers hold every slot";
    EXPECT_TRUE(allCutOff) << cutOff << " of " << kClientBound << " cut off";
    EXPECT_EQ(svc.Ask("S:0"), QByteArray("0:0:0:0:0:0:0:0"));
    EXPECT_EQ(svc.Stop(), 0);
}

TEST_F(ServiceHostTest, RefusesACommandPortThatIsNotAPortNumber)
{
    // A non-number, zero and a value above 65535 are each refused with exit code 1 and a message
    // naming the value.
    for (const char* port : {"abc", "0", "70000"}) {
        home_.Write(QStringLiteral("ovctm.ini"), QByteArray("[MasterComm]\r\nPort=") + port + "\r\n");
        // Started directly rather than through Service, whose Start expects the process to keep
        // running.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OVCTM_HOME"), home_.Path());
        p.setProcessEnvironment(env);
        p.start(kService, {});
        ASSERT_TRUE(p.waitForFinished(15000)) << port;
        EXPECT_EQ(p.exitCode(), 1) << port;
        const QByteArray err = p.readAllStandardError();
        EXPECT_TRUE(
            err.contains(QByteArray(QByteArray("Port ") + port + " of [MasterComm] is not a port number")))
            << port << ": " << err.toStdString();
    }
}

TEST_F(ServiceHostTest, StopsCleanlyOnEitherSignal)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        // Fresh settings and instrument each round, so the disconnect entry comes from this
        // signal's run.
        WriteSettings();
        QTcpServer instrument;
        ASSERT_TRUE(instrument.listen(QHostAddress::LocalHost, 0));
        home_.Write(QStringLiteral("DevCfg"), TcpDevice(1, "Analyser", instrument.serverPort(), 0, true));
        // Old device logs are removed for the same reason.
        QDir(home_.File(QStringLiteral("DeviceLogs"))).removeRecursively();
        Service svc(home_.Path());
        ASSERT_TRUE(svc.Start(port_)) << svc.Errors().toStdString();
        ASSERT_TRUE(svc.WaitStatus("S:0", "1:1:0:0:0:0:0:0"));
        EXPECT_EQ(svc.Stop(signal), 0) << signal;
        EXPECT_TRUE(Logs().contains("rsDeviceInPortDisconnectedByServiceSuccessfully;Analyser")) << signal;
    }
}

TEST_F(ServiceHostTest, TellsSystemdWhenItIsReadyAndWhenItStops)
{
    WriteSettings();
    // A datagram socket bound here receives what the service sends to NOTIFY_SOCKET under the
    // sd_notify protocol.
    const QByteArray socketPath = QFile::encodeName(home_.File(QStringLiteral("notify")));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit sun_path; the zeroed address supplies the terminator.
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Waits up to ten seconds for one datagram; empty when none came.
    auto receive = [fd] {
        pollfd p{fd, POLLIN, 0};
        char buf[256] = {};
        if (::poll(&p, 1, 10000) != 1)
            return QByteArray();
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
    };
    // Set only around Start, so processes started later by this test do not inherit it.
    qputenv("NOTIFY_SOCKET", socketPath);
    Service svc(home_.Path());
    const bool started = svc.Start(port_);
    qunsetenv("NOTIFY_SOCKET");
    ASSERT_TRUE(started) << svc.Errors().toStdString();
    // READY=1 and STOPPING=1 arrive as separate datagrams in that order.
    EXPECT_EQ(receive(), QByteArray("READY=1"));
    EXPECT_EQ(svc.Stop(), 0);
    EXPECT_EQ(receive(), QByteArray("STOPPING=1"));
    ::close(fd);
}

TEST_F(ServiceHostTest, StatusListenersAnswerOnlyStatusAndInformation)
{
    WriteSettings();
    const int listenerPort = test::FreeTcpPort();
    // One listener per section; Broken has no valid port and must not keep the service from
    // starting.
    home_.Write(QStringLiteral("ovdamgrsvc_status"),
                "[Monitor]\r\nHost=127.0.0.1\r\nPort=" + QByteArray::number(listenerPort) +
                    "\r\n[Broken]\r\nPort=x\r\n");
    home_.Write(QStringLiteral("DevCfg"), TcpDevice(1, "Analyser", test::FreeTcpPort(), 1, false));
    Service svc(home_.Path());
    ASSERT_TRUE(svc.Start(port_)) << svc.Errors().toStdString();
    Client c;
    ASSERT_TRUE(c.Connect(listenerPort));
    // Status and information are answered as on the command port.
    EXPECT_EQ(c.Ask("S:0"), QByteArray("1:0:0:0:0:0:0:0"));
    EXPECT_EQ(c.Ask("I:1"), QByteArray("DI:1;DN:Analyser;DT:0;|"));
    // A status listener answers T: with the not-recognised reply instead of dropping it.
    EXPECT_EQ(c.Ask("T:1"), QByteArray("Command: T:1Command not recognised - try again!"));
    EXPECT_TRUE(c.NoReplyTo("S:x"));
    // Checked on the command port: device 1 is still not running.
    EXPECT_EQ(svc.Ask("S:0"), QByteArray("1:0:0:0:0:0:0:0")); // "T:1" did nothing
}

TEST_F(ServiceHostTest, SerialDeviceThroughAMappedComNumber)
{
    // The test writes at the instrument path and the service reads the other end through COM7.
    const QString link = home_.File(QStringLiteral("ttyAnalyser"));
    test::SocatPair pair(home_.File(QStringLiteral("instrument")), link);
    ASSERT_TRUE(pair.Started()) << "socat is needed for this test";
    // SerialPorts maps COM7 to the link, which device 1 names by number as InCOMPort=7.
    WriteSettings("[SerialPorts]\r\nCOM7=" + link.toUtf8() + "\r\n");
    home_.Write(QStringLiteral("DevCfg"),
                "[1]\r\nDeviceName=Serial\r\nDeviceType=1\r\nAutostart=1\r\nInCOMPort=7\r\n"
                "WriteLog=2\r\n[2]\r\nDeviceName=Broken\r\nDeviceType=5\r\nAutostart=1\r\n");
    Service svc(home_.Path());
    ASSERT_TRUE(svc.Start(port_)) << svc.Errors().toStdString();
    ASSERT_TRUE(svc.WaitStatus("S:0", "1:1:0:0:0:0:0:0|2:0:0:0:0:0:0:0"));
    EXPECT_EQ(svc.Ask("I:1"),
              QByteArray("DI:1;DN:Serial;DT:1;AS:1;BD:0;UO:0;SP:0;BM:0;RT:0;IC:7;IB:9600;ID:8;IS:2;|"));
    QFile instrument(home_.File(QStringLiteral("instrument")));
    ASSERT_TRUE(instrument.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    instrument.write("R|1\r");
    // The fifth status field goes from 0 to 4 after the four bytes of R|1 and CR.
    ASSERT_TRUE(svc.WaitStatus("S:1", "1:1:0:0:4:0:0:0"));
    EXPECT_TRUE(Logs().contains("[RCV]: R|1\r"));
    // Port settings that can never work mark the device start-failed.
    EXPECT_TRUE(Logs().contains("Device type 5 is not known;Broken"));
}

TEST_F(ServiceHostTest, FailsToStartWhenTheCommandPortIsTaken)
{
    WriteSettings();
    QTcpServer squatter;
    // The test holds the port first, so the service cannot listen on it and must exit with code 1.
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, quint16(port_)));
    // Run directly, since the process is expected to end by itself.
    const test::ProcessResult r = [&] {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OVCTM_HOME"), home_.Path());
        p.setProcessEnvironment(env);
        p.start(kService, {});
        p.waitForFinished(15000);
        return test::ProcessResult{p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Cannot listen")) << r.err.toStdString();
}

TEST_F(ServiceHostTest, PidFileModeInstallsStartsOnceStopsAndUninstalls)
{
    WriteSettings();
    // Chooses the pid-file mode for the service manager created below.
    qputenv("OV_SERVICE_BACKEND", "pidfile");
    const QString pidFile = home_.File(QStringLiteral("ovdamgrsvc.pid"));
    const ServiceLocation where{kService, home_.Path(), true, 1};
    auto manager = CreateServiceManager(where);
    EXPECT_EQ(manager->State(), ServiceState::NotInstalled);
    QString error;
    // Starting fails before the service is installed.
    EXPECT_FALSE(manager->Start(&error));
    // Installing runs "ovdamgrsvc /INSTALL /SILENT", which writes the marker.
    ASSERT_TRUE(RunServiceSetup(where, true, &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(home_.File(QStringLiteral("ovdamgrsvc.installed"))));
    EXPECT_EQ(manager->State(), ServiceState::Stopped);
    ASSERT_TRUE(manager->Start(&error)) << error.toStdString();
    EXPECT_EQ(manager->State(), ServiceState::Running);
    // The pid of the process holding the pid file; 0 when none does, as checked after stop.
    const qint64 pid = TPidFile::HolderPid(pidFile);
    EXPECT_GT(pid, 0);
    Client c;
    ASSERT_TRUE(c.Connect(port_)); // ready when Start returned
    EXPECT_EQ(c.Ask("S:0"), QByteArray("0:0:0:0:0:0:0:0"));

    // A second instance with the same pid file refuses to start.
    const test::ProcessResult second =
        test::RunProcess(kService, {QStringLiteral("--daemon"), QStringLiteral("--pid-file"), pidFile});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.err.contains("Another instance")) << second.err.toStdString();

    ASSERT_TRUE(manager->Stop(&error)) << error.toStdString();
    EXPECT_EQ(manager->State(), ServiceState::Stopped);
    // Stopping removes the pid file.
    EXPECT_FALSE(QFileInfo::exists(pidFile));
    EXPECT_EQ(TPidFile::HolderPid(pidFile), 0);

    // A service that does not stop within the limit (here: held with SIGSTOP) is ended, but only
    // when the holder of the pid file is this service executable.
    const struct
    {
        const char* name;
        QString executable;
        bool killed;
    } cases[] = {
        {"another program holds the pid file", QFileInfo(QStringLiteral("/usr/bin/true")).canonicalFilePath(),
         false},
        {"the service itself", kService, true},
    };
    // Each case starts the service and freezes it with SIGSTOP so SIGTERM cannot end it, then
    // stops it through a manager naming the case's executable.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(manager->Start(&error)) << error.toStdString();
        const qint64 held = TPidFile::HolderPid(pidFile);
        ASSERT_GT(held, 0);
        ASSERT_EQ(::kill(pid_t(held), SIGSTOP), 0);
        // The holder of the pid file is compared with this executable before it is killed.
        auto stopper = CreateServiceManager({k.executable, home_.Path(), true, 1});
        EXPECT_EQ(stopper->Stop(&error), k.killed) << error.toStdString();
        // Not killed: the manager reports it and the holder keeps the pid file until SIGCONT lets
        // the pending SIGTERM end it, so the next case starts clean.
        if (!k.killed) {
            EXPECT_TRUE(error.contains(QStringLiteral("was not ended"))) << error.toStdString();
            EXPECT_EQ(TPidFile::HolderPid(pidFile), held);
            ::kill(pid_t(held), SIGCONT); // it takes the SIGTERM it was sent and ends
            ASSERT_TRUE(test::WaitFor([&] { return TPidFile::HolderPid(pidFile) == 0; }, 20000));
        }
        EXPECT_EQ(manager->State(), ServiceState::Stopped);
    }

    // Uninstalling returns the state to NotInstalled.
    ASSERT_TRUE(RunServiceSetup(where, false, &error)) << error.toStdString();
    EXPECT_EQ(manager->State(), ServiceState::NotInstalled);
    qunsetenv("OV_SERVICE_BACKEND");
}

TEST_F(ServiceHostTest, CommandLineInstallUninstallVersionAndHelp)
{
    const test::ProcessResult version = test::RunProcess(kService, {QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("ovdamgrsvc ")) << version.out.toStdString();
    const test::ProcessResult help = test::RunProcess(kService, {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("/INSTALL"));
    // An unknown option exits with code 2, unlike the 0 of version and help.
    EXPECT_EQ(test::RunProcess(kService, {QStringLiteral("--bogus")}).exitCode, 2);

    // Where systemd runs, /INSTALL would install a real unit, so the rest is skipped.
    if (SystemdRunning())
        GTEST_SKIP() << "systemd runs here: /INSTALL would install for real";
    const QString units = home_.File(QStringLiteral("units"));
    // Unit files go to a folder inside the temporary home.
    qputenv("OV_SYSTEMD_UNIT_DIR", QFile::encodeName(units));
    const test::ProcessResult install =
        test::RunProcess(kService, {QStringLiteral("/INSTALL"), QStringLiteral("/SILENT")});
    // A second, lowercase /install without /SILENT also exits 0 and prints to stdout.
    const test::ProcessResult loud = test::RunProcess(kService, {QStringLiteral("/install")});
    const test::ProcessResult uninstall =
        test::RunProcess(kService, {QStringLiteral("/UNINSTALL"), QStringLiteral("/SILENT")});
    // Uninstalling a second time fails with code 1 and a not-installed message.
    const test::ProcessResult again = test::RunProcess(kService, {QStringLiteral("/UNINSTALL")});
    qunsetenv("OV_SYSTEMD_UNIT_DIR");
    EXPECT_EQ(install.exitCode, 0);
    EXPECT_TRUE(install.out.isEmpty() && install.err.isEmpty());
    EXPECT_EQ(loud.exitCode, 0);
    EXPECT_TRUE(loud.out.contains("OVRTDA")) << loud.out.toStdString();
    EXPECT_EQ(uninstall.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(units + QStringLiteral("/OVRTDA.service")));
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains("not installed"));
}

// Peers that are not on the loopback address: a documentation address (192.0.2.1) given to the
// loopback adapter of a network namespace of the test's own.
TEST_F(ServiceHostTest, AnswersOnlyLoopbackPeersUnlessRemotePeersAreAllowed)
{
    // Outside the namespace, the test reruns itself inside a new network namespace and takes that
    // run's result; inside it, the code below runs.
    if (!test::InTestNetns()) {
        if (!test::NetnsAvailable())
            GTEST_SKIP() << "cannot create a network namespace here (needs root or CAP_SYS_ADMIN)";
        const test::NetnsRun run = test::RunCurrentTestInNetns();
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        // A skip inside the namespace run is passed on as a skip here.
        if (run.output.contains("[  SKIPPED ]"))
            GTEST_SKIP() << run.output.toStdString();
        return;
    }
    ASSERT_TRUE(test::SetUpTestNetns(false));
    // The extra address goes on the loopback adapter, so the service sees it as a non-loopback
    // peer.
    const test::ProcessResult r =
        test::RunProcess(QStringLiteral("ip"), {"addr", "add", "192.0.2.1/32", "dev", "lo"});
    if (r.exitCode != 0)
        GTEST_SKIP() << "cannot add an address: " << r.err.toStdString();
    for (const bool allow : {false, true}) {
        WriteSettings("Host=0.0.0.0\r\n" + QByteArray(allow ? "AllowRemoteClients=1\r\n" : ""));
        Service svc(home_.Path());
        ASSERT_TRUE(svc.Start(port_)) << svc.Errors().toStdString();
        Client local;
        ASSERT_TRUE(local.Connect(port_));
        EXPECT_EQ(local.Ask("S:0"), QByteArray("0:0:0:0:0:0:0:0"));
        Client remote;
        if (remote.Connect(port_, QStringLiteral("192.0.2.1"), QStringLiteral("192.0.2.1"))) {
            const auto reply = remote.Ask("S:0", 2000);
            EXPECT_EQ(reply.has_value(), allow);
        } else {
            EXPECT_FALSE(allow);
        }
        EXPECT_EQ(svc.Stop(), 0);
    }
}

} // namespace
} // namespace ov::acquisition_service
