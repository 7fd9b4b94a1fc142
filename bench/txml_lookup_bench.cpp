// Code mapping lookups of the acquisition service on a large TXML document: 20,000 mapping rows
// (4,000 on each of the lot, instrument, test, qualitative and special-case lists) and a Gen
// database of 1,000 analytes. Targets: LoadMappings under 100 ms, over a million lookups per second.

#include "foundation/zlib_container.h"
#include "transformer/txml_manager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using ov::transformer::TXMLManager;

// Each of the five lists gets 4,000 rows, 20,000 in all. The same value bounds the lookup indices,
// so every key that is not a miss exists in the document.
constexpr int kRowsPerList = 4000;
// The number of lookups in one timed pass of BM_Lookups and BM_FindGen.
constexpr int kLookups = 100000;
// BuildGenDatabase writes two sections for each analyte.
constexpr int kGenAnalytes = 1000;

QString LotKey(int i)
{
    // The number is zero-padded to six digits: LotKey(42) gives "LOT000042".
    return QStringLiteral("LOT%1").arg(i, 6, 10, QLatin1Char('0'));
}
QString InstKey(int i)
{
    return QStringLiteral("AN-%1").arg(i);
}
QString TestKey(int i)
{
    // The instrument part cycles through 50 values, while the T part keeps keys unique:
    // TestKey(123) gives "INS23;LAB1;T123".
    return QStringLiteral("INS%1;LAB1;T%2").arg(i % 50).arg(i);
}
QString QualKey(int i)
{
    // The ";POS" suffix makes each QualKey(i) differ from TestKey(i).
    return QStringLiteral("INS%1;LAB1;T%2;POS").arg(i % 50).arg(i);
}
QString SpecialKey(int i)
{
    return QStringLiteral("SPECIAL_%1").arg(i);
}

QByteArray BuildDocument()
{
    // Builds the document uncompressed. The Fixture deflates it before writing.
    QByteArray xml = "<?xml version=\"1.0\"?>\n<CONFIG title=\"Benchmark\" version=\"1\" is_VE=\"Y\">\n";
    // One empty tab element is written for each of the four QCHARBOR tabs before any row.
    for (const char* tab : {"QCHARBORLOT", "QCHARBORINST", "QCHARBORTEST", "QCHARBORQUAL"})
        xml += QByteArray("\t<_") + tab + " tab_name=\"" + tab + "\"/>\n";
    // Appends one row element. Any extra attributes go in before tab_node_id.
    auto row = [&](const char* node, const QString& key, const QString& value, const QString& codes,
                   const char* extra = "") {
        xml += QByteArray("\t<") + node + " control_type=\"8\" key=\"" + key.toUtf8() + "\" value=\"" +
               value.toUtf8() + "\" code_value=\"" + codes.toUtf8() + "\" " + extra +
               " tab_node_id=\"1\"/>\n";
    };
    for (int i = 0; i < kRowsPerList; ++i)
        row("QCHARBORLOT", LotKey(i), QStringLiteral("Lot %1").arg(i), QStringLiteral("%1;L1;Y").arg(i));
    for (int i = 0; i < kRowsPerList; ++i)
        row("QCHARBORINST", InstKey(i), QStringLiteral("Analyser %1").arg(i),
            QStringLiteral("INS%1;LAB1;;Y;Y").arg(i));
    // Test rows carry is_qual="N".
    for (int i = 0; i < kRowsPerList; ++i)
        row("QCHARBORTEST", TestKey(i), QStringLiteral("Test %1").arg(i),
            QStringLiteral("T%1;MG/DL;M;A;1;;Y;N").arg(i), "is_qual=\"N\"");
    for (int i = 0; i < kRowsPerList; ++i)
        row("QCHARBORQUAL", QualKey(i), QStringLiteral("Positive"), QStringLiteral("P;;Y"));
    // Special-case rows have an empty code_value.
    for (int i = 0; i < kRowsPerList; ++i)
        row("SPECIALCASE", SpecialKey(i), QStringLiteral("VALUE%1").arg(i), QString());
    xml += "</CONFIG>\n";
    return xml;
}

// Each analyte gets a test section with four monthly entries and a lot section with one entry. For
// i = 7 this gives "[INS7_LAB1_T7]" with keys 20240110000000 to 20240410000000 and values 1 to 4,
// then "[INS7_LAB1_T7_LOT7]" with 20240215000000=42.
QByteArray BuildGenDatabase()
{
    QByteArray text;
    for (int i = 0; i < kGenAnalytes; ++i) {
        text += QStringLiteral("[INS%1_LAB1_T%2]\r\n").arg(i % 50).arg(i).toUtf8();
        for (int month = 1; month <= 4; ++month)
            text += QStringLiteral("2024%1").arg(month, 2, 10, QLatin1Char('0')).toUtf8() +
                    "10000000=" + QByteArray::number(month) + "\r\n";
        text += QStringLiteral("[INS%1_LAB1_T%2_LOT%3]\r\n").arg(i % 50).arg(i).arg(i).toUtf8();
        text += "20240215000000=42\r\n";
    }
    return text;
}

// The documents are written once per process: one folder without and one with a Gen database.
struct Fixture
{
    Fixture()
    {
        // The document is deflated once, and the same bytes are written to both folders. Only the
        // gens folder also gets the uncompressed GENPLACER_GDB file beside the document.
        const QByteArray doc = ov::foundation::Deflate(BuildDocument());
        QDir(dir.path()).mkpath(QStringLiteral("plain"));
        QDir(dir.path()).mkpath(QStringLiteral("gens"));
        plainPath = dir.filePath(QStringLiteral("plain/bench.txml"));
        gensPath = dir.filePath(QStringLiteral("gens/bench.txml"));
        Write(plainPath, doc);
        Write(gensPath, doc);
        Write(dir.filePath(QStringLiteral("gens/GENPLACER_GDB")), BuildGenDatabase());
    }
    // A file that cannot be opened is skipped without any report.
    static void Write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
    QTemporaryDir dir;
    QString plainPath;
    QString gensPath;
};

Fixture& Files()
{
    // A function-local static, built on first use by any benchmark. Later benchmarks reuse it, and
    // its temporary folder lasts until the process exits.
    static Fixture fixture;
    return fixture;
}

void BM_OpenDocument(benchmark::State& state)
{
    // Opens the same document again on each iteration, and DoNotOptimize keeps the result.
    TXMLManager manager(Files().plainPath);
    for (auto _ : state)
        benchmark::DoNotOptimize(manager.OpenDocument());
}
BENCHMARK(BM_OpenDocument)->Unit(benchmark::kMillisecond);

void BM_LoadMappings(benchmark::State& state)
{
    // Argument 0 picks the plain folder and argument 1 picks the folder with the Gen database.
    TXMLManager manager(state.range(0) ? Files().gensPath : Files().plainPath);
    if (!manager.OpenDocument()) {
        state.SkipWithError("document did not open");
        return;
    }
    // LoadMappings runs again on each iteration. The counters below are read after the loop, so
    // they describe the last load.
    for (auto _ : state)
        manager.LoadMappings();
    // The sum is 20,000 when every row of the five lists was loaded.
    const qsizetype rows = manager.Lots().Count() + manager.Instruments().Count() + manager.Tests().Count() +
                           manager.Quals().Count() + manager.SpecialCases().Count();
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["gen_entries"] = static_cast<double>(manager.GenEntries().size());
}
BENCHMARK(BM_LoadMappings)->ArgName("with_gens")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 100,000 lookups spread over the five lists, one in ten for a key that is not there.
void BM_Lookups(benchmark::State& state)
{
    TXMLManager manager(Files().plainPath);
    if (!manager.OpenDocument()) {
        state.SkipWithError("document did not open");
        return;
    }
    manager.LoadMappings();
    QList<QString> keys;
    keys.reserve(kLookups);
    for (int n = 0; n < kLookups; ++n) {
        // 7919 is odd and not a multiple of 5, so it shares no factor with 4,000, and each run of
        // 4,000 consecutive n visits every index. For example, n = 1 gives 3919. The largest
        // product, 99999 * 7919, stays below the int limit.
        const int i = (n * 7919) % kRowsPerList;
        // One key in ten is a miss, so found is at most 90,000 per pass.
        const bool miss = n % 10 == 9;
        switch (n % 5) {
        case 0:
            keys.append(miss ? QStringLiteral("NOLOT") : LotKey(i));
            break;
        case 1:
            keys.append(miss ? QStringLiteral("NOINST") : InstKey(i));
            break;
        case 2:
            keys.append(miss ? QStringLiteral("NO;TEST") : TestKey(i));
            break;
        case 3:
            keys.append(miss ? QStringLiteral("NO;QUAL") : QualKey(i));
            break;
        default:
            keys.append(miss ? QStringLiteral("NOSPECIAL") : SpecialKey(i));
            break;
        }
    }
    // found is reset on each iteration, so the counter reports a single pass.
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (int n = 0; n < kLookups; ++n) {
            // The keys were built before timing, so string formatting is not measured here. The
            // same n % 5 picks the list they were built for.
            const QString& key = keys[n];
            switch (n % 5) {
            case 0:
                found += manager.FindLot(key).has_value();
                break;
            case 1:
                found += manager.FindInstrument(key).has_value();
                break;
            case 2:
                found += manager.FindTest(key).has_value();
                break;
            case 3:
                found += manager.FindQual(key).has_value();
                break;
            default:
                found += manager.FindSpecialCase(key).has_value();
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
    state.counters["found"] = found;
}
BENCHMARK(BM_Lookups)->Unit(benchmark::kMillisecond);

void BM_FindGen(benchmark::State& state)
{
    TXMLManager manager(Files().gensPath);
    if (!manager.OpenDocument()) {
        state.SkipWithError("document did not open");
        return;
    }
    manager.LoadMappings();
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (int n = 0; n < kLookups; ++n) {
            // Here the key strings are formatted inside the timed loop, so that work counts. For
            // example, n = 1 gives i = 919, which asks for INS19, LAB1, LOT919 and T919.
            const int i = (n * 7919) % kGenAnalytes;
            found += manager
                         .FindGen(QStringLiteral("INS%1").arg(i % 50), QStringLiteral("LAB1"),
                                  QStringLiteral("LOT%1").arg(i), QStringLiteral("T%1").arg(i),
                                  QStringLiteral("20240301120000"))
                         .has_value();
        }
        benchmark::DoNotOptimize(found);
    }
    // The items rate counts every lookup, whether it finds an entry or not.
    state.SetItemsProcessed(state.iterations() * kLookups);
    state.counters["found"] = found;
}
BENCHMARK(BM_FindGen)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
