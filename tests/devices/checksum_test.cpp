#include "devices/char_names.h"
#include "devices/checksum.h"

#include <gtest/gtest.h>

using namespace ov::devices;

namespace {

QByteArray Bytes(const char* notation)
{
    return CharNamesToBytesExact(QString::fromLatin1(notation));
}

} // namespace

TEST(ChecksumTest, WorkedValuesOfEveryAlgorithm)
{
    struct Case
    {
        int index;
        QByteArray abc;   // "abc": sum 294, XOR 96
        QByteArray empty; // no bytes
    };
    const Case cases[] = {
        {0, "26", "00"}, {1, "294", "000"}, {2, "90", "64"}, {3, "AEB5", "0000"},
        {4, "70", "32"}, {5, "DA", "00"},   {6, "60", "00"}, {7, "60", "40"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComputeChecksum("abc", c.index), c.abc) << c.index;
        EXPECT_EQ(ComputeChecksum(QByteArray(), c.index), c.empty) << c.index;
        EXPECT_EQ(ComputeChecksum("abc", c.index).size(), ChecksumTextLength(c.index));
    }
    EXPECT_EQ(ComputeChecksum("123456789", 3), "D64E"); // the CRC's check value
    EXPECT_EQ(ComputeChecksum("\n", 0), "0A");          // padded, upper case
    EXPECT_EQ(ComputeChecksum("\x07", 1), "007");
    EXPECT_EQ(ComputeChecksum(QByteArray(1000, '\xFF'), 1), "000"); // 255000 mod 1000
    // "BN II" switches formula at t = 32: 64 - 32 = 32 stays, 64 - 33 = 31 becomes 128 - 33.
    EXPECT_EQ(ComputeChecksum(QByteArray(1, ' '), 2), "32");
    EXPECT_EQ(ComputeChecksum(QByteArray(1, '!'), 2), "95");
    // "IMX" adds the top two bits of the sum: 0xFF -> (255 + 3) mod 64 + 32.
    EXPECT_EQ(ComputeChecksum(QByteArray(1, '\xFF'), 4), "34");
    for (int none : {-1, 8, 100})
        EXPECT_TRUE(ComputeChecksum("abc", none).isEmpty());
}

TEST(ChecksumTest, NamesByIndexAndExactName)
{
    const QStringList names = ChecksumAlgorithmNames();
    ASSERT_EQ(names.size(), 8);
    EXPECT_EQ(names.first(), QStringLiteral("Add Mod 256"));
    EXPECT_EQ(names.last(), QStringLiteral("XOR Each or 64"));
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(ChecksumAlgorithmIndex(names[i]), i);
    EXPECT_FALSE(ChecksumAlgorithmIndex(QStringLiteral("add mod 256")));
    EXPECT_FALSE(ChecksumAlgorithmIndex(QStringLiteral("CRC16")));
    EXPECT_TRUE(ChecksumAlgorithmName(-1).isEmpty());
}

// ASTM E1381 frames: STX, frame number, text, ETX or ETB, two hexadecimal checksum characters,
// CR LF. The sums were added up by hand from the frame number through the ETX or ETB.
TEST(ChecksumTest, AstmFramesVerifyWithAddMod256)
{
    struct Case
    {
        const char* frame;
        bool valid;
    };
    const Case cases[] = {
        // 49 + 72 + 124 + 92 + 94 + 38 + 13 + 3 = 485 = 0x1E5
        {"<STX>1H|\\^&<CR><ETX>E5<CR><LF>", true},
        // 53 + 76 + 124 + 49 + 124 + 78 + 13 + 3 = 520 = 0x208: one digit, padded
        {"<STX>5L|1|N<CR><ETX>08<CR><LF>", true},
        // an intermediate frame: 50 + 80 + 124 + 49 + 23 = 326 = 0x146
        {"<STX>2P|1<ETB>46<CR><LF>", true},
        // sum 4276 = 16 * 256 + 180
        {"<STX>1H|\\^&|||Analyzer^1.0|||||Host||P|1|20240101120000<CR><ETX>B4<CR><LF>", true},
        // sum 938 = 3 * 256 + 170
        {"<STX>2P|1||PID123<CR><ETX>AA<CR><LF>", true},
        {"<STX>1H|\\^&<CR><ETX>E6<CR><LF>", false},
        {"<STX>1H|\\^&<CR><ETX>e5<CR><LF>", false}, // letters are compared as they are
        {"<STX>1H|\\^%<CR><ETX>E5<CR><LF>", false}, // a damaged text
        {"<STX>E5<CR>", false},                     // too short for start, checksum and end
    };
    for (const Case& c : cases) {
        const QByteArray frame = Bytes(c.frame);
        EXPECT_EQ(VerifyChecksum(frame, kAddMod256, 1, 2), c.valid) << c.frame;
        EXPECT_TRUE(VerifyChecksum(frame, -1, 1, 2)) << "no algorithm: always valid";
    }
    EXPECT_EQ(AstmFrameChecksum(Bytes("1H|\\^&<CR><ETX>")), "E5");
}

TEST(ChecksumTest, VerificationAcceptsEachOfTheThreeCoverages)
{
    // "XOR Each" of a block STX "AB" checksum ETX (start length 1, end length 1):
    // body and end A^B^ETX = 0x00, start, body and end STX^A^B^ETX = 0x02, body alone A^B = 0x03.
    struct Case
    {
        const char* frame;
        bool valid;
    };
    const Case cases[] = {
        {"<STX>AB00<ETX>", true},  {"<STX>AB02<ETX>", true}, {"<STX>AB03<ETX>", true},
        {"<STX>AB01<ETX>", false}, {"<STX>00<ETX>", true}, // an empty body: XOR of ETX alone is 03, of
                                                           // nothing 00
    };
    for (const Case& c : cases)
        EXPECT_EQ(VerifyChecksum(Bytes(c.frame), 6, 1, 1), c.valid) << c.frame;
    // The longer checksums take their own length of characters before the end.
    EXPECT_TRUE(VerifyChecksum(QByteArray("abc294\r\n"), 1, 0, 2));
    EXPECT_TRUE(VerifyChecksum(QByteArray("\x02"
                                          "123456789D64E"),
                               3, 1, 0));
    EXPECT_FALSE(VerifyChecksum(QByteArray("abc94\r\n"), 1, 0, 2));
    EXPECT_FALSE(VerifyChecksum(QByteArray("abc"), 0, -1, 2));
}
