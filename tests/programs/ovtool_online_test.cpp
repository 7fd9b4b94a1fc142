// ovtool online ...: the online client verbs against the reference online server, run as a separate
// program on a temporary program folder.

#include "foundation/obscure.h"
#include "tests/delivery/reference_server.h"
#include "tests/support/test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace ov::test;

namespace {

// Every string literal in this file goes through L, which reads it as UTF-8.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// Runs ovtool with a 90 s limit and writes input to its standard input.
ProcessResult Ovtool(const QStringList& args, const QByteArray& input = {})
{
    return RunProcess(QStringLiteral(OVTOOL_PATH), args, {}, 90000, input);
}

// One "key=value" ini line with CRLF, encoded as UTF-8.
QByteArray Line(const QString& key, const QString& value)
{
    return (key + QLatin1Char('=') + value + QStringLiteral("\r\n")).toUtf8();
}

// ovctm.ini with the online settings of the reference server's site.
QByteArray OnlineIni(const QString& url, const QByteArray& extra = {})
{
    // Both passwords are stored obscured. extra lands before the download line, so extra keys stay
    // inside [MAIN]. The URL is joined without a slash, and Url() is used the same way at the
    // download calls.
    return "[MAIN]\r\n" + Line(L("ZRT_WEB_URL"), url) + Line(L("ZRT_WEB_SERVER_ID"), L("sa")) +
           Line(L("ZRT_WEB_SERVER_PASSWORD"), ov::foundation::ObscureText(L(kAccountPassword))) +
           Line(L("ZRT_WEB_USER_NAME"), L("labuser")) +
           Line(L("WEB_USER_PASSWORD"), ov::foundation::ObscureText(L(kOperatorPassword))) + extra +
           Line(L("DOWNLOAD_TRANSFORMER_SERVER_URL"), url + L("transformers/"));
}

// Everything before the first newline of stdout, or all of it when there is none.
QString FirstLine(const ProcessResult& r)
{
    return QString::fromUtf8(r.out).section(QLatin1Char('\n'), 0, 0);
}

class OvtoolOnline : public ::testing::Test
{
protected:
    // Every test of this fixture needs the reference server, and a failed start stops the test.
    void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.Error().toStdString(); }

    // Runs ovtool and checks that no password, clear or in text form, is in what it printed.
    ProcessResult Run(const QStringList& args, const QByteArray& input = {})
    {
        // Each secret is checked in clear and in obscured form on stdout and stderr, four checks
        // per secret. They are EXPECTs, so the result is still returned.
        ProcessResult r = Ovtool(args, input);
        for (const char* secret : {kAccountPassword, kOperatorPassword}) {
            for (const QByteArray& out : {r.out, r.err}) {
                EXPECT_FALSE(out.contains(secret)) << args.join(L(" ")).toStdString();
                EXPECT_FALSE(out.contains(ov::foundation::ObscureText(L(secret)).toLatin1()))
                    << args.join(L(" ")).toStdString();
            }
        }
        return r;
    }

    TempProgramFolder home_;
    TReferenceServer server_;
};

} // namespace

TEST(OvtoolOnlineInterpret, PrintsTheOutcomeAndTheMessage)
{
    struct Case
    {
        const char* purpose;
        const char* answer;
        int exitCode;
        const char* out;
    };
    // MC;OK gives a message that depends on the purpose or the text after OK. FN gives the file
    // name without its CRLF, and EE gives its text. An empty answer and an HTML page give two
    // different failure texts.
    const Case cases[] = {
        {"Check", "MC;OK\n", 0, "success\nConnection is successful.\n"},
        {"StandardFile", "MC;OK;abc.2", 0, "success\nabc.2\n"},
        {"LabSetup", "FN;lab.xml\r\n", 0, "success\nlab.xml\n"},
        {"Check", "EE;Locked", 1, "failure\nLocked\n"},
        {"Check", "", 1,
         "failure\nUnknown Response from Zentiq Online. The server may be temporarily unavailable... please "
         "try "
         "again later.\n"},
        {"Check", "<html>oops</html>", 1,
         "failure\nUnable to connect to the Server. Please verify the URL.\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = Ovtool({L("online"), L("interpret"), L(c.purpose)}, c.answer);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.answer;
        EXPECT_EQ(QString::fromUtf8(r.out), L(c.out)) << c.answer;
    }
    // Without a purpose, interpret ends with exit code 2.
    EXPECT_EQ(Ovtool({L("online"), L("interpret")}).exitCode, 2);
}

TEST_F(OvtoolOnline, CheckActionAndTheirFailures)
{
    home_.Write(L("ovctm.ini"), OnlineIni(server_.Url()));
    ProcessResult r = Run({L("online"), L("check")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(FirstLine(r), L("Connection is successful."));

    // FN announces the lab setup file, which the server then deletes on request.
    r = Run({L("online"), L("action"), L("LabSetup")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString name = FirstLine(r);
    EXPECT_TRUE(name.startsWith(L("LabSetup_0_")));
    EXPECT_TRUE(QFileInfo::exists(server_.FilesFolder() + L("/WebConnect/") + name));
    // The name printed by LabSetup is passed back as --temp-file, and the file must be gone
    // afterwards.
    r = Run({L("online"), L("action"), L("DeleteLabSetup"), L("--temp-file"), name});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(server_.FilesFolder() + L("/WebConnect/") + name));

    // Refused by the server: 1; no usable answer: 3.
    server_.SetFaults(R"([{"match": {"kind": "action"}, "answer": "MC;NotAuthorized", "times": 1},
                         {"match": {"kind": "action"}, "answer": "XX;what", "times": 1},
                         {"match": {"kind": "action"}, "delay": 10}])");
    // The faults are used in order: NotAuthorized gives exit code 1 and the operator message, and
    // "XX" gives exit code 3. The last rule has no times limit and delays every later action.
    r = Run({L("online"), L("check")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(FirstLine(r), L("Invalid Operator User Name or Password."));
    r = Run({L("online"), L("check")});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(FirstLine(r), L("Unable to connect to the Server. Please verify the URL."));
    QElapsedTimer clock;
    clock.start();
    // With --timeout 1 the delayed answer is abandoned as "User Canceled." well under 8 s.
    r = Run({L("online"), L("check"), L("--timeout"), L("1")});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(FirstLine(r), L("User Canceled."));
    EXPECT_LT(clock.elapsed(), 8000);
    // A timeout that is not a number is a usage error, exit code 2.
    EXPECT_EQ(Run({L("online"), L("check"), L("--timeout"), L("x")}).exitCode, 2);

    // Diagnostic mode shows the raw answer of failures, but still no password.
    server_.SetFaults(R"([{"match": {"kind": "action"}, "answer": "EE;Kaputt"}])");
    // DEBUG_INTERNET=1 adds an "answer:" line with the raw reply after the message.
    home_.Write(L("ovctm.ini"), OnlineIni(server_.Url(), "DEBUG_INTERNET=1\r\n"));
    r = Run({L("online"), L("check")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(QString::fromUtf8(r.out), L("Kaputt\nanswer: EE;Kaputt\n"));
}

TEST_F(OvtoolOnline, IncompleteSettingsAreRefused)
{
    // The server id and both passwords are missing, so each verb is refused with exit code 1. The
    // empty journal shows that no request reached the server, and uploading the ini leaves it
    // unchanged.
    const QByteArray ini =
        "[MAIN]\r\n" + Line(L("ZRT_WEB_URL"), server_.Url()) + Line(L("ZRT_WEB_USER_NAME"), L("x"));
    const QString path = home_.Write(L("ovctm.ini"), ini);
    for (const QStringList& args :
         {QStringList{L("online"), L("check")}, QStringList{L("online"), L("action"), L("CodeList")},
          QStringList{L("online"), L("upload"), path}}) {
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.exitCode, 1) << args.join(L(" ")).toStdString();
        EXPECT_TRUE(r.err.contains("Please configure Zentiq Online URL and Zentiq Online Server Database."));
    }
    EXPECT_TRUE(server_.Journal().isEmpty());
    EXPECT_EQ(ReadAll(path), ini);
}

TEST_F(OvtoolOnline, UploadsChainTheirTokens)
{
    // PRIMARY_LAB=12 ends the first upload's field name. A second upload with --token instead ends
    // it with "|12|XQ<token>XQ".
    home_.Write(L("ovctm.ini"), OnlineIni(server_.Url(), "PRIMARY_LAB=12\r\n"));
    const QString first = home_.Write(L("TM/a.txt"), "Point|1\r\n");
    const QString second = home_.Write(L("TM/b.txt"), "Point|2\r\n");
    ProcessResult r = Run({L("online"), L("upload"), first});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString token = FirstLine(r);
    EXPECT_FALSE(token.isEmpty());
    EXPECT_TRUE(server_.Journal().last().value(L("field_name")).toString().endsWith(L("|StandardFile|12")));
    r = Run({L("online"), L("upload"), second, L("--token"), token});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(
        server_.Journal().last().value(L("field_name")).toString().endsWith(L("|12|XQ") + token + L("XQ")));
    // A token works once; reusing it gives exit code 1. A missing file gives exit code 2.
    r = Run({L("online"), L("upload"), second, L("--token"), token});
    EXPECT_EQ(r.exitCode, 1) << "a used token";
    EXPECT_EQ(FirstLine(r), L("Unknown batch token"));
    EXPECT_EQ(Run({L("online"), L("upload"), home_.File(L("missing.txt"))}).exitCode, 2);
}

TEST_F(OvtoolOnline, TransformerRequestsAndDownloads)
{
    home_.Write(L("ovctm.ini"), OnlineIni(server_.Url()));
    // A known transformer answers "name;path", and the id -1 answers NotExist.
    ProcessResult r = Run({L("online"), L("transformer"), L("SampleASTM")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(FirstLine(r), L("SampleASTM;Files/vozi/SampleASTM_tmi.txt"));
    r = Run({L("online"), L("transformer"), L("-1")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(FirstLine(r), L("NotExist"));

    // The server file carries the .fad suffix, and the download URL without it yields that content
    // in the destination.
    server_.WriteFile(L("Files/vozi/SampleASTM_tmi.txt.fad"), "[SampleASTM]\r\n");
    const QString destination = home_.Write(L("SampleASTM_tmi.tmp"), "old");
    r = Run({L("online"), L("download"), server_.Url() + L("Files/vozi/SampleASTM_tmi.txt"), destination});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ReadAll(destination), QByteArray("[SampleASTM]\r\n"));

    // The destination is reset to "old". Both a 404 and a non-http URL give exit code 3 and leave
    // it untouched.
    home_.Write(L("SampleASTM_tmi.tmp"), "old");
    r = Run({L("online"), L("download"), server_.Url() + L("Files/none.txt"), destination});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.contains("404")) << r.err.toStdString();
    EXPECT_EQ(ReadAll(destination), QByteArray("old"));

    r = Run({L("online"), L("download"), L("ftp://127.0.0.1/x"), destination});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.contains("does not begin with \"http://\"")) << r.err.toStdString();
    EXPECT_EQ(ReadAll(destination), QByteArray("old"));
}

TEST(OvtoolOnlineHttps, TheServerIsTrustedThroughZrtWebCaFile)
{
    TReferenceServer server;
    ASSERT_TRUE(server.Start({false, true, false})) << server.Error().toStdString();
    TempProgramFolder home;
    QByteArray ini = OnlineIni(server.Url(QStringLiteral("https")));
    home.Write(L("ovctm.ini"), ini);
    ProcessResult r = Ovtool({L("online"), L("check")});
    // Without a CA file, the server's self-signed certificate is refused with the connect message.
    EXPECT_EQ(r.exitCode, 3) << "a self-signed certificate is refused";
    EXPECT_EQ(FirstLine(r), L("Unable to connect to the Server. Please verify the URL."));

    QFile::copy(server.CertificateFile(), home.File(L("lab-ca.pem")));
    // QByteArray::replace changes ini in place, so the CA key goes right after the section header.
    // The relative name matches the copy in the program folder.
    home.Write(L("ovctm.ini"), ini.replace("[MAIN]\r\n", "[MAIN]\r\nZRT_WEB_CA_FILE=lab-ca.pem\r\n"));
    r = Ovtool({L("online"), L("check")});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(FirstLine(r), L("Connection is successful."));
}
