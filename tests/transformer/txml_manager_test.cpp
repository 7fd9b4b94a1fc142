/*
 * Tests TXMLManager: opening a mappings document, reading root attributes, and looking up lot,
 * instrument, test, qual and special-case rows. It also covers the GENPLACER_GDB gen database kept
 * in the document's folder. Callers set a file name, call OpenDocument, then call LoadMappings,
 * and only after that are the Find* lookups and GenEntries filled. Lookups split the code_value
 * text on ';' into fields and take the first control_type 8 row whose trimmed key equals the query
 * exactly.
 */
#include "transformer/txml_manager.h"

#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace ov::transformer;
using ov::test::TempProgramFolder;

namespace {

// The rows cover padded keys and values, a duplicate L1, a control_type 7 definition row, a
// control_type that is not a number, a padded control_type, and an OTHER element that no lookup
// reads.
const QByteArray kMappings =
    "<CONFIG title=\" Analyser \">\n"
    " <_QCHARBORLOT tab_name=\"Lots\"/>\n"
    " <QCHARBORLOT control_type=\"7\" key=\"L1\" code_value=\"definition;is;no;row\"/>\n"
    " <QCHARBORLOT control_type=\"8\" key=\" L1 \" code_value=\" 1001;A;Y \"/>\n"
    " <QCHARBORLOT control_type=\"8\" key=\"L1\" code_value=\"second;B;N\"/>\n"
    " <QCHARBORLOT control_type=\"8\" key=\"L2\" code_value=\"2002\"/>\n"
    " <QCHARBORLOT control_type=\"eight\" key=\"L3\" code_value=\"3003;C;Y\"/>\n"
    " <QCHARBORLOT control_type=\" 8 \" key=\"L4\" code_value=\"4004;D;Y\"/>\n"
    " <QCHARBORINST control_type=\"8\" key=\"AN-1\" code_value=\"ANA1;LAB1;x;Y;Y\"/>\n"
    " <QCHARBORTEST control_type=\"8\" key=\"ANA1;LAB1;GLU\" code_value=\"GLU;U;M;A;1;x;Y;N\" "
    "is_qual=\"N\"/>\n"
    " <QCHARBORTEST control_type=\"8\" key=\"ANA1;LAB1;HBS\" code_value=\"HBS;;;;;x;Y\" is_qual=\"Y\"/>\n"
    " <QCHARBORQUAL control_type=\"8\" key=\"ANA1;LAB1;HBS;POS\" code_value=\"P;x;Y\"/>\n"
    " <SPECIALCASE control_type=\"8\" key=\"NO_LOT\" value=\" SKIP \" code_value=\"ignored\"/>\n"
    " <SPECIALCASE control_type=\"8\" key=\"NO_LOT\" value=\"later\"/>\n"
    " <OTHER control_type=\"8\" key=\"L9\" code_value=\"9;9;9\"/>\n"
    "</CONFIG>\n";

// The packed document is written under "t/", so GenDatabase places its GENPLACER_GDB file beside
// it. LoadMappings runs after OpenDocument because it reads the opened children.
void Open(TXMLManager& manager, const TempProgramFolder& home, const QByteArray& doc)
{
    manager.SetFileName(home.Write(QStringLiteral("t/a.txml"), ov::foundation::Deflate(doc)));
    EXPECT_TRUE(manager.OpenDocument());
    manager.LoadMappings();
}

} // namespace

TEST(TxmlManagerTest, OpenAndReadAttributes)
{
    TempProgramFolder home;
    TXMLManager manager(home.Write(QStringLiteral("a.txml"), kMappings));
    // The constructor only stores the path; nothing is read until OpenDocument.
    EXPECT_FALSE(manager.Active());
    EXPECT_TRUE(manager.ReadRootAttribute(QStringLiteral("title")).isEmpty()) << "no document reads as empty";
    // The root name is matched case-sensitively, so "config" fails against CONFIG.
    EXPECT_FALSE(manager.OpenDocument(QStringLiteral("config")));
    ASSERT_TRUE(manager.OpenDocument());
    EXPECT_EQ(manager.ReadRootAttribute(QStringLiteral("title")), QStringLiteral(" Analyser "));
    // The second argument trims the value, turning " Analyser " into "Analyser".
    EXPECT_EQ(manager.ReadRootAttribute(QStringLiteral("title"), true), QStringLiteral("Analyser"));
    EXPECT_TRUE(manager.ReadRootAttribute(QStringLiteral("absent")).isEmpty());
    EXPECT_TRUE(TXMLManager::ReadAttribute(pugi::xml_node(), "title").isEmpty());
    // There are 14 root children: 1 _QCHARBORLOT, 6 QCHARBORLOT, 1 QCHARBORINST, 2 QCHARBORTEST, 1
    // QCHARBORQUAL, 2 SPECIALCASE and 1 OTHER.
    ASSERT_EQ(manager.Children().size(), 14u);
    EXPECT_STREQ(manager.Children().front().name(), "_QCHARBORLOT");

    // The source was plain, but passing true makes the save packed.
    EXPECT_TRUE(manager.SaveToFile(true));
    EXPECT_TRUE(ov::foundation::Inflate(ov::test::ReadAll(manager.FileName())).has_value());
}

TEST(TxmlManagerTest, LookupsFindTheFirstRowWithExactlyTheKey)
{
    TempProgramFolder home;
    TXMLManager manager;
    Open(manager, home, kMappings);
    // Four lot rows are counted: " L1 ", "L1", "L2" and "L4" (whose " 8 " parses). "L3" with
    // "eight" and the type 7 row are dropped.
    EXPECT_EQ(manager.Lots().Count(), 4) << "rows only, a control_type that does not parse is skipped";

    const auto lot = manager.FindLot(QStringLiteral("L1"));
    ASSERT_TRUE(lot);
    // The stored key " L1 " matches after trimming and wins as the first row, and " 1001;A;Y "
    // trims to give field 1 as "1001". The later "second;B;N" row is never reached.
    EXPECT_EQ(lot->LotCode, QStringLiteral("1001"));
    EXPECT_EQ(lot->Field2, QStringLiteral("A"));
    EXPECT_EQ(lot->Enabled, QStringLiteral("Y"));
    const auto shortLot = manager.FindLot(QStringLiteral("L2"));
    ASSERT_TRUE(shortLot);
    EXPECT_EQ(shortLot->LotCode, QStringLiteral("2002"));
    EXPECT_TRUE(shortLot->Field2.isEmpty() && shortLot->Enabled.isEmpty()) << "missing fields are empty";
    EXPECT_TRUE(manager.FindLot(QStringLiteral("L4"))) << "a control_type with blanks still reads as 8";
    // The query itself is not trimmed and is compared case-sensitively. L9 belongs to an OTHER
    // element, not a lot.
    for (const char* missing : {"L3", "l1", " L1", "L9", ""})
        EXPECT_FALSE(manager.FindLot(QString::fromLatin1(missing))) << missing;

    const auto inst = manager.FindInstrument(QStringLiteral("AN-1"));
    ASSERT_TRUE(inst);
    // "ANA1;LAB1;x;Y;Y" gives Code1 and Code2 from fields 1 and 2, UsesGens from field 4 and
    // Enabled from field 5.
    EXPECT_EQ(inst->Code1, QStringLiteral("ANA1"));
    EXPECT_EQ(inst->Code2, QStringLiteral("LAB1"));
    EXPECT_EQ(inst->UsesGens, QStringLiteral("Y"));
    EXPECT_EQ(inst->Enabled, QStringLiteral("Y"));

    const auto test = manager.FindTest(QStringLiteral("ANA1;LAB1;GLU"));
    ASSERT_TRUE(test);
    // In "GLU;U;M;A;1;x;Y;N", fields 1 to 5 are Codes, field 7 is Enabled and field 8 is
    // Qualitative.
    EXPECT_EQ(test->Codes,
              (std::array<QString, 5>{QStringLiteral("GLU"), QStringLiteral("U"), QStringLiteral("M"),
                                      QStringLiteral("A"), QStringLiteral("1")}));
    EXPECT_EQ(test->Enabled, QStringLiteral("Y"));
    EXPECT_EQ(test->Qualitative, QStringLiteral("N"));
    // Seven code cells: the appended is_qual becomes field 8.
    const auto qualTest = manager.FindTest(QStringLiteral("ANA1;LAB1;HBS"));
    ASSERT_TRUE(qualTest);
    EXPECT_EQ(qualTest->Qualitative, QStringLiteral("Y"));

    const auto qual = manager.FindQual(QStringLiteral("ANA1;LAB1;HBS;POS"));
    ASSERT_TRUE(qual);
    // In "P;x;Y", field 1 is Code and field 3 is Enabled.
    EXPECT_EQ(qual->Code, QStringLiteral("P"));
    EXPECT_EQ(qual->Enabled, QStringLiteral("Y"));

    // The first NO_LOT row wins, and its value attribute is trimmed; code_value plays no part
    // here.
    EXPECT_EQ(manager.FindSpecialCase(QStringLiteral("NO_LOT")), QStringLiteral("SKIP"));
    EXPECT_FALSE(manager.FindSpecialCase(QStringLiteral("L1")));
}

TEST(TxmlManagerTest, GenDatabase)
{
    TempProgramFolder home;
    // Each section name joins the codes with '_' and may add a lot, and each line is a
    // timestamp=gen pair. The trailing comments mark the lines that must be dropped.
    home.Write(QStringLiteral("t/GENPLACER_GDB"), "20200101000000=50\r\n" // before any section
                                                  "[ANA1_LAB1_GLU]\r\n"
                                                  "20240101000000=3\r\n"
                                                  "  20240201000000 = 4  \r\n"
                                                  "20240301000000=100\r\n" // number out of range
                                                  "20241301000000=9\r\n"   // no 13th month
                                                  "2024040100000=8\r\n"    // 13-character timestamp
                                                  "20240501000000=abc\r\n"
                                                  "x=1\r\n"
                                                  "[ANA1_LAB1_GLU_1001]\r\n"
                                                  "20240115000000=12\r\n"
                                                  "20231201000000=11\r\n"
                                                  "[ANA2_LAB1_GLU]\r\n"
                                                  "2023010100000=7\r\n"
                                                  "20230101000000=100\r\n");
    TXMLManager manager;
    Open(manager, home, kMappings);
    // Entries read as section|timestamp_gen and come sorted. '_' sorts before '|', so the lot's
    // section precedes the all-lots section.
    EXPECT_EQ(manager.GenEntries(), (QStringList{QStringLiteral("ANA1_LAB1_GLU_1001|20231201000000_11"),
                                                 QStringLiteral("ANA1_LAB1_GLU_1001|20240115000000_12"),
                                                 QStringLiteral("ANA1_LAB1_GLU|20240101000000_3"),
                                                 QStringLiteral("ANA1_LAB1_GLU|20240201000000_4")}));

    struct Case
    {
        const char* c1;
        const char* lot;
        const char* runDate;
        std::optional<int> gen;
    };
    // FindGen keeps the last entry in GenEntries order whose start is not after the run date. At
    // 20240120000000 the started entries are 11, 12 and 3, and 3 comes last. At 20231215000000
    // only 11 has started.
    const Case cases[] = {
        {"ANA1", "1001", "20231101000000", std::nullopt}, // before every start
        {"ANA1", "1001", "20231215000000", 11},           // only the lot's Gen has started
        {"ANA1", "1001", "20240101000000", 3},            // a start equal to the run date counts
        {"ANA1", "1001", "20240120000000", 3},            // all-lots entries sort after the lot's: they win
        {"ANA1", "2002", "20240120000000", 3},
        {"ANA1", "2002", "20240215000000", 4},            // the later start overrides
        {"ANA1", "2002", "20991231235959", 4},            // 100 and the bad date were ignored
        {"ANA2", "1001", "20240101000000", std::nullopt}, // 13-character timestamp and 100 ignored
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manager.FindGen(QString::fromLatin1(c.c1), QStringLiteral("LAB1"),
                                  QString::fromLatin1(c.lot), QStringLiteral("GLU"),
                                  QString::fromLatin1(c.runDate)),
                  c.gen)
            << c.c1 << ' ' << c.lot << ' ' << c.runDate;
    }
    // No GLU section exists for CHOL, so no gen is found.
    EXPECT_FALSE(manager.FindGen(QStringLiteral("ANA1"), QStringLiteral("LAB1"), QStringLiteral("1001"),
                                 QStringLiteral("CHOL"), QStringLiteral("20240120000000")));
}

TEST(TxmlManagerTest, MissingOrUnreadableGenDatabaseGivesNoGens)
{
    TempProgramFolder home;
    TXMLManager manager;
    Open(manager, home, kMappings);
    EXPECT_TRUE(manager.GenEntries().isEmpty());
    // A directory at the database path must read as no gens, and LoadMappings can be run again to
    // pick this up.
    QDir(home.Path()).mkdir(QStringLiteral("t/GENPLACER_GDB"));
    manager.LoadMappings();
    EXPECT_TRUE(manager.GenEntries().isEmpty());
    EXPECT_FALSE(manager.FindGen(QStringLiteral("ANA1"), QStringLiteral("LAB1"), QStringLiteral("1001"),
                                 QStringLiteral("GLU"), QStringLiteral("20240120000000")));
}

TEST(TxmlManagerTest, GenTimestamps)
{
    // A valid timestamp is 14 digits forming a real yyyyMMddhhmmss date and time. 2024-02-29
    // passes as a leap day, and year 0001 is accepted.
    for (const char* good : {"20240229235959", "19991231000000", "00010101000000"})
        EXPECT_TRUE(IsGenTimestamp(QString::fromLatin1(good))) << good;
    // These fail for different reasons: a non-leap February 29, 13 or 15 characters, a letter,
    // hour 24, year 0000, and a leading '+'.
    for (const char* bad : {"20230229000000", "2024010100000", "202401010000000", "2024010100006a",
                            "20240101240000", "00000101000000", "+2024010100000"})
        EXPECT_FALSE(IsGenTimestamp(QString::fromLatin1(bad))) << bad;
}
