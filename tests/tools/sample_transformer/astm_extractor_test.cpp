/*
 * Feeds ASTM-style records to TAstmExtractor one at a time with their record numbers and ends with
 * Finish. What it reports through its OnResult and OnProblem callbacks is collected as one string
 * per item, so whole messages are compared at once. The settings (sample id pattern, default
 * operator, final results only) are fixed before the extractor is constructed, and the callbacks
 * are set before the first Feed. NormaliseDateTime is tested on its own.
 */
#include "tools/sample_transformer/astm_extractor.h"

#include <gtest/gtest.h>

using namespace ov::sample_transformer;

namespace {

struct Outcome
{
    QStringList Results;  // instrument|lot|level|test|value|unit|date|operator|comment
    QStringList Problems; // kind number: detail
    qint64 NotFinal = 0;
};

// The default pattern takes lot and level from named groups, so "QC-L1-2" gives lot L1 and level
// 2; a specimen id that does not match gives no result.
Outcome Extract(const QList<QByteArray>& records,
                const QString& pattern = QStringLiteral("^QC-(?<lot>[^-]+)-(?<level>[^-]+)$"),
                bool finalOnly = true)
{
    TExtractSettings settings;
    settings.SampleIdPattern.setPattern(pattern);
    settings.DefaultOperator = QStringLiteral("nobody");
    settings.FinalResultsOnly = finalOnly;
    TAstmExtractor extractor(settings);
    Outcome out;
    // The callbacks capture out by reference; the extractor is local and is destroyed before the
    // return, so they never outlive out.
    extractor.OnResult = [&](const TQcResult& r) {
        out.Results.append(QStringList({r.Instrument, r.Lot, r.Level, r.Test, r.Value, r.Unit, r.DateTime,
                                        r.Operator, r.Comment})
                               .join(QLatin1Char('|')));
    };
    extractor.OnProblem = [&](const TProblem& p) {
        out.Problems.append(QString::number(int(p.Kind)) + QLatin1Char(' ') +
                            QString::number(p.RecordNumber) + QStringLiteral(": ") + p.Detail);
    };
    qint64 n = 0;
    for (const QByteArray& record : records)
        extractor.Feed(record, ++n);
    extractor.Finish();
    out.NotFinal = extractor.NotFinal();
    // The extractor's own count of QC results must agree with the number of callback calls.
    EXPECT_EQ(extractor.QcResults(), out.Results.size());
    return out;
}

// Builds a problem string in the same form as OnProblem in Extract; with no detail it ends in ":
// ".
QString P(TProblemKind kind, int number, const char* detail = "")
{
    return QString::number(int(kind)) + QLatin1Char(' ') + QString::number(number) + QStringLiteral(": ") +
           QString::fromLatin1(detail);
}

} // namespace

TEST(AstmExtractor, Messages)
{
    struct Case
    {
        const char* name;
        QList<QByteArray> records;
        QStringList results;
        QStringList problems;
    };
    // In the first case the instrument is the first component of the header's sender field, the C
    // records are joined with "; " and their components with spaces, and order S-77 does not match
    // the pattern. The third case declares "!" for fields, "#" for components and "$" for escapes,
    // so $F$, $S$ and $E$ give the delimiters back and the unknown $X$ stays. In the fourth case
    // neither the header nor the R has a date. In the problems case, the R after the bad header at
    // record 11 is skipped without a problem.
    const QList<Case> cases = {
        {"instrument from the header, comments joined, patient order skipped",
         {"H|\\^&|||AN-1^1.0|||||||P|1|20240101120000", "P|1", "O|1|QC-L1-2",
          "R|1|^^^GLU^x|5.5|mmol/L||N||F||op1||20240101113000", "C|1|I|first^part|G", "C|2|I|second|G",
          "P|2|PAT-1", "O|1|S-77", "R|1|^^^GLU|9.9|mmol/L", "L|1"},
         {"AN-1|L1|2|GLU|5.5|mmol/L|20240101113000|op1|first part; second"},
         {}},
        {"instrument and date from R, default operator, test code from the last component",
         {"H|\\^&|||AN-1", "O|1|QC-L1-3", "R|1|GLU|7|u||N||C|||20240101|20240102083000|AN-9^x"},
         {"AN-9|L1|3|GLU|7|u|20240102083000|nobody|"},
         {}},
        {"declared delimiters and escapes",
         {"H!@#$!!!AN-2", "O!1!QC-L2-1", "R!1!###T$S$1!4.2!g/L!!!!F!!!202401011200",
          "C!1!I!a $F$ b $S$ c $E$ d $X$!G", "L!1"},
         {"AN-2|L2|1|T#1|4.2|g/L|20240101120000|nobody|a ! b # c $ d $X$"},
         {}},
        {"no escape delimiter, frame number left in front",
         {"1H|\\^|||AN-3", "2O|1|QC-L3-1", "3R|1|^^^K|4|||||F||||", "4L|1"},
         {},
         {P(TProblemKind::BadDate, 3)}},
        {"not final results are left out",
         {"H|\\^&|||AN-1|||||||||20240101120000", "O|1|QC-L1-1", "R|1|^^^GLU|5|u||||P", "R|2|^^^GLU|6|u||||F",
          "L"},
         {"AN-1|L1|1|GLU|6|u|20240101120000|nobody|"},
         {}},
        {"problems",
         {"R|1|^^^GLU|5", "H|\\^&|||AN-1|||||||||20240101120000", "R|1|^^^GLU|5", "O|1|QC-L1-1", "R|1|^^^GLU",
          "R|2||5", "R|3|^^^GLU||u", "R|4|^^^GLU|5||||F||||2024-01-01", "Y|1", "L|1", "H|AB|x",
          "R|1|^^^GLU|5", "L|1", "H|\\^&", "O|1|QC-L1-1", "R|1|^^^GLU|5"},
         {},
         {P(TProblemKind::OutsideMessage, 1, "R"), P(TProblemKind::NoOrder, 3),
          P(TProblemKind::MissingFields, 5), P(TProblemKind::NoTest, 6), P(TProblemKind::NoValue, 7, "GLU"),
          P(TProblemKind::BadDate, 8, "2024-01-01"), P(TProblemKind::UnknownType, 9, "Y"),
          P(TProblemKind::BadDelimiters, 11, "H|AB|x"), P(TProblemKind::BadDate, 16)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = Extract(c.records);
        EXPECT_EQ(out.Results, c.results);
        EXPECT_EQ(out.Problems, c.problems);
    }
}

// The bad header's O and R give no problems of their own, and the next header starts a message
// that works; the problem's detail is the record's first eight characters.
TEST(AstmExtractor, BadHeaderSkipsItsMessageOnly)
{
    const Outcome out = Extract({"H|||^&|||AN-1", "O|1|QC-L1-1", "R|1|^^^GLU|5", "L|1", "H|\\^&|||AN-1",
                                 "O|1|QC-L1-1", "R|1|^^^GLU|6||||||||20240101", "L|1"});
    EXPECT_EQ(out.Results, QStringList({"AN-1|L1|1|GLU|6||20240101000000|nobody|"}));
    EXPECT_EQ(out.Problems, QStringList({P(TProblemKind::BadDelimiters, 1, "H|||^&||")}));
}

TEST(AstmExtractor, SampleIdPattern)
{
    // The O record's specimen id is empty.
    const QList<QByteArray> message = {"H|\\^&|||AN-1|||||||||20240101120000", "P|1|QC^777", "O|1||",
                                       "R|1|^^^GLU|5", "L|1"};
    // Without a "lot" group the whole match is the lot; the patient id stands in for an empty
    // specimen id (components joined by "^").
    EXPECT_EQ(Extract(message, QStringLiteral("^QC\\^\\d+$")).Results,
              QStringList({"AN-1|QC^777||GLU|5||20240101120000|nobody|"}));
    // A pattern that does not match gives no result at all.
    EXPECT_TRUE(Extract(message, QStringLiteral("^CTRL")).Results.isEmpty());
    // An empty lot group is not a QC order.
    EXPECT_TRUE(Extract(message, QStringLiteral("^QC(?<lot>x?)")).Results.isEmpty());
}

TEST(AstmExtractor, DateTimes)
{
    EXPECT_EQ(NormaliseDateTime(QStringLiteral("20240301")), QStringLiteral("20240301000000"));
    EXPECT_EQ(NormaliseDateTime(QStringLiteral("202403010830")), QStringLiteral("20240301083000"));
    EXPECT_EQ(NormaliseDateTime(QStringLiteral("20240301083015+0100")), QStringLiteral("20240301083015"));
    // The hour a daylight-saving change skips is still a valid instrument time.
    EXPECT_EQ(NormaliseDateTime(QStringLiteral("20240331023000")), QStringLiteral("20240331023000"));
    // The rejects are empty, year-only, 30 February, hour 24 with minute 60, thirteen digits, and
    // a leading letter.
    for (const char* bad : {"", "2024", "20240230120000", "20240301246000", "2024030112000", "x20240301"})
        EXPECT_TRUE(NormaliseDateTime(QString::fromLatin1(bad)).isEmpty()) << bad;
}
