/*
 * Traces each received chunk or tap payload as "[RCV]: " traffic, does nothing before Start gives
 * it a host, and RawTraceFraming creates it for any record.
 */
#include "acquisition_service/framing.h"

namespace ov::acquisition_service {

using namespace ov::devices;

void TRawTraceSink::InBytes(const QByteArray& bytes)
{
    if (host_)
        host_->Log().Traffic("[RCV]: ", bytes);
}

void TRawTraceSink::TapPayload(const QByteArray& payload)
{
    if (host_)
        host_->Log().Traffic("[RCV]: ", payload);
}

FramingFactory RawTraceFraming()
{
    return [](const DeviceRecord&) { return std::make_unique<TRawTraceSink>(); };
}

} // namespace ov::acquisition_service
