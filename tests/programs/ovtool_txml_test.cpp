/*
 * Drives ovtool's txml subcommands on the sample TXML, both as shipped and as a Deflate-compressed
 * copy inside a temporary program folder. summary prints key=value lines or JSON, dump prints the
 * XML, find looks up one row by kind and key, and gen picks a value from a Gen database file
 * beside the document. The expected exit codes are 1 for lookups with no match and 2 for usage
 * errors or unusable documents. For exit 2 stderr is set and stdout stays empty.
 */
#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace ov::test;

namespace {

ProcessResult Ovtool(const QStringList& args)
{
    return RunProcess(QStringLiteral(OVTOOL_PATH), args);
}

QString Sample()
{
    // The sample's path is fixed at build time by OV_SAMPLES_DIR.
    return QStringLiteral(OV_SAMPLES_DIR "/sample.txml");
}

class OvtoolTxmlTest : public ::testing::Test
{
protected:
    // A compressed copy of the sample with a Gen database beside it.
    QString CompressedSample()
    {
        // The Gen database has a general section and a lot-specific one ending in _1001. Each
        // section maps a 14-digit timestamp to a value.
        home.Write(QStringLiteral("GENPLACER_GDB"), "[ANA1_LAB1_GLU]\r\n20240101000000=3\r\n"
                                                    "[ANA1_LAB1_GLU_1001]\r\n20231201000000=11\r\n");
        // Written into the same temporary folder as the Gen database, so gen finds that database
        // when it is given this path.
        return home.Write(QStringLiteral("sample.txml"), ov::foundation::Deflate(ReadAll(Sample())));
    }

    TempProgramFolder home;
};

} // namespace

TEST_F(OvtoolTxmlTest, SummaryOfPlainAndCompressedDocuments)
{
    const QString packed = CompressedSample();
    // Every summary line must match for both copies, so compressed documents are read without any
    // extra option.
    for (const QString& path : {Sample(), packed}) {
        const auto r = Ovtool({QStringLiteral("txml"), QStringLiteral("summary"), path});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        for (const char* line :
             {"title=Sample ASTM Analyser\n", "is_VE=Y\n", "silent_mode=true\n",
              "tabs=SETTINGS;QCHARBORLOT;QCHARBORINST;QCHARBORTEST;QCHARBORQUAL;QCHARBORGEN;\n",
              "rows.QCHARBORLOT=3\n", "rows.SPECIALCASE=2\n"})
            EXPECT_TRUE(r.out.contains(line)) << line << "\n" << r.out.toStdString();
    }

    const auto r =
        Ovtool({QStringLiteral("txml"), QStringLiteral("summary"), packed, QStringLiteral("--json")});
    ASSERT_EQ(r.exitCode, 0);
    QJsonParseError error;
    const QJsonObject json = QJsonDocument::fromJson(r.out, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    EXPECT_EQ(json.value(QStringLiteral("short_title")).toString(), QStringLiteral("SAMPLEASTM"));
    EXPECT_EQ(json.value(QStringLiteral("allow_watch_folder")).toBool(), true);
    // The six tabs follow the order of the tabs= line, so index 4 is QCHARBORQUAL, whose caption
    // is Qualitative Results.
    EXPECT_EQ(json.value(QStringLiteral("tabs")).toArray().size(), 6);
    EXPECT_EQ(json.value(QStringLiteral("tabs"))
                  .toArray()
                  .at(4)
                  .toObject()
                  .value(QStringLiteral("caption"))
                  .toString(),
              QStringLiteral("Qualitative Results"));
    EXPECT_EQ(json.value(QStringLiteral("rows")).toObject().value(QStringLiteral("QCHARBORTEST")).toInt(), 3);
}

TEST_F(OvtoolTxmlTest, DumpPrintsTheDecompressedXml)
{
    // The dump of the compressed copy must equal the plain sample byte for byte, which shows it is
    // decompressed without change.
    const auto r = Ovtool({QStringLiteral("txml"), QStringLiteral("dump"), CompressedSample()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, ReadAll(Sample()));
}

TEST_F(OvtoolTxmlTest, FindAndGen)
{
    const QString path = CompressedSample();
    struct Case
    {
        const char* kind;
        const char* key;
        int exitCode;
        const char* out;
    };
    // Found rows print their fields separated by ";". A key with no match exits 1 and an unknown
    // kind such as unit exits 2.
    const Case cases[] = {
        {"lot", "1002", 0, "1002;L2;Y\n"},
        {"inst", "AN-2", 0, "ANA2;LAB1;N;Y\n"},
        {"test", "ANA1;LAB1;GLU", 0, "GLU;MG/DL;HEX;AUTO;1;Y;N\n"},
        {"qual", "ANA1;LAB1;HBSAG;NEG", 0, "N;Y\n"},
        {"special", "DEFAULT_UNIT", 0, "mg/dL\n"},
        {"lot", "1003", 1, ""},
        {"special", "no_lot", 1, ""},
        {"unit", "x", 2, ""},
    };
    for (const Case& c : cases) {
        const auto r = Ovtool({QStringLiteral("txml"), QStringLiteral("find"), path,
                               QString::fromLatin1(c.kind), QString::fromLatin1(c.key)});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.kind << ' ' << c.key;
        EXPECT_EQ(r.out, QByteArray(c.out)) << c.kind << ' ' << c.key;
        // stderr must be empty exactly when the exit code is 0.
        EXPECT_EQ(r.err.isEmpty(), c.exitCode == 0) << c.kind << ' ' << c.key;
    }

    // Passes ANA1, LAB1, the lot, GLU and a timestamp to gen on the compressed document.
    auto gen = [&](const char* lot, const char* date) {
        return Ovtool({QStringLiteral("txml"), QStringLiteral("gen"), path, QStringLiteral("ANA1"),
                       QStringLiteral("LAB1"), QString::fromLatin1(lot), QStringLiteral("GLU"),
                       QString::fromLatin1(date)});
    };
    // At 20231215093000 only the _1001 entry from 20231201000000 is in effect, giving 11. At
    // 20240102000000 the general entry from 20240101000000 is the later one and gives 3. At
    // 20230101000000 no entry has started yet, so gen exits 1.
    auto r = gen("1001", "20231215093000");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QByteArray("11\n"));
    r = gen("1001", "20240102000000");
    EXPECT_EQ(r.out, QByteArray("3\n"));
    r = gen("1001", "20230101000000");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.err.isEmpty());
    // A timestamp that is not 14 digits is a usage error, exit 2.
    r = gen("1001", "2024-01-01");
    EXPECT_EQ(r.exitCode, 2);
}

TEST_F(OvtoolTxmlTest, UsageErrorsAndInvalidFiles)
{
    QDir(home.Path()).mkdir(QStringLiteral("folder"));
    // The explicit length keeps the bytes after the embedded NUL in the file.
    const QString garbage =
        home.Write(QStringLiteral("garbage.txml"), QByteArray("\x78\x9c\x01\x02garbage\xff\x00", 14));
    // Well-formed XML whose root element is not the expected one must still be rejected.
    const QString wrongRoot = home.Write(QStringLiteral("config.txml"), "<config title=\"x\"/>\n");
    // The cases are a missing argument, a missing file, a folder, bytes that are not a document,
    // the wrong root element, an extra argument, find on bad bytes, find without a key, and gen on
    // the wrong root.
    const QList<QStringList> cases = {
        {QStringLiteral("txml"), QStringLiteral("dump")},
        {QStringLiteral("txml"), QStringLiteral("dump"), home.File(QStringLiteral("missing"))},
        {QStringLiteral("txml"), QStringLiteral("dump"), home.File(QStringLiteral("folder"))},
        {QStringLiteral("txml"), QStringLiteral("dump"), garbage},
        {QStringLiteral("txml"), QStringLiteral("summary"), wrongRoot},
        {QStringLiteral("txml"), QStringLiteral("summary"), wrongRoot, QStringLiteral("extra")},
        {QStringLiteral("txml"), QStringLiteral("find"), garbage, QStringLiteral("lot"), QStringLiteral("1")},
        {QStringLiteral("txml"), QStringLiteral("find"), Sample(), QStringLiteral("lot")},
        {QStringLiteral("txml"), QStringLiteral("gen"), wrongRoot, QStringLiteral("a"), QStringLiteral("b"),
         QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("20240101000000")},
    };
    for (const QStringList& args : cases) {
        const auto r = Ovtool(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(QLatin1Char(' ')).toStdString();
    }
}
