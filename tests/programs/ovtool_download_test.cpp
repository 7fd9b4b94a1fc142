// ovtool online download-db | download | import-xml against the reference online server, run as a
// separate program on a temporary program folder: the log lines, the exit codes and Ctrl-C.

#include "foundation/obscure.h"
#include "tests/delivery/reference_server.h"
#include "tests/support/test_support.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using namespace ov::test;

namespace {

QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// Builds one CRLF-terminated INI line in UTF-8; for example, Line("A", "b") gives "A=b\r\n".
QByteArray Line(const QString& key, const QString& value)
{
    return (key + QLatin1Char('=') + value + QStringLiteral("\r\n")).toUtf8();
}

// The section holds the web URL, the server id, the user name and both passwords passed through
// ObscureText. The extra text is appended unchanged after the last line, so it must bring its own
// CRLF, as "VIEW_CONFIG=1\r\n" does.
QByteArray OnlineIni(const QString& url, const QByteArray& extra = {})
{
    return "[MAIN]\r\n" + Line(L("ZRT_WEB_URL"), url) + Line(L("ZRT_WEB_SERVER_ID"), L("sa")) +
           Line(L("ZRT_WEB_SERVER_PASSWORD"), ov::foundation::ObscureText(L(kAccountPassword))) +
           Line(L("ZRT_WEB_USER_NAME"), L("labuser")) +
           Line(L("WEB_USER_PASSWORD"), ov::foundation::ObscureText(L(kOperatorPassword))) + extra;
}

// Only one trailing newline is dropped before splitting, so "a\nb\n" gives {"a", "b"}, and empty
// output gives an empty list rather than a list with one empty string.
QStringList Lines(const ProcessResult& r)
{
    QString text = QString::fromUtf8(r.out);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

class OvtoolOnlineDownload : public ::testing::Test
{
protected:
    // Every test talks to the reference server, so a failed start stops the test here with the
    // server's error text.
    void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.Error().toStdString(); }

    ProcessResult Run(const QStringList& args)
    {
        // Each call is a subcommand of "online" and gets a 90-second limit.
        QStringList all = {L("online")};
        all += args;
        return RunProcess(QStringLiteral(OVTOOL_PATH), all, {}, 90000);
    }

    TempProgramFolder home_;
    TReferenceServer server_;
};

} // namespace

TEST_F(OvtoolOnlineDownload, TheDatabaseThenLabSetupAndCodeLists)
{
    home_.Write(L("ovctm.ini"), OnlineIni(server_.Url(), "VIEW_CONFIG=1\r\n"));
    ProcessResult r = Run({L("download")});
    // Before any database has been downloaded, download refuses with exit 1 and prints nothing at
    // all.
    EXPECT_EQ(r.exitCode, 1) << "no LK_QCDAO yet";
    EXPECT_TRUE(r.out.isEmpty());

    r = Run({L("download-db")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Lines(r), QStringList({L("Connecting to WEB server ..."), L("Connection is successful."),
                                     L("Downloading Database ..."), L("Download completed successfully.")}));
    // download-db leaves LK_QCDAO in the program folder, and the later download calls depend on
    // it.
    EXPECT_TRUE(QFileInfo::exists(home_.File(L("LK_QCDAO"))));

    // One code that the database refuses: counted and shown with VIEW_CONFIG.
    server_.WriteFile(L("WebConnect/Codelists/ZRTOSQL_ORVANE_ZENTIQ_en_ACodes.xml"),
                      R"(<Codes><AA id="1" n="Glucose" f="0"/><AA id="x" n="bad" f="0"/></Codes>)");
    r = Run({L("download")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The expected order is: lab setup downloaded and imported, then code lists, then the debug
    // block that VIEW_CONFIG=1 turns on, counting the one refused AA code with id "x", and
    // compaction last.
    EXPECT_EQ(Lines(r),
              QStringList({L("Connecting to WEB server ..."), L("Downloading Lab Setup ..."),
                           L("Download completed successfully."), L("Importing Lab Setup ..."),
                           L("Import completed successfully."), L("Downloading Code Lists ..."),
                           L("Download completed successfully."), L("Importing Code Lists ..."),
                           L("Import completed successfully."), L("--- Import debug ---"), L("AA: 1"),
                           L("Compacting database ..."), L("Compact database successfully.")}));

    // Only the lab setup; then a broken code list.
    r = Run({L("download"), L("--labsetup")});
    EXPECT_EQ(r.exitCode, 0);
    // With --labsetup the run still ends with compaction but never reaches the code-list steps.
    EXPECT_EQ(Lines(r).last(), L("Compact database successfully."));
    EXPECT_FALSE(Lines(r).contains(L("Downloading Code Lists ...")));
    // A truncated XML list makes the code-list import fail with exit 3, and compaction is then
    // skipped.
    server_.WriteFile(L("WebConnect/Codelists/ZRTOSQL_ORVANE_ZENTIQ_LotList.xml"), "<Lots><AL");
    r = Run({L("download"), L("--codelists")});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(Lines(r).contains(L("Import error.")));
    EXPECT_FALSE(Lines(r).contains(L("Compacting database ...")));

    // import-xml: one file, one transaction.
    const QString good = home_.Write(L("in/good.xml"), R"(<R><LN k="5"/></R>)");
    const QString broken = home_.Write(L("in/broken.xml"), R"(<R><LN k="5"/>)");
    r = Run({L("import-xml"), good});
    EXPECT_EQ(r.exitCode, 0);
    // import-xml prints only the import result, with no connection lines.
    EXPECT_EQ(Lines(r), QStringList({L("Import completed successfully.")}));
    r = Run({L("import-xml"), broken});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(Lines(r), QStringList({L("Import error.")}));
    // A missing file argument and the unknown option --both are both usage errors with exit 2.
    EXPECT_EQ(Run({L("import-xml")}).exitCode, 2);
    EXPECT_EQ(Run({L("download"), L("--both")}).exitCode, 2);

    // Incomplete settings: not possible.
    home_.Write(L("ovctm.ini"), "[MAIN]\r\n" + Line(L("ZRT_WEB_URL"), server_.Url()));
    // With only the URL left in the settings, both commands refuse with exit 1.
    EXPECT_EQ(Run({L("download-db")}).exitCode, 1);
    EXPECT_EQ(Run({L("download")}).exitCode, 1);
}

TEST_F(OvtoolOnlineDownload, CtrlCIsStop)
{
    home_.Write(L("ovctm.ini"), OnlineIni(server_.Url()));
    ASSERT_EQ(Run({L("download-db")}).exitCode, 0);
    // The fault rule delays matched download requests by 30, so the process is still inside the
    // code-list download when SIGINT arrives.
    server_.SetFaults(R"([{"match": {"kind": "download"}, "delay": 30}])");
    QProcess ovtool;
    // The process is started directly, rather than through RunProcess, so its output can be read
    // while it runs and its pid can be signalled.
    ovtool.start(QStringLiteral(OVTOOL_PATH), {L("online"), L("download"), L("--codelists")});
    ASSERT_TRUE(ovtool.waitForStarted(10000));
    QByteArray out;
    // Reads output in 50 ms slices until the code-list download has started, for up to 30 s.
    ASSERT_TRUE(WaitFor(
        [&] {
            ovtool.waitForReadyRead(50);
            out += ovtool.readAllStandardOutput();
            return out.contains("Downloading Code Lists ...");
        },
        30000));
    ::kill(pid_t(ovtool.processId()), SIGINT);
    // Ctrl-C must end the program normally, not by the signal, with exit 3 and "User Canceled." as
    // the last output.
    ASSERT_TRUE(ovtool.waitForFinished(20000));
    out += ovtool.readAllStandardOutput();
    EXPECT_EQ(ovtool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ovtool.exitCode(), 3);
    EXPECT_TRUE(out.endsWith("User Canceled.\n")) << out.toStdString();
}
