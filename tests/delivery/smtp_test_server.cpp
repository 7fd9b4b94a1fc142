/*
 * Runs an external SMTP test server as a child Python process and reads back what it recorded.
 * Start builds the command line from SmtpServerOptions, launches it behind an optional prefix
 * command, and waits until the server writes its chosen port into a file inside a private
 * QTemporaryDir. Stop, which the destructor also runs, terminates the process and kills it if
 * needed. The store subfolder of that same directory is the state shared with the server: Events
 * reads events.log, Messages reads numbered .json/.eml pairs, and SmtpMessage splits one stored
 * message into unfolded headers and a decoded body. MakeTestCertificates and ClosedLoopbackPort
 * are standalone helpers for TLS and refused-connection tests.
 */
#include "tests/delivery/smtp_test_server.h"

#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::test {
namespace {

// Gives the value 0 to 15 of one hex digit in either case, or -1 for any other character, so the
// caller can tell a malformed escape apart.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Handles three cases for '=': a soft break, a valid escape, or a literal. For example "a=3Db"
// becomes "a=b", "x=\r\ny" becomes "xy", and "=G1" is copied unchanged because 'G' is not a hex
// digit.
QByteArray DecodeQuotedPrintable(const QByteArray& text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '=') {
            out.append(c);
            continue;
        }
        // An '=' directly before CR LF joins two lines: the '=' and the CR LF are both dropped.
        if (text.mid(i + 1, 2) == "\r\n") { // soft break
            i += 2;
            continue;
        }
        // The bounds checks make a trailing "=" or "=4" at the end of the text come out literally
        // instead of reading past the end.
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            out.append(c);
            continue;
        }
        // Bytes are emitted one at a time, so "=C3=A9" yields the two bytes 0xC3 0xA9, which Body
        // later reads as one UTF-8 character.
        out.append(char(high * 16 + low));
        i += 2;
    }
    return out;
}

} // namespace

// The header block ends at the first CR LF CR LF; with none, the whole Data counts as headers.
// Splitting on LF and then dropping a trailing CR also accepts bare-LF lines. A line that starts
// with a space or tab is appended, whitespace included, to the previous header; if no header
// precedes it, it becomes its own entry.
QStringList SmtpMessage::Headers() const
{
    const qsizetype end = Data.indexOf("\r\n\r\n");
    QStringList headers;
    for (const QByteArray& line : Data.left(end < 0 ? Data.size() : end).split('\n')) {
        QByteArray text = line;
        if (text.endsWith('\r'))
            text.chop(1);
        if ((text.startsWith(' ') || text.startsWith('\t')) && !headers.isEmpty())
            headers.last() += QString::fromLatin1(text);
        else
            headers.append(QString::fromLatin1(text));
    }
    return headers;
}

// Matches the name plus ':' case-insensitively and returns only the first match, trimmed. For
// example, "Subject" against "subject:  Hi " gives "Hi". The Latin-1 conversion mirrors the one in
// Headers, so the raw bytes come back unchanged.
std::optional<QByteArray> SmtpMessage::Header(const QByteArray& name) const
{
    for (const QString& header : Headers()) {
        if (header.startsWith(QString::fromLatin1(name) + QLatin1Char(':'), Qt::CaseInsensitive))
            return header.mid(name.size() + 1).trimmed().toLatin1();
    }
    return std::nullopt;
}

// Adding 4 skips the CR LF CR LF separator. A message with no blank line has an empty body.
// Quoted-printable decoding is applied whatever the message's own Content-Transfer-Encoding says.
QString SmtpMessage::Body() const
{
    const qsizetype end = Data.indexOf("\r\n\r\n");
    if (end < 0)
        return {};
    return QString::fromUtf8(DecodeQuotedPrintable(Data.mid(end + 4)));
}

SmtpTestServer::SmtpTestServer(SmtpServerOptions options) : options_(std::move(options)) {}

SmtpTestServer::~SmtpTestServer()
{
    Stop();
}

bool SmtpTestServer::Start()
{
    const QString portFile = dir_.filePath(QStringLiteral("port"));
    QStringList arguments{QStringLiteral(OV_SMTP_TEST_SERVER),
                          QStringLiteral("--host"),
                          options_.Host,
                          QStringLiteral("--port-file"),
                          portFile,
                          QStringLiteral("--store"),
                          dir_.filePath(QStringLiteral("store")),
                          QStringLiteral("--mode"),
                          options_.Mode};
    if (!options_.Account.isEmpty())
        arguments << QStringLiteral("--auth") << options_.Account;
    if (!options_.CertFile.isEmpty())
        arguments << QStringLiteral("--tls-cert") << options_.CertFile << QStringLiteral("--tls-key")
                  << options_.KeyFile;
    // The prefix goes in front so that a wrapper command can run python3 as its argument. The
    // first element is the program and the rest are its arguments.
    QStringList command = options_.Prefix;
    command << QStringLiteral("/usr/bin/python3") << arguments;
    // The server's stderr goes straight to the test's stderr, so its errors show in the test log.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(command.first(), command.mid(1));
    if (!process_.waitForStarted()) {
        error_ = QStringLiteral("the server did not start: ") + process_.errorString();
        return false;
    }
    // Waits up to 20 seconds until either the port file appears or the process exits. An early
    // exit ends the wait sooner, and the second exists check separates that case from success.
    if (!WaitFor([&] { return QFile::exists(portFile) || process_.state() == QProcess::NotRunning; },
                 20000) ||
        !QFile::exists(portFile)) {
        error_ = QStringLiteral("the server does not listen");
        return false;
    }
    // Unparsable or non-positive content leaves the port at 0 or below, and Start then reports
    // false.
    port_ = ReadAll(portFile).trimmed().toInt();
    return port_ > 0;
}

// Returns at once when nothing runs, so a call after an explicit Stop, such as the one in the
// destructor, does nothing. Otherwise it asks the process to end and kills it after 5 seconds if
// it has not.
void SmtpTestServer::Stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

// One entry per line of the server's event log; blank lines are skipped.
QStringList SmtpTestServer::Events() const
{
    const QString text = QString::fromUtf8(ReadAll(dir_.filePath(QStringLiteral("store/events.log"))));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Counts the events whose text begins with the prefix, not only exact matches.
int SmtpTestServer::Count(const QString& eventPrefix) const
{
    int n = 0;
    for (const QString& event : Events())
        n += event.startsWith(eventPrefix) ? 1 : 0;
    return n;
}

// Stored files are numbered from 1 and read until the first missing .json, so a gap hides any
// later messages. Every call reads the store from disk again.
QList<SmtpMessage> SmtpTestServer::Messages() const
{
    QList<SmtpMessage> messages;
    for (int n = 1;; ++n) {
        const QString base = dir_.filePath(QStringLiteral("store/") + QString::number(n));
        if (!QFile::exists(base + QStringLiteral(".json")))
            break;
        SmtpMessage message;
        message.Envelope = QJsonDocument::fromJson(ReadAll(base + QStringLiteral(".json"))).object();
        message.Data = ReadAll(base + QStringLiteral(".eml"));
        messages.append(message);
    }
    return messages;
}

// Each poll re-reads the whole store through Messages.
bool SmtpTestServer::WaitForMessages(int count, int timeoutMs) const
{
    return WaitFor([&] { return Messages().size() >= count; }, timeoutMs);
}

// The function-local statics make the certificates once per process and keep the folder alive
// until exit. A failure is not cached, so a later call tries again. The steps are a self-signed
// CA, then a key and signing request for localhost, then that request signed by the CA with the
// extension file.
std::optional<TestCertificates> MakeTestCertificates()
{
    static QTemporaryDir dir;
    static std::optional<TestCertificates> made;
    if (made)
        return made;
    const auto run = [](const QStringList& args) {
        return RunProcess(QStringLiteral("openssl"), args).exitCode == 0;
    };
    const QString ca = dir.filePath(QStringLiteral("ca.pem"));
    const QString caKey = dir.filePath(QStringLiteral("ca.key"));
    const QString cert = dir.filePath(QStringLiteral("server.pem"));
    const QString key = dir.filePath(QStringLiteral("server.key"));
    const QString request = dir.filePath(QStringLiteral("server.csr"));
    const QString extensions = dir.filePath(QStringLiteral("server.ext"));
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly))
        return std::nullopt;
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    ext.close();
    // Uses P-256 EC keys. -nodes leaves the private keys unencrypted so the server can load them
    // without a passphrase.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    if (!run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
             QStringList{QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), ca,
                         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=Suite Test CA")}) ||
        !run(QStringList{QStringLiteral("req")} + ec +
             QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), request,
                         QStringLiteral("-subj"), QStringLiteral("/CN=localhost")}) ||
        !run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
              QStringLiteral("-CA"), ca, QStringLiteral("-CAkey"), caKey, QStringLiteral("-CAcreateserial"),
              QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
              QStringLiteral("-extfile"), extensions}))
        return std::nullopt;
    made = TestCertificates{ca, cert, key};
    return made;
}

// Value-initialising the address leaves sin_port at 0, so bind asks the kernel for any free
// loopback port. getsockname reads that port back before the socket is closed, and the result is 0
// if bind or getsockname fails.
int ClosedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace ov::test
