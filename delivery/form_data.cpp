/*
 * Builds the raw request bodies sent to the server. FormBody joins the fields and percent-encodes
 * each value with EncodeFormValue. MultipartBody frames one file with the fixed boundary and
 * passes its quoted header values through HeaderSafe. ContentHoldsBoundary lets a caller spot
 * content that would break that framing, and IsLoopbackHost classifies a URL's host.
 */
#include "delivery/form_data.h"

#include "foundation/code_page.h"

#include <QFile>
#include <QHostAddress>

namespace ov::delivery {
namespace {

// Only the three bytes that could close the quoted value or the header line change; e.g. a"b
// becomes a%22b.
QByteArray HeaderSafe(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

} // namespace

QByteArray EncodeFormValue(const QString& value)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = foundation::EncodeWindows1252(value);
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // The cast keeps bytes above 127 positive, so b >> 4 indexes hex in range; e.g. "a é&"
        // gives "a%20%E9%26".
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
            out += c;
        } else if (b == ' ') {
            out += "%20";
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        }
    }
    return out;
}

QByteArray FormBody(const QStringList& fields)
{
    QByteArray body;
    for (const QString& field : fields) {
        // A field without "=" is sent as "name=" with an empty value.
        const qsizetype eq = field.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? field : field.left(eq);
        const QString value = eq < 0 ? QString() : field.mid(eq + 1);
        if (!body.isEmpty())
            body += '&';
        body += foundation::EncodeWindows1252(name) + '=' + EncodeFormValue(value);
    }
    return body;
}

QByteArray MultipartContentType()
{
    return QByteArray("multipart/form-data; boundary=") + kMultipartBoundary;
}

QByteArray MultipartBody(const QString& fieldName, const QString& filePath, const QByteArray& content)
{
    QByteArray body;
    body.reserve(content.size() + 256);
    body += QByteArray("--") + kMultipartBoundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + HeaderSafe(foundation::EncodeWindows1252(fieldName)) +
            "\"; filename=\"" + HeaderSafe(QFile::encodeName(filePath)) + "\"\r\n";
    body += "Content-Type: text/plain\r\n";
    body += "\r\n";
    body += content;
    body += QByteArray("\r\n--") + kMultipartBoundary + "--\r\n";
    return body;
}

bool ContentHoldsBoundary(const QByteArray& content)
{
    return content.contains(QByteArray(QByteArray("--") + kMultipartBoundary));
}

bool IsLoopbackHost(const QUrl& url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace ov::delivery
