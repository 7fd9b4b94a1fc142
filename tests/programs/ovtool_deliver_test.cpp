// ovtool deliver and the delivery of ovtool watch, against the reference online server (and the
// SMTP test server for the failure mail), with the sample Transformer installed in a temporary
// program folder.

#include "foundation/ini_manager.h"
#include "foundation/obscure.h"
#include "tests/delivery/reference_server.h"
#include "tests/delivery/smtp_test_server.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using namespace ov::test;

namespace {

// Shorthand that turns UTF-8 literal text into a QString.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// One record in the standard format; files holding it upload, while other text is reported as
// Invalid file.
const QByteArray kPoint = "Point|20240301080500|1|1|7|1001|2001|31|101|41|11|1|tech1||||98.5|\r\n";

// Names of plain files in a folder, sorted by name, so comparisons do not depend on directory
// order.
QStringList Files(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Drops only one trailing newline and keeps empty lines inside, so exact output lines and their
// order can be compared.
QStringList Lines(const QByteArray& out)
{
    QString text = QString::fromUtf8(out);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

class OvtoolDeliverTest : public ::testing::Test
{
protected:
    // Starts the reference server, installs the sample package into home, adds two definitions,
    // and writes the online settings into MAIN of ovctm.ini with both passwords obscured.
    void SetUp() override
    {
        EnsureCoreApplication();
        ASSERT_TRUE(server.Start()) << server.Error().toStdString();
        const auto r = RunProcess(L("bash"), {L(OV_SAMPLE_PACKAGE "/install.sh"), home.Path()});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // TM is the sample definition's output folder.
        tm = home.File(L("TM"));
        // "Sample B" writes into the same output folder, "Other" into its own.
        AddDefinition(L("SampleB"), L("Sample B"), tm);
        AddDefinition(L("Other"), L("Other"), home.File(L("OtherOut")));
        Set("USE_WITH_ZENTIQ_ONLINE", L("1"));
        Set("ZRT_WEB_URL", server.Url());
        Set("ZRT_WEB_SERVER_ID", L("sa"));
        Set("ZRT_WEB_SERVER_PASSWORD", ov::foundation::ObscureText(L(kAccountPassword)));
        Set("ZRT_WEB_USER_NAME", L("labuser"));
        Set("WEB_USER_PASSWORD", ov::foundation::ObscureText(L(kOperatorPassword)));
    }

    // Writes one key into section MAIN of ovctm.ini and asserts that the write succeeded.
    void Set(const char* key, const QString& value)
    {
        ov::foundation::TINIManager ini(home.File(L("ovctm.ini")));
        ASSERT_TRUE(ini.WriteString(L("MAIN"), QLatin1String(key), value));
    }

    // Writes into a definition's own file, Transformers/<section>/<section>.ini, under the section
    // of the same name.
    void SetDefinition(const QString& section, const char* key, const QString& value)
    {
        ov::foundation::TINIManager ini(
            home.File(L("Transformers/") + section + L("/") + section + L(".ini")));
        ASSERT_TRUE(ini.WriteString(section, QLatin1String(key), value));
    }

    // Creates a definition that reuses the sample's txml, grabber and formatter but has its own
    // output folder, and appends its INIFile entry to LKTRANS.INI.
    void AddDefinition(const QString& section, const QString& name, const QString& output)
    {
        const QString sample = home.File(L("Transformers/SampleASTM/"));
        const QString folder = home.File(L("Transformers/") + section + L("/"));
        QDir().mkpath(folder);
        QDir().mkpath(output);
        home.Write(L("Transformers/") + section + L("/") + section + L(".ini"),
                   ("[" + section + "]\r\nDisplayname=" + name + "\r\nTXMLFile=" + sample +
                    "sample_astm.txml\r\nGrabberPath=" + sample + "sample_astm_grabber\r\nFormatterPath=" +
                    sample + "sample_astm_formatter\r\nOutputPath=" + output + "\r\n")
                       .toUtf8());
        QFile registry(home.File(L("LKTRANS.INI")));
        ASSERT_TRUE(registry.open(QIODevice::Append));
        registry.write(("[" + section + "]\r\nINIFile=" + folder + section + ".ini\r\n").toUtf8());
    }

    // Runs deliver with optional names; every run also checks that neither password appears on
    // stdout or stderr.
    ProcessResult Deliver(const QStringList& names = {})
    {
        ProcessResult r = RunProcess(L(OVTOOL_PATH), QStringList{L("deliver")} + names, {}, 90000);
        for (const char* secret : {kAccountPassword, kOperatorPassword})
            EXPECT_FALSE(r.out.contains(secret) || r.err.contains(secret));
        return r;
    }

    // Journal entries of kind upload only, in journal order.
    QList<QJsonObject> Uploads() const
    {
        QList<QJsonObject> uploads;
        for (const QJsonObject& e : server.Journal()) {
            if (e.value(L("kind")).toString() == L("upload"))
                uploads.append(e);
        }
        return uploads;
    }

    TempProgramFolder home;
    TReferenceServer server;
    QString tm;
};

TEST_F(OvtoolDeliverTest, DeliversTheItemsOfTheNamedTransformers)
{
    // a_std.txt holds a valid record and b_std.txt does not; Other has a file of its own.
    home.Write(L("TM/a_std.txt"), kPoint);
    home.Write(L("TM/b_std.txt"), "not standard\r\n");
    home.Write(L("OtherOut/o_std.txt"), kPoint);
    QDir().mkpath(home.File(L("wB/Transform_Logs")));
    // SampleB's watched folder has a log for a_std.txt, which the delivery should extend.
    SetDefinition(L("SampleB"), "WatchedFolderPath", home.File(L("wB")));
    home.Write(L("wB/Transform_Logs/a_std.log"), "MM;ok\r\n");

    // Naming sample b in lower case selects Sample B, and because it shares TM with Sample ASTM
    // the header names both and both files go.
    ProcessResult r = Deliver({L("sample b")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Lines(r.out), QStringList({L("Connecting to WEB server ..."), L("[Sample ASTM / Sample B]"),
                                         L("Uploading a_std.txt ..."), L("Upload successfully."),
                                         L("Uploading b_std.txt ..."), L("Invalid file.")}));
    // Both files, valid or not, move to Uploaded_Files; the single journal upload shows that
    // b_std.txt never reached the server, and Other is untouched.
    EXPECT_EQ(Files(tm + L("/Uploaded_Files")), QStringList({L("a_std.txt"), L("b_std.txt")}));
    EXPECT_EQ(ReadAll(home.File(L("wB/Transform_Logs/a_std.log"))), "MM;ok\r\nUpload successfully.\r\n");
    EXPECT_EQ(Files(home.File(L("OtherOut"))), QStringList{L("o_std.txt")});
    EXPECT_EQ(Uploads().size(), 1);

    // Every item: only Other holds files now.
    r = Deliver();
    // With no names every item is delivered, and only Other still holds a file.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Lines(r.out), QStringList({L("Connecting to WEB server ..."), L("[Other]"),
                                         L("Uploading o_std.txt ..."), L("Upload successfully.")}));
    ASSERT_EQ(Uploads().size(), 2);
    EXPECT_TRUE(Uploads()[1].value(L("token")).isNull()); // a new run starts a new chain
}

TEST_F(OvtoolDeliverTest, EndsEarlyOrRefuses)
{
    home.Write(L("TM/a_std.txt"), kPoint);
    home.Write(L("TM/b_std.txt"), kPoint);

    // A refused upload: 3, the server's message last.
    server.SetFaults(R"([{"match": {"kind": "upload"}, "answer": "EE;Batch is locked"}])");
    // The server answers every upload with EE;Batch is locked, so deliver stops at the first file
    // with exit 3 and both files stay in TM.
    ProcessResult r = Deliver();
    EXPECT_EQ(r.exitCode, 3);
    // mid(1) skips the connecting line.
    EXPECT_EQ(Lines(r.out).mid(1), QStringList({L("[Sample ASTM / Sample B]"), L("Uploading a_std.txt ..."),
                                                L("Batch is locked")}));
    EXPECT_EQ(Files(tm), QStringList({L("a_std.txt"), L("b_std.txt")}));

    // Not possible: 1.
    r = Deliver({L("No Such Transformer")});
    // An unknown name exits 1 and is named on stderr.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("No Such Transformer")) << r.err.toStdString();
    // An empty operator password makes deliver exit 1 and ask for the online configuration.
    Set("WEB_USER_PASSWORD", {});
    r = Deliver();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Please configure Zentiq Online URL")) << r.err.toStdString();
    // With online use off, deliver exits 1 mentioning import, prints nothing on stdout, and moves
    // no file.
    Set("USE_WITH_ZENTIQ_ONLINE", L("0"));
    r = Deliver();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("import")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(Files(tm), QStringList({L("a_std.txt"), L("b_std.txt")}));
}

TEST_F(OvtoolDeliverTest, CtrlCIsStop)
{
    home.Write(L("TM/a_std.txt"), kPoint);
    // A 30-second delay keeps the upload in flight so the signal arrives midway through it.
    server.SetFaults(R"([{"match": {"kind": "upload"}, "delay": 30}])");
    QProcess process;
    process.start(L(OVTOOL_PATH), {L("deliver")});
    ASSERT_TRUE(process.waitForStarted());
    QByteArray out;
    // Collects stdout across reads until the upload line appears.
    ASSERT_TRUE(WaitFor([&] {
        out += process.readAllStandardOutput();
        return out.contains("Uploading a_std.txt ...");
    }));
    ::kill(pid_t(process.processId()), SIGINT);
    // SIGINT counts as stop: exit 3, User Canceled. as the last line, and the file stays in TM.
    ASSERT_TRUE(process.waitForFinished(20000));
    out += process.readAllStandardOutput();
    EXPECT_EQ(process.exitCode(), 3);
    EXPECT_EQ(Lines(out).last(), L("User Canceled."));
    EXPECT_EQ(Files(tm), QStringList{L("a_std.txt")});
}

TEST_F(OvtoolDeliverTest, AReadOnlyOlderCopyIsReplacedWithoutPrivileges)
{
    // What counts is the write permission on the folders, not the old copy's own mode.
    const QString user = UnprivilegedUser();
    // Needs root to chown home to an unprivileged user, and skips when ovtool cannot run as that
    // user.
    if (!RunningAsRoot() || user.isEmpty())
        GTEST_SKIP() << "needs root and an unprivileged user";
    if (RunProcess(L(OVTOOL_PATH), {L("--version")}, user).exitCode != 0)
        GTEST_SKIP() << "the build folder is not reachable for " << user.toStdString();
    home.Write(L("TM/a_std.txt"), kPoint);
    // An older copy already in Uploaded_Files, owned by the user after the chown but made
    // read-only for everyone.
    const QString old = home.Write(L("TM/Uploaded_Files/a_std.txt"), "old");
    ASSERT_EQ(RunProcess(L("chown"), {L("-R"), user, home.Path()}).exitCode, 0);
    ASSERT_TRUE(QFile::setPermissions(old, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Running as the user, delivery replaces the copy with kPoint because the folders are
    // writable, and TM ends up empty.
    const ProcessResult r = RunProcess(L(OVTOOL_PATH), {L("deliver")}, user, 90000);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(ReadAll(old), kPoint);
    EXPECT_TRUE(Files(tm).isEmpty());
}

// ---- ovtool watch delivers after every run ---------------------------------------------------------

TEST_F(OvtoolDeliverTest, WatchDeliversAfterEveryRunAndMailsAFailureOnce)
{
    // The SMTP test server receives the failure mail; the settings below name one sender and one
    // recipient.
    SmtpTestServer smtp;
    ASSERT_TRUE(smtp.Start()) << smtp.Error().toStdString();
    Set("SMTP_SERVER_ADDRESS", L("127.0.0.1"));
    Set("SMTP_SERVER_PORT", QString::number(smtp.Port()));
    Set("EMAIL_SENDER_ADDRESS", L("qc@lab.example"));
    Set("EMAIL_RECIPIENT_NUMBER", L("1"));
    Set("EMAIL_RECIPIENT_ADDRESS1", L("ward@lab.example"));
    const QString watch = home.File(L("watch"));
    QDir().mkpath(watch);
    // Turns on watching and AutoPost for SampleASTM on the watch folder.
    SetDefinition(L("SampleASTM"), "WatchedFolderPath", watch);
    SetDefinition(L("SampleASTM"), "EnableWatchedFolderPath", L("1"));
    SetDefinition(L("SampleASTM"), "AutoPost", L("1"));
    // Copies the sample file under a hidden dot name and then renames it, so the watcher only ever
    // sees a complete file.
    const auto drop = [&](const QString& name) {
        const QString hidden = watch + L("/.") + name;
        EXPECT_TRUE(QFile::copy(DataPath(L("sample_transformer/good.txt")), hidden));
        EXPECT_TRUE(QFile::rename(hidden, watch + L("/") + name));
    };

    QProcess process;
    // Merged channels put stdout and stderr into one buffer in the order they were written.
    process.setProcessChannelMode(QProcess::MergedChannels);
    const auto start = [&] {
        process.start(L(OVTOOL_PATH), {L("watch")});
        ASSERT_TRUE(process.waitForStarted());
    };
    QByteArray out;
    // Appends whatever is readable and returns the whole buffer.
    const auto read = [&] { return out += process.readAll(); };
    start();
    drop(L("good.txt"));
    // The transformed output good.txt.txt is uploaded and moved, and the watched folder's log ends
    // with the success line.
    ASSERT_TRUE(WaitFor([&] { return Files(tm + L("/Uploaded_Files")) == QStringList{L("good.txt.txt")}; }))
        << read().toStdString();
    ASSERT_TRUE(WaitFor([&] {
        return ReadAll(watch + L("/Transform_Logs/good.txt.log")).endsWith("Upload successfully.\r\n");
    }));
    EXPECT_TRUE(Files(tm).isEmpty());

    // A server slower than ZRT_WEB_TIME_OUT: the output stays, delivery goes off, one mail.
    Set("ZRT_WEB_TIME_OUT", L("1"));
    // A 1-second timeout against a 20-second delay cancels the upload, turns delivery off until
    // watching restarts, and sends one mail.
    server.SetFaults(R"([{"match": {"kind": "upload"}, "delay": 20}])");
    drop(L("slow1.txt"));
    ASSERT_TRUE(WaitFor([&] { return read().contains("stays off until watching starts again."); }))
        << out.toStdString();
    ASSERT_TRUE(smtp.WaitForMessages(1));
    drop(L("slow2.txt"));
    // slow2 is still transformed, making three files in Transformed_Files with good and slow1, but
    // it is not uploaded, so TM holds two outputs.
    ASSERT_TRUE(WaitFor([&] { return Files(watch + L("/Transformed_Files")).size() == 3; }))
        << read().toStdString();
    ASSERT_TRUE(WaitFor([&] { return Files(tm).size() == 2; }));
    ::kill(pid_t(process.processId()), SIGTERM);
    // SIGTERM ends watching, and it must exit 0.
    ASSERT_TRUE(process.waitForFinished(30000));
    read();
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(
        out.contains("Uploading slow1.txt.txt ...\nUser Canceled.\nAutomatic delivery of \"Sample ASTM\" "
                     "stays off until watching starts again.\n"))
        << out.toStdString();
    EXPECT_FALSE(out.contains("Uploading slow2.txt.txt")) << out.toStdString();
    EXPECT_EQ(Files(tm), QStringList({L("slow1.txt.txt"), L("slow2.txt.txt")}));
    const auto messages = smtp.Messages();
    // Exactly one mail was sent, even though two outputs were left waiting.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].Header("Subject"), QByteArray("From Lumi Link - Auto Post"));
    EXPECT_TRUE(messages[0].Body().startsWith(
        L("Auto post has detected that you have data need to be re-upload for Transformer Sample ASTM.")))
        << messages[0].Body().toStdString();

    // Watching anew: delivery is on again and takes what waits.
    Set("ZRT_WEB_TIME_OUT", L("30"));
    // After a restart with a normal timeout and no faults, delivery resumes and uploads slow1,
    // slow2 and next, making four with good, and no further mail is sent.
    server.SetFaults("[]");
    out.clear();
    start();
    drop(L("next.txt"));
    ASSERT_TRUE(WaitFor([&] { return Files(tm + L("/Uploaded_Files")).size() == 4; }))
        << read().toStdString();
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_TRUE(Files(tm).isEmpty());
    EXPECT_EQ(smtp.Messages().size(), 1);
}

} // namespace
