/*
 * Tests free helpers for INI values: integer parsing and two kinds of range bounds, float
 * formatting and parsing in the current locale, and two text forms of date-time.
 */
#include "foundation/ini_values.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace ov::foundation;

TEST(IniValues, IntegersAndBounds)
{
    EXPECT_EQ(ParseInteger(QStringLiteral("42")), 42);
    EXPECT_EQ(ParseInteger(QStringLiteral("-7")), -7);
    EXPECT_EQ(ParseInteger(QStringLiteral("$1F")), 31);
    EXPECT_EQ(ParseInteger(QStringLiteral("0x10")), 16);
    // Empty, non-numeric, fractional, trailing-letter, overflowing and space-prefixed texts all
    // fail to parse.
    for (const char* bad : {"", "abc", "1.5", "12a", "99999999999", "-", " 4"})
        EXPECT_FALSE(ParseInteger(QString::fromLatin1(bad)).has_value()) << bad;

    // With bounds 1..3600, both 0 and 4000 give the default 5, and -1 as a bound switches that
    // side off.
    EXPECT_EQ(ApplyIniBounds(0, 5, 1, 3600), 5);
    EXPECT_EQ(ApplyIniBounds(4000, 5, 1, 3600), 5);
    EXPECT_EQ(ApplyIniBounds(-100, 5, -1, -1), -100);
    EXPECT_EQ(ApplyIniBounds(99, 5, 1, -1), 99);
    // In the wide form a lower bound of zero disables the check, so 99 passes despite the maximum
    // 60.
    EXPECT_EQ(ApplyWideIniBounds(99, 10, 0, 60), 99);
    EXPECT_EQ(ApplyWideIniBounds(99, 10, 1, 60), 10);
}

TEST(IniValues, FloatsInTheCurrentLocaleWithSeparatorRetry)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // German formatting uses a comma, yet a dot-written value also parses, so the other separator
    // is tried too.
    EXPECT_EQ(FormatFloat(1234.5), QStringLiteral("1234,5"));
    EXPECT_DOUBLE_EQ(*ParseFloat(QStringLiteral("1234,5")), 1234.5);
    EXPECT_DOUBLE_EQ(*ParseFloat(QStringLiteral("1234.5")), 1234.5); // written elsewhere
    EXPECT_FALSE(ParseFloat(QStringLiteral("abc")).has_value());
    QLocale::setDefault(QLocale::c());
    // In the C locale a comma-written value parses as well.
    EXPECT_DOUBLE_EQ(*ParseFloat(QStringLiteral("2,5")), 2.5);
    EXPECT_EQ(FormatFloat(0.1), QStringLiteral("0.1"));
    // Restores the saved default locale so later tests are not affected.
    QLocale::setDefault(saved);
}

TEST(IniValues, DateTimeForms)
{
    const QDateTime t(QDate(2009, 4, 2), QTime(9, 56, 6));
    EXPECT_EQ(FormatDateTime14(t), QStringLiteral("20090402095606"));
    // Characters after the first 14 digits are ignored.
    EXPECT_EQ(ParseDateTime14(QStringLiteral("20090402095606xyz")), t);
    for (const char* bad : {"", "2009040209560", "2009a402095606", "20091302095606"})
        EXPECT_FALSE(ParseDateTime14(QString::fromLatin1(bad)).has_value()) << bad;

    EXPECT_EQ(FormatDateTimeMdy(t), QStringLiteral("04/02/2009_09:56:06"));
    EXPECT_EQ(ParseDateTimeMdy(QStringLiteral("04/02/2009_09:56:06")), t);
    // The time part is optional and gives midnight when left out, but leading zeros are required.
    EXPECT_EQ(ParseDateTimeMdy(QStringLiteral("04/02/2009")), QDateTime(QDate(2009, 4, 2), QTime(0, 0)));
    for (const char* bad : {"4/2/2009", "04/02/2009_9:56:06", "04/02/2009_", "13/02/2009", "04-02-2009"})
        EXPECT_FALSE(ParseDateTimeMdy(QString::fromLatin1(bad)).has_value()) << bad;
}
