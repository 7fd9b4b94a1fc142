#pragma once
// The framer of the polling mode (4): the host side of a polled result interface. An
// initialisation request when the In port connects, then result requests ("10 06" QC results
// only, or "10 01"), each answer from SOH to EOT and the line ending checked with "Add Mod 1000";
// results and error answers are captured, an idle answer waits `QueryInterval` minutes, a lost or
// refused answer repeats the request, eight errors restart with the initialisation. Its timers: the
// query timer and the response timer (180 s).

#include "acquisition_service/framer.h"

namespace ov::acquisition_service {

class TPollingFramer : public TFramer
{
public:
    TPollingFramer(const devices::DeviceRecord& record, TFramingHost& host, TCapturePipeline& capture);
    void InBytes(const QByteArray& bytes) override;
    void InConnected() override;
    void Stop() override;

private:
    void HandleResponse(const QByteArray& response);
    void SendInitializationRequest();
    void SendResultRequest();

    // The line ending, the response's end, the QC-only flag, the block toggle (-1 until the
    // instrument answered the initialisation), the cached request, the error count, the
    // instrument identifier (20 characters).
    const QByteArray eol_;
    const QByteArray end_;
    const bool queryQcOnly_;
    int toggle_ = -1;
    QByteArray cachedRequest_;
    int errorCount_ = 0;
    const QByteArray identifier_;

    QByteArray current_;
    bool inPacket_ = false;
    QTimer* queryTimer_ = nullptr;
    QTimer* responseTimer_ = nullptr;
};

} // namespace ov::acquisition_service
