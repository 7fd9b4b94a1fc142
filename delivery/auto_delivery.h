#pragma once
// TAutoDelivery: the automatic delivery after every Watched Folder run, as the delivery part of the
// cycle's services (engine/watch_services.h).
//
// DeliverAfterRun(job) delivers the waiting files of the Transformer's output folder when delivery
// is possible and allowed:
//   - the Transformer uses the QC database (DoNotUseQCHarborDatabase off), has AutoPost on, and its
//     automatic delivery is still allowed in this watching period (TWatchingFlags);
//   - upload mode (USE_WITH_ZENTIQ_ONLINE): the online settings are complete (OnlineSettingsComplete;
//     otherwise a note says so once per Transformer);
//   - import mode: the import component is available (delivery/import_component.h, checked at the
//     first import delivery and again after online mode was left; otherwise a note says why, once
//     per Transformer).
// The upload is the sequence of upload_run.h over the one folder, its notes in the cycle's view,
// each upload limited to ZRT_WEB_TIME_OUT seconds (SetTimeOut). When an upload fails (also by the
// time-out, noted "User Canceled.") and watching was not stopped: the server's message is noted,
// automatic delivery of that Transformer stays off until watching starts again (a note says so),
// and when EMAIL_NOTIFICATION_FOR_AUTO_POST is on, the failure is mailed once per watching period
// ("From Lumi Link - Auto Post") through the mailer. The files stay where they are; they can be
// uploaded by hand. A failed move ("Cannot move file.") ends the delivery too, without more.
//
// The import (delivery/import_run.h) runs in a thread of its own, so that the cycle's thread never
// waits for the component; its notes come back to the cycle's view in order. An import that fails
// (not when watching was stopped) turns automatic delivery of the Transformer off as an upload
// does and mails "From Lumi Link - Auto Import" once per watching period; an import that added
// rejections mails the rejection notice once per watching period (both with
// EMAIL_NOTIFICATION_FOR_AUTO_POST on).
//
// CancelDelivery (Stop, the end of watching) cancels the request in progress and ends the delivery
// at once, without notes, flags or mail.
//
// Settings are read when a delivery starts (by default the program folder's ovctm.ini), so that a
// change counts from the next run. E-mail and cleaning that the cycle asks of these services go to
// the unconfigured services (engine/watch_services.h); the programs put TMailWatchServices in front
// (delivery/watch_mail.h) and give its SendMail to SetMailer, so the cycle gets one services object
// and every mail goes through the mail queue.

#include "delivery/upload_run.h"
#include "engine/run_view.h"
#include "engine/watch_services.h"
#include "transformer/main_settings.h"

#include <QObject>
#include <QSet>

#include <atomic>
#include <functional>
#include <memory>

namespace ov::delivery {

class TAutoDelivery : public QObject, public engine::TWatchServices
{
    Q_OBJECT

public:
    using TSettingsSource = std::function<transformer::TMainSettings()>;
    using TMailer = std::function<void(const QString& subject, const QString& body)>;

    // `view` receives the notes and must outlive the object.
    explicit TAutoDelivery(engine::TRunView& view, TSettingsSource settings = {}, QObject* parent = nullptr);
    ~TAutoDelivery() override;

    // Where failure mails go; without one, to the unconfigured services' note.
    void SetMailer(TMailer mailer) { mailer_ = std::move(mailer); }

    void DeliverAfterRun(const engine::TDeliveryJob& job, std::function<void()> done) override;
    void CancelDelivery() override;
    void SendMail(const QString& subject, const QString& body) override;
    void Clean(bool writesNd) override;

    bool Delivering() const { return sequence_ != nullptr || importing_ != nullptr; }

    // Import mode: where the import helper is (empty: beside this program); tests.
    QString ImportHostPath;
    // Tests: see TImportSession::AfterImportHook (called in the import's thread).
    std::function<bool(const QString& file)> ImportHook;

    // Tests: see TUploadSequence::TestHook.
    std::function<bool(TUploadPoint point, const QString& file)> TestHook;

private:
    class TNotes;

    struct TImportRun;

    void OnFinished(const TUploadResult& result);
    // After a failed automatic delivery: off for this Transformer until watching starts again
    // (noted), and the failure mail once per watching period when notifications are on.
    void TurnOffAfterFailure(const QString& subject, const QString& body);
    void StartImport(const engine::TDeliveryJob& job, const transformer::TMainSettings& settings);
    void OnImportFinished(bool ok, bool stopped);
    void OnImportRejections();
    void NoteOnce(const QString& transformer, const QString& text);
    void End();

    engine::TRunView& view_;
    TSettingsSource settings_;
    TMailer mailer_;
    std::unique_ptr<engine::TUnconfiguredServices> unconfigured_;
    std::unique_ptr<TNotes> notes_;
    std::unique_ptr<TUploadSequence> sequence_;
    engine::TDeliveryJob job_;
    std::function<void()> done_;
    bool emailNotification_ = true;
    QSet<QString> noted_;
    std::shared_ptr<TImportRun> importing_;
    QList<std::shared_ptr<TImportRun>> cancelledImports_; // threads still ending
    std::optional<bool> importAvailable_;                 // checked once, again after online mode
    QString importUnavailableReason_;
};

} // namespace ov::delivery
