#pragma once
// What every framer of a device has in common: the link characters worked out once from the
// device record, the host (ports, log), the capture pipeline that collects the message being
// received, and the few answers the modes share (ACK with the reply characters, NAK of a frame
// whose checksum fails, the "frame too long" entry).
//
// A framer cuts the received bytes into messages by one transmission mode and speaks the link
// protocol of that mode; it owns the timers of its mode and nothing else. The message framing
// (message_framing.h) picks one framer per device and hands it every received byte.

#include "acquisition_service/capture_pipeline.h"
#include "acquisition_service/framing.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

namespace ov::acquisition_service {

inline constexpr char kSoh = 1, kStx = 2, kEtx = 3, kEot = 4, kEnq = 5, kAck = 6, kLf = 10, kCr = 13,
                      kNak = 21, kEtb = 23;

// A frame, block or raw text beyond this is discarded ("rsFrameTooLong"), keeping memory bounded.
inline constexpr qsizetype kMaxFrameBytes = qsizetype(1) << 20;

// The device's link characters as bytes (from the notation of the device record).
struct FramingMarkers
{
    QByteArray Start;        // `StartBlockChars`
    QByteArray End;          // `EndMessageChars` in mode 0, else `EndBlockChars`
    QByteArray EndOfMessage; // mode 1 only: `EndMessageChars`
    QByteArray Reply;        // `BDSendChars`, default "<ACK>"
    QByteArray Trigger;      // `BDTriggerChars`, default "<ENQ>"; empty unless bidirectional
    int ChecksumAlgorithm = -1;

    static FramingMarkers Of(const devices::DeviceRecord& record);
};

bool EndsWith(const QByteArray& text, const QByteArray& tail);
// Whether `text` ends with `upperTail` when upper-cased as QByteArray::toUpper does, without
// building the upper-cased copy (the taps test this for every byte).
bool EndsWithUpper(const QByteArray& text, const QByteArray& upperTail);
// ETX (or, with `orEtb`, ETB) four places from the end: before two checksum characters and CR LF.
bool HasEndMarker(const QByteArray& frame, bool orEtb);
// ETB four places from the end: more of the message was to follow.
bool HasEtbMarker(const QByteArray& frame);
// An ETX frame whose last record is not the terminator record ("L", alone or after STX and a
// frame digit) belongs to an instrument that ends its messages at EOT.
bool LastRecordIsTerminator(const QByteArray& frame);

class TFramer
{
public:
    TFramer(const devices::DeviceRecord& record, TFramingHost& host, TCapturePipeline& capture);
    virtual ~TFramer() = default;
    TFramer(const TFramer&) = delete;
    TFramer& operator=(const TFramer&) = delete;

    virtual void InBytes(const QByteArray& bytes) = 0;
    // A new connection: by default the same as a lost one (a port may reconnect without telling).
    virtual void InConnected() { InLost(); }
    virtual void InLost() {}
    // Stops the framer's timers (the worker is ending).
    virtual void Stop() {}
    // The transmission mode (`BlockingMode`; an ASTM framer may change 2 to 3 at run time).
    virtual int Mode() const { return record_.BlockingMode; }

protected:
    void Log(const QString& entry) const;
    // A parameterless info key; nothing is built when info entries are not logged.
    void Log(const char* key) const;
    void Traffic(const QByteArray& received) const { host_.Log().Traffic("[RCV]: ", received); }
    void Send(const QByteArray& bytes);
    // Answers a frame whose checksum does not verify with NAK.
    void RefuseFrame();
    // Checks a frame's checksum (between `startLength` leading and `endLength` trailing bytes):
    // refuses it when it does not verify, logs the validation when the device uses a checksum.
    bool AcceptChecksum(const QByteArray& frame, int startLength, int endLength);
    // Acknowledges an accepted frame with the device's reply characters.
    void AcknowledgeFrame();
    void LogFrameTooLong() const;
    // A single-shot timer of this framer (created on the worker thread, ends with the framer).
    template <typename F> QTimer* MakeTimer(int ms, F&& onTimeout)
    {
        auto* timer = new QTimer(&timers_);
        timer->setSingleShot(true);
        timer->setInterval(ms);
        QObject::connect(timer, &QTimer::timeout, &timers_, std::forward<F>(onTimeout));
        return timer;
    }

    const devices::DeviceRecord& record_;
    TFramingHost& host_;
    TCapturePipeline& capture_;
    const FramingMarkers markers_;

private:
    QObject timers_;
};

} // namespace ov::acquisition_service
