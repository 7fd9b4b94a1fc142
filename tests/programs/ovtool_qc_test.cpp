/*
 * Runs the built ovtool program as a separate process on its qc subcommands and compares exit
 * code, stdout and stderr byte for byte. check compiles a condition into a regex form or exits 2
 * with a position-tagged error. In every shown eval case the exit code is 0, and the verdict goes
 * to stdout with any reason on stderr. Usage mistakes and unreadable files exit 2 with stdout left
 * empty.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace ov::test;

namespace {

// Every call goes to the binary whose path OVTOOL_PATH fixes at build time; the returned
// ProcessResult carries exitCode, out and err.
ProcessResult Ovtool(const QStringList& args)
{
    return RunProcess(QStringLiteral(OVTOOL_PATH), args);
}

} // namespace

// Traced on this input: "contains [[QC]]" becomes =~ /(QC)/, "does not start with" becomes !~ with
// a ^ anchor, and "at least 2 digits" becomes [0-9][0-9]+, while the {{...}} field codes pass
// through unchanged.
TEST(OvtoolQcTest, CheckPrintsTheCompiledExpression)
{
    const auto r = Ovtool({QStringLiteral("qc"), QStringLiteral("check"),
                           QStringLiteral("({{P12}} contains [[QC]]) and ({{<CR>:2}} does not start with "
                                          "[[at least 2 digits]])")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "({{P12}} =~ /(QC)/) and ({{<CR>:2}} !~ /^([0-9][0-9]+)/)\n");
    // An empty stderr is required, so any warning printed on a successful compile would fail the
    // test.
    EXPECT_TRUE(r.err.isEmpty());
}

TEST(OvtoolQcTest, CheckReportsWhatIsWrongAndWhereWithExit2)
{
    struct Case
    {
        const char* condition;
        QByteArray error;
    };
    // Positions count from 1: in "({{}} resembles" the r is the 7th character, the unclosed outer
    // "(" is the 1st, and the first "{" of {{P0}} is the 2nd.
    const Case cases[] = {
        {"({{}} resembles [[QC]])", "ovtool: position 7: unknown operator \"resembles\"\n"},
        {"(({{O12}} is exactly [[Q]])", "ovtool: position 1: \"(\" is never closed\n"},
        {"({{P0}} contains [[QC]])", "ovtool: position 2: code \"P0\": field number should be 1 or higher\n"},
    };
    for (const Case& c : cases) {
        const auto r =
            Ovtool({QStringLiteral("qc"), QStringLiteral("check"), QString::fromLatin1(c.condition)});
        // Each bad condition must give exit 2, an empty stdout and the exact message, including
        // the "ovtool: " prefix.
        EXPECT_EQ(r.exitCode, 2) << c.condition;
        EXPECT_TRUE(r.out.isEmpty()) << c.condition;
        EXPECT_EQ(r.err, c.error) << c.condition;
    }
}

// eval reports failures on stdout and stderr but still exits 0, so exit 2 stays reserved for usage
// and file errors.
TEST(OvtoolQcTest, EvalPrintsTheResultAndExits0)
{
    const QString qc = DataPath(QStringLiteral("astm/qc_chemistry.txt"));
    const QString patient = DataPath(QStringLiteral("astm/patient_chemistry.txt"));
    const QString binary = DataPath(QStringLiteral("astm/binary.bin"));
    const QString condition = QStringLiteral("({{O12}} is exactly [[Q]])");
    struct Case
    {
        QString condition;
        QString file;
        QByteArray out;
        QByteArray err;
    };
    // Unlike check, a compile error under eval carries no "ovtool: " prefix, and an unreadable
    // file prints invalid. An empty condition matches nothing and yields not QC.
    const QList<Case> cases = {
        {condition, qc, "QC\n", ""},
        {condition, patient, "not QC\n", ""},
        {condition, binary, "invalid\n", "Could not find header line of ASTM message\n"},
        {QStringLiteral("({{}} resembles [[Q]])"), qc, "invalid\n",
         "position 7: unknown operator \"resembles\"\n"},
        {QString(), qc, "not QC\n", ""},
    };
    for (const Case& c : cases) {
        const auto r = Ovtool({QStringLiteral("qc"), QStringLiteral("eval"), c.condition, c.file});
        EXPECT_EQ(r.exitCode, 0) << c.condition.toStdString();
        EXPECT_EQ(r.out, c.out) << c.condition.toStdString() << " " << c.file.toStdString();
        EXPECT_EQ(r.err, c.err) << c.condition.toStdString();
    }
}

// The cases are check with no condition and with two, eval with no file, eval on a missing file,
// and eval on a directory.
TEST(OvtoolQcTest, UsageErrorsAndUnreadableFilesExit2)
{
    TempProgramFolder home;
    const QList<QStringList> cases = {
        {QStringLiteral("qc"), QStringLiteral("check")},
        {QStringLiteral("qc"), QStringLiteral("check"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("qc"), QStringLiteral("eval"), QStringLiteral("({{}} contains [[x]])")},
        {QStringLiteral("qc"), QStringLiteral("eval"), QStringLiteral("({{}} contains [[x]])"),
         home.File(QStringLiteral("missing"))},
        {QStringLiteral("qc"), QStringLiteral("eval"), QStringLiteral("({{}} contains [[x]])"), home.Path()},
    };
    for (const QStringList& args : cases) {
        const auto r = Ovtool(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
}
