/*
 * Sends notification mails on one background thread so that callers never wait for a mail server.
 * Notify appends one mail per recipient to the waiting queue under the mutex and starts the worker
 * on first use. Work takes mails in order, sends each one outside the lock, and posts the outcome
 * back to the queue's thread. Shutdown stops new mails, waits for the grace period, raises the
 * abort flag and joins the worker. Afterwards it returns whatever was not sent.
 */
#include "delivery/mail_queue.h"

#include "delivery/mail_message.h"
#include "foundation/localisation.h"
#include "foundation/str_funcs.h"

#include <QMetaObject>

#include <chrono>

namespace ov::delivery {

QString MailFailureNote(const QString& subject, const QString& recipient, const QString& reason)
{
    return foundation::FormatArgs(
        foundation::Lookup(OV_TEXT("rsMailNotSent", "E-mail \"%s\" to %s was not sent: %s.")),
        {subject, recipient, reason});
}

TMailQueue::TMailQueue(QObject* parent)
    : TMailQueue(
          [](const TMail& mail, const std::atomic_bool& abort) {
              // The worker's abort flag is passed on to SendOne, so Shutdown can stop the mail in
              // progress.
              return SendOne(mail.Server, mail.BodyLines, mail.Subject, mail.Recipient, mail.Sender, &abort);
          },
          parent)
{
}

TMailQueue::TMailQueue(TSendFunction send, QObject* parent) : QObject(parent), send_(std::move(send))
{
    // Registration lets TMailOutcome travel as a signal argument through queued connections
    // between threads.
    qRegisterMetaType<TMailOutcome>();
}

// Shutdown joins the worker before the members it uses are destroyed. Any mails still unsent are
// dropped with the returned list.
TMailQueue::~TMailQueue()
{
    Shutdown();
}

QList<TMail> TMailQueue::Notify(const TMailSettings& settings, const QString& subject, const QString& body)
{
    QList<TMail> queued;
    if (!NotificationsConfigured(settings))
        return queued;
    // Cut and split once; every mail shares the lines.
    const QStringList lines = MailBodyLines(body);
    QList<TMailOutcome> refused;
    {
        const std::lock_guard lock(mutex_);
        // After Shutdown nothing more is queued, and no worker is started again.
        if (!accepting_)
            return queued;
        for (const QString& recipient : MailRecipients(settings.Recipients)) {
            // Each mail takes an ID, even one refused because the queue is full, so a refused
            // mail's outcome carries an ID of its own.
            TMail mail{nextId_++, settings.Server, settings.Sender, recipient, subject, lines};
            if (waiting_.size() >= size_t(kMaxQueuedMails)) {
                refused.append(
                    {mail.Id, recipient, subject, TSendResult::NotSent,
                     foundation::Lookup(OV_TEXT("rsMailQueueFull", "too many mails are waiting"))});
                continue;
            }
            waiting_.push_back(mail);
            queued.append(mail);
        }
        // The worker is started only once, lazily, when the first mail is queued. It then lives
        // until Shutdown.
        if (!worker_.joinable() && !waiting_.empty())
            worker_ = std::thread([this] { Work(); });
    }
    changed_.notify_all();
    // Refused outcomes are posted after the lock is released. drained is false because the queue
    // may still hold mails.
    for (const TMailOutcome& outcome : refused)
        Post(outcome, false);
    return queued;
}

int TMailQueue::Pending() const
{
    const std::lock_guard lock(mutex_);
    // The mail being sent has already left waiting_, so busy_ adds it to the count.
    return int(waiting_.size()) + (busy_ ? 1 : 0);
}

QList<TMail> TMailQueue::Shutdown(int graceMs)
{
    std::unique_lock lock(mutex_);
    accepting_ = false;
    // The wait ends early once nothing waits and nothing is being sent. In either case, whatever
    // is left is dealt with below.
    changed_.wait_for(lock, std::chrono::milliseconds(graceMs),
                      [this] { return waiting_.empty() && !busy_; });
    // What is left is not sent: the mail in progress is stopped (within about a second).
    abort_ = true;
    quit_ = true;
    QList<TMail> unsent(waiting_.begin(), waiting_.end());
    waiting_.clear();
    lock.unlock();
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
    lock.lock();
    // A mail stopped in progress was taken before the ones still waiting, so it comes first and
    // the queue order is kept.
    unsent = unsent_ + unsent;
    unsent_.clear();
    return unsent;
}

void TMailQueue::Work()
{
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return quit_ || !waiting_.empty(); });
        if (quit_)
            return;
        // The mail is copied and removed from the queue before unlocking, so Notify and Shutdown
        // can use the queue while it is being sent.
        const TMail mail = waiting_.front();
        waiting_.pop_front();
        busy_ = true;
        lock.unlock();
        // Sending happens without the lock, so Notify and Pending do not wait for the server.
        const TSendOutcome sent = send_(mail, abort_);
        lock.lock();
        busy_ = false;
        // During shutdown no outcome is posted. A mail that did not get through is kept for
        // Shutdown to hand back.
        if (abort_) {
            if (sent.Result != TSendResult::Sent)
                unsent_.append(mail);
            changed_.notify_all();
            continue;
        }
        // drained is judged under the lock right after this mail, so Drained follows the outcome
        // of the last mail in the queue.
        const bool drained = waiting_.empty();
        Post({mail.Id, mail.Recipient, mail.Subject, sent.Result, sent.Reason}, drained);
        changed_.notify_all();
    }
}

// The queued connection runs the lambda on the queue object's thread, not on the worker. MailDone
// therefore always comes before the Drained that goes with it.
void TMailQueue::Post(const TMailOutcome& outcome, bool drained)
{
    // Delivered on the queue's thread; events still pending when the queue is destroyed are
    // dropped with it (the worker has ended by then).
    QMetaObject::invokeMethod(
        this,
        [this, outcome, drained] {
            Q_EMIT MailDone(outcome);
            if (drained)
                Q_EMIT Drained();
        },
        Qt::QueuedConnection);
}

} // namespace ov::delivery
