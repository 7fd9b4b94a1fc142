/*
 * Checks the system code page helpers: text that Windows-1252 can hold is encoded and decoded as
 * Windows-1252, anything else is written as UTF-8, and decoding recognises valid UTF-8 and reports
 * it through an optional flag.
 */
#include "foundation/code_page.h"

#include <gtest/gtest.h>

using namespace ov::foundation;

TEST(CodePage, Windows1252BytesFromWindowsInstallationsKeepTheirAccents)
{
    // "Müller € Œ" as Windows-1252.
    const QByteArray bytes("M\xFCller \x80 \x8C");
    EXPECT_EQ(DecodeSystemCodePage(bytes), QStringLiteral("Müller € Œ"));
    EXPECT_EQ(EncodeSystemCodePage(QStringLiteral("Müller € Œ")), bytes);
}

TEST(CodePage, Utf8FilesAreReadAsUtf8)
{
    bool utf8 = false;
    // Valid UTF-8 input is decoded as UTF-8 and the out-flag is set; passing true to the encoder
    // forces UTF-8 output.
    EXPECT_EQ(DecodeSystemCodePage(QStringLiteral("Müller").toUtf8(), &utf8), QStringLiteral("Müller"));
    EXPECT_TRUE(utf8);
    EXPECT_EQ(EncodeSystemCodePage(QStringLiteral("Müller"), true), QStringLiteral("Müller").toUtf8());
}

TEST(CodePage, TextOutsideWindows1252IsWrittenAsUtf8AndRoundTrips)
{
    // Each string must survive encoding and then decoding unchanged, including an empty QString.
    const QString cases[] = {QStringLiteral("检验科"), QStringLiteral("Ωmega"), QStringLiteral("Ã¤"),
                             QStringLiteral("plain ascii"), QString()};
    for (const QString& text : cases)
        EXPECT_EQ(DecodeSystemCodePage(EncodeSystemCodePage(text)), text) << text.toStdString();
}

TEST(CodePage, StrictUtf8Validation)
{
    EXPECT_TRUE(IsValidUtf8("abc"));
    EXPECT_TRUE(IsValidUtf8("\xE2\x82\xAC"));
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));         // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(IsValidUtf8("\xE2\x82"));         // truncated
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80")); // above U+10FFFF
}
