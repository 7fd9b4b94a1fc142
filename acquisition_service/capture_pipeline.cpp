#include "acquisition_service/capture_pipeline.h"

#include "devices/char_names.h"
#include "devices/checksum.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <utility>

namespace ov::acquisition_service {

using namespace ov::devices;

namespace {

constexpr char kEtx = 3, kEot = 4, kEtb = 23;

} // namespace

ContentBounds ContentBounds::Of(const DeviceRecord& record)
{
    const int mode = record.BlockingMode;
    const bool astm = mode == kModeAstm1381 || mode == kModeStxEtxEot;
    // Trailing characters that are neither content nor end characters.
    int checksumLength = 2;
    if (mode == kModePolling)
        checksumLength = 3;
    else if (!astm)
        checksumLength = std::max(2, ChecksumTextLength(record.CheckSumAlgorithm));
    if (record.UserDefinedChecksumLength)
        checksumLength = record.ChecksumLength;
    const int start = int(CharNamesToBytes(record.StartBlockChars).size());
    const int end =
        int(CharNamesToBytes(mode == kModeRaw ? record.EndMessageChars : record.EndBlockChars).size());
    ContentBounds bounds;
    bounds.StartLength = (mode == kModeBlock ? start : astm ? 1 : 0) + (astm ? 1 : 0);
    bounds.EndLength = (astm ? 2 : end) + checksumLength + (astm ? 1 : 0);
    return bounds;
}

TCapturePipeline::TCapturePipeline(const DeviceRecord& record, TFramingHost& host, bool etxEndsMessage,
                                   std::shared_ptr<TCaptureCommitter> committer)
    : record_(record), host_(host), etxEndsMessage_(etxEndsMessage),
      blockMode_(record.BlockingMode == kModeBlock && record.DeviceType != kDeviceTypeNetworkTap &&
                 !record.UseOutput),
      endOfMessage_(blockMode_ ? CharNamesToBytes(record.EndMessageChars) : QByteArray()),
      content_(ContentBounds::Of(record)), minMessageSize_(std::max(1, record.MinMessageSize)),
      committer_(committer ? std::move(committer) : std::make_shared<TCaptureCommitter>())
{
    queue_ = committer_->Open([this] {
        QMetaObject::invokeMethod(
            &timers_, [this] { TakeResults(); }, Qt::QueuedConnection);
    });
}

TCapturePipeline::~TCapturePipeline()
{
    // What is still handed over is committed all the same; its slots are settled at the next start.
    queue_->Detach();
}

void TCapturePipeline::Start()
{
    if (record_.UseQCCondition)
        qc_ = std::make_unique<TQCCaptureFilter>(record_);
    deviceFolder_ = host_.Log().DeviceFolder();
    writer_ =
        std::make_unique<TCaptureWriter>(record_.CaptureDirectory, record_.DeviceName, record_.DiagMode,
                                         record_.LKEncSrcCapture, QDir(deviceFolder_).filePath("spool"));
    journal_ = std::make_unique<TCaptureJournal>(QDir(deviceFolder_).filePath("journal"), kMaxQueuedCaptures);

    spoolTimer_ = new QTimer(&timers_);
    spoolTimer_->setSingleShot(true);
    spoolTimer_->setInterval(30000);
    QObject::connect(spoolTimer_, &QTimer::timeout, &timers_, [this] { RetrySpool(); });

    // Messages acknowledged before a crash or kill; the hidden files left in the destination are
    // removed only afterwards, as recovery tells by them whether a capture was renamed into place.
    RecoverJournal();
    writer_->RemoveStaleTemporaries();
    if (writer_->SpoolCount() > 0)
        spoolTimer_->start();
}

void TCapturePipeline::Stop()
{
    WaitCommitted();
    if (spoolTimer_)
        spoolTimer_->stop();
}

void TCapturePipeline::SetRetryInterval(int ms)
{
    if (spoolTimer_)
        spoolTimer_->setInterval(ms);
}

void TCapturePipeline::WaitCommitted()
{
    while (queue_->Pending() > 0) {
        queue_->WaitForResult();
        TakeResults();
    }
}

bool TCapturePipeline::AddFragment(const QByteArray& fragment)
{
    if (messageBytes_ + fragment.size() > kMaxMessageBytes) {
        host_.Log().Error(
            QStringLiteral("rsMessageTooLong;%1;%2").arg(record_.DeviceName).arg(kMaxMessageBytes));
        DiscardMessage();
        return false;
    }
    fragments_.append(fragment);
    messageBytes_ += fragment.size();
    return true;
}

FragmentResult TCapturePipeline::AddJournalledFragment(const QByteArray& fragment)
{
    if (messageBytes_ + fragment.size() > kMaxMessageBytes) {
        AddFragment(fragment); // logs and discards
        return FragmentResult::MessageTooLong;
    }
    // An acknowledgement is a promise: what cannot be journalled is not acknowledged.
    if (!JournalAppend(fragment))
        return FragmentResult::NotJournalled;
    AddFragment(fragment);
    return FragmentResult::Added;
}

bool TCapturePipeline::JournalAppend(const QByteArray& bytes)
{
    const bool ok = journal_->Append(blockMode_ ? JournalBlockRecord(bytes) : bytes);
    if (ok == !journalFailing_)
        return ok;
    journalFailing_ = !ok;
    // Both ends of the episode go to the error log, each once.
    host_.Log().Error(
        QStringLiteral("%1;%2;%3")
            .arg(ok ? QStringLiteral("rsJournalWriteRecovered") : QStringLiteral("rsJournalWriteFailed"),
                 record_.DeviceName, journal_->Path()));
    return ok;
}

void TCapturePipeline::JournalFragments()
{
    for (const QByteArray& f : std::as_const(fragments_))
        JournalAppend(f);
}

void TCapturePipeline::KeepIncompleteMessage()
{
    const QByteArray bytes = fragments_.join();
    QString error;
    const QString kept = KeepAside(bytes, QStringLiteral("'message_'yyyyMMddhhmmsszzz'.txt'"), &error);
    // Released either way: a slot holding the cut message would be written at the next start.
    DiscardMessage();
    host_.Log().Error(QStringLiteral("%1;%2;%3")
                          .arg(kept.isEmpty() ? QStringLiteral("rsIncompleteMessageDiscarded")
                                              : QStringLiteral("rsIncompleteMessageKeptAside"),
                               record_.DeviceName, kept.isEmpty() ? error : kept));
}

QString TCapturePipeline::KeepAside(const QByteArray& bytes, const QString& namePattern, QString* error) const
{
    const QString folder = QDir(deviceFolder_).filePath("incomplete");
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("folder missing");
        return {};
    }
    return WriteFileDurablyNoReplace(folder, QDateTime::currentDateTime().toString(namePattern), bytes,
                                     error);
}

void TCapturePipeline::DiscardMessage()
{
    fragments_.clear();
    messageBytes_ = 0;
    journal_->Clear();
}

void TCapturePipeline::SettleCutMessage()
{
    if (fragments_.isEmpty()) {
        DiscardMessage();
        return;
    }
    const JournalMessage message = ParseJournalMessage(fragments_.join());
    fragments_.clear();
    messageBytes_ = 0;
    // The message keeps its slot (if journalled) until settled; the next one takes a free slot.
    const int slot = journal_->Seal();
    if (const std::optional<SettledMessage> settled = SettleJournalMessage(slot, message))
        HandOver(message.Bytes, slot, settled);
}

bool TCapturePipeline::Accepts(const QList<QByteArray>& fragments, const QByteArray& raw) const
{
    if (raw.size() < minMessageSize_)
        return false;
    if (!qc_ || !qc_->Used())
        return true;
    QByteArray content;
    const int startLength = content_.StartLength;
    const int endLength = content_.EndLength;
    for (const QByteArray& f : fragments)
        if (f.size() > startLength + endLength)
            content += f.mid(startLength, f.size() - startLength - endLength);
    const QCCaptureDecision decision = qc_->Check(content);
    if (!decision.Entry.isEmpty())
        host_.Log().Entry(decision.Error ? LogKind::Error : LogKind::Info, decision.Entry);
    return decision.Write;
}

void TCapturePipeline::CompleteMessage()
{
    QByteArray raw = fragments_.join();
    bool accepted = Accepts(fragments_, raw);
    if (handler_) {
        raw = handler_(fragments_, true);
        accepted = accepted && !raw.isEmpty();
    }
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
    // The frames stay journalled until the committer has made the capture durable.
    HandOver(raw, journal_->Seal(), std::nullopt);
}

void TCapturePipeline::HandOver(const QByteArray& message, int slot, std::optional<SettledMessage> settled,
                                bool retry)
{
    queue_->Submit({writer_->Prepare(message), journal_->SlotPath(slot)});
    handedOver_.push_back({slot, settled, retry});
    // Bounded: the next message's frames need a free journal slot, and memory stays bounded.
    while (queue_->Pending() > 0 && (queue_->Pending() >= kMaxQueuedCaptures ||
                                     queue_->PendingBytes() > kMaxQueuedBytes || !journal_->HasFreeSlot())) {
        queue_->WaitForResult();
        TakeResults();
    }
}

void TCapturePipeline::TakeResults()
{
    for (const TCaptureCommitter::Result& result : queue_->Take()) {
        const HandedOver handed = handedOver_.front();
        handedOver_.pop_front();
        // A capture neither written nor spooled keeps its frames journalled: it is tried again
        // with the spool (and at the next start); its failure is logged the first time.
        if (!result.Write.Written &&
            ((handed.Retry && !result.Write.Spooled) || !ReportWriteFailure(result.Write))) {
            if (handed.Slot >= 0)
                stranded_.push_back(handed.Slot);
            spoolTimer_->start();
            continue;
        }
        if (handed.Settled)
            LogSettled(*handed.Settled, result.Write.Path, result.JournalReleased);
        else if (!result.JournalReleased || !journal_->Released(handed.Slot))
            journal_->Release(handed.Slot);
    }
}

bool TCapturePipeline::ReportWriteFailure(const CaptureWriteResult& result)
{
    host_.Log().Error(QStringLiteral("rsCaptureWriteFailed;%1;%2").arg(record_.DeviceName, result.Error));
    if (!result.Spooled)
        return false;
    host_.Log().Error(QStringLiteral("rsCaptureSpooled;%1;%2").arg(record_.DeviceName, result.Path));
    spoolTimer_->start();
    return true;
}

JournalRecovery TCapturePipeline::ClassifyJournalMessage(const QList<QByteArray>& fragments) const
{
    if (fragments.isEmpty())
        return JournalRecovery::Complete;
    const QByteArray& last = fragments.back();
    if (blockMode_) {
        // Each block is a message, or the end-of-message characters end it; without them the
        // acknowledged blocks are written, but the instrument may send them again.
        return endOfMessage_.isEmpty() || last == endOfMessage_ ? JournalRecovery::Complete
                                                                : JournalRecovery::PossiblyRepeated;
    }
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
    return etxEndsMessage_ ? JournalRecovery::Complete : JournalRecovery::PossiblyRepeated;
}

void TCapturePipeline::RecoverJournal()
{
    // Written here, before any port connects, and committed together.
    QList<SettledMessage> staged;
    for (const TCaptureJournal::SlotBytes& slot : journal_->RecoveredSlots()) {
        const JournalMessage message = ParseJournalMessage(slot.Bytes);
        const std::optional<SettledMessage> settled = SettleJournalMessage(slot.Slot, message);
        if (!settled)
            continue;
        const CaptureWriteResult result =
            writer_->Stage(settled->Capture ? *settled->Capture : message.Bytes);
        if (result.Staged)
            staged.append(*settled);
        else if (ReportWriteFailure(result))
            LogSettled(*settled, result.Path); // else it stays for the next start
    }
    const QList<CaptureWriteResult> results =
        writer_->Commit([&](int index, const QString& temp, const QString& target) {
            journal_->Note(staged.value(index).Slot, JournalCaptureRecord(temp, target));
        });
    for (qsizetype i = 0; i < results.size() && i < staged.size(); ++i)
        if (results[i].Written || ReportWriteFailure(results[i]))
            LogSettled(staged[i], results[i].Path);
}

std::optional<TCapturePipeline::SettledMessage>
TCapturePipeline::SettleJournalMessage(int slot, const JournalMessage& message)
{
    // Renamed into place before the kill: the capture is there, or the temporary is gone
    // because it became the capture (which the Watched Folder may have taken away already).
    // Without the folder (a share not mounted yet) that cannot be told.
    const bool named = message.Named && !message.Target.isEmpty();
    const bool folderThere = named && QFileInfo(QFileInfo(message.Temp).absolutePath()).isDir();
    if (named && folderThere &&
        (writer_->Holds(message.Target, message.Bytes) || !QFileInfo::exists(message.Temp))) {
        host_.Log().Error(
            QStringLiteral("rsJournalCaptureAlreadyWritten;%1;%2").arg(record_.DeviceName, message.Target));
        journal_->ClearSlot(slot);
        return std::nullopt;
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
        QString error;
        const QString kept =
            KeepAside(message.Bytes, QStringLiteral("'journal_'yyyyMMddhhmmsszzz'.txt'"), &error);
        if (kept.isEmpty()) {
            // Stays in its slot for the next start.
            host_.Log().Error(QStringLiteral("rsCaptureWriteFailed;%1;%2").arg(record_.DeviceName, error));
            return std::nullopt;
        }
        host_.Log().Error(
            QStringLiteral("rsIncompleteJournalMessageDiscarded;%1;%2").arg(record_.DeviceName, kept));
        journal_->ClearSlot(slot);
        return std::nullopt;
    }
    std::optional<QByteArray> capture;
    if (handler_ && !message.Bytes.isEmpty()) {
        capture = handler_(message.Fragments, false);
        if (capture->isEmpty()) {
            journal_->ClearSlot(slot);
            return std::nullopt;
        }
    }
    if (message.Bytes.isEmpty() || !Accepts(message.Fragments, message.Bytes)) {
        journal_->ClearSlot(slot);
        return std::nullopt;
    }
    return SettledMessage{slot, state == JournalRecovery::PossiblyRepeated, capture};
}

void TCapturePipeline::LogSettled(const SettledMessage& settled, const QString& path, bool released)
{
    host_.Log().Error(QStringLiteral("%1;%2;%3")
                          .arg(settled.PossiblyRepeated
                                   ? QStringLiteral("rsRecoveredJournalCapturePossibleDuplicate")
                                   : QStringLiteral("rsRecoveredJournalCapture"),
                               record_.DeviceName, path));
    if (!released || !journal_->Released(settled.Slot))
        journal_->ClearSlot(settled.Slot);
}

void TCapturePipeline::RetrySpool()
{
    // Messages whose capture could be neither written nor spooled are handed over again from
    // their journal slots (they may fail again and come back here).
    for (const int slot : std::exchange(stranded_, {})) {
        QFile file(journal_->SlotPath(slot));
        const JournalMessage message =
            file.open(QIODevice::ReadOnly) ? ParseJournalMessage(file.readAll()) : JournalMessage{};
        if (message.Bytes.isEmpty()) {
            stranded_.push_back(slot); // unreadable now: tried again later
            continue;
        }
        HandOver(message.Bytes, slot, std::nullopt, true);
    }
    const int delivered = writer_->RetrySpool();
    if (delivered > 0)
        host_.Log().Info(
            QStringLiteral("rsSpooledCapturesWritten;%1;%2").arg(record_.DeviceName).arg(delivered));
    if (writer_->SpoolCount() > 0 || !stranded_.empty())
        spoolTimer_->start();
}

} // namespace ov::acquisition_service
