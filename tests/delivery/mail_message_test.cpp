// The text of a notification mail: strict addresses, header values that cannot add a header,
// quoted-printable bodies, the cut of long bodies; and the mail settings.

#include "delivery/mail_message.h"
#include "delivery/mail_settings.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace ov::delivery;

namespace {

// Joins folded lines by removing every "\r\n " first. Text that does not start with "=?" comes
// back as it stands. Otherwise the base64 payloads of all encoded words are gathered as bytes and
// decoded as UTF-8 once, so a character whose bytes straddle two words still comes back whole.
QString Decode(const QByteArray& header)
{
    // Joins RFC 2047 "B" words (UTF-8) as a reader would; plain text stays.
    static const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?="));
    QByteArray bytes;
    QString text = QString::fromLatin1(header);
    text.remove(QStringLiteral("\r\n "));
    if (!text.startsWith(QLatin1String("=?")))
        return text;
    auto it = word.globalMatch(text);
    while (it.hasNext())
        bytes += QByteArray::fromBase64(it.next().captured(1).toLatin1());
    return QString::fromUtf8(bytes);
}

} // namespace

// Each row pairs an address with whether IsValidMailAddress must accept it. The rejected rows
// cover a missing or doubled "@", blanks, tabs and control bytes, CR or LF with a following SMTP
// command, angle brackets, a comma list and non-ASCII letters.
TEST(MailMessage, AddressesAreStrict)
{
    struct
    {
        const char* address;
        bool valid;
    } const cases[] = {
        {"lab@example.org", true},
        {"a@b", true},
        {"first.last+qc@lab.example.org", true},
        {"@example.org", false}, // "@" first
        {"lab@", false},
        {"lab", false},
        {"lab@@example.org", false},
        {"a@b@c", false},
        {"lab @example.org", false},
        {"lab@example.org\r\nRCPT TO:<x@evil>", false},
        {"lab@example.org\nRSET", false},
        {"<lab@example.org>", false},
        {"lab@example.org>", false},
        {"a@b,c@d", false},
        {"lab\t@example.org", false},
        {"lab\x01@example.org", false},
        {"l\xc3\xa4"
         "b@example.org",
         false}, // not ASCII
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidMailAddress(QString::fromUtf8(c.address)), c.valid) << c.address;
    // The length bound in characters: 242 letters plus the 12 of "@example.org" make 254 and pass,
    // while 243 make 255 and fail.
    EXPECT_TRUE(IsValidMailAddress(QString(242, QLatin1Char('a')) + QStringLiteral("@example.org")));  // 254
    EXPECT_FALSE(IsValidMailAddress(QString(243, QLatin1Char('a')) + QStringLiteral("@example.org"))); // 255
}

// Each row gives header text and what a reader must see after decoding. A CR or LF in the input
// may only come back as a blank, never as a line break.
TEST(MailMessage, HeaderValuesCannotAddHeaders)
{
    struct
    {
        const char* text;
        const char* shown; // what a reader decodes
    } const cases[] = {
        {"From Lumi Link - Watched Folder", "From Lumi Link - Watched Folder"},
        {"Error\r\nBcc: evil@example.org", "Error  Bcc: evil@example.org"},
        {"Device\nX-Injected: 1", "Device X-Injected: 1"},
        {"Ger\xc3\xa4t M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x98\x80",
         "Ger\xc3\xa4t M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"looks =?UTF-8?B?encoded?=", "looks =?UTF-8?B?encoded?="},
    };
    for (const auto& c : cases) {
        const QByteArray encoded = EncodeHeaderText(QString::fromUtf8(c.text));
        // Only folded continuation lines: every line break is followed by a blank.
        EXPECT_FALSE(encoded.contains('\n') && !encoded.contains("\r\n ")) << c.text;
        EXPECT_EQ(encoded.count('\n'), encoded.count("\r\n ")) << c.text;
        EXPECT_EQ(encoded.count('\r'), encoded.count("\r\n ")) << c.text;
        // After splitting on LF, no line may exceed 78 bytes.
        for (const QByteArray& line : encoded.split('\n'))
            EXPECT_LE(line.size(), 78) << c.text;
        EXPECT_EQ(Decode(encoded), QString::fromUtf8(c.shown)) << c.text;
    }
    // A long non-ASCII subject is folded into several encoded words.
    const QString longText = QString(200, QChar(0x00E9));
    const QByteArray encoded = EncodeHeaderText(longText);
    EXPECT_GT(encoded.count("=?UTF-8?B?"), 4);
    EXPECT_EQ(Decode(encoded), longText);
}

// The lines cover a lone dot, a leading dot, "=", a trailing blank, a 200-character run and
// multi-byte letters.
TEST(MailMessage, BodyIsQuotedPrintableWithShortLines)
{
    const QStringList lines{QStringLiteral("."), QStringLiteral(".hidden"), QStringLiteral("a=b trailing "),
                            QString(200, QLatin1Char('x')), QStringLiteral("Gr\u00fc\u00dfe \u20ac")};
    const QByteArray qp = QuotedPrintable(lines);
    for (const QByteArray& line : qp.split('\n')) {
        // Splitting on LF leaves the CR on each line, so 77 means 76 encoded characters plus that
        // CR.
        EXPECT_LE(line.size(), 77); // 76 and the CR
        // A line opening with "." would be altered by SMTP dot handling, so a leading dot must be
        // encoded.
        EXPECT_FALSE(line.startsWith('.')) << line.constData();
        for (char c : line)
            EXPECT_TRUE((c >= 32 && c < 127) || c == '\r') << line.constData();
    }
    // The dot becomes "=2E", "=" becomes "=3D", and the trailing blank becomes "=20" so it
    // survives transport.
    EXPECT_TRUE(qp.startsWith("=2E\r\n=2Ehidden\r\na=3Db trailing=20\r\n"));
    // U+00FC is C3 BC, U+00DF is C3 9F and the euro sign is E2 82 AC. The last line carries no
    // CRLF of its own.
    EXPECT_TRUE(qp.endsWith("Gr=C3=BC=C3=9Fe =E2=82=AC"));
}

TEST(MailMessage, LongBodiesAreCutAtALineWithANote)
{
    // 10 MiB in lines of "EE;" instrument text.
    QString body;
    // Each line is "EE;", 1021 letters and CRLF, 1026 characters in all. Trimmed in the result, it
    // counts as 1024 UTF-8 bytes plus 2 for its CRLF.
    const QString line = QStringLiteral("EE;") + QString(1021, QLatin1Char('z')) + QStringLiteral("\r\n");
    while (body.size() < 10 * 1024 * 1024)
        body += line;
    const QStringList cut = MailBodyLines(body);
    qsizetype bytes = 0;
    for (const QString& l : cut)
        bytes += l.toUtf8().size() + 2;
    // The kept text stays within the limit plus room for the empty line and the note. It also
    // reaches to within 2048 bytes of the limit, about two instrument lines, so the cut is close
    // to the limit.
    EXPECT_LE(bytes, kMaxMailBodyBytes + 200);
    EXPECT_GT(bytes, kMaxMailBodyBytes - 2048);
    EXPECT_EQ(cut.last(), QStringLiteral("(This message was cut at 256 KiB.)"));
    // The third entry from the end must be a complete instrument line, so the cut falls between
    // lines, not inside one.
    EXPECT_EQ(cut[cut.size() - 3], line.trimmed()); // whole lines, then an empty one, then the note

    // One endless line of multi-byte characters is cut between characters.
    const QStringList one = MailBodyLines(QString(300 * 1024, QChar(0x20AC)));
    // The three entries are the cut text, the empty line and the note.
    EXPECT_EQ(one.size(), 3);
    EXPECT_LE(one[0].toUtf8().size(), kMaxMailBodyBytes);
    // Each euro sign is 3 bytes, so a size divisible by 3 shows that no character was split.
    EXPECT_EQ(one[0].toUtf8().size() % 3, 0);

    // CRLF, a lone LF and a lone CR each end a line.
    const QStringList small = MailBodyLines(QStringLiteral("a\r\nb\nc\rd"));
    EXPECT_EQ(small, (QStringList{"a", "b", "c", "d"}));
}

TEST(MailMessage, MessageHasTheFieldsAndNoLibraryHeader)
{
    TMailText mail;
    mail.Sender = QStringLiteral("qc@lab.example");
    mail.Recipient = QStringLiteral("ward@lab.example");
    mail.Subject = QStringLiteral("From Lumi Link - Test");
    mail.BodyLines = {QStringLiteral("This is a test.")};
    // An offset of 3600 seconds must appear as "+0100" in the Date header.
    mail.Date = QDateTime(QDate(2024, 3, 5), QTime(10, 10, 10), Qt::OffsetFromUTC, 3600);
    const QByteArray message = BuildMailMessage(mail);
    const QByteArray head = message.left(message.indexOf("\r\n\r\n"));
    EXPECT_TRUE(head.startsWith("Date: Tue, 05 Mar 2024 10:10:10 +0100\r\n")) << head.constData();
    EXPECT_TRUE(
        head.contains("\r\nFrom: qc@lab.example\r\nSender: qc@lab.example\r\nTo: ward@lab.example\r\n"));
    EXPECT_TRUE(head.contains("\r\nSubject: From Lumi Link - Test\r\n"));
    // The Message-ID is 36 hex digits and dashes in UUID form, at the sender's domain.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\r\nMessage-ID: <[0-9a-f-]{36}@lab\\.example>\r\n"))
                    .match(QString::fromLatin1(head))
                    .hasMatch());
    EXPECT_TRUE(head.contains("Content-Type: text/plain; charset=UTF-8"));
    EXPECT_TRUE(head.contains("Content-Transfer-Encoding: quoted-printable"));
    EXPECT_FALSE(head.contains("X-Library"));
    // If the message has any LF, each one must be part of a CRLF.
    EXPECT_FALSE(message.contains('\n') && message.count('\n') != message.count("\r\n"));
    // The body's last line ends with CRLF.
    EXPECT_TRUE(message.endsWith("This is a test.\r\n"));
}

TEST(MailSettings, PortsConfigurationAndRecipients)
{
    EXPECT_EQ(EffectiveSmtpPort(25), 25);
    EXPECT_EQ(EffectiveSmtpPort(587), 587);
    EXPECT_EQ(EffectiveSmtpPort(65535), 65535);
    // Any port above 65535 falls back to 25, as do 65536 and 100000 here.
    EXPECT_EQ(EffectiveSmtpPort(65536), 25);
    EXPECT_EQ(EffectiveSmtpPort(100000), 25);

    ov::transformer::TMainSettings main;
    main.SmtpServerAddress = QStringLiteral(" smtp.lab ");
    main.EmailSenderAddress = QStringLiteral("qc@lab");
    // Together with the padded host, this shows that MailSettingsFrom trims the host and maps an
    // out-of-range port to 25.
    main.SmtpServerPort = 99999;
    TMailSettings settings = MailSettingsFrom(main);
    EXPECT_EQ(settings.Server.Host, QStringLiteral("smtp.lab"));
    EXPECT_EQ(settings.Server.Port, 25);
    // No recipient line at all means not configured.
    EXPECT_FALSE(NotificationsConfigured(settings)); // no recipient line
    // A single empty line counts as configured, although MailRecipients yields no address from it.
    settings.Recipients = {QString()};
    EXPECT_TRUE(NotificationsConfigured(settings));
    EXPECT_TRUE(MailRecipients(settings.Recipients).isEmpty());
    // Entries are trimmed, and empty or blank-only entries are dropped, keeping the others in
    // order.
    EXPECT_EQ(
        MailRecipients({QStringLiteral(" a@b "), QString(), QStringLiteral("  "), QStringLiteral("c@d")}),
        (QStringList{"a@b", "c@d"}));
    // An empty sender also makes notifications unconfigured.
    settings.Sender.clear();
    EXPECT_FALSE(NotificationsConfigured(settings));
}
