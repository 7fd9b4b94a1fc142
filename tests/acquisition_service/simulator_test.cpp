// The instrument simulator ovsim over loopback against the message framing: E1381 messages with
// acknowledgements, retransmission after a bad checksum or a wrong frame number, long texts split
// with ETB, a connection dropped in the middle of a message, ovsim receiving a device's answer;
// and against the real ovdamgrsvc over TCP and over a serial pty pair made by socat, killed while
// captures are queued, and taking one session after the other.

#include "acquisition_service/message_framing.h"
#include "devices/checksum.h"
#include "tests/acquisition_service/service_test_support.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

using namespace ov::acquisition_service;
using namespace ov::devices;
using ov::test::WaitFor;

namespace {

[[maybe_unused]] const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new ov::test::QtApplicationEnvironment);

// A device's In port as a TCP server on loopback, feeding the framing of a bidirectional mode-2
// device (the E1381 receiver).
class LoopbackDevice : public TFramingHost
{
public:
    LoopbackDevice() : log_(dir_.filePath("DeviceLogs"), 1, 2)
    {
        record_.Number = 1;
        record_.DeviceName = "Sim";
        record_.BlockingMode = kModeAstm1381;
        record_.Bidirectional = true;
        record_.CheckSumAlgorithm = 0;
        record_.CaptureDirectory = dir_.filePath("capture");
        QDir().mkpath(record_.CaptureDirectory);
        framing_ = std::make_unique<TMessageFraming>(record_);
        framing_->Start(*this);
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, &context_, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                socket_ = s;
                framing_->InConnected();
                QObject::connect(s, &QTcpSocket::readyRead, &context_,
                                 [this, s] { framing_->InBytes(s->readAll()); });
            }
        });
    }
    ~LoopbackDevice() override { framing_->Stop(); }

    const DeviceRecord& Record() const override { return record_; }
    const ServiceSettings& Service() const override { return settings_; }
    const TDeviceLog& Log() const override { return log_; }
    bool WriteToInstrument(const QByteArray& bytes) override
    {
        return socket_ && socket_->write(bytes) == bytes.size();
    }
    void CountPolledBytes(qint64) override {}
    bool InConnected() const override { return socket_ != nullptr; }
    QObject* Context() override { return &context_; }

    QStringList Captures() const
    {
        QStringList out;
        const QDir d(record_.CaptureDirectory);
        for (const QString& n : d.entryList(QDir::Files, QDir::Name)) {
            QFile f(d.filePath(n));
            f.open(QIODevice::ReadOnly);
            out << QString::fromLatin1(f.readAll());
        }
        return out;
    }
    int Port() const { return server_.serverPort(); }
    bool Connected() const { return socket_ != nullptr; }
    // An answer for the instrument, sent by the E1381 state machine.
    void Answer(const QList<QByteArray>& frames) { framing_->SendFrames(frames); }
    QString Folder() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    DeviceRecord record_;
    ServiceSettings settings_;
    TDeviceLog log_;
    QObject context_;
    QTcpServer server_;
    QTcpSocket* socket_ = nullptr;
    std::unique_ptr<TMessageFraming> framing_;
};

struct SimRun
{
    int exitCode = -1;
    QByteArray output;
};

SimRun Finish(QProcess& sim)
{
    WaitFor([&] { return sim.state() == QProcess::NotRunning; }, 60000);
    return {sim.exitStatus() == QProcess::NormalExit ? sim.exitCode() : -1,
            sim.readAllStandardOutput() + sim.readAllStandardError()};
}

QStringList SimArgs(const LoopbackDevice& device, QStringList args)
{
    return args << "--connect" << QStringLiteral("127.0.0.1:%1").arg(device.Port()) << "--timeout"
                << "10000";
}

SimRun RunSim(LoopbackDevice& device, const QStringList& args)
{
    QProcess sim;
    sim.start(QStringLiteral(OVSIM_PATH), SimArgs(device, args));
    return Finish(sim);
}

QByteArray AstmFrame(int number, const QByteArray& text, char end)
{
    const QByteArray body = QByteArray::number(number) + text + end;
    return '\x02' + body + AstmFrameChecksum(body) + "\r\n";
}

// A program folder for the real service with one bidirectional device section (mode 2, the
// E1381 link state machine, unless `mode` says otherwise).
struct ServiceHome
{
    explicit ServiceHome(const QByteArray& device, const QByteArray& mainExtra = {}, int mode = 2)
    {
        capture = home.File("capture");
        QDir().mkpath(capture);
        home.Write("ovctm.ini", "[MasterComm]\r\nPort=" + QByteArray::number(ov::test::FreeTcpPort()) +
                                    "\r\n" + mainExtra);
        home.Write("DevCfg", "[1]\r\nDeviceName=Analyser\r\nAutostart=1\r\nReconnectTimerInterval=1\r\n"
                             "BlockingMode=" +
                                 QByteArray::number(mode) +
                                 "\r\nBidirectional=1\r\nCheckSumAlgorithm=0\r\nCaptureDirectory=" +
                                 capture.toLocal8Bit() + "\r\n" + device);
    }
    // `asUser`: run as that user (setpriv), as the service runs in production.
    void StartService(const QString& asUser = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("OVCTM_HOME", home.Path());
        service.setProcessEnvironment(env);
        if (asUser.isEmpty()) {
            service.start(QStringLiteral(OVDAMGRSVC_PATH), {});
            return;
        }
        const passwd* pw = ::getpwnam(asUser.toLocal8Bit().constData());
        ASSERT_NE(pw, nullptr);
        service.start(QStringLiteral("setpriv"),
                      {QStringLiteral("--reuid=%1").arg(pw->pw_uid),
                       QStringLiteral("--regid=%1").arg(pw->pw_gid), QStringLiteral("--clear-groups"),
                       QStringLiteral(OVDAMGRSVC_PATH)});
    }
    ~ServiceHome()
    {
        ::kill(pid_t(service.processId()), SIGTERM);
        if (!service.waitForFinished(20000))
            service.kill();
        service.waitForFinished();
    }
    qsizetype Captures() const { return QDir(capture).entryList(QDir::Files).size(); }
    // How often each QC number ("O|1|QC<n>|", as ovsim --qc numbers its messages) was captured.
    QHash<int, int> CapturedQcNumbers() const
    {
        static const QRegularExpression number(QStringLiteral("O\\|1\\|QC(\\d+)\\|"));
        QHash<int, int> count;
        const QDir dir(capture);
        for (const QString& name : dir.entryList(QDir::Files))
            ++count[number.match(QString::fromLatin1(ov::test::ReadAll(dir.filePath(name))))
                        .captured(1)
                        .toInt()];
        return count;
    }
    // Journal slots whose message is complete (its EOT journalled) and not released: captures
    // handed to the committer and not committed yet.
    int QueuedCaptures() const
    {
        int queued = 0;
        const QDir logs(home.File("DeviceLogs/1"));
        for (const QString& slot : logs.entryList({"journal*"}, QDir::Files))
            if (JournalUnsettled(ov::test::ReadAll(logs.filePath(slot))).contains('\x04'))
                ++queued;
        return queued;
    }

    ov::test::TempProgramFolder home;
    QString capture;
    QProcess service;
};

} // namespace

TEST(SimulatorTest, MessagesAreAcknowledgedAndCaptured)
{
    struct Case
    {
        const char* name;
        QStringList args;
        int captures;
        const char* inOutput;
    };
    const QList<Case> cases{
        {"plain", {"--qc", "--count", "3"}, 3, "sent 3 acknowledged 3"},
        {"bad checksum", {"--qc", "--count", "2", "--bad-checksum", "2"}, 2, "RCV <NAK>"},
        {"wrong frame number", {"--qc", "--wrong-number", "1"}, 1, "RCV <NAK>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackDevice device;
        const SimRun run = RunSim(device, c.args);
        EXPECT_EQ(run.exitCode, 0) << run.output.constData();
        EXPECT_TRUE(run.output.contains(c.inOutput)) << run.output.constData();
        EXPECT_TRUE(WaitFor([&] { return device.Captures().size() == c.captures; }, 10000));
        for (const QString& capture : device.Captures())
            EXPECT_TRUE(capture.startsWith(QLatin1String("\x02"
                                                         "1H|")) &&
                        capture.contains(QLatin1String("L|1|N\r\x03")));
    }
}

TEST(SimulatorTest, LongTextIsSplitWithEtbAndJoinedInTheCapture)
{
    LoopbackDevice device;
    QTemporaryDir dir;
    QFile file(dir.filePath("long.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("H|\\^&\nR|1|^^^GLU|" + QByteArray(600, '7') + "\nL|1|N\n");
    file.close();
    const SimRun run = RunSim(device, {file.fileName()});
    EXPECT_EQ(run.exitCode, 0) << run.output.constData();
    ASSERT_TRUE(WaitFor([&] { return device.Captures().size() == 1; }, 10000));
    const QByteArray capture = device.Captures().value(0).toLatin1();
    EXPECT_EQ(capture.count('\x17'), 2); // 3 frames: two ETB, one ETX
    EXPECT_EQ(capture.count('\x03'), 1);
    EXPECT_TRUE(capture.startsWith("\x02"
                                   "1H|"));
}

TEST(SimulatorTest, DroppedConnectionLosesOnlyTheCutMessage)
{
    LoopbackDevice device;
    QTemporaryDir dir;
    QFile file(dir.filePath("long.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("H|\\^&\nR|1|^^^GLU|" + QByteArray(600, '7') + "\nL|1|N\n");
    file.close();
    const SimRun cut = RunSim(device, {file.fileName(), "--disconnect-after", "2"});
    EXPECT_NE(cut.exitCode, 0);
    EXPECT_TRUE(cut.output.contains("DISCONNECTED"));
    // The instrument connects again and sends the message from its first frame.
    const SimRun again = RunSim(device, {file.fileName()});
    EXPECT_EQ(again.exitCode, 0) << again.output.constData();
    ASSERT_TRUE(WaitFor([&] { return device.Captures().size() == 1; }, 10000));
    EXPECT_EQ(device.Captures().value(0).count(QLatin1Char('\x02')), 3);
}

TEST(SimulatorTest, SimulatorReceivesTheDevicesAnswerWithARetransmittedFrame)
{
    LoopbackDevice device;
    QProcess sim;
    sim.start(QStringLiteral(OVSIM_PATH), SimArgs(device, {"--qc", "--receive", "1", "--nak-frame", "2"}));
    ASSERT_TRUE(WaitFor([&] { return device.Captures().size() == 1; }, 20000));
    // The query is in; the device answers with two frames, the second refused once by ovsim.
    device.Answer({AstmFrame(1, "H|\\^&\r", '\x17'), AstmFrame(2, "L|1|N\r", '\x03')});
    const SimRun run = Finish(sim);
    EXPECT_EQ(run.exitCode, 0) << run.output.constData();
    EXPECT_TRUE(run.output.contains("RECEIVED H|\\^&<CR>L|1|N<CR>")) << run.output.constData();
    EXPECT_EQ(run.output.count("RCV <STX>2L|1|N"), 2) << run.output.constData();
    EXPECT_TRUE(run.output.contains("received 1"));
}

TEST(SimulatorTest, RealServiceCapturesAcknowledgedMessages)
{
    const int instrumentPort = ov::test::FreeTcpPort();
    ServiceHome home("DeviceType=0\r\nInTCPHost=127.0.0.1\r\nInTCPPort=" +
                     QByteArray::number(instrumentPort) + "\r\nInTCPPortType=0\r\nInPortPingInterval=0\r\n");
    // The instrument listens; the service connects to it.
    QProcess sim;
    sim.start(QStringLiteral(OVSIM_PATH), {"--listen", QString::number(instrumentPort), "--qc", "--count",
                                           "3", "--bad-checksum", "2", "--timeout", "30000"});
    ASSERT_TRUE(sim.waitForStarted(5000));
    home.StartService();
    const SimRun run = Finish(sim);
    EXPECT_EQ(run.exitCode, 0) << run.output.constData();
    EXPECT_TRUE(run.output.contains("sent 3 acknowledged 3")) << run.output.constData();
    EXPECT_TRUE(WaitFor([&] { return home.Captures() == 3; }, 10000));
    // Only complete captures are visible: no hidden temporary file is left.
    EXPECT_EQ(QDir(home.capture).entryList(QDir::Hidden | QDir::Files).size(), 3);
}

// The instrument on a serial line: a pty pair made by socat, one end named as the device's COM
// port in "ovctm.ini", the other opened by ovsim.
TEST(SimulatorTest, RealServiceOverASerialPtyPair)
{
    ov::test::TempProgramFolder ptys;
    const QString instrumentEnd = ptys.File("instrument");
    const QString serviceEnd = ptys.File("ttyAnalyser");
    ov::test::SocatPair pair(instrumentEnd, serviceEnd);
    if (!pair.Started())
        GTEST_SKIP() << "socat is needed for this test";
    ServiceHome home("DeviceType=1\r\nInCOMPort=7\r\nInBitsPerSecond=9600\r\nWriteLog=1\r\n",
                     "[SerialPorts]\r\nCOM7=" + serviceEnd.toLocal8Bit() + "\r\n");
    home.StartService();
    ASSERT_TRUE(WaitFor(
        [&] {
            return ov::test::ReadLogs(home.home.File("DeviceLogs"))
                .contains("rsDeviceInPortConnectedSuccessfully");
        },
        20000));
    QProcess sim;
    sim.start(QStringLiteral(OVSIM_PATH), {"--serial", instrumentEnd, "--qc", "--count", "3",
                                           "--wrong-number", "3", "--timeout", "20000"});
    const SimRun run = Finish(sim);
    EXPECT_EQ(run.exitCode, 0) << run.output.constData();
    EXPECT_TRUE(run.output.contains("sent 3 acknowledged 3")) << run.output.constData();
    EXPECT_TRUE(run.output.contains("RCV <NAK>")) << run.output.constData();
    EXPECT_TRUE(WaitFor([&] { return home.Captures() == 3; }, 10000));
}

// The service killed while captures are queued for the committer: the instrument (ovsim,
// acknowledging mode 3) has been told its messages were received, their frames are journalled,
// the commit is behind. After the restart every acknowledged message comes out once, and nothing
// comes out twice.
TEST(SimulatorTest, RealServiceKilledWithCapturesQueuedWritesEachAcknowledgedMessageOnce)
{
    const int port = ov::test::FreeTcpPort();
    ServiceHome home("DeviceType=0\r\nInTCPHost=127.0.0.1\r\nInTCPPort=" + QByteArray::number(port) +
                         "\r\nInTCPPortType=1\r\nInPortPingInterval=0\r\n",
                     {}, 3);
    home.StartService();
    ASSERT_TRUE(WaitFor([&] { return ov::test::TcpListening(port); }, 20000));
    QProcess sim;
    sim.start(QStringLiteral(OVSIM_PATH), {"--connect", QStringLiteral("127.0.0.1:%1").arg(port), "--qc",
                                           "--count", "100000", "--quiet", "--timeout", "5000"});
    // Stopped where captures are queued and some are written already; killed there.
    const pid_t service = pid_t(home.service.processId());
    int queued = 0;
    const bool caught = WaitFor(
        [&] {
            ::kill(service, SIGSTOP);
            queued = home.QueuedCaptures();
            if (queued > 0 && home.Captures() >= 20)
                return true;
            ::kill(service, SIGCONT);
            return false;
        },
        30000);
    ASSERT_TRUE(caught) << "no capture was ever seen queued";
    ::kill(service, SIGKILL);
    home.service.waitForFinished(10000);
    const SimRun run = Finish(sim);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("sent (\\d+) acknowledged (\\d+)"))
                                          .match(QString::fromLatin1(run.output));
    ASSERT_TRUE(m.hasMatch()) << run.output.constData();
    const int sent = m.captured(1).toInt();
    const int acknowledged = m.captured(2).toInt();
    const qsizetype before = home.Captures();

    home.StartService();
    ASSERT_TRUE(WaitFor(
        [&] {
            const QHash<int, int> numbers = home.CapturedQcNumbers();
            for (int n = 1; n <= acknowledged; ++n)
                if (!numbers.contains(n))
                    return false;
            return home.QueuedCaptures() == 0;
        },
        30000));
    // Each acknowledged message once; the one in progress at most once; none that was not sent.
    const QHash<int, int> numbers = home.CapturedQcNumbers();
    for (auto it = numbers.cbegin(); it != numbers.cend(); ++it) {
        EXPECT_EQ(it.value(), 1) << "message " << it.key();
        EXPECT_TRUE(it.key() >= 1 && it.key() <= sent) << "message " << it.key();
    }
    EXPECT_GE(home.Captures(), qsizetype(acknowledged));
    // The queued captures were settled from the journal: written now, or found written already.
    const QByteArray log = ov::test::ReadLogs(home.home.File("DeviceLogs"));
    EXPECT_TRUE(log.contains(";rsRecoveredJournalCapture") ||
                log.contains(";rsJournalCaptureAlreadyWritten;"))
        << queued << " captures were queued; " << before << " were written before the kill\n"
        << log.constData();
}

// An instrument that opens a connection for every message, one right after the other: each session
// is taken at once, none is refused.
TEST(SimulatorTest, RealServiceTakesSessionsBackToBack)
{
    const int port = ov::test::FreeTcpPort();
    ServiceHome home("DeviceType=0\r\nInTCPHost=127.0.0.1\r\nInTCPPort=" + QByteArray::number(port) +
                         "\r\nInTCPPortType=1\r\nInPortPingInterval=0\r\n",
                     {}, 3);
    home.StartService();
    ASSERT_TRUE(WaitFor([&] { return ov::test::TcpListening(port); }, 20000));
    QProcess sim;
    sim.start(QStringLiteral(OVSIM_PATH),
              {"--connect", QStringLiteral("127.0.0.1:%1").arg(port), "--qc", "--count", "20",
               "--session-per-message", "--quiet", "--timeout", "10000"});
    const SimRun run = Finish(sim);
    EXPECT_EQ(run.exitCode, 0) << run.output.constData();
    EXPECT_TRUE(run.output.contains("sent 20 acknowledged 20")) << run.output.constData();
    EXPECT_TRUE(run.output.contains("sessions 20 refused 0")) << run.output.constData();
    EXPECT_TRUE(WaitFor([&] { return home.Captures() == 20; }, 10000));
}

// The service, as an unprivileged user, cannot write its device folder (journal, spool) nor the
// capture folder, as with a program folder it may not write or a full disk: the instrument's
// frames are refused, never acknowledged, so the instrument keeps its message; the failure is
// logged once. Once the folders can be written again, the message the instrument sends again is
// acknowledged and captured once, without a restart.
TEST(SimulatorTest, RealServiceRefusesFramesItCannotJournalAndRecoversWithTheDisk)
{
    const bool root = ov::test::RunningAsRoot();
    const QString user = root ? ov::test::UnprivilegedUser() : QString();
    if (root && user.isEmpty())
        GTEST_SKIP() << "no unprivileged user to run the service as";
    const int port = ov::test::FreeTcpPort();
    ServiceHome home("DeviceType=0\r\nInTCPHost=127.0.0.1\r\nInTCPPort=" + QByteArray::number(port) +
                         "\r\nInTCPPortType=1\r\nInPortPingInterval=0\r\n",
                     {}, 3);
    // Its settings readable and its error log writable; its device folder and captures not.
    const QString logs = home.home.File("DeviceLogs");
    const QString deviceFolder = home.home.File("DeviceLogs/1");
    ASSERT_TRUE(QDir().mkpath(deviceFolder));
    auto mode = [](const QString& path, mode_t m) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), m), 0);
    };
    mode(home.home.Path(), 0755);
    mode(logs, 0777);
    mode(deviceFolder, 0555);
    mode(home.capture, 0555);
    home.StartService(user);
    ASSERT_TRUE(WaitFor([&] { return ov::test::TcpListening(port); }, 20000));

    QTcpSocket instrument;
    instrument.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(instrument.waitForConnected(5000));
    auto exchange = [&](const QByteArray& bytes) {
        instrument.write(bytes);
        QByteArray answer;
        WaitFor(
            [&] {
                answer += instrument.readAll();
                return !answer.isEmpty();
            },
            10000);
        return answer;
    };
    const QByteArray h = AstmFrame(1, "H|\\^&\r", 3);
    const QByteArray l = AstmFrame(2, "L|1|N\r", 3);
    EXPECT_EQ(exchange("\x05"), QByteArray("\x06"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(exchange(h), QByteArray("\x15")) << "attempt " << i;
    instrument.write("\x04"); // the instrument gives up and keeps the message
    ASSERT_TRUE(
        WaitFor([&] { return ov::test::ReadLogs(logs).contains("rsJournalWriteFailed;Analyser;"); }, 10000));
    EXPECT_EQ(ov::test::ReadLogs(logs).count("rsJournalWriteFailed;Analyser;"), 1);
    EXPECT_EQ(home.Captures(), 0);

    mode(deviceFolder, 0777);
    mode(home.capture, 0777);
    EXPECT_EQ(exchange("\x05"), QByteArray("\x06"));
    EXPECT_EQ(exchange(h), QByteArray("\x06"));
    EXPECT_EQ(exchange(l), QByteArray("\x06"));
    instrument.write("\x04");
    ASSERT_TRUE(WaitFor([&] { return home.Captures() == 1; }, 10000));
    const QDir capture(home.capture);
    EXPECT_EQ(ov::test::ReadAll(capture.filePath(capture.entryList(QDir::Files).value(0))), h + l + "\x04");
    EXPECT_TRUE(WaitFor(
        [&] { return ov::test::ReadLogs(logs).contains("rsJournalWriteRecovered;Analyser;"); }, 5000));
}
