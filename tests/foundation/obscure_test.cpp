#include "foundation/obscure.h"

#include <gtest/gtest.h>

using namespace ov::foundation;

TEST(Obscure, RoundTripsAndLengths)
{
    for (const char* text :
         {"", "a", "secret", "five5", "exactly10!", "pässwörd", "Passw0rd with blanks & ; = | chars"}) {
        const QString t = QString::fromUtf8(text);
        const QString code = ObscureText(t);
        EXPECT_EQ(code.size() % 8, 0) << text;
        EXPECT_EQ(RevealText(code), t) << text;
        for (QChar c : code)
            EXPECT_TRUE(QStringLiteral("0123456789ABCDEFGHJKMNPQRSTVWXYZ").contains(c));
    }
    EXPECT_EQ(ObscureText(QStringLiteral("sixsix")).size(), 16);
    EXPECT_EQ(ObscureText(QStringLiteral("five5")).size(), 8);
    EXPECT_NE(ObscureText(QStringLiteral("secret")), QStringLiteral("secret"));
}

TEST(Obscure, KnownCodeAndBitLayout)
{
    // Byte 0 = 0xFF puts a 1 into bit 0 of every character; the padding bytes are zero.
    EXPECT_EQ(ObscureBytes(QByteArray("\xFF", 1)), QStringLiteral("11111111"));
    // Byte 1 = 0x01 sets bit 1 of the first character only.
    EXPECT_EQ(ObscureBytes(QByteArray("\x00\x01", 2)), QStringLiteral("20000000"));
    EXPECT_EQ(RevealBytes(QStringLiteral("11111111")), QByteArray("\xFF", 1));
}

TEST(Obscure, BadCodesRevealNothing)
{
    EXPECT_TRUE(RevealText(QStringLiteral("1234567")).isEmpty());
    EXPECT_TRUE(RevealText(QStringLiteral("1234567O")).isEmpty()) << "O is not in the alphabet";
    EXPECT_TRUE(RevealText(QStringLiteral("1234567a")).isEmpty());
    // Decoding stops at the first zero byte.
    const QString code = ObscureBytes(QByteArray("ab\0cd", 5));
    EXPECT_EQ(RevealBytes(code), QByteArray("ab"));
}

TEST(Obscure, KeyedXor)
{
    const QByteArray key("KEY");
    for (const char* text : {"password", "K", "YEK", "a much longer text than the key"}) {
        const QByteArray once = KeyedXor(text, key);
        EXPECT_FALSE(once.contains('\0')) << text;
        EXPECT_EQ(KeyedXor(once, key), QByteArray(text)) << text;
    }
    // The key runs from its last byte backwards: Y, E, K, Y, ...; equal bytes stay.
    EXPECT_EQ(KeyedXor("YEKY", key), QByteArray("YEKY"));
    EXPECT_EQ(KeyedXor(QByteArray("\x01", 1), key), QByteArray(1, char('Y' ^ 1)));
    EXPECT_EQ(KeyedXor("abc", QByteArray()), QByteArray("abc"));
    EXPECT_EQ(RevealBytes(ObscureBytes(KeyedXor("pw", key))), KeyedXor("pw", key));
}
