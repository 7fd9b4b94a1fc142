// The ovctm program as a process: the single-instance handover, "/STARTUP", SIGTERM and the mail
// of a silent partial run.

#include "engine/ui/single_instance.h"

#include "foundation/ini_manager.h"
#include "tests/delivery/smtp_test_server.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <signal.h>

using ov::engine::ui::TSingleInstance;
using ov::test::RunProcess;
using ov::test::TempProgramFolder;
using ov::test::WaitFor;

namespace {

const QString kProgram = QStringLiteral(OVCTM_PATH);

class OvctmProgramTest : public ::testing::Test
{
protected:
    // Runs once before the suite. The variable is set first so that it is already in this
    // process's environment when the core application is made and when child processes copy that
    // environment.
    static void SetUpTestSuite()
    {
        // The windows and the program under test never need a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        ov::test::EnsureCoreApplication();
    }

    // Runs the sample package's install.sh with bash into `folder`. A nonzero exit fails the test
    // and prints the script's stderr. A fatal assertion here only leaves this helper, so the
    // caller keeps running after it.
    static void Install(const QString& folder)
    {
        const auto r =
            RunProcess(QStringLiteral("bash"), {QStringLiteral(OV_SAMPLE_PACKAGE "/install.sh"), folder});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    // Starts ovctm in `folder` and waits until it holds the folder's lock.
    static void Start(QProcess& process, const QString& folder, const QStringList& args)
    {
        // Starts from this process's environment so PATH and the rest stay. OVCTM_HOME carries the
        // program folder, which is where the lock and ovctm.ini that the tests check live.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OVCTM_HOME"), folder);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        // waitForStarted only says the binary was launched, not that it has set itself up. The
        // lock wait below covers that.
        process.start(kProgram, args);
        ASSERT_TRUE(process.waitForStarted());
        // Looking at the lock file, not taking it: a probe that held the lock even for a moment
        // would make the program a second instance.
        const QString lockPath = TSingleInstance(folder).LockPath();
        // Both conditions are needed. A process that died before taking the lock never satisfies
        // this, so the wait ends in a failed assertion.
        ASSERT_TRUE(
            WaitFor([&] { return QFileInfo::exists(lockPath) && process.state() == QProcess::Running; }));
    }

    // Sends SIGTERM and expects an orderly shutdown within 30 seconds: a normal exit with code 0.
    // On a nonzero code, the program's stderr is printed.
    static void Terminate(QProcess& process)
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    // A fresh program folder for each test object, so the tests never share a lock or an
    // ovctm.ini.
    TempProgramFolder home;
};

// With watching at startup switched off, "/STARTUP" in either letter case must end the program
// with code 0 within 20 seconds. The ini must also stay byte for byte as written.
TEST_F(OvctmProgramTest, StartupWithWatchingOffEndsAtOnce)
{
    home.Write(QStringLiteral("ovctm.ini"), "[MAIN]\r\nWATCH_FOLDER_AT_WINDOWS_STARTUP=0\r\n");
    for (const char* arg : {"/STARTUP", "/startup"}) {
        const auto r = RunProcess(kProgram, {QString::fromLatin1(arg)}, {}, 20000);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // No window was made: nothing was saved at exit.
        EXPECT_EQ(ov::test::ReadAll(home.File(QStringLiteral("ovctm.ini"))),
                  QByteArray("[MAIN]\r\nWATCH_FOLDER_AT_WINDOWS_STARTUP=0\r\n"));
    }
}

// The test itself plays the first instance. The child finds the folder taken, hands over and exits
// with code 0. Exactly one Restore must arrive, and no ovctm.ini may appear, since the second
// start makes no window.
TEST_F(OvctmProgramTest, SecondStartHandsOverAndExits)
{
    TSingleInstance first(home.Path());
    // This must succeed before the child starts. Otherwise the child would take the lock and
    // become the first instance itself.
    ASSERT_TRUE(first.TryBecomeFirst());
    QSignalSpy restore(&first, &TSingleInstance::Restore);
    const auto r = RunProcess(kProgram, {}, {}, 20000);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(WaitFor([&] { return restore.count() == 1; }));
    EXPECT_FALSE(QFileInfo::exists(home.File(QStringLiteral("ovctm.ini"))));
}

// Two instances run on two program folders at once. Only `home` is started with "/STARTUP" and has
// a Watched Folder. A dropped input must be filed and transformed, and both programs must save
// LAST_TRANSFORMER on SIGTERM.
TEST_F(OvctmProgramTest, HeadlessStartupWatchesTransformsAndEndsOnSigterm)
{
    Install(home.Path());
    // The sample Transformer gets a Watched Folder.
    const QString watched = home.Path() + QStringLiteral("/watch");
    ASSERT_TRUE(QDir().mkpath(watched));
    QFile definition(home.Path() + QStringLiteral("/Transformers/SampleASTM/SampleASTM.ini"));
    ASSERT_TRUE(definition.open(QIODevice::Append));
    // The lines use CRLF endings like the rest of the definition, and they are appended after its
    // existing keys.
    definition.write(
        QStringLiteral("WatchedFolderPath=%1\r\nEnableWatchedFolderPath=1\r\n").arg(watched).toUtf8());
    definition.close();
    // The second folder gets its own install but no Watched Folder. It only shows that a separate
    // folder does not count as a second instance.
    TempProgramFolder other;
    Install(other.Path());

    QProcess first;
    QProcess beside;
    Start(first, home.Path(), {QStringLiteral("/STARTUP")});
    // Another program folder runs side by side.
    Start(beside, other.Path(), {});

    // Copying into the watched folder is the input. Its output is expected under TM as the input
    // name plus ".txt".
    ASSERT_TRUE(QFile::copy(ov::test::DataPath(QStringLiteral("sample_transformer/good.txt")),
                            watched + QStringLiteral("/drop.txt")));
    ASSERT_TRUE(WaitFor([&] {
        return QDir(watched + QStringLiteral("/Transformed_Files")).entryList(QDir::Files).size() == 1;
    })) << first.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo(home.Path() + QStringLiteral("/TM/drop.txt.txt")).isFile());
    Terminate(first);
    Terminate(beside);
    for (const QString& folder : {home.Path(), other.Path()}) {
        ov::foundation::TINIManager ini(folder + QStringLiteral("/ovctm.ini"));
        EXPECT_EQ(ini.ReadString(QStringLiteral("MAIN"), QStringLiteral("LAST_TRANSFORMER")),
                  QStringLiteral("Sample ASTM"));
    }
}

// A local SMTP server takes the mail. The needs_configuration input gives a partial run in Silent
// Mode, which must produce exactly one Watched Folder mail naming the Transformer.
TEST_F(OvctmProgramTest, HeadlessStartupMailsASilentPartialRun)
{
    ov::test::SmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    Install(home.Path());
    const QString watched = home.Path() + QStringLiteral("/watch");
    ASSERT_TRUE(QDir().mkpath(watched));
    QFile definition(home.Path() + QStringLiteral("/Transformers/SampleASTM/SampleASTM.ini"));
    ASSERT_TRUE(definition.open(QIODevice::Append));
    definition.write(
        QStringLiteral("WatchedFolderPath=%1\r\nEnableWatchedFolderPath=1\r\n").arg(watched).toUtf8());
    definition.close();
    ov::foundation::TINIManager ini(home.Path() + QStringLiteral("/ovctm.ini"));
    // The mail settings point the program at the test server's port, with one recipient. They are
    // written before the start so the program reads them at launch.
    ASSERT_TRUE(ini.WriteChanges({
        {QStringLiteral("Main"), QStringLiteral("SMTP_SERVER_ADDRESS"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("Main"), QStringLiteral("SMTP_SERVER_PORT"), QString::number(server.Port())},
        {QStringLiteral("Main"), QStringLiteral("EMAIL_SENDER_ADDRESS"), QStringLiteral("qc@lab.example")},
        {QStringLiteral("Main"), QStringLiteral("EMAIL_RECIPIENT_NUMBER"), QStringLiteral("1")},
        {QStringLiteral("Main"), QStringLiteral("EMAIL_RECIPIENT_ADDRESS1"),
         QStringLiteral("ward@lab.example")},
    }));

    QProcess process;
    Start(process, home.Path(), {QStringLiteral("/STARTUP")});
    ASSERT_TRUE(QFile::copy(ov::test::DataPath(QStringLiteral("sample_transformer/needs_configuration.txt")),
                            watched + QStringLiteral("/needs.txt")));
    // If no message arrives in time, the program's stderr is printed to show why.
    ASSERT_TRUE(server.WaitForMessages(1)) << process.readAllStandardError().toStdString();
    const auto message = server.Messages().first();
    EXPECT_EQ(message.Header("Subject"), QByteArray("From Lumi Link - Watched Folder"));
    EXPECT_TRUE(message.Body().contains(QStringLiteral("for Transformer Sample ASTM.")));
    Terminate(process);
}

} // namespace
