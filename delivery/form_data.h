#pragma once
// The bodies of the requests sent to the online server: form posts and the one-file multipart
// upload, byte for byte as the server expects them.
//
// Form encoding: a value becomes Windows-1252 bytes (a character Windows-1252 lacks becomes "?");
// the bytes of A-Z, a-z and 0-9 are sent as they are, a blank as "%20" and every other byte as "%"
// with two upper-case hexadecimal digits. A field is a line "name=value" (split at its first "=");
// names are not encoded. The body is the fields joined as name=encoded-value with "&" between them.
//
// Multipart upload: "--" boundary CR LF, the header line
//   Content-Disposition: form-data; name="<field name>"; filename="<file path>"
// CR LF, "Content-Type: text/plain" CR LF, CR LF, the file's bytes, CR LF, "--" boundary "--" CR LF,
// with the fixed boundary kMultipartBoundary. The field name is written in Windows-1252 as form
// values are, the path as the file system's bytes. A '"', CR or LF in either would end the header
// early; they are written as %22, %0D and %0A, as browsers do.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace ov::delivery {

inline constexpr char kMultipartBoundary[] = "01234567890DEADBEEF09876543210";

QByteArray EncodeFormValue(const QString& value);

// `fields` are lines "name=value".
QByteArray FormBody(const QStringList& fields);

// The Content-Type of the upload: "multipart/form-data; boundary=" + kMultipartBoundary.
QByteArray MultipartContentType();

QByteArray MultipartBody(const QString& fieldName, const QString& filePath, const QByteArray& content);

// True when the content holds the boundary line, so that the server could not find the file's end.
bool ContentHoldsBoundary(const QByteArray& content);

// True for "localhost" and addresses of the loopback network.
bool IsLoopbackHost(const QUrl& url);

} // namespace ov::delivery
