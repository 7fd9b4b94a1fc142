#pragma once
// TMailQueue: notifications are mailed by one worker thread, so that the program never waits for
// a mail server.
//
// Notify(settings, subject, body) queues one mail per recipient (empty recipient lines are
// skipped) and returns at once; nothing is queued when notifications are not configured (SMTP
// server, sender, at least one recipient line). The worker sends the mails in order with SendOne;
// each result comes back as MailDone on the queue's thread, and Drained follows when the queue
// has become empty. The body is cut once (mail_message.h) and shared by all of its mails.
//
// Bounded: SendOne bounds every mail (the server time-out, four times for a whole mail); at most
// kMaxQueuedMails wait, and a mail beyond that is reported at once as not sent. Shutdown gives the
// worker a grace period to send what waits, then stops the mail in progress and hands back every
// mail that was not sent; the destructor does the same with five seconds.

#include "delivery/mail_settings.h"
#include "delivery/smtp_client.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ov::delivery {

inline constexpr int kMaxQueuedMails = 10000;
inline constexpr int kShutdownGraceMs = 5000;

struct TMail
{
    quint64 Id = 0;
    TSmtpServer Server;
    QString Sender;
    QString Recipient;
    QString Subject;
    QStringList BodyLines;
};

struct TMailOutcome
{
    quint64 Id = 0;
    QString Recipient;
    QString Subject;
    TSendResult Result = TSendResult::NotSent;
    QString Reason;
};

// The note for a mail that was not sent: "E-mail "SUBJECT" to ADDRESS was not sent: REASON."
QString MailFailureNote(const QString& subject, const QString& recipient, const QString& reason);

class TMailQueue : public QObject
{
    Q_OBJECT

public:
    // The sending of one mail; SendOne unless a test gives another.
    using TSendFunction = std::function<TSendOutcome(const TMail& mail, const std::atomic_bool& abort)>;

    explicit TMailQueue(QObject* parent = nullptr);
    explicit TMailQueue(TSendFunction send, QObject* parent = nullptr);
    ~TMailQueue() override;
    TMailQueue(const TMailQueue&) = delete;
    TMailQueue& operator=(const TMailQueue&) = delete;

    // The mails queued (one per non-empty recipient line), in recipient order; empty when
    // notifications are not configured or the queue was shut down.
    QList<TMail> Notify(const TMailSettings& settings, const QString& subject, const QString& body);

    // Mails queued or being sent.
    int Pending() const;

    // Lets the worker send for at most `graceMs`, then stops the mail in progress. Returns the
    // mails that were not sent (in order); afterwards Notify queues nothing.
    QList<TMail> Shutdown(int graceMs = kShutdownGraceMs);

Q_SIGNALS:
    void MailDone(const ov::delivery::TMailOutcome& outcome);
    void Drained();

private:
    void Work();
    void Post(const TMailOutcome& outcome, bool drained);

    TSendFunction send_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TMail> waiting_;
    bool busy_ = false;
    bool accepting_ = true;
    bool quit_ = false;
    std::atomic_bool abort_{false};
    QList<TMail> unsent_; // the mail stopped by Shutdown
    quint64 nextId_ = 1;
    std::thread worker_;
};

} // namespace ov::delivery

Q_DECLARE_METATYPE(ov::delivery::TMailOutcome)
