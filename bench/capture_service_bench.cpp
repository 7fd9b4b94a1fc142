// Message capture through the real ovdamgrsvc over loopback TCP: ASTM mode 3 devices receiving QC
// messages, every capture written durably into one shared capture folder.
//
// Acknowledged, as E1381 instruments send: the simulator ovsim in its acknowledging mode sends ENQ,
// the frame and EOT and waits for each ACK (the devices are bidirectional: `<ENQ>` is answered with
// `<ACK>`, each good frame too).
//   - BM_AckPacedOneDevice: one device; messages per second from the first capture visible to the
//     last (target: at least 3,000).
//   - BM_AckPacedFiftyDevices: 50 devices, one ovsim each, all at once; total messages per second,
//     every capture counted per device (target: at least 5,000, nothing lost, nothing twice).
//   - BM_AckPacedEotToFile: one message every 5 ms; the time from ovsim sending the EOT to the
//     capture appearing in the folder (inotify), median and 99th percentile (target: median
//     <= 2 ms).
//   - BM_SessionPerMessage: one instrument opening a new connection for every message; sessions per
//     second (target: at least 200).
//
// Not acknowledged (`--no-ack` traffic, which E1381 instruments never send): 5-frame messages
// written to the socket back to back by the benchmark itself, the device (not bidirectional)
// answering nothing.
//   - BM_OneDeviceMessagesPerSecond: one device, messages sent back to back; messages per second
//     until the last capture is visible.
//   - BM_OneDeviceEotToFile: one message at a time; the time from sending the EOT to the capture
//     appearing in the folder, median and 99th percentile.
//   - BM_FiftyDevicesAtOnce: 50 devices, each sending its messages from its own thread at the same
//     time; total messages per second, and every capture counted per device (nothing lost).
//   - BM_ResidentMemoryPerDevice: the service's resident memory after the 50-device run, less that
//     of the same service with an empty device table, per device (target: < 1 MiB).
//
// OVSIM names another simulator binary, OVDAMGRSVC another service binary.

#include "devices/checksum.h"

#include "bench/bench_support.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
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
#include <ctime>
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

// The monotonic clock in microseconds (the clock ovsim --timestamps prints).
qint64 NowUs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Counts captures renamed into the capture folder (hidden temporary files are not counted) and
// keeps the time each was seen.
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
            const qint64 now = NowUs();
            for (ssize_t i = 0; i < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
                if (e->len > 0 && e->name[0] != '.') {
                    ++seen_;
                    times_.push_back(now);
                }
                i += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return true;
    }
    long Seen() const { return seen_; }
    // When each capture was seen (monotonic clock, microseconds), in order.
    const std::vector<qint64>& Times() const { return times_; }
    // Captures per second from the first seen to the last.
    double Rate() const
    {
        if (times_.size() < 2 || times_.back() == times_.front())
            return 0;
        return double(times_.size() - 1) * 1e6 / double(times_.back() - times_.front());
    }

private:
    int fd_ = -1;
    long seen_ = 0;
    std::vector<qint64> times_;
};

// One service process with `devices` ASTM mode 3 devices listening on loopback, all capturing
// into one folder; `acknowledging` devices are bidirectional and wait for their instruments
// (ovsim) to connect, the others are connected to the benchmark's own idle clients.
class ServiceUnderTest
{
public:
    bool Start(int devices, bool acknowledging = false)
    {
        capture_ = service_.Folder() + QStringLiteral("/capture");
        QDir().mkpath(capture_);
        // OVDAMGRSVC names another service binary to measure (an installed one, another build).
        const QString program = qEnvironmentVariable("OVDAMGRSVC", QStringLiteral(OVDAMGRSVC_PATH));
        const QByteArray keys =
            QByteArray(acknowledging ? "Bidirectional=1\r\n" : "") +
            "BlockingMode=3\r\nCheckSumAlgorithm=0\r\nCaptureDirectory=" + QFile::encodeName(capture_) +
            "\r\n";
        if (!service_.Start(program, devices, keys, !acknowledging))
            return false;
        QThread::msleep(300);
        return true;
    }
    int Peer(int i) const { return service_.Peer(i); }
    int DevicePort(int i) const { return service_.DevicePort(i); }
    const QString& CaptureFolder() const { return capture_; }
    qint64 Cpu() const { return service_.Cpu(); }
    QString Folder() const { return service_.Folder(); }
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

// ---- Acknowledged (ovsim waits for each ACK) ----

// An instrument: ovsim sending `count` QC messages to device i in its acknowledging mode, its
// output kept in a file of the service's folder.
class Instrument
{
public:
    Instrument(const ServiceUnderTest& service, int device, int count, const QStringList& extra)
        : out_(QStringLiteral("%1/ovsim%2.out").arg(service.Folder()).arg(device))
    {
        sim_.setStandardOutputFile(out_);
        sim_.setStandardErrorFile(out_, QIODevice::Append);
        sim_.start(qEnvironmentVariable("OVSIM", QStringLiteral(OVSIM_PATH)),
                   QStringList{QStringLiteral("--connect"),
                               QStringLiteral("127.0.0.1:%1").arg(service.DevicePort(device)),
                               QStringLiteral("--qc"), QStringLiteral("--count"), QString::number(count),
                               QStringLiteral("--timeout"), QStringLiteral("30000")} +
                       extra);
    }
    // Waits for ovsim to end; true when every message was acknowledged.
    bool Finish()
    {
        sim_.waitForFinished(300000);
        return sim_.exitStatus() == QProcess::NormalExit && sim_.exitCode() == 0;
    }
    QByteArray Output() const
    {
        QFile f(out_);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QString out_;
    QProcess sim_;
};

// The QC numbers ("O|1|QC<n>|") of the captures of one device, each as often as it was captured.
QList<int> CapturedQcNumbers(const QString& folder, int device)
{
    static const QRegularExpression number(QStringLiteral("O\\|1\\|QC(\\d+)\\|"));
    QList<int> numbers;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("Dev%1_*.txt").arg(device)}, QDir::Files)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            numbers << number.match(QString::fromLatin1(f.readAll())).captured(1).toInt();
    }
    return numbers;
}

// Whether device i captured messages 1..count, each once.
bool EachOnce(const QString& folder, int device, int count)
{
    QList<int> numbers = CapturedQcNumbers(folder, device);
    std::sort(numbers.begin(), numbers.end());
    if (numbers.size() != count)
        return false;
    for (int n = 1; n <= count; ++n)
        if (numbers[n - 1] != n)
            return false;
    return true;
}

void BM_AckPacedOneDevice(benchmark::State& state)
{
    const int messages = int(state.range(0));
    ServiceUnderTest service;
    if (!service.Start(1, true)) {
        state.SkipWithError("the service did not start");
        return;
    }
    double rate = 0;
    qint64 cpu = 0;
    for (auto _ : state) {
        CaptureWatch watch(service.CaptureFolder());
        const qint64 cpuBefore = service.Cpu();
        Instrument sim(service, 0, messages, {QStringLiteral("--quiet")});
        if (!watch.WaitFor(messages, 120000) || !sim.Finish()) {
            state.SkipWithError("a message was not acknowledged or not captured");
            return;
        }
        cpu = service.Cpu() - cpuBefore;
        rate = watch.Rate();
        state.SetIterationTime(double(watch.Times().back() - watch.Times().front()) / 1e6);
    }
    if (!EachOnce(service.CaptureFolder(), 1, messages))
        state.SkipWithError("a message was lost or captured twice");
    state.counters["messages_per_s"] = rate;
    // The service's own work, whatever else runs on the machine.
    state.counters["service_cpu_us_per_message"] = double(cpu) / messages;
}
BENCHMARK(BM_AckPacedOneDevice)->Arg(4000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AckPacedFiftyDevices(benchmark::State& state)
{
    const int perDevice = int(state.range(0));
    ServiceUnderTest service;
    if (!service.Start(kFiftyDevices, true)) {
        state.SkipWithError("the service did not start");
        return;
    }
    const long total = long(kFiftyDevices) * perDevice;
    double rate = 0;
    for (auto _ : state) {
        CaptureWatch watch(service.CaptureFolder());
        std::vector<std::unique_ptr<Instrument>> sims;
        for (int i = 0; i < kFiftyDevices; ++i)
            sims.push_back(std::make_unique<Instrument>(service, i, perDevice, QStringList{"--quiet"}));
        const bool complete = watch.WaitFor(total, 300000);
        bool acknowledged = true;
        for (auto& sim : sims)
            acknowledged = sim->Finish() && acknowledged;
        if (!complete || !acknowledged) {
            state.SkipWithError("a message was not acknowledged or not captured");
            return;
        }
        rate = watch.Rate();
        state.SetIterationTime(double(watch.Times().back() - watch.Times().front()) / 1e6);
    }
    for (int i = 1; i <= kFiftyDevices; ++i)
        if (!EachOnce(service.CaptureFolder(), i, perDevice)) {
            state.SkipWithError("a device lost a message or captured one twice");
            return;
        }
    state.counters["messages_per_s"] = rate;
    state.counters["captures"] = double(total);
}
BENCHMARK(BM_AckPacedFiftyDevices)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AckPacedEotToFile(benchmark::State& state)
{
    const int messages = int(state.range(0));
    ServiceUnderTest service;
    if (!service.Start(1, true)) {
        state.SkipWithError("the service did not start");
        return;
    }
    std::vector<double> delays;
    for (auto _ : state) {
        CaptureWatch watch(service.CaptureFolder());
        Instrument sim(service, 0, messages,
                       {QStringLiteral("--timestamps"), QStringLiteral("--interval"), "5"});
        if (!watch.WaitFor(messages, 120000) || !sim.Finish()) {
            state.SkipWithError("a message was not acknowledged or not captured");
            return;
        }
        // "<µs> SND <EOT>": the n-th EOT belongs to the n-th capture (one message at a time).
        std::vector<qint64> eots;
        for (const QByteArray& line : sim.Output().split('\n'))
            if (line.endsWith(" SND <EOT>"))
                eots.push_back(line.split(' ').value(0).toLongLong());
        if (eots.size() != watch.Times().size()) {
            state.SkipWithError("the EOTs and the captures do not pair up");
            return;
        }
        for (std::size_t i = 0; i < eots.size(); ++i)
            delays.push_back(double(watch.Times()[i] - eots[i]));
    }
    std::sort(delays.begin(), delays.end());
    state.counters["eot_to_file_median_us"] = delays[delays.size() / 2];
    state.counters["eot_to_file_p99_us"] = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
}
BENCHMARK(BM_AckPacedEotToFile)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SessionPerMessage(benchmark::State& state)
{
    const int messages = int(state.range(0));
    ServiceUnderTest service;
    if (!service.Start(1, true)) {
        state.SkipWithError("the service did not start");
        return;
    }
    double rate = 0;
    QByteArray summary;
    for (auto _ : state) {
        CaptureWatch watch(service.CaptureFolder());
        Instrument sim(service, 0, messages,
                       {QStringLiteral("--quiet"), QStringLiteral("--session-per-message")});
        if (!watch.WaitFor(messages, 120000) || !sim.Finish()) {
            state.SkipWithError("a session was refused or a message not captured");
            return;
        }
        rate = watch.Rate();
        summary = sim.Output();
        state.SetIterationTime(double(watch.Times().back() - watch.Times().front()) / 1e6);
    }
    if (!EachOnce(service.CaptureFolder(), 1, messages))
        state.SkipWithError("a message was lost or captured twice");
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("refused (\\d+)")).match(QString::fromLatin1(summary));
    state.counters["sessions_per_s"] = rate;
    state.counters["connections_refused"] = m.captured(1).toDouble();
}
BENCHMARK(BM_SessionPerMessage)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Not acknowledged (--no-ack traffic) ----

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
