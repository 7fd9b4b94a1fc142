#pragma once
// One ICMP echo request: the reachability check of a connected TCP peer, and the "Test Ping" of
// the device editor.
//
// The host name or address is resolved to an IPv4 address through the system resolver; one echo
// request without payload goes out, and the call waits up to `timeoutMs` for the matching echo
// reply from that address. The request is sent on an unprivileged ICMP datagram socket where the
// system allows it (net.ipv4.ping_group_range), else on a raw socket, which needs CAP_NET_RAW (the
// service's unit grants it). The call blocks: run it off any thread that must stay responsive.
// `cancel`, when given, is polled about every 100 ms and ends the wait early with false.

#include <QString>
#include <atomic>

namespace ov::acquisition_service {

enum class PingResult {
    Answered,
    NoReply,      // timed out or cancelled
    Unresolved,   // the name has no IPv4 address
    NotPermitted, // neither socket kind could be opened
    SendFailed,   // the request could not be sent (no route, network down)
};

PingResult IcmpPingResult(const QString& host, int timeoutMs = 5000,
                          const std::atomic<bool>* cancel = nullptr);

inline bool IcmpPing(const QString& host, int timeoutMs = 5000, const std::atomic<bool>* cancel = nullptr)
{
    return IcmpPingResult(host, timeoutMs, cancel) == PingResult::Answered;
}

} // namespace ov::acquisition_service
