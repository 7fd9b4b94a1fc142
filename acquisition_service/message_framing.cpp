#include "acquisition_service/message_framing.h"

#include "devices/char_names.h"
#include "devices/checksum.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <array>

namespace ov::acquisition_service {

using namespace ov::devices;

namespace {

constexpr char kSoh = 1, kStx = 2, kEtx = 3, kEot = 4, kEnq = 5, kAck = 6, kLf = 10, kCr = 13, kNak = 21,
               kEtb = 23;

// Polling mode: the instrument identifiers selected by `InstIdentifierIndex` (protocol data, 20
// characters each), the response timeout and the error count that restarts the protocol.
constexpr const char* kPollingIdentifiers[2] = {"09 COBAS INTEGRA    ", "14 COBAS INTEGRA400 "};
constexpr int kPollResponseMs = 180000;
constexpr int kPollErrorThreshold = 8;

bool EndsWith(const QByteArray& text, const QByteArray& tail)
{
    return !tail.isEmpty() && text.endsWith(tail);
}

// Whether `text` ends with `upperTail` when upper-cased as QByteArray::toUpper does, without
// building the upper-cased copy (the taps test this for every byte).
bool EndsWithUpper(const QByteArray& text, const QByteArray& upperTail)
{
    static const std::array<char, 256> upper = [] {
        std::array<char, 256> table{};
        for (int i = 0; i < 256; ++i)
            table[std::size_t(i)] = QByteArray(1, char(i)).toUpper().at(0);
        return table;
    }();
    if (upperTail.isEmpty() || text.size() < upperTail.size())
        return false;
    const char* tail = text.constData() + text.size() - upperTail.size();
    for (qsizetype i = 0; i < upperTail.size(); ++i)
        if (upper[std::size_t(uchar(tail[i]))] != upperTail.at(i))
            return false;
    return true;
}

// ETX (or, with `orEtb`, ETB) four places from the end: before two checksum characters and CR LF.
bool HasEndMarker(const QByteArray& frame, bool orEtb)
{
    if (frame.size() < 5)
        return false;
    const char c = frame.at(frame.size() - 5);
    return c == kEtx || (orEtb && c == kEtb);
}

// An ETX frame whose last record is not the terminator record ("L", alone or after STX and a
// frame digit) belongs to an instrument that ends its messages at EOT.
bool LastRecordIsTerminator(const QByteArray& frame)
{
    QList<QByteArray> parts;
    for (const QByteArray& l : frame.split('\r'))
        for (const QByteArray& p : l.split('\n'))
            if (!p.isEmpty())
                parts.append(p);
    const QByteArray line = parts.size() >= 2 ? parts.at(parts.size() - 2) : parts.value(0);
    static const QRegularExpression terminator(QStringLiteral("^((L)|(\x02[0-7]L))"));
    return terminator.match(QString::fromLatin1(line)).hasMatch();
}

QTimer* MakeTimer(QObject* parent, int ms)
{
    auto* timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setInterval(ms);
    return timer;
}

} // namespace

TMessageFraming::TMessageFraming(const DeviceRecord& record) : record_(record) {}

TMessageFraming::~TMessageFraming() = default;

void TMessageFraming::Start(TFramingHost& host)
{
    host_ = &host;
    mode_ = record_.BlockingMode;
    dataTap_ = record_.UseOutput && record_.DeviceType != kDeviceTypeNetworkTap;
    machine_ = record_.Bidirectional && mode_ == kModeAstm1381 && !dataTap_ &&
               record_.DeviceType != kDeviceTypeNetworkTap;
    start_ = CharNamesToBytes(record_.StartBlockChars);
    end_ = CharNamesToBytes(mode_ == kModeRaw ? record_.EndMessageChars : record_.EndBlockChars);
    endOfMessage_ = mode_ == kModeBlock ? CharNamesToBytes(record_.EndMessageChars) : QByteArray();
    startUpper_ = start_.toUpper();
    endUpper_ = end_.toUpper();
    reply_ = CharNamesToBytes(record_.BDSendChars.isEmpty() ? QStringLiteral("<ACK>") : record_.BDSendChars);
    trigger_ =
        CharNamesToBytes(record_.BDTriggerChars.isEmpty() ? QStringLiteral("<ENQ>") : record_.BDTriggerChars);
    if (!record_.Bidirectional)
        trigger_.clear();
    checksumAlgorithm_ = record_.CheckSumAlgorithm;
    if (mode_ == kModeAstm1381 || mode_ == kModeStxEtxEot)
        contentChecksumLength_ = 2;
    else if (mode_ == kModePolling)
        contentChecksumLength_ = 3;
    else
        contentChecksumLength_ =
            ChecksumTextLength(checksumAlgorithm_) > 2 ? ChecksumTextLength(checksumAlgorithm_) : 2;
    if (record_.UserDefinedChecksumLength)
        contentChecksumLength_ = record_.ChecksumLength;
    minMessageSize_ = std::max(1, record_.MinMessageSize);
    detectOlder_ = host.Service().DetectOlderASTM != QLatin1String("0");
    if (record_.UseQCCondition)
        qc_ = std::make_unique<TQCCaptureFilter>(record_);

    deviceFolder_ = host.Log().DeviceFolder();
    writer_ =
        std::make_unique<TCaptureWriter>(record_.CaptureDirectory, record_.DeviceName, record_.DiagMode,
                                         record_.LKEncSrcCapture, QDir(deviceFolder_).filePath("spool"));
    journal_ = std::make_unique<TCaptureJournal>(QDir(deviceFolder_).filePath("journal"), kMaxStagedCaptures);

    QObject* context = host.Context();
    rawTimer_ = MakeTimer(context, record_.RawTimeout * 1000);
    QObject::connect(rawTimer_, &QTimer::timeout, context, [this] { RawTimeout(); });
    commitTimer_ = MakeTimer(context, 0);
    QObject::connect(commitTimer_, &QTimer::timeout, context, [this] { CommitCaptures(); });
    spoolTimer_ = MakeTimer(context, 30000);
    QObject::connect(spoolTimer_, &QTimer::timeout, context, [this] { RetrySpool(); });
    pollTimer_ = MakeTimer(context, 5000);
    contentionTimer_ = MakeTimer(context, 20000);
    busyTimer_ = MakeTimer(context, 10000);
    transmitTimer_ = MakeTimer(context, 15000);
    receiveTimer_ = MakeTimer(context, 30000);
    QObject::connect(pollTimer_, &QTimer::timeout, context, [this] { PollStep(); });
    QObject::connect(contentionTimer_, &QTimer::timeout, context, [this] {
        Log("rsContentionTimerExpired;" + record_.DeviceName);
        state_ = LinkState::Neutral;
        pollTimer_->start();
    });
    QObject::connect(busyTimer_, &QTimer::timeout, context, [this] {
        Log("rsBusyTimerExpired;" + record_.DeviceName);
        state_ = LinkState::Neutral;
        pollTimer_->start();
    });
    QObject::connect(transmitTimer_, &QTimer::timeout, context, [this] {
        state_ = LinkState::Neutral;
        Send(QByteArray(1, kEot));
        Log("rsTransmitTimerExpired;" + record_.DeviceName);
        haveDataToSend_ = false;
        toSend_.clear();
        pollTimer_->start();
    });
    QObject::connect(receiveTimer_, &QTimer::timeout, context, [this] {
        Log("rsReceiveTimerExpired;" + record_.DeviceName);
        state_ = LinkState::Neutral;
        SettleCutMessage();
    });
    if (machine_)
        pollTimer_->start();

    eol_ = record_.EOLChars == 1 ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    pollingEnd_ = kEot + eol_;
    if (mode_ == kModeRaw)
        tapEndOfMessage_ = CharNamesToBytes(record_.EndMessageChars);
    else if (mode_ == kModeBlock)
        tapEndOfMessage_ = record_.EndMessageChars.isEmpty() ? CharNamesToBytes(record_.EndBlockChars)
                                                             : CharNamesToBytes(record_.EndMessageChars);
    else if (mode_ == kModeStxEtxEot)
        tapEndOfMessage_ = QByteArray(1, kEot);
    else if (mode_ == kModePolling)
        tapEndOfMessage_ = QByteArray(1, kEot) + (record_.EOLChars == 1 ? "\r\n" : "\n");
    queryQcOnly_ = record_.QueryQCOnly.trimmed().toInt() >= 1;
    identifier_ = kPollingIdentifiers[record_.InstIdentifierIndex == 0 ? 0 : 1];
    // A query interval below one minute would poll an idle instrument without pause.
    queryTimer_ = MakeTimer(context, std::max(1, record_.QueryInterval) * 60000);
    responseTimer_ = MakeTimer(context, kPollResponseMs);
    QObject::connect(queryTimer_, &QTimer::timeout, context, [this] { SendResultRequest(); });
    QObject::connect(responseTimer_, &QTimer::timeout, context, [this] { SendInitializationRequest(); });

    // Messages acknowledged before a crash or kill; the hidden files left in the destination are
    // removed only afterwards, as recovery tells by them whether a capture was renamed into place.
    RecoverJournal();
    writer_->RemoveStaleTemporaries();
    if (writer_->SpoolCount() > 0)
        spoolTimer_->start();
}

void TMessageFraming::SetTimerIntervals(int poll, int contention, int busy, int transmit, int receive)
{
    pollTimer_->setInterval(poll);
    contentionTimer_->setInterval(contention);
    busyTimer_->setInterval(busy);
    transmitTimer_->setInterval(transmit);
    receiveTimer_->setInterval(receive);
}

void TMessageFraming::Stop()
{
    if (writer_)
        CommitCaptures();
    for (QTimer* t : {rawTimer_, spoolTimer_, commitTimer_, pollTimer_, contentionTimer_, busyTimer_,
                      transmitTimer_, receiveTimer_})
        if (t)
            t->stop();
}

void TMessageFraming::InConnected()
{
    if (mode_ == kModePolling && !dataTap_ && record_.DeviceType != kDeviceTypeNetworkTap) {
        SendInitializationRequest();
        return;
    }
    // Usually settled when the old connection was lost already; a port that reconnected without
    // telling (or a lost event that never came) is settled here, before the new link's bytes.
    InLost();
}

void TMessageFraming::InLost()
{
    if (dataTap_ || record_.DeviceType == kDeviceTypeNetworkTap)
        return;
    if (machine_) {
        if (state_ == LinkState::Neutral)
            return;
        receiveTimer_->stop();
        transmitTimer_->stop();
        state_ = LinkState::Neutral;
        retransmissions_ = 0;
        SettleCutMessage();
        pollTimer_->start();
        return;
    }
    if (mode_ == kModeAstm1381 || mode_ == kModeStxEtxEot)
        SettleCutMessage();
}

void TMessageFraming::SettleCutMessage()
{
    // A frame cut off was neither acknowledged nor journalled.
    frame_.clear();
    inFrame_ = false;
    current_.clear();
    inPacket_ = false;
    if (fragments_.isEmpty()) {
        DiscardMessage();
        return;
    }
    // Captures staged before are committed first, so that CommitSettled commits this one alone.
    CommitCaptures();
    const JournalMessage message = ParseJournalMessage(fragments_.join());
    fragments_.clear();
    messageBytes_ = 0;
    // The message keeps its slot (if journalled) until settled; the next one takes a free slot.
    const int slot = journal_->Seal();
    QList<SettledMessage> staged;
    SettleJournalMessage(slot, message, staged);
    CommitSettled(staged);
}

void TMessageFraming::Log(const QString& entry) const
{
    host_->Log().Info(entry);
}

void TMessageFraming::Log(const char* key) const
{
    if (host_->Log().WriteLog() >= 1)
        host_->Log().Info(QString::fromLatin1(key));
}

void TMessageFraming::Send(const QByteArray& bytes)
{
    host_->WriteToInstrument(bytes);
    host_->Log().Traffic("[SND]: ", bytes);
}

void TMessageFraming::RefuseFrame()
{
    Send(QByteArray(1, kNak));
    Log("rsSentNAKForFrame");
}

bool TMessageFraming::AcceptChecksum(const QByteArray& frame, int startLength, int endLength)
{
    if (!VerifyChecksum(frame, checksumAlgorithm_, startLength, endLength)) {
        RefuseFrame();
        return false;
    }
    if (IsChecksumAlgorithm(checksumAlgorithm_))
        Log("rsChecksumValidated");
    return true;
}

void TMessageFraming::AcknowledgeFrame()
{
    host_->WriteToInstrument(reply_);
    Log("rsSentACKForFrame");
    host_->Log().Traffic("[SND]: ", reply_);
}

void TMessageFraming::LogFrameTooLong()
{
    host_->Log().Error(QStringLiteral("rsFrameTooLong;%1;%2").arg(record_.DeviceName).arg(kMaxFrameBytes));
}

bool TMessageFraming::AddFragment(const QByteArray& fragment, bool journal)
{
    if (messageBytes_ + fragment.size() > kMaxMessageBytes) {
        host_->Log().Error(
            QStringLiteral("rsMessageTooLong;%1;%2").arg(record_.DeviceName).arg(kMaxMessageBytes));
        DiscardMessage();
        return false;
    }
    if (journal && !journal_->Append(fragment))
        host_->Log().Error(
            QStringLiteral("rsJournalWriteFailed;%1;%2").arg(record_.DeviceName, journal_->Path()));
    fragments_.append(fragment);
    messageBytes_ += fragment.size();
    return true;
}

void TMessageFraming::DiscardMessage()
{
    fragments_.clear();
    messageBytes_ = 0;
    journal_->Clear();
}

bool TMessageFraming::Accepts(const QList<QByteArray>& fragments, const QByteArray& raw) const
{
    if (raw.size() < minMessageSize_)
        return false;
    if (!qc_ || !qc_->Used())
        return true;
    QByteArray content;
    const bool astm = mode_ == kModeAstm1381 || mode_ == kModeStxEtxEot;
    const int startLength = (mode_ == kModeBlock ? int(start_.size()) : astm ? 1 : 0) + (astm ? 1 : 0);
    const int endLength = (astm ? 2 : int(end_.size())) + contentChecksumLength_ + (astm ? 1 : 0);
    for (const QByteArray& f : fragments)
        if (f.size() > startLength + endLength)
            content += f.mid(startLength, f.size() - startLength - endLength);
    const QCCaptureDecision decision = qc_->Check(content);
    if (!decision.Entry.isEmpty())
        host_->Log().Entry(decision.Error ? LogKind::Error : LogKind::Info, decision.Entry);
    return decision.Write;
}

void TMessageFraming::WriteCapture()
{
    const QByteArray raw = fragments_.join();
    const bool accepted = Accepts(fragments_, raw);
    const bool journalled = messageBytes_ > 0;
    fragments_.clear();
    messageBytes_ = 0;
    auto finish = [&] {
        if (journalled)
            journal_->Clear();
    };
    if (!accepted) {
        finish();
        return;
    }
    // Captures completed while the same burst of bytes is handled share the waiting for the disk:
    // they are staged and committed together once the event loop is idle again, or when as many
    // as the journal has slots are waiting. Their frames stay journalled until then.
    const CaptureWriteResult staged = writer_->Stage(raw);
    if (!staged.Staged) {
        if (ReportWriteFailure(staged))
            finish();
        // else keep the journal: the next start writes it
        return;
    }
    stagedSlots_.append(journal_->Seal());
    if (writer_->StagedCount() >= kMaxStagedCaptures || !journal_->HasFreeSlot())
        CommitCaptures();
    else if (!commitTimer_->isActive())
        commitTimer_->start();
}

bool TMessageFraming::ReportWriteFailure(const CaptureWriteResult& result)
{
    host_->Log().Error(QStringLiteral("rsCaptureWriteFailed;%1;%2").arg(record_.DeviceName, result.Error));
    if (!result.Spooled)
        return false;
    host_->Log().Error(QStringLiteral("rsCaptureSpooled;%1;%2").arg(record_.DeviceName, result.Path));
    spoolTimer_->start();
    return true;
}

void TMessageFraming::CommitCaptures()
{
    commitTimer_->stop();
    // The final name goes into the message's slot before the rename, so that a kill between the
    // rename and the release does not make the next start write the message again.
    const QList<CaptureWriteResult> results =
        writer_->Commit([this](int index, const QString& temp, const QString& target) {
            journal_->Note(stagedSlots_.value(index, -1), JournalCaptureRecord(temp, target));
        });
    for (qsizetype i = 0; i < results.size(); ++i) {
        // A capture neither written nor spooled keeps its frames journalled for the next start.
        if (results[i].Written || ReportWriteFailure(results[i]))
            journal_->Release(stagedSlots_.value(i, -1));
    }
    stagedSlots_.clear();
}

JournalRecovery TMessageFraming::ClassifyJournalMessage(const QList<QByteArray>& fragments) const
{
    if (fragments.isEmpty())
        return JournalRecovery::Complete;
    const QByteArray& last = fragments.back();
    if (last == QByteArray(1, kEot))
        return JournalRecovery::Complete; // mode 3: the instrument ended the message
    // The end character of the last frame: ETX or ETB before the checksum characters and CR LF.
    char endChar = 0;
    for (qsizetype i = last.size() - 3; i > 0 && i >= last.size() - 12 && !endChar; --i)
        if (last.at(i) == kEtx || last.at(i) == kEtb)
            endChar = last.at(i);
    if (endChar == kEtb)
        return JournalRecovery::Incomplete; // more was to follow: the instrument sends it again
    // Mode 2 (the state machine): the acknowledged ETX frame ended the message. Mode 3 (and a
    // device that changed to it): each record ends with ETX and only the EOT ends the message,
    // which never came; the instrument may or may not send it again.
    return machine_ ? JournalRecovery::Complete : JournalRecovery::PossiblyRepeated;
}

void TMessageFraming::RecoverJournal()
{
    QList<SettledMessage> staged;
    for (const TCaptureJournal::SlotBytes& slot : journal_->RecoveredSlots())
        SettleJournalMessage(slot.Slot, ParseJournalMessage(slot.Bytes), staged);
    CommitSettled(staged);
}

void TMessageFraming::SettleJournalMessage(int slot, const JournalMessage& message,
                                           QList<SettledMessage>& staged)
{
    // Renamed into place before the kill: the capture is there, or the temporary is gone
    // because it became the capture (which the Watched Folder may have taken away already).
    // Without the folder (a share not mounted yet) that cannot be told.
    const bool named = message.Named && !message.Target.isEmpty();
    const bool folderThere = named && QFileInfo(QFileInfo(message.Temp).absolutePath()).isDir();
    if (named && folderThere &&
        (writer_->Holds(message.Target, message.Bytes) || !QFileInfo::exists(message.Temp))) {
        host_->Log().Error(
            QStringLiteral("rsJournalCaptureAlreadyWritten;%1;%2").arg(record_.DeviceName, message.Target));
        journal_->ClearSlot(slot);
        return;
    }
    // An older record names a temporary that is about to be removed: it no longer counts.
    if (message.Named)
        journal_->Note(slot, JournalCaptureRecord(QString(), QString()));
    JournalRecovery state =
        message.Readable ? ClassifyJournalMessage(message.Fragments) : JournalRecovery::Incomplete;
    if (named && !folderThere && state == JournalRecovery::Complete)
        state = JournalRecovery::PossiblyRepeated;
    if (state == JournalRecovery::Incomplete) {
        // Kept for diagnosis, not captured: the instrument sends the whole message again.
        const QString folder = QDir(deviceFolder_).filePath("incomplete");
        QString error = QStringLiteral("folder missing");
        const QString kept =
            QDir().mkpath(folder)
                ? WriteFileDurablyNoReplace(folder,
                                            QDateTime::currentDateTime().toString(
                                                QStringLiteral("'journal_'yyyyMMddhhmmsszzz'.txt'")),
                                            message.Bytes, &error)
                : QString();
        if (kept.isEmpty()) {
            // Stays in its slot for the next start.
            host_->Log().Error(QStringLiteral("rsCaptureWriteFailed;%1;%2").arg(record_.DeviceName, error));
            return;
        }
        host_->Log().Error(
            QStringLiteral("rsIncompleteJournalMessageDiscarded;%1;%2").arg(record_.DeviceName, kept));
        journal_->ClearSlot(slot);
        return;
    }
    if (message.Bytes.isEmpty() || !Accepts(message.Fragments, message.Bytes)) {
        journal_->ClearSlot(slot);
        return;
    }
    const SettledMessage settled{slot, state == JournalRecovery::PossiblyRepeated};
    const CaptureWriteResult result = writer_->Stage(message.Bytes);
    if (result.Staged)
        staged.append(settled);
    else if (ReportWriteFailure(result))
        LogSettled(settled, result.Path); // else it stays for the next start
}

void TMessageFraming::LogSettled(const SettledMessage& settled, const QString& path)
{
    host_->Log().Error(QStringLiteral("%1;%2;%3")
                           .arg(settled.PossiblyRepeated
                                    ? QStringLiteral("rsRecoveredJournalCapturePossibleDuplicate")
                                    : QStringLiteral("rsRecoveredJournalCapture"),
                                record_.DeviceName, path));
    journal_->ClearSlot(settled.Slot);
}

void TMessageFraming::CommitSettled(const QList<SettledMessage>& staged)
{
    const QList<CaptureWriteResult> results =
        writer_->Commit([&](int index, const QString& temp, const QString& target) {
            journal_->Note(staged.value(index).Slot, JournalCaptureRecord(temp, target));
        });
    for (qsizetype i = 0; i < results.size() && i < staged.size(); ++i)
        if (results[i].Written || ReportWriteFailure(results[i]))
            LogSettled(staged[i], results[i].Path);
}

void TMessageFraming::RetrySpool()
{
    const int delivered = writer_->RetrySpool();
    if (delivered > 0)
        Log(QStringLiteral("rsSpooledCapturesWritten;%1;%2").arg(record_.DeviceName).arg(delivered));
    if (writer_->SpoolCount() > 0)
        spoolTimer_->start();
}

void TMessageFraming::InBytes(const QByteArray& bytes)
{
    if (dataTap_)
        return DataTapBytes(bytes);
    if (machine_) {
        host_->Log().Traffic("[RCV]: ", bytes);
        for (char c : bytes)
            MachineByte(c);
        return;
    }
    switch (mode_) {
    case kModeRaw:
        return RawBytes(bytes, false);
    case kModeBlock:
        return BlockBytes(bytes);
    case kModeAstm1381:
    case kModeStxEtxEot:
        return AstmBytes(bytes);
    case kModePolling:
        return PollingBytes(bytes);
    default:
        host_->Log().Traffic("[RCV]: ", bytes);
    }
}

void TMessageFraming::TapPayload(const QByteArray& payload)
{
    NetTapBytes(payload);
}

// ---- Raw ----

void TMessageFraming::RawBytes(const QByteArray& bytes, bool upperCaseCompare)
{
    if (record_.RawTimeout > 0)
        rawTimer_->stop();
    for (char c : bytes) {
        current_.append(c);
        const bool atEnd = upperCaseCompare ? EndsWithUpper(current_, endUpper_) : EndsWith(current_, end_);
        if (atEnd) {
            host_->Log().Traffic("[RCV]: ", current_);
            if (AddFragment(current_, false))
                WriteCapture();
            current_.clear();
        } else if (current_.size() > kMaxFrameBytes) {
            LogFrameTooLong();
            current_.clear();
            DiscardMessage();
        }
        if (!upperCaseCompare && EndsWith(current_, trigger_)) {
            Send(reply_);
        }
    }
    if (!current_.isEmpty()) {
        host_->Log().Traffic("[RCV]: ", current_);
        AddFragment(current_, false);
        current_.clear();
        if (record_.RawTimeout > 0)
            rawTimer_->start();
    }
}

void TMessageFraming::RawTimeout()
{
    rawTimer_->stop();
    WriteCapture();
    Log("rsWroteCaptureDueToTimeout");
}

// ---- Block ----

void TMessageFraming::BlockBytes(const QByteArray& bytes)
{
    for (char c : bytes) {
        if (!inPacket_) {
            current_.append(c);
            if (EndsWith(current_, start_)) {
                current_ = start_;
                inPacket_ = true;
            } else if (EndsWith(current_, endOfMessage_)) {
                host_->Log().Traffic("[RCV]: ", endOfMessage_);
                Log("rsReceivedEndOfMessage");
                if (AddFragment(endOfMessage_, false))
                    WriteCapture();
                current_.clear();
            } else if (EndsWith(current_, trigger_)) {
                Send(reply_);
                Log("rsSentACKForENQ");
                current_.clear();
            }
            // Bytes between blocks are not kept beyond what a start string needs.
            const qsizetype keep = std::max({start_.size(), endOfMessage_.size(), trigger_.size()});
            if (current_.size() > keep)
                current_ = current_.right(keep);
            continue;
        }
        current_.append(c);
        if (current_.size() > start_.size() && EndsWith(current_, end_)) {
            const QByteArray packet = current_;
            current_.clear();
            inPacket_ = false;
            HandleBlock(packet);
        } else if (current_.size() > kMaxFrameBytes) {
            LogFrameTooLong();
            current_.clear();
            inPacket_ = false;
        }
    }
}

void TMessageFraming::HandleBlock(const QByteArray& packet)
{
    host_->Log().Traffic("[RCV]: ", packet);
    if (!AcceptChecksum(packet, int(start_.size()), int(end_.size())))
        return;
    if (!AddFragment(packet, false))
        return;
    if (endOfMessage_.isEmpty())
        WriteCapture();
    if (record_.Bidirectional)
        AcknowledgeFrame();
}

// ---- ASTM modes 2 and 3 without the state machine ----

void TMessageFraming::AstmBytes(const QByteArray& bytes)
{
    for (char c : bytes) {
        if (!inPacket_) {
            if (c == kStx) {
                inPacket_ = true;
                current_ = QByteArray(1, c);
            } else if (c == kEot && mode_ == kModeStxEtxEot) {
                host_->Log().Traffic("[RCV]: ", QByteArray(1, kEot));
                Log("rsReceivedEndOfMessage");
                // Journalled too: recovery tells by it that the message was complete.
                if (AddFragment(QByteArray(1, kEot), true))
                    WriteCapture();
            } else if (!trigger_.isEmpty() && mode_ == kModeStxEtxEot) {
                current_.append(c);
                if (EndsWith(current_, trigger_)) {
                    Send(reply_);
                    Log("rsSentACKForENQ");
                    current_.clear();
                }
                if (current_.size() > trigger_.size())
                    current_ = current_.right(trigger_.size());
            }
            continue;
        }
        current_.append(c);
        if (c == kLf && current_.endsWith("\r\n")) {
            const QByteArray frame = current_;
            current_.clear();
            inPacket_ = false;
            HandleAstmFrame(frame);
        } else if (current_.size() > kMaxFrameBytes) {
            LogFrameTooLong();
            current_.clear();
            inPacket_ = false;
        }
    }
}

void TMessageFraming::HandleAstmFrame(const QByteArray& frame)
{
    host_->Log().Traffic("[RCV]: ", frame);
    if (!AcceptChecksum(frame, 1, 2))
        return;
    // Mode 3 messages end at EOT, after the instrument saw the frame accepted: journal it.
    if (!AddFragment(frame, mode_ == kModeStxEtxEot))
        return;
    if (record_.Bidirectional && mode_ == kModeStxEtxEot)
        AcknowledgeFrame();
    if (mode_ != kModeAstm1381 || !HasEndMarker(frame, false))
        return;
    if (detectOlder_) {
        if (!LastRecordIsTerminator(frame)) {
            mode_ = kModeStxEtxEot;
            Log("rsSwitchedToOlderASTM1381");
            // The frames so far are acknowledged now; keep them in the journal as well.
            for (const QByteArray& f : std::as_const(fragments_))
                journal_->Append(f);
            return;
        }
    }
    WriteCapture();
}

// ---- The ASTM E1381 state machine (bidirectional mode 2) ----

void TMessageFraming::MachineByte(char byte)
{
    if (byte == kEnq) {
        if (state_ == LinkState::Neutral && !contentionTimer_->isActive() && !busyTimer_->isActive()) {
            Send(QByteArray(1, kAck));
            state_ = LinkState::Receiving;
            expectedFrame_ = 1;
            receiveTimer_->start();
        } else if (state_ == LinkState::SentEnq) {
            contentionTimer_->start();
        } else if (state_ == LinkState::AnswerPending) {
            Send(QByteArray(1, kNak));
        }
        return;
    }
    if (byte == kNak && state_ != LinkState::Receiving) {
        if (retransmissions_ >= 6) {
            state_ = LinkState::Neutral;
            retransmissions_ = 0;
            transmitTimer_->stop();
            Send(QByteArray(1, kEot));
            haveDataToSend_ = false;
            toSend_.clear();
            pollTimer_->start();
        } else if (state_ == LinkState::SentEnq) {
            state_ = LinkState::Neutral;
            transmitTimer_->stop();
            busyTimer_->start();
        } else if (state_ == LinkState::Sending) {
            ++retransmissions_;
            SendCurrentFrame();
        }
        return;
    }
    if (byte == kEot && state_ != LinkState::Receiving) {
        if (state_ == LinkState::Sending) {
            // The receiver asks to interrupt: finish as after an acknowledgement.
            transmitTimer_->stop();
            retransmissions_ = 0;
            byte = kAck;
        } else {
            return;
        }
    } else if (byte == kEot) {
        receiveTimer_->stop();
        frame_.clear();
        inFrame_ = false;
        WriteCapture();
        state_ = LinkState::Neutral;
        return;
    }
    if (byte == kAck && state_ != LinkState::Receiving) {
        if (state_ == LinkState::SentEnq) {
            state_ = LinkState::Sending;
            transmitTimer_->stop();
            sendIndex_ = 0;
            retransmissions_ = 0;
            SendCurrentFrame();
        } else if (state_ == LinkState::Sending) {
            transmitTimer_->stop();
            retransmissions_ = 0;
            ++sendIndex_;
            if (sendIndex_ >= toSend_.size()) {
                state_ = LinkState::Neutral;
                Send(QByteArray(1, kEot));
                haveDataToSend_ = false;
                toSend_.clear();
                pollTimer_->start();
            } else {
                SendCurrentFrame();
            }
        }
        return;
    }
    if (state_ != LinkState::Receiving)
        return;
    if (!inFrame_) {
        if (byte != kStx)
            return; // bytes outside a frame are ignored
        inFrame_ = true;
        frame_.clear();
    }
    frame_.append(byte);
    if (frame_.size() > kMaxFrameBytes) {
        LogFrameTooLong();
        frame_.clear();
        inFrame_ = false;
        return;
    }
    if (byte != kLf)
        return;
    const QByteArray frame = frame_;
    frame_.clear();
    inFrame_ = false;
    receiveTimer_->start();
    bool good = frame.size() >= 7 && frame.at(0) == kStx && frame.at(1) == char('0' + expectedFrame_) &&
                HasEndMarker(frame, true) && frame.at(frame.size() - 2) == kCr;
    if (good) {
        const qsizetype etx = frame.size() - 5;
        good = frame.mid(etx + 1, 2) == AstmFrameChecksum(frame.mid(1, etx));
    }
    if (good && !AddFragment(frame, true))
        good = false;
    if (good) {
        Send(QByteArray(1, kAck));
        expectedFrame_ = (expectedFrame_ + 1) % 8;
    } else {
        Send(QByteArray(1, kNak));
    }
}

void TMessageFraming::SendCurrentFrame()
{
    if (sendIndex_ < toSend_.size())
        Send(toSend_.at(sendIndex_));
    transmitTimer_->start();
}

void TMessageFraming::PollStep()
{
    pollTimer_->stop();
    if ((state_ == LinkState::Neutral || state_ == LinkState::AnswerPending) &&
        !contentionTimer_->isActive() && !busyTimer_->isActive() && haveDataToSend_) {
        Send(QByteArray(1, kEnq));
        state_ = LinkState::SentEnq;
        transmitTimer_->start();
    } else {
        pollTimer_->start();
    }
}

void TMessageFraming::SendFrames(const QList<QByteArray>& frames)
{
    if (!machine_ || frames.isEmpty())
        return;
    Log(QStringLiteral("rsHaveDataToSend;%1;%2").arg(record_.DeviceName, QString::fromLatin1(frames.join())));
    toSend_ = frames;
    sendIndex_ = 0;
    haveDataToSend_ = true;
    expectedFrame_ = 1;
    PollStep();
}

// ---- Polling mode ----

void TMessageFraming::PollingBytes(const QByteArray& bytes)
{
    const QByteArray& end = pollingEnd_;
    for (char c : bytes) {
        if (!inPacket_) {
            if (c != kSoh)
                continue; // bytes outside a response are ignored
            inPacket_ = true;
            current_.clear();
        }
        current_.append(c);
        if (c == end.back() && current_.endsWith(end)) {
            const QByteArray response = current_;
            current_.clear();
            inPacket_ = false;
            HandlePollResponse(response);
        } else if (current_.size() > kMaxFrameBytes) {
            LogFrameTooLong();
            current_.clear();
            inPacket_ = false;
        }
    }
}

void TMessageFraming::SendInitializationRequest()
{
    if (!host_->InConnected())
        return;
    toggle_ = -1;
    const QByteArray& e = eol_;
    Send(kSoh + e + identifier_ + "00" + e + kStx + e + kEtx + e + kEot + e);
    Log("rsSentInitializationRequest");
    responseTimer_->start();
}

void TMessageFraming::SendResultRequest()
{
    if (!host_->InConnected()) {
        responseTimer_->start();
        return;
    }
    queryTimer_->stop();
    if (errorCount_ == 0) {
        const QByteArray& e = eol_;
        QByteArray request = kSoh + e + identifier_ + "09" + e + kStx + e +
                             (queryQcOnly_ ? QByteArrayLiteral("10 06") : QByteArrayLiteral("10 01")) + e +
                             kEtx + e + QByteArray::number(toggle_) + e;
        request += ComputeChecksum(request, kAddMod1000) + e + kEot + e;
        cachedRequest_ = request;
    }
    Send(cachedRequest_);
    host_->CountPolledBytes(cachedRequest_.size());
    Log("rsSentResultRequest");
    responseTimer_->start();
}

void TMessageFraming::HandlePollResponse(const QByteArray& response)
{
    responseTimer_->stop();
    host_->Log().Traffic("[RCV]: ", response);
    const qsizetype e = eol_.size();
    const QByteArray code = response.mid(e + 21, 2);
    const bool good = VerifyChecksum(response, kAddMod1000, 0, int(2 * e + 1));
    bool idle = false;
    auto takeToggle = [&] {
        const qsizetype at = response.size() - 1 - (3 * e + 4);
        const int digit = at >= 0 ? response.at(at) - '0' : 0;
        toggle_ = ((digit + 1) % 2 + 2) % 2;
        errorCount_ = 0;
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
            if (AddFragment(response, false))
                WriteCapture();
        } else if (code == "99") {
            ++errorCount_;
            Log("rsReceivedErrorCodeFromInst");
            if (AddFragment(response, false))
                WriteCapture();
        }
    }
    if (errorCount_ >= kPollErrorThreshold || (!good && toggle_ == -1)) {
        SendInitializationRequest();
        Log("rsErrorThresholdExceeded");
        return;
    }
    if (!idle)
        SendResultRequest();
}

// ---- Taps ----

void TMessageFraming::DataTapBytes(const QByteArray& bytes)
{
    const QByteArray& endOfMessage = tapEndOfMessage_;
    if (record_.RawTimeout > 0)
        rawTimer_->stop();
    for (char c : bytes) {
        current_.append(c);
        const bool astmEnd =
            mode_ == kModeAstm1381 && current_.endsWith("\r\n") && HasEndMarker(current_, false);
        if (astmEnd || EndsWith(current_, endOfMessage)) {
            host_->Log().Traffic("[RCV]: ", current_);
            if (AddFragment(current_, false))
                WriteCapture();
            current_.clear();
        } else if (current_.size() > kMaxFrameBytes) {
            LogFrameTooLong();
            current_.clear();
            DiscardMessage();
        }
    }
    if (!current_.isEmpty()) {
        host_->Log().Traffic("[RCV]: ", current_);
        AddFragment(current_, false);
        current_.clear();
        if (record_.RawTimeout > 0)
            rawTimer_->start();
    }
}

void TMessageFraming::NetTapBytes(const QByteArray& bytes)
{
    if (mode_ == kModeRaw)
        return RawBytes(bytes, true);
    if (mode_ == kModeBlock) {
        const QByteArray& startUpper = startUpper_;
        const QByteArray& endUpper = endUpper_;
        for (char c : bytes) {
            if (!inPacket_) {
                tapStart_.append(c);
                if (tapStart_.size() > startUpper.size())
                    tapStart_ = tapStart_.right(startUpper.size());
                if (tapStart_.size() == startUpper.size() && EndsWithUpper(tapStart_, startUpper)) {
                    inPacket_ = true;
                    current_ = tapStart_;
                    tapStart_.clear();
                }
                continue;
            }
            current_.append(c);
            if (current_.size() > startUpper.size() && EndsWithUpper(current_, endUpper)) {
                host_->Log().Traffic("[RCV]: ", current_);
                if (AddFragment(current_, false))
                    WriteCapture();
                current_.clear();
                inPacket_ = false;
            } else if (current_.size() > kMaxFrameBytes) {
                current_.clear();
                inPacket_ = false;
            }
        }
        // A block still open when its packet ends is kept as a fragment; the next block starts
        // with its own start characters.
        if (inPacket_ && !current_.isEmpty()) {
            host_->Log().Traffic("[RCV]: ", current_);
            AddFragment(current_, false);
            current_.clear();
            inPacket_ = false;
        }
        return;
    }
    if (mode_ != kModeAstm1381 && mode_ != kModeStxEtxEot) {
        host_->Log().Traffic("[RCV]: ", bytes);
        return;
    }
    for (char c : bytes) {
        if (c == kEot) {
            if (inPacket_ && !current_.isEmpty()) {
                host_->Log().Traffic("[RCV]: ", current_);
                AddFragment(current_, false);
            }
            current_.clear();
            inPacket_ = false;
            if (mode_ == kModeStxEtxEot)
                WriteCapture();
            continue;
        }
        if (!inPacket_) {
            if (c != kStx)
                continue;
            inPacket_ = true;
            current_.clear();
        }
        current_.append(c);
        if (c == kLf && current_.endsWith("\r\n") && HasEndMarker(current_, true)) {
            const QByteArray frame = current_;
            current_.clear();
            inPacket_ = false;
            host_->Log().Traffic("[RCV]: ", frame);
            if (!AddFragment(frame, false))
                continue;
            if (mode_ == kModeAstm1381 && HasEndMarker(frame, false)) {
                // The same change to mode 3 as for received frames, without acknowledging anything.
                if (detectOlder_ && !LastRecordIsTerminator(frame)) {
                    mode_ = kModeStxEtxEot;
                    Log("rsSwitchedToOlderASTM1381");
                } else {
                    WriteCapture();
                }
            }
        } else if (current_.size() > kMaxFrameBytes) {
            current_.clear();
            inPacket_ = false;
        }
    }
}

FramingFactory MessageFraming()
{
    return [](const DeviceRecord& record) { return std::make_unique<TMessageFraming>(record); };
}

} // namespace ov::acquisition_service
