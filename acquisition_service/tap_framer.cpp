/*
 * Turns tapped traffic into captured messages without ever sending anything. The data tap cuts the
 * In-to-Out byte stream at a per-mode end-of-message sequence, or at an ASTM end frame. The
 * network tap frames packet payloads either as blocks between start and end characters or as ASTM
 * frames that begin at STX. Both hand framed pieces to TCapturePipeline through AddFragment and
 * close messages with CompleteMessage. Each clears its working buffer after every frame and
 * whenever a run grows past kMaxFrameBytes.
 */
#include "acquisition_service/tap_framer.h"

#include "devices/char_names.h"

namespace ov::acquisition_service {

using namespace ov::devices;

namespace {

// Examples: in block mode with an empty EndMessageChars, EndBlockChars is used instead; in polling
// mode, EOLChars 1 gives EOT CR LF and any other value gives EOT LF. Modes not listed, such as
// kModeAstm1381, get an empty result.
QByteArray DataTapEndOfMessage(const DeviceRecord& record)
{
    switch (record.BlockingMode) {
    case kModeRaw:
        return CharNamesToBytes(record.EndMessageChars);
    case kModeBlock:
        return CharNamesToBytes(record.EndMessageChars.isEmpty() ? record.EndBlockChars
                                                                 : record.EndMessageChars);
    case kModeStxEtxEot:
        return QByteArray(1, kEot);
    case kModePolling:
        return QByteArray(1, kEot) + (record.EOLChars == 1 ? "\r\n" : "\n");
    default:
        return {};
    }
}

} // namespace

// ---- Data tap ----

TDataTapFramer::TDataTapFramer(const DeviceRecord& record, TFramingHost& host, TCapturePipeline& capture)
    : TFramer(record, host, capture), endOfMessage_(DataTapEndOfMessage(record))
{
    // Fires after RawTimeout seconds of silence and completes the fragments added so far. It stops
    // itself so that one silence closes exactly one message. With RawTimeout 0 it is never
    // started.
    rawTimer_ = MakeTimer(record_.RawTimeout * 1000, [this] {
        rawTimer_->stop();
        capture_.CompleteMessage();
        Log("rsWroteCaptureDueToTimeout");
    });
}

// Stopping the timer keeps a pending timeout from completing a message after the framer has
// stopped.
void TDataTapFramer::Stop()
{
    rawTimer_->stop();
}

void TDataTapFramer::InBytes(const QByteArray& bytes)
{
    // A new read cancels the silence timer, so a message split across reads is not closed between
    // them.
    if (record_.RawTimeout > 0)
        rawTimer_->stop();
    for (char c : bytes) {
        current_.append(c);
        // An ASTM frame ends the message only after its CR LF has arrived and HasEndMarker(false)
        // finds the end marker, so partial frames are never tested.
        const bool astmEnd = record_.BlockingMode == kModeAstm1381 && current_.endsWith("\r\n") &&
                             HasEndMarker(current_, false);
        if (astmEnd || EndsWith(current_, endOfMessage_)) {
            Traffic(current_);
            // In mode 3 an EOT with nothing before it ends no message.
            const bool noMessage =
                record_.BlockingMode == kModeStxEtxEot && current_.size() == 1 && !capture_.HasMessage();
            // The message completes only if AddFragment accepts the piece; either way the buffer
            // is cleared below.
            if (!noMessage && capture_.AddFragment(current_))
                capture_.CompleteMessage();
            current_.clear();
        } else if (current_.size() > kMaxFrameBytes) {
            LogFrameTooLong();
            current_.clear();
            capture_.DiscardMessage();
        }
    }
    // Leftover bytes are handed over as a fragment straight away rather than kept. The timer is
    // then restarted so that RawTimeout seconds of silence completes the message.
    if (!current_.isEmpty()) {
        Traffic(current_);
        capture_.AddFragment(current_);
        current_.clear();
        if (record_.RawTimeout > 0)
            rawTimer_->start();
    }
}

// ---- Network tap ----

TNetTapFramer::TNetTapFramer(const DeviceRecord& record, TFramingHost& host, TCapturePipeline& capture)
    : TFramer(record, host, capture), mode_(record.BlockingMode),
      detectOlder_(host.Service().DetectOlderASTM != QLatin1String("0")),
      startUpper_(markers_.Start.toUpper()), endUpper_(markers_.End.toUpper())
{
}

// Modes other than block and ASTM only reach the traffic log here.
void TNetTapFramer::InBytes(const QByteArray& bytes)
{
    if (mode_ == kModeBlock)
        return BlockBytes(bytes);
    if (mode_ == kModeAstm1381 || mode_ == kModeStxEtxEot)
        return AstmBytes(bytes);
    Traffic(bytes);
}

// Outside a packet, tapStart_ is a sliding window as long as the start characters. Example: with
// start "<S>" and input "xx<s>", the window holds "x", "xx", "xx<", "x<s", then "<s>", which
// matches.
void TNetTapFramer::BlockBytes(const QByteArray& bytes)
{
    for (char c : bytes) {
        if (!inPacket_) {
            tapStart_.append(c);
            if (tapStart_.size() > startUpper_.size())
                tapStart_ = tapStart_.right(startUpper_.size());
            if (tapStart_.size() == startUpper_.size() && EndsWithUpper(tapStart_, startUpper_)) {
                inPacket_ = true;
                current_ = tapStart_;
                tapStart_.clear();
            }
            continue;
        }
        current_.append(c);
        // Requiring more bytes than the start's length stops the end characters from matching
        // within the start characters themselves.
        if (current_.size() > startUpper_.size() && EndsWithUpper(current_, endUpper_)) {
            Traffic(current_);
            if (capture_.AddFragment(current_))
                capture_.CompleteMessage();
            current_.clear();
            inPacket_ = false;
        } else if (current_.size() > kMaxFrameBytes) {
            current_.clear();
            inPacket_ = false;
        }
    }
    // A block still open when its packet ends is kept as a fragment; the next block starts with its
    // own start characters.
    if (inPacket_ && !current_.isEmpty()) {
        Traffic(current_);
        capture_.AddFragment(current_);
        current_.clear();
        inPacket_ = false;
    }
}

// EOT closes any open frame as a fragment and resets framing, and in kModeStxEtxEot it also
// completes the message. Outside a frame, bytes are skipped until STX.
void TNetTapFramer::AstmBytes(const QByteArray& bytes)
{
    for (char c : bytes) {
        if (c == kEot) {
            if (inPacket_ && !current_.isEmpty()) {
                Traffic(current_);
                capture_.AddFragment(current_);
            }
            current_.clear();
            inPacket_ = false;
            if (mode_ == kModeStxEtxEot)
                capture_.CompleteMessage();
            continue;
        }
        if (!inPacket_) {
            if (c != kStx)
                continue;
            inPacket_ = true;
            current_.clear();
        }
        current_.append(c);
        // A CR LF without the marker found by HasEndMarker(true) keeps the frame open.
        if (c == kLf && current_.endsWith("\r\n") && HasEndMarker(current_, true)) {
            const QByteArray frame = current_;
            current_.clear();
            inPacket_ = false;
            Traffic(frame);
            // A fragment the pipeline refuses ends handling of that frame only; framing resumes
            // with the next byte.
            if (!capture_.AddFragment(frame))
                continue;
            // When DetectOlderASTM is not "0" and the end frame's last record is not a terminator,
            // the mode switches to kModeStxEtxEot for the rest of this framer's life. From then on
            // only EOT completes messages.
            if (mode_ == kModeAstm1381 && HasEndMarker(frame, false)) {
                // The same change to mode 3 as for received frames, without acknowledging anything.
                if (detectOlder_ && !LastRecordIsTerminator(frame)) {
                    mode_ = kModeStxEtxEot;
                    Log("rsSwitchedToOlderASTM1381");
                } else {
                    capture_.CompleteMessage();
                }
            }
        } else if (current_.size() > kMaxFrameBytes) {
            current_.clear();
            inPacket_ = false;
        }
    }
}

} // namespace ov::acquisition_service
