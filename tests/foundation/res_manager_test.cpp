/*
 * Tests TResManager, which loads a resource file in plain or deflated form and answers lookups
 * from its [Default] section with a fallback text. It also tests ParseAppFont, which turns a
 * "size|name" text into a font and uses defaults for parts that do not parse.
 */
#include "foundation/res_manager.h"
#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace ov::foundation;
using ov::test::TempProgramFolder;

TEST(ResManager, LooksUpSectionDefaultIgnoringLetterCase)
{
    TempProgramFolder home;
    TResManager res;
    EXPECT_FALSE(res.Loaded());
    EXPECT_EQ(res.Lookup(QStringLiteral("rsError"), QStringLiteral("Error")), QStringLiteral("Error"))
        << "before a file is loaded";

    // The text starts with a UTF-8 byte order mark and puts a decoy rsError under [Other], so only
    // the [Default] value may be returned.
    const QByteArray text("\xEF\xBB\xBF[Other]\r\nrsError=Nope\r\n[Default]\r\nrsError=Fehler\r\nrsEmpty=\r\n"
                          "rsUml=\xC3\x84nderung\r\n");
    // The same content is loaded once raw and once deflated with the three-byte mark removed, and
    // both loads must give identical lookups.
    for (const QByteArray& bytes : {text, Deflate(text.mid(3))}) {
        res.LoadResourceFile(home.Write(QStringLiteral("LKDataMonitor.resources"), bytes));
        EXPECT_TRUE(res.Loaded());
        EXPECT_EQ(res.Lookup(QStringLiteral("RSERROR"), QStringLiteral("Error")), QStringLiteral("Fehler"));
        // An empty value comes back empty and is not replaced by the fallback; only an absent key
        // gets the fallback.
        EXPECT_EQ(res.Lookup(QStringLiteral("rsEmpty"), QStringLiteral("Empty")), QString());
        EXPECT_EQ(res.Lookup(QStringLiteral("rsUml"), {}), QStringLiteral("Änderung"));
        EXPECT_EQ(res.Lookup(QStringLiteral("rsMissing"), QStringLiteral("Missing")),
                  QStringLiteral("Missing"));
    }
}

TEST(ResManager, AppFontRule)
{
    const struct
    {
        const char* text;
        int size;
        const char* name;
    } cases[] = {
        {"12|Tahoma", 12, "Tahoma"},
        {"4|Tahoma", 9, "Tahoma"},
        {"abc", 9, "Arial"},
        {"", 9, "Arial"},
        {"16|", 16, "Arial"},
        {"17|X", 9, "X"},
        {"6|Courier New", 6, "Courier New"},
        {"10|a|b", 10, "a|b"},
        {"|Verdana", 9, "Verdana"},
    };
    // Sizes 6, 12 and 16 are kept but 4 and 17 fall back to 9. A missing or empty name falls back
    // to Arial. Only the first bar splits, so "10|a|b" keeps "a|b" as the name.
    for (const auto& c : cases)
        EXPECT_EQ(ParseAppFont(QString::fromUtf8(c.text)), (TAppFont{c.size, QString::fromUtf8(c.name)}))
            << c.text;

    TempProgramFolder home;
    TResManager res;
    res.LoadResourceFile(home.Write(QStringLiteral("dm.resources"), "[Default]\r\nrsAppFont=12|Tahoma\r\n"));
    EXPECT_EQ(res.AppFont(), (TAppFont{12, QStringLiteral("Tahoma")}));
}
