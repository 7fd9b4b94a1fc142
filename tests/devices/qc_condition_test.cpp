/*
 * Exercises the QC condition language from stored text to verdict. TQCCondition::Create compiles a
 * condition; Evaluate applies it to message content and returns a QCResult plus a Fault text. The
 * tests compare that result as an int against QC, NO and BAD. They cover how codes pick the tested
 * text, how the value language becomes a regular expression, and where compile errors are
 * reported. They also cover size and matching limits, condition lines round-tripping through a
 * device record file, and code parsing for the editor.
 */
#include "devices/qc_condition.h"

#include "devices/device_record.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace ov::devices;
using ov::test::DataPath;
using ov::test::ReadAll;

namespace {

// The three constants stand for the int values of QCResult::QC, NotQC and Invalid; every
// comparison through Eval relies on that mapping.
constexpr int QC = 1;
constexpr int NO = 0;
constexpr int BAD = -1;

// Compiles and evaluates in one step without checking IsValid; a condition that fails to compile
// still evaluates, to Invalid, so such cases expect BAD.
int Eval(const QString& condition, const QByteArray& content)
{
    return int(TQCCondition::Create(condition).Evaluate(content).Result);
}

// All fixtures, the HL7 and binary ones included, are read from the astm folder of the test data.
QByteArray Fixture(const char* name)
{
    return ReadAll(DataPath(QStringLiteral("astm/") + QLatin1String(name)));
}

} // namespace

// Conditions against real instrument messages (message contents as the capture path extracts
// them: records with CR line ends, no framing).
TEST(QCConditionTest, ConditionsAgainstInstrumentMessages)
{
    // The order of this list is the column order of each case's expected array below.
    const QList<QByteArray> messages = {Fixture("qc_chemistry.txt"), Fixture("patient_chemistry.txt"),
                                        Fixture("query_qc.txt"), Fixture("hl7_qc.txt"),
                                        Fixture("binary.bin")};
    // An unreadable fixture would give empty content, which most conditions report as NO; failing
    // here keeps that from passing as an expected result.
    for (const QByteArray& m : messages)
        ASSERT_FALSE(m.isEmpty());

    struct Case
    {
        const char* condition;
        // Entries are indexed by the message's position in messages, so both lists must keep the
        // same order.
        std::array<int, 5> expected; // QC, patient, query, HL7, binary
    };
    // Codes of one or more letters followed by numbers name a record or segment, a field and an
    // optional component. A message without a usable header makes these codes evaluate to BAD,
    // while the General code {{}} never does here.
    const Case cases[] = {
        // Action code of the order record; the binary message has no ASTM header.
        {"({{O12}} is exactly [[Q]])", {QC, NO, NO, NO, BAD}},
        // General: the whole content.
        {"({{}} contains [[QC Level]])", {QC, NO, NO, NO, NO}},
        // Component 2 of field 3; the patient order's specimen has one component only.
        {"({{O3.2}} equals [[5678]])", {QC, BAD, NO, BAD, BAD}},
        // Component 4 of the query record's field 3; messages without a Q record test the whole
        // content.
        {"({{Q3.4}} is exactly [[QC]])", {NO, NO, QC, NO, BAD}},
        // A or B and C is A or (B and C).
        {"({{}} contains [[Smith]]) or ({{O12}} is exactly [[Q]]) and ({{}} contains [[QC]])",
         {QC, QC, NO, NO, BAD}},
        // Regular-expression characters keep their meaning: "H|" is "H" or nothing.
        {"({{1-2}} is exactly [[H|]])", {NO, NO, NO, NO, NO}},
        {"({{1-2}} is exactly [[H\\|]])", {QC, QC, QC, NO, NO}},
        // Delimited by CR: the second record.
        {"({{<CR>:2}} starts with [[P\\|1\\|\\|PID]])", {NO, QC, NO, NO, BAD}},
        // Value language.
        {"({{R4}} is exactly [[1 digit.1 digit]])", {QC, QC, NO, NO, BAD}},
        {"({{O3}} starts with [[at least 2 letters]]) and ({{O3}} does not start with [[QC]])",
         {NO, QC, NO, QC, BAD}},
        // HL7 header: delimiters from "MSH|^".
        {"({{SPM5.1}} is exactly [[QC]])", {NO, NO, NO, QC, BAD}},
        // Literal comparison: the backslash and the caret are plain characters.
        {"({{1-5}} equals [[H|\\^&]])", {QC, QC, QC, NO, NO}},
        {"({{1-5}} does not equal [[H|\\^&]])", {NO, NO, NO, QC, QC}},
        {"({{}} does not contain [[PID]])", {QC, NO, QC, QC, QC}},
        // Hand-written forms: case-insensitive match, negated group.
        {"{{O12}} =~ /^q$/i", {QC, NO, NO, NO, BAD}},
        {"!({{}} =~ /QC/)", {NO, QC, NO, NO, QC}},
        // Nothing to test: not QC.
        {"", {NO, NO, NO, NO, NO}},
    };
    // Every case must compile before it is evaluated, so a faulty case reports its compile error
    // instead of five mismatches.
    for (const Case& c : cases) {
        const TQCCondition condition = TQCCondition::Create(QString::fromLatin1(c.condition));
        ASSERT_TRUE(condition.IsValid()) << c.condition << ": " << condition.Error()->Text().toStdString();
        for (int m = 0; m < messages.size(); ++m) {
            const QCEvaluation e = condition.Evaluate(messages[m]);
            EXPECT_EQ(int(e.Result), c.expected[m])
                << c.condition << " on message " << m << " " << e.Fault.toStdString();
            // A Fault text is present exactly when the result is Invalid, on every message.
            EXPECT_EQ(e.Fault.isEmpty(), e.Result != QCResult::Invalid) << c.condition;
        }
    }
}

// Each case isolates one kind of code or one operator rule against a short hand-made content.
TEST(QCConditionTest, CodesSelectTheirSubjects)
{
    struct Case
    {
        const char* condition;
        QByteArray content;
        int expected;
    };
    // Fixed-width positions count from 1: "2-3" on "12345" selects "23". In the "4-*" case the
    // trailing blanks of the selection do not stop an exact match. "\\s:4" on three words selects
    // a field that does not exist, which gives BAD rather than NO. In "0 or !0 and 0", "and" binds
    // first: 0 or (1 and 0) is 0. The last case shows a leading "n" negating a group like "!".
    const Case cases[] = {
        {"({{\\s:2}} is exactly [[beta]])", "alpha beta gamma", QC},
        {"({{\\s:4}} is exactly [[beta]])", "alpha beta gamma", BAD}, // past the last field
        {"({{\\t:2}} is exactly [[b]])", "a\tb", QC},
        {"({{<HT>:2}} is exactly [[b]])", "a\tb", QC},
        {"({{::2}} is exactly [[b]])", "a:b", QC},
        {"({{4-*}} is exactly [[45]])", "12345   ", QC},
        {"({{2-3}} is exactly [[23]])", "12345", QC},
        {"({{4-9}} is exactly [[45]])", "12345", QC},         // clipped at the end
        {"({{9-*}} is exactly [[]])", "12345", QC},           // past the end: empty
        {"({{}} contains [[1.5]])", "1x5", QC},               // "." is a wildcard
        {"({{}} contains [[qc]])", "QC", NO},                 // case-sensitive
        {"({{P3}} contains [[x]])", "H|\\^&\rP|1\r", BAD},    // the P line has two fields
        {"({{P2}} is exactly [[1]])", "H|\\^&\nP|1\n", QC},   // LF lines when there is no CR
        {"({{p2}} is exactly [[1]])", "1H|\\^&\r2P|1\r", QC}, // frame digits, any letter case
        {"({{H2}} is exactly [[\\\\\\^&]])", "H|\\^&|||\r", QC},
        {"({{P2}} contains [[1]])", "P|1\r", BAD}, // no header
        {"({{P2}} contains [[1]])", "H|", BAD},    // header without component delimiter
        {"1", "", QC},
        {"0 or !0 and 0", "", NO},
        {"n(0 and 1)", "", QC},
    };
    // Eval turns compile failures into BAD too, so the "no header" cases could not tell the two
    // causes apart if either broke.
    for (const Case& c : cases)
        EXPECT_EQ(Eval(QString::fromLatin1(c.condition), c.content), c.expected) << c.condition;
}

// Compiled gives the match expression each stored comparison becomes: "contains" turns into an
// unanchored group and "does not start with" into "!~" with a "^" anchor. The value language is
// expanded inside the group.
TEST(QCConditionTest, CompilesStoredExpressionIntoMatchExpression)
{
    const TQCCondition c = TQCCondition::Create(
        QStringLiteral("({{P12}} contains [[QC]]) and ({{1-3}} does not start with [[at least 2 digits]])"));
    ASSERT_TRUE(c.IsValid());
    EXPECT_EQ(c.Compiled(), QStringLiteral("({{P12}} =~ /(QC)/) and ({{1-3}} !~ /^([0-9][0-9]+)/)"));
    // ComparisonCount counts the bracketed comparisons, here the two joined by "and".
    EXPECT_EQ(c.ComparisonCount(), 2);

    struct Case
    {
        const char* stored;
        const char* compiled;
    };
    // CompiledForDisplay keeps control-character names such as <ETX> as written. "equals" becomes
    // a quoted string with quotes and backslashes escaped, and slashes inside a pattern are
    // escaped so they do not end it. Text that is already in the hand-written form passes through
    // unchanged.
    const Case cases[] = {
        {"({{}} ends with [[L\\|1]])", "({{}} =~ /(L\\|1)$/)"},
        {"({{}} is exactly [[a]])", "({{}} =~ /^(a)$/)"},
        {"({{}} not exactly [[a]])", "({{}} !~ /^(a)$/)"},
        {"({{}} does not end with [[a]])", "({{}} !~ /(a)$/)"},
        {"({{}} starts with  [[a]])", "({{}} =~ /^(a)/)"}, // double blank before "[["
        {"({{}} equals [[say \"hi\"]])", "({{}} eq \"say \\\"hi\\\"\")"},
        {"({{}} does not equal [[a\\b]])", "({{}} ne \"a\\\\b\")"},
        {"({{}} contains [[1/2]])", "({{}} =~ /(1\\/2)/)"},
        {"({{}} contains [[a and b or c]])", "({{}} =~ /(a and b or c)/)"},
        {"({{<CR>:2}} contains [[<ETX>]])", "({{<CR>:2}} =~ /(<ETX>)/)"},
        {"{{P1}} =~ /x/i or ne \"y\"", "{{P1}} =~ /x/i or ne \"y\""},
    };
    for (const Case& k : cases) {
        const TQCCondition t = TQCCondition::Create(QString::fromLatin1(k.stored));
        ASSERT_TRUE(t.IsValid()) << k.stored << ": " << t.Error()->Text().toStdString();
        EXPECT_EQ(t.CompiledForDisplay(), QString::fromLatin1(k.compiled)) << k.stored;
    }

    // Values with quotes, slashes and the joining words stay whole values.
    EXPECT_EQ(Eval(QStringLiteral("({{}} equals [[say \"hi\"]])"), "say \"hi\""), QC);
    // In an equals value the backslash is an ordinary character, so the C string "a\\b" matches
    // the three bytes a, backslash, b.
    EXPECT_EQ(Eval(QStringLiteral("({{}} equals [[a\\b]])"), "a\\b"), QC);
    EXPECT_EQ(Eval(QStringLiteral("({{}} contains [[1/2]])"), "x 1/2 y"), QC);
    EXPECT_EQ(Eval(QStringLiteral("({{}} contains [[a and b]])"), "a and b"), QC);
    // Control-character names are case-sensitive and are not upper-cased with the text.
    EXPECT_EQ(Eval(QStringLiteral("({{}} contains [[x<CR>]])"), "x\r"), QC);
    // Lower-case "<cr>" is not a control-character name, so it matches the four literal
    // characters.
    EXPECT_EQ(Eval(QStringLiteral("({{}} contains [[x<cr>]])"), "x<cr>"), QC);
}

// RewriteQCValue turns count and class words into regular-expression pieces and leaves all other
// text as written.
TEST(QCConditionTest, ValueLanguage)
{
    struct Case
    {
        const char* value;
        const char* regex;
    };
    // A bare class word is one character. "at least N" repeats the class N times and puts "+" on
    // the last copy. "up to N" and a range {A-B} write A required copies and then optional ones up
    // to B. The words match only as whole words, so "letterbox" stays literal. Without a class
    // word, "at least 2" is literal text, and "{x}" stays after the class. "1.5" keeps "." as a
    // wildcard.
    const Case cases[] = {
        {"digits", "[0-9]"},
        {"3 digits", "[0-9][0-9][0-9]"},
        {"at least 3 digits", "[0-9][0-9][0-9]+"},
        {"up to 2 letters", "[A-Za-z][A-Za-z]?"},
        {"digit{2-4}", "[0-9][0-9][0-9]?[0-9]?"},
        {"2,3 letter", "[A-Za-z][A-Za-z][A-Za-z]?"},
        {"1-* nonspace", "\\S+"},
        {"space{1-*}", "\\s+"},
        {"0-* space", "\\s*"},
        {"nondigit nonletters", "[^0-9] [^A-Za-z]"},
        {"QC-digit{2}", "QC-[0-9][0-9]"},
        {"Lot 3 digits", "Lot [0-9][0-9][0-9]"},
        {"letterbox spacesuit", "letterbox spacesuit"}, // whole words only
        {"at least 2", "at least 2"},
        {"digit{x}", "[0-9]{x}"},
        {"1.5", "1.5"},
    };
    for (const Case& c : cases) {
        const auto out = RewriteQCValue(QString::fromLatin1(c.value));
        ASSERT_TRUE(out.has_value()) << c.value;
        EXPECT_EQ(*out, QString::fromLatin1(c.regex)) << c.value;
    }
    QCCompileError error;
    // Positions count from 1: in "QC digit{5-2}" the word "digit" starts at character 4, and that
    // is where the error points.
    EXPECT_FALSE(RewriteQCValue(QStringLiteral("QC digit{5-2}"), &error));
    EXPECT_EQ(error.Position, 4);
    EXPECT_FALSE(RewriteQCValue(QStringLiteral("digit{5000}"), &error));
    EXPECT_FALSE(RewriteQCValue(QStringLiteral("up to 0 digits"), &error));

    // "is exactly" anchors both ends, so "up to 2 letters" accepts "ab" but not "abc", and "at
    // least 3 digits" rejects "12".
    EXPECT_EQ(Eval(QStringLiteral("({{}} is exactly [[up to 2 letters]])"), "ab"), QC);
    EXPECT_EQ(Eval(QStringLiteral("({{}} is exactly [[up to 2 letters]])"), "abc"), NO);
    EXPECT_EQ(Eval(QStringLiteral("({{}} is exactly [[at least 3 digits]])"), "12"), NO);
    EXPECT_EQ(Eval(QStringLiteral("({{}} is exactly [[at least 3 digits]])"), "1234"), QC);
}

// Conditions typed by people: each fault is reported with what is wrong and where, and the
// condition then evaluates every message as invalid.
TEST(QCConditionTest, BadConditionsSayWhatAndWhere)
{
    // Each case gives the 1-based character where the fault is reported and a piece of the message
    // text.
    struct Case
    {
        const char* condition;
        int position;
        const char* message; // part of the message
    };
    // Worked position: in "({{}} contains [[x]]))" the text up to "]]" takes 20 characters and the
    // first ")" is at 21, so the unmatched one is at 22. In "({{}} contains [[(]])" the fault is
    // at 19, where "]]" follows the "(" value.
    const Case cases[] = {
        {"(({{}} contains [[x]])", 1, "never closed"},
        {"({{}} contains [[x]]))", 22, "\")\" without \"(\""},
        {"({{P12 contains [[x]])", 2, "\"{{\" without \"}}\""},
        {"({{}} resembles [[x]])", 7, "unknown operator \"resembles\""},
        {"({{}} [[x]])", 7, "without an operator"},
        {"({{}} contains [[x)", 16, "\"[[\" without \"]]\""},
        {"({{}} contains [[x]]) xor ({{}} contains [[y]])", 23, "unexpected \"x\""},
        {"({{P0}} contains [[x]])", 2, "field number should be 1 or higher"},
        {"({{P}} contains [[x]])", 2, "Position on line letter does not appear to be valid"},
        {"({{1-x}} contains [[x]])", 2, "fixed width positions invalid"},
        {"({{|:x}} contains [[x]])", 2, "delimited field not a valid number"},
        {"({{|:0}} contains [[x]])", 2, "field number should be 1 or higher"},
        {"({{ab:3}} contains [[x]])", 2, "a delimiter is one character"},
        {"({{\\x:3}} contains [[x]])", 2, "unknown delimiter"},
        {"({{12}} contains [[x]])", 2, "not a code of any type"},
        {"({{}} contains [[(]])", 19, "does not compile"}, // at the end of the value
        {"({{}} contains [[digit{5-2}]])", 18, "maximum below its minimum"},
        {"and ({{}} contains [[x]])", 1, "\"and\" where a comparison is expected"},
        {"({{}} contains [[x]]) or", 23, "ends where a comparison is expected"},
        {"({{}} contains [[x]]) ({{}} contains [[y]])", 23, "missing \"and\" or \"or\""},
        {"()", 2, "\")\" where a comparison is expected"},
        {"{{}} =~ /abc", 9, "without its closing"},
        {"{{}} eq \"abc", 9, "without its closing"},
        // Positions count the stored text, control-character names included.
        {"({{}} contains [[<CR><LF>]]) and (", 34, "never closed"},
    };
    // Every bad condition must fail to compile, point to the expected character and carry the
    // expected message part.
    for (const Case& c : cases) {
        const TQCCondition t = TQCCondition::Create(QString::fromLatin1(c.condition));
        ASSERT_FALSE(t.IsValid()) << c.condition;
        EXPECT_EQ(t.Error()->Position, c.position) << c.condition << ": " << t.Error()->Text().toStdString();
        EXPECT_TRUE(t.Error()->Message.contains(QLatin1String(c.message)))
            << c.condition << ": " << t.Error()->Text().toStdString();
        // A condition that did not compile evaluates any content as Invalid, with the compile
        // error's text as its fault and an empty compiled expression.
        const QCEvaluation e = t.Evaluate(Fixture("qc_chemistry.txt"));
        EXPECT_EQ(e.Result, QCResult::Invalid);
        EXPECT_EQ(e.Fault, t.Error()->Text());
        EXPECT_TRUE(t.Compiled().isEmpty());
    }
}

// Checks that matching time, content size, comparison count, repeat size and expression length all
// have limits.
TEST(QCConditionTest, EvaluationIsBounded)
{
    // Catastrophic backtracking stops at the match limit: invalid, not a stalled worker.
    const QByteArray as = QByteArray(5000, 'a') + '!';
    // On 5000 "a" characters followed by "!", "(a|aa)+$" can never match, and the alternation
    // leaves so many ways to split the run that matching stops at the limit. The result is Invalid
    // with a fault that mentions the limit.
    const QCEvaluation e = TQCCondition::Create(QStringLiteral("({{}} contains [[(a|aa)+$]])")).Evaluate(as);
    EXPECT_EQ(e.Result, QCResult::Invalid);
    EXPECT_TRUE(e.Fault.contains(QLatin1String("limit"))) << e.Fault.toStdString();
    // A pattern cannot raise the limit again.
    EXPECT_EQ(Eval(QStringLiteral("{{}} =~ /(*LIMIT_MATCH=100000000)(a|aa)+$/"), as), BAD);

    // Messages above the size bound are not examined.
    const QByteArray big = QByteArray(kQCMaxContentBytes, 'Q');
    EXPECT_EQ(Eval(QStringLiteral("({{}} starts with [[Q]])"), big), QC);
    EXPECT_EQ(Eval(QStringLiteral("({{}} starts with [[Q]])"), big + 'Q'), BAD);

    // The number of comparisons and the size of repetitions are bounded at compile time.
    QStringList parts;
    // The loop builds kQCMaxComparisons + 1 comparisons: dropping the first gives exactly the
    // maximum, which compiles, while all of them exceed it.
    for (int i = 0; i <= kQCMaxComparisons; ++i)
        parts.append(QStringLiteral("({{}} contains [[x]])"));
    EXPECT_TRUE(TQCCondition::Create(parts.mid(1).join(QLatin1String(" or "))).IsValid());
    EXPECT_FALSE(TQCCondition::Create(parts.join(QLatin1String(" or "))).IsValid());
    EXPECT_FALSE(TQCCondition::Create(QStringLiteral("({{}} contains [[digit{1001}]])")).IsValid());
    // Even blanks count toward kQCMaxExpressionLength, so the check applies to the raw text before
    // parsing.
    EXPECT_FALSE(TQCCondition::Create(QString(kQCMaxExpressionLength + 1, QLatin1Char(' '))).IsValid());
}

TEST(QCConditionTest, StoredFormsRoundTrip)
{
    // Each condition line holds a type name, a code, an operator and a value; the editor codes may
    // contain blanks, as in "O 12".
    const QList<QCConditionLine> lines = {
        {QStringLiteral("ASTM"), QStringLiteral("O 12"), QStringLiteral("is exactly"), QStringLiteral("Q")},
        {QStringLiteral("General"), QString(), QStringLiteral("contains"), QStringLiteral("QC Level")},
        {QStringLiteral("Delimited"), QStringLiteral("<CR>:2"), QStringLiteral("does not start with"),
         QStringLiteral("P\\|1\\|\\|PID")},
        {QStringLiteral("Fixed Width"), QStringLiteral("1-5"), QStringLiteral("equals"),
         QStringLiteral("H|\\^&")},
    };
    // Expanding a line drops the blanks from the code and wraps the comparison in parentheses with
    // {{ }} and [[ ]] markers.
    EXPECT_EQ(ExpandQCConditionLine(lines[0]), QStringLiteral("({{O12}} is exactly [[Q]])"));
    EXPECT_EQ(QCConditionLineKey(lines[1]), QStringLiteral("General|({{}} contains [[QC Level]])"));
    // A key is the type name, "|" and the expanded line; parsing it gives back the line with the
    // blank-free code.
    for (const QCConditionLine& line : lines) {
        const auto parsed = ParseQCConditionLineKey(QCConditionLineKey(line));
        ASSERT_TRUE(parsed.has_value());
        QCConditionLine expected = line;
        expected.Code.remove(QLatin1Char(' '));
        EXPECT_EQ(*parsed, expected);
    }
    // A key without the "|" separator or without the closing parenthesis is rejected.
    EXPECT_FALSE(ParseQCConditionLineKey(QStringLiteral("ASTM({{P1}} contains [[x]])")));
    EXPECT_FALSE(ParseQCConditionLineKey(QStringLiteral("ASTM|({{P1}} contains [[x]]")));
    // Key names run from QCConditionA to QCConditionZ for indices 0 to 25; index 26 has no name.
    EXPECT_EQ(QCConditionLineKeyName(0), QStringLiteral("QCConditionA"));
    EXPECT_EQ(QCConditionLineKeyName(25), QStringLiteral("QCConditionZ"));
    EXPECT_TRUE(QCConditionLineKeyName(26).isEmpty());

    // Summary letters refer to lines by index, A to the first, and are replaced by their expanded
    // lines while parentheses and joining words stay as they are.
    const QString summary = QStringLiteral("(A or B) and C and D");
    const auto expanded = ExpandQCConditionSummary(summary, lines);
    ASSERT_TRUE(expanded.has_value());
    EXPECT_EQ(*expanded, QStringLiteral("(({{O12}} is exactly [[Q]]) or ({{}} contains [[QC Level]])) and "
                                        "({{<CR>:2}} does not start with [[P\\|1\\|\\|PID]]) and "
                                        "({{1-5}} equals [[H|\\^&]])"));
    QCCompileError error;
    // Only four lines exist, so E is undefined; it is the sixth character of "A or E", hence
    // position 6.
    EXPECT_FALSE(ExpandQCConditionSummary(QStringLiteral("A or E"), lines, &error));
    EXPECT_EQ(error.Position, 6);
    EXPECT_EQ(error.Message, QStringLiteral("Condition E is not defined"));

    // Through the device record file: the manager reads every form, the service the expression,
    // and the expression read back selects the QC message only.
    ov::test::TempProgramFolder home;
    // The record file uses CRLF line ends, a numbered section, the expanded expression, the
    // summary and one lettered key per line.
    QByteArray devCfg = "[1]\r\nDeviceName=Chem\r\nUseQCCondition=1\r\nQCCondition=" + expanded->toLatin1() +
                        "\r\nQCConditionSummary=" + summary.toLatin1() + "\r\n";
    for (int i = 0; i < lines.size(); ++i)
        devCfg +=
            QCConditionLineKeyName(i).toLatin1() + '=' + QCConditionLineKey(lines[i]).toLatin1() + "\r\n";
    const QString path = home.Write(QStringLiteral("DevCfg"), devCfg);

    // The manager side reads the summary, the line keys and the expression; expanding its own
    // summary and lines must reproduce the stored expression.
    const QList<DeviceRecord> manager = ReadManagerDevices(path);
    ASSERT_EQ(manager.size(), 1);
    EXPECT_EQ(manager[0].QCConditionSummary, summary);
    ASSERT_EQ(manager[0].QCConditionLines.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ(ParseQCConditionLineKey(manager[0].QCConditionLines[i])->Value, lines[i].Value);
    QList<QCConditionLine> readLines;
    for (const QString& key : manager[0].QCConditionLines)
        readLines.append(*ParseQCConditionLineKey(key));
    EXPECT_EQ(ExpandQCConditionSummary(manager[0].QCConditionSummary, readLines), manager[0].QCCondition);

    // The service side needs only the expanded expression, which must compile and select the QC
    // fixture but not the patient one.
    const QList<DeviceRecord> service = ReadServiceDevices(path);
    ASSERT_EQ(service.size(), 1);
    EXPECT_EQ(service[0].QCCondition, *expanded);
    const TQCCondition condition = TQCCondition::Create(service[0].QCCondition);
    ASSERT_TRUE(condition.IsValid()) << condition.Error()->Text().toStdString();
    EXPECT_EQ(condition.Evaluate(Fixture("qc_chemistry.txt")).Result, QCResult::QC);
    EXPECT_EQ(condition.Evaluate(Fixture("patient_chemistry.txt")).Result, QCResult::NotQC);
}

// ParseQCCode tells which of the four code types a code is, or fills the error text when it is not
// a code.
TEST(QCConditionTest, CodeParsingForTheEditor)
{
    struct Case
    {
        const char* code;
        const char* type; // empty: not a code
    };
    // Rejected codes include a fixed-width start of 0, a range without an end, an empty or zero
    // component, a delimiter with no field number and digits with no record letters.
    const Case cases[] = {
        {"", "General"},
        {"1-5", "Fixed Width"},
        {"4-*", "Fixed Width"},
        {"|:3", "Delimited"},
        {"\\s:3", "Delimited"},
        {"\\b:1", "Delimited"},
        {"P12", "ASTM"},
        {"Q3.4", "ASTM"},
        {"OBX5", "ASTM"},
        {"0-5", ""},
        {"5-", ""},
        {"Q3.", ""},
        {"Q3.0", ""},
        {"|:", ""},
        {"12", ""},
    };
    for (const Case& c : cases) {
        QString error;
        const auto code = ParseQCCode(QString::fromLatin1(c.code), &error);
        if (*c.type) {
            ASSERT_TRUE(code.has_value()) << c.code << ": " << error.toStdString();
            EXPECT_EQ(QCCodeTypeName(*code), QString::fromLatin1(c.type)) << c.code;
        } else {
            EXPECT_FALSE(code.has_value()) << c.code;
            EXPECT_FALSE(error.isEmpty()) << c.code;
        }
    }
    // The editor lists ten operator names and offers the four code types in this order.
    EXPECT_EQ(QCOperatorNames().size(), 10);
    EXPECT_EQ(QCConditionTypes(), QStringList({QStringLiteral("General"), QStringLiteral("Fixed Width"),
                                               QStringLiteral("Delimited"), QStringLiteral("ASTM")}));
}
