/*
 * Checks ReadTxmlSummary on the bundled sample, on a missing file, on a document with a lower-case
 * root and on a compressed document built to exercise the attribute and tab-walk rules, then
 * checks LookupInstrumentMapping on its own. The sample test also opens the same file through
 * TXMLManager, so the summary reader and the full manager are checked against one document. Each
 * summary test reads only fields of the returned TTxmlSummary, and files are written only into a
 * TempProgramFolder.
 */
#include "transformer/txml_summary.h"

#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"
#include "transformer/txml_manager.h"

#include <gtest/gtest.h>

using namespace ov::transformer;
using ov::test::TempProgramFolder;

namespace {

// The path is pasted together at compile time from the OV_SAMPLES_DIR macro, so the sample must
// sit in that folder. Both the summary reader and TXMLManager open this same file.
QString SamplePath()
{
    return QStringLiteral(OV_SAMPLES_DIR "/sample.txml");
}

} // namespace

TEST(TxmlSummaryTest, SampleDocument)
{
    const TTxmlSummary s = ReadTxmlSummary(SamplePath());
    ASSERT_TRUE(s.Loaded);
    EXPECT_EQ(s.Title, QStringLiteral("Sample ASTM Analyser"));
    EXPECT_EQ(s.Version, QStringLiteral("1.2.0"));
    EXPECT_EQ(s.ShortTitle, QStringLiteral("SAMPLEASTM"));
    EXPECT_EQ(s.CanMigrate, QStringLiteral("Y"));
    EXPECT_EQ(s.IsVE, QStringLiteral("Y"));
    EXPECT_EQ(s.InfileAsk, QStringLiteral("Y"));
    EXPECT_EQ(s.WriteND, QStringLiteral("N"));
    EXPECT_TRUE(s.SilentMode);
    EXPECT_TRUE(s.AllowWatchFolder);
    EXPECT_FALSE(s.StartEndIncludeTime);
    // All four flags are checked in one expectation, so a failure does not say which flag was set.
    EXPECT_FALSE(s.LocalLog || s.Utf8ToAnsi || s.LKEncSrcCapture || s.CanEnc);
    EXPECT_EQ(s.TabNames,
              QStringLiteral("SETTINGS;QCHARBORLOT;QCHARBORINST;QCHARBORTEST;QCHARBORQUAL;QCHARBORGEN;"));
    EXPECT_EQ(s.TabCaptions, QStringLiteral("Settings;Lots;Instruments;Tests;Qualitative Results;Gens;"));
    EXPECT_EQ(s.InstrumentMappings, (QStringList{QStringLiteral("ANA1;Chemistry analyser 1"),
                                                 QStringLiteral("ANA2;Chemistry analyser 2")}));

    // The sample's mapping rows are what the demo looks up.
    TXMLManager manager(SamplePath());
    ASSERT_TRUE(manager.OpenDocument());
    manager.LoadMappings();
    EXPECT_EQ(manager.Lots().Count(), 3);
    EXPECT_EQ(manager.Tests().Count(), 3);
    // FindTest returns a pointer, and the expectation reads the Qualitative field of the row it
    // found for this key.
    EXPECT_EQ(manager.FindTest(QStringLiteral("ANA1;LAB1;HBSAG"))->Qualitative, QStringLiteral("Y"));
}

TEST(TxmlSummaryTest, DefaultsWithoutADocument)
{
    TempProgramFolder home;
    // The loop gives a file that does not exist and a well-formed file whose root is `config`
    // rather than `CONFIG` the same expectations. Both must come back not Loaded with the same
    // defaults: IsVE "N", AllowWatchFolder true, the other flags false and every text empty.
    for (const QString& path :
         {home.File(QStringLiteral("missing.txml")),
          home.Write(QStringLiteral("bad.txml"), "<config title=\"lower-case root\"/>")}) {
        const TTxmlSummary s = ReadTxmlSummary(path);
        EXPECT_FALSE(s.Loaded);
        EXPECT_EQ(s.IsVE, QStringLiteral("N"));
        EXPECT_TRUE(s.AllowWatchFolder);
        EXPECT_FALSE(s.LocalLog || s.SilentMode || s.StartEndIncludeTime || s.CanEnc);
        EXPECT_TRUE(s.Title.isEmpty() && s.TabNames.isEmpty() && s.InstrumentMappings.isEmpty());
    }
}

TEST(TxmlSummaryTest, RootAttributesAndTabWalk)
{
    TempProgramFolder home;
    // The bytes go through Deflate, so ReadTxmlSummary must inflate them before parsing. Traced
    // values: empty is_VE reads as "N", "p" is upper-cased to "P", " Y " is trimmed to "Y", an
    // empty start_end_include_time counts as true, and a lower-case "y" in can_enc does not count
    // as true.
    const QString path =
        home.Write(QStringLiteral("a.txml"),
                   ov::foundation::Deflate(
                       "<CONFIG is_VE=\"\" infile_ask=\"p\" write_ND=\" Y \" allow_watch_folder=\"N\" "
                       "start_end_include_time=\"\" local_log=\"Y\" can_enc=\"y\">"
                       "<_ tab_name=\"declares nothing\"/>"
                       "<_GENERAL tab_name=\"General\"/>"
                       "<x_GENERAL/>"
                       "<_QCHARBORLOT/>"
                       "<LOT/>" // occurs in the tab-name text: the walk ends here
                       "<_LATE tab_name=\"Late\"/>"
                       "<QCHARBORINST control_type=\"8\" code_value=\"A1;x\" value=\"First;y\"/>"
                       "<QCHARBORINST control_type=\"7\" code_value=\"A1\" value=\"Definition\"/>"
                       "<QCHARBORINST control_type=\"8\" code_value=\"A1\" value=\"Second\"/>"
                       "<QCHARBORINST control_type=\"8\" code_value=\"A2\" value=\"\"/>"
                       "</CONFIG>"));
    const TTxmlSummary s = ReadTxmlSummary(path);
    ASSERT_TRUE(s.Loaded);
    EXPECT_EQ(s.IsVE, QStringLiteral("N"));
    EXPECT_EQ(s.InfileAsk, QStringLiteral("P"));
    EXPECT_EQ(s.WriteND, QStringLiteral("Y"));
    EXPECT_FALSE(s.AllowWatchFolder);
    EXPECT_TRUE(s.StartEndIncludeTime);
    EXPECT_FALSE(s.SilentMode);
    EXPECT_TRUE(s.LocalLog);
    EXPECT_FALSE(s.CanEnc);
    // Tab walk traced: `_` with no name after it is skipped, `_GENERAL` gives GENERAL/General,
    // `x_GENERAL` is ignored because it does not start with an underscore, `_QCHARBORLOT` has no
    // tab_name and so gives an empty caption, and `_LATE` is never reached.
    EXPECT_EQ(s.TabNames, QStringLiteral("GENERAL;QCHARBORLOT;"));
    EXPECT_EQ(s.TabCaptions, QStringLiteral("General;;"));
    // Only control_type 8 QCHARBORINST rows are collected, as the first code_value field and the
    // first value field joined by ";": "A1;x" and "First;y" give "A1;First". The type 7 row is
    // skipped. The duplicate A1 is kept in document order, and an empty value gives "A2;".
    EXPECT_EQ(s.InstrumentMappings,
              (QStringList{QStringLiteral("A1;First"), QStringLiteral("A1;Second"), QStringLiteral("A2;")}));
}

TEST(TxmlSummaryTest, InstrumentLookupTakesTheFirstMatchOrTheCodeItself)
{
    const QStringList list{QStringLiteral("A1;First"), QStringLiteral("A1;Second"), QStringLiteral("A2;"),
                           QStringLiteral("a3;Lower")};
    // The first "A1" row wins, so "Second" is never returned.
    EXPECT_EQ(LookupInstrumentMapping(list, QStringLiteral("A1")), QStringLiteral("First"));
    // A row that matches but has an empty name returns the empty name, not the code.
    EXPECT_EQ(LookupInstrumentMapping(list, QStringLiteral("A2")), QString());
    // Matching is case-sensitive: "a3;Lower" does not match "A3", so the code itself comes back,
    // as it does for an empty list.
    EXPECT_EQ(LookupInstrumentMapping(list, QStringLiteral("A3")), QStringLiteral("A3"));
    EXPECT_EQ(LookupInstrumentMapping({}, QStringLiteral("X")), QStringLiteral("X"));
}
