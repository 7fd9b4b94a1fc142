// The sample Transformer's programs run on their own, as the engine starts them: one argument,
// the document.

#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"
#include "transformer/txml_document.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace ov::test;

namespace {

// OV_SAMPLE_PACKAGE is a string literal joined to "/" at compile time; that folder holds the
// programs and sample_astm.txml.
QString Package(const QString& name)
{
    return QStringLiteral(OV_SAMPLE_PACKAGE "/") + name;
}

class SampleProgramsTest : public ::testing::Test
{
protected:
    // Each test works on its own copy of the document in a temporary folder, with an "out/" folder
    // for the programs' output.
    void SetUp() override
    {
        output = home.Path() + QStringLiteral("/out/");
        ASSERT_TRUE(QDir().mkpath(output));
        txml = home.File(QStringLiteral("sample_astm.txml"));
        ASSERT_TRUE(QFile::copy(Package(QStringLiteral("sample_astm.txml")), txml));
        // QFile::copy keeps the source's permissions, so the copy is made owner-writable before
        // Parameters rewrites it.
        QFile::setPermissions(txml, QFile::ReadOwner | QFile::WriteOwner);
    }

    // Sets infile, outfile and write_ND on the document's root, then saves it; outfile keeps the
    // trailing "/" of output.
    void Parameters(const QString& input)
    {
        ov::transformer::TXmlDocument document;
        ASSERT_TRUE(ov::transformer::LoadDocument(document, txml, QStringLiteral("CONFIG")));
        document.Root().attribute("infile").set_value(input.toUtf8().constData());
        document.Root().attribute("outfile").set_value(output.toUtf8().constData());
        document.Root().attribute("write_ND").set_value("Y");
        ASSERT_TRUE(ov::transformer::SaveDocument(document, txml, true));
    }

    ProcessResult Stage(const char* program)
    {
        return RunProcess(Package(QString::fromLatin1(program)), {txml}, {}, 120000);
    }

    QStringList Log() const
    {
        // The log's lines end in CR LF; empty parts are dropped, so a final line end adds no
        // entry.
        return QString::fromUtf8(ReadAll(output + QStringLiteral("OVTMTemp.log")))
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }

    TempProgramFolder home;
    QString output;
    QString txml;
};

} // namespace

TEST_F(SampleProgramsTest, BothProgramsEndAtOnceWhenTheStopFileIsThere)
{
    Parameters(DataPath(QStringLiteral("sample_transformer/good.txt")));
    // The stop file is there before the Grabber starts: the Grabber exits with 0, logs nothing and
    // leaves the file in place.
    home.Write(QStringLiteral("out/OVTMTemp.stop"), {});
    EXPECT_EQ(Stage("sample_astm_grabber").exitCode, 0);
    EXPECT_TRUE(Log().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(output + QStringLiteral("OVTMTemp.stop"))); // left for the engine to see

    // The Formatter leaves no output behind.
    QFile::remove(output + QStringLiteral("OVTMTemp.stop"));
    ASSERT_EQ(Stage("sample_astm_grabber").exitCode, 0);
    home.Write(QStringLiteral("out/OVTMTemp.stop"), {});
    // The stop file is put back only after a full Grabber run, so only the Formatter meets it.
    EXPECT_EQ(Stage("sample_astm_formatter").exitCode, 0);
    // Hidden is included so that no dot-file left in the folder escapes the check.
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("OVTMTemp.log"), QStringLiteral("OVTMTemp.stop")}));
}

TEST_F(SampleProgramsTest, HugeGarbageGivesBoundedErrorsAndNoData)
{
    // 24 MB of random bytes, and the same compressed: no crash, no hang, a bounded log.
    QByteArray noise(24 << 20, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        // The log is removed each round, so the counts below are per round.
        QFile::remove(output + QStringLiteral("OVTMTemp.log"));
        const QString input =
            home.Write(QStringLiteral("noise.bin"), compressed ? ov::foundation::Deflate(noise) : noise);
        Parameters(input);
        QElapsedTimer timer;
        timer.start();
        ASSERT_EQ(Stage("sample_astm_grabber").exitCode, 0);
        ASSERT_EQ(Stage("sample_astm_formatter").exitCode, 0);
        const QStringList log = Log();
        // 101 error lines: 100 listed errors plus the notice that the rest are left out.
        EXPECT_EQ(log.filter(QStringLiteral("EE;")).size(), 101);
        EXPECT_EQ(log.filter(QStringLiteral("EE;")).last(),
                  QStringLiteral("EE;noise.bin: further errors of this file are not listed"));
        // The ND line names the input with the full path given in the document.
        EXPECT_TRUE(log.contains(QStringLiteral("ND;") + input));
        EXPECT_TRUE(log.contains(QStringLiteral("OC;0")));
        // Only the log is left; the noise produced no data file.
        EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden),
                  QStringList({QStringLiteral("OVTMTemp.log")}));
    }
}

TEST_F(SampleProgramsTest, WrongArgumentsAndDocuments)
{
    const QString grabber = Package(QStringLiteral("sample_astm_grabber"));
    // Exit code 2 for no argument, for two arguments, and for a document without the expected
    // root.
    EXPECT_EQ(RunProcess(grabber, {}).exitCode, 2);
    EXPECT_EQ(RunProcess(grabber, {txml, txml}).exitCode, 2);
    EXPECT_EQ(RunProcess(grabber, {home.Write(QStringLiteral("x.txml"), "<nothing/>")}).exitCode, 2);
    // An output folder that is gone: the Formatter says so in the log of the document's folder.
    Parameters(DataPath(QStringLiteral("sample_transformer/good.txt")));
    ov::transformer::TXmlDocument document;
    ASSERT_TRUE(ov::transformer::LoadDocument(document, txml, QStringLiteral("CONFIG")));
    // With local_log "Y" and an output folder that does not exist, the Formatter exits with 1 and
    // writes its one error line to OVTMTemp.log beside the document.
    document.Root().attribute("local_log").set_value("Y");
    document.Root().attribute("outfile").set_value("/nonexistent/out/");
    ASSERT_TRUE(ov::transformer::SaveDocument(document, txml, false));
    EXPECT_EQ(Stage("sample_astm_formatter").exitCode, 1);
    EXPECT_EQ(ReadAll(home.File(QStringLiteral("OVTMTemp.log"))),
              "EE;The output folder \"/nonexistent/out/\" does not exist\r\n");
}
