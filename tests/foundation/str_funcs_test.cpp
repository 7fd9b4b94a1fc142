/*
 * Table-driven checks of the string helpers. SplitFirst cuts a text at the first separator into a
 * head and the remaining text. Other cases cover the splitting, counting, replacing, padding and
 * trimming helpers, and FormatArgs, which fills %s placeholders in order. The cases pin down edge
 * behaviour such as empty input, empty patterns, missing arguments and doubled percent signs.
 */
#include "foundation/str_funcs.h"

#include <gtest/gtest.h>

using namespace ov::foundation;

TEST(StrFuncs, SplitFirst)
{
    const struct
    {
        const char* text;
        const char* sep;
        bool trim;
        const char* head;
        const char* rest;
    } cases[] = {
        {"a=b=c", "=", false, "a", "b=c"},
        {"abc", "=", false, "abc", ""},
        {"", "=", false, "", ""},
        {"=x", "=", false, "", "x"},
        {"a::b", "::", false, "a", "b"},
        {" a = b ", "=", true, "a", "b"},
        {" a = b ", "=", false, " a ", " b "},
    };
    for (const auto& c : cases) {
        // head starts as junk, so a case that left it unset would fail; rest holds the input and
        // is overwritten with what follows the separator, which is empty for "abc".
        QString head = QStringLiteral("junk");
        QString rest = QString::fromUtf8(c.text);
        // With trim on, the spaces around both parts go; without it they stay, as the two " a = b
        // " cases show.
        SplitFirst(head, rest, QString::fromUtf8(c.sep), c.trim);
        EXPECT_EQ(head, QString::fromUtf8(c.head)) << c.text;
        EXPECT_EQ(rest, QString::fromUtf8(c.rest)) << c.text;
    }
}

TEST(StrFuncs, TextHelpers)
{
    // Empty fields between and after separators are kept, but an empty input gives an empty list,
    // not one empty field.
    EXPECT_EQ(SplitAll(QStringLiteral("a;;b"), QStringLiteral(";")), (QStringList{"a", "", "b"}));
    EXPECT_EQ(SplitAll(QStringLiteral("a;b;"), QStringLiteral(";")), (QStringList{"a", "b", ""}));
    EXPECT_TRUE(SplitAll(QString(), QStringLiteral(";")).isEmpty());

    // Matches do not overlap: "aa" is found twice in "aaaa", not three times. An empty pattern
    // counts zero.
    EXPECT_EQ(CountOccurrences(QStringLiteral("aaaa"), QStringLiteral("aa")), 2);
    EXPECT_EQ(CountOccurrences(QStringLiteral("abc"), QString()), 0);
    // The inserted "aa" is not searched again, so three a's become exactly six.
    EXPECT_EQ(ReplaceAll(QStringLiteral("aaa"), QStringLiteral("a"), QStringLiteral("aa")),
              QStringLiteral("aaaaaa"));
    EXPECT_EQ(ReplaceAll(QStringLiteral("abc"), QString(), QStringLiteral("x")), QStringLiteral("abc"));
    EXPECT_EQ(RightPart(QStringLiteral("abcdef"), 2), QStringLiteral("ef"));
    EXPECT_EQ(LeftPart(QStringLiteral("abcdef"), 10), QStringLiteral("abcdef"));
    // A length past the end gives the whole string, and a negative length gives an empty one.
    EXPECT_EQ(LeftPart(QStringLiteral("abc"), -1), QString());
    EXPECT_EQ(PadLeft(QStringLiteral("7"), 3, QLatin1Char('0')), QStringLiteral("007"));
    // Padding never shortens a text that is already long enough.
    EXPECT_EQ(PadLeft(QStringLiteral("1234"), 3, QLatin1Char('0')), QStringLiteral("1234"));
    EXPECT_EQ(WithTrailing(QStringLiteral("/a"), QLatin1Char('/')), QStringLiteral("/a/"));
    EXPECT_EQ(WithTrailing(QStringLiteral("/a/"), QLatin1Char('/')), QStringLiteral("/a/"));
    // Only one trailing slash is removed from "/a//".
    EXPECT_EQ(WithoutTrailing(QStringLiteral("/a//"), QLatin1Char('/')), QStringLiteral("/a/"));
    EXPECT_EQ(BoolToYN(true) + BoolToYN(false) + BoolToOneZero(true) + BoolToOneZero(false),
              QStringLiteral("YN10"));
    // Semicolons become underscores; with trim true the outer spaces also go.
    EXPECT_EQ(SanitiseField(QStringLiteral(" a;b; "), true), QStringLiteral("a_b_"));
    EXPECT_EQ(SanitiseField(QStringLiteral(" a;b "), false), QStringLiteral(" a_b "));
    // A leading $ reads as hexadecimal, so $10 gives 16; text that is not a number gives the
    // default.
    EXPECT_EQ(StrToIntDefault(QStringLiteral("$10"), 5), 16);
    EXPECT_EQ(StrToIntDefault(QStringLiteral("x"), 5), 5);
    EXPECT_DOUBLE_EQ(ParseFloatLenient(QStringLiteral("2.5")).value_or(0), 2.5);
}

TEST(StrFuncs, FormatArgs)
{
    const struct
    {
        const char* text;
        QStringList args;
        const char* expected;
    } cases[] = {
        {"%s of %s", {"1", "2"}, "1 of 2"},
        {"%s and %s", {"1"}, "1 and %s"},
        {"%s", {"1", "2"}, "1"},
        {"100%%s done %s", {"x"}, "100%s done x"},
        {"50% %s", {"x"}, "50% x"},
        {"%s", {"%s"}, "%s"},
        {"end %", {}, "end %"},
    };
    // %% gives a literal % that starts no placeholder, and a lone % stays. Extra arguments are
    // ignored, missing ones leave %s, and an argument's own %s is not expanded again.
    for (const auto& c : cases)
        EXPECT_EQ(FormatArgs(QString::fromUtf8(c.text), c.args), QString::fromUtf8(c.expected)) << c.text;
}
