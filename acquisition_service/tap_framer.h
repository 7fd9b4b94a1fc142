#pragma once
// The framers of the taps, which capture and never send anything.
//
//   Data tap:    the bytes passed from In to Out are framed: a message ends at the mode's
//                end-of-message characters (mode 0 `EndMessageChars`; mode 1 `EndMessageChars`
//                or else `EndBlockChars`; mode 3 EOT; mode 4 EOT and the line ending) or, in mode 2,
//                at an ETX frame; leftover bytes wait for `RawTimeout` seconds of silence. Checksums
//                are not verified (the downstream system answers the instrument).
//   Network tap: the payload of matching packets, by mode: blocks from the start to the end
//                characters compared upper-cased; ASTM frames from STX, the message ending at an ETX
//                frame (mode 2, with the same change to mode 3 as received frames) or at EOT
//                (mode 3). Raw mode uses TRawFramer (raw_block_framer.h).

#include "acquisition_service/framer.h"

namespace ov::acquisition_service {

class TDataTapFramer : public TFramer
{
public:
    TDataTapFramer(const devices::DeviceRecord& record, TFramingHost& host, TCapturePipeline& capture);
    void InBytes(const QByteArray& bytes) override;
    void Stop() override;

private:
    const QByteArray endOfMessage_;
    QByteArray current_;
    QTimer* rawTimer_ = nullptr;
};

class TNetTapFramer : public TFramer
{
public:
    TNetTapFramer(const devices::DeviceRecord& record, TFramingHost& host, TCapturePipeline& capture);
    void InBytes(const QByteArray& bytes) override;
    int Mode() const override { return mode_; }

private:
    void BlockBytes(const QByteArray& bytes);
    void AstmBytes(const QByteArray& bytes);

    int mode_;
    const bool detectOlder_;
    const QByteArray startUpper_;
    const QByteArray endUpper_;
    QByteArray current_;
    bool inPacket_ = false;
    QByteArray tapStart_;
};

} // namespace ov::acquisition_service
