// The online client against the reference online server on loopback: requests, uploads, downloads,
// time-outs, the authenticated proxy and https.

#include "delivery/form_data.h"
#include "delivery/ie_communicate.h"
#include "foundation/obscure.h"
#include "foundation/prompter.h"
#include "tests/delivery/reference_server.h"
#include "tests/support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace ov::delivery;
using namespace ov::test;

namespace {

// Reads literals as UTF-8 so expectations such as "Orvane é" compare as the intended QString.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// Each test starts its own reference server on loopback; server_ is destroyed with the fixture.
class OnlineClient : public ::testing::Test
{
protected:
    void SetUp() override { EnsureCoreApplication(); }

    // The default starts only the http listener. TReferenceServer::Start's failure text is
    // streamed so a port or certificate problem shows up in the log.
    void StartServer(TReferenceServer::Listeners listeners = {true, false, false})
    {
        ASSERT_TRUE(server_.Start(listeners)) << server_.Error().toStdString();
    }

    // The listener name picks the URL, such as "http" or "https". The transformer page is always
    // built on the default Url(). The three passwords come from constants so the journal check can
    // search for them.
    TOnlineSettings Settings(const QString& listener = QStringLiteral("http")) const
    {
        TOnlineSettings s;
        s.Url = server_.Url(listener);
        s.ServerName = L("ZRTOSQL");
        s.DatabaseName = L("ORVANE_ZENTIQ");
        s.ServerId = L("sa");
        s.ServerPassword = L(kAccountPassword);
        s.UserName = L("labuser");
        s.UserPassword = L(kOperatorPassword);
        s.TransformerPageUrl = server_.Url() + L("transformers/tm_transformer.asp");
        return s;
    }

    // Takes the settings by value so it can wrap either the http or the https settings. It points
    // the authenticated proxy at the server's own proxy listener.
    TOnlineSettings Proxied(TOnlineSettings s) const
    {
        s.AuthenticatedProxy = true;
        s.ProxyServerName = L("127.0.0.1");
        s.ProxyServerPort = QString::number(server_.Port(QStringLiteral("proxy")));
        s.ProxyUserName = L("proxy user");
        s.ProxyPassword = L(kProxyPassword);
        return s;
    }

    // Sends a request and waits for its answer.
    static QString Ask(TIECommunicate& client, const std::function<void()>& send)
    {
        // The optional tells "no answer arrived" apart from an empty answer, which several tests
        // expect on purpose.
        std::optional<QString> answer;
        // Connects before sending so an answer emitted during send() is not missed.
        const auto c =
            QObject::connect(&client, &TIECommunicate::Answered, [&](const QString& a) { answer = a; });
        send();
        // WaitFor's result is ignored. On time-out the "<no answer>" text makes the comparison
        // fail visibly.
        WaitFor([&] { return answer.has_value(); }, 90000);
        // Disconnects because the lambda captures the stack variable answer by reference. A later
        // Answered from the same client would otherwise write into a dead frame.
        QObject::disconnect(c);
        return answer.value_or(L("<no answer>"));
    }

    // Returns nullopt when Downloaded never fires within 90 seconds. EXPECT_EQ(..., true) then
    // fails distinctly from a reported failure.
    static std::optional<bool> Download(TIECommunicate& client, const QString& url,
                                        const QString& destination)
    {
        std::optional<bool> result;
        const auto c = QObject::connect(&client, &TIECommunicate::Downloaded, [&](bool ok) { result = ok; });
        client.DownloadFile(url, destination);
        WaitFor([&] { return result.has_value(); }, 90000);
        QObject::disconnect(c);
        return result;
    }

    // An empty object lets callers use value() on it even before any request was logged.
    QJsonObject LastEntry() const
    {
        const QList<QJsonObject> journal = server_.Journal();
        return journal.isEmpty() ? QJsonObject() : journal.last();
    }

    // The journal never holds a password, clear or in the password text form.
    void ExpectNoPasswordsInJournal() const
    {
        // Searches the raw journal file rather than parsed entries, so a password in any field or
        // key is found.
        const QByteArray journal = ReadAll(server_.JournalFile());
        for (const char* secret : {kAccountPassword, kOperatorPassword, kProxyPassword}) {
            EXPECT_FALSE(journal.contains(secret)) << secret;
            // Also searches for the ObscureText form in Latin-1, since the client sends passwords
            // in that form.
            EXPECT_FALSE(journal.contains(ov::foundation::ObscureText(L(secret)).toLatin1())) << secret;
        }
    }

    TReferenceServer server_;
};

// Each journal field is a JSON array of name and raw value; this keeps the names in their order.
QStringList Names(const QJsonArray& fields)
{
    QStringList names;
    for (const QJsonValue& f : fields)
        names << f.toArray().at(0).toString();
    return names;
}

// Returns the still-encoded value of the first field with that name. "<missing>" keeps an absent
// field from matching an empty expectation.
QString Raw(const QJsonArray& fields, const QString& name)
{
    for (const QJsonValue& f : fields) {
        if (f.toArray().at(0).toString() == name)
            return f.toArray().at(1).toString();
    }
    return L("<missing>");
}

// Hex output compares directly with the journal's "sha256" string after toLatin1().
QByteArray Sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace

TEST_F(OnlineClient, ActionFieldsGoInOrderEncodedWithTheirPasswordsInTextForm)
{
    StartServer();
    {
        // The block scope destroys the first client before the second one is built.
        TIECommunicate client(Settings());
        const QString answer = Ask(client, [&] { client.SendAction(L("Check")); });
        EXPECT_EQ(answer, L("MC;OK")) << "the server revealed and accepted both passwords";
        EXPECT_EQ(client.InterpretAnswer(L("Check"), answer).Message, L("Connection is successful."));
        const QJsonObject entry = LastEntry();
        EXPECT_EQ(entry.value(L("content_type")).toString(), L("application/x-www-form-urlencoded"));
        const QJsonArray fields = entry.value(L("fields")).toArray();
        EXPECT_EQ(Names(fields), (QStringList{L("Server"), L("Database"), L("SvrUserID"), L("SvrEncPwd"),
                                              L("LoginUserID"), L("LoginEncPwd"), L("UseWindowsAut"),
                                              L("PrimaryLab"), L("Action"), L("Language"), L("XQVersion")}));
        // The server journals password fields as "(hidden)", so only the fact that they were sent
        // is checked here.
        EXPECT_EQ(Raw(fields, L("SvrEncPwd")), L("(hidden)"));
        EXPECT_EQ(Raw(fields, L("UseWindowsAut")), L("N"));
        EXPECT_EQ(Raw(fields, L("PrimaryLab")), L("0"));
        EXPECT_EQ(Raw(fields, L("Language")), L("en"));
        // Dots in the version are percent-encoded, so a version "1.2" would be sent as "1%2E2".
        EXPECT_EQ(Raw(fields, L("XQVersion")), QString::fromLatin1(OV_VERSION).replace(L("."), L("%2E")));
    }
    {
        TOnlineSettings s = Settings();
        // A space becomes %20 and "&" becomes %26. "é" becomes the single byte %E9, not two UTF-8
        // bytes.
        s.UserName = L("a b&c");
        s.DatabaseName = L("Orvane é");
        s.PrimaryLab = 12;
        s.UseWindowsAuthentication = true;
        TIECommunicate client(s);
        // A file argument adds TempFile as the twelfth field; its dot is encoded too.
        const QString answer = Ask(client, [&] { client.SendAction(L("DeleteLabSetup"), L("x y.xml")); });
        EXPECT_EQ(answer, L("MC;InvalidConnection"));
        const QJsonArray fields = LastEntry().value(L("fields")).toArray();
        EXPECT_EQ(Names(fields).size(), 12);
        EXPECT_EQ(Names(fields).last(), L("TempFile"));
        EXPECT_EQ(Raw(fields, L("LoginUserID")), L("a%20b%26c"));
        EXPECT_EQ(Raw(fields, L("Database")), L("Orvane%20%E9"));
        EXPECT_EQ(Raw(fields, L("UseWindowsAut")), L("Y"));
        EXPECT_EQ(Raw(fields, L("PrimaryLab")), L("12"));
        EXPECT_EQ(Raw(fields, L("TempFile")), L("x%20y%2Exml"));
    }
    // Runs after both clients so the requests of both are covered.
    ExpectNoPasswordsInJournal();
}

TEST_F(OnlineClient, TheAnswerIsTheVisibleTextOfThePageWhateverItsStatus)
{
    StartServer();
    struct Case
    {
        const char* rule;
        const char* answer;
    };
    const Case cases[] = {
        {R"("answer": "MC;Maintenance")", "MC;Maintenance"},
        {R"("answer": "MC;InvalidConnection")", "MC;InvalidConnection"},
        {R"("answer": "MC;NotAuthorized")", "MC;NotAuthorized"},
        {R"("answer": "MC;DatabaseError")", "MC;DatabaseError"},
        {R"("answer": "MC;QueryError")", "MC;QueryError"},
        {R"("answer": "MC;FileError")", "MC;FileError"},
        {R"("answer": "MC;UnknownLanguage")", "MC;UnknownLanguage"},
        {R"("answer": "MC;NotDone")", "MC;NotDone"},
        {R"("answer": "MC;NotExist")", "MC;NotExist"},
        {R"("answer": "EE;Server & database <down>")", "EE;Server & database <down>"},
        {R"("answer": "MM;Hello")", "MM;Hello"},
        {R"("answer": "XX;text")", "XX;text"},
        {R"("page": "raw", "answer": "<html><head><title>IIS</title></head><body><h1>Welcome</h1></body></html>")",
         "Welcome"},
        {R"("status": 500, "answer": "MC;OK")", "MC;OK"},
        {R"("page": "plain", "answer": "MC;OK;7")", "MC;OK;7"},
        {R"("status": 404, "page": "raw", "answer": "")", ""},
        {R"("close": true)", "Cannot connect to the server"},
    };
    for (const Case& c : cases) {
        // Each rule applies to action requests only. "answer", "page", "status" and "close" shape
        // the reply the client must read.
        server_.SetFaults(QByteArray(R"([{"match": {"kind": "action"}, )") + c.rule + "}]");
        TIECommunicate client(Settings());
        // A raw page gives its visible text only: "Welcome" without the title. A 500 status still
        // yields the body, an empty 404 yields empty text, and a closed connection yields the
        // connect-failure text.
        EXPECT_EQ(Ask(client, [&] { client.SendAction(L("Check")); }), L(c.answer)) << c.rule;
    }
    // Clears the rules so the final client meets no fault.
    server_.SetFaults("[]");
    // Nobody listening at all.
    TOnlineSettings s = Settings();
    // Nothing listens on port 1 of loopback; the answer equals the one for a closed connection.
    s.Url = L("http://127.0.0.1:1/");
    TIECommunicate client(s);
    EXPECT_EQ(Ask(client, [&] { client.SendAction(L("Check")); }), L("Cannot connect to the server"));
}

TEST_F(OnlineClient, UploadsCarryTheExactPartAndChainTheirTokens)
{
    StartServer();
    QTemporaryDir dir;
    // Uses EXPECT so the path is still returned when opening fails.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    };
    const QByteArray first = "Point|1|GLU\r\nSummary|x\r\n";
    const QString firstPath = write(L("run 1.txt"), first);
    // The double quote in this name must reach the server as %22.
    const QString secondPath = write(L("we\"ird.txt"), "Point|2\r\n");

    TIECommunicate client(Settings());
    // A token of "-1" starts a new batch, and such an upload carries no token.
    const QString answer1 = Ask(client, [&] { client.UploadFile(firstPath, L("-1")); });
    const TAnswer a1 = client.InterpretAnswer(L("StandardFile"), answer1);
    ASSERT_TRUE(a1.Success) << answer1.toStdString();
    const QString token1 = a1.Message;
    EXPECT_FALSE(token1.isEmpty());
    QJsonObject entry = LastEntry();
    EXPECT_FALSE(entry.contains(L("upload_error")))
        << entry.value(L("upload_error")).toString().toStdString();
    EXPECT_TRUE(entry.value(L("token")).isNull()) << "the first upload carries no token";
    // The journal shows the pipe-joined settings with passwords hidden. The real field name is
    // rebuilt below to check the body length.
    EXPECT_EQ(entry.value(L("field_name")).toString(),
              L("ZRTOSQL|ORVANE_ZENTIQ|sa|(hidden)|labuser|(hidden)|N|StandardFile|0"));
    EXPECT_EQ(entry.value(L("file_name")).toString(), firstPath);
    EXPECT_EQ(entry.value(L("sha256")).toString().toLatin1(), Sha256(first));
    const QString fieldName = L("ZRTOSQL|ORVANE_ZENTIQ|sa|") +
                              ov::foundation::ObscureText(L(kAccountPassword)) + L("|labuser|") +
                              ov::foundation::ObscureText(L(kOperatorPassword)) + L("|N|StandardFile|0");
    // The length must equal MultipartBody for the real field name. That shows the client sends
    // exactly that part and nothing more.
    EXPECT_EQ(entry.value(L("content_length")).toInteger(),
              MultipartBody(fieldName, firstPath, first).size());

    const QString answer2 = Ask(client, [&] { client.UploadFile(secondPath, token1); });
    const TAnswer a2 = client.InterpretAnswer(L("StandardFile"), answer2);
    ASSERT_TRUE(a2.Success) << answer2.toStdString();
    entry = LastEntry();
    EXPECT_EQ(entry.value(L("token")).toString(), token1);
    EXPECT_EQ(entry.value(L("file_name")).toString(), dir.filePath(L("we%22ird.txt")));
    // Each accepted upload answers a new token, which the next upload must carry.
    EXPECT_NE(a2.Message, token1);

    // A token that is no longer the latest of its batch is refused.
    const TAnswer a3 =
        client.InterpretAnswer(L("StandardFile"), Ask(client, [&] { client.UploadFile(firstPath, token1); }));
    EXPECT_FALSE(a3.Success);
    EXPECT_EQ(a3.Kind, TAnswerKind::Refused);

    // The server keeps what it accepted, byte for byte.
    const QString batch = token1.section(QLatin1Char('.'), 0, 0);
    EXPECT_EQ(ReadAll(server_.UploadsFolder() + L("/") + batch + L("/1_run 1.txt")), first);

    // Unreadable files and files holding the boundary are not sent: the answer is empty.
    const qsizetype requests = server_.Journal().size();
    // The content holds the multipart boundary line, so it cannot be sent as a single part.
    const QString boundary = write(L("b.txt"), "Point|\r\n--01234567890DEADBEEF09876543210--\r\n");
    EXPECT_EQ(Ask(client, [&] { client.UploadFile(dir.filePath(L("missing.txt")), L("-1")); }), QString());
    EXPECT_EQ(Ask(client, [&] { client.UploadFile(boundary, L("-1")); }), QString());
    EXPECT_EQ(server_.Journal().size(), requests);
    ExpectNoPasswordsInJournal();
}

TEST_F(OnlineClient, TimeOutCancelsBothTransports)
{
    // Starts http plus the proxy listener, since one pass uses the proxied settings.
    StartServer({.Http = true, .Https = false, .Proxy = true});
    // Delays each action far beyond the one-second time-out set below.
    server_.SetFaults(R"([{"match": {"kind": "action"}, "delay": 10}])");
    for (const bool direct : {false, true}) {
        // When direct is true the proxied settings are used; those select the direct transport, as
        // the proxy test checks. When false, the browser-like transport is used.
        TIECommunicate client(direct ? Proxied(Settings()) : Settings());
        client.SetTimeOut(1000);
        QElapsedTimer clock;
        clock.start();
        const QString answer = Ask(client, [&] { client.SendAction(L("Check")); });
        // A time-out answers with the same text as a user cancel, which interprets to "User
        // Canceled.".
        EXPECT_EQ(answer, L("User canceled")) << (direct ? "direct" : "browser");
        // An elapsed time under 8000 ms shows the request was abandoned rather than waited out.
        EXPECT_LT(clock.elapsed(), 8000) << (direct ? "direct" : "browser");
        EXPECT_EQ(client.InterpretAnswer(L("Check"), answer).Message, L("User Canceled."));
    }
}

TEST_F(OnlineClient, CancelAnswersUserCanceled)
{
    StartServer();
    server_.SetFaults(R"([{"match": {"kind": "action"}, "delay": 10}])");
    TIECommunicate client(Settings());
    // The client is the timer's context, so the cancel cannot fire after the client is gone. It
    // arrives 300 ms into the delayed request.
    QTimer::singleShot(300, &client, [&] { client.Cancel(); });
    EXPECT_EQ(Ask(client, [&] { client.SendAction(L("Check")); }), L("User canceled"));
    // The cancel flag stays set after the answer.
    EXPECT_TRUE(client.CancelRequested());
}

TEST_F(OnlineClient, TheDirectTransportGoesThroughTheAuthenticatedProxy)
{
    StartServer({.Http = true, .Https = true, .Proxy = true});
    {
        TIECommunicate client(Proxied(Settings()));
        // Authenticated proxy settings select the direct transport.
        EXPECT_TRUE(client.Direct());
        EXPECT_EQ(Ask(client, [&] { client.SendAction(L("Check")); }), L("MC;OK"));
    }
    QList<QJsonObject> journal = server_.Journal();
    // Re-reads the journal on every call, so later checks see entries added since.
    auto proxyEntries = [&] {
        QList<QJsonObject> found;
        for (const QJsonObject& e : server_.Journal()) {
            if (e.value(L("listener")).toString() == L("proxy"))
                found << e;
        }
        return found;
    };
    ASSERT_FALSE(proxyEntries().isEmpty());
    // The proxy accepted the proxy credentials from Proxied.
    EXPECT_EQ(proxyEntries().last().value(L("auth")).toString(), L("accepted"));

    // Through a CONNECT tunnel to the https listener, trusting its certificate.
    {
        // Reaching the https listener through the proxy needs a CONNECT tunnel. CaFile makes the
        // self-signed certificate trusted.
        TOnlineSettings s = Proxied(Settings(QStringLiteral("https")));
        s.CaFile = server_.CertificateFile();
        TIECommunicate client(s);
        EXPECT_EQ(Ask(client, [&] { client.SendAction(L("Check")); }), L("MC;OK"));
        EXPECT_EQ(proxyEntries().last().value(L("method")).toString(), L("CONNECT"));
    }

    // A refused proxy login: no answer, or the error's text in diagnostic mode.
    TOnlineSettings wrong = Proxied(Settings());
    wrong.ProxyPassword = L("not it");
    {
        TIECommunicate client(wrong);
        const QString answer = Ask(client, [&] { client.SendAction(L("Check")); });
        // A refused proxy login gives empty text, interpreted as NoUsableAnswer. The proxy logged
        // 407.
        EXPECT_EQ(answer, QString());
        EXPECT_EQ(client.InterpretAnswer(L("Check"), answer).Kind, TAnswerKind::NoUsableAnswer);
        EXPECT_EQ(proxyEntries().last().value(L("status")).toInt(), 407);
    }
    // Diagnostic mode puts the error text into the answer, yet neither the wrong nor the right
    // proxy password may appear in it.
    wrong.DebugInternet = true;
    {
        TIECommunicate client(wrong);
        const QString answer = Ask(client, [&] { client.SendAction(L("Check")); });
        EXPECT_FALSE(answer.isEmpty());
        EXPECT_FALSE(answer.contains(L("not it")));
        EXPECT_FALSE(answer.contains(L(kProxyPassword)));
    }
    // The browser-like transport never uses the proxy.
    const qsizetype proxied = proxyEntries().size();
    TIECommunicate plain(Settings());
    EXPECT_EQ(Ask(plain, [&] { plain.SendAction(L("Check")); }), L("MC;OK"));
    EXPECT_EQ(proxyEntries().size(), proxied);
    ExpectNoPasswordsInJournal();
}

TEST_F(OnlineClient, HttpsIsVerifiedAndNeverRedirectedToHttp)
{
    StartServer({.Http = true, .Https = true, .Proxy = false});
    {
        TIECommunicate client(Settings(QStringLiteral("https")));
        // Without CaFile the self-signed certificate fails verification and the connect-failure
        // text is returned.
        EXPECT_EQ(Ask(client, [&] { client.SendAction(L("Check")); }), L("Cannot connect to the server"))
            << "a self-signed certificate is refused";
    }
    TOnlineSettings trusted = Settings(QStringLiteral("https"));
    trusted.CaFile = server_.CertificateFile();
    {
        TIECommunicate client(trusted);
        EXPECT_EQ(Ask(client, [&] { client.SendAction(L("Check")); }), L("MC;OK"));
        EXPECT_EQ(LastEntry().value(L("listener")).toString(), L("https"));
    }
    // Makes the https listener answer 302 with a Location on the http listener.
    server_.SetFaults(QByteArray(R"([{"match": {"listener": "https"}, "status": 302, "answer": "",
                                   "headers": {"Location": ")") +
                      server_.Url().toLatin1() + R"(WCUtil.aspx"}}])");
    const qsizetype before = server_.Journal().size();
    TIECommunicate client(trusted);
    EXPECT_EQ(Ask(client, [&] { client.SendAction(L("Check")); }), L("Cannot connect to the server"));
    const QList<QJsonObject> journal = server_.Journal();
    // Exactly one new entry, the 302 itself, so the redirect to http was not followed.
    ASSERT_EQ(journal.size(), before + 1) << "the http page was never asked for";
    EXPECT_EQ(journal.last().value(L("status")).toInt(), 302);
}

TEST_F(OnlineClient, TransformerRequests)
{
    StartServer();
    TIECommunicate client(Settings());
    // The second argument is appended to the encoded version in XQVersion.
    QString answer = Ask(client, [&] { client.SendTransformerRequest(L("SampleASTM"), L("b")); });
    EXPECT_EQ(client.InterpretAnswer(L("DownloadTransformer"), answer).Message,
              L("SampleASTM;Files/vozi/SampleASTM_tmi.txt"));
    const QJsonArray fields = LastEntry().value(L("fields")).toArray();
    // Transformer requests send their own five fields in this order, not the action fields.
    EXPECT_EQ(Names(fields), (QStringList{L("TransformerID"), L("PrimaryLab"), L("Dovetail"), L("XQVersion"),
                                          L("Language")}));
    EXPECT_EQ(Raw(fields, L("Dovetail")), L("1"));
    EXPECT_EQ(Raw(fields, L("XQVersion")),
              QString::fromLatin1(OV_VERSION).replace(L("."), L("%2E")) + L("b"));
    // The reference server answers "Preparing" with NotDone and "-1" with NotExist; both count as
    // successes for DownloadTransformer.
    answer = Ask(client, [&] { client.SendTransformerRequest(L("Preparing")); });
    EXPECT_EQ(client.InterpretAnswer(L("DownloadTransformer"), answer).Message, L("NotDone"));
    answer = Ask(client, [&] { client.SendTransformerRequest(L("-1")); });
    EXPECT_EQ(client.InterpretAnswer(L("DownloadTransformer"), answer).Message, L("NotExist"));
}

TEST_F(OnlineClient, ARequestSentWithoutWaitingOutlivesItsClient)
{
    StartServer();
    server_.SetFaults(R"([{"match": {"action": "DeleteLabSetup"}, "delay": 1}])");
    auto client = std::make_unique<TIECommunicate>(Settings());
    // With the last argument false, Answered still fires with empty text, so Ask returns at once.
    EXPECT_EQ(Ask(*client, [&] { client->SendAction(L("DeleteLabSetup"), L("gone.xml"), false); }),
              QString());
    // Destroys the client while the server is still delaying the request.
    client.reset();
    // A DeleteLabSetup entry with a status shows the request completed on the server after its
    // client was gone.
    EXPECT_TRUE(WaitFor(
        [&] {
            const QJsonObject e = LastEntry();
            return e.value(L("action")).toString() == L("DeleteLabSetup") && e.contains(L("status"));
        },
        20000));
}

TEST_F(OnlineClient, DownloadsRetryWithFadAndKeepTheOldFileOnFailure)
{
    StartServer();
    QTemporaryDir dir;
    // The destination has no extension, so the executable check does not apply to it.
    const QString destination = dir.filePath(L("LK_QCDAO"));
    // ASSERT inside this void lambda returns only from the lambda, not from the test.
    auto writeOld = [&] {
        QFile f(destination);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("old");
    };
    writeOld();
    ov::foundation::TScriptedPrompter prompter;
    // The scripted prompter records messages instead of showing them; later checks count them.
    TIECommunicate client(Settings(), &prompter);
    const QString base = server_.Url();

    // A 404 (the server's own published database is taken away), then the ".fad" name.
    QFile::remove(server_.FilesFolder() + L("/WebConnect/scdb/LK_QCDAO.txt"));
    server_.WriteFile(L("WebConnect/scdb/LK_QCDAO.txt.fad"), "new database");
    EXPECT_EQ(Download(client, base + L("WebConnect/scdb/LK_QCDAO.txt"), destination), true);
    EXPECT_EQ(ReadAll(destination), QByteArray("new database"));
    QList<QJsonObject> journal = server_.Journal();
    ASSERT_GE(journal.size(), 2);
    // The next-to-last entry is the 404 of the plain name; the last is the ".fad" request.
    EXPECT_EQ(journal[journal.size() - 2].value(L("status")).toInt(), 404);
    EXPECT_EQ(journal.last().value(L("path")).toString(), L("/WebConnect/scdb/LK_QCDAO.txt.fad"));

    // Neither name: the old file stays, nothing else is left in the folder.
    writeOld();
    // When both names fail the result is false, the old content is kept, and no temporary or
    // hidden file is left beside it.
    EXPECT_EQ(Download(client, base + L("missing.txt"), destination), false);
    EXPECT_EQ(ReadAll(destination), QByteArray("old"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{L("LK_QCDAO")});
    // The download error keeps the status code, here 404.
    EXPECT_TRUE(client.LastDownloadError().contains(L("404"))) << client.LastDownloadError().toStdString();

    // A server error page is not the file.
    server_.WriteFile(L("error.txt"), "real");
    // The file exists, yet a 500 page with body "oops" must not replace the destination.
    server_.SetFaults(R"([{"match": {"kind": "download"}, "status": 500, "answer": "oops"}])");
    EXPECT_EQ(Download(client, base + L("error.txt"), destination), false);
    EXPECT_EQ(ReadAll(destination), QByteArray("old"));
    server_.SetFaults("[]");
    // The failures above are reported through the result only, without prompts.
    EXPECT_TRUE(prompter.Asked.isEmpty());

    // Not an http URL: reported, not retried.
    const qsizetype requests = server_.Journal().size();
    // A non-http URL gives one Error prompt and sends no request.
    EXPECT_EQ(Download(client, L("ftp://127.0.0.1/x"), destination), false);
    ASSERT_EQ(prompter.Asked.size(), 1);
    EXPECT_EQ(prompter.Asked[0].Kind, ov::foundation::MessageKind::Error);
    EXPECT_EQ(prompter.Asked[0].Text,
              L("The value entered for the URL setting does not begin with \"http://\""));
    EXPECT_EQ(server_.Journal().size(), requests);

    // Programs: not a Windows executable of 409600 bytes is dropped, one byte more is kept.
    server_.WriteFile(L("P/small.EXE"), QByteArray(409600, 'x'));
    server_.WriteFile(L("P/large.exe"), QByteArray(409601, 'x'));
    const QString program = dir.filePath(L("setup.exe"));
    EXPECT_EQ(Download(client, base + L("P/small.EXE"), program), false);
    EXPECT_FALSE(QFile::exists(program));
    ASSERT_EQ(prompter.Asked.size(), 2);
    EXPECT_EQ(prompter.Asked[1].Kind, ov::foundation::MessageKind::Information);
    EXPECT_TRUE(prompter.Asked[1].Text.startsWith(L("An error occurred while downloading.  Please contact")));
    EXPECT_EQ(Download(client, base + L("P/large.exe"), program), true);
    EXPECT_EQ(QFileInfo(program).size(), 409601);

    // A cancelled download is not tried again (a ".fad" attempt would be answered at once).
    server_.SetFaults(R"([{"match": {"path": "/error.txt.fad"}, "status": 404},
                          {"match": {"kind": "download"}, "delay": 3}])");
    writeOld();
    const qsizetype before = server_.Journal().size();
    // The one-second time-out cancels the delayed download.
    client.SetTimeOut(1000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(Download(client, base + L("error.txt"), destination), false);
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_EQ(ReadAll(destination), QByteArray("old"));
    // Waits for the delayed request to reach the journal. The count must then still be exactly one
    // more, so no ".fad" retry followed the cancel.
    EXPECT_TRUE(WaitFor([&] { return server_.Journal().size() == before + 1; }, 20000));
    EXPECT_EQ(server_.Journal().size(), before + 1) << "no \".fad\" attempt";
}
