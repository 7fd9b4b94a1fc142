#pragma once
// The framers of the two plain modes.
//
//   Raw (0)    messages end at the end characters and/or after `RawTimeout` seconds of silence;
//              a bidirectional device answers its trigger characters with its reply characters.
//              A network tap in raw mode compares the end characters with the upper-cased end of
//              the text and answers nothing.
//   Block (1)  blocks from the start to the end characters, checksum verified (a bad block is
//              answered with NAK and dropped); each block is a message unless end-of-message
//              characters are set, which then close the message. A bidirectional device answers
//              its trigger characters and acknowledges each good block with its reply characters,
//              after journalling it (capture_pipeline.h); a block that cannot be journalled is
//              answered with NAK. Without a block before them the end-of-message characters end
//              no message.

#include "acquisition_service/framer.h"

namespace ov::acquisition_service {

class TRawFramer : public TFramer
{
public:
    // `tap`: a network tap (end characters compared upper-cased, nothing sent).
    TRawFramer(const devices::DeviceRecord& record, TFramingHost& host, TCapturePipeline& capture, bool tap);
    void InBytes(const QByteArray& bytes) override;
    void Stop() override;

private:
    void Timeout();

    const bool tap_;
    const QByteArray endUpper_;
    QByteArray current_;
    QTimer* rawTimer_ = nullptr;
};

class TBlockFramer : public TFramer
{
public:
    using TFramer::TFramer;
    void InBytes(const QByteArray& bytes) override;

private:
    void HandleBlock(const QByteArray& packet);

    QByteArray current_;
    bool inPacket_ = false;
};

} // namespace ov::acquisition_service
