/*
 * Turns a notification into the bytes of one mail message. The subject has its control characters
 * replaced by blanks and becomes RFC 2047 encoded words when needed. Body text is split into lines
 * and cut to size by MailBodyLines, then quoted-printable encoded line by line. BuildMailMessage
 * joins the headers, a blank line and the encoded body. The addresses are written unchanged as
 * Latin-1, so callers check them with IsValidMailAddress first.
 */
#include "delivery/mail_message.h"

#include "foundation/localisation.h"
#include "foundation/str_funcs.h"

#include <QLocale>
#include <QUuid>

namespace ov::delivery {
namespace {

// A subject line stays well below the 998-character line limit of mail.
constexpr qsizetype kMaxPlainHeaderText = 900;
// 45 bytes give 60 base64 characters: with "=?UTF-8?B?" and "?=" an encoded word of 72.
constexpr qsizetype kEncodedWordBytes = 45;
// This is the quoted-printable limit of 76 characters per encoded line, soft-break "=" included.
constexpr qsizetype kQpLineLength = 76;

bool IsPrintableAscii(QChar c)
{
    return c.unicode() >= 0x20 && c.unicode() < 0x7F;
}

// Each replaced character becomes exactly one blank, so the text keeps its length. The replaced
// set is C0 controls (CR and LF included), DEL, the C1 range 0x80 to 0x9F, and the Unicode line
// and paragraph separators.
QString WithoutControls(const QString& text)
{
    QString clean = text;
    for (QChar& c : clean) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || (c.unicode() >= 0x80 && c.unicode() < 0xA0) ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return clean;
}

QStringList SplitBodyLines(const QString& text)
{
    QString normal = text;
    // CR LF must be reduced before single CRs are replaced, or "a\r\nb" would split into three
    // lines with an empty one between instead of two.
    normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return normal.split(QLatin1Char('\n'));
}

// The longest start of `line` whose UTF-8 form fits into `bytes`, never splitting a character.
QString Utf8Prefix(const QString& line, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < line.size()) {
        // A surrogate pair is measured as one character, so a 4-byte UTF-8 character is either
        // kept whole or left out.
        const qsizetype width = line[i].isHighSurrogate() && i + 1 < line.size() ? 2 : 1;
        const qsizetype size = line.mid(i, width).toUtf8().size();
        if (used + size > bytes)
            break;
        used += size;
        i += width;
    }
    return line.left(i);
}

// Each line is counted with 2 extra bytes for its CR LF. Lines are kept until the next one would
// pass kMaxMailBodyBytes. A first line that is already too long is cut to 262142 bytes so that it
// still fits with its CR LF. After that, a blank line and the cut notice are added.
QStringList CutBody(const QStringList& lines)
{
    QStringList kept;
    qsizetype total = 0;
    for (const QString& line : lines) {
        const qsizetype size = line.toUtf8().size() + 2; // with its CR LF
        if (total + size <= kMaxMailBodyBytes) {
            kept.append(line);
            total += size;
            continue;
        }
        if (kept.isEmpty())
            kept.append(Utf8Prefix(line, kMaxMailBodyBytes - 2));
        kept.append(QString());
        kept.append(foundation::FormatArgs(
            foundation::Lookup(OV_TEXT("rsMailBodyCut", "(This message was cut at %s KiB.)")),
            {QString::number(kMaxMailBodyBytes / 1024)}));
        return kept;
    }
    return kept;
}

char HexDigit(int value)
{
    // Only the low four bits are used, so the caller passes byte >> 4 for the high digit and the
    // byte itself for the low one: '=' (0x3D) becomes "3D".
    return "0123456789ABCDEF"[value & 15];
}

// A byte stays literal when it is printable ASCII other than "=". A "." at the start of a line is
// encoded so that SMTP does not read it as end-of-data. A blank or tab is encoded only as the
// line's last byte, where it could otherwise be stripped in transport.
void AppendQpLine(QByteArray& out, const QByteArray& line)
{
    qsizetype column = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        const bool plain = (byte >= 33 && byte <= 126 && byte != '=' && !(byte == '.' && column == 0)) ||
                           ((byte == ' ' || byte == '\t') && !last);
        QByteArray piece;
        if (plain) {
            piece.append(char(byte));
        } else {
            piece.append('=');
            piece.append(HexDigit(byte >> 4));
            piece.append(HexDigit(byte));
        }
        // Room for a soft break "=" unless this piece ends the line.
        const qsizetype room = last ? kQpLineLength : kQpLineLength - 1;
        if (column + piece.size() > room) {
            out.append("=\r\n");
            column = 0;
            // The plain test above saw the old column. After a soft break the "." would open a new
            // line, so it is encoded as well.
            if (piece == ".") // a "." now starting a line
                piece = "=2E";
        }
        out.append(piece);
        column += piece.size();
    }
}

bool NeedsEncoding(const QString& text)
{
    // Over-long text cannot stay on one header line. Text containing "=?" could be read by a mail
    // reader as the start of an encoded word, so it is encoded as well.
    if (text.size() > kMaxPlainHeaderText || text.contains(QLatin1String("=?")))
        return true;
    for (QChar c : text) {
        if (!IsPrintableAscii(c))
            return true;
    }
    return false;
}

QString DomainOf(const QString& address)
{
    // Without "@", lastIndexOf gives -1 and the whole address is taken as the domain.
    return address.mid(address.lastIndexOf(QLatin1Char('@')) + 1);
}

} // namespace

bool IsValidMailAddress(const QString& address)
{
    // Only printable ASCII passes the loop below, so the character count checked here equals the
    // byte count.
    if (address.isEmpty() || address.size() > kMaxMailAddressBytes)
        return false;
    for (QChar c : address) {
        if (!IsPrintableAscii(c) || c == QLatin1Char(' ') || c == QLatin1Char('<') || c == QLatin1Char('>') ||
            c == QLatin1Char(','))
            return false;
    }
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    // at >= 1 requires a non-empty local part, equality with lastIndexOf allows only one "@", and
    // the last test requires a non-empty domain.
    return at >= 1 && at == address.lastIndexOf(QLatin1Char('@')) && at + 1 < address.size();
}

QByteArray EncodeHeaderText(const QString& text)
{
    const QString clean = WithoutControls(text);
    // Only printable ASCII reaches this point, so the Latin-1 conversion loses nothing.
    if (!NeedsEncoding(clean))
        return clean.toLatin1();
    QByteArray out;
    qsizetype i = 0;
    while (i < clean.size()) {
        // Whole characters (surrogate pairs kept together) up to the size of one encoded word.
        QByteArray chunk;
        while (i < clean.size()) {
            const qsizetype width = clean[i].isHighSurrogate() && i + 1 < clean.size() ? 2 : 1;
            const QByteArray bytes = clean.mid(i, width).toUtf8();
            // A first character is always taken, even into an empty chunk, so each round of the
            // outer loop moves forward.
            if (!chunk.isEmpty() && chunk.size() + bytes.size() > kEncodedWordBytes)
                break;
            chunk += bytes;
            i += width;
        }
        if (!out.isEmpty())
            out.append("\r\n ");
        out.append("=?UTF-8?B?" + chunk.toBase64() + "?=");
    }
    return out;
}

QStringList MailBodyLines(const QString& body)
{
    return CutBody(SplitBodyLines(body));
}

QStringList MailBodyLines(const QStringList& lines)
{
    QStringList split;
    for (const QString& line : lines)
        split += SplitBodyLines(line);
    return CutBody(split);
}

QByteArray QuotedPrintable(const QStringList& lines)
{
    QByteArray out;
    // CR LF is written only between lines. BuildMailMessage adds the final CR LF after the last
    // line.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out.append("\r\n");
        AppendQpLine(out, lines[i].toUtf8());
    }
    return out;
}

QByteArray MailDate(const QDateTime& time)
{
    // The C locale keeps the day and month names in English whatever the user's language is.
    const QLocale c = QLocale::c();
    // offsetFromUtc is in seconds. 19800 s gives 330 minutes, written as "+0530". An offset of -90
    // minutes is written as "-0130".
    const int offset = time.offsetFromUtc() / 60;
    const int size = offset < 0 ? -offset : offset;
    return (c.toString(time, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")) +
            (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
            QStringLiteral("%1%2")
                .arg(size / 60, 2, 10, QLatin1Char('0'))
                .arg(size % 60, 2, 10, QLatin1Char('0')))
        .toLatin1();
}

QByteArray BuildMailMessage(const TMailText& mail)
{
    const QByteArray sender = mail.Sender.toLatin1();
    // The Message-ID is a fresh UUID followed by "@" and the sender's domain, so each built
    // message gets a new ID.
    const QByteArray id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@' +
                          DomainOf(mail.Sender).toLatin1();
    QByteArray out;
    // An invalid or unset Date falls back to the current local time.
    out += "Date: " + MailDate(mail.Date.isValid() ? mail.Date : QDateTime::currentDateTime()) + "\r\n";
    out += "From: " + sender + "\r\n";
    out += "Sender: " + sender + "\r\n";
    out += "To: " + mail.Recipient.toLatin1() + "\r\n";
    out += "Subject: " + EncodeHeaderText(mail.Subject) + "\r\n";
    out += "Message-ID: <" + id + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=UTF-8\r\n";
    out += "Content-Transfer-Encoding: quoted-printable\r\n";
    out += "\r\n";
    out += QuotedPrintable(mail.BodyLines);
    out += "\r\n";
    return out;
}

} // namespace ov::delivery
