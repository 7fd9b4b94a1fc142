/*
 * Runs the ASTM E1381 link over the TFramer helpers. Each received byte goes through InBytes to
 * Byte, which handles ENQ, ACK, NAK and EOT by the current LinkState and passes the other bytes,
 * while receiving, to ReceiveFrameByte. ReceiveFrameByte checks each frame, has the capture
 * pipeline journal it, and only then answers ACK or NAK. For sending, SendFrames queues the
 * answer, PollStep bids with ENQ once the line is free, each ACK moves to the next frame, and
 * EndSending closes with EOT. All five timers are single-shot and are restarted by the code that
 * needs them.
 */
#include "acquisition_service/e1381_link.h"

#include "devices/checksum.h"

namespace ov::acquisition_service {

using namespace ov::devices;

TE1381Link::TE1381Link(const DeviceRecord& record, TFramingHost& host, TCapturePipeline& capture)
    : TFramer(record, host, capture)
{
    // PollStep restarts this timer whenever it does not send an ENQ, so it keeps firing every
    // interval until an ENQ goes out.
    pollTimer_ = MakeTimer(5000, [this] { PollStep(); });
    // Both sides sent ENQ at once; the line stays untouched until this runs out, then polling
    // resumes from neutral.
    contentionTimer_ = MakeTimer(20000, [this] {
        Log("rsContentionTimerExpired;" + record_.DeviceName);
        state_ = LinkState::Neutral;
        pollTimer_->start();
    });
    // Started when the instrument answers our ENQ with NAK; no ENQ is accepted or sent until it
    // expires.
    busyTimer_ = MakeTimer(10000, [this] {
        Log("rsBusyTimerExpired;" + record_.DeviceName);
        state_ = LinkState::Neutral;
        pollTimer_->start();
    });
    // Runs after each ENQ or frame sent; no answer in time drops the queued answer and closes with
    // EOT.
    transmitTimer_ = MakeTimer(15000, [this] {
        EndSending();
        Log("rsTransmitTimerExpired;" + record_.DeviceName);
    });
    // Restarted after every complete frame, so it measures the silence between frames.
    receiveTimer_ = MakeTimer(30000, [this] {
        Log("rsReceiveTimerExpired;" + record_.DeviceName);
        state_ = LinkState::Neutral;
        SettleCutMessage();
    });
    pollTimer_->start();
}

void TE1381Link::SetTimerIntervals(int poll, int contention, int busy, int transmit, int receive)
{
    pollTimer_->setInterval(poll);
    contentionTimer_->setInterval(contention);
    busyTimer_->setInterval(busy);
    transmitTimer_->setInterval(transmit);
    receiveTimer_->setInterval(receive);
}

void TE1381Link::Stop()
{
    for (QTimer* t : {pollTimer_, contentionTimer_, busyTimer_, transmitTimer_, receiveTimer_})
        t->stop();
}

// In neutral there is no message or transmission to settle. From a sending state,
// `haveDataToSend_` and `toSend_` are kept, so the restarted poll timer bids again and the answer
// goes out from its first frame.
void TE1381Link::InLost()
{
    if (state_ == LinkState::Neutral)
        return;
    receiveTimer_->stop();
    transmitTimer_->stop();
    state_ = LinkState::Neutral;
    retransmissions_ = 0;
    SettleCutMessage();
    pollTimer_->start();
}

void TE1381Link::SettleCutMessage()
{
    // A frame cut off was neither acknowledged nor journalled.
    frame_.clear();
    inFrame_ = false;
    skipping_ = false;
    refused_ = lastEtb_ = discarded_ = false;
    capture_.SettleCutMessage();
}

// The flags are read and cleared first, so the next message starts clean even when no message is
// open. A discard wins over a cut: a message already logged as too long is dropped even if its
// last frame was refused.
void TE1381Link::EndOfMessage()
{
    const bool cut = refused_ || lastEtb_;
    const bool discarded = discarded_;
    refused_ = lastEtb_ = discarded_ = false;
    if (!capture_.HasMessage())
        return; // an EOT right after the ENQ ends no message
    if (discarded)
        capture_.DiscardMessage(); // the tail of a message logged as too long
    else if (cut)
        capture_.KeepIncompleteMessage(); // the instrument gave up on a frame, or stopped after ETB
    else
        capture_.CompleteMessage();
}

// One traffic line per received chunk, then the bytes one at a time.
void TE1381Link::InBytes(const QByteArray& bytes)
{
    Traffic(bytes);
    for (char c : bytes)
        Byte(c);
}

// Sends EOT whether or not the instrument acknowledged the last frame.
void TE1381Link::EndSending()
{
    state_ = LinkState::Neutral;
    Send(QByteArray(1, kEot));
    haveDataToSend_ = false;
    toSend_.clear();
    pollTimer_->start();
}

void TE1381Link::Byte(char byte)
{
    if (byte == kEnq) {
        // The instrument's bid is taken only when we are idle and not waiting out a contention or
        // busy period; otherwise it goes unanswered.
        if (state_ == LinkState::Neutral && !contentionTimer_->isActive() && !busyTimer_->isActive()) {
            Send(QByteArray(1, kAck));
            state_ = LinkState::Receiving;
            expectedFrame_ = 1;
            receiveTimer_->start();
        } else if (state_ == LinkState::SentEnq) {
            contentionTimer_->start();
        } else if (state_ == LinkState::AnswerPending) {
            Send(QByteArray(1, kNak));
        }
        return;
    }
    if (byte == kNak && state_ != LinkState::Receiving) {
        // The count runs 1..6 on the NAKs of one frame, so the frame is resent six times and the
        // seventh NAK gives up.
        if (retransmissions_ >= 6) {
            retransmissions_ = 0;
            transmitTimer_->stop();
            EndSending();
        } else if (state_ == LinkState::SentEnq) {
            state_ = LinkState::Neutral;
            transmitTimer_->stop();
            busyTimer_->start();
        } else if (state_ == LinkState::Sending) {
            ++retransmissions_;
            SendCurrentFrame();
        }
        return;
    }
    if (byte == kEot && state_ != LinkState::Receiving) {
        if (state_ != LinkState::Sending)
            return;
        // The receiver asks to interrupt: finish as after an acknowledgement.
        transmitTimer_->stop();
        retransmissions_ = 0;
        // Turned into an ACK, so the ACK branch below moves on to the next frame or ends sending.
        byte = kAck;
    } else if (byte == kEot) {
        receiveTimer_->stop();
        frame_.clear();
        inFrame_ = false;
        skipping_ = false;
        // Neutral first: the answer to this message may be handed over while it completes, and
        // the ENQ for it goes out at once.
        state_ = LinkState::Neutral;
        EndOfMessage();
        return;
    }
    if (byte == kAck && state_ != LinkState::Receiving) {
        if (state_ == LinkState::SentEnq) {
            state_ = LinkState::Sending;
            transmitTimer_->stop();
            sendIndex_ = 0;
            retransmissions_ = 0;
            SendCurrentFrame();
        } else if (state_ == LinkState::Sending) {
            transmitTimer_->stop();
            retransmissions_ = 0;
            ++sendIndex_;
            if (sendIndex_ >= toSend_.size())
                EndSending();
            else
                SendCurrentFrame();
        }
        return;
    }
    if (state_ == LinkState::Receiving)
        ReceiveFrameByte(byte);
}

void TE1381Link::ReceiveFrameByte(char byte)
{
    if (skipping_) {
        // The rest of a frame too long: dropped up to its LF, then refused.
        if (byte == kLf) {
            skipping_ = false;
            receiveTimer_->start();
            Send(QByteArray(1, kNak));
            refused_ = true;
        }
        return;
    }
    if (!inFrame_) {
        // Bytes between frames, such as a stray CR, are dropped while waiting for STX.
        if (byte != kStx)
            return; // bytes outside a frame are ignored
        inFrame_ = true;
        frame_.clear();
    }
    frame_.append(byte);
    // The rest of the frame is skipped up to its LF and then refused, so the instrument gets one
    // NAK for the whole frame.
    if (frame_.size() > kMaxFrameBytes) {
        LogFrameTooLong();
        frame_.clear();
        inFrame_ = false;
        skipping_ = true;
        return;
    }
    if (byte != kLf)
        return;
    const QByteArray frame = frame_;
    frame_.clear();
    inFrame_ = false;
    receiveTimer_->start();
    // At least 7 bytes: STX, digit, ETX or ETB, two checksum characters, CR, LF. For a 7-byte
    // frame `etx` is 2, the checksum is bytes 3..4 and it is computed over bytes 1..2 (digit and
    // end marker).
    bool good = frame.size() >= 7 && frame.at(0) == kStx && frame.at(1) == char('0' + expectedFrame_) &&
                HasEndMarker(frame, true) && frame.at(frame.size() - 2) == kCr;
    if (good) {
        const qsizetype etx = frame.size() - 5;
        good = frame.mid(etx + 1, 2) == AstmFrameChecksum(frame.mid(1, etx));
    }
    // Journalled before the instrument hears that it was received; a frame that cannot be
    // journalled is refused, and the instrument sends it again or keeps the message.
    if (good) {
        const FragmentResult added = capture_.AddJournalledFragment(frame);
        // Once set, it stays set until the message ends, so every later frame of that message is
        // part of the discarded tail.
        discarded_ = discarded_ || added == FragmentResult::MessageTooLong;
        good = added == FragmentResult::Added;
    }
    if (good) {
        Send(QByteArray(1, kAck));
        // Frame numbers run 1..7, then 0: after frame 7, (7 + 1) % 8 gives 0.
        expectedFrame_ = (expectedFrame_ + 1) % 8;
        refused_ = false;
        lastEtb_ = HasEtbMarker(frame);
    } else {
        // The expected number is unchanged, so a resent copy of this frame is accepted.
        Send(QByteArray(1, kNak));
        refused_ = true;
    }
}

void TE1381Link::SendCurrentFrame()
{
    if (sendIndex_ < toSend_.size())
        Send(toSend_.at(sendIndex_));
    // The timer runs even when the index is past the list, so a stuck transmission still ends by
    // timeout.
    transmitTimer_->start();
}

void TE1381Link::PollStep()
{
    // Stopped first so that no poll fires while our ENQ is outstanding; the else branch restarts
    // it.
    pollTimer_->stop();
    if ((state_ == LinkState::Neutral || state_ == LinkState::AnswerPending) &&
        !contentionTimer_->isActive() && !busyTimer_->isActive() && haveDataToSend_) {
        Send(QByteArray(1, kEnq));
        state_ = LinkState::SentEnq;
        transmitTimer_->start();
    } else {
        pollTimer_->start();
    }
}

// A new answer replaces any queued one, and the frame count restarts at 1 for the next received
// message.
void TE1381Link::SendFrames(const QList<QByteArray>& frames)
{
    if (frames.isEmpty())
        return;
    Log(QStringLiteral("rsHaveDataToSend;%1;%2").arg(record_.DeviceName, QString::fromLatin1(frames.join())));
    toSend_ = frames;
    sendIndex_ = 0;
    haveDataToSend_ = true;
    expectedFrame_ = 1;
    PollStep();
}

} // namespace ov::acquisition_service
