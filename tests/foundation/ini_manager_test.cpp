/*
 * Tests TINIManager, which edits an INI file line by line in place, so comments, blank lines and
 * duplicate sections survive each write. The cases cover in-place writes, parsing of strings,
 * integers, booleans, floats and 14-digit date-times, typed round trips, removing keys and
 * sections, a batch of changes written in one go, and the default file name.
 */
#include "foundation/ini_manager.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace ov::foundation;
using ov::test::ReadAll;
using ov::test::TempProgramFolder;

namespace {

class IniManagerTest : public ::testing::Test
{
protected:
    TempProgramFolder home;
    // Writes the text as ovctm.ini in the test folder and returns its path.
    QString Make(const QByteArray& text) { return home.Write(QStringLiteral("ovctm.ini"), text); }
};

} // namespace

TEST_F(IniManagerTest, WritesInPlaceAndKeepsEverythingElse)
{
    const QString path = Make("; settings of the lab\r\n"
                              "[Main]\r\n"
                              "Key = old\r\n"
                              "\r\n"
                              "; comment inside\r\n"
                              "[main]\r\n"
                              "Key=second\r\n"
                              "[Next]\r\n"
                              "x=1\r\n");
    TINIManager ini(path);
    ASSERT_TRUE(ini.Open());
    // Lookup stops at the first matching section and key, so "old" wins over the duplicate
    // "[main]" further down.
    EXPECT_EQ(ini.ReadString(QStringLiteral("MAIN"), QStringLiteral("key")), QStringLiteral("old"));
    // The matched line becomes "Key=new" without the spaces around '='. A new key goes after the
    // last entry of the first matching section, ahead of the blank line, and an unknown section is
    // added at the end of the file.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("MAIN"), QStringLiteral("KEY"), QStringLiteral("new")));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("Main"), QStringLiteral("Added"), QStringLiteral("a")));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("Fresh"), QStringLiteral("f"), QStringLiteral("1")));
    EXPECT_EQ(ReadAll(path), QByteArray("; settings of the lab\r\n"
                                        "[Main]\r\n"
                                        "Key=new\r\n"
                                        "Added=a\r\n"
                                        "\r\n"
                                        "; comment inside\r\n"
                                        "[main]\r\n"
                                        "Key=second\r\n"
                                        "[Next]\r\n"
                                        "x=1\r\n"
                                        "[Fresh]\r\n"
                                        "f=1\r\n"));
    // Only keys of the first matching section are listed, so the duplicate "[main]" adds nothing.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("main")),
              (QStringList{QStringLiteral("Key"), QStringLiteral("Added")}));
    // Each section name is listed once in its first spelling, so "[main]" folds into "Main".
    EXPECT_EQ(ini.ReadSections(),
              (QStringList{QStringLiteral("Main"), QStringLiteral("Next"), QStringLiteral("Fresh")}));
}

TEST_F(IniManagerTest, ValueRules)
{
    TINIManager ini(
        Make("[S]\r\nQ=\"quoted\"\r\nHalf=\"half\r\nInt=12\r\nHex=$10\r\nBad=x\r\nZero=0\r\n"
             "Neg=-3\r\nEmpty=\r\nF=2.5\r\nFBad=zz\r\nD=20090402095606\r\nDShort=2009040209\r\n"));
    const QString s = QStringLiteral("S");
    EXPECT_EQ(ini.ReadString(s, QStringLiteral("Q")), QStringLiteral("quoted"));
    // Only a matching pair of quotes is stripped; a lone opening quote stays in the value.
    EXPECT_EQ(ini.ReadString(s, QStringLiteral("Half")), QStringLiteral("\"half"));
    EXPECT_EQ(ini.ReadString(s, QStringLiteral("Empty"), QStringLiteral("d")), QString());
    EXPECT_EQ(ini.ReadString(s, QStringLiteral("Missing"), QStringLiteral("d")), QStringLiteral("d"));
    // The value 12 lies outside 1..10 and gives the default 0, but with 1..100 it passes.
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("Int"), 0, 1, 10), 0);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("Int"), 0, 1, 100), 12);
    // A '$' prefix reads as hexadecimal, so "$10" gives 16.
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("Hex"), 0), 16);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("Bad"), 7), 7);
    EXPECT_TRUE(ini.ReadBool(s, QStringLiteral("Neg"), false)); // any non-zero integer
    EXPECT_FALSE(ini.ReadBool(s, QStringLiteral("Zero"), true));
    EXPECT_TRUE(ini.ReadBool(s, QStringLiteral("Bad"), true)); // not an integer: default
    EXPECT_DOUBLE_EQ(ini.ReadFloat(s, QStringLiteral("F"), 0), 2.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat(s, QStringLiteral("FBad"), 9), 9);
    EXPECT_DOUBLE_EQ(ini.ReadFloat(s, QStringLiteral("Missing"), 9), 9);
    const QDateTime def(QDate(2000, 1, 1), QTime(0, 0));
    EXPECT_EQ(ini.ReadDateTime(s, QStringLiteral("D"), def), QDateTime(QDate(2009, 4, 2), QTime(9, 56, 6)));
    // A value shorter than 14 digits is not a date-time, so the default comes back.
    EXPECT_EQ(ini.ReadDateTime(s, QStringLiteral("DShort"), def), def);
}

TEST_F(IniManagerTest, TypedWritesRoundTripAndEraseSection)
{
    const QString path = home.File(QStringLiteral("new.ini"));
    // The file does not exist yet, and the first write creates it.
    TINIManager ini(path);
    const QDateTime when(QDate(2026, 12, 13), QTime(8, 5, 9));
    ASSERT_TRUE(ini.WriteBool(QStringLiteral("A"), QStringLiteral("b"), true));
    ASSERT_TRUE(ini.WriteFloat(QStringLiteral("A"), QStringLiteral("f"), 0.25));
    ASSERT_TRUE(ini.WriteDateTime(QStringLiteral("B"), QStringLiteral("d"), when));
    // Section and key names are matched case-insensitively on read.
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("a"), QStringLiteral("B"), false));
    EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("A"), QStringLiteral("f"), 0), 0.25);
    // A date-time is stored as 14 digits for year, month, day, hours, minutes and seconds, with no
    // separators.
    EXPECT_EQ(ini.ReadString(QStringLiteral("B"), QStringLiteral("d")), QStringLiteral("20261213080509"));
    EXPECT_EQ(ini.ReadDateTime(QStringLiteral("B"), QStringLiteral("d"), QDateTime()), when);
    // Erasing "a" removes the header and all its lines, and erasing a missing section leaves the
    // file as it is.
    ini.EraseSection(QStringLiteral("a"));
    EXPECT_EQ(ReadAll(path), QByteArray("[B]\r\nd=20261213080509\r\n"));
    ini.EraseSection(QStringLiteral("missing"));
    EXPECT_TRUE(ini.DeleteKey(QStringLiteral("B"), QStringLiteral("d")));
    // Deleting the last key of a section leaves the header behind.
    EXPECT_EQ(ReadAll(path), QByteArray("[B]\r\n"));
}

TEST_F(IniManagerTest, BatchOfChangesIsOneWriteInOrder)
{
    const QString path = Make("[Main]\r\n; kept\r\nA=1\r\nB=2\r\n[Other]\r\nA=x\r\n");
    TINIManager ini(path);
    // The changes are applied in order. A nullopt value deletes the key, and deleting a missing
    // key is harmless. The later "C" overwrites the earlier one, a new section is appended, and
    // the comment line is kept.
    ASSERT_TRUE(ini.WriteChanges({
        {QStringLiteral("main"), QStringLiteral("a"), QStringLiteral("one")},
        {QStringLiteral("Main"), QStringLiteral("B"), std::nullopt},
        {QStringLiteral("Main"), QStringLiteral("Missing"), std::nullopt},
        {QStringLiteral("Main"), QStringLiteral("C"), QStringLiteral("3")},
        {QStringLiteral("New"), QStringLiteral("K"), QStringLiteral("v")},
        {QStringLiteral("Main"), QStringLiteral("C"), QStringLiteral("three")},
    }));
    EXPECT_EQ(ReadAll(path), QByteArray("[Main]\r\n; kept\r\nA=one\r\nC=three\r\n[Other]\r\nA=x\r\n"
                                        "[New]\r\nK=v\r\n"));
    // A file that could not be read is never replaced.
    TINIManager unreadable(home.Path());
    EXPECT_FALSE(unreadable.WriteChanges({{QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("v")}}));
}

TEST_F(IniManagerTest, DefaultFileIsTheExecutableNameWithIniInTheProgramFolder)
{
    TINIManager ini;
    // The fixture's folder serves as the program folder, so the default path must lie inside it.
    EXPECT_TRUE(ini.FileName.startsWith(home.Path() + QLatin1Char('/')));
    EXPECT_TRUE(ini.FileName.endsWith(QLatin1String(".ini")));
    // An empty file name makes both Open and a write fail.
    TINIManager unnamed{QString()};
    EXPECT_FALSE(unnamed.Open());
    EXPECT_FALSE(unnamed.WriteString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("v")));
}
