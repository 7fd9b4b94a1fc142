// A bidirectional "VIZUZO" device in the real ovdamgrsvc, with ovsim as the instrument over TCP:
// each result imported through ovimport-host and the reference component into a SQLite QC
// database and answered; "L:" and "C:"; a component missing at start; the service killed between
// an import and its answer.

#include "devices/char_names.h"
#include "tests/acquisition_service/service_test_support.h"
#include "tests/support/test_support.h"
#include "tests/tools/import_component/import_component_fixture.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using ov::test::WaitFor;

[[maybe_unused]] const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new ov::test::QtApplicationEnvironment);

QString L(const char* text)
{
    return QString::fromUtf8(text);
}

const QByteArray kExchange = "H|\\^&|||ANALYZER^1.0|||||||P|1|20240315103500\r"
                             "O|1|LOT123||^^^GLU|R\r"
                             "R|1|^^^GLU|98.5|mg/dL||N||F||OPER1||20240315103000|INST01\r"
                             "C|1|I|^Lot ok|G\r"
                             "L|1|N\r";
const QByteArray kUnmapped = "H|\\^&|||ANALYZER^1.0|||||||P|1|20240315103500\r"
                             "O|1|LOT123||^^^XYZ|R\r"
                             "R|1|^^^XYZ|4.2|mmol/L||N||F||OPER1||20240315103000|INST01\r"
                             "L|1|N\r";
const QByteArray kTXML = "<?xml version=\"1.0\"?>\n<CONFIG BDMode=\"VIZUZO_1\">\n"
                         " <QCHARBORLOT control_type=\"8\" key=\"LOT123\" code_value=\"45001;1;Y\"/>\n"
                         " <QCHARBORINST control_type=\"8\" key=\"INST01\" code_value=\"310;12;0;N;Y\"/>\n"
                         " <QCHARBORTEST control_type=\"8\" key=\"310;12;GLU -- mg/dL\" "
                         "code_value=\"1001;27;15;6;5;0;Y\" is_qual=\"N\"/>\n%1</CONFIG>\n";

class BDServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        install_ = home_.File(L("qc"));
        ASSERT_TRUE(QDir().mkpath(install_));
        ::chmod(QFile::encodeName(install_).constData(), 0755);
        const QString library = install_ + L("/ComponentForImport.so");
        ASSERT_TRUE(QFile::copy(L(OV_IMPORT_COMPONENT), library));
        ::chmod(QFile::encodeName(library).constData(), 0755);
        registry_ =
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\ComponentForImport.ImportComponent]\r\nLibrary=" +
            library.toUtf8() + "\r\n";
        db_ = home_.File(L("QCDAO.MDB"));
        ASSERT_TRUE(ov::test::CreateBidirectionalImportDatabase(db_));
        txml_ = home_.Write(L("bd.txml"), QByteArray(kTXML).replace("%1", ""));
        capture_ = home_.File(L("capture"));
        QDir().mkpath(capture_);
        commandPort_ = ov::test::FreeTcpPort();
        devicePort_ = ov::test::FreeTcpPort();
        home_.Write(L("ovctm.ini"), "[MasterComm]\r\nPort=" + QByteArray::number(commandPort_) +
                                        "\r\nTransformerBDFrameForEachRecord=1\r\nImportTimeOut=20\r\n");
        connection_ = "Initial Catalog=;Data Source=" + db_.toUtf8() + ";Integrated Security=true;";
        home_.Write(L("DevCfg"),
                    "[1]\r\nDeviceName=Vizuzo\r\nDeviceType=0\r\nAutostart=1\r\nInTCPHost=127.0.0.1\r\n"
                    "InTCPPort=" +
                        QByteArray::number(devicePort_) +
                        "\r\nInTCPPortType=1\r\nInPortPingInterval=0\r\nWriteLog=2\r\n"
                        "ReconnectTimerInterval=1\r\nCaptureDirectory=" +
                        capture_.toUtf8() + "\r\nTransformerBDMode=VIZUZO_1\r\nTXMLFile=" + txml_.toUtf8() +
                        "\r\nImportConnectionString=" + connection_ + "\r\n");
    }

    void TearDown() override { StopService(SIGKILL); }

    bool StartService()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(L("OVCTM_HOME"), home_.Path());
        service_.setProcessEnvironment(env);
        service_.start(L(OVDAMGRSVC_PATH), {});
        return service_.waitForStarted(5000) &&
               WaitFor([&] { return service_.state() != QProcess::Running || Ask("S:1").has_value(); },
                       15000) &&
               service_.state() == QProcess::Running;
    }

    void StopService(int signal)
    {
        if (service_.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(service_.processId()), signal);
        if (!service_.waitForFinished(20000)) {
            service_.kill();
            service_.waitForFinished();
        }
    }

    std::optional<QByteArray> Ask(const QByteArray& command)
    {
        QTcpSocket s;
        s.connectToHost(L("127.0.0.1"), quint16(commandPort_));
        if (!s.waitForConnected(2000))
            return std::nullopt;
        s.write(command + "\r\n");
        QByteArray reply;
        while (!reply.contains("\r\n") && s.waitForReadyRead(2000))
            reply += s.readAll();
        if (!reply.contains("\r\n"))
            return std::nullopt;
        return reply.left(reply.indexOf("\r\n"));
    }

    // Sends a command that has no reply (a status request behind it shows it was taken).
    // Control commands go through the service's Unix socket (the TCP port takes status only).
    void Command(const QByteArray& command)
    {
        QLocalSocket s;
        s.connectToServer(home_.File(L("ovdamgrsvc.sock")));
        ASSERT_TRUE(s.waitForConnected(2000));
        s.write(command + "\r\nS:-7\r\n");
        QByteArray reply;
        while (!reply.contains("\r\n") && s.waitForReadyRead(5000))
            reply += s.readAll();
        ASSERT_EQ(reply, QByteArray("0:0:0:0:0:0:0:0\r\n"));
    }

    // ovsim sends the message (one record per frame) and waits for the answer; its output.
    ov::test::ProcessResult Send(const QByteArray& message)
    {
        const QString file = home_.Write(L("message.txt"), message);
        return ov::test::RunProcess(L(OVSIM_PATH),
                                    {L("--connect"), L("127.0.0.1:%1").arg(devicePort_), L("--record-frames"),
                                     L("--answers"), L("--quiet"), L("--timeout"), L("30000"), file},
                                    {}, 90000);
    }

    static QByteArray Answer(const QByteArray& text)
    {
        return "ANSWER " + ov::devices::BytesToCharNames(text).toLatin1() + "\n";
    }

    qint64 Rows() { return ov::test::SqliteValue(db_, L("select count(*) from QCResult")).toLongLong(); }
    QByteArray Logs() const { return ov::test::ReadLogs(home_.File(L("DeviceLogs"))); }
    QStringList Captures() const { return QDir(capture_).entryList(QDir::Files); }

    ov::test::TempProgramFolder home_;
    QString install_, db_, txml_, capture_;
    QByteArray registry_, connection_;
    int commandPort_ = 0, devicePort_ = 0;
    QProcess service_;
};

TEST_F(BDServiceTest, TheInstrumentIsAnsweredAndLAndCReachTheDevice)
{
    home_.Write(L("registry.ini"), registry_);
    ASSERT_TRUE(StartService()) << service_.readAllStandardError().toStdString();
    ASSERT_TRUE(WaitFor([&] { return ov::test::TcpListening(devicePort_); }, 15000)) << Logs().toStdString();

    ov::test::ProcessResult r = Send(kExchange);
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString() << Logs().toStdString();
    const QByteArray answered = "H|\\^&|||ANALYZER^1.0|||||||P|1|20240315103500\r"
                                "O|1|LOT123||^^^GLU|R\r"
                                "R|1|^^^GLU|98.5|mg/dL||N||F||OPER1||20240315103000|INST01\r"
                                "C|1|I|^Lot ok|G\r"
                                "S|1|||||I^\r"
                                "L|1|N\r";
    EXPECT_TRUE(r.out.startsWith(Answer(answered))) << r.out.toStdString();
    EXPECT_EQ(Rows(), 1);
    EXPECT_TRUE(Logs().contains("rsHaveDataToSend;Vizuzo;"));
    EXPECT_TRUE(Captures().isEmpty());

    // Unmapped: a problem answer, and the capture text (not the raw frames) is captured.
    r = Send(kUnmapped);
    EXPECT_TRUE(r.out.contains("S|1|||||P^UndefinedTest<CR>")) << r.out.toStdString();
    ASSERT_TRUE(WaitFor([&] { return Captures().size() == 1; }, 10000));
    QFile capture(QDir(capture_).filePath(Captures().front()));
    ASSERT_TRUE(capture.open(QIODevice::ReadOnly));
    EXPECT_EQ(capture.readAll(), kUnmapped);

    // "L:1" after XYZ is mapped: the next message imports it.
    home_.Write(L("bd.txml"),
                QByteArray(kTXML).replace("%1", " <QCHARBORTEST control_type=\"8\" "
                                                "key=\"310;12;XYZ -- mmol/L\" "
                                                "code_value=\"1001;27;15;6;5;0;Y\" is_qual=\"N\"/>\n"));
    Command("L:1");
    EXPECT_TRUE(Logs().contains("rsDeviceTXMLRefreshRequested;Vizuzo"));
    r = Send(kUnmapped);
    EXPECT_TRUE(r.out.contains("S|1|||||I^<CR>")) << r.out.toStdString();
    EXPECT_EQ(Rows(), 2);

    // "C:" with a key that would load a library is refused (the device keeps its string), the
    // password is never written; a good string is taken.
    Command("C:1:Driver=/tmp/evil.so;Data Source=x;Password=hunter2");
    EXPECT_TRUE(Logs().contains("rsDeviceConnectionStringRefused;Vizuzo;the key \"Driver\" is not allowed"));
    EXPECT_FALSE(Logs().contains("hunter2"));
    Command("C:1:" + connection_);
    EXPECT_TRUE(Logs().contains("rsDeviceConnectionStringRefreshRequested;Vizuzo"));
    r = Send(kExchange);
    EXPECT_TRUE(r.out.startsWith(Answer(answered))) << r.out.toStdString();
    EXPECT_EQ(Rows(), 2); // the same result again: no second row
}

TEST_F(BDServiceTest, AComponentMissingAtStartHoldsTheDevice)
{
    ASSERT_TRUE(StartService()) << service_.readAllStandardError().toStdString();
    EXPECT_TRUE(WaitFor([&] { return Ask("S:1") == QByteArray("1:-1:0:0:0:0:0:0"); }, 10000));
    EXPECT_TRUE(Logs().contains("rsErrorOccurredStartingBDDevice;Vizuzo;ImportDLLNotReady-ImportDLLError:"))
        << Logs().toStdString();
}

TEST_F(BDServiceTest, AKillBetweenImportAndAnswerLeavesOneRow)
{
    home_.Write(L("registry.ini"), registry_);
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(WaitFor([&] { return ov::test::TcpListening(devicePort_); }, 15000));
    const QString file = home_.Write(L("message.txt"), kExchange);
    QProcess sim;
    sim.start(L(OVSIM_PATH), {L("--connect"), L("127.0.0.1:%1").arg(devicePort_), L("--record-frames"),
                              L("--answers"), L("--quiet"), L("--timeout"), L("5000"), file});
    // Killed as soon as the row is there: the answer has not gone out, or only just.
    ASSERT_TRUE(WaitFor([&] { return Rows() == 1; }, 30000));
    StopService(SIGKILL);
    sim.waitForFinished(20000);
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(WaitFor([&] { return ov::test::TcpListening(devicePort_); }, 15000));
    // The instrument had no answer: it sends the message again.
    const ov::test::ProcessResult r = Send(kExchange);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("S|1|||||I^<CR>")) << r.out.toStdString();
    EXPECT_EQ(Rows(), 1);
}

// Results that got E (a database locked past ImportTimeOut) and messages that came while the device
// was not ready ("C:" with a database that is not there) are kept and taken up before the next
// message once the database can be reached.
TEST_F(BDServiceTest, KeptResultsAndMessagesAreTakenUpLater)
{
    home_.Write(L("registry.ini"), registry_);
    home_.Write(L("ovctm.ini"), "[MasterComm]\r\nPort=" + QByteArray::number(commandPort_) +
                                    "\r\nTransformerBDFrameForEachRecord=1\r\nImportTimeOut=1\r\n");
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(WaitFor([&] { return ov::test::TcpListening(devicePort_); }, 15000));
    {
        QSqlDatabase lock = QSqlDatabase::addDatabase(L("QSQLITE"), L("lock"));
        lock.setDatabaseName(db_);
        ASSERT_TRUE(lock.open());
        QSqlQuery q(lock);
        ASSERT_TRUE(q.exec(L("begin exclusive")));
        const ov::test::ProcessResult r = Send(kExchange);
        EXPECT_TRUE(r.out.contains("S|1|||||E^the<SP>import<SP>component<SP>did<SP>not<SP>answer"))
            << r.out.toStdString();
        q.exec(L("rollback"));
        lock.close();
    }
    QSqlDatabase::removeDatabase(L("lock"));
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(Send(kUnmapped).out.contains("P^UndefinedTest"));
    EXPECT_EQ(Rows(), 1); // the kept result, imported before the message
    EXPECT_TRUE(Logs().contains("rsBDRetryDone;Vizuzo;result_"));

    // A string the component cannot use (no data source): the device is not ready.
    Command("C:1:Initial Catalog=qc;Integrated Security=true;");
    QByteArray other = kExchange;
    other.replace("98.5", "99.5");
    const ov::test::ProcessResult notReady = Send(other);
    EXPECT_TRUE(notReady.out.contains("S|1|||||E^ImportDLLNotReady<CR>L|1|E<CR>"))
        << notReady.out.toStdString();
    Command("C:1:" + connection_);
    EXPECT_TRUE(Send(kUnmapped).out.contains("P^UndefinedTest"));
    EXPECT_EQ(Rows(), 2); // the kept message, processed without an answer
    EXPECT_TRUE(Logs().contains("rsBDSpooledMessageProcessed;Vizuzo;message_"));
    EXPECT_TRUE(QDir(home_.File(L("DeviceLogs/1/bdspool"))).entryList(QDir::Files).isEmpty());
}

} // namespace
