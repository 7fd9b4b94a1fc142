/*
 * Tests the zlib container helpers: Deflate writes zlib-framed streams, and UnpackContainer
 * inflates them but hands back the input unchanged, reporting it as uncompressed, when the bytes
 * are plain text, truncated, broken or empty. Inflate stops at an output bound, and
 * UnpackContainerChecked sorts input into Plain, Compressed or Damaged, returning empty content
 * for Damaged.
 */
#include "foundation/zlib_container.h"

#include <gtest/gtest.h>

using namespace ov::foundation;

TEST(ZlibContainer, RoundTripAtLevelOneWithZlibFraming)
{
    const QByteArray text = QByteArray("[Main]\r\nKey=Value\r\n").repeated(500);
    const QByteArray packed = Deflate(text, 1);
    ASSERT_TRUE(HasZlibHeader(packed));
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78);
    // The level is passed explicitly so the second header byte is a fixed value that can be
    // checked.
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x01); // level 1 header
    bool compressed = false;
    EXPECT_EQ(UnpackContainer(packed, &compressed), text);
    EXPECT_TRUE(compressed);
}

TEST(ZlibContainer, PlainTextAndDamagedStreamsReadAsTheBytesThemselves)
{
    const QByteArray packed = Deflate(QByteArray(100000, 'x'));
    const QByteArray cases[] = {
        QByteArray("[Main]\r\nKey=1\r\n"),
        packed.left(packed.size() / 2),       // truncated
        QByteArray("\x78\x01garbagegarbage"), // valid header, broken body
        QByteArray(),
    };
    for (const QByteArray& c : cases) {
        // Starts true so the test proves UnpackContainer clears the flag rather than leaving it
        // alone.
        bool compressed = true;
        EXPECT_EQ(UnpackContainer(c, &compressed), c);
        EXPECT_FALSE(compressed);
    }
}

TEST(ZlibContainer, OutputLimitStopsDecompressionBombs)
{
    // Eight MiB of zero bytes deflates to a tiny stream, so only the output bound can stop it: 1
    // MiB is too small, 16 MiB is enough.
    const QByteArray bomb = Deflate(QByteArray(8 << 20, '\0'));
    EXPECT_FALSE(Inflate(bomb, 1 << 20).has_value());
    EXPECT_TRUE(Inflate(bomb, 16 << 20).has_value());
}

TEST(ZlibContainer, CheckedUnpackTellsDamagedStreamsApart)
{
    const QByteArray text = QByteArray("[Main]\r\nKey=1\r\n").repeated(1000);
    const QByteArray packed = Deflate(text);
    const struct
    {
        const char* name;
        QByteArray bytes;
        // Largest output allowed; the "beyond the bound" case sets it one byte below the text size
        // to turn a valid stream into Damaged.
        qsizetype bound;
        ContainerForm form;
        QByteArray content;
    } cases[] = {
        {"plain", text, 1 << 20, ContainerForm::Plain, text},
        {"empty", QByteArray(), 1 << 20, ContainerForm::Plain, QByteArray()},
        {"text that begins like a header with a dictionary", "x Key=1", 1 << 20, ContainerForm::Plain,
         "x Key=1"},
        {"stream", packed, 1 << 20, ContainerForm::Compressed, text},
        {"truncated", packed.left(packed.size() - 5), 1 << 20, ContainerForm::Damaged, {}},
        {"header, broken body", "\x78\x01garbagegarbage", 1 << 20, ContainerForm::Damaged, {}},
        {"beyond the bound", packed, text.size() - 1, ContainerForm::Damaged, {}},
    };
    for (const auto& c : cases) {
        const TUnpackedContainer unpacked = UnpackContainerChecked(c.bytes, c.bound);
        EXPECT_EQ(unpacked.Form, c.form) << c.name;
        EXPECT_EQ(unpacked.Content, c.content) << c.name;
    }
    EXPECT_FALSE(HasZlibHeader("x ")) << "FDICT set: never a stream of this suite";
    EXPECT_TRUE(HasZlibHeader("x^"));
}
