// ovtool mail, ovtool rejections and the mails of ovtool watch, against the SMTP test server: on
// loopback, and in a network namespace for a server that is not on loopback.

#include "foundation/ini_manager.h"
#include "foundation/obscure.h"
#include "foundation/zlib_container.h"
#include "tests/delivery/smtp_test_server.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace ov::test;

namespace {

class OvtoolMailTest : public ::testing::Test
{
protected:
    void SetUp() override { EnsureCoreApplication(); }

    // Each call opens ovctm.ini in the program folder anew and writes one key of the Main section,
    // so a later Set of the same key replaces the earlier value; the tests use this to change one
    // setting between runs. ASSERT_TRUE here only returns from this helper, not from the calling
    // test.
    void Set(const char* key, const QString& value)
    {
        ov::foundation::TINIManager ini(home.File(QStringLiteral("ovctm.ini")));
        ASSERT_TRUE(ini.WriteString(QStringLiteral("Main"), QLatin1String(key), value));
    }

    // The mail settings of a server; the password in its obscured form, as the settings keep it.
    void Configure(const QString& host, int port, const QStringList& recipients, const QString& user = {},
                   const QString& password = {})
    {
        Set("SMTP_SERVER_ADDRESS", host);
        Set("SMTP_SERVER_PORT", QString::number(port));
        Set("SMTP_SERVER_TIMEOUT", QStringLiteral("10"));
        Set("EMAIL_SENDER_ADDRESS", QStringLiteral("qc@lab.example"));
        // Authentication is switched on only when a user name is given; the user name and password
        // keys are still written, empty, when it is not.
        Set("SMTP_SERVER_REQUIRE_AUTHETICATION", user.isEmpty() ? QStringLiteral("0") : QStringLiteral("1"));
        Set("SMTP_SERVER_USER_NAME", user);
        Set("SMTP_SERVER_PASSWORD", ov::foundation::ObscureText(password));
        // The count says how many numbered recipient keys are read, and the numbering starts at 1,
        // so three recipients give EMAIL_RECIPIENT_ADDRESS1 to EMAIL_RECIPIENT_ADDRESS3.
        Set("EMAIL_RECIPIENT_NUMBER", QString::number(recipients.size()));
        for (int i = 0; i < recipients.size(); ++i)
            Set(qPrintable(QStringLiteral("EMAIL_RECIPIENT_ADDRESS%1").arg(i + 1)), recipients[i]);
    }

    // Without a prefix ovtool runs directly; with one, the prefix's first element becomes the
    // program and the rest come before ovtool's path. For example, {ip, netns, exec, ns} runs "ip
    // netns exec ns <ovtool> mail test", which puts ovtool inside that namespace.
    static ProcessResult Ovtool(const QStringList& args, const QStringList& prefix = {})
    {
        if (prefix.isEmpty())
            return RunProcess(QStringLiteral(OVTOOL_PATH), args);
        return RunProcess(prefix.first(), prefix.mid(1) + QStringList{QStringLiteral(OVTOOL_PATH)} + args);
    }

    // Each test gets a fresh folder, so settings, body files and databases never carry over from
    // one test to the next.
    TempProgramFolder home;
};

} // namespace

TEST_F(OvtoolMailTest, MailTestReportsEachResult)
{
    SmtpTestServer server({.Account = QStringLiteral("lab:Secret-9")});
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();

    // Before anything is configured, the test mail fails at once with exit code 1 and the address
    // message.
    ProcessResult r = Ovtool({QStringLiteral("mail"), QStringLiteral("test")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Invalid SMTP Server Address.\n");

    Configure(QStringLiteral("127.0.0.1"), server.Port(), {QStringLiteral("ward@lab.example")},
              QStringLiteral("lab"), QStringLiteral("Secret-9"));
    // Only the obscured form may reach the ini file; the clear password must not be found in it.
    EXPECT_FALSE(ReadAll(home.File(QStringLiteral("ovctm.ini"))).contains("Secret-9"));
    r = Ovtool({QStringLiteral("mail"), QStringLiteral("test")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Email was sent successfully.\n");

    // The server already holds one message from the previous run, so waiting for 3 means this run
    // sent one message per --to. Index 2 is therefore the message for the second address.
    r = Ovtool({QStringLiteral("mail"), QStringLiteral("test"), QStringLiteral("--to"),
                QStringLiteral("one@lab.example"), QStringLiteral("--to"),
                QStringLiteral("two@lab.example")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_TRUE(server.WaitForMessages(3));
    EXPECT_EQ(server.Messages()[2].Envelope.value(QStringLiteral("rcpt_tos")).toArray().first().toString(),
              QStringLiteral("two@lab.example"));

    // A malformed --to address is refused before any sending, with exit code 1 rather than the
    // send failure code 3.
    r = Ovtool({QStringLiteral("mail"), QStringLiteral("test"), QStringLiteral("--to"),
                QStringLiteral("bad address")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Invalid Recipient Email Address.\n");

    // The server's account is still lab:Secret-9, so this wrong password gives exit code 4. The
    // wrong password must not be echoed on either output.
    Set("SMTP_SERVER_PASSWORD", ov::foundation::ObscureText(QStringLiteral("Wrong-1")));
    r = Ovtool({QStringLiteral("mail"), QStringLiteral("test")});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.out, "Authentication failed.\n");
    EXPECT_FALSE(QByteArray(r.out + r.err).contains("Wrong-1"));

    // A closed port makes the connection fail, which is reported with exit code 3 and the general
    // failure line.
    Set("SMTP_SERVER_PORT", QString::number(ClosedLoopbackPort()));
    r = Ovtool({QStringLiteral("mail"), QStringLiteral("test")});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "Unable to send Email.\n");
}

TEST_F(OvtoolMailTest, MailSendMailsEveryRecipientThroughTheQueue)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    // The body holds non-ASCII text, a line made of a single dot and a line starting with "EE;".
    // The dot line would end SMTP data if sent as is, so the check that the body arrives unchanged
    // covers that case.
    const QString body = home.Write(QStringLiteral("body.txt"),
                                    QStringLiteral("Ger\u00e4t M\u00fcller\r\n.\r\nEE;x\r\n").toUtf8());

    // Without any mail settings, send fails with exit code 1.
    ProcessResult r = Ovtool({QStringLiteral("mail"), QStringLiteral("send"), QStringLiteral("S"), body});
    EXPECT_EQ(r.exitCode, 1);

    // Of four recipient entries, the empty one is skipped with no output line, the malformed one
    // is reported "not sent", and the other two are sent. One failure is enough for exit code 3,
    // and only two messages reach the server.
    Configure(QStringLiteral("127.0.0.1"), server.Port(),
              {QStringLiteral("a@lab.example"), QString(), QStringLiteral("not an address"),
               QStringLiteral("b@lab.example")});
    r = Ovtool({QStringLiteral("mail"), QStringLiteral("send"), QStringLiteral("Subject \u00e9"), body});
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    EXPECT_EQ(r.out, "a@lab.example\tsent\nnot an address\tnot sent\nb@lab.example\tsent\n");
    ASSERT_TRUE(server.WaitForMessages(2));
    // The received body is the file's text followed by one extra CRLF.
    EXPECT_EQ(server.Messages()[0].Body(), QStringLiteral("Ger\u00e4t M\u00fcller\r\n.\r\nEE;x\r\n\r\n"));

    // The count is now 1, so only the first recipient key is read, although keys 2 to 4 from the
    // previous Configure are still in the file.
    Configure(QStringLiteral("127.0.0.1"), server.Port(), {QStringLiteral("c@lab.example")});
    // A body of 10 MiB is cut.
    const QString big = home.Write(QStringLiteral("big.txt"),
                                   QByteArray(QByteArray(999, 'x') + '\n').repeated(10 * 1024 * 1024 / 1000));
    // The file has 10*1024*1024/1000 = 10485 lines of 1000 bytes, 10,485,000 bytes in all. The
    // mail still succeeds, but the stored data stays under 400 KiB and the body ends with the cut
    // notice.
    r = Ovtool({QStringLiteral("mail"), QStringLiteral("send"), QStringLiteral("S"), big});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "c@lab.example\tsent\n");
    ASSERT_TRUE(server.WaitForMessages(3));
    EXPECT_LT(server.Messages()[2].Data.size(), 400 * 1024);
    EXPECT_TRUE(
        server.Messages()[2].Body().endsWith(QStringLiteral("(This message was cut at 256 KiB.)\r\n")));

    // This server was started without the Account option, and the login as lab fails. Send reports
    // that per recipient and ends with exit code 4.
    Configure(QStringLiteral("127.0.0.1"), server.Port(), {QStringLiteral("c@lab.example")},
              QStringLiteral("lab"), QStringLiteral("pw"));
    r = Ovtool({QStringLiteral("mail"), QStringLiteral("send"), QStringLiteral("S"), body});
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_EQ(r.out, "c@lab.example\tauthentication failed\n");
}

TEST_F(OvtoolMailTest, RejectionDescriptionsAreListedWithTheirChoice)
{
    // No rejection descriptions file exists yet, so listing fails with exit code 1.
    ProcessResult r = Ovtool({QStringLiteral("rejections"), QStringLiteral("descriptions")});
    EXPECT_EQ(r.exitCode, 1);
    // The descriptions file is written through Deflate, one "id=text" entry per CRLF line.
    home.Write(QStringLiteral("ovctmrjd.ini"),
               ov::foundation::Deflate("3=Unknown test\r\n11=Lot expired\r\n"));
    // The ids in REJECTION_NOT_NOTIFICATION are listed as off and all others as on. Each output
    // line is id, on or off, and text, separated by tabs.
    Set("REJECTION_NOT_NOTIFICATION", QStringLiteral("11"));
    r = Ovtool({QStringLiteral("rejections"), QStringLiteral("descriptions")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "3\ton\tUnknown test\n11\toff\tLot expired\n");
    // There are 1001 entries, ids 0 to 1000, written as plain bytes without Deflate; listing this
    // file must end with exit code 1.
    QByteArray many;
    for (int i = 0; i < 1001; ++i)
        many += QByteArray::number(i) + "=x\r\n";
    home.Write(QStringLiteral("ovctmrjd.ini"), many);
    EXPECT_EQ(Ovtool({QStringLiteral("rejections"), QStringLiteral("descriptions")}).exitCode, 1);
}

TEST_F(OvtoolMailTest, RejectionsFetchWritesTheServersDescriptionsOrKeepsTheOldFile)
{
    // A SQLite file is used under this name; fetch reaches it through the connection string it
    // reads from standard input.
    const QString database = home.File(QStringLiteral("qc/QCDAO.MDB"));
    QDir().mkpath(QFileInfo(database).path());
    {
        // A named connection keeps this seeding apart from the default connection. The block
        // closes the handle so that removeDatabase, called after the QSqlDatabase object is gone,
        // does not find the connection still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed"));
        db.setDatabaseName(database);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("create table ErrorDescription (ErrorID integer primary key, "
                                          "ErrorDescription text)")));
        ASSERT_TRUE(q.exec(QStringLiteral("insert into ErrorDescription values (11, 'Lot expired'), "
                                          "(3, 'Unknown test')")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("seed"));
    const QStringList fetch{QStringLiteral("rejections"), QStringLiteral("fetch"),
                            QStringLiteral("--connection-stdin")};
    // The connection string is one line ended by a newline and is passed as the process's standard
    // input.
    const QByteArray jet = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + database.toUtf8() + "\n";
    ProcessResult r = RunProcess(QStringLiteral(OVTOOL_PATH), fetch, {}, 60000, jet);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = Ovtool({QStringLiteral("rejections"), QStringLiteral("descriptions")});
    // This fresh folder never set REJECTION_NOT_NOTIFICATION, so both fetched ids are on. The
    // expected output lists 3 before 11, although 11 was inserted first.
    EXPECT_EQ(r.out, "3\ton\tUnknown test\n11\ton\tLot expired\n");

    // A refused string, a database without the table: the file stays as it was.
    const QByteArray before = ReadAll(home.File(QStringLiteral("ovctmrjd.ini")));
    // A connection string naming a Driver is refused with exit code 1.
    EXPECT_EQ(
        RunProcess(QStringLiteral(OVTOOL_PATH), fetch, {}, 60000, "Driver=/tmp/evil.so;DSN=x\n").exitCode, 1);
    const QString empty = home.File(QStringLiteral("qc/empty.mdb"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("empty"));
        db.setDatabaseName(empty);
        ASSERT_TRUE(db.open());
        // This database has only a table Other, so fetch fails with exit code 3. The descriptions
        // file must still equal the bytes read before.
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("create table Other (x integer)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("empty"));
    r = RunProcess(QStringLiteral(OVTOOL_PATH), fetch, {}, 60000,
                   "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + empty.toUtf8() + "\n");
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    EXPECT_EQ(ReadAll(home.File(QStringLiteral("ovctmrjd.ini"))), before);
    // With no standard input at all, fetch ends with exit code 2.
    EXPECT_EQ(RunProcess(QStringLiteral(OVTOOL_PATH), fetch).exitCode, 2);
}

TEST_F(OvtoolMailTest, NoPlainLoginToAServerOffLoopback)
{
    // A server on a non-loopback address inside a network namespace of its own.
    if (!RunningAsRoot())
        GTEST_SKIP() << "needs root to make a network namespace";
    // The process id in the name keeps namespaces of parallel test runs apart.
    const QString ns = QStringLiteral("ovmail%1").arg(::getpid());
    // Running as root does not ensure that namespaces can be made, so failing to add one skips the
    // test instead of failing it.
    if (RunProcess(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("add"), ns}).exitCode != 0)
        GTEST_SKIP() << "no network namespace could be made here";
    // The destructor deletes the namespace on every way out of the test, including an ASSERT that
    // returns from the test body.
    struct Cleanup
    {
        QString ns;
        ~Cleanup() { RunProcess(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), ns}); }
    } cleanup{ns};
    // A private address that is not loopback, which is the case the plain-login rule is about.
    const QString address = QStringLiteral("10.231.77.1");
    // A veth pair (a dummy interface needs a module that may be missing) with the address on one end.
    for (const QStringList& step :
         {QStringList{"-n", ns, "link", "set", "lo", "up"},
          QStringList{"-n", ns, "link", "add", "ov0", "type", "veth", "peer", "name", "ov1"},
          QStringList{"-n", ns, "addr", "add", address + "/24", "dev", "ov0"},
          QStringList{"-n", ns, "link", "set", "ov1", "up"},
          QStringList{"-n", ns, "link", "set", "ov0", "up"}})
        ASSERT_EQ(RunProcess(QStringLiteral("ip"), step).exitCode, 0) << step.join(' ').toStdString();
    // Both the server and ovtool run with this prefix, so they share the namespace where the
    // address lives.
    const QStringList inside{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), ns};

    SmtpTestServer server({.Host = address, .Account = QStringLiteral("lab:pw"), .Prefix = inside});
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    Configure(address, server.Port(), {QStringLiteral("ward@lab.example")}, QStringLiteral("lab"),
              QStringLiteral("pw"));

    // Without SMTP_ALLOW_PLAIN_LOGIN, ovtool connects but stops before authenticating: exit code
    // 3, the key is named on stderr, at least one connect is logged and no auth is logged.
    ProcessResult r = Ovtool({QStringLiteral("mail"), QStringLiteral("test")}, inside);
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    EXPECT_EQ(r.out, "Unable to send Email.\n");
    EXPECT_TRUE(r.err.contains("SMTP_ALLOW_PLAIN_LOGIN")) << r.err.toStdString();
    EXPECT_GE(server.Count(QStringLiteral("connect")), 1);
    EXPECT_EQ(server.Count(QStringLiteral("auth")), 0); // the password never went out

    // With the key set to 1, the same run logs in exactly once and succeeds.
    Set("SMTP_ALLOW_PLAIN_LOGIN", QStringLiteral("1"));
    r = Ovtool({QStringLiteral("mail"), QStringLiteral("test")}, inside);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(server.Count(QStringLiteral("auth lab ok")), 1);
}

// The install script puts the sample package into the program folder. SetUp then makes a watch
// folder and appends the watched-folder keys to SampleASTM.ini, so that ovtool watch picks files
// from that folder.
class OvtoolWatchMailTest : public OvtoolMailTest
{
protected:
    void SetUp() override
    {
        OvtoolMailTest::SetUp();
        const auto r = RunProcess(QStringLiteral("bash"),
                                  {QStringLiteral(OV_SAMPLE_PACKAGE "/install.sh"), home.Path()});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        watch = home.Path() + QStringLiteral("/watch");
        ASSERT_TRUE(QDir().mkpath(watch));
        QFile definition(home.File(QStringLiteral("Transformers/SampleASTM/SampleASTM.ini")));
        // Append keeps the keys that the install wrote; the added lines use CRLF like the rest of
        // the ini.
        ASSERT_TRUE(definition.open(QIODevice::Append));
        definition.write(QString(QStringLiteral("WatchedFolderPath=") + watch +
                                 QStringLiteral("\r\nEnableWatchedFolderPath=1\r\n"))
                             .toUtf8());
    }

    // The file is copied under a dot-prefixed name and then renamed in the same folder. The final
    // name therefore appears only once the copy is complete.
    void Drop(const QString& name, const char* fixture)
    {
        const QString hidden = watch + QStringLiteral("/.") + name;
        ASSERT_TRUE(
            QFile::copy(DataPath(QStringLiteral("sample_transformer/") + QLatin1String(fixture)), hidden));
        ASSERT_TRUE(QFile::rename(hidden, watch + QLatin1Char('/') + name));
    }

    // Counts plain files in a result subfolder of the watch folder, such as Reprocess_Files or
    // Transformed_Files. A folder that does not exist yet counts 0.
    int Count(const char* folder) const
    {
        return int(QDir(watch + QLatin1Char('/') + QLatin1String(folder)).entryList(QDir::Files).size());
    }

    // The channels are merged, so readAll returns stdout and stderr together for failure messages
    // and for StopWatching.
    void Start()
    {
        process.setProgram(QStringLiteral(OVTOOL_PATH));
        process.setArguments({QStringLiteral("watch")});
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
        ASSERT_TRUE(process.waitForStarted());
    }

    // Sends SIGTERM and waits up to 30 s; the returned text is whatever output was not read
    // before. The wait uses EXPECT, so a hang is reported and the test goes on.
    QString StopWatching()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        EXPECT_TRUE(process.waitForFinished(30000));
        return QString::fromUtf8(process.readAll());
    }

    QString watch;
    // The same QProcess is started again after StopWatching, and each start begins a new watching
    // period.
    QProcess process;
};

TEST_F(OvtoolWatchMailTest, SilentPartialRunsAreMailedOncePerWatchingPeriod)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    Configure(QStringLiteral("127.0.0.1"), server.Port(), {QStringLiteral("ward@lab.example")});
    // Two files needing configuration, dropped before the watch starts, lead to only one mail.
    Drop(QStringLiteral("needs1.txt"), "needs_configuration.txt");
    Drop(QStringLiteral("needs2.txt"), "needs_configuration.txt");
    Start();
    ASSERT_TRUE(WaitFor([&] { return Count("Reprocess_Files") == 2; })) << process.readAll().toStdString();
    ASSERT_TRUE(server.WaitForMessages(1));
    // A third such file in the same period must not add a mail; the size check after stopping
    // confirms one message.
    Drop(QStringLiteral("needs3.txt"), "needs_configuration.txt");
    ASSERT_TRUE(WaitFor([&] { return Count("Reprocess_Files") == 3; }));
    const QString out = StopWatching();
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString();

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1) << out.toStdString();
    // The header value is compared as raw bytes.
    EXPECT_EQ(messages[0].Header("Subject"), QByteArray("From Lumi Link - Watched Folder"));
    EXPECT_TRUE(messages[0].Body().startsWith(QStringLiteral(
        "Watched Folder in Silent Mode has detected that you have data need to be reprocess for Transformer "
        "Sample ASTM.\r\n")))
        << messages[0].Body().toStdString();

    // A new watching period mails again.
    Drop(QStringLiteral("needs4.txt"), "needs_configuration.txt");
    // The fourth file was dropped while nothing was watching; the new start is a new period, so a
    // second mail follows.
    Start();
    ASSERT_TRUE(WaitFor([&] { return Count("Reprocess_Files") == 4; }));
    ASSERT_TRUE(server.WaitForMessages(2));
    StopWatching();
    EXPECT_EQ(server.Messages().size(), 2);
}

TEST_F(OvtoolWatchMailTest, TransformingGoesOnWhileTheMailServerStalls)
{
    // The test relies on this server taking the connection without ever finishing the mail.
    SmtpTestServer server({.Mode = QStringLiteral("silent")});
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    Configure(QStringLiteral("127.0.0.1"), server.Port(), {QStringLiteral("ward@lab.example")});
    // A 600 s timeout keeps the mail hanging far longer than the test runs, so the transforming
    // must go on without waiting for it.
    Set("SMTP_SERVER_TIMEOUT", QStringLiteral("600"));
    Drop(QStringLiteral("needs.txt"), "needs_configuration.txt");
    Start();
    ASSERT_TRUE(WaitFor([&] { return server.Count(QStringLiteral("connect")) == 1; }))
        << process.readAll().toStdString();
    for (int i = 0; i < 3; ++i)
        Drop(QStringLiteral("good%1.txt").arg(i), "good.txt");
    // The three good files must be transformed within 30 s while the single connection is still
    // open.
    ASSERT_TRUE(WaitFor([&] { return Count("Transformed_Files") == 3; }, 30000))
        << process.readAll().toStdString();
    EXPECT_EQ(server.Count(QStringLiteral("connect")), 1); // the mail still hangs

    // Stopping must finish within 20 s despite the pending mail. The output must then report the
    // unsent mail as ended with the program.
    QElapsedTimer timer;
    timer.start();
    const QString out = StopWatching();
    EXPECT_LT(timer.elapsed(), 20000);
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(
        out.contains(QStringLiteral("E-mail \"From Lumi Link - Watched Folder\" to ward@lab.example was not "
                                    "sent: the program ended before it was sent.")))
        << out.toStdString();
}
