// The command channel under floods: how long a well-behaved client waits for "S:0" (target:
// < 100 ms, also at the 99th percentile) while other clients
//   - flood empty lines and read their replies (1 and 8 of them, with and without the trace),
//   - flood empty lines and never read their replies (4 of them, connecting again when dropped),
//   - hold the other 255 places and drip a byte every 200 ms without completing a line.
// The real ovdamgrsvc binary runs with 20 connected TCP devices and a temporary program folder;
// every peer is on 127.0.0.1. Counters: the probe's median, 99th percentile and slowest wait in
// ms, the lines the flood clients sent per second, and the service's peak resident memory.

#include "bench/bench_support.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kDevices = 20;
constexpr int kAsks = 300;

enum class FloodKind { Reading, NeverReading, Dripping };

long PeakResidentKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The flooding clients, on one thread: each kind connects again when the service drops it, so
// the flood never stops while the probe asks.
class Floods
{
public:
    Floods(int port, FloodKind kind, int clients) : port_(port), kind_(kind), fds_(size_t(clients), -1)
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~Floods()
    {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    qint64 RepliedBytes() const { return replied_; }
    qint64 SentBytes() const { return sent_; }

private:
    void Run()
    {
        const QByteArray lines = QByteArray("\r\n").repeated(32 * 1024);
        char buffer[65536];
        auto nextDrip = std::chrono::steady_clock::now();
        while (!stop_) {
            std::vector<pollfd> polls;
            for (int& fd : fds_) {
                if (fd < 0) {
                    fd = ov::bench::Connect(port_);
                    if (fd >= 0 && kind_ == FloodKind::Dripping)
                        ::send(fd, "S", 1, MSG_NOSIGNAL); // a line begun
                }
                const short events = kind_ == FloodKind::Dripping  ? POLLIN
                                     : kind_ == FloodKind::Reading ? POLLIN | POLLOUT
                                                                   : POLLOUT;
                polls.push_back({fd, events, 0});
            }
            ::poll(polls.data(), polls.size(), 20);
            for (std::size_t i = 0; i < polls.size(); ++i) {
                int& fd = fds_[i];
                bool gone = (polls[i].revents & (POLLERR | POLLHUP)) != 0;
                if (!gone && (polls[i].revents & POLLIN)) {
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    gone = n <= 0;
                    replied_ += std::max<ssize_t>(n, 0);
                }
                if (!gone && (polls[i].revents & POLLOUT)) {
                    const ssize_t n =
                        ::send(fd, lines.constData(), size_t(lines.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                    gone = n < 0 && errno != EAGAIN;
                    sent_ += std::max<ssize_t>(n, 0);
                }
                if (gone) {
                    ::close(fd);
                    fd = -1;
                }
            }
            if (kind_ == FloodKind::Dripping && std::chrono::steady_clock::now() >= nextDrip) {
                nextDrip += std::chrono::milliseconds(200);
                for (int fd : fds_) {
                    if (fd >= 0 && ::send(fd, ":", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                        ++sent_;
                }
            }
        }
    }

    int port_;
    FloodKind kind_;
    std::vector<int> fds_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> replied_{0};
    std::atomic<qint64> sent_{0};
};

bool Ask(int fd, QByteArray* reply)
{
    if (::send(fd, "S:0\r\n", 5, MSG_NOSIGNAL) != 5)
        return false;
    reply->clear();
    char buf[8192];
    while (!reply->endsWith("\r\n")) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        reply->append(buf, n);
    }
    return true;
}

void BM_StatusBesideFlood(benchmark::State& state)
{
    const auto kind = FloodKind(state.range(0));
    const int clients = int(state.range(1));
    const bool trace = state.range(2) != 0;
    ov::bench::TBenchService service;
    if (!service.Start(QStringLiteral(OVDAMGRSVC_PATH), kDevices, {}, true,
                       trace ? QByteArrayLiteral("Logging=1\r\n") : QByteArray())) {
        state.SkipWithError("the service did not start");
        return;
    }
    Floods floods(service.CommandPort(), kind, clients);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // let the flood get going
    const int probe = ov::bench::Connect(service.CommandPort());
    if (probe < 0) {
        state.SkipWithError("the probe was refused");
        return;
    }
    std::vector<double> waits;
    QByteArray reply;
    const qint64 sentBefore = floods.SentBytes();
    QElapsedTimer all;
    all.start();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (!Ask(probe, &reply) || reply.count('|') != kDevices - 1) {
            state.SkipWithError("the probe was not answered");
            break;
        }
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        waits.push_back(seconds * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double elapsed = double(all.nsecsElapsed()) / 1e9;
    ::close(probe);
    if (waits.empty())
        return;
    std::sort(waits.begin(), waits.end());
    state.counters["median_ms"] = waits[waits.size() / 2];
    state.counters["p99_ms"] = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    state.counters["max_ms"] = waits.back();
    state.counters["flood_lines_sent_per_s"] = double(floods.SentBytes() - sentBefore) / 2 / elapsed;
    state.counters["peak_rss_KiB"] = double(PeakResidentKiB(service.ProcessId()));
}

// kind, flooding clients, trace
BENCHMARK(BM_StatusBesideFlood)
    ->ArgNames({"kind", "clients", "trace"})
    ->Args({int(FloodKind::Reading), 1, 0})
    ->Args({int(FloodKind::Reading), 1, 1})
    ->Args({int(FloodKind::Reading), 8, 0})
    ->Args({int(FloodKind::NeverReading), 4, 0})
    ->Args({int(FloodKind::Dripping), 255, 0})
    ->Iterations(kAsks)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
