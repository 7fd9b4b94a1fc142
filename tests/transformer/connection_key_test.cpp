/*
 * Checks how a stored credential is bound to its connection: a key built from account, server and
 * database, a scrambler that XORs bytes with that key, and a stored form that scrambles before
 * obscuring. Scrambling is its own inverse, so the same key restores the text and another key does
 * not.
 */
#include "foundation/obscure.h"
#include "transformer/connection_key.h"

#include <gtest/gtest.h>

using namespace ov::transformer;

TEST(ConnectionKey, IsFormedFromTheCredentialSet)
{
    // Parts are upper-cased, blanks dropped, and joined with no separator.
    EXPECT_EQ(ConnectionKey(
                  {QStringLiteral("sa"), QStringLiteral("Lab Server"), QStringLiteral("ORVANE_qc"), false}),
              QStringLiteral("SALABSERVERORVANE_QC"));
    // With Windows authentication the account plays no part.
    EXPECT_EQ(ConnectionKey({QStringLiteral("sa"), QStringLiteral("srv"), QStringLiteral("db 1"), true}),
              QStringLiteral("SRVDB1"));
    // For a desktop database path the colon, backslashes and blanks are dropped and the rest
    // upper-cased; the dot stays.
    EXPECT_EQ(DesktopConnectionKey(QStringLiteral("C:\\Zentiq Data\\qcdao.mdb")),
              QStringLiteral("CZENTIQDATAQCDAO.MDB"));
}

TEST(ConnectionKey, ScramblingWalksTheKeyBackwardsAndRestoresItself)
{
    // Key "XY" is used Y, X, Y, ...: a^Y, b^X, c^Y.
    EXPECT_EQ(ScrambleBytes("abc", "XY"), QByteArray("\x38\x3a\x3a"));
    // A byte equal to its key byte stays, so no zero byte arises.
    EXPECT_EQ(ScrambleBytes("Y", "XY"), QByteArray("Y"));
    const QByteArray text = "s3cret pass";
    EXPECT_EQ(ScrambleBytes(ScrambleBytes(text, "KEY1"), "KEY1"), text);
    EXPECT_EQ(ScrambleBytes(text, QByteArray()), text);
}

TEST(ConnectionKey, LengthsCountModulo256)
{
    // Lengths count modulo 256: a 256-byte key acts as empty and leaves the text as is, and a
    // 300-byte text has only its first 44 bytes (300 - 256) scrambled.
    const QByteArray text(300, 'a');
    EXPECT_EQ(ScrambleBytes(text, QByteArray(256, 'k')), text);
    const QByteArray scrambled = ScrambleBytes(text, "k");
    EXPECT_EQ(scrambled.left(44), QByteArray(44, char('a' ^ 'k')));
    EXPECT_EQ(scrambled.mid(44), text.mid(44));
    // A 257-byte key acts as its first byte.
    QByteArray key(257, 'z');
    key[0] = 'k';
    EXPECT_EQ(ScrambleBytes("abc", key), ScrambleBytes("abc", "k"));
}

TEST(ConnectionKey, StoredFormRoundTripsAndHidesTheText)
{
    const QString key =
        ConnectionKey({QStringLiteral("sa"), QStringLiteral("srv"), QStringLiteral("db"), false});
    for (const QString& clear :
         {QStringLiteral("p"), QStringLiteral("Pässwörd 1"), QStringLiteral(".|30|1|0|0|1|1|0|7")}) {
        const QString stored = ProtectCredential(clear, key);
        // The stored form's length is a multiple of 8.
        EXPECT_EQ(stored.size() % 8, 0);
        EXPECT_NE(stored, ov::foundation::ObscureText(clear)) << "scrambled before obscuring";
        EXPECT_EQ(RevealCredential(stored, key), clear);
        EXPECT_NE(RevealCredential(stored, key + QLatin1Char('X')), clear);
    }
    // Empty text stores as empty, and a value that cannot be revealed gives an empty string.
    EXPECT_TRUE(ProtectCredential(QString(), key).isEmpty());
    EXPECT_TRUE(RevealCredential(QStringLiteral("not obscured"), key).isEmpty());
}
