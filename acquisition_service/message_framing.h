#pragma once
// The message framing of a device: one capture pipeline (capture_pipeline.h: fragments, journal,
// staged commit, spool) and one framer for the device's transmission mode, which cuts the received
// bytes into messages and speaks the link protocol the instrument expects:
//
//   Raw (0), Block (1)          raw_block_framer.h
//   ASTM 1381 modes 2 and 3     astm_framer.h
//   Bidirectional mode 2        e1381_link.h (the E1381 link state machine)
//   Polling (4)                 polling_framer.h
//   Data tap, network tap       tap_framer.h (a network tap in raw mode: raw_block_framer.h)
//
// A device with `TransformerBDMode` answers and imports each complete message (bd_answering.h);
// what it captures is the answering's capture text instead of the raw message.
//
// Each framer owns the timers of its mode, the pipeline those of the capture files. The devices
// of a service share one capture committer (capture_committer.h), which MessageFraming() makes.

#include "acquisition_service/capture_pipeline.h"
#include "acquisition_service/e1381_link.h"
#include "acquisition_service/framer.h"
#include "acquisition_service/framing.h"

#include <QList>
#include <memory>

namespace ov::acquisition_service {

class TBDAnswering;

class TMessageFraming : public TFramingSink
{
public:
    // Without a committer the device has one of its own.
    explicit TMessageFraming(const devices::DeviceRecord& record,
                             std::shared_ptr<TCaptureCommitter> committer = {});
    ~TMessageFraming() override;

    void Start(TFramingHost& host) override;
    void InBytes(const QByteArray& bytes) override;
    void TapPayload(const QByteArray& payload) override;
    // A new connection is a new link: the state machine starts neutral, and an ASTM message cut off
    // by the lost connection is settled by the journal's recovery rule before anything of the new
    // connection is framed, so a resent message is never joined to it. A polling device sends its
    // initialisation request.
    void InConnected() override;
    void InLost() override;
    void Stop() override;

    // The link state machine of a bidirectional mode-2 device; null for every other device.
    TE1381Link* Link() const { return link_; }
    // Forwarded to the link state machine (nothing happens without one).
    void SendFrames(const QList<QByteArray>& frames);
    LinkState State() const { return link_ ? link_->State() : LinkState::Neutral; }
    void SetTimerIntervals(int poll, int contention, int busy, int transmit, int receive);
    // How often captures that could not be written are tried again (30 s), for tests.
    void SetRetryInterval(int ms);
    int Mode() const;
    // Waits until every capture handed to the committer is committed and settled.
    void WaitCommitted();

private:
    devices::DeviceRecord record_;
    std::shared_ptr<TCaptureCommitter> committer_;
    std::unique_ptr<TCapturePipeline> capture_;
    std::unique_ptr<TFramer> framer_; // refers to the pipeline: declared after it, ends before it
    TE1381Link* link_ = nullptr;
    // A bidirectional device's answering (TransformerBDMode set); it refers to the link.
    std::unique_ptr<TBDAnswering> bd_;
};

// Message framing for every device, with one capture committer shared by them.
FramingFactory MessageFraming();

} // namespace ov::acquisition_service
