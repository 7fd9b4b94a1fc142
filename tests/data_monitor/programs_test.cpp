// ovtool dm and LKDataMonitor run as separate programs on a temporary program folder, with a
// SQLite file as the polled database.

#include "tests/data_monitor/dm_test_support.h"
#include "tests/support/test_support.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

using namespace ov::test;
using namespace ov::test::monitor;

namespace {

// Runs the ovtool binary at OVTOOL_PATH through RunProcess with the given arguments, passing 60000
// and the input bytes on. The --stdin password test relies on this input, and every ovtool call in
// this file goes through here.
ProcessResult Ovtool(const QStringList& args, const QByteArray& input = {})
{
    return RunProcess(QStringLiteral(OVTOOL_PATH), args, {}, 60000, input);
}

// Splits output at '\n' and drops empty pieces, so a trailing newline adds no empty last entry and
// blank lines disappear from comparisons.
QStringList Lines(const QByteArray& out)
{
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A program folder (OVCTM_HOME) with a SQLite source of samples and an output folder.
struct Installation
{
    // Program folder given to ovtool with --home. It holds the SQLite source, the monitor's ini
    // files and the query file the tests write.
    TempProgramFolder home;
    // Output folder the monitor writes into. Tests count its visible files, so it must start empty
    // for the counts of one and two to hold.
    QTemporaryDir out;
    // Path of lab.db inside the program folder, stored as ACCESS_DB_FILE by Configure.
    QString source;

    // The two sample rows are two hours apart. A mark set between them makes a run return only the
    // later row.
    Installation()
    {
        EnsureCoreApplication();
        source = home.File(L("lab.db"));
        SqliteExec(source, {L("create table samples(id integer, result real, taken text)"),
                            L("insert into samples values (1, 98.5, '2024-03-15 09:00:00')"),
                            L("insert into samples values (2, 4.25, '2024-03-15 11:00:00')")});
        // Writes STARTUP_DELAY_TIME=0 into the [Main] section of LKDataMonitor_Config.ini, with
        // the CRLF line ends used by the other ini texts here.
        home.Write(L("LKDataMonitor_Config.ini"), "[Main]\r\nSTARTUP_DELAY_TIME=0\r\n");
    }

    // Extra arguments that point ovtool at this program folder. LKDataMonitor is started without
    // them in the last test.
    QStringList Home() const { return {L("--home"), home.Path()}; }

    // The settings and the query through ovtool.
    void Configure()
    {
        // Saves a user query that selects id and result with taken as a DateTime comparator.
        // QueryVerbs shows the statement built from it.
        ProcessResult r = Ovtool(QStringList{L("dm"), L("query"), L("set"), L("--select"), L("id, result"),
                                             L("--from"), L("samples"), L("--where"), L("taken > ?"),
                                             L("--field"), L("taken"), L("--type"), L("DateTime")} +
                                 Home());
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Sets data source 0, the SQLite file and the output folder, each in its own process. An
        // ASSERT failing here returns from Configure only, so the calling test keeps running after
        // a failed step.
        for (const auto& [key, value] : QList<QPair<QString, QString>>{
                 {L("DATA_SOURCE"), L("0")}, {L("ACCESS_DB_FILE"), source}, {L("OUTPUT_PATH"), out.path()}}) {
            r = Ovtool(QStringList{L("dm"), L("set"), key, value} + Home());
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        }
    }

    // Parses 'dm show' output into keys and values, splitting at the first '=' only. A value that
    // holds '=' stays whole, and a line without '=' maps to an empty value.
    QMap<QString, QString> Show() const
    {
        const ProcessResult r = Ovtool(QStringList{L("dm"), L("show")} + Home());
        EXPECT_EQ(r.exitCode, 0);
        QMap<QString, QString> values;
        for (const QString& line : Lines(r.out))
            values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
        return values;
    }
};

} // namespace

TEST(OvtoolDm, QueryVerbs)
{
    Installation i;
    // No query has been saved yet in this folder, so 'query show' exits 1.
    ProcessResult r = Ovtool(QStringList{L("dm"), L("query"), L("show")} + i.Home());
    EXPECT_EQ(r.exitCode, 1);

    // LAST_UPDATE followed by a blank holds the word UPDATE. The query is refused with exit 1, the
    // message goes to standard error, and nothing is printed on standard output.
    r = Ovtool(QStringList{L("dm"), L("query"), L("set"), L("--select"), L("a"), L("--from"), L("t"),
                           L("--where"), L("LAST_UPDATE > ? or 1=1"), L("--field"), L("x"), L("--type"),
                           L("Integer")} +
               i.Home());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("The word UPDATE can not be used.\n")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());

    // --not-in-use still saves the query and prints the built statement, with the field appended
    // to SELECT as Comparator.
    r = Ovtool(QStringList{L("dm"), L("query"), L("set"), L("--select"), L("a"), L("--from"), L("t"),
                           L("--where"), L("x > ?"), L("--field"), L("x"), L("--type"), L("Integer"),
                           L("--not-in-use")} +
               i.Home());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "SQL=SELECT a, x as Comparator FROM t WHERE x > ?\n");

    // Without --from, --where and --field the call is a usage error, exit 2. This is kept apart
    // from the validation exit 1.
    r = Ovtool(QStringList{L("dm"), L("query"), L("set"), L("--select"), L("a"), L("--type"), L("Float")} +
               i.Home());
    EXPECT_EQ(r.exitCode, 2);

    // A file that cannot be written: "Cannot save configuration.", not "saved".
    {
        TempProgramFolder other;
        // A directory carrying the query file's name makes the save fail, which gives exit 3 and
        // no output.
        QDir(other.Path()).mkdir(L("LKDataMonitor_QueryConfig"));
        r = Ovtool({L("dm"), L("query"), L("set"), L("--select"), L("a"), L("--from"), L("t"), L("--where"),
                    L("x > ?"), L("--field"), L("x"), L("--type"), L("Integer"), L("--home"), other.Path()});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.err, "Cannot save configuration.\n");
        EXPECT_TRUE(r.out.isEmpty());
    }

    // Not in use: the (missing) Query section is in force.
    r = Ovtool(QStringList{L("dm"), L("query"), L("show")} + i.Home());
    // The defaults list PARAMETERTYPE=DateTime even though the query just saved named Integer.
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(Lines(r.out), (QStringList{L("SECTION=Query"), L("PARAMETERNAME="), L("PARAMETERDISPLAYNAME="),
                                         L("PARAMETERTYPE=DateTime"), L("SQL=")}));
    // After Configure the user query is in force, and its display name is the field taken.
    i.Configure();
    r = Ovtool(QStringList{L("dm"), L("query"), L("show")} + i.Home());
    EXPECT_EQ(Lines(r.out),
              (QStringList{L("SECTION=UserDefined"), L("PARAMETERNAME=Comparator"),
                           L("PARAMETERDISPLAYNAME=taken"), L("PARAMETERTYPE=DateTime"),
                           L("SQL=SELECT id, result, taken as Comparator FROM samples WHERE taken > ?")}));
}

TEST(OvtoolDm, SettingsPasswordsAndReset)
{
    Installation i;
    i.Configure();
    // SCHEDULE_VALUE 99 is outside the allowed range and is refused with exit 1.
    // DefaultsBoundsAndPrivateFile shows that a stored 90 is read back within 1 to 60.
    ProcessResult r = Ovtool(QStringList{L("dm"), L("set"), L("SCHEDULE_VALUE"), L("99")} + i.Home());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Invalid value.\n");
    // A password written on the command line is a usage error, exit 2. It is accepted only through
    // --stdin, and the ';' in the stdin text does not break the value.
    r = Ovtool(QStringList{L("dm"), L("set"), L("DSN_PASSWORD"), L("s3cret")} + i.Home());
    EXPECT_EQ(r.exitCode, 2);
    r = Ovtool(QStringList{L("dm"), L("set"), L("DSN_PASSWORD"), L("--stdin")} + i.Home(), "s3;cret\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // LAST_RETRIEVED_DATE cannot be set with 'dm set'. The mark is changed through 'dm reset'
    // below.
    r = Ovtool(QStringList{L("dm"), L("set"), L("LAST_RETRIEVED_DATE"), L("x")} + i.Home());
    EXPECT_EQ(r.exitCode, 1);

    // show masks the DSN password as ***, lists the unset Access password as empty and gives
    // SCHEDULE_UNIT its default 1.
    QMap<QString, QString> shown = i.Show();
    EXPECT_EQ(shown.value(L("DSN_PASSWORD")), L("***"));
    EXPECT_EQ(shown.value(L("ACCESS_DB_PASSWORD")), QString());
    EXPECT_EQ(shown.value(L("OUTPUT_PATH")), i.out.path());
    EXPECT_EQ(shown.value(L("LAST_RETRIEVED_DATE")), QString());
    EXPECT_EQ(shown.value(L("SCHEDULE_UNIT")), L("1"));
    EXPECT_FALSE(ReadAll(i.home.File(L("LKDataMonitor.ini"))).contains("s3;cret")); // deflated, not shown

    // reset --set takes the 14-digit yyyyMMddhhmmss form. A dashed date is refused with exit 1 and
    // the same message as a bad set.
    r = Ovtool(QStringList{L("dm"), L("reset"), L("--set"), L("2024-03-15")} + i.Home());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Invalid value.\n");
    // This mark lies between the two sample times, so the run below finds only row 2. show prints
    // the mark as MM/dd/yyyy_hh:mm:ss.
    r = Ovtool(QStringList{L("dm"), L("reset"), L("--set"), L("20240315100000")} + i.Home());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(i.Show().value(L("LAST_RETRIEVED_DATE")), L("03/15/2024_10:00:00"));

    // Run: the row after the mark, without the comparator column.
    r = Ovtool(QStringList{L("dm"), L("run")} + i.Home());
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    // The first line names the database being processed, and the last line carries the count of
    // records retrieved.
    const QStringList lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.first().startsWith(L("Processing Access Database at "))) << lines.first().toStdString();
    EXPECT_EQ(lines.last(), L("1 new data record(s) have been retrieved and saved to output path."));
    // Entries sees visible files only, so exactly one finished output file is expected.
    const QStringList files = Entries(i.out.path());
    ASSERT_EQ(files.size(), 1);
    // 'dm cat' prints the record lines of an output file: the selected columns joined by '|', with
    // the comparator column taken left out.
    r = Ovtool({L("dm"), L("cat"), QDir(i.out.path()).filePath(files.first())});
    EXPECT_EQ(r.out, "2|4.25\n");
    // The mark moves to the taken time of the newest row retrieved, and LAST_FOUND_DATA_NUMBER
    // holds how many rows that run found.
    shown = i.Show();
    EXPECT_EQ(shown.value(L("LAST_RETRIEVED_DATE")), L("03/15/2024_11:00:00"));
    EXPECT_EQ(shown.value(L("LAST_FOUND_DATA_NUMBER")), L("1"));

    // With the mark advanced, a second run finds nothing and still exits 0.
    r = Ovtool(QStringList{L("dm"), L("run")} + i.Home());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Lines(r.out).last(), L("No new data records were found."));

    // reset --clear empties the mark, so show gives an empty value.
    r = Ovtool(QStringList{L("dm"), L("reset"), L("--clear")} + i.Home());
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(i.Show().value(L("LAST_RETRIEVED_DATE")), QString());

    // Exit codes: validation 1, a failed query 3.
    r = Ovtool(QStringList{L("dm"), L("set"), L("OUTPUT_PATH"), i.home.File(L("missing"))} + i.Home());
    // 'dm set' stores a folder that does not exist. The check comes only when a run starts, and
    // that run exits 1.
    ASSERT_EQ(r.exitCode, 0);
    r = Ovtool(QStringList{L("dm"), L("run")} + i.Home());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Lines(r.out).last(), L("Invalid Output Path or Output Path does not exist."));
    r = Ovtool(QStringList{L("dm"), L("set"), L("OUTPUT_PATH"), i.out.path()} + i.Home());
    // A plain-text Query section that names a table missing from the source fails at the query
    // step, giving exit 3 and "Query error." on standard output.
    i.home.Write(L("LKDataMonitor_QueryConfig"),
                 "[Query]\r\nPARAMETERNAME=Comparator\r\nSQL=SELECT x FROM nowhere\r\n");
    r = Ovtool(QStringList{L("dm"), L("run")} + i.Home());
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(Lines(r.out).contains(L("Query error."))) << r.out.toStdString();
}

// Ctrl-C in the middle of the walk: "Process canceled.", exit 5, no output file, no mark.
TEST(OvtoolDm, InterruptMidWalk)
{
    Installation i;
    // About two million more rows, all later than the first two, make the walk long enough for the
    // interrupt to land before it ends.
    ASSERT_TRUE(SqliteExec(
        i.source, {L("with recursive n(k) as (select 3 union all select k + 1 from n where k < 2000000) "
                     "insert into samples select k, k / 3.0, '2025-01-01 00:00:00' from n")}));
    i.Configure();
    QProcess run;
    // Uses QProcess directly because Ovtool returns only after the process ends, and the test must
    // signal a run that is still going.
    run.start(QStringLiteral(OVTOOL_PATH), QStringList{L("dm"), L("run")} + i.Home());
    ASSERT_TRUE(run.waitForStarted());
    // The walk has begun once the hidden output file exists.
    ASSERT_TRUE(
        WaitFor([&] { return !AllEntries(i.out.path()).isEmpty() || run.state() == QProcess::NotRunning; }));
    // If the process already ended, the interrupt would test nothing, so the test stops here.
    ASSERT_EQ(run.state(), QProcess::Running) << "the walk ended before the interrupt";
    ::kill(pid_t(run.processId()), SIGINT);
    // SIGINT ends the run with exit 5. The hidden work file is removed, and the mark stays empty
    // because Configure never set one.
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 5);
    const QStringList lines = Lines(run.readAllStandardOutput());
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{L("Process canceled."), L("Data Monitor stopped.")}));
    EXPECT_TRUE(AllEntries(i.out.path()).isEmpty());
    EXPECT_EQ(i.Show().value(L("LAST_RETRIEVED_DATE")), QString());
}

TEST(LKDataMonitor, SwitchesAndOneInstancePerFolder)
{
    Installation i;
    // Without a switch the program prints its usage on standard error and exits 2. An unknown
    // switch such as /later also exits 2.
    ProcessResult r = RunProcess(QStringLiteral(LKDM_PATH), {});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith("usage: LKDataMonitor /STARTUP | /NOW")) << r.err.toStdString();
    r = RunProcess(QStringLiteral(LKDM_PATH), {L("/later")});
    EXPECT_EQ(r.exitCode, 2);

    // No output path: nothing to monitor.
    r = RunProcess(QStringLiteral(LKDM_PATH), {L("/now")});
    // /now is recognised, but with no output path configured the run exits 1 with the path message
    // as its only output line.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Lines(r.out), QStringList{L("Invalid Output Path or Output Path does not exist.")});

    i.Configure();
    // Switches are matched regardless of case: /NOW behaves like /now, and /STARTUP below like any
    // other spelling.
    r = RunProcess(QStringLiteral(LKDM_PATH), {L("/NOW")});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    // No mark is set yet, so both sample rows are retrieved into one file.
    EXPECT_EQ(Lines(r.out).last(), L("2 new data record(s) have been retrieved and saved to output path."));
    QStringList files = Entries(i.out.path());
    ASSERT_EQ(files.size(), 1);
    // The first file name for a second is LKDM__ followed by a 14-digit stamp, the first name
    // OutputFileNames gives in rules_test.
    EXPECT_TRUE(QRegularExpression(L("^LKDM__\\d{14}\\.txt$")).match(files.first()).hasMatch());
    EXPECT_EQ(OutputLines(i.out.filePath(files.first())), (QStringList{L("1|98.5"), L("2|4.25")}));

    // /STARTUP keeps monitoring until SIGTERM; meanwhile the folder is taken.
    ASSERT_TRUE(SqliteExec(i.source, {L("insert into samples values (3, 1.0, '2024-03-16 00:00:00')")}));
    QProcess monitor;
    monitor.start(QStringLiteral(LKDM_PATH), {L("/STARTUP")});
    ASSERT_TRUE(monitor.waitForStarted());
    QByteArray out;
    // Reads output as it arrives until the monitor announces its next scheduled pass or exits. The
    // first pass must find only row 3, the one added after /NOW moved the mark.
    ASSERT_TRUE(WaitFor([&] {
        out += monitor.readAllStandardOutput();
        return out.contains("The next data process will start at ") ||
               monitor.state() == QProcess::NotRunning;
    }));
    EXPECT_TRUE(out.contains("1 new data record(s) have been retrieved and saved to output path."))
        << out.toStdString();
    // One file from /NOW and one from the first /STARTUP pass.
    EXPECT_EQ(Entries(i.out.path()).size(), 2);

    // While /STARTUP holds the folder, a second LKDataMonitor exits 1 with the message on standard
    // error, and 'ovtool dm run' exits 3.
    r = RunProcess(QStringLiteral(LKDM_PATH), {L("/NOW")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "The data monitor is already running in this program folder.\n");
    r = Ovtool(QStringList{L("dm"), L("run")} + i.Home());
    EXPECT_EQ(r.exitCode, 3);

    ::kill(pid_t(monitor.processId()), SIGTERM);
    // SIGTERM is a normal stop: exit status normal, code 0, and the output ends with "Data Monitor
    // stopped.".
    ASSERT_TRUE(monitor.waitForFinished(30000));
    EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(monitor.exitCode(), 0);
    out += monitor.readAllStandardOutput();
    EXPECT_TRUE(out.endsWith("Data Monitor stopped.\n")) << out.toStdString();

    // The folder is free again.
    r = Ovtool(QStringList{L("dm"), L("run")} + i.Home());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}
