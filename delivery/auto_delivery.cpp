/*
 * Runs the automatic delivery that follows each watched-folder run, as an upload sequence or as an
 * import on a thread of its own. DeliverAfterRun reads the settings at that moment and either
 * skips, calling done at once, or keeps the job, done and the mail setting in job_, done_ and
 * emailNotification_. End or CancelDelivery then clears them and calls done. Upload results arrive
 * through the sequence's Finished signal. Import results arrive as queued calls from the worker
 * thread, and they are acted on only while importing_ still holds the same run. A failure turns
 * off the Transformer's flag and may send one mail.
 */
#include "delivery/auto_delivery.h"

#include "delivery/import_run.h"
#include "delivery/mail_events.h"
#include "delivery/online_settings.h"
#include "engine/watched_folders.h"
#include "foundation/localisation.h"
#include "foundation/str_funcs.h"

#include <QPointer>
#include <QThread>

namespace ov::delivery {
namespace {

} // namespace

// The delivery's lines go to the cycle's notes.
class TAutoDelivery::TNotes : public TDeliveryView
{
public:
    // Forwards every line of the upload sequence straight to the cycle's view, on the calling
    // thread.
    explicit TNotes(engine::TRunView& view) : view_(view) {}
    void AddLog(const QString& line) override { view_.AddNote(line); }

private:
    engine::TRunView& view_;
};

TAutoDelivery::TAutoDelivery(engine::TRunView& view, TSettingsSource settings, QObject* parent)
    : QObject(parent), view_(view), settings_(std::move(settings)),
      unconfigured_(std::make_unique<engine::TUnconfiguredServices>(view)),
      notes_(std::make_unique<TNotes>(view))
{
    // With no source given, the main settings are read with default switches each time a delivery
    // starts.
    if (!settings_)
        settings_ = [] { return transformer::ReadMainSettings(transformer::TSwitches{}); };
}

void TAutoDelivery::NoteOnce(const QString& transformer, const QString& text)
{
    // The key joins the Transformer and the text with a line break, so the same note is shown once
    // for each Transformer. In this file noted_ only grows.
    const QString key = transformer + QLatin1Char('\n') + text;
    if (noted_.contains(key))
        return;
    noted_.insert(key);
    view_.AddNote(text);
}

void TAutoDelivery::DeliverAfterRun(const engine::TDeliveryJob& job, std::function<void()> done)
{
    const transformer::TConduitRec& rec = job.Transformer;
    // While an upload sequence exists, a new job is skipped. A running import is checked only in
    // import mode, below. Without flags, only the Transformer's own fields decide.
    if (sequence_ || !rec.AutoPost || rec.DoNotUseQCHarborDatabase ||
        (job.Flags && !job.Flags->AutoDeliveryAllowed)) {
        done();
        return;
    }
    const transformer::TMainSettings settings = settings_();
    if (DeliveryModeOf(settings) == TDeliveryMode::Import) {
        if (importing_) {
            done();
            return;
        }
        TImportEnvironment env = ImportEnvironmentOf(job.Listed, settings);
        env.HostPath = ImportHostPath;
        // The availability result and its reason are kept, so later import deliveries do not check
        // again until online mode resets the result.
        if (!importAvailable_) {
            importAvailable_ = delivery::ImportAvailable(env, &importUnavailableReason_);
        }
        if (!*importAvailable_) {
            NoteOnce(rec.DisplayName,
                     foundation::Lookup(OV_TEXT("rsImportNotAvailable",
                                                "Import into the QC database is not available (%s): the "
                                                "output of \"%s\" stays in its output folder."),
                                        {importUnavailableReason_, rec.DisplayName}));
            done();
            return;
        }
        // The job is copied because OnFinished, OnImportRejections and TurnOffAfterFailure read
        // its name and flags after this call returns.
        job_ = job;
        done_ = std::move(done);
        emailNotification_ = settings.EmailNotificationForAutoPost;
        StartImport(job, settings);
        return;
    }
    importAvailable_.reset(); // online mode: checked again when it is left
    const TOnlineSettings online = OnlineSettingsFrom(settings);
    if (!OnlineSettingsComplete(online)) {
        NoteOnce(rec.DisplayName,
                 foundation::Lookup(OV_TEXT("rsAutoPostNotConfigured",
                                            "Automatic upload is not possible: the online settings are "
                                            "incomplete. The output of \"%s\" stays in its output folder."),
                                    {rec.DisplayName}));
        done();
        return;
    }
    job_ = job;
    done_ = std::move(done);
    emailNotification_ = settings.EmailNotificationForAutoPost;
    TUploadSequence::TOptions options;
    options.Markers = settings.StandardFormatFirstLines;
    // The setting is in seconds: 30 becomes 30000 ms.
    options.TimeOutMs = settings.ZrtWebTimeOut * 1000;
    options.LogStops = false;
    sequence_ = std::make_unique<TUploadSequence>(online, options, *notes_);
    sequence_->TestHook = TestHook;
    connect(sequence_.get(), &TUploadSequence::Finished, this, &TAutoDelivery::OnFinished);
    // The sequence gets a single entry for this job's output folder, not every listed folder.
    sequence_->Start(job.Listed, {{job.OutputFolder, QString(), job.TransformerIndex}});
}

void TAutoDelivery::OnFinished(const TUploadResult& result)
{
    // A failure after a stop request, and every other end, just ends the delivery without notes,
    // flags or mail.
    if (result.End == TUploadEnd::UploadFailed && !result.StopRequested) {
        view_.AddNote(result.Failure.Message);
        TurnOffAfterFailure(AutoPostSubject(), AutoPostBody(job_.Transformer.DisplayName));
    }
    End();
}

void TAutoDelivery::TurnOffAfterFailure(const QString& subject, const QString& body)
{
    // Without flags, the Transformer is not marked off. DeliveryFailureMailSent cannot limit the
    // mail either, so each failure mails while notifications are on.
    if (job_.Flags)
        job_.Flags->AutoDeliveryAllowed = false;
    view_.AddNote(foundation::Lookup(
        OV_TEXT("rsAutoPostOff", "Automatic delivery of \"%s\" stays off until watching starts again."),
        {job_.Transformer.DisplayName}));
    if (!emailNotification_ || (job_.Flags && job_.Flags->DeliveryFailureMailSent))
        return;
    if (job_.Flags)
        job_.Flags->DeliveryFailureMailSent = true;
    // The mailer given through SetMailer takes precedence. Without one, the mail goes to the
    // unconfigured services.
    if (mailer_)
        mailer_(subject, body);
    else
        unconfigured_->SendMail(subject, body);
}

// One automatic import: the session and its thread. Shared with the thread, which may outlive
// a cancelled delivery by the time the killed helper takes to go.
struct TAutoDelivery::TImportRun
{
    std::unique_ptr<TImportSession> Session;
    std::atomic<bool> Stop{false};
    // QPointer becomes null once the finished thread has been deleted through deleteLater, which
    // is how finished runs are told apart.
    QPointer<QThread> Thread;
};

TAutoDelivery::~TAutoDelivery()
{
    // The import's thread posts to this object: it must have ended first.
    if (importing_)
        cancelledImports_.append(importing_);
    // The current import is treated as cancelled too. The destructor waits for each thread that
    // still exists, so no thread runs on past this object.
    for (const std::shared_ptr<TImportRun>& run : cancelledImports_) {
        run->Stop = true;
        run->Session->Cancel();
        if (QThread* thread = run->Thread.data())
            thread->wait();
    }
}

namespace {

// Notes of the import's thread, handed to the owner's thread in order.
class TQueuedNotes : public TDeliveryView
{
public:
    TQueuedNotes(QObject* owner, engine::TRunView& view) : owner_(owner), view_(&view) {}
    // Each line is posted as a queued call to the owner's thread, which keeps the order of the
    // lines. A line is dropped if the owner is gone or alive_ is false.
    void AddLog(const QString& line) override
    {
        QPointer<QObject> owner(owner_);
        engine::TRunView* view = view_;
        const std::shared_ptr<std::atomic<bool>> alive = alive_;
        QMetaObject::invokeMethod(
            owner_,
            [owner, view, alive, line] {
                if (owner && *alive)
                    view->AddNote(line);
            },
            Qt::QueuedConnection);
    }
    void Detach() { *alive_ = false; }

private:
    QObject* owner_;
    engine::TRunView* view_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

} // namespace

void TAutoDelivery::StartImport(const engine::TDeliveryJob& job, const transformer::TMainSettings& settings)
{
    TImportEnvironment env = ImportEnvironmentOf(job.Listed, settings);
    env.HostPath = ImportHostPath;
    // The run is shared between importing_ and the thread's lambda, so the session lives until
    // both let go of it.
    auto run = std::make_shared<TImportRun>();
    run->Session = std::make_unique<TImportSession>(env);
    run->Session->AfterImportHook = ImportHook;
    importing_ = run;
    auto notes = std::make_shared<TQueuedNotes>(this, view_);
    QPointer<TAutoDelivery> self(this);
    const int index = job.TransformerIndex;
    const QString folder = job.OutputFolder;
    run->Thread = QThread::create([run, notes, self, index, folder] {
        // Called per imported file in the worker thread. Rejections are posted to the owner, and
        // the importing_ == run check ignores them once the run was cancelled or replaced.
        auto afterFile = [&](const TImportFileResult& r) {
            if (r.NewRejections > 0)
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, run] {
                        if (self && self->importing_ == run)
                            self->OnImportRejections();
                    },
                    Qt::QueuedConnection);
        };
        const bool ok = run->Session->ImportFolder(
            index, folder, notes.get(), true, [&] { return run->Stop.load(); }, false, afterFile);
        // Stop is read after ImportFolder returns, so a cancel during the import counts as stopped
        // and not as a failure.
        const bool stopped = run->Stop.load();
        QMetaObject::invokeMethod(
            self.data(),
            [self, run, ok, stopped] {
                if (self && self->importing_ == run)
                    self->OnImportFinished(ok, stopped);
            },
            Qt::QueuedConnection);
    });
    // The thread deletes itself when it finishes, which nulls run->Thread.
    QObject::connect(run->Thread, &QThread::finished, run->Thread, &QObject::deleteLater);
    run->Thread->start();
}

void TAutoDelivery::OnImportRejections()
{
    const QString name = job_.Transformer.DisplayName;
    // The rejection mail is limited to once per watching period by RejectionMailSent. Without
    // flags it is sent for each file with new rejections.
    if (!emailNotification_ || (job_.Flags && job_.Flags->RejectionMailSent))
        return;
    if (job_.Flags)
        job_.Flags->RejectionMailSent = true;
    if (mailer_)
        mailer_(AutoImportSubject(), AutoImportRejectionBody(name));
    else
        unconfigured_->SendMail(AutoImportSubject(), AutoImportRejectionBody(name));
}

void TAutoDelivery::OnImportFinished(bool ok, bool stopped)
{
    // importing_ is reset before End, so that queued calls still coming from this run are ignored.
    if (!ok && !stopped)
        TurnOffAfterFailure(AutoImportSubject(), AutoImportBody(job_.Transformer.DisplayName));
    importing_.reset();
    End();
}

void TAutoDelivery::End()
{
    // Inside the sequence's own signal: freed from the event loop.
    if (sequence_) {
        // End can be reached from inside the sequence's Finished signal. Deleting the sequence
        // there would free the sender during its own emit, so it is disconnected and deleted later
        // instead.
        sequence_->disconnect(this);
        sequence_.release()->deleteLater();
    }
    job_ = {};
    // done_ is moved out and cleared before the call. If done starts a new delivery, its new
    // callback is therefore not overwritten, and no moved-from value is left behind.
    const std::function<void()> done = std::move(done_);
    done_ = {};
    if (done)
        done();
}

void TAutoDelivery::CancelDelivery()
{
    if (importing_) {
        // The import's thread ends by itself once its call returns; the helper is killed now.
        importing_->Stop = true;
        importing_->Session->Cancel();
        // Entries whose threads have already finished are pruned. This run stays listed until its
        // thread ends, so the destructor can wait for it.
        cancelledImports_.removeIf([](const std::shared_ptr<TImportRun>& r) { return r->Thread.isNull(); });
        cancelledImports_.append(importing_);
        importing_.reset();
        job_ = {};
        const std::function<void()> done = std::move(done_);
        done_ = {};
        if (done)
            done();
        return;
    }
    if (!sequence_)
        return;
    sequence_->Stop();
    // Ends now: the answer of the cancelled request is no longer waited for.
    sequence_->disconnect(this);
    sequence_.reset();
    job_ = {};
    const std::function<void()> done = std::move(done_);
    done_ = {};
    if (done)
        done();
}

void TAutoDelivery::SendMail(const QString& subject, const QString& body)
{
    // Goes straight to the unconfigured services. The mailer set by SetMailer is used only for the
    // failure and rejection mails.
    unconfigured_->SendMail(subject, body);
}

void TAutoDelivery::Clean(bool writesNd)
{
    unconfigured_->Clean(writesNd);
}

} // namespace ov::delivery
