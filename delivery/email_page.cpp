/*
 * Backs the e-mail notification settings page with plain values. Load reads the main settings into
 * Values and keeps a normalised copy in loaded_, so Changed compares what the window edits against
 * what was read. Apply normalises Values and checks the minutes and the recipient count. It then
 * writes every page key and the numbered recipient keys in one change list, removes stale
 * recipient keys, and moves loaded_ forward only after the write succeeds. The Test Send uses the
 * same normalisation and copies what it needs onto worker_, whose result comes back through a
 * queued call that clears testRunning_ and emits TestSendFinished.
 */
#include "delivery/email_page.h"

#include "delivery/mail_events.h"
#include "delivery/mail_message.h"
#include "foundation/ini_manager.h"
#include "foundation/ini_values.h"
#include "foundation/locale_ids.h"
#include "foundation/localisation.h"
#include "foundation/obscure.h"
#include "foundation/str_funcs.h"
#include "transformer/main_settings.h"

#include <QLocale>
#include <QMetaObject>
#include <QRegularExpression>

#include <cmath>

namespace ov::delivery {
namespace {

const QString kMain = QStringLiteral("Main");
const QString kRecipientKey = QStringLiteral("EMAIL_RECIPIENT_ADDRESS");

// Fills "Invalid %s." with a caption or word, e.g. "Invalid minutes.".
QString Invalid(const QString& what)
{
    return foundation::Lookup(OV_TEXT("rsInvalid", "Invalid %s."), {what});
}

QString PleaseInput(const QString& what)
{
    return foundation::Lookup(OV_TEXT("rsPleaseInput", "Please input %s."), {what});
}

// A single-line field as it is stored: trimmed, line breaks as blanks (they would end the line
// in the settings file).
QString OneLine(const QString& text)
{
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line.trimmed();
}

// Splits at CR LF, LF or CR and trims each line, keeping empty lines so recipient positions
// survive; e.g. " a@x \r\n\r\nb@y" gives "a@x", "", "b@y". An empty box gives no lines, not the
// single empty string that split would return.
QStringList BoxLines(const QString& box)
{
    if (box.isEmpty())
        return {};
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    QStringList lines = box.split(lineEnd);
    for (QString& line : lines)
        line = line.trimmed();
    return lines;
}

// Brings every text field into its stored form, so comparisons with loaded_ and the checks see the
// text Apply would write; the booleans pass through unchanged. The box becomes its trimmed lines
// joined with LF, so a box typed with CR LF compares equal to the same lines read back.
TEmailPageValues Normalised(const TEmailPageValues& values)
{
    TEmailPageValues v = values;
    v.SmtpServerAddress = OneLine(v.SmtpServerAddress);
    v.SenderAddress = OneLine(v.SenderAddress);
    v.Recipients = BoxLines(v.Recipients).join(QLatin1Char('\n'));
    v.AccountName = OneLine(v.AccountName);
    v.Password = OneLine(v.Password);
    v.ConnectionLostMinutes = OneLine(v.ConnectionLostMinutes);
    return v;
}

// Minutes written with "." or ","; nothing when the text is no finite number.
std::optional<double> ParseMinutes(const QString& text)
{
    QString normal = text.trimmed();
    // A comma becomes a point and the C locale parses, so "1,5" and "1.5" both give 1.5 whatever
    // the user's locale; "1,000.5" becomes "1.000.5" and fails.
    normal.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = QLocale::c().toDouble(normal, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString MinutesText(double minutes)
{
    // Shortest form with up to 15 significant digits: 90 gives "90" and 0.5 gives "0.5", so a
    // value read by Load and written back by Apply keeps its text.
    return QString::number(minutes, 'g', 15);
}

} // namespace

QString EmailFieldCaption(TEmailField field)
{
    QString caption;
    switch (field) {
    case TEmailField::SmtpServerAddress:
        caption = foundation::Lookup(OV_TEXT("Form_Settings_Label_SMTPServerAddress_Caption", "SMTP Server Address:"));
        break;
    case TEmailField::SenderAddress:
        caption = foundation::Lookup(OV_TEXT("Form_Settings_Label_SenderEmailAddress_Caption", "Sender Email Address:"));
        break;
    case TEmailField::Recipients:
        caption =
            foundation::Lookup(OV_TEXT("Form_Settings_Label_RecipientEmailAddress_Caption", "Recipient Email Address:"));
        break;
    case TEmailField::RequireAuthentication:
        caption = foundation::Lookup(OV_TEXT("Form_Settings_CheckBox_SMTPRequiresAuthentication_Caption",
                             "SMTP Server Requires Authentication"));
        break;
    case TEmailField::AccountName:
        caption = foundation::Lookup(OV_TEXT("Form_Settings_Label_AccountName_Caption", "Account Name:"));
        break;
    case TEmailField::Password:
        caption = foundation::Lookup(OV_TEXT("Form_Settings_Label_Password_Caption", "Password:"));
        break;
    case TEmailField::ForWatchedFolder:
        caption = foundation::Lookup(OV_TEXT("Form_Settings_CheckBox_EmailForWatchedFolder_Caption",
                             "Email notification for Watched Folder"));
        break;
    case TEmailField::ForAutoPost:
        // The Auto Post field is always named with its online-mode caption.
        caption = TEmailNotificationPage::AutoPostCaption(true);
        break;
    // The check box and its number field share one caption, which ends in "(minutes)" once the
    // colon is dropped.
    case TEmailField::ConnectionLost:
    case TEmailField::ConnectionLostMinutes:
        caption = foundation::Lookup(OV_TEXT("Form_Settings_CheckBox_EmailForConnectionLost_Caption",
                             "Email Notification when connection has been lost for (minutes):"));
        break;
    }
    // Dropping the colon lets the caption sit inside the messages, e.g. "Password:" gives "Please
    // input Password.".
    return caption.endsWith(QLatin1Char(':')) ? caption.chopped(1) : caption;
}

TEmailNotificationPage::TEmailNotificationPage(const QString& programFolder, QObject* parent)
    : QObject(parent), programFolder_(programFolder)
{
}

TEmailNotificationPage::~TEmailNotificationPage()
{
    // The worker's loop stops after the current recipient once abort_ is set, and SendOne receives
    // the flag as well. The join then keeps the thread, which captures this, from outliving the
    // page.
    abort_ = true;
    if (worker_.joinable())
        worker_.join();
}

void TEmailNotificationPage::Load()
{
    // Read with default switches; storedServer_ keeps the server settings that have no field on
    // the page, for the Test Send.
    const transformer::TMainSettings main =
        transformer::ReadMainSettings(programFolder_, transformer::TSwitches{}, foundation::UserLocaleId());
    const TMailSettings mail = MailSettingsFrom(main);
    storedServer_ = mail.Server;
    TEmailPageValues v;
    v.SmtpServerAddress = main.SmtpServerAddress;
    v.SenderAddress = main.EmailSenderAddress;
    v.Recipients = main.EmailRecipientAddresses.join(QLatin1Char('\n'));
    v.RequireAuthentication = main.SmtpServerRequireAuthentication;
    v.AccountName = main.SmtpServerUserName;
    v.Password = main.SmtpServerPassword;
    v.ForWatchedFolder = main.EmailNotificationForWatchedFolder;
    v.ForAutoPost = main.EmailNotificationForAutoPost;
    // A stored time of zero or less shows the box unchecked, with the minutes text still filled
    // in, e.g. "0".
    v.ConnectionLost = main.EmailNotificationForConnectionLostTime > 0;
    v.ConnectionLostMinutes = MinutesText(main.EmailNotificationForConnectionLostTime);
    // Values and loaded_ start equal, so Changed() is false right after Load.
    Values = Normalised(v);
    loaded_ = Values;
}

std::optional<TEmailPageProblem> TEmailNotificationPage::Apply()
{
    const TEmailPageValues v = Normalised(Values);
    double minutes = 0;
    if (v.ConnectionLost) {
        const auto parsed = ParseMinutes(v.ConnectionLostMinutes);
        // The negated test rejects anything up to one second: "0.5" passes, while "0" and "0.01"
        // (0.6 seconds) give "Invalid minutes.".
        if (!parsed || !(*parsed > 1.0 / 60))
            return TEmailPageProblem{TEmailField::ConnectionLostMinutes,
                                     Invalid(foundation::Lookup(OV_TEXT("rsMinutes", "minutes")))};
        minutes = *parsed;
    }
    const QStringList recipients = BoxLines(v.Recipients);
    // More than the settings file can hold would read back as no recipients at all.
    if (recipients.size() > 1000)
        return TEmailPageProblem{TEmailField::Recipients,
                                 Invalid(EmailFieldCaption(TEmailField::Recipients))};
    // Values takes the normalised text even when nothing is written, so the window shows what
    // would be stored.
    Values = v;
    // Both sides are normalised, so edits that only add blanks or change line ends count as
    // unchanged and write nothing.
    if (v == loaded_)
        return std::nullopt;

    QList<foundation::TIniChange> changes;
    const auto set = [&changes](const char* key, const QString& value) {
        changes.append({kMain, QLatin1String(key), value});
    };
    // Every key goes to the Main section, with flags written as "1" or "0".
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    set("SMTP_SERVER_ADDRESS", v.SmtpServerAddress);
    set("EMAIL_SENDER_ADDRESS", v.SenderAddress);
    set("SMTP_SERVER_REQUIRE_AUTHETICATION", flag(v.RequireAuthentication));
    set("SMTP_SERVER_USER_NAME", v.AccountName);
    set("SMTP_SERVER_PASSWORD", foundation::ObscureText(v.Password));
    set("EMAIL_NOTIFICATION_FOR_WATCHED_FOLDER", flag(v.ForWatchedFolder));
    set("EMAIL_NOTIFICATION_FOR_AUTO_POST", flag(v.ForAutoPost));
    set("EMAIL_NOTIFICATION_FOR_CONNECTION_LOST_TIME", MinutesText(minutes));
    set("EMAIL_RECIPIENT_NUMBER", QString::number(recipients.size()));
    // Recipients are numbered from 1: three lines give a count of 3 and EMAIL_RECIPIENT_ADDRESS1
    // to EMAIL_RECIPIENT_ADDRESS3, empty lines included.
    for (qsizetype n = 0; n < recipients.size(); ++n)
        changes.append({kMain, kRecipientKey + QString::number(n + 1), recipients[n]});

    foundation::TINIManager ini(transformer::MainSettingsFile(programFolder_));
    ini.Access = foundation::FileAccess::Secret;
    // Recipient keys beyond the new number go.
    for (const QString& key : ini.ReadSection(kMain)) {
        if (!key.startsWith(kRecipientKey, Qt::CaseInsensitive))
            continue;
        // Only keys whose suffix parses as an integer are considered. E.g. with five stored and
        // three now, keys 4 and 5 get a nullopt value, which removes them in the same write.
        const auto n = foundation::ParseInteger(key.mid(kRecipientKey.size()));
        if (n && *n > recipients.size())
            changes.append({kMain, key, std::nullopt});
    }
    // A failed write is reported against the server address field, and loaded_ keeps its old value
    // so Changed() stays true.
    if (!ini.WriteChanges(changes))
        return TEmailPageProblem{
            TEmailField::SmtpServerAddress,
            foundation::Lookup(OV_TEXT("rsCouldNotWriteFile", "Could not write the file \"%s\"."), {ini.FileName})};
    // Only after a successful write does loaded_ follow, making Changed() false.
    loaded_ = v;
    return std::nullopt;
}

QString TEmailNotificationPage::AutoPostCaption(bool onlineMode)
{
    if (onlineMode)
        return foundation::Lookup(
            OV_TEXT("Form_Settings_CheckBox_EmailForAutoPost_Caption", "Email notification for Auto Post"));
    return foundation::Lookup(OV_TEXT("rsEmailNotificationForAutoImport", "Email notification for Auto Import"));
}

std::optional<TEmailPageProblem> TEmailNotificationPage::CheckTestSend() const
{
    // Normalised first, so a field of blanks counts as empty.
    const TEmailPageValues v = Normalised(Values);
    if (v.SmtpServerAddress.isEmpty())
        return TEmailPageProblem{TEmailField::SmtpServerAddress,
                                 Invalid(EmailFieldCaption(TEmailField::SmtpServerAddress))};
    if (v.RequireAuthentication) {
        if (v.AccountName.isEmpty())
            return TEmailPageProblem{TEmailField::AccountName,
                                     PleaseInput(EmailFieldCaption(TEmailField::AccountName))};
        if (v.Password.isEmpty())
            return TEmailPageProblem{TEmailField::Password,
                                     PleaseInput(EmailFieldCaption(TEmailField::Password))};
    }
    if (!IsValidMailAddress(v.SenderAddress))
        return TEmailPageProblem{TEmailField::SenderAddress,
                                 Invalid(EmailFieldCaption(TEmailField::SenderAddress))};
    // The addresses that MailRecipients returns for the box lines are the ones counted, checked
    // and later sent to.
    const QStringList recipients = MailRecipients(BoxLines(v.Recipients));
    if (recipients.isEmpty())
        return TEmailPageProblem{TEmailField::Recipients,
                                 PleaseInput(EmailFieldCaption(TEmailField::Recipients))};
    for (const QString& recipient : recipients) {
        if (!IsValidMailAddress(recipient))
            return TEmailPageProblem{TEmailField::Recipients,
                                     Invalid(EmailFieldCaption(TEmailField::Recipients))};
    }
    return std::nullopt;
}

std::optional<TEmailPageProblem> TEmailNotificationPage::StartTestSend()
{
    // A second request while one runs reports no problem and changes nothing.
    if (testRunning_)
        return std::nullopt;
    if (auto problem = CheckTestSend())
        return problem;
    // Everything the thread needs is copied here, so the window may keep editing Values while the
    // mail is sent.
    const TEmailPageValues v = Normalised(Values);
    // Starts from storedServer_ for the fields the page lacks, then overrides host and credentials
    // with the unsaved page values.
    TSmtpServer server = storedServer_;
    server.Host = v.SmtpServerAddress;
    server.RequireAuthentication = v.RequireAuthentication;
    server.UserName = v.AccountName;
    server.Password = v.Password;
    const QStringList recipients = MailRecipients(BoxLines(v.Recipients));
    const QString sender = v.SenderAddress;
    const QString subject = TestSubject();
    const QStringList body{TestBody()};

    // A previous thread must still be joined even though its work is done, because assigning to a
    // joinable std::thread calls std::terminate.
    if (worker_.joinable())
        worker_.join();
    testRunning_ = true;
    worker_ = std::thread([this, server, recipients, sender, subject, body] {
        // recipients is not empty here because CheckTestSend passed, so the outcome comes from at
        // least one SendOne. An abort after a successful send still reports Sent.
        TSendOutcome outcome{TSendResult::Sent, {}};
        for (const QString& recipient : recipients) {
            outcome = SendOne(server, body, subject, recipient, sender, &abort_);
            if (outcome.Result != TSendResult::Sent || abort_)
                break;
        }
        // The result is posted to the page's own thread, so testRunning_ and testReason_ change
        // only there and TestSendFinished arrives on that thread.
        QMetaObject::invokeMethod(
            this,
            [this, result = outcome.Result, reason = outcome.Reason] {
                testRunning_ = false;
                // The reason is stored before the signal so slots can already read
                // TestSendReason().
                testReason_ = reason;
                Q_EMIT TestSendFinished(result, TestSendMessage(result));
            },
            Qt::QueuedConnection);
    });
    return std::nullopt;
}

QString TEmailNotificationPage::TestSendMessage(TSendResult result)
{
    // NotSent, and any value not listed, falls through to the generic failure text.
    switch (result) {
    case TSendResult::Sent:
        return foundation::Lookup(OV_TEXT("rsEMailSentSuccessfully", "Email was sent successfully."));
    case TSendResult::AuthenticationFailed:
        return foundation::Lookup(OV_TEXT("rsAuthenticationWasFailed", "Authentication failed."));
    case TSendResult::NotSent:
        break;
    }
    return foundation::Lookup(OV_TEXT("rsUnableSendEMail", "Unable to send Email."));
}

} // namespace ov::delivery
