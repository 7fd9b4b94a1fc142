/*
 * Sends one ICMP echo request to an IPv4 host and waits for its reply. It first tries a datagram
 * ICMP socket and falls back to a raw socket; the Fd guards close whichever was opened on every
 * return. The loop polls with a deadline, and in steps of at most 100 ms when a cancel flag is
 * given, skipping packets from other hosts and other replies.
 */
#include "acquisition_service/icmp_ping.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::acquisition_service {
namespace {

// Shared by all pings in the process, so concurrent pings to one host carry different sequence
// numbers; it wraps at 65535.
std::atomic<quint16> nextSequence{1};

// Adds the data as big-endian 16-bit words, with an odd last byte as the high half, folds the
// carries back in, and complements. Example: a sum of 0x1ABCD folds to 0xABCD + 1 = 0xABCE, which
// returns 0x5431.
quint16 Checksum(const unsigned char* data, size_t len)
{
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += quint32(data[i] << 8 | data[i + 1]);
    if (len & 1)
        sum += quint32(data[len - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

class Fd
{
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

bool Resolve(const QString& host, in_addr* out)
{
    const QByteArray name = host.trimmed().toUtf8();
    if (name.isEmpty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    // Only IPv4 is asked for, and the first address in the list is used.
    if (::getaddrinfo(name.constData(), nullptr, &hints, &list) != 0 || !list)
        return false;
    *out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
    ::freeaddrinfo(list);
    return true;
}

} // namespace

PingResult IcmpPingResult(const QString& host, int timeoutMs, const std::atomic<bool>* cancel)
{
    in_addr target{};
    if (!Resolve(host, &target))
        return PingResult::Unresolved;

    bool raw = false;
    Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP));
    Fd rawSock(sock.Get() < 0 ? ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP)
                              : -1);
    const int fd = sock.Get() >= 0 ? sock.Get() : rawSock.Get();
    if (fd < 0)
        return PingResult::NotPermitted;
    raw = sock.Get() < 0;

    // The datagram socket's kernel puts its own identifier in the request and delivers only the
    // replies to it; on a raw socket every ICMP packet arrives, so identifier and sequence must
    // match.
    const quint16 id = quint16(::getpid() ^ quintptr(&target));
    const quint16 seq = nextSequence.fetch_add(1);
    unsigned char request[8] = {ICMP_ECHO, 0, 0, 0, 0, 0, 0, 0};
    request[4] = id >> 8;
    request[5] = id & 0xff;
    request[6] = seq >> 8;
    request[7] = seq & 0xff;
    // Computed with the checksum bytes still zero, then written into them.
    const quint16 sum = Checksum(request, sizeof request);
    request[2] = sum >> 8;
    request[3] = sum & 0xff;

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = target;
    if (::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        return PingResult::SendFailed;

    QElapsedTimer clock;
    clock.start();
    unsigned char buf[128];
    while (true) {
        if (cancel && cancel->load())
            return PingResult::NoReply;
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return PingResult::NoReply;
        pollfd p{fd, POLLIN, 0};
        // With a cancel flag the wait is cut to 100 ms so the flag is checked often; a timeout or
        // error just loops back to the deadline check.
        const int ready = ::poll(&p, 1, int(qMin<qint64>(left, cancel ? 100 : left)));
        if (ready <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0)
            continue;
        if (from.sin_addr.s_addr != target.s_addr)
            continue;
        const unsigned char* icmp = buf;
        ssize_t icmpLen = n;
        if (raw) {
            // A raw socket delivers the IP header as well; its length is the low nibble of the
            // first byte times 4, typically 20. Packets too short to hold an ICMP header after it
            // are skipped.
            const size_t ipLen = size_t(buf[0] & 0x0f) * 4;
            if (ssize_t(ipLen) + 8 > n)
                continue;
            icmp += ipLen;
            icmpLen -= ssize_t(ipLen);
        }
        if (icmpLen < 8 || icmp[0] != ICMP_ECHOREPLY)
            continue;
        const quint16 replySeq = quint16(icmp[6] << 8 | icmp[7]);
        const quint16 replyId = quint16(icmp[4] << 8 | icmp[5]);
        // On a datagram socket the kernel has set its own identifier and filters replies by it, so
        // only the sequence number is compared.
        if (replySeq != seq || (raw && replyId != id))
            continue;
        return PingResult::Answered;
    }
}

} // namespace ov::acquisition_service
