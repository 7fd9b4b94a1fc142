#pragma once
// The upload of transformed files to the online server: the manual run of the delivery dialog
// (TUploadSelected, the dialog's Go in upload mode, also `ovtool deliver`) and the sequence both it
// and the automatic delivery after a Watched Folder run (auto_delivery.h) are built on
// (TUploadSequence). GUI-free: what a run shows goes through TDeliveryView.
//
// A run goes through its folders in order; in each it first moves the files the server took
// before but that are still there (delivery_journal.h), then takes the waiting files one by one,
// oldest first (NextWaitingFile):
//   "Uploading NAME ..."; a file not in the standard format: "Invalid file." and it is moved into
//   Uploaded_Files unsent; else it is uploaded with the batch token ("-1" for the first upload of
//   the run, then the payload of the answer before). The server took it: it is recorded in the
//   folder's journal, "Upload successfully." is logged and appended to its transformation log, the
//   file is moved into Uploaded_Files and forgotten by the journal. A move that fails logs "Cannot
//   move file." and ends the run; so does a failed upload (the caller logs the message).
// For an upload "MC;NotDone" and "MC;NotExist" are failures: the server did not take the file.
//
// Threads: everything runs on the owner's thread from its event loop; nothing waits. Answers are
// taken from the event loop, also the one a Stop produces at once. One online client serves one
// run and is freed at its end.
//
// NOTE: an upload cancelled by Stop or the time-out after the server had taken the file but before
// its answer arrived cannot be told from one the server never got; the file stays and is sent again
// by a later run. Everything the server has answered as taken is journaled and never sent again.

#include "delivery/delivered_files.h"
#include "delivery/delivery_journal.h"
#include "delivery/ie_communicate.h"
#include "delivery/online_settings.h"
#include "foundation/prompter.h"
#include "transformer/conduit_rec.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace ov::delivery {

// What a delivery run shows: the dialog's log, or the main window's notes.
class TDeliveryView
{
public:
    virtual ~TDeliveryView();
    virtual void AddLog(const QString& line) = 0;
    // On while a request waits for the server.
    virtual void SetBusy(bool busy);
    // `position` of `maximum` files; a maximum of 0 hides the display.
    virtual void SetProgress(int position, int maximum);
};

// The answer to an upload: InterpretOnlineAnswer for "StandardFile", except that "MC;NotDone" and
// "MC;NotExist" are failures ("The server did not take the file (NotDone).").
TAnswer InterpretUploadAnswer(const QString& answer);

// One item of the delivery dialog in upload mode: an output folder that exists and holds waiting
// files, the Transformers that write into it (delivery/output_folder_items.h: selector indexes in
// list order; the item's text is their display names joined with " / "), and whether it is checked.
struct TDeliveryItem
{
    QString Folder;
    QString Text;
    QList<int> Indexes;
    bool Checked = true;
};

// The items of the listed Transformers, in the order of each folder's first Transformer.
QList<TDeliveryItem> DeliveryItems(const QList<transformer::TConduitRec>& listed);

// How a sequence ended.
enum class TUploadEnd {
    Completed,    // every folder's waiting files were delivered (or moved away as invalid)
    Stopped,      // Stop was seen before a file
    UploadFailed, // the server did not take a file; TUploadResult says why
    MoveFailed,   // a file could not be moved or recorded (the reason is logged)
};

struct TUploadResult
{
    TUploadEnd End = TUploadEnd::Completed;
    TAnswer Failure;            // UploadFailed: the interpreted answer
    QString RawAnswer;          // UploadFailed: the server's text
    bool StopRequested = false; // Stop was pressed (a failed upload then is its cancellation)
    int Uploaded = 0;           // files the server took in this run
};

// Points between the server's acceptance of a file and its move, for tests that stop a run there as
// a kill would: Accepted (journaled, nothing else done) and BeforeMove (logged and appended).
enum class TUploadPoint { Accepted, BeforeMove };

class TUploadSequence : public QObject
{
    Q_OBJECT

public:
    struct TFolder
    {
        QString Folder;
        QString Text;      // logged as "[Text]" before the folder's files; empty: nothing
        int LogIndex = -1; // the Transformer whose AppendToTransformLog group gets the log lines
    };
    struct TOptions
    {
        QStringList Markers;  // TMainSettings::StandardFormatFirstLines
        int TimeOutMs = 0;    // > 0: SetTimeOut before each upload
        bool LogStops = true; // "User Canceled." when Stop is seen before a file
    };

    TUploadSequence(const TOnlineSettings& settings, const TOptions& options, TDeliveryView& view,
                    foundation::TPrompter* prompter = nullptr, QObject* parent = nullptr);
    ~TUploadSequence() override;

    // Starts the run from the event loop; Finished follows once, unless the object goes first.
    void Start(const QList<transformer::TConduitRec>& listed, const QList<TFolder>& folders);
    // Ends the run before the next file and cancels the request in progress.
    void Stop();
    bool Running() const { return running_; }

    // Tests: called at each point; false abandons the run there (nothing more is done, Finished
    // is not emitted).
    std::function<bool(TUploadPoint point, const QString& file)> TestHook;

Q_SIGNALS:
    void Finished(const ov::delivery::TUploadResult& result);

private:
    void NextFolder();
    void NextFile();
    void OnAnswered(const QString& answer);
    void Finish(TUploadEnd end);
    void Abandon();
    void Log(const QString& line);
    void Advance();
    void Later(void (TUploadSequence::*step)());

    TOnlineSettings settings_;
    TOptions options_;
    TDeliveryView& view_;
    foundation::TPrompter* prompter_ = nullptr;
    std::unique_ptr<TIECommunicate> client_;
    std::unique_ptr<TDeliveryJournal> journal_;
    QList<transformer::TConduitRec> listed_;
    QList<TFolder> folders_;
    qsizetype folderAt_ = -1;
    QString file_;
    std::optional<TFileIdentity> identity_;
    QString token_;
    bool running_ = false;
    bool waiting_ = false; // an upload waits for its answer
    bool stop_ = false;
    int done_ = 0;
    int total_ = 0;
    TUploadResult result_;
};

// UploadSelected: the manual run of the delivery dialog in upload mode over its checked items.
// Logs "Connecting to WEB server ...", then for each checked item "[item]" and its files as above;
// a failed upload logs the server's message (in diagnostic mode also the raw answer unless it
// begins with "MC;") and ends the run. Finished tells whether the run ended normally (false:
// stopped, a failed upload or move). The caller disables its commands meanwhile and rebuilds its
// items afterwards.
class TUploadSelected : public QObject
{
    Q_OBJECT

public:
    TUploadSelected(TDeliveryView& view, QObject* parent = nullptr);
    ~TUploadSelected() override;

    // False (nothing started) when a run is in progress.
    bool Start(const transformer::TMainSettings& settings, const QList<transformer::TConduitRec>& listed,
               const QList<TDeliveryItem>& items, foundation::TPrompter* prompter = nullptr);
    void Stop();
    bool Busy() const { return sequence_ != nullptr; }

    std::function<bool(TUploadPoint point, const QString& file)> TestHook;

Q_SIGNALS:
    void Finished(bool endedNormally);

private:
    void OnFinished(const TUploadResult& result);

    TDeliveryView& view_;
    std::unique_ptr<TUploadSequence> sequence_;
    bool debugInternet_ = false;
};

} // namespace ov::delivery
