// The import: 20,000 point lines into a SQLite QC database through the reference component
// (target: at least 10,000 rows per second), and the cost of the import helper per file: the
// time of start, load, create, connect, import of a one-line file and quit through the helper
// (BM_HelperPerFile) less the same import in this process (BM_InProcessPerFile); target: at most
// 50 ms.

#include "delivery/import_host.h"
#include "tests/tools/import_component/import_component_fixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

struct TBenchFolder
{
    QTemporaryDir dir;
    QString install = dir.filePath(QStringLiteral("install"));
    QString db = dir.filePath(QStringLiteral("QCDAO.MDB"));

    TBenchFolder()
    {
        QDir().mkpath(install);
        QString error;
        if (!ov::test::CreateImportDatabase(db, &error))
            qFatal("cannot create the database: %s", qPrintable(error));
        // Every line its own point.
        ov::test::SqliteExec(db, QStringLiteral("update ImportExportSetting set RDFFlag = 0"));
    }
    QString FormB() const { return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + db; }
};

QString WriteLines(const QString& path, int lines)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    const QDateTime start(QDate(2024, 3, 1), QTime(8, 0));
    for (int i = 0; i < lines; ++i)
        f.write(QStringLiteral("Point|%1|1|%2|7|1001|2001|31|101|41|11|1|tech1|||%3.5|\r\n")
                    .arg(start.addSecs(i).toString(QStringLiteral("yyyyMMddhhmmss")))
                    .arg(1 + i % 3)
                    .arg(i)
                    .toUtf8());
    return path;
}

void BM_ImportLinesIntoSqlite(benchmark::State& state)
{
    TBenchFolder folder;
    ov::test::TLoadedComponent component(folder.install);
    ov_import* c = component.Create();
    component.SetConnectionString(c, folder.FormB().toUtf8().constData());
    const int lines = int(state.range(0));
    const QString file = WriteLines(folder.dir.filePath(QStringLiteral("lines.txt")), lines);
    for (auto _ : state) {
        if (component.FileImport(c, file.toUtf8().constData(), 1) != 1)
            state.SkipWithError(component.LastError(c));
    }
    state.counters["rows/s"] =
        benchmark::Counter(double(lines) * double(state.iterations()), benchmark::Counter::kIsRate);
    component.Destroy(c);
}
BENCHMARK(BM_ImportLinesIntoSqlite)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_HelperPerFile(benchmark::State& state)
{
    TBenchFolder folder;
    ov::test::TLoadedComponent component(folder.install);
    const QString file = WriteLines(folder.dir.filePath(QStringLiteral("one.txt")), 1);
    const QString library = folder.install + QStringLiteral("/ComponentForImport.so");
    for (auto _ : state) {
        ov::delivery::TImportHost host(QStringLiteral(OV_IMPORT_HOST), 60);
        ov::delivery::TImportReply r = host.Load(library);
        if (r.Ok())
            r = host.Create();
        if (r.Ok())
            r = host.SetConnectionString(folder.FormB());
        if (r.Ok())
            r = host.FileImport(file, true);
        host.Stop();
        if (!r.Ok())
            state.SkipWithError(qPrintable(r.Error));
    }
}
BENCHMARK(BM_HelperPerFile)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// A delivery run keeps its helper for all its files: one file more through a running helper.
void BM_HelperNextFile(benchmark::State& state)
{
    TBenchFolder folder;
    ov::test::TLoadedComponent component(folder.install);
    const QString file = WriteLines(folder.dir.filePath(QStringLiteral("one.txt")), 1);
    ov::delivery::TImportHost host(QStringLiteral(OV_IMPORT_HOST), 60);
    ov::delivery::TImportReply r = host.Load(folder.install + QStringLiteral("/ComponentForImport.so"));
    if (r.Ok())
        r = host.Create();
    if (r.Ok())
        r = host.SetConnectionString(folder.FormB());
    for (auto _ : state) {
        if (r.Ok())
            r = host.FileImport(file, true);
        if (!r.Ok())
            state.SkipWithError(qPrintable(r.Error));
    }
    host.Stop();
}
BENCHMARK(BM_HelperNextFile)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The same work in this process, each file with a new instance: the helper's cost is the difference.
void BM_InProcessPerFile(benchmark::State& state)
{
    TBenchFolder folder;
    ov::test::TLoadedComponent component(folder.install);
    const QString file = WriteLines(folder.dir.filePath(QStringLiteral("one.txt")), 1);
    for (auto _ : state) {
        ov_import* c = component.Create();
        component.SetConnectionString(c, folder.FormB().toUtf8().constData());
        if (component.DesktopFileImport(c, file.toUtf8().constData()) != 1)
            state.SkipWithError(component.LastError(c));
        component.Destroy(c);
    }
}
BENCHMARK(BM_InProcessPerFile)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
