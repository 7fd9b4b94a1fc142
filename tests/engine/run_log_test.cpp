// Reading the run log: line kinds to notes and errors, missing keys, the output file name, tab
// captions, the ANSI conversion, odd bytes, and the Gen file.

#include "engine/missing_config.h"
#include "engine/run_log.h"

#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ov::engine;
using ov::test::TempProgramFolder;

namespace {

// Captures what the interpreter reports, keeping notes and errors apart and in order, so each case
// can compare them as whole lists.
struct TCollected : TLogOutput
{
    void AddNote(const QString& text) override { Notes.append(text); }
    void AddError(const QString& text) override { Errors.append(text); }
    QStringList Notes;
    QStringList Errors;
};

// The interpreter puts this lead-in before the tab captions when a run needs more configuration;
// the expected notes append the captions to it.
const QString kConfirm = QStringLiteral(
    "In order to transform your whole data file, some additional configuration is needed on the "
    "following tab(s):\n");

class RunLogTest : public ::testing::Test
{
protected:
    // Transformer 2 and an output folder with a trailing slash. TabNames and TabCaptions are
    // parallel semicolon lists, so SETTINGS pairs with Settings, QCHARBORINST with Instruments,
    // and so on.
    void SetUp() override
    {
        subject.TransformerIndex = 2;
        subject.OutputFolder = QStringLiteral("/data/Out/");
        subject.TabNames = QStringLiteral("SETTINGS;QCHARBORINST;QCHARBORTEST;QCHARBORLOT;");
        subject.TabCaptions = QStringLiteral("Settings;Instruments;Tests;Lots;");
    }

    // Writes the bytes as OVTMTemp.log in the temporary folder and interprets them. Only out is
    // reset here; keys and result are left for InterpretLog to reset, which the end of
    // MissingKeysByTabAndLetterCase checks.
    bool Interpret(const QByteArray& log, TLogReadOptions options = {})
    {
        out = TCollected{};
        return InterpretLog(subject, home.Write(QStringLiteral("OVTMTemp.log"), log), options, out, keys,
                            result);
    }

    TempProgramFolder home;
    TLogSubject subject;
    TCollected out;
    TMissingKeyList keys;
    TRunLogResult result;
};

} // namespace

TEST_F(RunLogTest, LineKindsBecomeNotesErrorsAndFlags)
{
    struct Case
    {
        const char* log;
        QStringList notes;
        QStringList errors;
        bool needsConfiguration;
    };
    // OC and GC choose the singular only for exactly 1, so 0 and 12 take the plural, and so does
    // text that is no number, such as many. OC;0 instead says that no data was found, while GC;0
    // stays an ordinary note. MM keeps everything after the first semicolon, including later
    // semicolons.
    const Case cases[] = {
        {"OC;0\r\n", {QStringLiteral("No data was found to be transformed.")}, {}, false},
        {"OC;1\r\nOC;12\r\nOC;many\r\n",
         {QStringLiteral("Output file contains a total of 1 data record."),
          QStringLiteral("Output file contains a total of 12 data records."),
          QStringLiteral("Output file contains a total of many data records.")},
         {},
         false},
        {"GC;1\nGC;0\n",
         {QStringLiteral("Generation Numbers were assigned to 1 data line in the output file."),
          QStringLiteral("Generation Numbers were assigned to 0 data lines in the output file.")},
         {},
         false},
        {"PF;/in/a.txt\r\nOF;/data/Out/a.txt\r\nMM;a message; with a semicolon\r\n",
         {QStringLiteral("Processed /in/a.txt"), QStringLiteral("Created output file: /data/Out/a.txt"),
          QStringLiteral("a message; with a semicolon")},
         {},
         false},
        // UG; is for the log viewer only; ND; is no note; empty lines are skipped; short and
        // unknown lines are shown whole.
        {"UG;\r\nND;/in/a.txt\r\n\r\n\nA\r\nOK\r\nXY;z\r\ntv;lower case\r\n",
         {QStringLiteral("A"), QStringLiteral("OK"), QStringLiteral("XY;z"), QStringLiteral("tv;lower case")},
         {},
         false},
        {"EE;first\r\nEE;\r\n", {}, {QStringLiteral("first"), QString()}, true},
        {"TV;QCHARBORLOT;3003\r\nEM;QCHARBORTEST;no such test\r\n",
         {kConfirm + QStringLiteral("Lots\nTests")},
         {},
         true},
        // A line without a final line end.
        {"MM;last", {QStringLiteral("last")}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        // The return value equals NeedsConfiguration; in these cases it is set by TV and EM lines
        // and by EE lines too.
        EXPECT_EQ(Interpret(c.log), c.needsConfiguration);
        EXPECT_EQ(out.Notes, c.notes);
        EXPECT_EQ(out.Errors, c.errors);
        EXPECT_EQ(result.NeedsConfiguration, c.needsConfiguration);
        // ErrorsSeen follows whether any EE line came, and an EE; with no text still adds an empty
        // error.
        EXPECT_EQ(result.ErrorsSeen, !c.errors.isEmpty());
    }

    // The viewer shows UG;, a silent run says so after the tab note.
    TLogReadOptions viewer;
    viewer.Viewer = true;
    // UG; gives a note only when Viewer is set; in the table above it gave nothing.
    Interpret("UG;\r\n", viewer);
    EXPECT_EQ(out.Notes, QStringList{QStringLiteral("Could not find required Gen configuration.")});
    TLogReadOptions silent;
    // Silent adds its own note after the tab note rather than in place of it.
    silent.Silent = true;
    Interpret("TV;QCHARBORINST;ABC\r\n", silent);
    EXPECT_EQ(out.Notes, QStringList({kConfirm + QStringLiteral("Instruments"),
                                      QStringLiteral("Silent Mode used to transform partial data.")}));

    // A missing log interprets nothing.
    out = TCollected{};
    // A file that does not exist gives false, and the key left by the silent run just before is
    // cleared even so.
    EXPECT_FALSE(InterpretLog(subject, home.File(QStringLiteral("none.log")), {}, out, keys, result));
    EXPECT_TRUE(out.Notes.isEmpty());
    EXPECT_TRUE(keys.IsEmpty());
}

TEST_F(RunLogTest, ErrorsOnlyTakesTheErrorLines)
{
    const QString log =
        home.Write(QStringLiteral("OVTMTemp.log"), "PF;a\r\nTV;QCHARBORLOT;1\r\nEE;broken\r\nMM;x\r\n");
    TCollected output;
    // Only EE lines reach the output. The TV line adds neither a note nor a tab, but ErrorsSeen is
    // set as it is in a full reading.
    EXPECT_TRUE(InterpretErrorsOnly(log, output, result));
    EXPECT_EQ(output.Errors, QStringList{QStringLiteral("broken")});
    EXPECT_TRUE(output.Notes.isEmpty());
    EXPECT_TRUE(result.ErrorsSeen);
    EXPECT_TRUE(result.Tabs.isEmpty());
}

TEST_F(RunLogTest, MissingKeysByTabAndLetterCase)
{
    // Ten lines: two instrument lines, three test lines over two instrument codes, two qualitative
    // lines that differ in letter case and by an extra field, two EM lines and a bare TV;.
    Interpret("TV;QCHARBORINST;ABC\r\n"
              "TV;QCHARBORINST;DEF\r\n"
              "TV;QCHARBORTEST;101;7;GLU\r\n"
              "TV;qcharbortest;101;7;CHOL\r\n"
              "TV;QCHARBORTEST;102;7;GLU\r\n"
              "TV;QCHARBORQUAL;a;b;c\r\n"
              "TV;QCHARBORQUAL;A;B;C;;;;;extra\r\n"
              "EM;QCHARBORLOT;first message\r\n"
              "EM;QCHARBORLOT;second; message\r\n"
              "TV;\r\n");
    // Six keys: instruments, tests 101;7, tests 102;7, the qualitative key, lots, and the empty
    // tab of the bare TV; line.
    ASSERT_EQ(keys.Count(), 6);
    const TMissingKey& inst = keys.Keys()[0];
    EXPECT_EQ(inst.TransformerIndex, 2);
    EXPECT_EQ(inst.Tab, QStringLiteral("QCHARBORINST"));
    // All instrument lines share the empty key, and each line becomes a detail that holds the
    // whole line as its text.
    EXPECT_EQ(inst.Key, QString());
    ASSERT_EQ(inst.Details.size(), 2);
    EXPECT_EQ(inst.Details[1].Text, QStringLiteral("TV;QCHARBORINST;DEF"));

    // The test key is the instrument codes; the tab's letter case does not make a new key.
    const TMissingKey* test = keys.Find(2, QStringLiteral("QCharborTest"), QStringLiteral("101;7"));
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->Tab, QStringLiteral("QCHARBORTEST"));
    // Both 101;7 lines, GLU and CHOL, land in one key, found here with yet another letter case.
    EXPECT_EQ(test->Details.size(), 2);
    EXPECT_NE(keys.Find(2, QStringLiteral("QCHARBORTEST"), QStringLiteral("102;7")), nullptr);
    // Keys belong to one Transformer index, 2 from SetUp, so the same tab and key under index 1
    // are not found.
    EXPECT_EQ(keys.Find(1, QStringLiteral("QCHARBORTEST"), QStringLiteral("101;7")), nullptr);

    // Qualitative keys: fields 2 to 8, missing ones empty, letter case ignored.
    const TMissingKey* qual = keys.Find(2, QStringLiteral("QCHARBORQUAL"), QStringLiteral("a;b;c;;;;"));
    ASSERT_NE(qual, nullptr);
    // Worked example: TV;QCHARBORQUAL;A;B;C;;;;;extra gives fields 2 to 8 as A, B, C and four
    // empties and drops extra in field 9. It matches a;b;c;;;; ignoring case, so the key keeps the
    // first line's letter case and gains a second detail.
    EXPECT_EQ(qual->Key, QStringLiteral("a;b;c;;;;"));
    EXPECT_EQ(qual->Details.size(), 2);

    const TMissingKey* lot = keys.Find(2, QStringLiteral("QCHARBORLOT"), QString());
    ASSERT_NE(lot, nullptr);
    // EM lines fill the message in log order, joined by a line feed, and keep their later
    // semicolons; their details carry empty text.
    EXPECT_EQ(lot->Message, QStringLiteral("first message\nsecond; message"));
    ASSERT_EQ(lot->Details.size(), 2);
    EXPECT_TRUE(lot->Details[0].Text.isEmpty());

    // The bare TV; line still makes a key, with an empty tab and an empty key.
    EXPECT_NE(keys.Find(2, QString(), QString()), nullptr);
    // Tabs holds one entry per TV or EM line, repeats and the empty one included, which makes 10
    // here. The note names only tabs that have a caption, each once in first-seen order, so
    // QCHARBORQUAL and the empty tab do not appear.
    EXPECT_EQ(result.Tabs.size(), 10);
    EXPECT_EQ(out.Notes.last(), kConfirm + QStringLiteral("Instruments\nTests\nLots"));

    // The configuration editor removes what it saved: one parent of a tab, or the whole tab, of
    // one Transformer only.
    EXPECT_EQ(keys.Remove(1, QStringLiteral("QCHARBORTEST")), 0);
    // The tab is matched ignoring case here too, and only the one key is removed.
    EXPECT_EQ(keys.Remove(2, QStringLiteral("qcharbortest"), QStringLiteral("101;7")), 1);
    EXPECT_EQ(keys.Find(2, QStringLiteral("QCHARBORTEST"), QStringLiteral("101;7")), nullptr);
    EXPECT_NE(keys.Find(2, QStringLiteral("QCHARBORTEST"), QStringLiteral("102;7")), nullptr);
    // Without a key, every key of the tab goes. Six minus two leaves four, and the qualitative key
    // is untouched.
    EXPECT_EQ(keys.Remove(2, QStringLiteral("QCHARBORINST")), 1);
    EXPECT_EQ(keys.Count(), 4);
    EXPECT_NE(keys.Find(2, QStringLiteral("QCHARBORQUAL"), QStringLiteral("A;B;C;;;;")), nullptr);
    // Add on the removed tab gives a fresh key whose details start empty.
    EXPECT_EQ(keys.Add(2, QStringLiteral("QCHARBORINST"), QString()).Details.size(), 0);

    // A new interpretation starts a new list.
    Interpret("OC;0\r\n");
    EXPECT_TRUE(keys.IsEmpty());
    EXPECT_TRUE(result.Tabs.isEmpty());
}

TEST_F(RunLogTest, OutputFileNameRules)
{
    struct Case
    {
        const char* log;
        const char* name;
    };
    // An OF line names the file from any path. An MM line names it only from a path inside
    // OutputFolder, matched ignoring case and including its trailing slash, and the name ends at a
    // space. The later line wins, backslashes also separate components, and only the last
    // component is kept. For example, /DATA/out/result.txt today gives result.txt, while a last
    // component of .. or of nothing gives no name.
    const Case cases[] = {
        {"MM;Written to /DATA/out/result.txt today\r\n", "result.txt"},
        {"MM;Written to /data/Out/result.txt\r\nOF;/elsewhere/final.txt\r\n", "final.txt"},
        {"OF;/elsewhere/final.txt\r\nMM;copy /data/Out/later.txt\r\n", "later.txt"},
        {"OF;C:\\out\\win.txt\r\n", "win.txt"},
        // Always a bare name: a path after the folder keeps its last component only.
        {"MM;/data/Out/../../etc/passwd\r\n", "passwd"},
        {"MM;/data/Out/sub/..\r\nMM;/data/Out/ trailing\r\n", ""},
        {"MM;/data/Outside/x.txt\r\n", ""},
        {"MM;no folder here\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        Interpret(c.log);
        EXPECT_EQ(result.OutputFileName, QString::fromUtf8(c.name));
    }
    // Without an output folder, no MM line can name the file.
    subject.OutputFolder.clear();
    Interpret("MM;/data/Out/result.txt\r\n");
    EXPECT_TRUE(result.OutputFileName.isEmpty());

    // ND lines collect their paths in log order.
    Interpret("ND;/in/a.txt\r\nND;/in/b.txt\r\n");
    EXPECT_EQ(result.NoDataFiles, QStringList({QStringLiteral("/in/a.txt"), QStringLiteral("/in/b.txt")}));
}

TEST_F(RunLogTest, TabCaptionsOncePerTabInLogOrder)
{
    const QString names = subject.TabNames;
    const QString captions = subject.TabCaptions;
    // TabCaptions takes the tab names seen in the log plus the two parallel lists, and returns the
    // captions joined by line feeds.
    auto captionsOf = [&](const QStringList& tabs) { return TabCaptions(tabs, names, captions); };
    EXPECT_EQ(captionsOf({QStringLiteral("QCHARBORINST"), QStringLiteral("QCHARBORINST")}),
              QStringLiteral("Instruments"));
    // The order is first-seen, not list order: LOT comes before INST, and the lower-case
    // qcharborinst counts as a repeat.
    EXPECT_EQ(captionsOf({QStringLiteral("QCHARBORLOT"), QStringLiteral("QCHARBORINST"),
                          QStringLiteral("QCHARBORLOT"), QStringLiteral("qcharborinst")}),
              QStringLiteral("Lots\nInstruments"));
    // Unknown and empty names are skipped without leaving an empty line.
    EXPECT_EQ(captionsOf({QStringLiteral("NOSUCHTAB"), QString(), QStringLiteral("QCHARBORTEST")}),
              QStringLiteral("Tests"));
    // Two tabs with one caption name it once.
    EXPECT_EQ(TabCaptions({QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("A;B;"),
                          QStringLiteral("Same;Same;")),
              QStringLiteral("Same"));
}

TEST_F(RunLogTest, Utf8ToAnsiConvertsTvLinesOnly)
{
    // Each line ends in CRLF, and the last TV line holds a single byte for é.
    const QByteArray log = QByteArray("TV;QCHARBORINST;Caf\xC3\xA9 \xCE\xA9\r\n") +      // "Café Ω"
                           "MM;Caf\xC3\xA9 \xCE\xA9\r\n" + "TV;QCHARBORLOT;Caf\xE9\r\n"; // ANSI already
    subject.Utf8ToAnsi = true;
    Interpret(log);
    ASSERT_EQ(keys.Count(), 2);
    // With Utf8ToAnsi, only TV lines are converted: é survives and Ω becomes ?. The single-byte é
    // in the second TV line is read as it stands.
    EXPECT_EQ(keys.Keys()[0].Details[0].Text, QString::fromUtf8("TV;QCHARBORINST;Café ?"));
    EXPECT_EQ(keys.Keys()[1].Details[0].Text, QString::fromUtf8("TV;QCHARBORLOT;Café"));
    // MM notes are read as UTF-8 whatever the setting.
    EXPECT_EQ(out.Notes[0], QString::fromUtf8("Café Ω"));

    subject.Utf8ToAnsi = false;
    Interpret(log);
    // With the setting off, the TV detail keeps Ω.
    EXPECT_EQ(keys.Keys()[0].Details[0].Text, QString::fromUtf8("TV;QCHARBORINST;Café Ω"));
}

TEST_F(RunLogTest, OddBytesNeverStopTheReader)
{
    // A leading byte-order mark is dropped before the line kind is read.
    QByteArray log("\xEF\xBB\xBFMM;after a byte-order mark\r\n");
    log += QByteArray("MM;bad \xFF\xFE utf-8\r\n");
    // The explicit length 15 keeps the NUL byte, and the note keeps it too: nul, the NUL and
    // inside make 10 characters.
    log += QByteArray("MM;nul\0inside\r\n", 15);
    // A bare CR before CRLF yields no note.
    log += "\r\r\n";
    // A line longer than kMaxLogLineBytes is cut at that many bytes, so its note, without the MM;
    // prefix, has kMaxLogLineBytes - 3 characters, and reading goes on with the next line.
    log += "MM;" + QByteArray(kMaxLogLineBytes + 100, 'x') + "\r\n";
    log += "OC;0";
    Interpret(log);
    ASSERT_EQ(out.Notes.size(), 5);
    EXPECT_EQ(out.Notes[0], QStringLiteral("after a byte-order mark"));
    // Invalid UTF-8 is not dropped: the bytes 0xFF and 0xFE come back as ÿ and þ, their Latin-1
    // characters.
    EXPECT_EQ(out.Notes[1], QString::fromUtf8("bad ÿþ utf-8"));
    EXPECT_EQ(out.Notes[2].size(), 10);
    EXPECT_EQ(out.Notes[3].size(), kMaxLogLineBytes - 3);
    // The final OC;0 has no line end and is still read.
    EXPECT_EQ(out.Notes[4], QStringLiteral("No data was found to be transformed."));
}

TEST(MissingGens, FileIsRenamedAndLoaded)
{
    TempProgramFolder home;
    const QString txml = home.Write(QStringLiteral("t/chem.v2.txml"), "<CONFIG/>");
    // With no GENPLACER_GDB_1 beside the TXML, there is nothing to adopt and no records.
    EXPECT_TRUE(AdoptGenFile(txml).Records.isEmpty());

    // An older file already carries the TXML's base name, chem.v2, which is everything before the
    // last suffix.
    home.Write(QStringLiteral("t/GENPLACER_GDB_1_chem.v2"), "[OLD_1_2]\r\n");
    home.Write(QStringLiteral("t/GENPLACER_GDB_1"),
               "[101_7_GLU]\r\nx=1\r\n[101_7_GLU_EXTRA]\r\n[lonely]\r\n[a_b]\r\n");
    // AdoptGenFile renames GENPLACER_GDB_1 to GENPLACER_GDB_1_chem.v2 and replaces the older file,
    // so OLD_1_2 is not among the four sections read back.
    const TMissingGenList gens = AdoptGenFile(txml);
    EXPECT_EQ(gens.FilePath, home.File(QStringLiteral("t/GENPLACER_GDB_1_chem.v2")));
    EXPECT_FALSE(QFileInfo::exists(home.File(QStringLiteral("t/GENPLACER_GDB_1"))));
    EXPECT_EQ(ReadGenSections(gens.FilePath).size(), 4);
    ASSERT_EQ(gens.Records.size(), 4);
    // Section names split at their first two underscores: 101_7_GLU_EXTRA keeps GLU_EXTRA as
    // Part3, lonely fills only Part1, and a_b gives b as Part2.
    EXPECT_EQ(gens.Records[0].Part1, QStringLiteral("101"));
    EXPECT_EQ(gens.Records[0].Part2, QStringLiteral("7"));
    EXPECT_EQ(gens.Records[0].Part3, QStringLiteral("GLU"));
    EXPECT_EQ(gens.Records[1].Part3, QStringLiteral("GLU_EXTRA"));
    EXPECT_EQ(gens.Records[2].Part1, QStringLiteral("lonely"));
    EXPECT_TRUE(gens.Records[2].Part2.isEmpty());
    EXPECT_EQ(gens.Records[3].Part2, QStringLiteral("b"));
    // These records start unconfigured, and AnyUnconfigured turns false only once every record is
    // marked.
    EXPECT_TRUE(gens.AnyUnconfigured());
    TMissingGenList marked = gens;
    for (TMissingGenData& record : marked.Records)
        record.Configured = true;
    EXPECT_FALSE(marked.AnyUnconfigured());

    // An unreadable Gen file (here a folder) gives no records.
    QDir().mkpath(home.File(QStringLiteral("u/GENPLACER_GDB_1")));
    // Here GENPLACER_GDB_1 is a folder and u/x.txml does not exist, and AdoptGenFile returns an
    // empty list.
    EXPECT_TRUE(AdoptGenFile(home.File(QStringLiteral("u/x.txml"))).Records.isEmpty());
}
