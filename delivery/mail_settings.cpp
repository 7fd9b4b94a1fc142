/*
 * Turns the main settings into the mail settings and answers whether notifications can be sent and
 * to whom. MailSettingsFrom copies the SMTP fields, trimming host, sender and CA file and mapping
 * the port through EffectiveSmtpPort. Recipients are kept as stored and are trimmed and filtered
 * later by MailRecipients.
 */
#include "delivery/mail_settings.h"

#include "foundation/locale_ids.h"

namespace ov::delivery {

int EffectiveSmtpPort(int stored)
{
    // A stored port of 0 or 100000 gives 25, while 587 stays 587.
    return stored >= 1 && stored <= 65535 ? stored : 25;
}

TMailSettings MailSettingsFrom(const transformer::TMainSettings& main)
{
    TMailSettings s;
    s.Server.Host = main.SmtpServerAddress.trimmed();
    s.Server.Port = EffectiveSmtpPort(main.SmtpServerPort);
    s.Server.TimeoutSeconds = main.SmtpServerTimeout;
    s.Server.RequireAuthentication = main.SmtpServerRequireAuthentication;
    s.Server.UserName = main.SmtpServerUserName;
    s.Server.Password = main.SmtpServerPassword;
    s.Server.CaFile = main.SmtpServerCaFile.trimmed();
    s.Server.AllowPlainLogin = main.SmtpAllowPlainLogin;
    s.Sender = main.EmailSenderAddress.trimmed();
    // Recipients keep their blank lines. MailRecipients drops them when mails are queued.
    s.Recipients = main.EmailRecipientAddresses;
    s.ForWatchedFolder = main.EmailNotificationForWatchedFolder;
    s.ForAutoPost = main.EmailNotificationForAutoPost;
    s.ConnectionLostMinutes = main.EmailNotificationForConnectionLostTime;
    return s;
}

TMailSettings ReadMailSettings(const QString& programFolder)
{
    return MailSettingsFrom(
        transformer::ReadMainSettings(programFolder, transformer::TSwitches{}, foundation::UserLocaleId()));
}

bool NotificationsConfigured(const TMailSettings& settings)
{
    // A recipient list of blank lines only still counts as configured, but MailRecipients then
    // gives no address, so Notify queues nothing.
    return !settings.Server.Host.isEmpty() && !settings.Sender.isEmpty() && !settings.Recipients.isEmpty();
}

QStringList MailRecipients(const QStringList& lines)
{
    QStringList recipients;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            recipients.append(trimmed);
    }
    return recipients;
}

} // namespace ov::delivery
