#pragma once
// The framer of ASTM 1381 modes 2 and 3 for a device that does not run the E1381 link state
// machine: frames from STX to CR LF, checksum verified; in mode 2 an ETX frame closes the
// message, in mode 3 the EOT. A mode 2 device whose ETX frames do not end with the terminator
// record changes to mode 3 (unless the service's `DetectOlderASTM` is "0"). Only a bad frame is
// answered (NAK) unless the device is bidirectional (mode 3 acknowledges the trigger and good
// frames with the reply characters).
//
// Mode 3 frames are journalled before they are acknowledged (the EOT that ends the message too);
// a frame that cannot be journalled is refused with NAK, like one whose checksum fails, so the
// instrument sends it again. A message cut off by a lost connection is settled by the journal's
// rule (capture_pipeline.h). A mode 3 message that the instrument ends with EOT without having
// seen it through is not captured but kept aside (TCapturePipeline::KeepIncompleteMessage): its
// last frame was refused (the instrument gave up on it) or ended with ETB. An EOT without a
// message before it is no message. A frame beyond kMaxFrameBytes is dropped up to its CR LF and
// refused.

#include "acquisition_service/framer.h"

namespace ov::acquisition_service {

class TAstmFramer : public TFramer
{
public:
    TAstmFramer(const devices::DeviceRecord& record, TFramingHost& host, TCapturePipeline& capture);
    void InBytes(const QByteArray& bytes) override;
    void InLost() override;
    int Mode() const override { return mode_; }

private:
    void HandleFrame(const QByteArray& frame);
    // Answers a frame with NAK; the message is cut unless the instrument sends it again.
    void Refuse();
    void EndOfMessage();
    void ResetMessageState();

    int mode_;
    const bool detectOlder_;
    QByteArray current_;
    bool inPacket_ = false;
    bool skipping_ = false; // inside a frame too long, up to its CR LF
    // Of the message in progress (mode 3): the last frame was refused, the last accepted frame
    // ended with ETB, the message was discarded as too long (what follows is only its tail).
    bool refused_ = false;
    bool lastEtb_ = false;
    bool discarded_ = false;
};

} // namespace ov::acquisition_service
