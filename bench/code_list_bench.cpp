// The import of the eleven code lists into LK_QCDAO: 20,000 rows in all (codes, lots, valid
// methods and units, the method guide and responses) through ImportXmlFiles, in one transaction;
// rows per second. BM_CodeListsOneTransactionPerRow imports the same rows one element per
// transaction, the way an import without a transaction of its own writes them (for comparison).

#include "delivery/code_list_import.h"
#include "tools/qc_schema/qc_schema.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 20000;

QString Write(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Eleven files of kRows rows in all: six code lists of 2,000 codes, 2,000 lots, 2,000 valid
// methods and 2,000 valid units, 1,000 method-guide rows and 250 analytes with two responses each
// (500 SQResponse and 500 ValidSQResponse rows).
QStringList CodeLists(const QTemporaryDir& dir)
{
    QStringList files;
    const char* codes[] = {"AA", "AI", "AM", "AR", "AU", "AT"};
    for (const char* code : codes) {
        QByteArray x = "<Codes>";
        for (int i = 0; i < 2000; ++i)
            x += "<" + QByteArray(code) + " id=\"" + QByteArray::number(i) + "\" n=\"Name " +
                 QByteArray::number(i) + "\" f=\"0\"/>";
        files.append(Write(dir, QString::fromLatin1(code) + QStringLiteral(".xml"), x + "</Codes>"));
    }
    QByteArray lots = "<Lots>";
    for (int i = 0; i < 2000; ++i)
        lots += "<AL id=\"L" + QByteArray::number(i) + "\" nl=\"Lot " + QByteArray::number(i) + "|3\"/>";
    files.append(Write(dir, QStringLiteral("lots.xml"), lots + "</Lots>"));
    QByteArray methods = "<V>";
    QByteArray units = "<V>";
    for (int i = 0; i < 1000; ++i) {
        methods += "<VM k=\"" + QByteArray::number(i) + "\" v=\"1|2\"/>";
        units += "<VU k=\"" + QByteArray::number(i) + "\" v=\"3|4\"/>";
    }
    files.append(Write(dir, QStringLiteral("methods.xml"), methods + "</V>"));
    files.append(Write(dir, QStringLiteral("units.xml"), units + "</V>"));
    QByteArray guide = "<G><MGI id=\"1\">";
    for (int a = 0; a < 100; ++a) {
        guide += "<A id=\"" + QByteArray::number(a) + "\"><M id=\"1\">";
        for (int r = 0; r < 10; ++r)
            guide += "<R id=\"1|2\" rt=\"" + QByteArray::number(r) + "|5\"/>";
        guide += "</M></A>";
    }
    files.append(Write(dir, QStringLiteral("guide.xml"), guide + "</MGI></G>"));
    QByteArray responses = "<R><VRI id=\"1\">";
    for (int a = 0; a < 250; ++a)
        responses += "<A id=\"" + QByteArray::number(a) + "\"><M id=\"1\"><R id=\"1\" Resp=\"" +
                     QByteArray::number(2 * a) + "|High|" + QByteArray::number(2 * a + 1) +
                     "|Low\"/></M></A>";
    files.append(Write(dir, QStringLiteral("responses.xml"), responses + "</VRI></R>"));
    return files;
}

void BM_CodeListsIntoLkQcdao(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("LK_QCDAO"));
    QString error;
    if (!ov::tools::CreateQcDatabaseFile(db, true, &error))
        qFatal("cannot create the database: %s", qPrintable(error));
    const QStringList files = CodeLists(dir);
    qint64 rows = 0;
    for (auto _ : state) {
        const ov::delivery::TImportResult r = ov::delivery::ImportXmlFiles(db, files);
        if (r.Outcome != ov::delivery::TImportOutcome::Committed || !r.Failures.isEmpty() || r.Rows != kRows)
            state.SkipWithError(qPrintable(r.Error));
        rows += r.Rows;
    }
    state.counters["rows"] = double(rows) / double(state.iterations());
    state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CodeListsIntoLkQcdao)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// 200 rows, each imported on its own (open, one transaction, commit, close): what a row costs
// when every row is committed by itself.
void BM_CodeListsOneTransactionPerRow(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("LK_QCDAO"));
    QString error;
    if (!ov::tools::CreateQcDatabaseFile(db, true, &error))
        qFatal("cannot create the database: %s", qPrintable(error));
    QStringList singles;
    for (int i = 0; i < 200; ++i)
        singles.append(Write(dir, QStringLiteral("one%1.xml").arg(i),
                             "<C><VM k=\"" + QByteArray::number(i) + "\" v=\"1\"/></C>"));
    qint64 rows = 0;
    for (auto _ : state) {
        for (const QString& file : singles)
            rows += ov::delivery::ImportXmlFiles(db, {file}).Rows;
    }
    state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CodeListsOneTransactionPerRow)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
