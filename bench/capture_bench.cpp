// Message capture in ASTM mode 3: 5-frame QC messages fed in process to the framing of one device,
// each frame journalled before it counts as received and each message written durably (hidden
// name, fdatasync, rename, folder sync) by the capture committer. One message at a time: the
// benchmark waits for each capture to be committed. Reports messages per second and the time from
// the EOT to the capture file being visible (median and 99th percentile, in microseconds). The
// same over TCP through the real service, with bursts: capture_service_bench.
//
// BM_JournalSyncBeforeAck: what syncing the journal once per message before the acknowledgement of
// its last frame would cost one device. The acknowledgement path of a message (frame and EOT
// journalled, the capture handed to the committer, its slot released when the commit comes back)
// without (argument 0, what the service does) and with (1) an fdatasync of the message's journal
// slot in it; messages per second and the sync's median and 99th percentile.

#include "acquisition_service/capture_committer.h"
#include "acquisition_service/message_framing.h"
#include "devices/checksum.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <deque>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace ov::acquisition_service;
using namespace ov::devices;

namespace {

class BenchHost : public TFramingHost
{
public:
    BenchHost(DeviceRecord record, const QString& logs) : record_(std::move(record)), log_(logs, 1, 0) {}
    const DeviceRecord& Record() const override { return record_; }
    const ServiceSettings& Service() const override { return settings_; }
    const TDeviceLog& Log() const override { return log_; }
    bool WriteToInstrument(const QByteArray&) override { return true; }
    void CountPolledBytes(qint64) override {}
    bool InConnected() const override { return true; }
    QObject* Context() override { return &context_; }

private:
    DeviceRecord record_;
    ServiceSettings settings_;
    TDeviceLog log_;
    QObject context_;
};

QByteArray Frame(int number, const QByteArray& text)
{
    const QByteArray body = QByteArray::number(number) + text + '\x03';
    return '\x02' + body + AstmFrameChecksum(body) + "\r\n";
}

void BM_AstmMode3QcMessages(benchmark::State& state)
{
    QTemporaryDir dir;
    DeviceRecord record;
    record.Number = 1;
    record.DeviceName = "Bench";
    record.BlockingMode = kModeStxEtxEot;
    record.CheckSumAlgorithm = kAddMod256;
    record.CaptureDirectory = dir.filePath("capture");
    QDir().mkpath(record.CaptureDirectory);
    BenchHost host(record, dir.filePath("DeviceLogs"));
    TMessageFraming framing(record);
    framing.Start(host);
    const QList<QByteArray> frames{Frame(1, "H|\\^&|||OVSIM^1|||||||P|1\r"), Frame(2, "P|1\r"),
                                   Frame(3, "O|1|QC1||^^^GLU|||||||Q\r"),
                                   Frame(4, "R|1|^^^GLU|5.2|mmol/L||N||F\r"), Frame(5, "L|1|N\r")};
    std::vector<double> delays;
    QElapsedTimer timer;
    for (auto _ : state) {
        for (const QByteArray& f : frames)
            framing.InBytes(f);
        timer.start();
        framing.InBytes("\x04");
        framing.WaitCommitted(); // the committer makes the capture durable beside the worker
        delays.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    framing.Stop();
    std::sort(delays.begin(), delays.end());
    if (!delays.empty()) {
        state.counters["eot_to_file_median_us"] = delays[delays.size() / 2];
        state.counters["eot_to_file_p99_us"] = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    }
    state.counters["messages_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    const qsizetype files = QDir(record.CaptureDirectory).entryList(QDir::Files).size();
    if (files != qsizetype(state.iterations()))
        state.SkipWithError("a message was lost");
}
BENCHMARK(BM_AstmMode3QcMessages)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_JournalSyncBeforeAck(benchmark::State& state)
{
    const bool sync = state.range(0) != 0;
    QTemporaryDir dir;
    const QString capture = dir.filePath("capture");
    QDir().mkpath(capture);
    TCaptureCommitter committer;
    TCaptureWriter writer(capture, "Bench", false, false, dir.filePath("spool"));
    TCaptureJournal journal(dir.filePath("journal"), kMaxQueuedCaptures);
    auto queue = committer.Open({});
    std::deque<int> slots;
    auto settle = [&] {
        for (const TCaptureCommitter::Result& r : queue->Take()) {
            if (!r.JournalReleased || !journal.Released(slots.front()))
                journal.Release(slots.front());
            slots.pop_front();
        }
    };
    const QByteArray message =
        Frame(1, "H|\\^&|||OVSIM^1|||||||P|1\rP|1\rO|1|QC1||^^^GLU|||||||Q\rR|1|^^^GLU|5.2\rL|1|N\r") +
        "\x04";
    std::vector<double> syncs;
    QElapsedTimer timer;
    for (auto _ : state) {
        journal.Append(message);
        const int slot = journal.Seal();
        if (sync) {
            // The same cost as before the acknowledgement: one fdatasync of the message's slot.
            timer.start();
            const int fd =
                ::open(QFile::encodeName(journal.SlotPath(slot)).constData(), O_WRONLY | O_CLOEXEC);
            ::fdatasync(fd);
            ::close(fd);
            syncs.push_back(double(timer.nsecsElapsed()) / 1000.0);
        }
        queue->Submit({writer.Prepare(message), journal.SlotPath(slot)});
        slots.push_back(slot);
        settle();
        while (queue->Pending() > 0 && (queue->Pending() >= kMaxQueuedCaptures || !journal.HasFreeSlot())) {
            queue->WaitForResult();
            settle();
        }
    }
    while (queue->Pending() > 0) {
        queue->WaitForResult();
        settle();
    }
    state.counters["messages_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    std::sort(syncs.begin(), syncs.end());
    if (!syncs.empty()) {
        state.counters["journal_sync_median_us"] = syncs[syncs.size() / 2];
        state.counters["journal_sync_p99_us"] = syncs[std::min(syncs.size() - 1, syncs.size() * 99 / 100)];
    }
    if (QDir(capture).entryList(QDir::Files).size() != qsizetype(state.iterations()))
        state.SkipWithError("a message was lost");
}
BENCHMARK(BM_JournalSyncBeforeAck)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
