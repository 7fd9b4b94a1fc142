#include "delivery/smtp_client.h"

#include "delivery/mail_message.h"
#include "foundation/localisation.h"
#include "foundation/str_funcs.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <curl/curl.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace ov::delivery {
namespace {

QString Text(const foundation::TText& text)
{
    return foundation::Lookup(text);
}

// The static local is initialised once, even when threads race, and its result is kept: a failed
// global init is not retried, and every later send reports it.
bool CurlReady()
{
    // Once, before the first transfer of any thread (libcurl's global set-up).
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct UploadSource
{
    QByteArray Data;
    qsizetype Offset = 0;
};

// libcurl calls this until it returns 0, which ends the upload; each call copies as many of the
// remaining bytes as fit. With 10 bytes and room for 4, the calls return 4, 4, 2 and then 0.
size_t ReadMessage(char* buffer, size_t size, size_t count, void* user)
{
    auto* source = static_cast<UploadSource*>(user);
    const qsizetype room = qsizetype(size * count);
    const qsizetype n = std::min(room, source->Data.size() - source->Offset);
    std::memcpy(buffer, source->Data.constData() + source->Offset, size_t(n));
    source->Offset += n;
    return size_t(n);
}

// Returning non-zero makes libcurl stop the transfer with CURLE_ABORTED_BY_CALLBACK; a null
// `abort` never stops it.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* abort = static_cast<const std::atomic_bool*>(user);
    return abort && abort->load() ? 1 : 0;
}

// A host name or a literal address; nothing that could change the URL built from it.
bool IsAcceptableHost(const QString& host)
{
    // A name is a letter or digit followed by up to 252 letters, digits, ".", "_" or "-", so at
    // most 253 characters. The second pattern admits only hex digits, ":" and ".", and is tried
    // only when the text has a colon. Text with "/", "@", "[" or a space fails both patterns.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9._-]{0,252})$"));
    static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f:.]{2,45}$"));
    return name.match(host).hasMatch() || (host.contains(QLatin1Char(':')) && ipv6.match(host).hasMatch());
}

struct CurlDeleter
{
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

TSendOutcome NotSent(const QString& reason)
{
    return {TSendResult::NotSent, reason};
}

} // namespace

bool IsLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QString literal = host;
    // Brackets as written in a URL, for example "[::1]", are removed before parsing.
    if (literal.startsWith(QLatin1Char('[')) && literal.endsWith(QLatin1Char(']')))
        literal = literal.mid(1, literal.size() - 2);
    const QByteArray bytes = literal.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, bytes.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, bytes.constData(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

QString EhloName()
{
    QString name;
    // Every character outside ASCII letters, digits, "." and "-" is dropped, so "my_host" becomes
    // "myhost". The result is cut to 255 characters.
    for (QChar c : QSysInfo::machineHostName()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
            c == QLatin1Char('-'))
            name += c;
    }
    return name.isEmpty() ? QStringLiteral("localhost") : name.left(255);
}

TSendOutcome SendOne(const TSmtpServer& server, const QStringList& bodyLines, const QString& subject,
                     const QString& recipient, const QString& sender, const std::atomic_bool* abort)
{
    if (!IsValidMailAddress(sender))
        return NotSent(foundation::FormatArgs(
            Text(OV_TEXT("rsMailInvalidSender", "the sender address \"%s\" is not valid")), {sender}));
    if (!IsValidMailAddress(recipient))
        return NotSent(foundation::FormatArgs(
            Text(OV_TEXT("rsMailInvalidRecipient", "the recipient address \"%s\" is not valid")),
            {recipient}));
    if (server.RequireAuthentication && (server.UserName.isEmpty() || server.Password.isEmpty()))
        return {TSendResult::AuthenticationFailed,
                Text(OV_TEXT("rsMailNoCredentials", "the account name or the password is empty"))};
    const QString host = server.Host.trimmed();
    if (!IsAcceptableHost(host))
        return NotSent(foundation::FormatArgs(
            Text(OV_TEXT("rsMailInvalidServer", "the SMTP server address \"%s\" is not valid")), {host}));
    if (!server.CaFile.isEmpty() && !QFileInfo(server.CaFile).isReadable())
        return NotSent(foundation::FormatArgs(
            Text(OV_TEXT("rsMailCaFileUnreadable", "the certificate file \"%s\" cannot be read")),
            {server.CaFile}));
    if (!CurlReady())
        return NotSent(QStringLiteral("libcurl could not be initialised"));

    const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return NotSent(QStringLiteral("libcurl could not be initialised"));
    CURL* c = curl.get();

    const int port = EffectiveSmtpPort(server.Port);
    const bool implicitTls = port == 465;
    const QString hostPart =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    const QByteArray url = (implicitTls ? QStringLiteral("smtps://") : QStringLiteral("smtp://")).toLatin1() +
                           hostPart.toLatin1() + ':' + QByteArray::number(port) + '/' + EhloName().toLatin1();
    const bool login = server.RequireAuthentication;
    // A password leaves this machine only inside TLS, unless the server is this machine.
    const bool tlsRequired = login && !server.AllowPlainLogin && !IsLoopbackHost(host);

    // Both addresses are given to libcurl in angle brackets, the form MAIL FROM and RCPT TO carry.
    const QByteArray from = '<' + sender.toLatin1() + '>';
    const QByteArray to = '<' + recipient.toLatin1() + '>';
    const std::unique_ptr<curl_slist, ListDeleter> recipients(curl_slist_append(nullptr, to.constData()));
    // The credentials are kept as local byte copies so that they can be zeroed once the exchange
    // ends.
    QByteArray user = server.UserName.toUtf8();
    QByteArray password = server.Password.toUtf8();
    const QByteArray caFile = QFile::encodeName(server.CaFile);

    // `source` has to outlive curl_easy_perform, since libcurl reads it through CURLOPT_READDATA.
    UploadSource source;
    source.Data = BuildMailMessage({sender, recipient, subject, MailBodyLines(bodyLines), {}});

    char error[CURL_ERROR_SIZE] = {};
    // The clamp keeps each wait in 1..600 seconds. A setting of 0 becomes 1. A setting of 30 gives
    // 30 seconds for the connect and for each answer, and 120 seconds for the whole transfer.
    const long timeout = std::clamp(server.TimeoutSeconds, 1, 600);
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // libcurl then uses no signals for its timeouts, which matters because SendOne runs on worker
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, ""); // no proxy from the environment
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 4 * timeout);
    // libcurl turns progress callbacks off by default; they must be on for Progress, and so
    // `abort`, to be consulted.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, abort);
    // CURLUSESSL_TRY upgrades with STARTTLS when the server offers it and goes on in plain text
    // otherwise. CURLUSESSL_ALL makes a server without TLS fail with CURLE_USE_SSL_FAILED before
    // any login.
    curl_easy_setopt(c, CURLOPT_USE_SSL, tlsRequired ? long(CURLUSESSL_ALL) : long(CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty()) {
        // The file adds to the system's store (the certificate folder) instead of replacing it.
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(c, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    if (login) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadMessage);
    curl_easy_setopt(c, CURLOPT_READDATA, &source);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(source.Data.size()));

    const CURLcode rc = curl_easy_perform(c);
    // The local credential copies are zeroed after every exchange, whatever its result.
    password.fill('\0');
    user.fill('\0');

    switch (rc) {
    case CURLE_OK:
        return {TSendResult::Sent, {}};
    case CURLE_LOGIN_DENIED:
        return {TSendResult::AuthenticationFailed,
                Text(OV_TEXT("rsMailLoginDenied", "the server refused the login"))};
    // When TLS was only tried, this code falls through to the generic libcurl text below.
    case CURLE_USE_SSL_FAILED:
        if (tlsRequired)
            return NotSent(Text(OV_TEXT("rsMailPlainLoginRefused",
                                        "the server offers no TLS, and the password is sent only inside TLS "
                                        "(SMTP_ALLOW_PLAIN_LOGIN)")));
        break;
    case CURLE_ABORTED_BY_CALLBACK:
        return NotSent(Text(OV_TEXT("rsMailAborted", "sending was stopped")));
    default:
        break;
    }
    // The reason is libcurl's general text for the code, followed by the error buffer in
    // parentheses when the buffer holds anything.
    const QString detail = QString::fromUtf8(error).trimmed();
    return NotSent(QString::fromUtf8(curl_easy_strerror(rc)) +
                   (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + QLatin1Char(')')));
}

} // namespace ov::delivery
