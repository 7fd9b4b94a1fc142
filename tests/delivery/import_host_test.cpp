// The import helper (programs/ovimport-host) with the reference component and with components that
// crash, hang, refuse or do not fit; the library path rule; the registration check.

#include "delivery/import_component.h"
#include "delivery/import_host.h"
#include "tests/support/test_support.h"
#include "tests/tools/import_component/import_component_fixture.h"

#include "foundation/ini_manager.h"
#include "foundation/registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QThread>
#include <thread>

namespace {

using ov::delivery::TImportHost;
using ov::delivery::TImportReply;
using ReplyStatus = ov::delivery::TImportReply::ReplyStatus;

// OV_IMPORT_HOST is set at build time to the helper program's path. Every TImportHost here
// launches that program.
const QString kHost = QStringLiteral(OV_IMPORT_HOST);

// Each test variant sits in its own subfolder under the same file name. For example, "crash" gives
// OV_TEST_COMPONENTS_DIR/crash/ComponentForImport.so.
QString TestComponent(const char* kind)
{
    return QStringLiteral(OV_TEST_COMPONENTS_DIR "/%1/ComponentForImport.so").arg(QLatin1String(kind));
}

// A missing /proc entry means the process no longer exists. Otherwise the state letter follows the
// command name in parentheses. The last ')' is used because the name may itself contain one. For
// example, in "1234 (ovimport-host) Z ..." the byte two after ')' is "Z".
bool ProcessGone(qint64 pid)
{
    // A zombie counts as gone: QProcess reaps its child.
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = status.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // close > 0 rejects a stat text with no ')', where lastIndexOf returns -1.
    return close > 0 && text.mid(close + 2, 1) == "Z";
}

class ImportHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ov::test::EnsureCoreApplication();
        install_ = home_.Path() + QStringLiteral("/install");
        ASSERT_TRUE(QDir().mkpath(install_));
        // The folder is set to 0755 explicitly because the library path rule refuses folders that
        // group or others can write, so the result must not depend on the umask.
        ASSERT_TRUE(QFile::setPermissions(install_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                        QFile::ReadGroup | QFile::ExeGroup |
                                                        QFile::ReadOther | QFile::ExeOther));
        // The unique_ptr keeps the placed component alive for the whole test, so the library stays
        // in install_.
        component_ = std::make_unique<ov::test::TLoadedComponent>(install_); // the copy in place
        db_ = home_.File(QStringLiteral("QCDAO.MDB"));
        QString error;
        ASSERT_TRUE(ov::test::CreateImportDatabase(db_, &error)) << error.toStdString();
    }

    QString FormB() const
    {
        return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + db_ +
               QStringLiteral(";Jet OLEDB:Database Password=secret-pw-42");
    }

    ov::test::TempProgramFolder home_;
    QString install_;
    QString db_;
    std::unique_ptr<ov::test::TLoadedComponent> component_;
};

TEST_F(ImportHostTest, RunsTheReferenceComponent)
{
    // The second argument is the per-call time-out in seconds. MisbehavingComponents passes 2 and
    // expects "did not answer within 2 seconds".
    TImportHost host(kHost, 30);
    const TImportReply loaded = host.Load(install_ + QStringLiteral("/ComponentForImport.so"));
    ASSERT_TRUE(loaded.Ok()) << loaded.Error.toStdString();
    EXPECT_EQ(loaded.Values, (QStringList{QStringLiteral("1"), QStringLiteral("1")}));
    // Only the reference component has the delivery members. The test variants lack them, and
    // there SetDeliveryId answers with Kind "Unsupported".
    EXPECT_TRUE(host.HasDeliveryMembers());
    // The calls follow the order Load, Create, SetConnectionString, then the imports.
    ASSERT_TRUE(host.Create().Ok());
    ASSERT_TRUE(host.SetConnectionString(FormB()).Ok());
    ASSERT_TRUE(host.SetLineImport(true).Ok());
    const QString line = QString::fromLatin1(ov::test::kGoodLine);
    TImportReply r = host.StringImport(line);
    ASSERT_TRUE(r.Ok()) << r.Error.toStdString();
    // A good line is echoed back as the single value. An invalid line still returns Ok, but its
    // value is the component's rejection text.
    EXPECT_EQ(r.Values, QStringList{line});
    EXPECT_EQ(host.StringImport(QStringLiteral("Point|x|")).Values,
              QStringList{QStringLiteral("Invalid Point - See Rejection Log")});

    const QString file = home_.Write(QStringLiteral("out/b c.txt"),
                                     "Point|20240301090000|1|2|7|1001|2001|31|101|41|11|1|tech1|||5|\r\n");
    ASSERT_TRUE(host.SetDeliveryId(QStringLiteral("id 1")).Ok());
    // This file import carries id "id 1". Afterwards Delivered answers Ok for that id and False
    // for an unknown one.
    r = host.FileImport(file, true);
    EXPECT_EQ(r.Status, ReplyStatus::Ok) << r.Error.toStdString();
    EXPECT_EQ(host.Delivered(QStringLiteral("id 1")).Status, ReplyStatus::Ok);
    EXPECT_EQ(host.Delivered(QStringLiteral("id 2")).Status, ReplyStatus::False);
    // Two rows: the kGoodLine string import plus the one line in the file. The invalid "Point|x|"
    // line added none.
    EXPECT_EQ(ov::test::SqliteValue(db_, QStringLiteral("select count(*) from QCResult")).toInt(), 2);

    // A file that is gone: false, with the component's reason.
    r = host.FileImport(home_.File(QStringLiteral("gone.txt")), false);
    // A missing file is reported as status False with a Kind. It is not raised as an error.
    EXPECT_EQ(r.Status, ReplyStatus::False);
    EXPECT_EQ(r.Kind, QStringLiteral("FileError"));
    // A refused key: raised, the message says which.
    r = host.SetConnectionString(QStringLiteral("Driver=/tmp/x.so;Data Source=h"));
    // A connection string with a Driver key naming a library is refused by raising ArgumentError.
    EXPECT_EQ(r.Status, ReplyStatus::Raised);
    EXPECT_EQ(r.Kind, QStringLiteral("ArgumentError"));
    host.Stop();
    EXPECT_FALSE(host.Running());
}

// The connection string (with its password) is neither in the helper's command line nor in its
// environment.
TEST_F(ImportHostTest, NoSecretInArgumentsOrEnvironment)
{
    TImportHost host(kHost, 30);
    ASSERT_TRUE(host.Load(install_ + QStringLiteral("/ComponentForImport.so")).Ok());
    ASSERT_TRUE(host.Create().Ok());
    ASSERT_TRUE(host.SetConnectionString(FormB()).Ok());
    // Every /proc entry is scanned. Entries that cannot be opened, such as non-process folders or
    // processes that ended, are skipped.
    QDir proc(QStringLiteral("/proc"));
    int helpers = 0;
    for (const QString& pid : proc.entryList(QDir::Dirs)) {
        QFile exe(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!exe.open(QIODevice::ReadOnly))
            continue;
        const QByteArray cmdline = exe.readAll();
        // Only this test's helper counts: its command line names ovimport-host and carries this
        // process's pid.
        if (!cmdline.contains("ovimport-host") ||
            !cmdline.contains(QByteArray::number(QCoreApplication::applicationPid())))
            continue;
        ++helpers;
        EXPECT_FALSE(cmdline.contains("secret-pw-42"));
        EXPECT_FALSE(ov::test::ReadAll(QStringLiteral("/proc/%1/environ").arg(pid)).contains("secret-pw-42"));
    }
    // Exactly one helper must exist, so the secret checks above really ran against it.
    EXPECT_EQ(helpers, 1);
}

// Components that crash, hang, refuse or do not fit: the call fails with a reason, no helper is
// left, a hang ends within the time-out.
TEST_F(ImportHostTest, MisbehavingComponents)
{
    struct Case
    {
        const char* kind;
        bool loads;
        ReplyStatus status; // of the file import, or of the load
        const char* reason;
    };
    // crash and hang end the helper. false refuses the file. noisy writes output of its own, yet
    // the replies stay readable. version and incomplete already fail at Load with Raised.
    const Case cases[] = {
        {"crash", true, ReplyStatus::Failed, "ended unexpectedly"},
        {"hang", true, ReplyStatus::TimedOut, "did not answer within 2 seconds"},
        {"false", true, ReplyStatus::False, "refuses every file"},
        {"noisy", true, ReplyStatus::Ok, ""},
        {"version", false, ReplyStatus::Raised, "interface version 2, not 1"},
        {"incomplete", false, ReplyStatus::Raised, "lacks members"},
    };
    const QString file = home_.Write(QStringLiteral("a.txt"), ov::test::kGoodLine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // A 2-second time-out keeps the hang case short. Each case must finish within the
        // 15-second bound checked below.
        TImportHost host(kHost, 2);
        QElapsedTimer clock;
        clock.start();
        TImportReply r = host.Load(TestComponent(c.kind));
        if (!c.loads) {
            EXPECT_EQ(r.Status, c.status);
            EXPECT_TRUE(r.Error.contains(QLatin1String(c.reason))) << r.Error.toStdString();
            EXPECT_FALSE(host.Running());
            continue;
        }
        ASSERT_TRUE(r.Ok()) << r.Error.toStdString();
        EXPECT_FALSE(host.HasDeliveryMembers());
        ASSERT_TRUE(host.Create().Ok());
        EXPECT_EQ(host.SetDeliveryId(QStringLiteral("x")).Kind, QStringLiteral("Unsupported"));
        r = host.FileImport(file, false);
        EXPECT_EQ(r.Status, c.status);
        EXPECT_TRUE(r.Error.contains(QLatin1String(c.reason))) << r.Error.toStdString();
        // After a crash or a time-out the helper is gone, and a later call also reports Failed.
        if (c.status == ReplyStatus::Failed || c.status == ReplyStatus::TimedOut) {
            EXPECT_FALSE(host.Running());
            EXPECT_EQ(host.FileImport(file, false).Status, ReplyStatus::Failed);
        } else {
            // The noise went elsewhere: the protocol still works.
            EXPECT_EQ(host.StringImport(QStringLiteral("abc")).Values, QStringList{QStringLiteral("abc")});
        }
        EXPECT_LT(clock.elapsed(), 15000);
    }
}

// Cancel from another thread ends a hanging call at once.
TEST_F(ImportHostTest, CancelEndsTheCall)
{
    // The 600-second time-out ensures only Cancel can end the call within the 10-second bound.
    TImportHost host(kHost, 600);
    ASSERT_TRUE(host.Load(TestComponent("hang")).Ok());
    ASSERT_TRUE(host.Create().Ok());
    // The main thread blocks in FileImport while this thread calls Cancel after 300 ms. The
    // cancelled call reports Failed and leaves no helper running.
    std::thread canceller([&] {
        QThread::msleep(300);
        host.Cancel();
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(host.FileImport(home_.File(QStringLiteral("a.txt")), false).Status, ReplyStatus::Failed);
    canceller.join();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_FALSE(host.Running());
}

// The helper dies with its parent.
TEST_F(ImportHostTest, HelperDiesWithItsParent)
{
    QProcess parent;
    // The python process plays the parent. It starts the helper with --parent set to its own pid,
    // prints the helper's pid with flush so it arrives at once, then sleeps.
    parent.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import os, subprocess, sys, time\n"
             "p = subprocess.Popen([sys.argv[1], '--parent', str(os.getpid())], stdin=subprocess.PIPE)\n"
             "print(p.pid, flush=True)\n"
             "time.sleep(120)\n"),
         kHost});
    ASSERT_TRUE(parent.waitForStarted());
    ASSERT_TRUE(ov::test::WaitFor([&] { return parent.canReadLine(); }, 20000));
    const qint64 helper = parent.readLine().trimmed().toLongLong();
    ASSERT_GT(helper, 0);
    EXPECT_FALSE(ProcessGone(helper));
    // Killing the parent must make the helper exit on its own within 20 seconds.
    parent.kill();
    parent.waitForFinished();
    EXPECT_TRUE(ov::test::WaitFor([&] { return ProcessGone(helper); }, 20000));
}

// The helper refuses to run for a parent it does not have.
TEST_F(ImportHostTest, HelperChecksItsParent)
{
    // Pid 1 is not the helper's parent, so the helper refuses to run and exits with code 3.
    const ov::test::ProcessResult r =
        ov::test::RunProcess(kHost, {QStringLiteral("--parent"), QStringLiteral("1")});
    EXPECT_EQ(r.exitCode, 3);
}

TEST_F(ImportHostTest, LibraryPathRule)
{
    const QString lib = install_ + QStringLiteral("/ComponentForImport.so");
    // The loop starts from library mode 0755 in a 0755 folder, which the rule accepts.
    // LibraryPathRefusal returns a reason when it refuses, and nothing otherwise.
    ASSERT_TRUE(::chmod(QFile::encodeName(lib).constData(), 0755) == 0);
    EXPECT_FALSE(ov::delivery::LibraryPathRefusal(lib));
    struct Case
    {
        mode_t file;
        mode_t folder;
        bool refused;
    };
    // A library that group or others can write is refused. So is a folder that group or others can
    // write, even with the sticky bit (01777).
    const Case cases[] = {
        {0644, 0755, false}, {0666, 0755, true}, {0664, 0755, true}, // the group is not "ovctm"
        {0755, 0777, true},  {0755, 0775, true}, {0755, 01777, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SCOPED_TRACE(c.folder);
        ASSERT_EQ(::chmod(QFile::encodeName(lib).constData(), c.file), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(install_).constData(), c.folder), 0);
        EXPECT_EQ(ov::delivery::LibraryPathRefusal(lib).has_value(), c.refused);
    }
    // The folder is set back to 0755, so only the library's own mode decides the link check.
    ASSERT_EQ(::chmod(QFile::encodeName(install_).constData(), 0755), 0);
    // A link to a library others can write is judged by the library.
    ASSERT_EQ(::chmod(QFile::encodeName(lib).constData(), 0666), 0);
    const QString link = home_.File(QStringLiteral("link.so"));
    ASSERT_TRUE(QFile::link(lib, link));
    // The link sits outside install_, yet the 0666 target it points to decides. A missing path is
    // refused as well.
    EXPECT_TRUE(ov::delivery::LibraryPathRefusal(link));
    EXPECT_TRUE(ov::delivery::LibraryPathRefusal(home_.File(QStringLiteral("missing.so"))));
}

TEST_F(ImportHostTest, RegistrationCheck)
{
    ov::delivery::TComponentCheckInput in;
    in.InstallFolder = install_;
    in.ProgramFolder = home_.Path();
    in.MainSettingsFile = home_.File(QStringLiteral("ovctm.ini"));
    in.HostPath = kHost;
    in.TimeOutSeconds = 30;
    in.ForService = true;
    // With the reference component in place the check succeeds. It stores a stamp in the main
    // settings file under Main/REGISTERED_IMPORT_DLL_TIMESTAMP and the library path under the
    // component's class key in the registry store.
    ov::delivery::TComponentCheck check = ov::delivery::CheckImportComponent(in);
    ASSERT_TRUE(check.Available) << check.Reason.toStdString();
    EXPECT_FALSE(check.MultiDevice);
    EXPECT_EQ(check.LibraryPath, install_ + QStringLiteral("/ComponentForImport.so"));
    EXPECT_EQ(
        ov::foundation::TINIManager(in.MainSettingsFile)
            .ReadDateTime(QStringLiteral("Main"), QStringLiteral("REGISTERED_IMPORT_DLL_TIMESTAMP"), {}),
        check.Stamp);
    EXPECT_EQ(check.Stamp.time().second() % 2, 0);
    EXPECT_EQ(ov::foundation::ReadRegistryString(
                  QStringLiteral("MACHINE"),
                  QStringLiteral("SOFTWARE\\Classes\\ComponentForImport.ImportComponent"),
                  QStringLiteral("Library")),
              check.LibraryPath);

    // An OVImportMultiThreads file in the program folder combined with OnlineMode makes the
    // component unavailable and sets MultiDevice. OnlineMode is then reset, so the later cases
    // fail only for their own reasons.
    home_.Write(QStringLiteral("OVImportMultiThreads"), {});
    in.OnlineMode = true;
    check = ov::delivery::CheckImportComponent(in);
    EXPECT_FALSE(check.Available);
    EXPECT_TRUE(check.MultiDevice);
    in.OnlineMode = false;

    // Another version, a folder others can write, no library: not available, with the reason.
    const QString other = home_.Path() + QStringLiteral("/other");
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_EQ(::chmod(QFile::encodeName(other).constData(), 0755), 0);
    in.InstallFolder = other;
    // An empty folder is reported as a library that does not exist.
    EXPECT_TRUE(ov::delivery::CheckImportComponent(in).Reason.contains(QLatin1String("does not exist")));
    // The version variant, copied in place with mode 0755, passes the path rule, so the refusal
    // names the interface version.
    ASSERT_TRUE(QFile::copy(TestComponent("version"), other + QStringLiteral("/ComponentForImport.so")));
    ASSERT_EQ(::chmod(QFile::encodeName(other + QStringLiteral("/ComponentForImport.so")).constData(), 0755),
              0);
    check = ov::delivery::CheckImportComponent(in);
    EXPECT_FALSE(check.Available);
    EXPECT_TRUE(check.Reason.contains(QLatin1String("version 2"))) << check.Reason.toStdString();
    // Once the folder is writable by everyone, the reason switches to the path rule's ("every
    // user").
    ASSERT_EQ(::chmod(QFile::encodeName(other).constData(), 0777), 0);
    check = ov::delivery::CheckImportComponent(in);
    EXPECT_FALSE(check.Available);
    EXPECT_TRUE(check.Reason.contains(QLatin1String("every user"))) << check.Reason.toStdString();
}

} // namespace
