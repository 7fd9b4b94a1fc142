#pragma once
// The capture pipeline of a device: collects the fragments (frames, blocks, chunks) of the message
// being received, journals what the instrument has been told was received, decides whether a
// complete message is written (`MinMessageSize`, the QC condition on its content), writes it as a
// capture file (capture_writer.h) and settles what the journal holds at start or when a message is
// cut off. The framers (framer.h) feed it; it never speaks to the instrument.
//
// Acknowledged frames of a message that ends at EOT are journalled before they are acknowledged
// and stay journalled until the capture and its folder entry are on disk. A complete message is
// handed to the capture committer (capture_committer.h), shared by the devices of the service,
// which commits whatever has queued together while the device goes on receiving and
// acknowledging; the message's journal slot is released when its result comes back, after the
// folder sync. A device has at most kMaxQueuedCaptures captures (the journal's slots) and
// kMaxQueuedBytes bytes handed over and not committed: beyond that it waits for the committer
// before it reads on, so the instrument waits for its acknowledgement. Messages found in the
// journal at start are recovered (JournalRecovery; a capture already renamed into place is not
// written again), after the same MinMessageSize and QC condition as live messages, before any
// port connects. A capture that cannot be written is spooled ("rsCaptureSpooled") and retried
// every 30 seconds; one that cannot be spooled either stays in its journal slot and is handed over
// again from there every 30 seconds (and at the next start).
//
// Bounded memory: a message beyond kMaxMessageBytes is logged ("rsMessageTooLong") and discarded.

#include "acquisition_service/capture_committer.h"
#include "acquisition_service/capture_writer.h"
#include "acquisition_service/framing.h"
#include "acquisition_service/qc_capture_filter.h"

#include <QList>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace ov::acquisition_service {

inline constexpr qsizetype kMaxMessageBytes = qsizetype(16) << 20;
// Captures of a device handed to the committer and not committed yet, at most (also the journal's
// slots), and their bytes (a single larger message is still handed over).
inline constexpr int kMaxQueuedCaptures = 64;
inline constexpr qsizetype kMaxQueuedBytes = qsizetype(8) << 20;

// What recovery makes of a message found in the journal at start.
enum class JournalRecovery {
    Complete,         // its end was acknowledged: written as a capture
    PossiblyRepeated, // mode 3 without the EOT: written, logged as possibly a duplicate
    Incomplete,       // cut off after an ETB frame: kept for diagnosis, not written
};

// What became of a fragment to be journalled.
enum class FragmentResult {
    Added,
    NotJournalled,  // the journal could not be written: not added
    MessageTooLong, // the message grew beyond kMaxMessageBytes and was discarded
};

// Where the content of a fragment lies, for the QC condition: the characters before it (start
// characters, the frame number) and after it (end characters, checksum, ETX or ETB).
struct ContentBounds
{
    int StartLength = 0;
    int EndLength = 0;

    static ContentBounds Of(const devices::DeviceRecord& record);
};

class TCapturePipeline
{
public:
    // `etxEndsMessage`: the link acknowledged an ETX frame as the end of its message (the E1381
    // link state machine); else a journalled message ends at EOT. Without a committer the
    // pipeline has one of its own.
    TCapturePipeline(const devices::DeviceRecord& record, TFramingHost& host, bool etxEndsMessage,
                     std::shared_ptr<TCaptureCommitter> committer = {});
    ~TCapturePipeline();
    TCapturePipeline(const TCapturePipeline&) = delete;
    TCapturePipeline& operator=(const TCapturePipeline&) = delete;

    // Opens the destination and the journal and settles what the journal holds (before any port
    // connects).
    void Start();
    // Waits for what is handed over to be committed and stops the timers (the worker is ending).
    void Stop();
    // Waits until every capture handed over is committed and its result settled.
    void WaitCommitted();
    // How often the spool (and a capture that could not be spooled) is tried again; 30 s.
    void SetRetryInterval(int ms);

    // A bidirectional device handles each complete message before it is captured (set before
    // Start): the handler gets the message's fragments and whether the instrument is on the line
    // for an answer (false for a message recovered from the journal at start), and returns what is
    // captured instead of the message, empty for nothing. MinMessageSize and the QC condition still
    // decide on the message whether that is written. The frames stay journalled until then, so a
    // message whose handling was cut off by a crash is handled again at the next start.
    using MessageHandler = std::function<QByteArray(const QList<QByteArray>& fragments, bool live)>;
    void SetMessageHandler(MessageHandler handler) { handler_ = std::move(handler); }

    // Adds a fragment of the current message (not journalled). False when the message grew beyond
    // kMaxMessageBytes (it is then discarded).
    bool AddFragment(const QByteArray& fragment);
    // Adds a fragment that the instrument will be told was received: journalled first. When the
    // journal cannot be written the fragment is not added (the message keeps what it has): the
    // framer refuses the frame, and the instrument sends it again or keeps the message. The
    // failure is logged once ("rsJournalWriteFailed") until an append works again
    // ("rsJournalWriteRecovered").
    FragmentResult AddJournalledFragment(const QByteArray& fragment);
    // Journals the fragments received so far (a device that turned out to end its messages at EOT).
    void JournalFragments();
    // Whether a message is in progress (a fragment was added since the last one ended).
    bool HasMessage() const { return !fragments_.isEmpty(); }
    // The message is complete: written when it passes MinMessageSize and the QC condition.
    void CompleteMessage();
    // The instrument ended a message it did not see through (a frame it gave up on, or a last
    // frame ending with ETB): not captured, kept for diagnosis in DeviceLogs/<n>/incomplete
    // ("rsIncompleteMessageKeptAside", or "rsIncompleteMessageDiscarded" when that cannot be
    // written); its journal slot is released. The instrument sends the message again.
    void KeepIncompleteMessage();
    // Drops the current message and its journal slot.
    void DiscardMessage();
    // The message in progress when the link was lost or timed out, by the same rule as a journal
    // slot at start: cut after an ETB frame, kept aside; an acknowledged ETX frame that ends the
    // message (`etxEndsMessage`), written; mode 3 without the EOT, written as a possible duplicate.
    void SettleCutMessage();

private:
    // Whether a complete message is written (MinMessageSize, the QC condition on its content);
    // logs the QC decision.
    bool Accepts(const QList<QByteArray>& fragments, const QByteArray& raw) const;
    JournalRecovery ClassifyJournalMessage(const QList<QByteArray>& fragments) const;
    void RecoverJournal();
    // A message that is to be written again from its journal slot (-1: it has none).
    struct SettledMessage
    {
        int Slot = -1;
        bool PossiblyRepeated = false;
        std::optional<QByteArray> Capture; // what the message handler made of it
    };
    // The recovery rule for one message: already written (slot emptied), incomplete (kept in
    // DeviceLogs/<n>/incomplete, slot emptied), not accepted (slot emptied), or to be written
    // (returned; LogSettled logs and empties the slot once it is). A message that can be neither
    // kept nor written stays in its slot.
    std::optional<SettledMessage> SettleJournalMessage(int slot, const JournalMessage& message);
    // Logs a settled message as written (or spooled) and empties its slot (`released`: the
    // committer has released its file already).
    void LogSettled(const SettledMessage& settled, const QString& path, bool released = false);
    void RetrySpool();
    // Appends to the journal, logging the start and the end of a failure episode.
    bool JournalAppend(const QByteArray& bytes);
    // Writes a message that is not captured to DeviceLogs/<n>/incomplete; the path, or empty
    // (`error` says why).
    QString KeepAside(const QByteArray& bytes, const QString& namePattern, QString* error) const;
    // Logs a capture that did not reach the destination; true when it was spooled.
    bool ReportWriteFailure(const CaptureWriteResult& result);
    // Hands a capture to the committer; waits while too much of this device is pending.
    // `retry`: a capture that failed before, handed over again from its slot (a failure again is
    // not logged again).
    void HandOver(const QByteArray& message, int slot, std::optional<SettledMessage> settled,
                  bool retry = false);
    // Settles the results the committer has sent back.
    void TakeResults();

    const devices::DeviceRecord& record_;
    TFramingHost& host_;
    const bool etxEndsMessage_;
    // Block mode: fragments are journalled as block records, and the end-of-message characters
    // (if any) end a journalled message.
    const bool blockMode_;
    const QByteArray endOfMessage_;
    const ContentBounds content_;
    const int minMessageSize_;
    QString deviceFolder_;

    QList<QByteArray> fragments_;
    qsizetype messageBytes_ = 0;
    MessageHandler handler_;
    bool journalFailing_ = false;

    std::unique_ptr<TCaptureWriter> writer_;
    std::unique_ptr<TCaptureJournal> journal_;
    std::unique_ptr<TQCCaptureFilter> qc_;

    // What was handed to the committer, in order: the journal slot, and for a settled message how
    // it is logged.
    struct HandedOver
    {
        int Slot = -1;
        std::optional<SettledMessage> Settled;
        bool Retry = false;
    };
    std::shared_ptr<TCaptureCommitter> committer_;
    std::shared_ptr<TCaptureCommitter::Queue> queue_;
    std::deque<HandedOver> handedOver_;
    // Sealed slots whose capture could be neither written nor spooled, retried with the spool.
    std::vector<int> stranded_;

    // Results are posted here from the committer's thread; it ends with the pipeline.
    QObject timers_;
    QTimer* spoolTimer_ = nullptr;
};

} // namespace ov::acquisition_service
