/*
 * Provides Watched Folder services that send mail through the mail queue and pass delivery and
 * cleaning to inner services. The inner services start as the unconfigured set and can be replaced
 * through SetInner. The mail settings are fetched on each SendMail; when notifications are not
 * configured, the mail goes to the inner services instead. Failed mails, whether reported by the
 * queue or left unsent at Shutdown, become notes on the view.
 */
#include "delivery/watch_mail.h"

#include "foundation/localisation.h"
#include "foundation/program_folder.h"
#include "foundation/str_funcs.h"

#include <QCoreApplication>

namespace ov::delivery {

TMailWatchServices::TMailWatchServices(engine::TRunView& view, TMailQueue& queue, TSettingsSource settings,
                                       QObject* parent)
    : QObject(parent), view_(view), queue_(queue), settings_(std::move(settings)),
      unconfigured_(std::make_unique<engine::TUnconfiguredServices>(view))
{
    // With no source given, the settings are read from the program folder on every call.
    if (!settings_)
        settings_ = [] { return ReadMailSettings(foundation::ProgramFolder()); };
    inner_ = unconfigured_.get();
    // Only outcomes other than Sent produce a note; successful mails are not reported.
    connect(&queue_, &TMailQueue::MailDone, this, [this](const TMailOutcome& outcome) {
        if (outcome.Result != TSendResult::Sent)
            view_.AddNote(MailFailureNote(outcome.Subject, outcome.Recipient, outcome.Reason));
    });
}

TMailWatchServices::~TMailWatchServices() = default;

void TMailWatchServices::SetInner(engine::TWatchServices* inner)
{
    // Passing nullptr restores the unconfigured services, so inner_ is never null.
    inner_ = inner ? inner : unconfigured_.get();
}

void TMailWatchServices::DeliverAfterRun(const engine::TDeliveryJob& job, std::function<void()> done)
{
    inner_->DeliverAfterRun(job, std::move(done));
}

void TMailWatchServices::CancelDelivery()
{
    inner_->CancelDelivery();
}

void TMailWatchServices::SendMail(const QString& subject, const QString& body)
{
    const TMailSettings settings = settings_();
    if (!NotificationsConfigured(settings)) {
        inner_->SendMail(subject, body);
        return;
    }
    // Counts every mail Notify returns for this subject, not one per SendMail call.
    MailsQueued += int(queue_.Notify(settings, subject, body).size());
}

void TMailWatchServices::Clean(bool writesNd)
{
    inner_->Clean(writesNd);
}

void TMailWatchServices::Shutdown(int graceMs)
{
    const QList<TMail> unsent = queue_.Shutdown(graceMs);
    // Results the queue posted but the event loop did not deliver any more.
    QCoreApplication::sendPostedEvents(&queue_);
    for (const TMail& mail : unsent)
        view_.AddNote(MailFailureNote(
            mail.Subject, mail.Recipient,
            foundation::Lookup(OV_TEXT("rsMailNotSentAtExit", "the program ended before it was sent"))));
}

} // namespace ov::delivery
