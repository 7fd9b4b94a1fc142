#pragma once
// The capture pipeline of a device: collects the fragments (frames, blocks, chunks) of the message
// being received, journals what the instrument has been told was received, decides whether a
// complete message is written (`MinMessageSize`, the QC condition on its content), writes it as a
// capture file (capture_writer.h) and settles what the journal holds at start or when a message is
// cut off. The framers (framer.h) feed it; it never speaks to the instrument.
//
// Acknowledged frames of a message that ends at EOT are journalled before they are acknowledged
// and stay journalled until the capture and its folder entry are on disk. The captures completed
// in one burst of received bytes (up to kMaxStagedCaptures) are committed together: their files
// are synced side by side and the folder once. Messages found in the journal at start are
// recovered (JournalRecovery; a capture already renamed into place is not written again), after
// the same MinMessageSize and QC condition as live messages. A capture that cannot be written is
// spooled ("rsCaptureSpooled") and retried every 30 seconds.
//
// Bounded memory: a message beyond kMaxMessageBytes is logged ("rsMessageTooLong") and discarded.

#include "acquisition_service/capture_writer.h"
#include "acquisition_service/framing.h"
#include "acquisition_service/qc_capture_filter.h"

#include <QList>
#include <QObject>
#include <memory>

class QTimer;

namespace ov::acquisition_service {

inline constexpr qsizetype kMaxMessageBytes = qsizetype(16) << 20;
// Captures committed together at most (also the journal's slots).
inline constexpr int kMaxStagedCaptures = 16;

// What recovery makes of a message found in the journal at start.
enum class JournalRecovery {
    Complete,         // its end was acknowledged: written as a capture
    PossiblyRepeated, // mode 3 without the EOT: written, logged as possibly a duplicate
    Incomplete,       // cut off after an ETB frame: kept for diagnosis, not written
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
    // link state machine); else a journalled message ends at EOT.
    TCapturePipeline(const devices::DeviceRecord& record, TFramingHost& host, bool etxEndsMessage);
    ~TCapturePipeline();
    TCapturePipeline(const TCapturePipeline&) = delete;
    TCapturePipeline& operator=(const TCapturePipeline&) = delete;

    // Opens the destination and the journal and settles what the journal holds (before any port
    // connects).
    void Start();
    // Commits what is staged and stops the timers (the worker is ending).
    void Stop();

    // Adds a fragment of the current message, journalled first when `journal`. False when the
    // message grew beyond kMaxMessageBytes (it is then discarded).
    bool AddFragment(const QByteArray& fragment, bool journal);
    // Journals the fragments received so far (a device that turned out to end its messages at EOT).
    void JournalFragments();
    // The message is complete: written when it passes MinMessageSize and the QC condition.
    void CompleteMessage();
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
    };
    // The recovery rule for one message: already written (slot emptied), incomplete (kept in
    // DeviceLogs/<n>/incomplete, slot emptied), or staged and added to `staged` for
    // CommitSettled. A message that can be neither kept nor written stays in its slot.
    void SettleJournalMessage(int slot, const JournalMessage& message, QList<SettledMessage>& staged);
    // Commits the captures staged by SettleJournalMessage (and only those: staged live captures
    // are committed before) and logs each outcome.
    void CommitSettled(const QList<SettledMessage>& staged);
    // Logs a settled message as written (or spooled) and empties its slot.
    void LogSettled(const SettledMessage& settled, const QString& path);
    void RetrySpool();
    // Logs a capture that did not reach the destination; true when it was spooled.
    bool ReportWriteFailure(const CaptureWriteResult& result);
    void CommitCaptures();

    const devices::DeviceRecord& record_;
    TFramingHost& host_;
    const bool etxEndsMessage_;
    const ContentBounds content_;
    const int minMessageSize_;
    QString deviceFolder_;

    QList<QByteArray> fragments_;
    qsizetype messageBytes_ = 0;

    std::unique_ptr<TCaptureWriter> writer_;
    std::unique_ptr<TCaptureJournal> journal_;
    std::unique_ptr<TQCCaptureFilter> qc_;
    QList<int> stagedSlots_; // the journal slot of each staged capture (-1: none)

    QObject timers_;
    QTimer* spoolTimer_ = nullptr;
    QTimer* commitTimer_ = nullptr;
};

} // namespace ov::acquisition_service
