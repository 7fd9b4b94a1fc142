#pragma once
// The SMTP test server of tools/smtp_test_server for tests: started on a free port, stopped with
// the object, with what it saw (events, envelopes, messages) read from its store folder.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace ov::test {

struct SmtpServerOptions
{
    QString Mode = QStringLiteral("normal"); // normal, silent, garbage, close-in-data
    QString Host = QStringLiteral("127.0.0.1");
    QString Account;  // USER:PASSWORD for AUTH LOGIN
    QString CertFile; // with KeyFile: STARTTLS offered
    QString KeyFile;
    QStringList Prefix; // a command the server runs under ("ip netns exec NS")
};

struct SmtpMessage
{
    QJsonObject Envelope; // mail_from, rcpt_tos, ehlo, auth_user, tls
    QByteArray Data;      // as received, dot-unstuffed

    // The header lines before the first empty line (folded lines joined).
    QStringList Headers() const;
    // The value of the first header of that name, or nothing.
    std::optional<QByteArray> Header(const QByteArray& name) const;
    // The body decoded from quoted-printable, as UTF-8 text with CR LF line ends.
    QString Body() const;
};

class SmtpTestServer
{
public:
    explicit SmtpTestServer(SmtpServerOptions options = {});
    ~SmtpTestServer();
    SmtpTestServer(const SmtpTestServer&) = delete;
    SmtpTestServer& operator=(const SmtpTestServer&) = delete;

    // Starts and waits until it listens; false (with the reason in Error()) when it did not.
    bool Start();
    void Stop();
    int Port() const { return port_; }
    QString Error() const { return error_; }

    QStringList Events() const;
    int Count(const QString& eventPrefix) const;
    QList<SmtpMessage> Messages() const;
    bool WaitForMessages(int count, int timeoutMs = 20000) const;

private:
    SmtpServerOptions options_;
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    QString error_;
};

// A test CA and a server certificate for "localhost" and 127.0.0.1 signed by it, made with openssl
// once per process in a folder that lives as long as the process.
struct TestCertificates
{
    QString CaFile;
    QString CertFile;
    QString KeyFile;
};
std::optional<TestCertificates> MakeTestCertificates();

// A loopback port that nothing listens on (found by binding and closing).
int ClosedLoopbackPort();

} // namespace ov::test
