/*
 * Drives a polling instrument: it sends requests on timers and parses the framed replies.
 * InConnected sends an initialization request; the first good reply with code "00" fixes the
 * toggle and leads straight to a result request. After that, result replies are captured and
 * followed at once by the next request, while an idle code waits for the query timer. Checksum
 * failures and error codes raise errorCount_; while it is non-zero, the cached request is resent
 * unchanged. At the threshold, or on a bad first reply, the protocol starts over with an
 * initialization request.
 */
#include "acquisition_service/polling_framer.h"

#include "devices/checksum.h"

namespace ov::acquisition_service {

using namespace ov::devices;

namespace {

// The instrument identifiers selected by `InstIdentifierIndex` (protocol data, 20 characters
// each), the response timeout and the error count that restarts the protocol.
constexpr const char* kPollingIdentifiers[2] = {"09 COBAS INTEGRA    ", "14 COBAS INTEGRA400 "};
// When no reply arrives within this time, the response timer restarts the protocol with an
// initialization request.
constexpr int kPollResponseMs = 180000;
constexpr int kPollErrorThreshold = 8;

} // namespace

TPollingFramer::TPollingFramer(const DeviceRecord& record, TFramingHost& host, TCapturePipeline& capture)
    : TFramer(record, host, capture),
      eol_(record.EOLChars == 1 ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n")), end_(kEot + eol_),
      queryQcOnly_(record.QueryQCOnly.trimmed().toInt() >= 1),
      identifier_(kPollingIdentifiers[record.InstIdentifierIndex == 0 ? 0 : 1])
{
    // A query interval below one minute would poll an idle instrument without pause.
    queryTimer_ = MakeTimer(std::max(1, record_.QueryInterval) * 60000, [this] { SendResultRequest(); });
    responseTimer_ = MakeTimer(kPollResponseMs, [this] { SendInitializationRequest(); });
}

void TPollingFramer::Stop()
{
    queryTimer_->stop();
    responseTimer_->stop();
}

void TPollingFramer::InConnected()
{
    SendInitializationRequest();
}

void TPollingFramer::InBytes(const QByteArray& bytes)
{
    for (char c : bytes) {
        if (!inPacket_) {
            if (c != kSoh)
                continue; // bytes outside a response are ignored
            inPacket_ = true;
            current_.clear();
        }
        current_.append(c);
        // The cheap last-byte test comes first; only then is the full terminator compared.
        if (c == end_.back() && current_.endsWith(end_)) {
            const QByteArray response = current_;
            current_.clear();
            inPacket_ = false;
            HandleResponse(response);
        } else if (current_.size() > kMaxFrameBytes) {
            LogFrameTooLong();
            current_.clear();
            inPacket_ = false;
        }
    }
}

void TPollingFramer::SendInitializationRequest()
{
    if (!host_.InConnected())
        return;
    // A toggle of -1 marks that no good reply has been received since the initialization.
    toggle_ = -1;
    const QByteArray& e = eol_;
    Send(kSoh + e + identifier_ + "00" + e + kStx + e + kEtx + e + kEot + e);
    Log("rsSentInitializationRequest");
    responseTimer_->start();
}

void TPollingFramer::SendResultRequest()
{
    if (!host_.InConnected()) {
        // While disconnected, the response timer is armed, so an initialization is attempted once
        // it runs out.
        responseTimer_->start();
        return;
    }
    queryTimer_->stop();
    // A new request is built only after a clean exchange. After an error, the cached bytes, with
    // the same toggle and checksum, are sent again.
    if (errorCount_ == 0) {
        const QByteArray& e = eol_;
        QByteArray request = kSoh + e + identifier_ + "09" + e + kStx + e +
                             (queryQcOnly_ ? QByteArrayLiteral("10 06") : QByteArrayLiteral("10 01")) + e +
                             kEtx + e + QByteArray::number(toggle_) + e;
        request += ComputeChecksum(request, kAddMod1000) + e + kEot + e;
        cachedRequest_ = request;
    }
    Send(cachedRequest_);
    host_.CountPolledBytes(cachedRequest_.size());
    Log("rsSentResultRequest");
    responseTimer_->start();
}

void TPollingFramer::HandleResponse(const QByteArray& response)
{
    responseTimer_->stop();
    Traffic(response);
    const qsizetype e = eol_.size();
    // The reply starts with SOH, the line end and the 20-character identifier, so the
    // two-character code sits at offset eol+21.
    const QByteArray code = response.mid(e + 21, 2);
    const bool good = VerifyChecksum(response, kAddMod1000, 0, int(2 * e + 1));
    bool idle = false;
    auto takeToggle = [&] {
        // The toggle digit is taken 3×eol+4 bytes before the last byte, which is 10 bytes back
        // with CRLF. Digit 0 gives a toggle of 1, and digit 1 gives 0; the double modulo keeps a
        // non-digit byte within 0 or 1.
        const qsizetype at = response.size() - 1 - (3 * e + 4);
        const int digit = at >= 0 ? response.at(at) - '0' : 0;
        toggle_ = ((digit + 1) % 2 + 2) % 2;
        errorCount_ = 0;
    };
    auto capture = [&] {
        if (capture_.AddFragment(response))
            capture_.CompleteMessage();
    };
    if (!good) {
        ++errorCount_;
        Log("rsChecksumFailed");
    } else {
        Log("rsChecksumValidated");
        if (toggle_ == -1 && code == "00") {
            takeToggle();
        } else if (code == "00") {
            takeToggle();
            idle = true;
            queryTimer_->start();
            Log("rsReceivedIdleCodeFromInst");
        } else if (code.startsWith('0')) {
            takeToggle();
            Log("rsReceivedResultsFromInst");
            capture();
        } else if (code == "99") {
            ++errorCount_;
            Log("rsReceivedErrorCodeFromInst");
            capture();
        }
    }
    // A checksum failure before any toggle is known means no exchange is established, so the
    // protocol restarts at once.
    if (errorCount_ >= kPollErrorThreshold || (!good && toggle_ == -1)) {
        SendInitializationRequest();
        Log("rsErrorThresholdExceeded");
        return;
    }
    // An unrecognised good code neither captures nor idles; it simply leads to the next request.
    if (!idle)
        SendResultRequest();
}

} // namespace ov::acquisition_service
