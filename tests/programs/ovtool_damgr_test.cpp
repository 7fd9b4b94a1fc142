// ovtool's service and device verbs against the real service (pid-file backend) in a temporary
// program folder.

#include "tests/support/line_server.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace ov::test;

namespace {

// Every call waits up to 60000 ms; program lets a test run a copy of ovtool from another folder.
ProcessResult Ovtool(const QStringList& args, const QString& program = QStringLiteral(OVTOOL_PATH))
{
    return RunProcess(program, args, {}, 60000);
}

// Splits a command line at spaces and drops empty pieces, so no single argument may contain a
// space.
QStringList Args(const QString& line)
{
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Listens on port 0 so the system picks an unused local port and returns it; the server closes on
// return, so the port is only likely to stay free.
int FreePort()
{
    QTcpServer s;
    EXPECT_TRUE(s.listen(QHostAddress::LocalHost, 0));
    return s.serverPort();
}

QByteArray Device(int n, const QByteArray& name, int port, const QByteArray& extra = {})
{
    return "[" + QByteArray::number(n) + "]\r\nDeviceName=" + name +
           "\r\nDeviceType=0\r\nAutostart=0\r\nInTCPHost=127.0.0.1\r\nInTCPPort=" + QByteArray::number(port) +
           "\r\nInTCPPortType=1\r\nInPortPingInterval=0\r\nWriteLog=1\r\n" + extra;
}

// The pid-file service backend is selected through the environment for each test. TearDown stops
// any service the test started before clearing the variable, so a failing test does not leave the
// service running.
class OvtoolDamgr : public ::testing::Test
{
protected:
    void SetUp() override { qputenv("OV_SERVICE_BACKEND", "pidfile"); }
    void TearDown() override
    {
        Ovtool(Args(QStringLiteral("service stop")));
        qunsetenv("OV_SERVICE_BACKEND");
    }
    TempProgramFolder home_;
};

TEST_F(OvtoolDamgr, ServiceAndDeviceVerbsWithTheRealService)
{
    // The service and each device get their own free port, so the service and both In ports can
    // open without clashing.
    home_.Write(QStringLiteral("ovctm.ini"),
                "[MasterComm]\r\nPort=" + QByteArray::number(FreePort()) + "\r\nServiceStopTimeout=10\r\n");
    home_.Write(
        QStringLiteral("DevCfg"),
        Device(1, "Listener", FreePort()) +
            Device(2, "Query", FreePort(), "TransformerBDMode=ASTM_Query\r\nImportConnectionString=x\r\n"));

    struct Step
    {
        const char* args;
        int exitCode;
        QByteArray out;
    };
    // Steps run in order and build on each other: status answers not installed before install,
    // devices status exits 3 while nothing answers, and the refused delete relies on device 1
    // having just been connected.
    const Step steps[] = {
        {"service status", 0, "not installed\n"},
        {"devices status", 3, ""},
        {"service install", 0, "stopped\n"},
        {"service start", 0, "running\n"},
        {"service status", 0, "running\n"},
        {"devices status", 0, "1\tListener\t0\t0\tNot connected\n2\tQuery\t0\t0\tNot connected\n"},
        {"devices status 2", 0, "2\tQuery\t0\t0\tNot connected\n"},
        {"devices status 9", 1, ""},
        {"devices status x", 2, ""},
        // Returns once the state is not 0: -1 while the port opens, then 2 (listening).
        {"devices connect 1", 0, ""},
        // The window's rule: no import component here, so a bidirectional device is refused.
        {"devices connect 2", 1, ""},
        {"devices delete 1", 1, ""}, // connected
        {"devices disconnect 1 --wait 20", 0, "1\tListener\t0\t0\tNot connected\n"},
        {"service stop", 0, "stopped\n"},
        {"devices status", 3, ""},
        {"service uninstall", 0, "not installed\n"},
    };
    for (const Step& s : steps) {
        const ProcessResult r = Ovtool(Args(QString::fromUtf8(s.args)));
        EXPECT_EQ(r.exitCode, s.exitCode) << s.args << ": " << r.err.toStdString();
        // Output is compared exactly when a step lists some, and must be empty for successful
        // steps that list none, except connect 1, whose output is checked separately.
        if (!s.out.isEmpty() || (s.exitCode == 0 && QByteArray(s.args) != "devices connect 1")) {
            EXPECT_EQ(r.out, s.out) << s.args;
        }
        if (QByteArray(s.args) == "devices connect 1") {
            // The state is caught mid-change, so either snapshot is accepted: third column 2 with
            // Waiting client connection, or -1 with Attempting to connect.
            EXPECT_TRUE(r.out == "1\tListener\t2\t0\tWaiting client connection\n" ||
                        r.out == "1\tListener\t-1\t0\tAttempting to connect\n")
                << r.out.toStdString();
        }
        if (QByteArray(s.args) == "devices connect 2") {
            EXPECT_TRUE(r.err.contains("Cannot run Bidirectional device since import is not ready."))
                << r.err.toStdString();
        }
        // Exit 3 always comes with the message that the service cannot be reached.
        if (s.exitCode == 3) {
            EXPECT_TRUE(r.err.contains("Unable to connect to Service")) << r.err.toStdString();
        }
    }

    // The device log as the viewer renders it: time, then the key's text with its parameters.
    const ProcessResult log = Ovtool(Args(QStringLiteral("devices log 1")));
    // Every log line must begin with a time to the millisecond followed by a non-space character,
    // and at least one must name the listener's waiting message.
    ASSERT_EQ(log.exitCode, 0) << log.err.toStdString();
    const QStringList lines = QString::fromUtf8(log.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines) {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d \\S"))
                        .match(line)
                        .hasMatch())
            << line.toStdString();
    }
    EXPECT_TRUE(lines.contains(
        QRegularExpression(QStringLiteral(".* Listener: the In port is waiting for a client\\."))))
        << log.out.toStdString();
    // An eight-digit date exits 1 here, while the dashed form is a usage error with exit 2.
    EXPECT_EQ(Ovtool(Args(QStringLiteral("devices log 1 19990101"))).exitCode, 1);
    EXPECT_EQ(Ovtool(Args(QStringLiteral("devices log 1 1999-01-01"))).exitCode, 2);
}

// Captures not yet written stay with the device's number unless moved aside: without --yes
// nothing is deleted; with it they go to DeviceLogs/Deleted/<n>_<time>/ and only the section and
// the logs are removed.
TEST_F(OvtoolDamgr, DeleteKeepsCapturesNotYetWritten)
{
    // Nothing starts the service in this test; delete acts on DevCfg and the DeviceLogs folders.
    home_.Write(QStringLiteral("ovctm.ini"),
                "[MasterComm]\r\nPort=" + QByteArray::number(FreePort()) + "\r\n");
    home_.Write(QStringLiteral("DevCfg"), Device(1, "Keep", FreePort()) + Device(3, "Gone", FreePort()));
    // Device 1 gets a dated log, a spool capture and two journal files, a layout for which the
    // refusal below reports 2 captures; device 3 gets only a log.
    home_.Write(QStringLiteral("DeviceLogs/1/20260101.log"), "10:00:00.000;rsX\r\n");
    home_.Write(QStringLiteral("DeviceLogs/1/spool/cap1"), "H|\r");
    home_.Write(QStringLiteral("DeviceLogs/1/journal"), "frames");
    home_.Write(QStringLiteral("DeviceLogs/1/journal.1"), "");
    home_.Write(QStringLiteral("DeviceLogs/3/20260101.log"), "10:00:00.000;rsX\r\n");
    // DevCfg is kept as bytes to prove the refused delete leaves it identical.
    const QByteArray before = ReadAll(home_.File(QStringLiteral("DevCfg")));

    const ProcessResult asked = Ovtool(Args(QStringLiteral("devices delete 1")));
    EXPECT_EQ(asked.exitCode, 1);
    EXPECT_TRUE(asked.err.contains("Device Keep has 2 capture(s) not yet written."))
        << asked.err.toStdString();
    EXPECT_EQ(ReadAll(home_.File(QStringLiteral("DevCfg"))), before);
    EXPECT_TRUE(QFileInfo::exists(home_.File(QStringLiteral("DeviceLogs/1/spool/cap1"))));

    const ProcessResult yes = Ovtool(Args(QStringLiteral("devices delete 1 --yes")));
    EXPECT_EQ(yes.exitCode, 0) << yes.err.toStdString();
    EXPECT_EQ(yes.out, "1\n");
    const QStringList moved =
        QDir(home_.File(QStringLiteral("DeviceLogs/Deleted"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(moved.size(), 1);
    // The aside folder is named with the device number, an underscore and fourteen digits; spool
    // and journal contents arrive intact and DeviceLogs/1 no longer exists.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^1_\\d{14}$")).match(moved[0]).hasMatch())
        << moved[0].toStdString();
    const QString aside = home_.File(QStringLiteral("DeviceLogs/Deleted/") + moved[0]);
    EXPECT_EQ(ReadAll(aside + QStringLiteral("/spool/cap1")), QByteArray("H|\r"));
    EXPECT_EQ(ReadAll(aside + QStringLiteral("/journal")), QByteArray("frames"));
    EXPECT_FALSE(QFileInfo::exists(home_.File(QStringLiteral("DeviceLogs/1"))));

    // Without captures no question; the other device stays.
    const ProcessResult plain = Ovtool(Args(QStringLiteral("devices delete 3")));
    EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    const ProcessResult list = Ovtool(Args(QStringLiteral("devices list")));
    // After both deletes the list prints nothing, and deleting 3 again exits 1 because it no
    // longer exists.
    EXPECT_EQ(list.out, "");
    EXPECT_EQ(Ovtool(Args(QStringLiteral("devices delete 3"))).exitCode, 1);
}

// Steps run in order against one DevCfg with no Transformer configured, so add and set both ask
// the watched-folder question and need --yes to go ahead.
TEST_F(OvtoolDamgr, AddAndSetCheckAndWriteAsSaveDoes)
{
    const QString capture = home_.File(QStringLiteral("captures"));
    const QString dir = QStringLiteral("CaptureDirectory=") + capture;
    struct Step
    {
        QString args;
        int exitCode;
        QByteArray out;
        QByteArray err; // part of standard error
    };
    // Keys match regardless of case, and so do device names in the uniqueness check; a host and
    // port pair already used is refused, 65536 is outside 1 to 65535, and an unknown key is a
    // usage error with exit 2.
    const Step steps[] = {
        // No Transformer watches the folder: a question, refused without --yes.
        {QStringLiteral("devices add DeviceName=First InTCPHost=127.0.0.1 InTCPPort=7001 ") + dir, 1, "",
         "Selected Destination Directory is not associated with any Transformer's Watched Folder."},
        {QStringLiteral("devices add DeviceName=First InTCPHost=127.0.0.1 InTCPPort=7001 --yes ") + dir, 0,
         "1\n", ""},
        {QStringLiteral("devices add devicename=first inTcpHost=127.0.0.1 InTCPPort=7002 --yes ") + dir, 1,
         "", "] is already used.  Device names must be unique."},
        {QStringLiteral("devices add DeviceName=Second InTCPHost=127.0.0.1 InTCPPort=7001 --yes ") + dir, 1,
         "", "\"127.0.0.1 / 7001\" has already been used.  Please select a different IP."},
        {QStringLiteral("devices add Bogus=1"), 2, "", "unknown key"},
        {QStringLiteral("devices set 1 INTCPPORT=65536 --yes"), 1, "", "A vaild IP Port is from 1 to 65535"},
        // Still no Transformer for the folder: the question again.
        {QStringLiteral("devices set 1 intcpport=7003 WriteLog=2"), 1, "", "--yes answers Yes"},
        {QStringLiteral("devices set 1 intcpport=7003 WriteLog=2 --yes"), 0, "1\n", ""},
        {QStringLiteral("devices set 9 DeviceName=x"), 1, "", "no device 9"},
    };
    for (const Step& s : steps) {
        const ProcessResult r = Ovtool(Args(s.args));
        EXPECT_EQ(r.exitCode, s.exitCode) << s.args.toStdString() << ": " << r.err.toStdString();
        EXPECT_EQ(r.out, s.out) << s.args.toStdString();
        EXPECT_TRUE(r.err.contains(s.err)) << s.args.toStdString() << ": " << r.err.toStdString();
    }
    // The capture folder did not exist before; the answer given by --yes also creates it.
    EXPECT_TRUE(QFileInfo(capture).isDir()) << "created on the user's word";
    const ProcessResult shown = Ovtool(Args(QStringLiteral("devices show 1")));
    EXPECT_TRUE(shown.out.contains("DeviceName=First\n")) << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains("InTCPPort=7003\n")) << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains("WriteLog=2\n")) << "a level above 1 keeps its spinner";
    EXPECT_TRUE(shown.out.contains("Autostart=1\n")) << "Add's default";
}

// Status replies are read with or without a trailing "|"; devices the manager does not know are
// passed over; a reply that is not a status reply counts as no answer.
TEST_F(OvtoolDamgr, StatusRepliesOfEveryShape)
{
    // Tap differs from One only by UseOutput=1, which decides which state its status text follows.
    home_.Write(QStringLiteral("DevCfg"), Device(1, "One", 7001) + Device(2, "Tap", 7002, "UseOutput=1\r\n"));
    const struct
    {
        QByteArray reply;
        int exitCode;
        QByteArray out;
    } cases[] = {
        {"1:1:0:0:0:0:0:0|2:1:2:0:0:0:0:0|", 0,
         "1\tOne\t1\t0\tConnected\n2\tTap\t1\t2\tWaiting client connection\n"},
        {"9:1:1:0:0:0:0:0|2:0:-1:0:0:0:0:0", 0,
         "1\tOne\t0\t0\tNot connected\n2\tTap\t0\t-1\tAttempting to connect\n"},
        {"0:0:0:0:0:0:0:0", 0, "1\tOne\t0\t0\tNot connected\n2\tTap\t0\t0\tNot connected\n"},
        {"garbage", 3, ""},
        {"1:1", 3, ""},
    };
    for (const auto& c : cases) {
        // Each case starts its own server with that case's reply and points ovctm.ini at the
        // server's port before asking for status.
        TLineServer service(c.reply);
        home_.Write(QStringLiteral("ovctm.ini"),
                    "[MasterComm]\r\nPort=" + QByteArray::number(service.Port()) + "\r\n");
        const ProcessResult r = Ovtool(Args(QStringLiteral("devices status")));
        EXPECT_EQ(r.exitCode, c.exitCode) << c.reply.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.out, c.out) << c.reply.toStdString();
    }
}

TEST_F(OvtoolDamgr, WithoutTheServiceExecutableNothingIsManaged)
{
    home_.Write(QStringLiteral("ovctm.ini"),
                "[MasterComm]\r\nPort=" + QByteArray::number(FreePort()) + "\r\n");
    // An ovtool with no ovdamgrsvc beside it, and none in the program folder.
    const QString lonely = home_.File(QStringLiteral("tools/ovtool"));
    QDir().mkpath(home_.File(QStringLiteral("tools")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(OVTOOL_PATH), lonely));
    // The copy in tools/ has no service executable beside it or in the program folder, so start
    // and install fail with exit 1, while status still prints not installed.
    for (const char* verb : {"service start", "service install"}) {
        const ProcessResult r = Ovtool(Args(QString::fromUtf8(verb)), lonely);
        EXPECT_EQ(r.exitCode, 1) << verb;
        EXPECT_TRUE(r.err.contains("Could not find Service file.")) << r.err.toStdString();
    }
    EXPECT_EQ(Ovtool(Args(QStringLiteral("service status")), lonely).out, "not installed\n");
}

} // namespace
