#pragma once
// The ASTM E1381 link state machine of a bidirectional mode-2 device: ENQ/ACK/NAK/EOT, frame
// numbers 1..7, 0, ..., line contention, six retransmissions of a frame the receiver refuses,
// and its own timers (poll 5 s, contention 20 s, busy 10 s, transmit 15 s, receive 30 s).
//
// Received frames are journalled before they are acknowledged (a frame that cannot be journalled
// is answered with NAK); the EOT completes the message, unless the instrument did not see it
// through: its last frame was refused (bad, too long or not journalled) or ended with ETB. Such a
// message is kept aside, not captured (TCapturePipeline::KeepIncompleteMessage). An EOT right
// after the ENQ is no message.
// A new connection resets the link to neutral; a message in progress when the link is lost or the
// receive timer runs out is settled by the journal's rule (capture_pipeline.h), where the
// acknowledged ETX frame ends the message.

#include "acquisition_service/framer.h"

#include <QList>

namespace ov::acquisition_service {

// Link states of the state machine.
enum class LinkState : int { Neutral = 0, SentEnq = 1, Sending = 2, Receiving = 3, AnswerPending = 4 };

class TE1381Link : public TFramer
{
public:
    TE1381Link(const devices::DeviceRecord& record, TFramingHost& host, TCapturePipeline& capture);
    void InBytes(const QByteArray& bytes) override;
    void InLost() override;
    void Stop() override;

    // Queues frames (each a complete E1381 frame) for sending to the instrument; the answers of the
    // query manager come here.
    void SendFrames(const QList<QByteArray>& frames);
    LinkState State() const { return state_; }
    // Timer intervals in ms, for tests that cannot wait for the real ones.
    void SetTimerIntervals(int poll, int contention, int busy, int transmit, int receive);

private:
    void Byte(char byte);
    void ReceiveFrameByte(char byte);
    void PollStep();
    void SendCurrentFrame();
    // Back to neutral after sending ends (done, aborted or timed out): the answer is dropped.
    void EndSending();
    void SettleCutMessage();
    void EndOfMessage();

    LinkState state_ = LinkState::Neutral;
    int expectedFrame_ = 1;
    QList<QByteArray> toSend_;
    int sendIndex_ = 0;
    int retransmissions_ = 0;
    bool haveDataToSend_ = false;
    bool inFrame_ = false;
    bool skipping_ = false; // inside a frame too long, up to its LF
    QByteArray frame_;
    // Of the message being received: the last frame was refused, the last accepted frame ended
    // with ETB, the message was discarded as too long (what follows is only its tail).
    bool refused_ = false;
    bool lastEtb_ = false;
    bool discarded_ = false;

    QTimer* pollTimer_ = nullptr;
    QTimer* contentionTimer_ = nullptr;
    QTimer* busyTimer_ = nullptr;
    QTimer* transmitTimer_ = nullptr;
    QTimer* receiveTimer_ = nullptr;
};

} // namespace ov::acquisition_service
