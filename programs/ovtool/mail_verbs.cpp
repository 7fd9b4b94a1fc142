// ovtool mail and ovtool rejections: the e-mail notifications and the rejection descriptions of
// the program folder, as the main program uses them.
//
//   mail test [--to ADDRESS]...   the Test Send of the Email Notification page with the stored
//                                 settings (or these recipients): exit 0 sent, 3 not sent,
//                                 4 authentication failed, 1 a check of the page failed
//   mail send SUBJECT BODYFILE    Notify: one mail per recipient through the mail queue, then
//                                 "ADDRESS<tab>sent|not sent|authentication failed" per mail;
//                                 exit 0 all sent, 3 some not sent, 4 authentication failed,
//                                 1 notifications not configured
//   rejections descriptions       NUMBER<tab>on|off<tab>DESCRIPTION of ovctmrjd.ini (off: listed in
//                                 REJECTION_NOT_NOTIFICATION); exit 1 when there is no usable list
//   rejections fetch --connection-stdin
//                                 Get: reads a connection string from standard input, writes the
//                                 server's descriptions into ovctmrjd.ini; exit 0 written (the
//                                 count is printed), 1 the string is refused, 3 the connection or
//                                 the query failed (the old file stays)

#include "programs/ovtool/ovtool.h"

#include "delivery/email_page.h"
#include "delivery/mail_queue.h"
#include "delivery/mail_settings.h"
#include "delivery/rejection_descriptions.h"
#include "foundation/code_page.h"
#include "foundation/file_io.h"
#include "foundation/locale_ids.h"
#include "foundation/pretty_ado.h"
#include "foundation/program_folder.h"
#include "transformer/main_settings.h"

#include <QEventLoop>

namespace ov::tool {
namespace {

// The mail exit codes, beside the shared kOk and kNotFound. kAuthenticationFailed ranks above
// kNotSent.
constexpr int kNotSent = 3;
constexpr int kAuthenticationFailed = 4;

// Sent gives kOk and AuthenticationFailed gives kAuthenticationFailed. NotSent, and any value the
// switch does not match, reaches kNotSent after the switch.
int ExitFor(delivery::TSendResult result)
{
    switch (result) {
    case delivery::TSendResult::Sent:
        return kOk;
    case delivery::TSendResult::AuthenticationFailed:
        return kAuthenticationFailed;
    case delivery::TSendResult::NotSent:
        break;
    }
    return kNotSent;
}

// Arguments must come in "--to ADDRESS" pairs. "--to a --to b" gives the recipients a and b, while
// a lone "--to" or any other word is a usage error.
int MailTest(const QStringList& arguments, Context& ctx)
{
    const QString usage = QStringLiteral("mail test [--to ADDRESS]...");
    QStringList recipients;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != QLatin1String("--to") || i + 1 >= arguments.size())
            return UsageError(ctx, usage);
        recipients.append(arguments[++i]);
    }
    delivery::TEmailNotificationPage page(foundation::ProgramFolder());
    // The stored values are loaded first, so given recipients replace only the recipient list,
    // joined one per line.
    page.Load();
    if (!recipients.isEmpty())
        page.Values.Recipients = recipients.join(QLatin1Char('\n'));

    QEventLoop loop;
    delivery::TSendResult result = delivery::TSendResult::NotSent;
    QString message;
    // Connected before StartTestSend, so the finished signal of the test send is not missed.
    QObject::connect(&page, &delivery::TEmailNotificationPage::TestSendFinished, &loop,
                     [&](delivery::TSendResult r, const QString& text) {
                         result = r;
                         message = text;
                         loop.quit();
                     });
    // A problem means a check of the page failed and nothing was sent. Its message is printed as
    // is, and the verb returns kNotFound.
    if (const auto problem = page.StartTestSend()) {
        ctx.err << problem->Message << '\n';
        return kNotFound;
    }
    loop.exec();
    ctx.out << message << '\n';
    // The page's reason goes to standard error only when the mail was not sent and a reason
    // exists.
    if (result != delivery::TSendResult::Sent && !page.TestSendReason().isEmpty())
        ctx.err << "ovtool: " << page.TestSendReason() << '\n';
    return ExitFor(result);
}

// The result words of the per-mail lines "ADDRESS<tab>WORD". Any result not matched reads "not
// sent".
QString ResultWord(delivery::TSendResult result)
{
    switch (result) {
    case delivery::TSendResult::Sent:
        return QStringLiteral("sent");
    case delivery::TSendResult::AuthenticationFailed:
        return QStringLiteral("authentication failed");
    case delivery::TSendResult::NotSent:
        break;
    }
    return QStringLiteral("not sent");
}

int MailSend(const QStringList& arguments, Context& ctx)
{
    const QString usage = QStringLiteral("mail send SUBJECT BODYFILE");
    if (arguments.size() != 2)
        return UsageError(ctx, usage);
    if (!CheckReadable(ctx, arguments[1]))
        return kUsage;
    // If the file cannot be read after all, the body is empty. The bytes are decoded with the
    // system code page.
    const QString body =
        foundation::DecodeSystemCodePage(foundation::ReadWholeFile(arguments[1]).value_or(QByteArray()));
    const delivery::TMailSettings settings = delivery::ReadMailSettings(foundation::ProgramFolder());

    delivery::TMailQueue queue;
    int rc = kOk;
    int done = 0;
    QEventLoop loop;
    // Connected before Notify, so every outcome is printed and counted. An authentication failure
    // sets rc to 4 whatever came before, and NotSent moves rc to 3 only from kOk. NotSent then
    // AuthenticationFailed gives 3, then 4; the reverse order stays 4.
    QObject::connect(&queue, &delivery::TMailQueue::MailDone, &loop,
                     [&](const delivery::TMailOutcome& outcome) {
                         ctx.out << outcome.Recipient << '\t' << ResultWord(outcome.Result) << '\n';
                         ctx.out.flush();
                         if (outcome.Result != delivery::TSendResult::Sent)
                             ctx.err << "ovtool: " << outcome.Recipient << ": " << outcome.Reason << '\n';
                         if (outcome.Result == delivery::TSendResult::AuthenticationFailed)
                             rc = kAuthenticationFailed;
                         else if (outcome.Result == delivery::TSendResult::NotSent && rc == kOk)
                             rc = kNotSent;
                         ++done;
                     });
    // Notify queues one mail per recipient. An empty list means the notifications are not
    // configured, and the verb returns kNotFound.
    const QList<delivery::TMail> queued = queue.Notify(settings, arguments[0], body);
    if (queued.isEmpty()) {
        ctx.err << "ovtool: e-mail notifications are not configured (SMTP_SERVER_ADDRESS, "
                   "EMAIL_SENDER_ADDRESS and at least one EMAIL_RECIPIENT_ADDRESS in ovctm.ini)\n";
        return kNotFound;
    }
    TInterruptGuard guard;
    // An interrupt only leaves the event loop. The mails still pending are reported by the
    // Shutdown loop below.
    guard.Poll([&] { loop.quit(); }, [&] { loop.quit(); });
    // Qt calls slots in the order they were connected. This one runs after the handler above, so
    // done already counts the current outcome when it is compared with the number of queued mails.
    QObject::connect(&queue, &delivery::TMailQueue::MailDone, &loop, [&] {
        if (done == queued.size())
            loop.quit();
    });
    loop.exec();
    // Interrupted: what did not go out is reported as not sent.
    for (const delivery::TMail& mail : queue.Shutdown(0)) {
        ctx.out << mail.Recipient << '\t' << ResultWord(delivery::TSendResult::NotSent) << '\n';
        if (rc == kOk)
            rc = kNotSent;
    }
    return rc;
}

// The main settings are read with the user's locale for their REJECTION_NOT_NOTIFICATION list.
// Descriptions in that list print "off", the others "on".
int RejectionDescriptions(const QStringList& arguments, Context& ctx)
{
    if (!arguments.isEmpty())
        return UsageError(ctx, QStringLiteral("rejections descriptions"));
    const QString folder = foundation::ProgramFolder();
    const transformer::TMainSettings main =
        transformer::ReadMainSettings(folder, transformer::TSwitches{}, foundation::UserLocaleId());
    const QString file = delivery::RejectionDescriptionsFile(folder);
    const auto items = delivery::ReadRejectionDescriptions(file, main.RejectionNotNotification);
    if (!items) {
        ctx.err << "ovtool: " << file << ": no usable list of rejection descriptions\n";
        return kNotFound;
    }
    for (const delivery::TRejectionDescription& item : *items)
        ctx.out << item.Number << '\t' << (item.Notify ? "on" : "off") << '\t' << item.Description << '\n';
    return kOk;
}

// A missing line, or one that is only whitespace, is a usage error. A refused translation returns
// kNotFound before any connection is tried. A failed connection or query returns kFailed.
int RejectionsFetch(const QStringList& argsIn, Context& ctx)
{
    const QString usage = QStringLiteral("rejections fetch --connection-stdin");
    QStringList args = argsIn;
    if (!TakeFlag(args, QStringLiteral("--connection-stdin")) || !args.isEmpty())
        return UsageError(ctx, usage);
    const auto text = ReadStdinLine();
    if (!text || text->trimmed().isEmpty())
        return UsageError(ctx, usage, QStringLiteral("no connection string on standard input"));
    const QString folder = foundation::ProgramFolder();
    foundation::TAdoConnection connection(foundation::ReadDatabaseSettings(foundation::MainSettingsPath()));
    const foundation::TTranslation translation =
        foundation::TranslateConnectionString(*text, connection.Settings);
    if (!translation.Target) {
        ctx.err << "ovtool: refused: " << translation.Error << '\n';
        return kNotFound;
    }
    if (!connection.OpenTarget(*translation.Target)) {
        ctx.err << "ovtool: " << connection.LastError() << '\n';
        return kFailed;
    }
    QSqlDatabase database = connection.Database();
    const delivery::TGetResult result =
        delivery::GetRejectionDescriptions(database, delivery::RejectionDescriptionsFile(folder));
    if (!result.Ok) {
        ctx.err << "ovtool: " << result.Message << '\n';
        return kFailed;
    }
    ctx.out << result.Count << " rejection descriptions written to "
            << delivery::RejectionDescriptionsFile(folder) << '\n';
    return kOk;
}

} // namespace

// Each entry gives the verb's name, its usage text, a description with its exit codes, and its
// handler.
QList<VerbInfo> MailVerbs()
{
    return {
        {QStringLiteral("mail test"), QStringLiteral("mail test [--to ADDRESS]..."),
         QStringLiteral("sends the test mail with the stored settings (or to these recipients): exit 0 sent, "
                        "3 not sent, 4 authentication failed, 1 a setting is missing or invalid"),
         MailTest},
        {QStringLiteral("mail send"), QStringLiteral("mail send SUBJECT BODYFILE"),
         QStringLiteral("mails a notification to every recipient through the mail queue; prints "
                        "ADDRESS<tab>sent|not sent|authentication failed (exit 0 all sent, 3 some not sent, "
                        "4 authentication failed, 1 not configured)"),
         MailSend},
        {QStringLiteral("rejections descriptions"), QStringLiteral("rejections descriptions"),
         QStringLiteral("the rejection descriptions of ovctmrjd.ini: NUMBER<tab>on|off<tab>DESCRIPTION "
                        "(exit 1 when there is no usable list)"),
         RejectionDescriptions},
        {QStringLiteral("rejections fetch"), QStringLiteral("rejections fetch --connection-stdin"),
         QStringLiteral(
             "reads a connection string from standard input and writes the server's rejection "
             "descriptions into ovctmrjd.ini (exit 1 refused string, 3 connection or query failed)"),
         RejectionsFetch},
    };
}

} // namespace ov::tool
