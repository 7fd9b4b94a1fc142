// The data monitor's database run over a SQLite file: rows per second of one run over 100,000 new
// rows (aim: 100,000/s), and the growth of peak resident memory from a 10,000-row run to a
// 1,000,000-row run (aim: under 50 MiB: rows are read forward only and deflated as they come).

#include "data_monitor/dm_connection.h"
#include "data_monitor/dm_worker.h"
#include "tests/support/pg_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

namespace {

namespace dm = ov::data_monitor;

// Builds a SQLite file whose results table holds `rows` rows in one statement; for i = 199 the
// value is 90 + 199 / 10.0 = 109.9, and i = 200 wraps back to 90.0, while taken is i seconds after
// a fixed start.
QString MakeSource(const QTemporaryDir& dir, int rows)
{
    const QString path = dir.filePath(QStringLiteral("source_%1.db").arg(rows));
    // A file for this row count already in the folder is returned as it stands, so a second call
    // with the same count adds no rows.
    if (QFile::exists(path))
        return path;
    // A fresh connection name keeps this connection apart from any other the process has
    // registered.
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        q.exec(QStringLiteral("create table results(id integer, analyte text, value real, taken text)"));
        q.exec(QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
                              "insert into results select i, 'GLU', 90 + (i % 200) / 10.0, "
                              "datetime('2024-01-01', '+' || i || ' seconds') from n")
                   .arg(rows));
        db.close();
    }
    // The QSqlDatabase handle lives in the inner block so it is gone before its connection is
    // removed here.
    QSqlDatabase::removeDatabase(name);
    return path;
}

// Runs one database job through the worker: by default over the SQLite file as an Access source;
// given a server, over that PostgreSQL server with `source` as the database name and the lab
// login.
dm::TDatabaseResult RunOver(const QString& source, const QString& output, const QString& server = {})
{
    dm::TDataMonitorSettings settings;
    settings.DataSource = dm::DataSourceKind::Access;
    settings.AccessDbFile = source;
    dm::TDatabaseJob job;
    if (!server.isEmpty()) {
        // "SQL Database" on PostgreSQL: `source` is the database.
        settings.DataSource = dm::DataSourceKind::Sql;
        settings.ServerName = server;
        settings.DatabaseName = source;
        settings.ServerId = QStringLiteral("lab");
        settings.ServerPassword = QStringLiteral("pw");
        job.Database.ServerDriver = QStringLiteral("QPSQL");
    }
    // Only the text of the built connection string goes into the job.
    job.ConnectionString = dm::BuildConnectionString(settings).Text;
    job.Query.Exists = true;
    job.Query.ParameterName = QStringLiteral("Comparator");
    job.Query.ParameterType = QStringLiteral("DateTime");
    // The single parameter, named Comparator and typed DateTime, fills the `?` that compares
    // against taken.
    job.Query.Sql =
        QStringLiteral("SELECT id, analyte, value, taken as Comparator FROM results WHERE taken > ?");
    job.Refilter = true;
    job.OutputPath = output;
    dm::TCancelFlag cancel;
    dm::TDataMonitorWorker worker;
    return worker.RunDatabase(job, cancel);
}

// Reads this process's VmHWM, the peak resident set in KiB; 0 when the file cannot be read or has
// no such line.
long PeakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

void BM_SqliteRowsPerSecond(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString source = MakeSource(dir, 100000);
    qint64 rows = 0;
    for (auto _ : state) {
        QTemporaryDir out;
        const dm::TDatabaseResult result = RunOver(source, out.path());
        // A failed check marks the run as skipped, yet its lines are still added to the rate
        // below.
        if (result.Outcome != dm::JobOutcome::Done || result.Lines != 100000)
            state.SkipWithError("the run did not deliver every row");
        rows += result.Lines;
    }
    state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SqliteRowsPerSecond)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PostgresRowsPerSecond(benchmark::State& state)
{
    ov::test::TPostgresServer pg;
    // Creates the lab role and database, then a 100,000-row results table owned by lab, so the
    // run's login can read it; any failed step skips the benchmark.
    if (!pg.Start() || !pg.Exec(QStringLiteral("create role lab login password 'pw'")) ||
        !pg.Exec(QStringLiteral("create database lab owner lab")) ||
        !pg.Exec(QStringLiteral(
                     "create table results(id integer, analyte text, value double precision, "
                     "taken timestamp); insert into results select i, 'GLU', 90 + (i % 200) / 10.0, "
                     "timestamp '2024-01-01' + i * interval '1 second' from generate_series(1, 100000) i; "
                     "alter table results owner to lab"),
                 QStringLiteral("lab"))) {
        state.SkipWithError("no PostgreSQL server");
        return;
    }
    // The server name is host and port joined by a comma.
    const QString server = pg.Host() + QLatin1Char(',') + QString::number(pg.Port());
    qint64 rows = 0;
    for (auto _ : state) {
        QTemporaryDir out;
        const dm::TDatabaseResult result = RunOver(QStringLiteral("lab"), out.path(), server);
        if (result.Outcome != dm::JobOutcome::Done || result.Lines != 100000)
            state.SkipWithError("the run did not deliver every row");
        rows += result.Lines;
    }
    state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PostgresRowsPerSecond)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PeakMemoryGrowth(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString small = MakeSource(dir, 10000);
    const QString large = MakeSource(dir, 1000000);
    for (auto _ : state) {
        QTemporaryDir out;
        // The small run goes first so the peak already holds one run's fixed cost; the growth
        // measured next is then mostly down to the extra rows.
        RunOver(small, out.path());
        const long before = PeakResidentKiB();
        const dm::TDatabaseResult result = RunOver(large, out.path());
        // VmHWM only rises, so after minus before is how far the large run pushed the peak above
        // the earlier one: 40,960 KiB before and 61,440 KiB after give 20 MiB, and a run that
        // stays below the old peak gives 0.
        const long after = PeakResidentKiB();
        if (result.Lines != 1000000)
            state.SkipWithError("the large run did not deliver every row");
        state.counters["peak_growth_MiB"] = double(after - before) / 1024.0;
    }
}
BENCHMARK(BM_PeakMemoryGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

// The Qt application object exists for the whole run, before any benchmark opens a database.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
