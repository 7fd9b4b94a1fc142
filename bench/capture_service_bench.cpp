// Message capture through the real ovdamgrsvc over loopback TCP: ASTM mode 3 devices (frames not
// acknowledged, the message ends at EOT) receiving 5-frame QC messages, every capture written
// durably into one shared capture folder.
//   - BM_OneDeviceMessagesPerSecond: one device, messages sent back to back; messages per second
//     until the last capture is visible (target: at least 1,500).
//   - BM_OneDeviceEotToFile: one message at a time; the time from sending the EOT to the capture
//     appearing in the folder (inotify), median and 99th percentile (target: median <= 2 ms).
//   - BM_FiftyDevicesAtOnce: 50 devices, each sending its messages from its own thread at the same
//     time; total messages per second, and every capture counted per device (nothing lost).
//   - BM_ResidentMemoryPerDevice: the service's resident memory after the 50-device run, less that
//     of the same service with an empty device table, per device (target: < 1 MiB).

#include "devices/checksum.h"

#include "bench/bench_support.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

using ov::devices::AstmFrameChecksum;

constexpr int kFiftyDevices = 50;


bool SendAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QByteArray Frame(int number, const QByteArray& text)
{
    const QByteArray body = QByteArray::number(number) + text + '\x03';
    return '\x02' + body + AstmFrameChecksum(body) + "\r\n";
}

// The five frames of a QC result message, without the EOT.
QByteArray QcFrames(int n)
{
    return Frame(1, "H|\\^&|||OVSIM^1|||||||P|1\r") + Frame(2, "P|1\r") +
           Frame(3, "O|1|QC" + QByteArray::number(n) + "||^^^GLU|||||||Q\r") +
           Frame(4, "R|1|^^^GLU|5.2|mmol/L||N||F\r") + Frame(5, "L|1|N\r");
}

// Counts captures renamed into the capture folder (hidden temporary files are not counted).
class CaptureWatch
{
public:
    explicit CaptureWatch(const QString& folder)
    {
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_MOVED_TO);
    }
    ~CaptureWatch() { ::close(fd_); }
    // Waits until `total` captures have appeared since the watch began; false on timeout.
    bool WaitFor(long total, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        alignas(inotify_event) char buf[64 * 1024];
        while (seen_ < total) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
                return false;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            for (ssize_t i = 0; i < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
                if (e->len > 0 && e->name[0] != '.')
                    ++seen_;
                i += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return true;
    }
    long Seen() const { return seen_; }

private:
    int fd_ = -1;
    long seen_ = 0;
};

// One service process with `devices` ASTM mode 3 devices listening on loopback, all capturing
// into one folder.
class ServiceUnderTest
{
public:
    bool Start(int devices)
    {
        capture_ = service_.Folder() + QStringLiteral("/capture");
        QDir().mkpath(capture_);
        // OVDAMGRSVC names another service binary to measure (an installed one, another build).
        const QString program = qEnvironmentVariable("OVDAMGRSVC", QStringLiteral(OVDAMGRSVC_PATH));
        if (!service_.Start(program, devices,
                            "BlockingMode=3\r\nCheckSumAlgorithm=0\r\nCaptureDirectory=" +
                                QFile::encodeName(capture_) + "\r\n"))
            return false;
        QThread::msleep(300);
        return true;
    }
    int Peer(int i) const { return service_.Peer(i); }
    const QString& CaptureFolder() const { return capture_; }
    long Resident() const { return service_.Resident(); }
    qsizetype CapturesOf(int device) const
    {
        return QDir(capture_).entryList({QStringLiteral("Dev%1_*.txt").arg(device)}, QDir::Files).size();
    }

private:
    ov::bench::TBenchService service_;
    QString capture_;
};

void BM_OneDeviceMessagesPerSecond(benchmark::State& state)
{
    const int messages = int(state.range(0));
    ServiceUnderTest service;
    if (!service.Start(1)) {
        state.SkipWithError("the service did not start");
        return;
    }
    QByteArray all;
    for (int n = 0; n < messages; ++n)
        all += QcFrames(n) + '\x04';
    double seconds = 0;
    for (auto _ : state) {
        CaptureWatch watch(service.CaptureFolder());
        QElapsedTimer timer;
        timer.start();
        if (!SendAll(service.Peer(0), all) || !watch.WaitFor(messages, 120000)) {
            state.SkipWithError("a message was lost");
            return;
        }
        seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
    }
    state.counters["messages_per_s"] = messages / seconds;
}
BENCHMARK(BM_OneDeviceMessagesPerSecond)
    ->Arg(3000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_OneDeviceEotToFile(benchmark::State& state)
{
    const int messages = int(state.range(0));
    ServiceUnderTest service;
    if (!service.Start(1)) {
        state.SkipWithError("the service did not start");
        return;
    }
    std::vector<double> delays;
    for (auto _ : state) {
        CaptureWatch watch(service.CaptureFolder());
        for (int n = 0; n < messages; ++n) {
            if (!SendAll(service.Peer(0), QcFrames(n)))
                break;
            QElapsedTimer timer;
            timer.start();
            if (!SendAll(service.Peer(0), "\x04") || !watch.WaitFor(n + 1, 10000)) {
                state.SkipWithError("a message was lost");
                return;
            }
            delays.push_back(double(timer.nsecsElapsed()) / 1000.0);
        }
    }
    std::sort(delays.begin(), delays.end());
    if (!delays.empty()) {
        state.counters["eot_to_file_median_us"] = delays[delays.size() / 2];
        state.counters["eot_to_file_p99_us"] = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    }
}
BENCHMARK(BM_OneDeviceEotToFile)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

std::unique_ptr<ServiceUnderTest> fifty;

void BM_FiftyDevicesAtOnce(benchmark::State& state)
{
    const int perDevice = int(state.range(0));
    fifty = std::make_unique<ServiceUnderTest>();
    if (!fifty->Start(kFiftyDevices)) {
        state.SkipWithError("the service did not start");
        return;
    }
    QByteArray all;
    for (int n = 0; n < perDevice; ++n)
        all += QcFrames(n) + '\x04';
    const long total = long(kFiftyDevices) * perDevice;
    double seconds = 0;
    for (auto _ : state) {
        CaptureWatch watch(fifty->CaptureFolder());
        std::atomic<int> failed{0};
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> senders;
        for (int i = 0; i < kFiftyDevices; ++i)
            senders.emplace_back([&, i] {
                if (!SendAll(fifty->Peer(i), all))
                    ++failed;
            });
        for (std::thread& t : senders)
            t.join();
        const bool complete = watch.WaitFor(total, 300000);
        seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        if (failed > 0 || !complete) {
            state.SkipWithError("a message was lost");
            return;
        }
    }
    for (int i = 1; i <= kFiftyDevices; ++i)
        if (fifty->CapturesOf(i) != perDevice) {
            state.SkipWithError("a device lost a message");
            return;
        }
    state.counters["messages_per_s"] = double(total) / seconds;
    state.counters["captures"] = double(total);
}
BENCHMARK(BM_FiftyDevicesAtOnce)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ResidentMemoryPerDevice(benchmark::State& state)
{
    ServiceUnderTest idle;
    if (!fifty || !idle.Start(0)) {
        state.SkipWithError("run BM_FiftyDevicesAtOnce first; or the empty service did not start");
        return;
    }
    long empty = 0;
    long full = 0;
    for (auto _ : state) {
        empty = idle.Resident();
        full = fifty->Resident();
    }
    state.counters["rss_empty_KiB"] = double(empty);
    state.counters["rss_50_devices_KiB"] = double(full);
    state.counters["rss_per_device_KiB"] = double(full - empty) / kFiftyDevices;
}
BENCHMARK(BM_ResidentMemoryPerDevice)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fifty.reset();
    return 0;
}
