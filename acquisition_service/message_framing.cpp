/*
 * Builds, for one device record, the capture pipeline and the one framer that matches its
 * transmission mode, then forwards connection events and bytes to that framer. Start must run
 * before any of the forwarding calls, which dereference framer_ without a check. The optional
 * answering object takes over message handling from the pipeline, and link_ is non-null only for
 * the bidirectional mode-2 case. MessageFraming hands every device the same committer.
 */
#include "acquisition_service/message_framing.h"

#include "acquisition_service/astm_framer.h"
#include "acquisition_service/bd_answering.h"
#include "acquisition_service/polling_framer.h"
#include "acquisition_service/raw_block_framer.h"
#include "acquisition_service/tap_framer.h"

namespace ov::acquisition_service {

using namespace ov::devices;

namespace {

// A mode this service does not frame: its bytes are only traced.
class TTraceFramer : public TFramer
{
public:
    using TFramer::TFramer;
    // Bytes of an unframed mode go only to the traffic trace; nothing is captured.
    void InBytes(const QByteArray& bytes) override { Traffic(bytes); }
};

} // namespace

TMessageFraming::TMessageFraming(const DeviceRecord& record, std::shared_ptr<TCaptureCommitter> committer)
    : record_(record), committer_(std::move(committer))
{
}

TMessageFraming::~TMessageFraming() = default;

void TMessageFraming::Start(TFramingHost& host)
{
    // The branches are tested in order, and the first match wins. For example, a bidirectional
    // device in mode 2 with UseOutput set is a data tap, not a link, because the machine case
    // excludes data taps.
    const int mode = record_.BlockingMode;
    const bool netTap = record_.DeviceType == kDeviceTypeNetworkTap;
    const bool dataTap = record_.UseOutput && !netTap;
    const bool machine = record_.Bidirectional && mode == kModeAstm1381 && !dataTap && !netTap;
    // The pipeline is made first because every framer is constructed with a reference to it.
    capture_ = std::make_unique<TCapturePipeline>(record_, host, machine, committer_);
    if (machine) {
        auto link = std::make_unique<TE1381Link>(record_, host, *capture_);
        // The raw pointer is kept before ownership moves into framer_, so the link stays reachable
        // with its concrete type.
        link_ = link.get();
        framer_ = std::move(link);
    } else if (dataTap) {
        framer_ = std::make_unique<TDataTapFramer>(record_, host, *capture_);
    } else if (netTap && mode == kModeRaw) {
        // A network tap in raw mode uses the raw framer with its flag set; a plain raw device
        // passes false.
        framer_ = std::make_unique<TRawFramer>(record_, host, *capture_, true);
    } else if (netTap) {
        framer_ = std::make_unique<TNetTapFramer>(record_, host, *capture_);
    } else if (mode == kModeRaw) {
        framer_ = std::make_unique<TRawFramer>(record_, host, *capture_, false);
    } else if (mode == kModeBlock) {
        framer_ = std::make_unique<TBlockFramer>(record_, host, *capture_);
    } else if (mode == kModeAstm1381 || mode == kModeStxEtxEot) {
        framer_ = std::make_unique<TAstmFramer>(record_, host, *capture_);
    } else if (mode == kModePolling) {
        framer_ = std::make_unique<TPollingFramer>(record_, host, *capture_);
    } else {
        framer_ = std::make_unique<TTraceFramer>(record_, host, *capture_);
    }
    if (!record_.TransformerBDMode.isEmpty()) {
        // link_ is null here unless the device took the machine branch, so the answering can exist
        // without a link.
        bd_ = std::make_unique<TBDAnswering>(record_, host, link_);
        // The handler captures this, so it relies on bd_ living as long as the pipeline may call
        // it.
        capture_->SetMessageHandler(
            [this](const QList<QByteArray>& fragments, bool live) { return bd_->Handle(fragments, live); });
    }
    // Capture starts only after the framer and the handler are in place.
    capture_->Start();
}

void TMessageFraming::Stop()
{
    // A framing that was never started has nothing to stop.
    if (!framer_)
        return;
    // The pipeline is stopped before the framer, so nothing the framer still emits starts new
    // capture work.
    capture_->Stop();
    framer_->Stop();
    if (bd_)
        bd_->Stop();
}

void TMessageFraming::InBytes(const QByteArray& bytes)
{
    framer_->InBytes(bytes);
}

void TMessageFraming::TapPayload(const QByteArray& payload)
{
    // Tapped payload takes the same path as bytes read from a connection.
    framer_->InBytes(payload);
}

void TMessageFraming::InConnected()
{
    framer_->InConnected();
}

void TMessageFraming::InLost()
{
    framer_->InLost();
}

void TMessageFraming::SendFrames(const QList<QByteArray>& frames)
{
    if (link_)
        link_->SendFrames(frames);
}

void TMessageFraming::SetTimerIntervals(int poll, int contention, int busy, int transmit, int receive)
{
    if (link_)
        link_->SetTimerIntervals(poll, contention, busy, transmit, receive);
}

void TMessageFraming::SetRetryInterval(int ms)
{
    if (capture_)
        capture_->SetRetryInterval(ms);
    if (bd_)
        bd_->SetRetryInterval(ms);
}

void TMessageFraming::WaitCommitted()
{
    if (capture_)
        capture_->WaitCommitted();
}

int TMessageFraming::Mode() const
{
    // Before Start, the mode is read from the record.
    return framer_ ? framer_->Mode() : record_.BlockingMode;
}

FramingFactory MessageFraming()
{
    auto committer = std::make_shared<TCaptureCommitter>();
    // The lambda holds the shared committer, so it lives as long as the factory or any framing
    // made by it.
    return [committer](const DeviceRecord& record) {
        return std::make_unique<TMessageFraming>(record, committer);
    };
}

} // namespace ov::acquisition_service
