/*
 * Provides helpers shared by the tests. These include a temporary folder that OVCTM_HOME points to
 * while the object lives, file reading and writing, fixture paths, running a subprocess
 * (optionally as another user through setpriv), creating one QCoreApplication, and polling a
 * condition with a deadline.
 */
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace ov::test {

// Saves whether OVCTM_HOME was set as well as its value, so the destructor can tell unset from
// empty and restore the right one.
TempProgramFolder::TempProgramFolder()
{
    hadHome_ = qEnvironmentVariableIsSet("OVCTM_HOME");
    oldHome_ = qgetenv("OVCTM_HOME");
    qputenv("OVCTM_HOME", QFile::encodeName(dir_.path()));
}

TempProgramFolder::~TempProgramFolder()
{
    if (hadHome_)
        qputenv("OVCTM_HOME", oldHome_);
    else
        qunsetenv("OVCTM_HOME");
}

QString TempProgramFolder::Write(const QString& name, const QByteArray& bytes) const
{
    const QString path = File(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed open is recorded as a test failure but does not stop the test, and the path is
    // still returned.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
    return path;
}

// Returns empty both for an unreadable file and for an empty one.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString DataPath(const QString& name)
{
    QString base = qEnvironmentVariable("OV_TEST_DATA");
    if (base.isEmpty())
        base = QStringLiteral(OV_TEST_DATA_DIR);
    return base + QLatin1Char('/') + name;
}

bool RunningAsRoot()
{
    return ::geteuid() == 0;
}

QString UnprivilegedUser()
{
    for (const char* name : {"nobody", "daemon"}) {
        if (::getpwnam(name))
            return QString::fromLatin1(name);
    }
    return {};
}

// With asUser, setpriv sets that user's uid and gid and clears the supplementary groups. Results
// keep exitCode -1 when the program does not start, times out (it is then killed) or crashes.
ProcessResult RunProcess(const QString& program, const QStringList& args, const QString& asUser,
                         int timeoutMs, const QByteArray& input)
{
    QProcess p;
    if (asUser.isEmpty()) {
        p.start(program, args);
    } else {
        const passwd* pw = ::getpwnam(asUser.toLocal8Bit().constData());
        QStringList full{QStringLiteral("--reuid=") + QString::number(pw ? pw->pw_uid : 65534),
                         QStringLiteral("--regid=") + QString::number(pw ? pw->pw_gid : 65534),
                         QStringLiteral("--clear-groups"), program};
        full += args;
        p.start(QStringLiteral("setpriv"), full);
    }
    ProcessResult r;
    if (!p.waitForStarted(timeoutMs))
        return r;
    if (!input.isEmpty())
        p.write(input);
    // Closing stdin gives the child end-of-file, so a program that reads input does not wait
    // forever.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

void EnsureCoreApplication()
{
    // Static, because QCoreApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "ov_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// The deadline is checked only after done() has failed, so done() is called at least once even
// when timeoutMs is 0.
bool WaitFor(const std::function<bool()>& done, int timeoutMs, int stepMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        if (QCoreApplication::instance()) {
            QEventLoop loop;
            QTimer::singleShot(stepMs, &loop, &QEventLoop::quit);
            loop.exec();
        } else {
            QThread::msleep(stepMs);
        }
    }
    return true;
}

} // namespace ov::test

void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(QStringLiteral("\n ")).toStdString() << ']';
}
