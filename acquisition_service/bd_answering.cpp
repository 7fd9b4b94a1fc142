/*
 * Implements TBDAnswering around a TBDManager created from the record's TXML file and import
 * connection string. A repeating timer calls RetrySpool, and Handle calls it too, after taking
 * pending requests. Handle strips the E1381 framing, processes the text under a time limit, spools
 * what failed, sends or logs the answer when live, and returns the capture text. Stop stops the
 * timer and drops the manager, after which every entry point returns early.
 */
#include "acquisition_service/bd_answering.h"

#include "acquisition_service/e1381_link.h"
#include "delivery/import_host.h"
#include "devices/char_names.h"
#include "foundation/file_io.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimer>

namespace ov::acquisition_service {
namespace {

// Spool files are named kind_timestamp_counter.txt; RetrySpool tells point lines from messages by
// this prefix.
constexpr char kSpoolFolder[] = "bdspool";
constexpr char kResultKind[] = "result";
constexpr char kMessageKind[] = "message";

} // namespace

TBDAnswering::TBDAnswering(const devices::DeviceRecord& record, TFramingHost& host, TE1381Link* link)
    : record_(record), host_(host), link_(link)
{
    manager_ = std::make_unique<TBDManager>(
        TBDOptions{RegisteredImportLibrary(), delivery::ImportHostPath(), host.Service().ImportTimeOut});
    manager_->Create(record.TXMLFile, record.ImportConnectionString);
    if (!manager_->Ready())
        host_.Log().Error(
            QStringLiteral("rsBDDeviceNotReady;%1;%2").arg(record_.DeviceName, manager_->NotReadyReason()));
    // The timer is parented to the host's context; the destructor stops it through Stop before
    // this object goes away, since the timeout lambda captures this.
    retryTimer_ = new QTimer(host.Context());
    retryTimer_->setInterval(kBDRetryIntervalMs);
    QObject::connect(retryTimer_, &QTimer::timeout, retryTimer_, [this] { RetrySpool(); });
    retryTimer_->start();
}

TBDAnswering::~TBDAnswering()
{
    Stop();
}

void TBDAnswering::Stop()
{
    if (retryTimer_)
        retryTimer_->stop();
    // Once the manager is gone, Handle, RetrySpool and TakeRequests return at once.
    manager_.reset();
}

void TBDAnswering::SetRetryInterval(int ms)
{
    if (retryTimer_)
        retryTimer_->setInterval(ms);
}

QString TBDAnswering::MessageText(const QList<QByteArray>& fragments)
{
    QByteArray text;
    // Example: a 10-byte frame STX, "1", "ABC", ETX, two checksum characters, CR, LF gives mid(2,
    // 3), that is "ABC". Anything else is copied whole, and Latin-1 keeps every byte as one
    // character.
    for (const QByteArray& f : fragments) {
        // STX, frame number, text, ETX or ETB, two checksum characters, CR, LF.
        if (f.size() >= 7 && f.at(0) == '\x02' && f.endsWith("\r\n"))
            text += f.mid(2, f.size() - 7);
        else
            text += f;
    }
    return QString::fromLatin1(text);
}

QString TBDAnswering::SpoolFolder() const
{
    return QDir(host_.Log().DeviceFolder()).filePath(QLatin1String(kSpoolFolder));
}

void TBDAnswering::Spool(const char* kind, const QString& text)
{
    const QString folder = SpoolFolder();
    QDir().mkpath(folder);
    // The counter is zero-padded to six digits (7 becomes "000007") and keeps names distinct
    // within one millisecond; with the name sort in RetrySpool, all message files come before all
    // result files, each kind in time order.
    const QString name =
        QStringLiteral("%1_%2_%3.txt")
            .arg(QLatin1String(kind),
                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmsszzz")))
            .arg(++spoolCounter_, 6, 10, QLatin1Char('0'));
    const QString path = QDir(folder).filePath(name);
    // Both outcomes are logged at error level.
    if (foundation::WriteFileAtomically(path, text.toUtf8(), foundation::FileAccess::Secret))
        host_.Log().Error(QStringLiteral("rsBDSpooled;%1;%2").arg(record_.DeviceName, name));
    else
        host_.Log().Error(QStringLiteral("rsBDSpoolFailed;%1;%2").arg(record_.DeviceName, name));
}

void TBDAnswering::TakeRequests()
{
    TBDRequests* requests = host_.BDRequests();
    if (!requests || !manager_)
        return;
    // Only the parts present are set, and only as pending; RetrySpool applies them through
    // ApplyPending before each spooled file.
    const TBDRequests::TPending pending = requests->Take(record_.Number);
    if (pending.TXMLFile)
        manager_->SetPendingTXML(*pending.TXMLFile);
    if (pending.ConnectionString)
        manager_->SetPendingConnectionString(*pending.ConnectionString);
}

void TBDAnswering::RetrySpool()
{
    if (!manager_)
        return;
    TakeRequests();
    const QDir folder(SpoolFolder());
    const QStringList files = folder.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        const QString path = folder.filePath(name);
        QFile file(path);
        // A file that cannot be opened stays for the next round.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        file.close();
        manager_->ApplyPending();
        // A manager that is not ready ends the whole round, and the remaining files stay in the
        // spool.
        if (!manager_->Ready())
            return; // tried again once the device is ready
        if (name.startsWith(QLatin1String(kResultKind))) {
            const TBDOutcome outcome = manager_->RetryImport(text);
            // An E result keeps its file for the next round; any other status removes it and logs
            // the status followed by its detail.
            if (outcome.Status == QLatin1Char('E')) {
                host_.Log().Error(
                    QStringLiteral("rsBDRetryFailed;%1;%2;%3").arg(record_.DeviceName, name, outcome.Detail));
                continue;
            }
            QFile::remove(path);
            host_.Log().Info(QStringLiteral("rsBDRetryDone;%1;%2;%3%4")
                                 .arg(record_.DeviceName, name, outcome.Status, outcome.Detail));
        } else if (name.startsWith(QLatin1String(kMessageKind))) {
            // Spooled messages are processed without an answer; their E outcomes are spooled anew
            // as result files, which this round does not see because the file list was read before
            // the loop.
            const TBDProcessed processed =
                manager_->Process(text, QDeadlineTimer(kBDMessageTimeLimit * 1000));
            if (processed.NotReady)
                return;
            QFile::remove(path);
            host_.Log().Info(
                QStringLiteral("rsBDSpooledMessageProcessed;%1;%2").arg(record_.DeviceName, name));
            for (const TBDOutcome& o : processed.Outcomes)
                if (o.Status == QLatin1Char('E') && !o.PointLine.isEmpty())
                    Spool(kResultKind, o.PointLine);
        }
    }
}

QByteArray TBDAnswering::Handle(const QList<QByteArray>& fragments, bool live)
{
    if (!manager_)
        return {};
    TakeRequests();
    // Retrying first lets earlier spooled material be imported ahead of the new message.
    RetrySpool();
    const QString content = MessageText(fragments);
    const TBDProcessed processed = manager_->Process(content, QDeadlineTimer(kBDMessageTimeLimit * 1000));
    // The content is spooled when the device is not ready, yet the outcomes and the capture text
    // are still used below.
    if (processed.NotReady) {
        host_.Log().Error(
            QStringLiteral("rsBDMessageNotReady;%1;%2").arg(record_.DeviceName, manager_->NotReadyReason()));
        Spool(kMessageKind, content);
    }
    for (const TBDOutcome& o : processed.Outcomes) {
        if (o.Status == QLatin1Char('E') && !o.PointLine.isEmpty())
            Spool(kResultKind, o.PointLine);
    }
    if (live) {
        const devices::ServiceSettings& service = host_.Service();
        // The answer is split into frames by the service's per-record and frame-size settings; it
        // is sent only with a link and a manager of the answer type, otherwise its characters are
        // logged by name.
        const QList<QByteArray> frames = TBDManager::AnswerFrames(
            processed.Answer, service.TransformerBDFrameForEachRecord, service.TransformerBDFrameSize);
        if (link_ && manager_->BDType() == QLatin1String(kBDAnswerType))
            link_->SendFrames(frames); // logs rsHaveDataToSend
        else
            host_.Log().Info(
                QStringLiteral("rsBDAnswerNotSent;%1;%2")
                    .arg(record_.DeviceName, devices::BytesToCharNames(processed.Answer.toLatin1())));
    }
    return processed.Capture.toLatin1();
}

} // namespace ov::acquisition_service
