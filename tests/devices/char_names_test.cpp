#include "devices/char_names.h"

#include <gtest/gtest.h>

using namespace ov::devices;

TEST(CharNamesTest, ServiceConversion)
{
    struct Case
    {
        const char* text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"<STX>", "\x02"},
        {"<cr><lf>", "\r\n"},           // upper-cased first
        {"abc<Etx>", "ABC\x03"},        // typed letters become upper case
        {"<NL><HM><CL>", "\n\x0B\x0C"}, // the aliases
        {"<SP>", " "},
        {"<NUL>x", QByteArray("\0X", 2)},
        {"<FOO><STX", "<FOO><STX"}, // unknown or unfinished names pass through
        {"<<ETX>>", "<\x03>"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CharNamesToBytes(QString::fromLatin1(c.text)), c.bytes) << c.text;

    // Every name of the table, in order, gives its byte.
    QString all;
    for (const QString& name : ControlCharacterNames())
        all += name;
    QByteArray expected;
    for (int b = 0; b <= 32; ++b)
        expected += char(b);
    EXPECT_EQ(CharNamesToBytes(all), expected);
    EXPECT_EQ(ControlCharacterNames().size(), 33);
}

TEST(CharNamesTest, ReverseForDiagnosticOutput)
{
    EXPECT_EQ(BytesToCharNames(QByteArray("\x02"
                                          "1H|\\^&\r\x03"
                                          "E5\r\n")),
              QStringLiteral("<STX>1H|\\^&<CR><ETX>E5<CR><LF>"));
    EXPECT_EQ(BytesToCharNames(QByteArray("a b~\x7F\xFF")), QStringLiteral("a<SP>b<126><127><255>"));
    EXPECT_EQ(BytesToCharNames(QByteArray("\x0A\x0B\x0C")), QStringLiteral("<LF><VT><FF>")); // first names
    EXPECT_EQ(BytesToCharNames(QByteArray(1, '}')), QStringLiteral("}"));
}

TEST(CharNamesTest, RoundTrips)
{
    // Every byte value, through the diagnostic form and back with the exact conversion.
    QByteArray all;
    for (int b = 0; b < 256; ++b) {
        if (b != '<')
            all += char(b);
    }
    EXPECT_EQ(CharNamesToBytesExact(BytesToCharNames(all)), all);

    // The service's conversion gives back what the names stand for when no lower-case letters
    // are involved.
    const QByteArray upper("\x02"
                           "1H|\\^&|||HOST\r\x03"
                           "4F\r\n\x04");
    EXPECT_EQ(CharNamesToBytes(BytesToCharNames(upper)), upper);

    // Names typed in any case, in both directions.
    for (const QString& name : ControlCharacterNames()) {
        const QByteArray b = CharNamesToBytes(name.toLower());
        ASSERT_EQ(b.size(), 1);
        EXPECT_EQ(BytesToCharNames(b), name);
    }
}

TEST(CharNamesTest, ExactConversionKeepsCaseAndReadsDecimalNames)
{
    EXPECT_EQ(CharNamesToBytesExact(QStringLiteral("abc<cr>")), QByteArray("abc\r"));
    EXPECT_EQ(CharNamesToBytesExact(QStringLiteral("<128><159><0>")), QByteArray("\x80\x9F\0", 3));
    EXPECT_EQ(CharNamesToBytesExact(QStringLiteral("<256><1234><>")), QByteArray("<256><1234><>"));
    EXPECT_EQ(CharNamesToBytesExact(QStringLiteral("\u00e9")), QByteArray("\xE9")); // code page byte
}
