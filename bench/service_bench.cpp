// The data acquisition service under 100 configured TCP devices, all connected and idle:
//   - BM_StatusRoundTrip: one "S:0" command and its reply over a kept connection (target: < 5 ms);
//   - BM_ResidentMemoryPerDevice: the service's resident memory with the 100 devices connected, less
//     that of the same service with an empty device table, per device (target: < 1 MiB).
// The real ovdamgrsvc binary runs with a temporary program folder; every peer is on 127.0.0.1.

#include "bench/bench_support.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kDevices = 100;

using ov::bench::Connect;

QByteArray Ask(int fd, const QByteArray& command)
{
    const QByteArray line = command + "\r\n";
    if (::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size())
        return {};
    QByteArray reply;
    char buf[8192];
    while (!reply.endsWith("\r\n")) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return {};
        reply.append(buf, n);
    }
    reply.chop(2);
    return reply;
}

// One service process with its program folder and its connected device peers.
class ServiceUnderTest
{
public:
    bool Start(int devices)
    {
        if (!service_.Start(QStringLiteral(OVDAMGRSVC_PATH), devices))
            return false;
        control_ = Connect(service_.CommandPort());
        if (control_ < 0)
            return false;
        // Wait until every device counts as connected.
        QByteArray expected;
        for (int i = 1; i <= devices; ++i)
            expected += (i > 1 ? "|" : "") + QByteArray::number(i) + ":1:0:0:0:0:0:0";
        if (devices == 0)
            expected = "0:0:0:0:0:0:0:0";
        const QDeadlineTimer deadline(30000);
        while (Ask(control_, "S:0") != expected) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(50);
        }
        QThread::msleep(500); // let the start settle before memory is read
        return true;
    }
    ~ServiceUnderTest()
    {
        if (control_ >= 0)
            ::close(control_);
    }
    int Control() const { return control_; }
    long Resident() const { return service_.Resident(); }

private:
    ov::bench::TBenchService service_;
    int control_ = -1;
};

std::unique_ptr<ServiceUnderTest> busy;

void BM_StatusRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        const QByteArray reply = Ask(busy->Control(), "S:0");
        if (reply.count('|') != kDevices - 1) {
            state.SkipWithError("unexpected status reply");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
}
BENCHMARK(BM_StatusRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ResidentMemoryPerDevice(benchmark::State& state)
{
    ServiceUnderTest idle;
    if (!idle.Start(0)) {
        state.SkipWithError("the service without devices did not start");
        return;
    }
    long empty = 0;
    long full = 0;
    for (auto _ : state) {
        empty = idle.Resident();
        full = busy->Resident();
    }
    state.counters["rss_empty_KiB"] = double(empty);
    state.counters["rss_100_devices_KiB"] = double(full);
    state.counters["rss_per_device_KiB"] = double(full - empty) / kDevices;
}
BENCHMARK(BM_ResidentMemoryPerDevice)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    busy = std::make_unique<ServiceUnderTest>();
    if (!busy->Start(kDevices)) {
        std::fprintf(stderr, "service_bench: the service with %d devices did not come up\n", kDevices);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    busy.reset();
    return 0;
}
