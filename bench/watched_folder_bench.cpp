// The Watched Folder cycle under a burst: 500 small capture files dropped at once into the
// Watched Folder of a Transformer whose one stage program does almost nothing (a shell script that
// appends one log line). Reports files per minute and the engine's own time per file: the wall
// time per file minus what starting and running the stage program alone costs.

#include "engine/end_of_run.h"
#include "engine/transformation_run.h"
#include "engine/watched_folders.h"
#include "foundation/file_related.h"
#include "foundation/prompter.h"
#include "transformer/txml_document.h"
#include "transformer/txml_summary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

using namespace ov::engine;

// The size of the burst, and the count the filed counter must reach.
constexpr int kFiles = 500;

QByteArray Capture(int i)
{
    // Only the result value varies: 90 + i % 20, so i = 25 gives 105.
    return QByteArray("H|\\^&|||CHEMLAB-1|||||||P|LIS2-A2|20240301081500\rP|1\rO|1|QC-1001-1||^^^GLU|R\r"
                      "R|1|^^^GLU|") +
           QByteArray::number(90 + i % 20) + "|mg/dL||N||F||tech1||20240301080500\rL|1|N\r";
}

// Polls done and runs a short nested event loop between checks, so the cycle's timers and queued
// signals keep running on this thread. It returns false once timeoutMs has passed.
bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The stage program: appends one line to the run log beside the document it is given.
QString WriteStage(const QString& folder)
{
    const QString path = folder + QStringLiteral("/stage.sh");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\nprintf 'MM;done\\r\\n' >> \"${1%/*}/OVTMTemp.log\"\n");
    file.close();
    // Owner execute permission lets QProcess start the script directly.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Milliseconds one start of the stage program costs by itself.
double StageMs(const QString& stage, const QString& document)
{
    constexpr int kRounds = 100;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i) {
        QProcess process;
        process.setProgram(stage);
        process.setArguments({document});
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start();
        process.waitForFinished();
    }
    // The average of 100 sequential runs, including process start and waiting for the exit.
    return double(timer.nsecsElapsed()) / 1e6 / kRounds;
}

void BM_WatchedFolderBurst(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir home;
        const QString base = home.path();
        for (const char* sub : {"txml", "out", "watch", "staging"})
            QDir().mkpath(base + QLatin1Char('/') + QLatin1String(sub));
        ov::transformer::TConduitRec rec;
        rec.DisplayName = QStringLiteral("Bench");
        rec.TxmlFile = base + QStringLiteral("/txml/sample_astm.txml");
        // The sample document is copied and made writable so that local_log can be switched on and
        // saved.
        QFile::copy(QStringLiteral(OV_SAMPLE_PACKAGE "/sample_astm.txml"), rec.TxmlFile);
        QFile::setPermissions(rec.TxmlFile, QFile::ReadOwner | QFile::WriteOwner);
        {
            ov::transformer::TXmlDocument document;
            ov::transformer::LoadDocument(document, rec.TxmlFile, QStringLiteral("CONFIG"));
            document.Root().attribute("local_log").set_value("Y");
            ov::transformer::SaveDocument(document, rec.TxmlFile, true);
        }
        // The summary is read after the save, so rec reflects the edited document.
        rec.ApplySummary(ov::transformer::ReadTxmlSummary(rec.TxmlFile));
        rec.DecompressedTxmlFile = ov::foundation::DecompressedName(rec.TxmlFile);
        rec.FormatterPath = WriteStage(base);
        rec.OutputPath = base + QStringLiteral("/out");
        rec.WatchedFolderPath = base + QStringLiteral("/watch");
        rec.WatchedFolderEnabled = true;

        TWatchNotesList view;
        ov::foundation::TUnattendedPrompter prompter([](const QString&) {});
        TTransformationRun run(view, prompter);
        run.SetProgramFolder(base);
        run.SetLanguageCode(QStringLiteral("en"));
        TErrorsList errors;
        TEndOfRun endOfRun(run, view, errors, prompter);
        TWatchedFolderCycle cycle(run, view, prompter);
        cycle.SetTransformers({rec});
        cycle.StartWatching();
        // Waits up to 10 s for the Monitoring state. The result is not checked.
        WaitFor([&] { return cycle.State() == TWatchState::Monitoring; }, 10000);

        // The captures are written in a staging folder outside the watched folder, so writing them
        // is not timed. Each one then arrives in the watched folder whole, by rename.
        for (int i = 0; i < kFiles; ++i) {
            QFile file(base + QStringLiteral("/staging/cap%1.txt").arg(i, 4, 10, QLatin1Char('0')));
            file.open(QIODevice::WriteOnly);
            file.write(Capture(i));
        }
        int filed = 0;
        // Connected before the clock starts. Only files filed under a non-empty name are counted.
        QObject::connect(&cycle, &TWatchedFolderCycle::InputFiled, &cycle,
                         [&](int, const QString&, const QString& as) { filed += as.isEmpty() ? 0 : 1; });
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("cap%1.txt").arg(i, 4, 10, QLatin1Char('0'));
            QFile::rename(base + QStringLiteral("/staging/") + name,
                          rec.WatchedFolderPath + QLatin1Char('/') + name);
        }
        // Allows up to ten minutes for all 500 files.
        const bool done = WaitFor([&] { return filed == kFiles; }, 600000);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        cycle.Stop();
        if (!done) {
            state.SkipWithError("not every file was filed");
            return;
        }
        // The stage program is timed after the cycle has stopped, so the two do not compete.
        const double stageMs = StageMs(rec.FormatterPath, rec.TxmlFile);
        const double perFileMs = seconds * 1000.0 / kFiles;
        // With manual time, only the burst counts as the iteration's time; the setup does not.
        // Example: 10 s for the burst gives 20 ms per file, and a 5 ms stage program leaves 15 ms
        // of engine overhead per file.
        state.SetIterationTime(seconds);
        state.counters["files_per_minute"] = kFiles / seconds * 60.0;
        state.counters["ms_per_file"] = perFileMs;
        state.counters["stage_program_ms"] = stageMs;
        state.counters["engine_overhead_ms_per_file"] = perFileMs - stageMs;
    }
}
BENCHMARK(BM_WatchedFolderBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
