/*
 * Opens TCaptureReader on a file and calls Next until it returns End, each call filling one record
 * and returning its kind: Record, TooLong or Damaged. Plain text with CR, CR LF or LF ends, framed
 * bytes, their "<STX>"-style text notation and zlib-compressed copies must all give the same
 * records. The two constructor limits cap the length of one record and the size of the inflated
 * content.
 */
#include "tools/sample_transformer/capture_reader.h"

#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using ov::sample_transformer::TCaptureReader;
using Item = TCaptureReader::Item;

namespace {

struct Read
{
    QList<Item> Kinds;
    QList<QByteArray> Records;
};

// The defaults are 64 KiB per record and 1 GiB of content; after 100000 calls without End the test
// fails instead of looping forever.
Read ReadAllRecords(const QString& path, qsizetype maxRecord = 64 * 1024, qint64 maxContent = qint64(1) << 30)
{
    TCaptureReader reader(maxRecord, maxContent);
    Read r;
    EXPECT_TRUE(reader.Open(path));
    QByteArray record;
    for (int i = 0; i < 100000; ++i) {
        const Item item = reader.Next(record);
        // End closes the list and is not recorded itself; TooLong and Damaged items keep whatever
        // record Next filled in.
        if (item == Item::End)
            return r;
        r.Kinds.append(item);
        r.Records.append(record);
    }
    ADD_FAILURE() << "no end";
    return r;
}

const QList<QByteArray> kRecords = {"H|\\^&|||A", "O|1|QC-1-1", "R|1|^^^GLU|5.5", "L|1|N"};

} // namespace

TEST(CaptureReader, EveryFormGivesTheSameRecords)
{
    ov::test::TempProgramFolder home;
    // Every record ends in CR, the last one included.
    const QByteArray plain = kRecords.join('\r') + '\r';
    // Frames: ENQ, STX n text CR ETX cc CR LF ..., EOT; the second record split over an ETB frame.
    const QByteArray framed = "\x05\x02"
                              "1H|\\^&|||A\r\x03"
                              "00\r\n"
                              "\x02"
                              "2O|1|Q\x17"
                              "11\r\n\x02"
                              "3C-1-1\r\x03"
                              "22\r\n"
                              "\x02"
                              "4R|1|^^^GLU|5.5\r\x03"
                              "33\r\n\x02"
                              "5L|1|N\r\x03"
                              "44\r\n\x04";
    // The same bytes, with each control byte written as its name in angle brackets.
    QByteArray notation = framed;
    notation.replace("\x05", "<ENQ>").replace("\x02", "<STX>").replace("\x03", "<ETX>");
    notation.replace("\x17", "<ETB>").replace("\r", "<CR>").replace("\n", "<LF>").replace("\x04", "<EOT>");
    const QList<std::pair<const char*, QByteArray>> forms = {
        {"CR", plain},
        {"CR LF", QByteArray(plain).replace("\r", "\r\n")},
        {"LF, last record unterminated", kRecords.join('\n')},
        {"zlib", ov::foundation::Deflate(plain)},
        {"framed", framed},
        {"notation", notation},
        {"notation, compressed", ov::foundation::Deflate(notation)},
    };
    for (const auto& [name, bytes] : forms) {
        SCOPED_TRACE(name);
        const Read r = ReadAllRecords(home.Write(QStringLiteral("c"), bytes));
        EXPECT_EQ(r.Records, kRecords);
        EXPECT_EQ(r.Kinds, QList<Item>(kRecords.size(), Item::Record));
    }
}

TEST(CaptureReader, UnknownNotationTokensStayAsTheyAre)
{
    ov::test::TempProgramFolder home;
    // Unknown tokens stay as text, "<126>" becomes "~" here, and "<CR>" still ends a record.
    const Read r = ReadAllRecords(home.Write(QStringLiteral("c"), "C|1|<a> <XYZ> <126><CR>L|1<CR>"));
    EXPECT_EQ(r.Records, QList<QByteArray>({"C|1|<a> <XYZ> ~", "L|1"}));
}

TEST(CaptureReader, LongRecordsAndLimits)
{
    ov::test::TempProgramFolder home;
    // A record over the limit is reported with its beginning and skipped up to its end.
    const QByteArray big = "H|" + QByteArray(5000, 'A') + "\rL|1\r";
    // A 5002-byte record against a limit of 1000.
    Read r = ReadAllRecords(home.Write(QStringLiteral("long"), big), 1000);
    EXPECT_EQ(r.Kinds, QList<Item>({Item::TooLong, Item::Record}));
    // The TooLong item keeps the first 40 bytes: "H|" and 38 letters.
    EXPECT_EQ(r.Records[0], "H|" + QByteArray(38, 'A'));
    EXPECT_EQ(r.Records[1], "L|1");

    // A compressed file that inflates beyond the content limit ends as damaged.
    const QByteArray bomb = ov::foundation::Deflate(QByteArray(4 << 20, '\r'));
    r = ReadAllRecords(home.Write(QStringLiteral("bomb"), bomb), 1000, 1 << 20);
    EXPECT_EQ(r.Kinds, QList<Item>({Item::Damaged}));

    // A truncated stream gives what it holds, then damaged.
    const QByteArray many = QByteArray("R|1|^^^GLU|5.5\r").repeated(20000);
    const QByteArray packed = ov::foundation::Deflate(many);
    r = ReadAllRecords(home.Write(QStringLiteral("cut"), packed.left(packed.size() / 2)));
    ASSERT_FALSE(r.Kinds.isEmpty());
    EXPECT_EQ(r.Kinds.last(), Item::Damaged);
    // More than 100 complete records come out before the damage.
    EXPECT_GT(r.Kinds.size(), 100);
    EXPECT_EQ(r.Records.first(), "R|1|^^^GLU|5.5");

    // Bytes that only look like a zlib header: read as plain text.
    r = ReadAllRecords(home.Write(QStringLiteral("x"), "x^this is plain\rL|1\r"));
    EXPECT_EQ(r.Records, QList<QByteArray>({"x^this is plain", "L|1"}));
    // An empty file has no records.
    r = ReadAllRecords(home.Write(QStringLiteral("empty"), ""));
    EXPECT_TRUE(r.Kinds.isEmpty());
}
