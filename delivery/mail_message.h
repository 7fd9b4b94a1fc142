#pragma once
// The text of one notification mail, built so that nothing from outside can add a header line or
// an SMTP command: addresses are strict, header values are encoded, the body is encoded.
//
//   Date, From and Sender (the sender), To (the one recipient), Subject, Message-ID,
//   MIME-Version 1.0, text/plain in UTF-8 as quoted-printable; CR LF line ends; no X-Library line.
//
// A subject may carry display names, device names and error texts: CR and LF become blanks (and
// so do other control characters), and a subject that is not plain printable ASCII is written as
// RFC 2047 encoded words. A body longer than kMaxMailBodyBytes (UTF-8) is cut at a line end (or,
// for one endless line, at a character) and ends with a line that says so.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace ov::delivery {

inline constexpr qsizetype kMaxMailBodyBytes = 256 * 1024;
inline constexpr qsizetype kMaxMailAddressBytes = 254;

// A strict mail address: local@domain with exactly one "@", both parts non-empty, at most 254
// bytes, printable ASCII only, and none of blank, "<", ">", "," (nor CR, LF or another control
// byte). Anything else is refused before a connection is made.
bool IsValidMailAddress(const QString& address);

// A header value that cannot break its line: control characters as blanks; RFC 2047 "B" encoded
// words (UTF-8, at most 75 characters each, folded with CR LF and a blank) unless the text is
// printable ASCII without "=?" and short enough for one line.
QByteArray EncodeHeaderText(const QString& text);

// The body's lines (split at CR LF, LF or CR), cut as described above.
QStringList MailBodyLines(const QString& body);
// The same for lines given one by one (a line holding a line break counts as several lines).
QStringList MailBodyLines(const QStringList& lines);

// Quoted-printable text of UTF-8 lines: lines of at most 76 characters with soft breaks, a "."
// at the start of a line encoded, trailing blanks encoded; CR LF between lines.
QByteArray QuotedPrintable(const QStringList& lines);

// "Tue, 05 Mar 2024 10:10:10 +0100".
QByteArray MailDate(const QDateTime& time);

struct TMailText
{
    QString Sender;
    QString Recipient;
    QString Subject;
    QStringList BodyLines; // as MailBodyLines gives them
    QDateTime Date;
};

// The whole message. The addresses must have passed IsValidMailAddress.
QByteArray BuildMailMessage(const TMailText& mail);

} // namespace ov::delivery
