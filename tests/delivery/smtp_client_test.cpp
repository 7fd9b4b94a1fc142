// SendOne against the SMTP test server on loopback: what arrives, logins, TLS, servers that fail,
// and input that must never reach the server.

#include "delivery/smtp_client.h"

#include "tests/delivery/smtp_test_server.h"
#include "tests/support/test_support.h"

#include <QElapsedTimer>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace ov::delivery;
using namespace ov::test;

namespace {

// Used both as envelope sender and as the expected From and Sender headers.
const QString kSender = QStringLiteral("qc@lab.example");

class SmtpClientTest : public ::testing::Test
{
protected:
    void SetUp() override { EnsureCoreApplication(); }

    // Starts a server; the test fails when it cannot.
    void Start(SmtpTestServer& server) { ASSERT_TRUE(server.Start()) << server.Error().toStdString(); }

    // Points a TSmtpServer at the test server's port with a 10 s time-out; host is overridable so
    // certificate tests can dial "localhost" or another address for the same server.
    static TSmtpServer Server(const SmtpTestServer& server, const QString& host = QStringLiteral("127.0.0.1"))
    {
        TSmtpServer s;
        s.Host = host;
        s.Port = server.Port();
        s.TimeoutSeconds = 10;
        return s;
    }
};

} // namespace

// Each SendOne call makes one connection with one recipient, so two calls must give two separate
// messages, each listing one address.
TEST_F(SmtpClientTest, TwoRecipientsGetTwoMailsWithOneAddressEach)
{
    SmtpTestServer server;
    Start(server);
    // The lone "." and ".." lines must come back unchanged, which checks that a dot line neither
    // ends the DATA section early nor keeps an extra dot; the last line adds non-ASCII text.
    const QStringList body{QStringLiteral("first line"), QStringLiteral("."), QStringLiteral(".."),
                           QStringLiteral("Gr\u00fc\u00dfe aus dem Labor \u20ac")};
    for (const QString& to : {QStringLiteral("ward1@lab.example"), QStringLiteral("ward2@lab.example")}) {
        const TSendOutcome sent =
            SendOne(Server(server), body, QStringLiteral("Ger\u00e4t \"A\" lost"), to, kSender);
        EXPECT_EQ(sent.Result, TSendResult::Sent) << sent.Reason.toStdString();
    }
    // Asserted first so the loop below never indexes past the received messages.
    ASSERT_TRUE(server.WaitForMessages(2));
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const SmtpMessage& m = messages[i];
        const QString to = QStringLiteral("ward%1@lab.example").arg(i + 1);
        EXPECT_EQ(m.Envelope.value(QStringLiteral("mail_from")).toString(), kSender);
        EXPECT_EQ(m.Envelope.value(QStringLiteral("rcpt_tos")).toArray().size(), 1);
        EXPECT_EQ(m.Envelope.value(QStringLiteral("rcpt_tos")).toArray().first().toString(), to);
        EXPECT_EQ(m.Envelope.value(QStringLiteral("ehlo")).toString(), EhloName());
        // Header returns an optional byte array, so an absent header compares unequal instead of
        // empty.
        EXPECT_EQ(m.Header("To"), to.toLatin1());
        EXPECT_EQ(m.Header("From"), kSender.toLatin1());
        EXPECT_EQ(m.Header("Sender"), kSender.toLatin1());
        EXPECT_TRUE(m.Header("Date").has_value());
        EXPECT_TRUE(m.Header("Message-ID").has_value());
        EXPECT_FALSE(m.Header("X-Library").has_value());
        // Expected body is the lines joined by CRLF plus a closing CRLF, e.g. "first
        // line\r\n.\r\n..\r\nGrüße…\r\n".
        EXPECT_EQ(m.Body(), body.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    }
    // No RSET means each mail went through in one transaction without a reset.
    EXPECT_EQ(server.Count(QStringLiteral("rset")), 0);
}

TEST_F(SmtpClientTest, LoginResultsAndAnEmptyPasswordThatNeverConnects)
{
    // Account is given as user and password separated by a colon: user "lab", password "s3cret
    // pass".
    SmtpTestServer server({.Account = QStringLiteral("lab:s3cret pass")});
    Start(server);
    TSmtpServer s = Server(server);
    s.RequireAuthentication = true;
    s.UserName = QStringLiteral("lab");

    // Without a password: -2 at once, nothing dialled.
    TSendOutcome sent =
        SendOne(s, {QStringLiteral("x")}, QStringLiteral("s"), QStringLiteral("a@b.c"), kSender);
    EXPECT_EQ(sent.Result, TSendResult::AuthenticationFailed);
    // Zero connections proves the empty password was rejected before any dialling.
    EXPECT_EQ(server.Count(QStringLiteral("connect")), 0);

    s.Password = QStringLiteral("wrong");
    sent = SendOne(s, {QStringLiteral("x")}, QStringLiteral("s"), QStringLiteral("a@b.c"), kSender);
    EXPECT_EQ(sent.Result, TSendResult::AuthenticationFailed) << sent.Reason.toStdString();
    // The reason text must not echo the password that was sent.
    EXPECT_FALSE(sent.Reason.contains(QStringLiteral("wrong")));
    // Exactly one failed login on the server, so the client did not retry with the wrong password.
    EXPECT_EQ(server.Count(QStringLiteral("auth lab failed")), 1);
    EXPECT_TRUE(server.Messages().isEmpty());

    // On loopback a login without TLS is allowed.
    s.Password = QStringLiteral("s3cret pass");
    // Same settings with the right password: the mail goes through and the envelope records who
    // logged in.
    sent = SendOne(s, {QStringLiteral("x")}, QStringLiteral("s"), QStringLiteral("a@b.c"), kSender);
    EXPECT_EQ(sent.Result, TSendResult::Sent) << sent.Reason.toStdString();
    ASSERT_TRUE(server.WaitForMessages(1));
    EXPECT_EQ(server.Messages().first().Envelope.value(QStringLiteral("auth_user")).toString(),
              QStringLiteral("lab"));
}

TEST_F(SmtpClientTest, StartTlsIsUsedAndTheCertificateVerified)
{
    const auto certificates = MakeTestCertificates();
    ASSERT_TRUE(certificates) << "openssl could not make the test certificates";
    SmtpTestServer server({.Account = QStringLiteral("lab:pw"),
                           .CertFile = certificates->CertFile,
                           .KeyFile = certificates->KeyFile});
    Start(server);
    // Both hosts are named by the test certificate; only the CA decides the third case, which has
    // no CaFile and so cannot verify the chain.
    struct
    {
        const char* host;
        bool trusted; // the test CA given
        TSendResult expected;
    } const cases[] = {
        {"localhost", true, TSendResult::Sent},
        {"127.0.0.1", true, TSendResult::Sent},
        {"localhost", false, TSendResult::NotSent}, // unknown CA
    };
    int sentCount = 0;
    for (const auto& c : cases) {
        TSmtpServer s = Server(server, QString::fromLatin1(c.host));
        s.RequireAuthentication = true;
        s.UserName = QStringLiteral("lab");
        s.Password = QStringLiteral("pw");
        if (c.trusted)
            s.CaFile = certificates->CaFile;
        const TSendOutcome sent =
            SendOne(s, {QStringLiteral("x")}, QStringLiteral("s"), QStringLiteral("a@b.c"), kSender);
        EXPECT_EQ(sent.Result, c.expected) << c.host << " " << sent.Reason.toStdString();
        // Counts actual sends so the wait below asks only for messages that can arrive; with the
        // expected results that is 2.
        sentCount += sent.Result == TSendResult::Sent ? 1 : 0;
    }
    ASSERT_TRUE(server.WaitForMessages(sentCount));
    // Every delivered message went over TLS, even though both hosts are loopback, where a login
    // without TLS is allowed.
    for (const SmtpMessage& m : server.Messages())
        EXPECT_TRUE(m.Envelope.value(QStringLiteral("tls")).toBool());
    // The refused certificate got no login.
    EXPECT_EQ(server.Count(QStringLiteral("auth lab ok")), sentCount);
    // At least, not equal: the refused case may issue STARTTLS before the certificate check fails.
    EXPECT_GE(server.Count(QStringLiteral("starttls")), sentCount);
}

TEST_F(SmtpClientTest, AHostNameTheCertificateDoesNotNameIsRefused)
{
    const auto certificates = MakeTestCertificates();
    ASSERT_TRUE(certificates);
    SmtpTestServer server({.Host = QStringLiteral("127.0.0.2"),
                           .CertFile = certificates->CertFile,
                           .KeyFile = certificates->KeyFile});
    Start(server);
    TSmtpServer s = Server(server, QStringLiteral("127.0.0.2"));
    s.CaFile = certificates->CaFile;
    const TSendOutcome sent =
        SendOne(s, {QStringLiteral("x")}, QStringLiteral("s"), QStringLiteral("a@b.c"), kSender);
    EXPECT_EQ(sent.Result, TSendResult::NotSent);
    EXPECT_TRUE(server.Messages().isEmpty());
}

TEST_F(SmtpClientTest, FailingServersGiveNotSentInBoundedTime)
{
    struct
    {
        // The mode string picks a misbehaving server; the empty one leaves the optional unset and
        // dials a closed port instead.
        const char* mode; // empty: a closed port
    } const cases[] = {{""}, {"silent"}, {"garbage"}, {"close-in-data"}};
    for (const auto& c : cases) {
        std::optional<SmtpTestServer> server;
        TSmtpServer s;
        s.Host = QStringLiteral("127.0.0.1");
        // 2 s per answer keeps every case far below the 20 s bound checked below.
        s.TimeoutSeconds = 2;
        if (*c.mode) {
            server.emplace(SmtpServerOptions{.Mode = QString::fromLatin1(c.mode)});
            Start(*server);
            s.Port = server->Port();
        } else {
            s.Port = ClosedLoopbackPort();
        }
        QElapsedTimer timer;
        timer.start();
        // A 5000-character body line, so the close-in-data case has data to be cut off in.
        const TSendOutcome sent = SendOne(s, {QString(5000, QLatin1Char('y'))}, QStringLiteral("s"),
                                          QStringLiteral("a@b.c"), kSender);
        EXPECT_EQ(sent.Result, TSendResult::NotSent) << c.mode;
        EXPECT_FALSE(sent.Reason.isEmpty()) << c.mode;
        // Bounded by the time-out (each answer 2 s, the whole mail 8 s), not by the default 30 s.
        EXPECT_LT(timer.elapsed(), 20000) << c.mode;
        // At least one connection shows the server's behaviour, not an earlier check in the
        // client, caused the failure.
        if (server) {
            EXPECT_GE(server->Count(QStringLiteral("connect")), 1) << c.mode;
        }
    }
}

TEST_F(SmtpClientTest, InjectionThroughAddressesNeverConnectsAndSubjectsStayOneHeader)
{
    SmtpTestServer server;
    Start(server);
    // Addresses carrying CR/LF, a comma-separated second address and an empty local part; each
    // must be refused before connecting.
    const QStringList badRecipients{
        QStringLiteral("ward@lab.example>\r\nRSET\r\nRCPT TO:<evil@example.org"),
        QStringLiteral("ward@lab.example\nRCPT TO:<evil@example.org>"),
        QStringLiteral("ward@lab.example, evil@example.org"),
        QStringLiteral("@lab.example"),
    };
    for (const QString& to : badRecipients) {
        const TSendOutcome sent =
            SendOne(Server(server), {QStringLiteral("x")}, QStringLiteral("s"), to, kSender);
        EXPECT_EQ(sent.Result, TSendResult::NotSent) << to.toStdString();
    }
    const TSendOutcome badSender =
        SendOne(Server(server), {QStringLiteral("x")}, QStringLiteral("s"),
                QStringLiteral("ward@lab.example"), QStringLiteral("qc@lab.example>\r\nRSET"));
    EXPECT_EQ(badSender.Result, TSendResult::NotSent);
    // A host that would change the URL is refused too.
    TSmtpServer evilHost = Server(server, QStringLiteral("127.0.0.1/evil@x"));
    EXPECT_EQ(SendOne(evilHost, {}, QStringLiteral("s"), QStringLiteral("a@b.c"), kSender).Result,
              TSendResult::NotSent);
    // Checked only after all bad inputs, so zero proves none of them reached the server.
    EXPECT_EQ(server.Count(QStringLiteral("connect")), 0);

    // Subject and body both try to add a Bcc header and, through an empty line, a fake body.
    const QString subject = QStringLiteral("Device A\r\nBcc: evil@example.org\r\n\r\nfake body");
    const TSendOutcome sent = SendOne(Server(server), {QStringLiteral("Body\r\nBcc: evil@example.org")},
                                      subject, QStringLiteral("ward@lab.example"), kSender);
    ASSERT_EQ(sent.Result, TSendResult::Sent) << sent.Reason.toStdString();
    ASSERT_TRUE(server.WaitForMessages(1));
    const SmtpMessage m = server.Messages().first();
    EXPECT_FALSE(m.Header("Bcc").has_value());
    // Each CR and LF becomes one space: "\r\n" gives two spaces and "\r\n\r\n" four, so the
    // subject stays one header line.
    EXPECT_EQ(m.Header("Subject"), QByteArray("Device A  Bcc: evil@example.org    fake body"));
    EXPECT_EQ(m.Envelope.value(QStringLiteral("rcpt_tos")).toArray().size(), 1);
    // One RCPT and no RSET: the Bcc text added no recipient.
    EXPECT_EQ(server.Count(QStringLiteral("rcpt")), 1);
    EXPECT_EQ(server.Count(QStringLiteral("rset")), 0);
}

TEST_F(SmtpClientTest, LoopbackHostsAndEhloName)
{
    EXPECT_TRUE(IsLoopbackHost(QStringLiteral("localhost")));
    EXPECT_TRUE(IsLoopbackHost(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(IsLoopbackHost(QStringLiteral("127.9.8.7")));
    EXPECT_TRUE(IsLoopbackHost(QStringLiteral("::1")));
    EXPECT_TRUE(IsLoopbackHost(QStringLiteral("[::1]")));
    EXPECT_FALSE(IsLoopbackHost(QStringLiteral("10.0.0.1")));
    EXPECT_FALSE(IsLoopbackHost(QStringLiteral("localhost.example.org")));
    EXPECT_FALSE(IsLoopbackHost(QStringLiteral("128.0.0.1")));
    // The EHLO name must be one non-empty token without spaces.
    EXPECT_FALSE(EhloName().isEmpty());
    EXPECT_FALSE(EhloName().contains(QLatin1Char(' ')));
}
