/*
 * Implements the background start and the systemd notification. Daemonize forks with a
 * close-on-exec pipe between the two processes. The parent blocks reading the pipe until the child
 * calls Ready or Failed, or exits. The child keeps the write end in TDaemonReadiness.
 * NotifySystemd sends one datagram to the socket named by NOTIFY_SOCKET.
 */
#include "acquisition_service/service_process.h"

#include "foundation/file_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ov::acquisition_service {

void TDaemonReadiness::Ready()
{
    if (fd_ < 0)
        return;
    // Closing right after the write gives the parent's read loop its end of file, which ends its
    // wait.
    foundation::WriteAll(fd_, QByteArrayLiteral("OK"));
    ::close(fd_);
    fd_ = -1;
    // Standard streams go nowhere from now on; the service reports through its logs.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
}

void TDaemonReadiness::Failed(const QString& reason)
{
    if (fd_ < 0)
        return;
    foundation::WriteAll(fd_, QByteArrayLiteral("ERR") + reason.toLocal8Bit());
    ::close(fd_);
    fd_ = -1;
}

bool Daemonize(TDaemonReadiness* readiness)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // Flushed before the fork so that buffered stdio output is not written twice, once by each
    // process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid > 0) {
        ::close(fds[1]);
        QByteArray answer;
        char buf[512];
        while (true) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            // End of file (the child closed the pipe or died) or a read error ends the wait; a
            // child that dies before writing leaves the answer empty.
            if (n <= 0)
                break;
            answer.append(buf, n);
        }
        ::close(fds[0]);
        if (answer == "OK")
            std::_Exit(0);
        if (answer.startsWith("ERR"))
            std::fprintf(stderr, "ovdamgrsvc: %s\n", answer.mid(3).constData());
        else
            std::fprintf(stderr, "ovdamgrsvc: the service ended before it was ready\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    ::close(fds[0]);
    ::setsid();
    readiness->fd_ = fds[1];
    return true;
}

void IgnoreBrokenPipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}

bool NotifySystemd(const QByteArray& state)
{
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    // A path that fills sun_path completely is refused, as is an unset variable; both return false
    // without sending.
    if (path.isEmpty() || path.size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0'; // abstract namespace
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
    const bool ok = ::sendto(fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL,
                             reinterpret_cast<sockaddr*>(&address), length) == state.size();
    ::close(fd);
    return ok;
}

} // namespace ov::acquisition_service
