/*
 * Drives the service binary from outside for benchmarks: loopback TCP connections, free-port
 * selection, and /proc reads for a process's memory, CPU time and listening ports.
 * TBenchService::Start picks the ports, writes the settings and device files into its temporary
 * folder, and launches the program with OVCTM_HOME pointing there. It then polls until the command
 * port accepts and each device port listens or has taken its client. The destructor closes those
 * clients and terminates the process.
 */
#include "bench/bench_support.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace ov::bench {

int Connect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Binding to port 0 lets the kernel choose a port. Keeping every socket open until all are chosen
// makes the ports distinct.
std::vector<int> FreePorts(int count)
{
    std::vector<int> fds;
    std::vector<int> ports;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        fds.push_back(fd);
        ports.push_back(ntohs(a.sin_port));
    }
    // Closing the sockets leaves the ports free for the service to bind.
    for (int fd : fds)
        ::close(fd);
    return ports;
}

long ResidentKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

qint64 CpuMicroseconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command name (in parentheses): utime and stime are the 12th and 13th.
    const QByteArray stat = f.readAll();
    // Splitting after the last ')' skips a command name that may contain spaces or parentheses.
    // The +2 skips ") ", so fields[0] is the state field and utime and stime land at fields[11]
    // and fields[12].
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
    // Example: 250 ticks at 100 ticks per second give 2,500,000 microseconds.
    return ticks * 1000000 / ::sysconf(_SC_CLK_TCK);
}

bool Listening(int port)
{
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The file shows the local port as four uppercase hex digits after the colon; for example,
    // port 8080 appears as ":1F90". State "0A" is LISTEN. Only IPv4 sockets appear in this file.
    const QByteArray local = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1].endsWith(local) && fields[3] == "0A")
            return true;
    }
    return false;
}

namespace {

// Connects to the port until it accepts or the deadline passes.
int ConnectBefore(int port, const QDeadlineTimer& deadline)
{
    int fd;
    while ((fd = Connect(port)) < 0) {
        if (deadline.hasExpired())
            return -1;
        // The deadline is checked only after a failed attempt, so at least one connection is
        // always tried.
        QThread::msleep(20);
    }
    return fd;
}

} // namespace

bool TBenchService::Start(const QString& program, int devices, const QByteArray& deviceKeys,
                          bool connectPeers, const QByteArray& serviceKeys)
{
    // One port goes to the command server and one to each device; ports[i] is the In port of
    // device i.
    ports_ = FreePorts(devices + 1);
    const std::vector<int>& ports = ports_;
    commandPort_ = ports[0];
    QFile ini(dir_.filePath(QStringLiteral("ovctm.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("[MasterComm]\r\nPort=" + QByteArray::number(commandPort_) + "\r\n" + serviceKeys);
    ini.close();
    QByteArray devCfg;
    for (int i = 1; i <= devices; ++i)
        devCfg += "[" + QByteArray::number(i) + "]\r\nDeviceName=Dev" + QByteArray::number(i) +
                  "\r\nDeviceType=0\r\nAutostart=1\r\nInTCPHost=127.0.0.1\r\nInTCPPort=" +
                  QByteArray::number(ports[size_t(i)]) + "\r\nInTCPPortType=1\r\n" + deviceKeys;
    QFile cfg(dir_.filePath(QStringLiteral("DevCfg")));
    cfg.open(QIODevice::WriteOnly);
    cfg.write(devCfg);
    cfg.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // OVCTM_HOME points the service at the temporary folder that holds both files.
    env.insert(QStringLiteral("OVCTM_HOME"), dir_.path());
    process_.setProcessEnvironment(env);
    process_.start(program, {});
    if (!process_.waitForStarted(5000))
        return false;
    // One 30-second deadline covers the command port and every device together, not each one
    // separately.
    const QDeadlineTimer deadline(30000);
    const int control = ConnectBefore(commandPort_, deadline);
    if (control < 0)
        return false;
    ::close(control);
    // Without connectPeers, the device ports are only watched through /proc/net/tcp, so no client
    // occupies them and instruments can connect later.
    for (int i = 1; i <= devices && !connectPeers; ++i)
        while (!Listening(ports[size_t(i)])) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
    // Clients are kept in device order, so Peer(0) belongs to Dev1.
    for (int i = 1; i <= devices && connectPeers; ++i) {
        const int fd = ConnectBefore(ports[size_t(i)], deadline);
        if (fd < 0)
            return false;
        peers_.push_back(fd);
    }
    return true;
}

TBenchService::~TBenchService()
{
    for (int fd : peers_)
        ::close(fd);
    // SIGTERM comes first; if the process has not ended within 20 s it is killed, and the last
    // wait reaps it.
    process_.terminate();
    if (!process_.waitForFinished(20000))
        process_.kill();
    process_.waitForFinished();
}

} // namespace ov::bench
