/*
 * Splits incoming bytes into messages for the raw and block modes and passes them to the capture
 * pipeline. The raw framer passes each chunk on as fragments and completes a message at the end
 * characters or when its timer fires after silence. The block framer scans between blocks for
 * start, end-of-message and trigger strings, collects a block up to its end characters, then
 * checks, stores and acknowledges it.
 */
#include "acquisition_service/raw_block_framer.h"

namespace ov::acquisition_service {

using namespace ov::devices;

// ---- Raw ----

TRawFramer::TRawFramer(const DeviceRecord& record, TFramingHost& host, TCapturePipeline& capture, bool tap)
    : TFramer(record, host, capture), tap_(tap), endUpper_(markers_.End.toUpper())
{
    // The timer is made even when RawTimeout is 0; InBytes then never starts it, so only the end
    // characters end a message.
    rawTimer_ = MakeTimer(record_.RawTimeout * 1000, [this] { Timeout(); });
}

void TRawFramer::Stop()
{
    rawTimer_->stop();
}

void TRawFramer::InBytes(const QByteArray& bytes)
{
    // Any arriving chunk restarts the silence count; the timer runs again only if bytes are left
    // unended.
    if (record_.RawTimeout > 0)
        rawTimer_->stop();
    for (char c : bytes) {
        current_.append(c);
        const bool atEnd = tap_ ? EndsWithUpper(current_, endUpper_) : EndsWith(current_, markers_.End);
        if (atEnd) {
            Traffic(current_);
            if (capture_.AddFragment(current_))
                capture_.CompleteMessage();
            current_.clear();
        } else if (current_.size() > kMaxFrameBytes) {
            LogFrameTooLong();
            current_.clear();
            capture_.DiscardMessage();
        }
        // This is tested after the end check: when the same byte completed a message the buffer
        // was just cleared, so a trigger ending there is not answered.
        if (!tap_ && EndsWith(current_, markers_.Trigger))
            Send(markers_.Reply);
    }
    // Unended bytes go to the pipeline at the end of each chunk instead of waiting here, so the
    // message grows in the pipeline and the timer, when set, closes it later.
    if (!current_.isEmpty()) {
        Traffic(current_);
        capture_.AddFragment(current_);
        current_.clear();
        if (record_.RawTimeout > 0)
            rawTimer_->start();
    }
}

void TRawFramer::Timeout()
{
    rawTimer_->stop();
    capture_.CompleteMessage();
    Log("rsWroteCaptureDueToTimeout");
}

// ---- Block ----

void TBlockFramer::InBytes(const QByteArray& bytes)
{
    const QByteArray& start = markers_.Start;
    const QByteArray& endOfMessage = markers_.EndOfMessage;
    const QByteArray& trigger = markers_.Trigger;
    // Between blocks the start string is tested first, so it wins over an end-of-message or
    // trigger string ending at the same byte.
    for (char c : bytes) {
        if (!inPacket_) {
            current_.append(c);
            if (EndsWith(current_, start)) {
                // Bytes before the start are dropped, so the block handed on begins with its start
                // string.
                current_ = start;
                inPacket_ = true;
            } else if (EndsWith(current_, endOfMessage)) {
                Traffic(endOfMessage);
                Log("rsReceivedEndOfMessage");
                // Without a block before them the end characters end no message. An answering
                // device journals them too (recovery tells by them that the message was whole);
                // unanswered, they end the message also when the journal cannot be written.
                if (capture_.HasMessage()) {
                    FragmentResult added = record_.Bidirectional
                                               ? capture_.AddJournalledFragment(endOfMessage)
                                               : FragmentResult::NotJournalled;
                    if (added == FragmentResult::NotJournalled)
                        added = capture_.AddFragment(endOfMessage) ? FragmentResult::Added
                                                                   : FragmentResult::MessageTooLong;
                    if (added == FragmentResult::Added)
                        capture_.CompleteMessage();
                }
                current_.clear();
            } else if (EndsWith(current_, trigger)) {
                Send(markers_.Reply);
                Log("rsSentACKForENQ");
                current_.clear();
            }
            // Bytes between blocks are not kept beyond what a start string needs.
            const qsizetype keep = std::max({start.size(), endOfMessage.size(), trigger.size()});
            if (current_.size() > keep)
                current_ = current_.right(keep);
            continue;
        }
        current_.append(c);
        // The size test keeps end characters that overlap the start string from closing the block
        // at once.
        if (current_.size() > start.size() && EndsWith(current_, markers_.End)) {
            const QByteArray packet = current_;
            current_.clear();
            inPacket_ = false;
            HandleBlock(packet);
        } else if (current_.size() > kMaxFrameBytes) {
            LogFrameTooLong();
            current_.clear();
            inPacket_ = false;
        }
    }
}

void TBlockFramer::HandleBlock(const QByteArray& packet)
{
    Traffic(packet);
    if (!AcceptChecksum(packet, int(markers_.Start.size()), int(markers_.End.size())))
        return;
    if (record_.Bidirectional) {
        // Its acknowledgement is a promise: journalled first; a block that cannot be journalled
        // is refused, and the instrument sends it again.
        const FragmentResult added = capture_.AddJournalledFragment(packet);
        if (added == FragmentResult::NotJournalled)
            RefuseFrame();
        // Any result but Added, whether or not the frame was refused, leaves without acknowledging
        // the block.
        if (added != FragmentResult::Added)
            return;
    } else if (!capture_.AddFragment(packet)) {
        return;
    }
    // Without end-of-message characters every good block is a message of its own.
    if (markers_.EndOfMessage.isEmpty())
        capture_.CompleteMessage();
    if (record_.Bidirectional)
        AcknowledgeFrame();
}

} // namespace ov::acquisition_service
