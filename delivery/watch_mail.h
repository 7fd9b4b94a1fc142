#pragma once
// TMailWatchServices: the services of the Watched Folder cycle with e-mail. The cycle's mails go
// to the mail queue (the cycle never waits for a server); delivery and cleaning go to the inner
// services (by default the unconfigured ones, which say once that delivery is not configured).
//
// The mail settings are read when a mail is asked for, so that a change saved on the Email
// Notification page counts from the next mail. With incomplete mail settings the inner services
// note once per subject that nothing was sent. Each mail that fails is noted once with its reason
// (never a password); Shutdown, at exit, gives the queue five seconds and notes every mail that
// was not sent.

#include "delivery/mail_queue.h"
#include "delivery/mail_settings.h"
#include "engine/run_view.h"
#include "engine/watch_services.h"

#include <QObject>

#include <functional>
#include <memory>

namespace ov::delivery {

class TMailWatchServices : public QObject, public engine::TWatchServices
{
    Q_OBJECT

public:
    using TSettingsSource = std::function<TMailSettings()>;

    // `view` receives the notes; `settings` gives the current mail settings (by default those of
    // the program folder's ovctm.ini). `view` and `queue` must outlive the services.
    TMailWatchServices(engine::TRunView& view, TMailQueue& queue, TSettingsSource settings = {},
                       QObject* parent = nullptr);
    ~TMailWatchServices() override;

    // Delivery and cleaning (not owned); nullptr goes back to the unconfigured services.
    void SetInner(engine::TWatchServices* inner);

    void DeliverAfterRun(const engine::TDeliveryJob& job, std::function<void()> done) override;
    void CancelDelivery() override;
    void SendMail(const QString& subject, const QString& body) override;
    void Clean(bool writesNd) override;

    // Gives the queue at most `graceMs` and notes what was not sent.
    void Shutdown(int graceMs = kShutdownGraceMs);

    int MailsQueued = 0; // mails handed to the queue (tests)

private:
    engine::TRunView& view_;
    TMailQueue& queue_;
    TSettingsSource settings_;
    std::unique_ptr<engine::TUnconfiguredServices> unconfigured_;
    engine::TWatchServices* inner_ = nullptr;
};

} // namespace ov::delivery
