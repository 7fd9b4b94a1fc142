// Interpreting a run log of 10,000 to 1,000,000 lines (a mix of processed files, messages, codes
// that need configuration on two tabs, about a thousand distinct keys, and errors). Target: linear
// time, at least half a million lines per second.

#include "engine/missing_config.h"
#include "engine/run_log.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace ov::engine;

struct TDiscard : TLogOutput
{
    void AddNote(const QString&) override {}
    void AddError(const QString&) override {}
};

QString WriteLog(const QTemporaryDir& dir, qint64 lines)
{
    const QString path = dir.filePath(QStringLiteral("OVTMTemp%1.log").arg(lines));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    QByteArray chunk;
    for (qint64 i = 0; i < lines; ++i) {
        switch (i % 5) {
        case 0:
            chunk += "PF;/data/in/file" + QByteArray::number(i) + ".txt\r\n";
            break;
        case 1:
            chunk += "MM;record " + QByteArray::number(i) + " written to /data/OUT/result.txt\r\n";
            break;
        case 2:
            chunk += "TV;QCHARBORTEST;INS" + QByteArray::number(i % 997) + ";LAB1;T" + QByteArray::number(i) +
                     "\r\n";
            break;
        case 3:
            chunk += "TV;QCHARBORLOT;LOT" + QByteArray::number(i) + "\r\n";
            break;
        default:
            chunk += "EE;record " + QByteArray::number(i) + ": caf\xC3\xA9 not understood\r\n";
            break;
        }
        if (chunk.size() > (1 << 20)) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.write(chunk);
    return path;
}

void BM_InterpretLog(benchmark::State& state)
{
    static QTemporaryDir dir;
    const QString path = WriteLog(dir, state.range(0));
    TLogSubject subject;
    subject.TransformerIndex = 0;
    subject.OutputFolder = QStringLiteral("/data/out/");
    subject.TabNames = QStringLiteral("QCHARBORINST;QCHARBORTEST;QCHARBORLOT;");
    subject.TabCaptions = QStringLiteral("Instruments;Tests;Lots;");
    {
        // The first lookup of the program's texts loads them; that is not the reader's time.
        TDiscard output;
        TMissingKeyList keys;
        TRunLogResult result;
        InterpretLog(subject, dir.filePath(QStringLiteral("none.log")), {}, output, keys, result);
        const QString tiny = WriteLog(dir, 5);
        InterpretLog(subject, tiny, {}, output, keys, result);
    }
    for (auto _ : state) {
        TDiscard output;
        TMissingKeyList keys;
        TRunLogResult result;
        InterpretLog(subject, path, {}, output, keys, result);
        benchmark::DoNotOptimize(keys.Count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
    QFile::remove(path);
}
BENCHMARK(BM_InterpretLog)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

BENCHMARK_MAIN();
