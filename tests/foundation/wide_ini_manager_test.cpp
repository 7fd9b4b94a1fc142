/*
 * Tests wide::TINIManager on files in UTF-8 with a BOM, UTF-16 with a BOM, plain UTF-8, deflated
 * UTF-8 and single-byte text. They check case-insensitive section and key lookup, and nested
 * section names built from doubled brackets. Saving writes UTF-8, or compressed single-byte text
 * once Compressed is set, with dates in month/day/year order. A failed save calls ShowError only
 * when Save is given a message.
 */
#include "foundation/wide_ini_manager.h"
#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using ov::foundation::Deflate;
using ov::foundation::Inflate;
using ov::foundation::wide::TINIManager;
using ov::test::ReadAll;
using ov::test::TempProgramFolder;

namespace {

// Each test gets its own temporary folder.
class WideIniTest : public ::testing::Test
{
protected:
    TempProgramFolder home;
};

} // namespace

TEST_F(WideIniTest, EncodingsOfTheFile)
{
    const QString text = QStringLiteral("[Main]\r\nName=Größe 检验\r\n");
    QByteArray utf16("\xFF\xFE");
    // Each QChar adds two bytes, so the text contributes size() * 2 bytes after the FF FE mark.
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    const QByteArray cases[] = {
        QByteArray("\xEF\xBB\xBF") + text.toUtf8(),
        utf16,
        text.toUtf8(),
        Deflate(text.toUtf8()),
    };
    for (const QByteArray& bytes : cases) {
        // Every case is written to the same file name, replacing the previous case. The lookups
        // use lower case to show that section and key names ignore case.
        TINIManager ini(home.Write(QStringLiteral("f"), bytes));
        EXPECT_EQ(ini.ReadString(QStringLiteral("main"), QStringLiteral("name")),
                  QStringLiteral("Größe 检验"));
    }
    // These bytes are not valid UTF-8, so they are read as single-byte text and give "Größe".
    TINIManager cp(home.Write(QStringLiteral("f"), "[Main]\r\nName=Gr\xF6\xDF"
                                                   "e\r\n"));
    EXPECT_EQ(cp.ReadString(QStringLiteral("Main"), QStringLiteral("Name")), QStringLiteral("Größe"));
}

TEST_F(WideIniTest, DoubledHeadersQuotesAndBounds)
{
    // "[[Lost]]" comes before any plain section, so its key x belongs to no listed section.
    // "[[Sub]]" after "[Main]" creates "Main|Sub". Quotes around a value are kept.
    TINIManager ini(home.Write(QStringLiteral("f"),
                               "[[Lost]]\r\nx=1\r\n[Main]\r\n[[Sub]]\r\na=1\r\n[]\r\nb=2\r\n"
                               "Q=\"kept\"\r\nN=99\r\n"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Main|Sub"), QStringLiteral("a")), QStringLiteral("1"));
    // "[]" is ignored: the current section stays Main|Sub.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Main|Sub"), QStringLiteral("b")), QStringLiteral("2"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Main|Sub"), QStringLiteral("Q")), QStringLiteral("\"kept\""));
    EXPECT_EQ(ini.ReadSections(), (QStringList{QStringLiteral("Main"), QStringLiteral("Main|Sub")}));
    // With a lower bound of 0, the value 99 comes back despite the upper bound of 60. With the
    // bounds 1..60, the out-of-range 99 gives the default 10.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Main|Sub"), QStringLiteral("N"), 10, 0, 60), 99);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Main|Sub"), QStringLiteral("N"), 10, 1, 60), 10);
}

TEST_F(WideIniTest, SaveUnloadsAndWritesUtf8OrCompressedCodePage)
{
    const QString path = home.File(QStringLiteral("cfg.ini"));
    TINIManager ini(path);
    const QDateTime when(QDate(2009, 4, 2), QTime(9, 56, 6));
    ini.WriteString(QStringLiteral("S"), QStringLiteral("n"), QStringLiteral("Größe"));
    ini.WriteDateTime(QStringLiteral("S"), QStringLiteral("d"), when);
    ini.WriteFloat(QStringLiteral("S"), QStringLiteral("f"), 1.5);
    ASSERT_TRUE(ini.Save());
    // The date is written as month/day/year_hours:minutes:seconds, so 2 April 2009 becomes
    // "04/02/2009_09:56:06". It reads back as the same QDateTime.
    EXPECT_EQ(ReadAll(path), QStringLiteral("[S]\r\nn=Größe\r\nd=04/02/2009_09:56:06\r\nf=1.5\r\n").toUtf8());
    EXPECT_EQ(ini.ReadDateTime(QStringLiteral("S"), QStringLiteral("d"), QDateTime()), when);

    // From here on, Save writes deflated single-byte text. The date-only value "04/02/2009" reads
    // back as midnight of 2 April.
    ini.Compressed = true;
    ini.WriteString(QStringLiteral("S"), QStringLiteral("d"), QStringLiteral("04/02/2009"));
    ASSERT_TRUE(ini.Save());
    const auto inflated = Inflate(ReadAll(path));
    ASSERT_TRUE(inflated.has_value());
    EXPECT_TRUE(inflated->contains("n=Gr\xF6\xDF"
                                   "e"));
    EXPECT_EQ(ini.ReadDateTime(QStringLiteral("S"), QStringLiteral("d"), QDateTime()),
              QDateTime(QDate(2009, 4, 2), QTime(0, 0)));
}

TEST_F(WideIniTest, FailedSaveShowsTheGivenErrorText)
{
    // The folder "missing" does not exist, so Save fails. Without an argument, ShowError is not
    // called; with a text, exactly that text is passed to it.
    TINIManager ini(home.File(QStringLiteral("missing/cfg.ini")));
    QStringList shown;
    ini.ShowError = [&](const QString& text) { shown.append(text); };
    ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_FALSE(ini.Save());
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_FALSE(ini.Save(QStringLiteral("Cannot save configuration.")));
    EXPECT_EQ(shown, QStringList{QStringLiteral("Cannot save configuration.")});
}
