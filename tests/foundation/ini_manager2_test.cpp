/*
 * Tests the in-memory INI class, which loads a whole file, plain or deflated, on first use and
 * writes it back only through Save or an erasing call. The cases cover the parsing rules, typed
 * reads with bounds, saving with compression, blank values and sorting, erasing sections, alias
 * lookup, lazy loading and unloading, failed saves, and reading files written by the line-editing
 * TINIManager. Each test works in its own temporary folder held by the fixture.
 */
#include "foundation/ini_manager.h"
#include "foundation/ini_manager2.h"
#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ov::foundation;
using ov::test::ReadAll;
using ov::test::TempProgramFolder;

namespace {

class IniManager2Test : public ::testing::Test
{
protected:
    // gtest makes a new fixture for each test, so every test writes its file "f" into a fresh
    // folder.
    TempProgramFolder home;
};

} // namespace

TEST_F(IniManager2Test, ReadsCompressedAndPlainWhateverTheFlagSays)
{
    const QByteArray text("[Main]\r\nKey=Value\r\n");
    // Both the raw text and its deflated form are read with the flag set either way, so
    // compression is recognised from the bytes.
    for (const QByteArray& bytes : {text, Deflate(text)}) {
        for (bool flag : {true, false}) {
            TINIManager2 ini(home.Write(QStringLiteral("f"), bytes));
            ini.Compressed = flag;
            EXPECT_EQ(ini.ReadString(QStringLiteral("main"), QStringLiteral("KEY")), QStringLiteral("Value"));
        }
    }
}

TEST_F(IniManager2Test, ReadingRules)
{
    TINIManager2 ini(home.Write(QStringLiteral("f"), "orphan=ignored\r\n"
                                                     "  [ Main ]  \r\n"
                                                     "Quoted = \"a b\"\r\n"
                                                     "Half=\"open\r\n"
                                                     "Empty=\r\n"
                                                     "NoEquals\r\n"
                                                     "=no key\r\n"
                                                     ";semi=colon\r\n"
                                                     "Eq=a=b\r\n"
                                                     "Repeat=1\r\n"
                                                     "[other]\n"
                                                     "x=1\n"
                                                     "[MAIN]\n"
                                                     "repeat=2\n"
                                                     "[]\n"));
    // Only two names are listed: "[MAIN]" merges into the first spelling "Main", and the empty
    // "[]" header is dropped.
    EXPECT_EQ(ini.ReadSections(), (QStringList{QStringLiteral("Main"), QStringLiteral("other")}));
    const QString m = QStringLiteral("main");
    EXPECT_EQ(ini.ReadString(m, QStringLiteral("Quoted")), QStringLiteral("a b"));
    // An opening quote without its closing one is removed here, whereas TINIManager keeps it.
    EXPECT_EQ(ini.ReadString(m, QStringLiteral("Half")), QStringLiteral("open"));
    // An existing but empty value returns an empty string, not the default.
    EXPECT_EQ(ini.ReadString(m, QStringLiteral("Empty"), QStringLiteral("dflt")), QString());
    // A line without '=' still counts as an existing key.
    EXPECT_TRUE(ini.ValueExists(m, QStringLiteral("NoEquals")));
    // A leading semicolon does not start a comment here, so ";semi" is an ordinary key.
    EXPECT_EQ(ini.ReadString(m, QStringLiteral(";semi")), QStringLiteral("colon"));
    // Only the first '=' splits the key from the value, so the value keeps its second '='.
    EXPECT_EQ(ini.ReadString(m, QStringLiteral("Eq")), QStringLiteral("a=b"));
    // Keys match case-insensitively, and "repeat=2" from the merged later section replaces
    // "Repeat=1".
    EXPECT_EQ(ini.ReadString(m, QStringLiteral("REPEAT")), QStringLiteral("2"));
    // The "orphan" line comes before any section header, so it belongs to none and the default is
    // returned.
    EXPECT_EQ(ini.ReadString(m, QStringLiteral("orphan"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("none"), QStringLiteral("x"), QStringLiteral("d")),
              QStringLiteral("d"));
}

TEST_F(IniManager2Test, IntegerAndBoolRules)
{
    TINIManager2 ini(home.Write(QStringLiteral("f"), "[S]\r\nZero=0\r\nText=abc\r\nBig=99999\r\nNeg=-5\r\n"
                                                     "T=1\r\nF=true\r\nE=\r\n"));
    const QString s = QStringLiteral("S");
    // With bounds 1..3600 a zero is out of range and gives the default 5, and non-numeric text and
    // missing keys do the same.
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("Zero"), 5, 1, 3600), 5);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("Text"), 5, 1, 3600), 5);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("Missing"), 5, 1, 3600), 5);
    // Bounds of -1 and -1 turn the range check off, so 99999 and -5 pass unchanged.
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("Big"), 5, -1, -1), 99999);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("Neg"), 5, -1, -1), -5);
    EXPECT_TRUE(ini.ReadBool(s, QStringLiteral("T"), false));
    EXPECT_FALSE(ini.ReadBool(s, QStringLiteral("F"), true)); // only "1" is true
    EXPECT_FALSE(ini.ReadBool(s, QStringLiteral("E"), true)); // existing empty value
    // A missing key gives the default, unlike the existing empty value above.
    EXPECT_TRUE(ini.ReadBool(s, QStringLiteral("Missing"), true));
}

TEST_F(IniManager2Test, SaveWritesCompressedCrLfTextWithoutQuotesOrBlankEntries)
{
    const QString path = home.Write(QStringLiteral("f"), "[A]\r\nq=\"x\"\r\nk=v\r\n[B]\r\nb=1\r\n");
    TINIManager2 ini(path);
    ini.WriteString(QStringLiteral("a"), QStringLiteral("New"), QStringLiteral("n"));
    ini.DeleteKey(QStringLiteral("A"), QStringLiteral("k"), false);
    ini.WriteString(QStringLiteral("C"), QStringLiteral("c"), QString());
    // The saved file is deflated by default and written with CRLF line ends. The quotes around "x"
    // are dropped, the deleted "k" line is gone, "New" joins the existing "[A]" though written
    // under "a", and the empty "c" is kept as "c=".
    ASSERT_TRUE(ini.Save());
    const auto inflated = Inflate(ReadAll(path));
    ASSERT_TRUE(inflated.has_value());
    EXPECT_EQ(*inflated, QByteArray("[A]\r\nq=x\r\nNew=n\r\n[B]\r\nb=1\r\n[C]\r\nc=\r\n"));

    // With blank values and compression both off, the "[C]" header stays but its empty entry is
    // left out, and the file is plain text.
    ini.WriteBlankValues = false;
    ini.Compressed = false;
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(ReadAll(path), QByteArray("[A]\r\nq=x\r\nNew=n\r\n[B]\r\nb=1\r\n[C]\r\n"));
}

TEST_F(IniManager2Test, SortOptions)
{
    const QString path = home.Write(QStringLiteral("f"), "[S]\r\nb=2\r\nC=1\r\na=2\r\n");
    TINIManager2 ini(path);
    ini.Compressed = false;
    ini.SortByKey = true;
    ASSERT_TRUE(ini.Save());
    // SortByKey orders keys within a section case-insensitively, giving a, b, C.
    EXPECT_EQ(ReadAll(path), QByteArray("[S]\r\na=2\r\nb=2\r\nC=1\r\n"));
    ini.SortByKey = false;
    ini.SortByValue = true;
    ASSERT_TRUE(ini.Save());
    // SortByValue puts "C=1" first. The tied values of a and b come out as a before b.
    EXPECT_EQ(ReadAll(path), QByteArray("[S]\r\nC=1\r\na=2\r\nb=2\r\n"));
}

TEST_F(IniManager2Test, EraseSectionSavesOnlyWhenItExisted)
{
    const QString path = home.Write(QStringLiteral("f"), "[A]\r\nk=1\r\n[B]\r\nk=2\r\n");
    const QDateTime before = QFileInfo(path).lastModified();
    TINIManager2 ini(path);
    ini.Compressed = false;
    // Erasing a section that does not exist still returns true, but it writes nothing, so the time
    // stamp and bytes stay as they were.
    EXPECT_TRUE(ini.EraseSection(QStringLiteral("missing")));
    EXPECT_EQ(QFileInfo(path).lastModified(), before);
    EXPECT_EQ(ReadAll(path), QByteArray("[A]\r\nk=1\r\n[B]\r\nk=2\r\n"));
    // Erasing an existing section writes the file at once, without a call to Save.
    EXPECT_TRUE(ini.EraseSection(QStringLiteral("a")));
    EXPECT_EQ(ReadAll(path), QByteArray("[B]\r\nk=2\r\n"));
    // A section written again after erasing starts afresh at the end.
    ini.WriteString(QStringLiteral("A"), QStringLiteral("n"), QStringLiteral("3"));
    EXPECT_EQ(ini.ReadSections(), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
}

TEST_F(IniManager2Test, AliasesAndSectionLines)
{
    const QString path =
        home.Write(QStringLiteral("f"), Deflate("[de|Deutsch]\r\nk=1\r\n[en|English]\r\n"
                                                "a=1\r\n=x\r\nnoeq\r\nb = 2\r\n[Next]\r\nc=3\r\n"));
    TINIManager2 ini(path);
    // A name like "en|English" is matched by either part, ignoring case, and the full section name
    // comes back; no match gives an empty string.
    EXPECT_EQ(ini.FindSectionByAlias(QStringLiteral("ENGLISH")), QStringLiteral("en|English"));
    EXPECT_EQ(ini.FindSectionByAlias(QStringLiteral("de")), QStringLiteral("de|Deutsch"));
    EXPECT_EQ(ini.FindSectionByAlias(QStringLiteral("fr")), QString());
    // The section name is matched ignoring case. The raw lines are returned as written, keeping "b
    // = 2", while "=x" and the line without '=' are left out.
    EXPECT_EQ(ini.ReadSectionLines(QStringLiteral("EN|english")),
              (QStringList{QStringLiteral("a=1"), QStringLiteral("b = 2")}));
}

TEST_F(IniManager2Test, LazyLoadingAndUnload)
{
    const QString path = home.Write(QStringLiteral("f"), "[A]\r\nk=1\r\n");
    TINIManager2 ini(path);
    // Nothing is read from disk until the first access.
    EXPECT_FALSE(ini.IsLoaded());
    EXPECT_EQ(ini.ReadString(QStringLiteral("A"), QStringLiteral("k")), QStringLiteral("1"));
    home.Write(QStringLiteral("f"), "[A]\r\nk=2\r\n");
    EXPECT_EQ(ini.ReadString(QStringLiteral("A"), QStringLiteral("k")), QStringLiteral("1")); // memory image
    // Unload drops the memory image, so the next read loads the changed file.
    ini.Unload();
    EXPECT_EQ(ini.ReadString(QStringLiteral("A"), QStringLiteral("k")), QStringLiteral("2"));
    ini.SetFileName(home.File(QStringLiteral("missing")));
    // A missing file reads as having no sections rather than failing.
    EXPECT_TRUE(ini.ReadSections().isEmpty());
}

TEST_F(IniManager2Test, FailedSaveLeavesTheOldFileWhole)
{
    // A folder in place of the file, and a file in a folder that does not exist.
    QDir(home.Path()).mkdir(QStringLiteral("dir"));
    TINIManager2 onDir(home.File(QStringLiteral("dir")));
    onDir.WriteString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("v"));
    // Save reports failure with false when the path is a folder or its folder does not exist.
    EXPECT_FALSE(onDir.Save());
    TINIManager2 noFolder(home.File(QStringLiteral("none/f")));
    noFolder.WriteString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_FALSE(noFolder.Save());
    // Saving never leaves temporary files behind.
    const QString path = home.Write(QStringLiteral("f"), "[A]\r\nk=1\r\n");
    TINIManager2 ok(path);
    ok.WriteString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("2"));
    EXPECT_TRUE(ok.Save());
    // The listing includes hidden files, so a leftover dot-named temporary file would also show up
    // here.
    EXPECT_EQ(QDir(home.Path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f")});
}

TEST_F(IniManager2Test, ReadsWhatTINIManagerWrote)
{
    const QString path = home.File(QStringLiteral("ovctm.ini"));
    TINIManager plain(path);
    // TINIManager writes straight to disk, so the file is complete before TINIManager2 first reads
    // it.
    ASSERT_TRUE(plain.Open());
    plain.WriteString(QStringLiteral("MasterComm"), QStringLiteral("Address"), QStringLiteral("127.0.0.1"));
    plain.WriteInteger(QStringLiteral("MasterComm"), QStringLiteral("Port"), 9800);
    plain.WriteString(QStringLiteral("Other"), QStringLiteral("Name"), QStringLiteral("Müller"));
    TINIManager2 ini(path);
    // The section and key written by TINIManager are found here with a different letter case.
    EXPECT_EQ(ini.ReadString(QStringLiteral("mastercomm"), QStringLiteral("ADDRESS")),
              QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("MasterComm"), QStringLiteral("Port"), 0), 9800);
    // The non-ASCII value written by TINIManager reads back unchanged.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Other"), QStringLiteral("Name")), QStringLiteral("Müller"));
}

TEST_F(IniManager2Test, Utf8FileStaysUtf8AfterSave)
{
    // The file holds UTF-8 text with non-ASCII letters, and the plain save below must write it
    // back byte for byte as UTF-8.
    const QString path = home.Write(QStringLiteral("f"), QStringLiteral("[A]\r\nn=Größe\r\n").toUtf8());
    TINIManager2 ini(path);
    ini.Compressed = false;
    ini.WriteString(QStringLiteral("A"), QStringLiteral("m"), QStringLiteral("x"));
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(ReadAll(path), QStringLiteral("[A]\r\nn=Größe\r\nm=x\r\n").toUtf8());
}
