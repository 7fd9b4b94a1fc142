#include "acquisition_service/astm_framer.h"

namespace ov::acquisition_service {

using namespace ov::devices;

TAstmFramer::TAstmFramer(const DeviceRecord& record, TFramingHost& host, TCapturePipeline& capture)
    : TFramer(record, host, capture), mode_(record.BlockingMode),
      detectOlder_(host.Service().DetectOlderASTM != QLatin1String("0"))
{
}

void TAstmFramer::ResetMessageState()
{
    refused_ = false;
    lastEtb_ = false;
    discarded_ = false;
}

void TAstmFramer::InLost()
{
    // A frame cut off was neither acknowledged nor journalled.
    current_.clear();
    inPacket_ = false;
    skipping_ = false;
    ResetMessageState();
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
                EndOfMessage();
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
        if (skipping_) {
            // Only the last byte is kept, to find the CR LF that ends the frame.
            if (c == kLf && current_ == QByteArray(1, kCr)) {
                skipping_ = false;
                inPacket_ = false;
                current_.clear();
                Refuse();
            } else {
                current_ = QByteArray(1, c);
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
            current_ = current_.right(1);
            skipping_ = true;
        }
    }
}

void TAstmFramer::Refuse()
{
    RefuseFrame();
    refused_ = true;
}

void TAstmFramer::EndOfMessage()
{
    const bool cut = refused_ || lastEtb_;
    const bool discarded = discarded_;
    ResetMessageState();
    if (!capture_.HasMessage())
        return; // an EOT with nothing before it (or after an ENQ only) ends no message
    if (discarded) {
        capture_.DiscardMessage(); // the tail of a message logged as too long
        return;
    }
    if (cut) {
        capture_.KeepIncompleteMessage();
        return;
    }
    // Journalled too, so that recovery knows the message was complete; the EOT is not answered,
    // so it ends the message also when the journal cannot be written.
    const QByteArray eot(1, kEot);
    FragmentResult added = capture_.AddJournalledFragment(eot);
    if (added == FragmentResult::NotJournalled)
        added = capture_.AddFragment(eot) ? FragmentResult::Added : FragmentResult::MessageTooLong;
    if (added == FragmentResult::Added)
        capture_.CompleteMessage();
}

void TAstmFramer::HandleFrame(const QByteArray& frame)
{
    Traffic(frame);
    if (!AcceptChecksum(frame, 1, 2)) {
        refused_ = true;
        return;
    }
    if (mode_ == kModeStxEtxEot) {
        // Mode 3 messages end at EOT, after the instrument saw the frame accepted: journalled first.
        switch (capture_.AddJournalledFragment(frame)) {
        case FragmentResult::NotJournalled:
            Refuse();
            return;
        case FragmentResult::MessageTooLong:
            discarded_ = true;
            Refuse();
            return;
        case FragmentResult::Added:
            break;
        }
        refused_ = false;
        lastEtb_ = HasEtbMarker(frame);
        if (record_.Bidirectional)
            AcknowledgeFrame();
        return;
    }
    if (!capture_.AddFragment(frame) || !HasEndMarker(frame, false))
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
