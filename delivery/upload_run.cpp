/*
 * Runs uploads of waiting output files to the online server and turns upload answers into success
 * or refusal. TUploadSequence is a step machine driven from the event loop. NextFolder locks the
 * folder's journal and settles files recorded as taken earlier, NextFile picks and sends one file,
 * and OnAnswered journals, logs and moves it before scheduling the next file. Finish ends every
 * normal run: it releases the journal and client and emits Finished once. TUploadSelected builds
 * the folder list from the dialog's checked items and owns one sequence per run.
 */
#include "delivery/upload_run.h"

#include "delivery/output_folder_items.h"
#include "engine/watch_items.h"
#include "foundation/localisation.h"
#include "foundation/str_funcs.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace ov::delivery {
namespace {

QString CannotMoveFile()
{
    return foundation::Lookup(OV_TEXT("rsCannotMoveFile", "Cannot move file."));
}

QString UserCanceled()
{
    return foundation::Lookup(OV_TEXT("rsUserCanceled", "User Canceled."));
}

// Used only for the starting progress total; Advance raises the total if more files turn up later.
int WaitingCount(const QString& folder)
{
    return int(engine::ListWaitingItems(folder).size());
}

} // namespace

// SetBusy and SetProgress do nothing by default, so a view only has to implement AddLog.
TDeliveryView::~TDeliveryView() = default;

void TDeliveryView::SetBusy(bool) {}

void TDeliveryView::SetProgress(int, int) {}

TAnswer InterpretUploadAnswer(const QString& answer)
{
    TAnswer a = InterpretOnlineAnswer(QStringLiteral("StandardFile"), answer);
    // Only an answer that the generic interpretation accepted is reconsidered; the message it
    // produced is put into the "%s" of the refusal text.
    if (a.Success && (answer == QLatin1String("MC;NotDone") || answer == QLatin1String("MC;NotExist"))) {
        a.Success = false;
        a.Kind = TAnswerKind::Refused;
        a.Message = foundation::Lookup(OV_TEXT("rsUploadNotTaken", "The server did not take the file (%s)."),
                                       {a.Message});
    }
    return a;
}

QList<TDeliveryItem> DeliveryItems(const QList<transformer::TConduitRec>& listed)
{
    QList<TDeliveryItem> items;
    for (const TOutputFolderItem& item : OutputFolderItems(listed)) {
        // Folders that no longer exist or have nothing waiting are left out, and every item starts
        // checked.
        if (QFileInfo(item.Folder).isDir() && !NextWaitingFile(item.Folder).isEmpty())
            items.append({item.Folder, item.Text, item.Indexes, true});
    }
    return items;
}

// ---- TUploadSequence ----------------------------------------------------------------------------

TUploadSequence::TUploadSequence(const TOnlineSettings& settings, const TOptions& options,
                                 TDeliveryView& view, foundation::TPrompter* prompter, QObject* parent)
    : QObject(parent), settings_(settings), options_(options), view_(view), prompter_(prompter)
{
}

TUploadSequence::~TUploadSequence() = default;

void TUploadSequence::Log(const QString& line)
{
    view_.AddLog(line);
}

// A zero-delay single shot with this as context, so a step scheduled before the object is
// destroyed is not run.
void TUploadSequence::Later(void (TUploadSequence::*step)())
{
    // Each step from the event loop: a long folder never nests calls, and Stop is seen in between.
    QTimer::singleShot(0, this, step);
}

void TUploadSequence::Start(const QList<transformer::TConduitRec>& listed, const QList<TFolder>& folders)
{
    // A second Start during a run is ignored, and all run state below is reset only for a new run.
    if (running_)
        return;
    running_ = true;
    stop_ = false;
    waiting_ = false;
    // "-1" marks the run's first upload; OnAnswered replaces it with each accepted answer's
    // payload.
    token_ = QStringLiteral("-1");
    listed_ = listed;
    folders_ = folders;
    folderAt_ = -1;
    result_ = {};
    done_ = 0;
    total_ = 0;
    for (const TFolder& f : folders_)
        total_ += WaitingCount(f.Folder);
    // Each run gets a new client, so nothing from a previous run's connection or answers carries
    // over.
    client_ = std::make_unique<TIECommunicate>(settings_, prompter_);
    client_->Notes = [this](const QString& note) { Log(note); };
    // Queued: the answer of a cancelled request comes at once, from inside Stop.
    connect(client_.get(), &TIECommunicate::Answered, this, &TUploadSequence::OnAnswered,
            Qt::QueuedConnection);
    view_.SetProgress(0, total_);
    // Start returns before any file is touched; the first folder begins from the event loop.
    Later(&TUploadSequence::NextFolder);
}

void TUploadSequence::Stop()
{
    if (!running_)
        return;
    // Only flags are set here; NextFolder or NextFile ends the run when it next checks them.
    stop_ = true;
    result_.StopRequested = true;
    // Cancel is called only while a request is outstanding; its answer reaches OnAnswered through
    // the queued connection, and StopRequested is already set when the run ends there.
    if (client_ && waiting_)
        client_->Cancel();
}

void TUploadSequence::NextFolder()
{
    if (!running_)
        return;
    // The previous folder's journal is dropped before the next folder is locked.
    journal_.reset();
    ++folderAt_;
    // The end of the list is tested before stop_, so a Stop arriving after the last folder still
    // ends as Completed.
    if (folderAt_ >= folders_.size()) {
        Finish(TUploadEnd::Completed);
        return;
    }
    if (stop_) {
        if (options_.LogStops)
            Log(UserCanceled());
        Finish(TUploadEnd::Stopped);
        return;
    }
    const TFolder& f = folders_[folderAt_];
    if (!f.Text.isEmpty())
        Log(QStringLiteral("[") + f.Text + QStringLiteral("]"));
    journal_ = std::make_unique<TDeliveryJournal>(f.Folder);
    // A folder whose journal cannot be locked ends the whole run; the remaining folders are not
    // tried.
    if (!journal_->Lock()) {
        Log(foundation::Lookup(
            OV_TEXT("rsOutputFolderBusy", "The files of \"%s\" are being delivered by another program."),
            {QDir::toNativeSeparators(f.Folder)}));
        Finish(TUploadEnd::MoveFailed);
        return;
    }
    // Files the journal shows as already taken count toward progress but not toward Uploaded; one
    // that cannot be moved ends the run.
    for (const TRecoveredFile& r : RecoverDelivered(*journal_, listed_, f.LogIndex)) {
        Log(foundation::Lookup(OV_TEXT("rsDeliveredBefore", "%s was delivered before; it is not sent again."),
                               {QFileInfo(r.Path).fileName()}));
        if (!r.Moved) {
            Log(CannotMoveFile());
            Finish(TUploadEnd::MoveFailed);
            return;
        }
        Advance();
    }
    NextFile();
}

void TUploadSequence::Advance()
{
    ++done_;
    // Keeps the position within the maximum when files appear after Start: with total_ 3 and a
    // fourth file, done_ 4 lifts total_ to 4.
    if (done_ > total_)
        total_ = done_;
    view_.SetProgress(done_, total_);
}

void TUploadSequence::NextFile()
{
    if (!running_)
        return;
    if (stop_) {
        if (options_.LogStops)
            Log(UserCanceled());
        Finish(TUploadEnd::Stopped);
        return;
    }
    const TFolder& f = folders_[folderAt_];
    // One file is chosen per step. When the folder is empty, NextFolder is called directly instead
    // of through Later.
    file_ = NextWaitingFile(f.Folder);
    if (file_.isEmpty()) {
        NextFolder();
        return;
    }
    Log(foundation::Lookup(OV_TEXT("rsUploading", "Uploading %s ..."), {QFileInfo(file_).fileName()}));
    // An invalid file is moved away unsent and counts as progress but not as Uploaded.
    if (!IsStandardFormatFile(file_, options_.Markers)) {
        Log(foundation::Lookup(OV_TEXT("rsInvalidStandardFormatFile", "Invalid file.")));
        if (!MoveDeliveredFile(file_, TDeliveryMode::Upload)) {
            Log(CannotMoveFile());
            Finish(TUploadEnd::MoveFailed);
            return;
        }
        Advance();
        Later(&TUploadSequence::NextFile);
        return;
    }
    // What is sent must be recordable once the server has taken it.
    identity_ = IdentifyFile(file_);
    // Both the identity and a writable journal are required before sending, otherwise an accepted
    // file could not be recorded.
    if (!identity_ || !journal_->Writable()) {
        Log(identity_ ? foundation::Lookup(OV_TEXT("rsCannotWriteDeliveryJournal",
                                                   "Cannot write the delivery journal \"%s\"."),
                                           {QDir::toNativeSeparators(journal_->Path())})
                      : foundation::Lookup(OV_TEXT("rsCannotReadFile", "Cannot read file \"%s\"."),
                                           {QDir::toNativeSeparators(file_)}));
        Finish(TUploadEnd::MoveFailed);
        return;
    }
    view_.SetBusy(true);
    // With TimeOutMs at 0 the client's own time-out is left unchanged.
    if (options_.TimeOutMs > 0)
        client_->SetTimeOut(options_.TimeOutMs);
    // waiting_ gates both Stop's Cancel and OnAnswered; it is cleared once the answer is taken.
    waiting_ = true;
    client_->UploadFile(file_, token_);
}

void TUploadSequence::OnAnswered(const QString& answer)
{
    // Answers after Finish or Abandon, or with no request outstanding, are dropped.
    if (!running_ || !waiting_)
        return;
    waiting_ = false;
    view_.SetBusy(false);
    const TAnswer a = InterpretUploadAnswer(answer);
    if (!a.Success) {
        result_.Failure = a;
        result_.RawAnswer = answer;
        Finish(TUploadEnd::UploadFailed);
        return;
    }
    const QString line = foundation::Lookup(OV_TEXT("rsUploadSuccessful", "Upload successfully."));
    const TFolder& f = folders_[folderAt_];
    // The server has the file: recorded before anything else, so that no later run sends it again.
    journal_->RecordAccepted({*identity_, TDeliveryMode::Upload, line, false});
    ++result_.Uploaded;
    // A hook returning false abandons the run at this point, after the journal entry and before
    // logging, so no Finished is emitted.
    if (TestHook && !TestHook(TUploadPoint::Accepted, file_)) {
        Abandon();
        return;
    }
    Log(line);
    AppendToTransformLog(listed_, f.LogIndex, file_, line);
    // The journal notes that the log line was written, so a later recovery does not append it
    // again.
    journal_->RecordLogged(*identity_);
    // The accepted answer's payload becomes the token for the next upload of this run.
    token_ = a.Message;
    if (TestHook && !TestHook(TUploadPoint::BeforeMove, file_)) {
        Abandon();
        return;
    }
    if (!MoveDeliveredFile(file_, TDeliveryMode::Upload)) {
        Log(CannotMoveFile());
        Finish(TUploadEnd::MoveFailed);
        return;
    }
    // The entry is forgotten only after a successful move; after a failed move it stays, and the
    // next run's RecoverDelivered moves the file instead of sending it again.
    journal_->Forget(identity_->Name);
    Advance();
    Later(&TUploadSequence::NextFile);
}

void TUploadSequence::Abandon()
{
    // Unlike Finish, nothing is emitted and the view is not reset; the client is destroyed
    // immediately.
    running_ = false;
    waiting_ = false;
    journal_.reset();
    client_.reset();
}

void TUploadSequence::Finish(TUploadEnd end)
{
    running_ = false;
    waiting_ = false;
    journal_.reset();
    // The client may be inside its own signal: freed from the event loop.
    if (client_) {
        // Disconnecting first means no queued answer from this client reaches OnAnswered after the
        // run has ended.
        client_->disconnect(this);
        client_.release()->deleteLater();
    }
    view_.SetBusy(false);
    // A maximum of 0 hides the progress display.
    view_.SetProgress(0, 0);
    result_.End = end;
    Q_EMIT Finished(result_);
}

// ---- TUploadSelected ----------------------------------------------------------------------------

TUploadSelected::TUploadSelected(TDeliveryView& view, QObject* parent) : QObject(parent), view_(view) {}

TUploadSelected::~TUploadSelected() = default;

bool TUploadSelected::Start(const transformer::TMainSettings& settings,
                            const QList<transformer::TConduitRec>& listed, const QList<TDeliveryItem>& items,
                            foundation::TPrompter* prompter)
{
    // sequence_ is released only in OnFinished, so it also marks a run in progress for Busy.
    if (sequence_)
        return false;
    debugInternet_ = settings.DebugInternet;
    TUploadSequence::TOptions options;
    options.Markers = settings.StandardFormatFirstLines;
    QList<TUploadSequence::TFolder> folders;
    // Unchecked items and items without a Transformer index are skipped; the first index receives
    // the folder's log lines.
    for (const TDeliveryItem& item : items) {
        if (item.Checked && !item.Indexes.isEmpty())
            folders.append({item.Folder, item.Text, item.Indexes.first()});
    }
    sequence_ = std::make_unique<TUploadSequence>(OnlineSettingsFrom(settings), options, view_, prompter);
    sequence_->TestHook = TestHook;
    connect(sequence_.get(), &TUploadSequence::Finished, this, &TUploadSelected::OnFinished);
    view_.AddLog(foundation::Lookup(OV_TEXT("rsConnectingToZRTWEB", "Connecting to WEB server ...")));
    sequence_->Start(listed, folders);
    return true;
}

void TUploadSelected::Stop()
{
    if (sequence_)
        sequence_->Stop();
}

void TUploadSelected::OnFinished(const TUploadResult& result)
{
    if (result.End == TUploadEnd::UploadFailed) {
        view_.AddLog(result.Failure.Message);
        // The raw server text is added only in internet-debug mode, and only when it does not
        // begin with "MC;".
        if (debugInternet_ && !result.RawAnswer.startsWith(QLatin1String("MC;")))
            view_.AddLog(result.RawAnswer);
    }
    // The sequence is inside its own signal: freed from the event loop.
    sequence_.release()->deleteLater();
    // Only Completed counts as a normal end; Stopped, UploadFailed and MoveFailed all report
    // false.
    Q_EMIT Finished(result.End == TUploadEnd::Completed);
}

} // namespace ov::delivery
