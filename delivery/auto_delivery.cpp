#include "delivery/auto_delivery.h"

#include "delivery/mail_events.h"
#include "delivery/online_settings.h"
#include "engine/watched_folders.h"
#include "foundation/localisation.h"
#include "foundation/str_funcs.h"

namespace ov::delivery {
namespace {

QString Tr(const foundation::TText& text, const QStringList& arguments = {})
{
    return foundation::FormatArgs(foundation::Lookup(text), arguments);
}

} // namespace

// The delivery's lines go to the cycle's notes.
class TAutoDelivery::TNotes : public TDeliveryView
{
public:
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
    if (!settings_)
        settings_ = [] { return transformer::ReadMainSettings(transformer::TSwitches{}); };
}

TAutoDelivery::~TAutoDelivery() = default;

void TAutoDelivery::NoteOnce(const QString& transformer, const QString& text)
{
    const QString key = transformer + QLatin1Char('\n') + text;
    if (noted_.contains(key))
        return;
    noted_.insert(key);
    view_.AddNote(text);
}

void TAutoDelivery::DeliverAfterRun(const engine::TDeliveryJob& job, std::function<void()> done)
{
    const transformer::TConduitRec& rec = job.Transformer;
    if (sequence_ || !rec.AutoPost || rec.DoNotUseQCHarborDatabase ||
        (job.Flags && !job.Flags->AutoDeliveryAllowed)) {
        done();
        return;
    }
    const transformer::TMainSettings settings = settings_();
    if (DeliveryModeOf(settings) == TDeliveryMode::Import) {
        NoteOnce(rec.DisplayName,
                 Tr(OV_TEXT("rsImportNotAvailable", "Import into the QC database is not available yet: the "
                                                    "output of \"%s\" stays in its output folder."),
                    {rec.DisplayName}));
        done();
        return;
    }
    const TOnlineSettings online = OnlineSettingsFrom(settings);
    if (!OnlineSettingsComplete(online)) {
        NoteOnce(rec.DisplayName, Tr(OV_TEXT("rsAutoPostNotConfigured",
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
    options.TimeOutMs = settings.ZrtWebTimeOut * 1000;
    options.LogStops = false;
    sequence_ = std::make_unique<TUploadSequence>(online, options, *notes_);
    sequence_->TestHook = TestHook;
    connect(sequence_.get(), &TUploadSequence::Finished, this, &TAutoDelivery::OnFinished);
    sequence_->Start(job.Listed, {{job.OutputFolder, QString(), job.TransformerIndex}});
}

void TAutoDelivery::OnFinished(const TUploadResult& result)
{
    if (result.End == TUploadEnd::UploadFailed && !result.StopRequested) {
        const QString name = job_.Transformer.DisplayName;
        view_.AddNote(result.Failure.Message);
        if (job_.Flags)
            job_.Flags->AutoDeliveryAllowed = false;
        view_.AddNote(Tr(
            OV_TEXT("rsAutoPostOff", "Automatic delivery of \"%s\" stays off until watching starts again."),
            {name}));
        if (emailNotification_ && (!job_.Flags || !job_.Flags->DeliveryFailureMailSent)) {
            if (job_.Flags)
                job_.Flags->DeliveryFailureMailSent = true;
            if (mailer_)
                mailer_(AutoPostSubject(), AutoPostBody(name));
            else
                unconfigured_->SendMail(AutoPostSubject(), AutoPostBody(name));
        }
    }
    End();
}

void TAutoDelivery::End()
{
    // Inside the sequence's own signal: freed from the event loop.
    if (sequence_) {
        sequence_->disconnect(this);
        sequence_.release()->deleteLater();
    }
    job_ = {};
    const std::function<void()> done = std::move(done_);
    done_ = {};
    if (done)
        done();
}

void TAutoDelivery::CancelDelivery()
{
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
    unconfigured_->SendMail(subject, body);
}

void TAutoDelivery::Clean(bool writesNd)
{
    unconfigured_->Clean(writesNd);
}

} // namespace ov::delivery
