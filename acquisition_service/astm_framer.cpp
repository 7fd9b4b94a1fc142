#include "acquisition_service/astm_framer.h"

namespace ov::acquisition_service {

using namespace ov::devices;

TAstmFramer::TAstmFramer(const DeviceRecord& record, TFramingHost& host, TCapturePipeline& capture)
    : TFramer(record, host, capture), mode_(record.BlockingMode),
      detectOlder_(host.Service().DetectOlderASTM != QLatin1String("0"))
{
}

void TAstmFramer::InLost()
{
    // A frame cut off was neither acknowledged nor journalled.
    current_.clear();
    inPacket_ = false;
    capture_.SettleCutMessage();
}

void TAstmFramer::InBytes(const QByteArray& bytes)
{
    const QByteArray& trigger = markers_.Trigger;
    for (char c : bytes) {
        if (!inPacket_) {
            if (c == kStx) {
                inPacket_ = true;
                current_ = QByteArray(1, c);
            } else if (c == kEot && mode_ == kModeStxEtxEot) {
                Traffic(QByteArray(1, kEot));
                Log("rsReceivedEndOfMessage");
                // Journalled too: recovery tells by it that the message was complete.
                if (capture_.AddFragment(QByteArray(1, kEot), true))
                    capture_.CompleteMessage();
            } else if (!trigger.isEmpty() && mode_ == kModeStxEtxEot) {
                current_.append(c);
                if (EndsWith(current_, trigger)) {
                    Send(markers_.Reply);
                    Log("rsSentACKForENQ");
                    current_.clear();
                }
                if (current_.size() > trigger.size())
                    current_ = current_.right(trigger.size());
            }
            continue;
        }
        current_.append(c);
        if (c == kLf && current_.endsWith("\r\n")) {
            const QByteArray frame = current_;
            current_.clear();
            inPacket_ = false;
            HandleFrame(frame);
        } else if (current_.size() > kMaxFrameBytes) {
            LogFrameTooLong();
            current_.clear();
            inPacket_ = false;
        }
    }
}

void TAstmFramer::HandleFrame(const QByteArray& frame)
{
    Traffic(frame);
    if (!AcceptChecksum(frame, 1, 2))
        return;
    // Mode 3 messages end at EOT, after the instrument saw the frame accepted: journal it.
    if (!capture_.AddFragment(frame, mode_ == kModeStxEtxEot))
        return;
    if (record_.Bidirectional && mode_ == kModeStxEtxEot)
        AcknowledgeFrame();
    if (mode_ != kModeAstm1381 || !HasEndMarker(frame, false))
        return;
    if (detectOlder_ && !LastRecordIsTerminator(frame)) {
        mode_ = kModeStxEtxEot;
        Log("rsSwitchedToOlderASTM1381");
        // The frames so far are acknowledged now; keep them in the journal as well.
        capture_.JournalFragments();
        return;
    }
    capture_.CompleteMessage();
}

} // namespace ov::acquisition_service
