#pragma once
// The seam between a device's ports and the handling of the bytes they receive.
//
// A running device (TDeviceOps) owns its ports and hands every received byte to one framing sink,
// created for the device on the device's worker thread and used only there. The sink cuts the
// bytes into messages, answers the instrument where its protocol wants that, and writes captures;
// it reaches the ports and the device log through the host the device gives it.
//
//   InBytes      bytes received on the In port of a TCP/IP or serial device, in arrival order. For
//                a data tap these are the bytes passed from In to Out (the sink only frames and
//                captures them: the downstream system acknowledges).
//   TapPayload   the payload of one network-tap packet that passed the address and port filter.
//   InConnected  the In port connected (a polling protocol sends its first request here).
//   InLost       the In port's connection ended (not called when the worker stops).
//
// TRawTraceSink is the plain form used until the message framing exists: it writes each received
// chunk as a "[RCV]: " traffic line of the device log (when `WriteLog` is at least 2) and sends
// nothing.

#include "devices/device_log.h"
#include "devices/device_record.h"
#include "devices/service_settings.h"

#include <QByteArray>
#include <functional>
#include <memory>

class QObject;

namespace ov::acquisition_service {

class TBDRequests;

class TFramingHost
{
public:
    virtual ~TFramingHost() = default;
    virtual const devices::DeviceRecord& Record() const = 0;
    // The service-wide settings (`DetectOlderASTM`, the bidirectional frame settings).
    virtual const devices::ServiceSettings& Service() const = 0;
    virtual const devices::TDeviceLog& Log() const = 0;
    // Writes bytes to the instrument (the In port). False when the port is not connected.
    virtual bool WriteToInstrument(const QByteArray& bytes) = 0;
    // Counts bytes sent by a polling protocol (reported by the status reply).
    virtual void CountPolledBytes(qint64 count) = 0;
    virtual bool InConnected() const = 0;
    // Parent for the sink's timers; lives on the worker thread.
    virtual QObject* Context() = 0;
    // The "L:" and "C:" requests of the service for bidirectional devices; null when there are none.
    virtual TBDRequests* BDRequests() { return nullptr; }
};

class TFramingSink
{
public:
    virtual ~TFramingSink() = default;
    // Called once at worker start, before any port connects.
    virtual void Start(TFramingHost& host) = 0;
    virtual void InConnected() {}
    virtual void InLost() {}
    virtual void InBytes(const QByteArray& bytes) = 0;
    virtual void TapPayload(const QByteArray& payload) = 0;
    // Called once at worker shutdown, after the ports are closed.
    virtual void Stop() {}
};

using FramingFactory = std::function<std::unique_ptr<TFramingSink>(const devices::DeviceRecord&)>;

class TRawTraceSink : public TFramingSink
{
public:
    void Start(TFramingHost& host) override { host_ = &host; }
    void InBytes(const QByteArray& bytes) override;
    void TapPayload(const QByteArray& payload) override;

private:
    TFramingHost* host_ = nullptr;
};

FramingFactory RawTraceFraming();

} // namespace ov::acquisition_service
