// The ovctm program as a process: the single-instance handover, "/STARTUP" and SIGTERM.

#include "engine/ui/single_instance.h"

#include "foundation/ini_manager.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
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

namespace {

const QString kProgram = QStringLiteral(OVCTM_PATH);

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

class OvctmProgramTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "ovctm_program_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    static void Install(const QString& folder)
    {
        const auto r =
            RunProcess(QStringLiteral("bash"), {QStringLiteral(OV_SAMPLE_PACKAGE "/install.sh"), folder});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    // Starts ovctm in `folder` and waits until it holds the folder's lock.
    static void Start(QProcess& process, const QString& folder, const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OVCTM_HOME"), folder);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(kProgram, args);
        ASSERT_TRUE(process.waitForStarted());
        TSingleInstance probe(folder);
        ASSERT_TRUE(WaitFor([&] {
            QLockFile lock(probe.LockPath());
            return !lock.tryLock(0) && process.state() == QProcess::Running;
        }));
    }

    static void Terminate(QProcess& process)
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    TempProgramFolder home;
};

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

TEST_F(OvctmProgramTest, SecondStartHandsOverAndExits)
{
    TSingleInstance first(home.Path());
    ASSERT_TRUE(first.TryBecomeFirst());
    QSignalSpy restore(&first, &TSingleInstance::Restore);
    const auto r = RunProcess(kProgram, {}, {}, 20000);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(WaitFor([&] { return restore.count() == 1; }));
    EXPECT_FALSE(QFileInfo::exists(home.File(QStringLiteral("ovctm.ini"))));
}

TEST_F(OvctmProgramTest, SigtermSavesAndEnds)
{
    Install(home.Path());
    TempProgramFolder other;
    Install(other.Path());
    QProcess first;
    QProcess beside;
    Start(first, home.Path(), {QStringLiteral("/STARTUP")});
    // Another program folder runs side by side.
    Start(beside, other.Path(), {});
    Terminate(first);
    Terminate(beside);
    for (const QString& folder : {home.Path(), other.Path()}) {
        ov::foundation::TINIManager ini(folder + QStringLiteral("/ovctm.ini"));
        EXPECT_EQ(ini.ReadString(QStringLiteral("MAIN"), QStringLiteral("LAST_TRANSFORMER")),
                  QStringLiteral("Sample ASTM"));
    }
}

} // namespace
