/*
 * Test helpers for Qt-based service tests on Linux: they pump the Qt event loop, pick and probe
 * loopback TCP ports, and gather device logs while checking each log key against the registered
 * texts. SocatPair starts socat to link two pseudo terminals under given paths and stops it on
 * destruction. The namespace helpers let a test check whether `unshare --net` works and rerun only
 * the current test in a child inside a new network namespace. The child sees OV_TEST_IN_NETNS and,
 * inside the namespace, brings loopback up and sets whether ping requests are ignored.
 */
#include "tests/acquisition_service/service_test_support.h"

#include "devices/service_log_texts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace ov::test {

void QtApplicationEnvironment::SetUp()
{
    // QCoreApplication keeps references to argc and argv, so they are static to outlive app_.
    static int argc = 1;
    static char name[] = "ov_test";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
}

void QtApplicationEnvironment::TearDown()
{
    delete app_;
    app_ = nullptr;
}

void RunEventsFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        // Each pass handles events for at most 10 ms, then sleeps 5 ms, so the call returns no
        // earlier than `ms`.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

int FreeTcpPort()
{
    QTcpServer s;
    // Port 0 lets the system choose. The server closes on return, so the port is free only until
    // something else binds it. 0 means listen failed.
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    return s.serverPort();
}

bool TcpListening(int port)
{
    // /proc/net/tcp shows the local port as four uppercase hex digits after the address, so port
    // 8080 becomes ":1F90".
    const QByteArray local = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : ReadAll(QStringLiteral("/proc/net/tcp")).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // After simplified(), field 1 is the local address and field 3 the state, where "0A" is
        // listening. The header line has "st" there, so it never matches.
        if (fields.size() > 3 && fields[1].endsWith(local) && fields[3] == "0A")
            return true;
    }
    return false;
}

QByteArray ReadLogs(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // Sorting by path makes the concatenated order the same on every run.
    std::sort(files.begin(), files.end());
    QByteArray all;
    for (const QString& f : files) {
        QFile file(f);
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    // Every test that reads the service's logs also checks that each entry's key has its text.
    const QStringList unknown = UnregisteredLogKeys(all);
    if (!unknown.isEmpty())
        ADD_FAILURE() << "log keys without a registered text: "
                      << unknown.join(QStringLiteral(", ")).toStdString();
    return all;
}

QStringList UnregisteredLogKeys(const QByteArray& logs)
{
    // Group 1 is the key after the timestamp, which must start with "rs" or "Error". For example,
    // "12:00:01.123;rsFoo;x" yields "rsFoo".
    static const QRegularExpression entry(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3};((?:rs|Error)\\w+)"));
    QSet<QString> known;
    for (const foundation::TText& text : devices::ServiceLogTexts())
        known.insert(text.Key);
    QStringList unknown;
    for (const QByteArray& line : logs.split('\n')) {
        const QRegularExpressionMatch m = entry.match(QString::fromLatin1(line));
        // Each unknown key is reported once, in order of first appearance.
        if (m.hasMatch() && !known.contains(m.captured(1)) && !unknown.contains(m.captured(1)))
            unknown.append(m.captured(1));
    }
    return unknown;
}

SocatPair::SocatPair(const QString& first, const QString& second) : first_(first), second_(second)
{
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + first,
                                              QStringLiteral("pty,raw,echo=0,link=") + second});
    if (!process_->waitForStarted(5000))
        return;
    // socat creates both links only after it opens the ptys. started_ stays false if that takes
    // over 5 s or the process never starts.
    started_ = WaitFor([&] { return QFileInfo::exists(first) && QFileInfo::exists(second); }, 5000);
}

SocatPair::~SocatPair()
{
    Kill();
}

void SocatPair::Kill()
{
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->terminate();
        // SIGTERM first; SIGKILL only if socat has not exited within 3 s.
        if (!process_->waitForFinished(3000)) {
            process_->kill();
            process_->waitForFinished(3000);
        }
    }
    started_ = false;
}

bool InTestNetns()
{
    return qEnvironmentVariableIsSet("OV_TEST_IN_NETNS");
}

bool NetnsAvailable()
{
    QProcess p;
    p.start(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("true")});
    // Succeeds only where this process may create a network namespace.
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

NetnsRun RunCurrentTestInNetns()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The filter reruns only this test in the child.
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2")
            .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OV_TEST_IN_NETNS"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("unshare"),
            {QStringLiteral("--net"), QStringLiteral("--"), QCoreApplication::applicationFilePath(), filter});
    NetnsRun run;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        // On timeout exitCode stays -1.
        run.output = p.readAll() + "\n(timed out)";
        return run;
    }
    run.output = p.readAll();
    // A crashed child also reports -1.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

bool SetUpTestNetns(bool ignoreEcho)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first so that setting IFF_UP keeps the others. If reading fails,
    // the set is skipped.
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    ::close(fd);
    // The namespace's own sysctl: this process is inside it.
    QFile sysctl(QStringLiteral("/proc/sys/net/ipv4/icmp_echo_ignore_all"));
    // Both bytes must be written for success.
    ok = ok && sysctl.open(QIODevice::WriteOnly) && sysctl.write(ignoreEcho ? "1\n" : "0\n") == 2;
    return ok;
}

} // namespace ov::test
