/*
 * Tests the date helpers: fixed month/day/year and stamp text forms, day bounds and second
 * arithmetic, display formatting driven by a locale short-date pattern, and writing or reading a
 * 14-digit stamp in file names.
 */
#include "foundation/date_funcs.h"

#include <gtest/gtest.h>

using namespace ov::foundation;

TEST(DateFuncs, TextForms)
{
    const QDateTime t(QDate(2009, 4, 2), QTime(9, 56, 6, 7));
    EXPECT_EQ(DateToMDY(t.date()), QStringLiteral("04/02/2009"));
    EXPECT_EQ(TimeToHMS(t.time()), QStringLiteral("09:56:06"));
    EXPECT_EQ(DateTimeStamp(t), QStringLiteral("04/02/2009_09:56:06"));
    EXPECT_EQ(Stamp14(t, false), QStringLiteral("20090402095606"));
    // With milliseconds requested four more digits follow, so 7 ms gives "0007".
    EXPECT_EQ(Stamp14(t, true), QStringLiteral("200904020956060007"));

    EXPECT_EQ(ParseMDY(QStringLiteral("04/02/2009")), QDate(2009, 4, 2));
    // Anything other than a valid two-digit month and day with a four-digit year, 30 February
    // included, gives the fallback 1 January 1990.
    for (const char* bad : {"13/45/2009", "", "4/2/2009", "ab/cd/efgh", "02/30/2009"})
        EXPECT_EQ(ParseMDY(QString::fromUtf8(bad)), QDate(1990, 1, 1)) << bad;
}

TEST(DateFuncs, DayArithmetic)
{
    const QDateTime t(QDate(2009, 12, 31), QTime(23, 59, 30));
    EXPECT_EQ(StartOfDay(t), QDateTime(QDate(2009, 12, 31), QTime(0, 0)));
    EXPECT_EQ(EndOfDay(t), QDateTime(QDate(2009, 12, 31), QTime(23, 59, 59, 999)));
    EXPECT_TRUE(SameDay(t, StartOfDay(t)));
    EXPECT_FALSE(SameDay(t, AddSeconds(t, 31)));
    EXPECT_EQ(AddSeconds(t, 31), QDateTime(QDate(2010, 1, 1), QTime(0, 0, 1)));
    EXPECT_EQ(AddSeconds(t, -86400), QDateTime(QDate(2009, 12, 30), QTime(23, 59, 30)));
    EXPECT_EQ(TimeOnly(t), QTime(23, 59, 30));
    // An invalid QDateTime yields midnight.
    EXPECT_EQ(TimeOnly(QDateTime()), QTime(0, 0));
}

TEST(DateFuncs, LocaleDateFormats)
{
    const struct
    {
        // Output always uses two-digit fields joined by "/" in the pattern's day, month and year
        // order, with a 12-hour clock; "yy" and "Y" widen to "yyyy", and a pattern without
        // separators falls back to "mm/dd/yyyy".
        const char* format;
        const char* normalised;
        const char* formatted; // 3 May 2010 13:05:09
    } cases[] = {
        {"M/d/yy", "M/d/yyyy", "05/03/2010 01:05:09 PM"},
        {"dd.MM.yyyy", "dd.MM.yyyy", "03/05/2010 01:05:09 PM"},
        {"yy-MM-dd", "yyyy-MM-dd", "2010/05/03 01:05:09 PM"},
        {"d/M/Y", "d/M/yyyy", "03/05/2010 01:05:09 PM"},
        {"dd MMM yyyy", "dd MMM yyyy", "03/05/2010 01:05:09 PM"},
        {"ddMMyyyy", "mm/dd/yyyy", "05/03/2010 01:05:09 PM"},
    };
    const QDateTime t(QDate(2010, 5, 3), QTime(13, 5, 9));
    for (const auto& c : cases) {
        EXPECT_EQ(NormalisedShortDateFormat(QString::fromUtf8(c.format)), QString::fromUtf8(c.normalised))
            << c.format;
        EXPECT_EQ(FormatLocaleDate(t, true, QString::fromUtf8(c.format)), QString::fromUtf8(c.formatted))
            << c.format;
    }
    // Half past midnight shows as 12:30 AM.
    EXPECT_EQ(FormatLocaleDate(QDateTime(QDate(2010, 5, 3), QTime(0, 30)), true, QStringLiteral("M/d/yyyy")),
              QStringLiteral("05/03/2010 12:30:00 AM"));
    EXPECT_EQ(FormatLocaleDate(t, false, QStringLiteral("M/d/yyyy")), QStringLiteral("05/03/2010"));
}

TEST(DateFuncs, FileNameStamps)
{
    const QDateTime t(QDate(2010, 5, 3), QTime(12, 0));
    // A valid stamp after the last underscore is replaced, but rows two and seven keep theirs and
    // gain a new one, since a 2000 stamp falls before the 29 July 2004 cut-off and month 13 is
    // invalid. A given extension replaces the old one with or without its dot, and dots in folder
    // names are not extensions.
    const struct
    {
        const char* name;
        const char* extension;
        const char* suffix;
        const char* expected;
    } cases[] = {
        {"report_20090402095606.txt", "", "", "report_20100503120000.txt"},
        {"report_20000101000000.txt", "", "", "report_20000101000000_20100503120000.txt"},
        {"report.txt", ".log", "_A", "report_20100503120000_A.log"},
        {"report", "log", "", "report_20100503120000.log"},
        {"/in/v1.2/report_20090402095606.dat", "", "", "/in/v1.2/report_20100503120000.dat"},
        {"a.b_20090402095606.txt", "", "", "a.b_20100503120000.txt"},
        {"report_20091302095606.txt", "", "", "report_20091302095606_20100503120000.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StampName(QString::fromUtf8(c.name), QString::fromUtf8(c.extension),
                            QString::fromUtf8(c.suffix), t),
                  QString::fromUtf8(c.expected))
            << c.name;

    const QDateTime def(QDate(1999, 1, 1), QTime(0, 0));
    EXPECT_EQ(StampOf(QStringLiteral("x_20040729000000.log"), def),
              QDateTime(QDate(2004, 7, 29), QTime(0, 0)));
    // Stamps before 29 July 2004 count as absent and give the default.
    EXPECT_EQ(StampOf(QStringLiteral("x_20040728235959.log"), def), def) << "before 29 July 2004";
    EXPECT_EQ(StampOf(QStringLiteral("x20090402095606.log"), def), def) << "no underscore";
    EXPECT_EQ(StampOf(QStringLiteral("x_2009040209560a.log"), def), def);
    EXPECT_TRUE(StampOf(QStringLiteral("log_") + Stamp14(QDateTime::currentDateTime(), false)).isValid());
    // Without a time argument StampName uses the current time.
    const QString now = StampName(QStringLiteral("a.txt"), {}, {});
    EXPECT_TRUE(StampOf(now).isValid()) << now.toStdString();
}
