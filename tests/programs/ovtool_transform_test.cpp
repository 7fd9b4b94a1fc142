// `ovtool transform` on the installed sample Transformer, and on a stand-in stage program for
// Ctrl-C and for a starter that dies.

#include "tests/support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using namespace ov::test;

namespace {

// Resolves a file name inside the sample_transformer test data folder.
QString Fixture(const char* name)
{
    return DataPath(QStringLiteral("sample_transformer/") + QString::fromLatin1(name));
}

// On Linux, an unreadable /proc/<pid>/stat means no such process. The state letter sits two
// characters after the last ")". The last one is searched because the command name in parentheses
// may contain ")". For "1234 (helper) Z 1 ..." that position holds Z.
bool ProcessGone(qint64 pid)
{
    // A process that has ended but waits for its new parent to reap it counts as gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // close > 0 and the size check keep a short or truncated stat text from being indexed past its
    // end.
    return close > 0 && text.size() > close + 2 && text[close + 2] == 'Z';
}

class OvtoolTransformTest : public ::testing::Test
{
protected:
    // Each test needs the sample Transformer installed into its own temporary program folder. The
    // ASSERT stops the test before any transform runs if the install script fails.
    void SetUp() override
    {
        const auto r = RunProcess(QStringLiteral("bash"),
                                  {QStringLiteral(OV_SAMPLE_PACKAGE "/install.sh"), home.Path()});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    ProcessResult Transform(const QStringList& args)
    {
        // Prepends the transform subcommand. The empty third argument runs it as the current user.
        return RunProcess(QStringLiteral(OVTOOL_PATH), QStringList{QStringLiteral("transform")} + args, {},
                          120000);
    }

    // A second Transformer whose stages are the stand-in program.
    QString AddWaiter()
    {
        // The copy reuses the sample TXML, so only the stage programs differ from the installed
        // Transformer.
        const QString txml = home.File(QStringLiteral("Waiter/waiter.txml"));
        QDir().mkpath(home.File(QStringLiteral("Waiter")));
        QFile::copy(QStringLiteral(OV_SAMPLE_PACKAGE "/sample_astm.txml"), txml);
        // The definition points both GrabberPath and FormatterPath at the helper program, with
        // CRLF line ends like the other ini files here.
        home.Write(QStringLiteral("Waiter/Waiter.ini"),
                   QString(QStringLiteral("[W]\r\nDisplayname=Waiter\r\nTXMLFile=") + txml +
                           QStringLiteral("\r\nGrabberPath=" OV_STAGE_HELPER
                                          "\r\nFormatterPath=" OV_STAGE_HELPER "\r\nOutputPath=") +
                           home.File(QStringLiteral("TM")) + QStringLiteral("\r\n"))
                       .toUtf8());
        QFile registry(home.File(QStringLiteral("LKTRANS.INI")));
        // The check is EXPECT_TRUE because gtest's ASSERT macros only compile in functions
        // returning void. Appending a [Waiter] section registers the new definition beside the
        // sample.
        EXPECT_TRUE(registry.open(QIODevice::Append));
        registry.write(QString(QStringLiteral("[Waiter]\r\nINIFile=") +
                               home.File(QStringLiteral("Waiter/Waiter.ini")) + QStringLiteral("\r\n"))
                           .toUtf8());
        // The tests poll this file as the sign that the helper stage has started, and read the
        // helper's pid from it.
        return home.File(QStringLiteral("Waiter/helper.pid"));
    }

    TempProgramFolder home;
};

} // namespace

TEST_F(OvtoolTransformTest, ExitCodesFollowTheOutcome)
{
    struct Case
    {
        const char* fixture;
        int exitCode;
        const char* logLine;
    };
    // Exit codes by outcome: 0 for good data and for no data, 4 when configuration is missing, 3
    // for a malformed input. Every run prints the please-wait note first and the completed note.
    for (const Case& c : {Case{"good.txt", 0, "note: Output file contains a total of 3 data records."},
                          Case{"needs_configuration.txt", 4, "missing: QCHARBORLOT\t"},
                          Case{"malformed.txt", 3, "error: malformed.txt: record 8: unknown record type Z"},
                          Case{"no_data.txt", 0, "note: No data was found to be transformed."}}) {
        SCOPED_TRACE(c.fixture);
        const auto r = Transform({QStringLiteral("sample astm"), Fixture(c.fixture)});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith("note: Please wait while your data is transformed...\n"))
            << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("note: Data Transformation completed.\n"));
        EXPECT_TRUE(r.out.contains(QByteArray(QByteArray(c.logLine) + "\n"))) << r.out.toStdString();
    }
    // Output is named after the input with ".txt" appended: good.txt becomes TM/good.txt.txt. Its
    // 3 "Point|" entries match the 3 records reported in the log.
    EXPECT_EQ(ReadAll(home.File(QStringLiteral("TM/good.txt.txt"))).count("Point|"), 3);
}

TEST_F(OvtoolTransformTest, DateRangeAndRefusals)
{
    // The name is given in a different case than in the previous test, so the Transformer lookup
    // ignores case. The window 08:06:00–08:09:59, written MM/DD/YYYY_HH:MM:SS, keeps 1 of the 3
    // records, and the note uses the singular "record".
    auto r = Transform({QStringLiteral("Sample ASTM"), Fixture("good.txt"), QStringLiteral("--from"),
                        QStringLiteral("03/01/2024_08:06:00"), QStringLiteral("--to"),
                        QStringLiteral("03/01/2024_08:09:59")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains("note: Output file contains a total of 1 data record.\n"))
        << r.out.toStdString();

    // A date in ISO form is a usage error: exit 2 with the usage text on stderr.
    r = Transform({QStringLiteral("Sample ASTM"), Fixture("good.txt"), QStringLiteral("--from"),
                   QStringLiteral("2024-03-01")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("usage: ovtool transform")) << r.err.toStdString();
    r = Transform({QStringLiteral("Sample ASTM")});
    EXPECT_EQ(r.exitCode, 2);
    r = Transform({QStringLiteral("No Such Transformer"), Fixture("good.txt")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("No Such Transformer"));
    r = Transform({QStringLiteral("Sample ASTM"), home.File(QStringLiteral("missing.txt"))});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("Cannot find the input")) << r.err.toStdString();
    // An input folder with no files is refused with exit 2, and stdout holds only the no-data
    // note.
    const QString empty = home.File(QStringLiteral("empty"));
    QDir().mkpath(empty);
    r = Transform({QStringLiteral("Sample ASTM"), empty});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "note: No data files to process.\n");
}

TEST_F(OvtoolTransformTest, CtrlCStopsTheRunThroughTheStopFile)
{
    const QString pidFile = AddWaiter();
    QProcess ovtool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // wait-stop is the mode handed to the helper stage through the environment for this run.
    environment.insert(QStringLiteral("OV_STAGE_HELPER"), QStringLiteral("wait-stop"));
    ovtool.setProcessEnvironment(environment);
    ovtool.start(QStringLiteral(OVTOOL_PATH),
                 {QStringLiteral("transform"), QStringLiteral("waiter"), Fixture("good.txt")});
    ASSERT_TRUE(ovtool.waitForStarted());
    // SIGINT is sent only once the helper has written its pid file, so the interrupt lands while a
    // stage is running.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(pidFile); }));
    ::kill(pid_t(ovtool.processId()), SIGINT);
    ASSERT_TRUE(ovtool.waitForFinished(60000));
    // A user cancel ends with exit 5 and the stopping and canceled notes as the last two lines.
    EXPECT_EQ(ovtool.exitCode(), 5);
    const QByteArray out = ovtool.readAllStandardOutput();
    EXPECT_TRUE(out.endsWith("note: Stopping the Data Transformer...\nnote: User Canceled.\n"))
        << out.toStdString();
}

TEST_F(OvtoolTransformTest, StageProgramDoesNotOutliveOvtool)
{
    const QString pidFile = AddWaiter();
    QProcess ovtool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OV_STAGE_HELPER"), QStringLiteral("ignore-stop"));
    ovtool.setProcessEnvironment(environment);
    ovtool.start(QStringLiteral(OVTOOL_PATH),
                 {QStringLiteral("transform"), QStringLiteral("Waiter"), Fixture("good.txt")});
    ASSERT_TRUE(ovtool.waitForStarted());
    // The file may exist before the pid is written into it, so the wait also requires content.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(pidFile) && !ReadAll(pidFile).isEmpty(); }));
    const qint64 helper = ReadAll(pidFile).toLongLong();
    ASSERT_GT(helper, 0);
    // Confirming that the helper is alive first keeps the final check from passing trivially.
    EXPECT_FALSE(ProcessGone(helper));
    // QProcess::kill sends SIGKILL, which ovtool cannot catch. The helper must end even though
    // ovtool runs no shutdown code of its own.
    ovtool.kill();
    ASSERT_TRUE(ovtool.waitForFinished(60000));
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(helper); }, 30000));
}

// From the expected output: PF lines become Processed notes, MM lines become notes as written, EE
// lines become errors, an untagged line becomes a note, the blank line is dropped, UG becomes the
// Gen note, and OC gives the record total. TV lines are turned into missing keys.
TEST_F(OvtoolTransformTest, RunLogRendersASavedLog)
{
    const QString tm = QDir(home.File(QStringLiteral("TM"))).absolutePath();
    // The two TEST lines differ only in case and last field and collapse into one key,
    // QCHARBORTEST 101;7. The LOT value 3003 is dropped, which leaves an empty field.
    const QString log =
        home.Write(QStringLiteral("saved.log"),
                   QByteArray("PF;/in/a.txt\r\n") + "MM;copied to " + tm.toUtf8() + "/Result.txt\r\n" +
                       "TV;QCHARBORTEST;101;7;TRIG\r\nTV;QCHARBORLOT;3003\r\nTV;qcharbortest;101;7;LDL\r\n" +
                       "EE;bad \xFF record\r\n\r\nX\r\nUG;\r\nOC;2\r\n");
    auto r = RunProcess(
        QStringLiteral(OVTOOL_PATH),
        {QStringLiteral("runlog"), log, QStringLiteral("--transformer"), QStringLiteral("sample astm")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The stray byte in the EE line is expected in re-encoded form, so runlog does not copy raw
    // bytes. The tab captions Tests and Lots come from the Transformer's TXML.
    EXPECT_EQ(r.out, QByteArray("note: Processed /in/a.txt\n"
                                "note: copied to ") +
                         tm.toUtf8() +
                         "/Result.txt\n"
                         "error: bad \xC3\xBF record\n"
                         "note: X\n"
                         "note: Could not find required Gen configuration.\n"
                         "note: Output file contains a total of 2 data records.\n"
                         "note: In order to transform your whole data file, some additional configuration "
                         "is needed on the following tab(s):\n"
                         "note: Tests\n"
                         "note: Lots\n"
                         "missing: QCHARBORTEST\t101;7\n"
                         "missing: QCHARBORLOT\t\n");

    // Without the Transformer there are no captions.
    r = RunProcess(QStringLiteral(OVTOOL_PATH), {QStringLiteral("runlog"), log});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains("tab(s):\nnote: \nmissing: QCHARBORTEST\t101;7\n")) << r.out.toStdString();

    // A missing log or missing arguments give exit 2. An unknown Transformer for runlog gives exit
    // 1, not the 2 that transform uses.
    r = RunProcess(QStringLiteral(OVTOOL_PATH),
                   {QStringLiteral("runlog"), home.File(QStringLiteral("none.log"))});
    EXPECT_EQ(r.exitCode, 2);
    r = RunProcess(QStringLiteral(OVTOOL_PATH), {QStringLiteral("runlog"), log,
                                                 QStringLiteral("--transformer"), QStringLiteral("nobody")});
    EXPECT_EQ(r.exitCode, 1);
    r = RunProcess(QStringLiteral(OVTOOL_PATH), {QStringLiteral("runlog")});
    EXPECT_EQ(r.exitCode, 2);

    // A transform that needs configuration ends with the question's notes and the missing keys.
    r = Transform({QStringLiteral("Sample ASTM"), Fixture("needs_configuration.txt")});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_TRUE(
        r.out.endsWith("note: Could not find required configuration...\n"
                       "note: Required configuration was not completed.  No output file was created.\n"
                       "missing: QCHARBORTEST\t101;7\n"
                       "missing: QCHARBORLOT\t\n"
                       "missing: QCHARBORINST\t\n"))
        << r.out.toStdString();
}
