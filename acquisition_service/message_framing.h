#pragma once
// The message framing of a device: cuts the received bytes into messages by the device's
// transmission mode, speaks the link protocol the instrument expects, and writes each accepted
// message as a capture file (capture_writer.h).
//
//   Raw (0)    messages end at the end characters and/or after `RawTimeout` seconds of silence;
//              a bidirectional device answers its trigger characters with its reply characters.
//   Block (1)  blocks from the start to the end characters, checksum verified (a bad block is
//              answered with NAK and dropped); each block is a message unless end-of-message
//              characters are set, which then close the message.
//   ASTM (2,3) frames from STX to CR LF, checksum verified; in mode 2 an ETX frame closes the
//              message, in mode 3 the EOT. A mode 2 device whose ETX frames do not end with the
//              terminator record changes to mode 3 (unless the service's `DetectOlderASTM` is "0").
//              Only a bad frame is answered (NAK) unless the device is bidirectional (mode 3
//              acknowledges the trigger and good frames with the reply characters).
//   Bidirectional mode 2: the ASTM E1381 link state machine (ENQ/ACK/NAK/EOT, frame numbers
//              1..7, 0, ..., the poll, contention, busy, transmit and receive timers, six
//              retransmissions of a frame the receiver refuses).
//   Data tap:  the bytes passed from In to Out are framed and captured, nothing is sent.
//   Network tap: the payload of matching packets is framed by mode, nothing is sent.
//
//   Polling (4) the host side of a polled result interface: an initialisation request when the In
//              port connects, then result requests ("10 06" QC results only, or "10 01"), each
//              answer from SOH to EOT and the line ending checked with "Add Mod 1000"; results and
//              error answers are captured, an idle answer waits `QueryInterval` minutes, a lost or
//              refused answer repeats the request, eight errors restart with the initialisation.
//
// Acknowledged frames of a message that ends at EOT are journalled before they are acknowledged
// and stay journalled until the capture and its folder entry are on disk. The captures completed
// in one burst of received bytes (up to kMaxStagedCaptures) are committed together: their files
// are synced side by side and the folder once. Messages found in the journal at start are
// recovered (JournalRecovery; a capture already renamed into place is not written again), after
// the same MinMessageSize and QC condition as live messages. A capture that
// cannot be written is spooled ("rsCaptureSpooled") and retried every 30 seconds.
//
// Bounded memory: a frame, block or raw text beyond kMaxFrameBytes, or a message beyond
// kMaxMessageBytes, is logged ("rsFrameTooLong", "rsMessageTooLong") and discarded.

#include "acquisition_service/capture_writer.h"
#include "acquisition_service/framing.h"
#include "acquisition_service/qc_capture_filter.h"

#include <QList>
#include <memory>

class QTimer;

namespace ov::acquisition_service {

inline constexpr qsizetype kMaxFrameBytes = qsizetype(1) << 20;
inline constexpr qsizetype kMaxMessageBytes = qsizetype(16) << 20;
// Captures committed together at most (also the journal's slots).
inline constexpr int kMaxStagedCaptures = 16;

// What recovery makes of a message found in the journal at start.
enum class JournalRecovery {
    Complete,         // its end was acknowledged: written as a capture
    PossiblyRepeated, // mode 3 without the EOT: written, logged as possibly a duplicate
    Incomplete,       // cut off after an ETB frame: kept for diagnosis, not written
};

// Link states of the ASTM state machine.
enum class LinkState : int { Neutral = 0, SentEnq = 1, Sending = 2, Receiving = 3, AnswerPending = 4 };

class TMessageFraming : public TFramingSink
{
public:
    explicit TMessageFraming(const devices::DeviceRecord& record);
    ~TMessageFraming() override;

    void Start(TFramingHost& host) override;
    void InBytes(const QByteArray& bytes) override;
    void TapPayload(const QByteArray& payload) override;
    // A new connection is a new link: the state machine starts neutral, and an ASTM message cut off
    // by the lost connection is settled by the journal's recovery rule (SettleCutMessage) before
    // anything of the new connection is framed, so a resent message is never joined to it.
    void InConnected() override;
    void InLost() override;
    void Stop() override;

    // Queues frames (each a complete E1381 frame) for sending to the instrument by the state
    // machine of a bidirectional mode-2 device; the answers of the query manager come here.
    void SendFrames(const QList<QByteArray>& frames);

    int Mode() const { return mode_; }
    LinkState State() const { return state_; }
    // Timer intervals in ms, for tests that cannot wait for the real ones.
    void SetTimerIntervals(int poll, int contention, int busy, int transmit, int receive);

private:
    void Log(const QString& entry) const;
    // A parameterless info key; nothing is built when info entries are not logged.
    void Log(const char* key) const;
    void Send(const QByteArray& bytes);
    bool AddFragment(const QByteArray& fragment, bool journal);
    // Whether a complete message is written (MinMessageSize, the QC condition on its content);
    // logs the QC decision.
    bool Accepts(const QList<QByteArray>& fragments, const QByteArray& raw) const;
    void WriteCapture();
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
    // The ASTM message in progress when the link was lost or timed out, by the same rule as a
    // journal slot at start: cut after an ETB frame, kept aside; the state machine's acknowledged
    // ETX frame, written; mode 3 without the EOT, written as a possible duplicate.
    void SettleCutMessage();
    void DiscardMessage();
    void RetrySpool();
    // Logs a capture that did not reach the destination; true when it was spooled.
    bool ReportWriteFailure(const CaptureWriteResult& result);
    void CommitCaptures();

    void RawBytes(const QByteArray& bytes, bool upperCaseCompare);
    void RawTimeout();
    void BlockBytes(const QByteArray& bytes);
    // Answers a frame whose checksum does not verify with NAK.
    void RefuseFrame();
    // Checks a frame's checksum (between `startLength` leading and `endLength` trailing bytes):
    // refuses it when it does not verify, logs the validation when the device uses a checksum.
    bool AcceptChecksum(const QByteArray& frame, int startLength, int endLength);
    // Acknowledges an accepted frame with the device's reply characters.
    void AcknowledgeFrame();
    // A frame beyond kMaxFrameBytes is discarded with this error entry, keeping memory bounded.
    void LogFrameTooLong();
    void HandleBlock(const QByteArray& packet);
    void AstmBytes(const QByteArray& bytes);
    void HandleAstmFrame(const QByteArray& frame);
    void MachineByte(char byte);
    void PollStep();
    void SendCurrentFrame();
    void PollingBytes(const QByteArray& bytes);
    void HandlePollResponse(const QByteArray& response);
    void SendInitializationRequest();
    void SendResultRequest();
    void DataTapBytes(const QByteArray& bytes);
    void NetTapBytes(const QByteArray& bytes);

    devices::DeviceRecord record_;
    TFramingHost* host_ = nullptr;
    QString deviceFolder_;
    int mode_ = 0;
    bool machine_ = false;
    bool dataTap_ = false;
    QByteArray start_, end_, endOfMessage_, reply_, trigger_;
    // Worked out once in Start: the taps compare upper-cased markers, and the data tap and the
    // polling mode look for a fixed end of message on every byte.
    QByteArray startUpper_, endUpper_, tapEndOfMessage_, pollingEnd_;
    int checksumAlgorithm_ = -1;
    int contentChecksumLength_ = 2;
    int minMessageSize_ = 1;
    bool detectOlder_ = true;

    QList<QByteArray> fragments_;
    qsizetype messageBytes_ = 0;
    QByteArray current_;
    bool inPacket_ = false;
    bool discarding_ = false;
    QByteArray tapStart_;

    std::unique_ptr<TCaptureWriter> writer_;
    std::unique_ptr<TCaptureJournal> journal_;
    std::unique_ptr<TQCCaptureFilter> qc_;

    QTimer* rawTimer_ = nullptr;
    QTimer* spoolTimer_ = nullptr;
    QTimer* commitTimer_ = nullptr;
    QList<int> stagedSlots_; // the journal slot of each staged capture (-1: none)
    QTimer* pollTimer_ = nullptr;
    QTimer* contentionTimer_ = nullptr;
    QTimer* busyTimer_ = nullptr;
    QTimer* transmitTimer_ = nullptr;
    QTimer* receiveTimer_ = nullptr;
    QTimer* queryTimer_ = nullptr;
    QTimer* responseTimer_ = nullptr;

    // Polling mode: the line ending, the QC-only flag, the block toggle (-1 until the instrument
    // answered the initialisation), the cached request, the error count, the instrument
    // identifier (20 characters).
    QByteArray eol_;
    bool queryQcOnly_ = true;
    int toggle_ = -1;
    QByteArray cachedRequest_;
    int errorCount_ = 0;
    QByteArray identifier_;

    LinkState state_ = LinkState::Neutral;
    int expectedFrame_ = 1;
    QList<QByteArray> toSend_;
    int sendIndex_ = 0;
    int retransmissions_ = 0;
    bool haveDataToSend_ = false;
    bool inFrame_ = false;
    QByteArray frame_;
};

FramingFactory MessageFraming();

} // namespace ov::acquisition_service
