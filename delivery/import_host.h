#pragma once
// TImportHost: the caller's side of programs/ovimport-host, the process in which the QC product's
// import component runs (foundation/ov_import.h). A component that crashes, hangs or raises takes
// only that process with it: every call is bounded by the time-out (IMPORT_TIME_OUT of `Main`,
// seconds, default 600); when it runs out, or the helper ends, the helper is killed and the call
// fails. The connection string goes over the helper's standard input, never its command line or
// environment.
//
// The helper is started by Load and lives until Stop, Cancel, a failed call or the object's end;
// each object has its own helper. The calls block the calling thread; Cancel may be called from any
// thread and ends the call in progress at once (the helper is killed).

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QProcess;

namespace ov::delivery {

inline constexpr int kDefaultImportTimeOut = 600; // seconds
inline constexpr char kImportHostName[] = "ovimport-host";

// ovimport-host beside this program's executable.
QString ImportHostPath();

struct TImportReply
{
    enum class ReplyStatus {
        Ok,       // the call succeeded (for an import: the component returned true)
        False,    // the component returned false (file and delivered-check calls)
        Raised,   // the component raised an error
        Failed,   // the helper could not be started, or ended, or answered nonsense
        TimedOut, // no answer within the time-out: the helper was killed
    };
    ReplyStatus Status = ReplyStatus::Failed;
    QStringList Values; // the answer's values after its status (ok)
    QString Kind;       // the error's kind (first line of the component's error)
    QString Error;      // the error's message (the rest, trimmed)

    bool Ok() const { return Status == ReplyStatus::Ok; }
};

class TImportHost
{
public:
    explicit TImportHost(QString hostPath = ImportHostPath(), int timeOutSeconds = kDefaultImportTimeOut);
    ~TImportHost();
    TImportHost(const TImportHost&) = delete;
    TImportHost& operator=(const TImportHost&) = delete;

    // Starts the helper and loads the library there; Ok with Values {version, "1"/"0" delivery
    // members}. Any failure leaves no helper running.
    TImportReply Load(const QString& libraryPath);
    TImportReply Create();
    TImportReply SetConnectionString(const QString& text);
    TImportReply SetLineImport(bool on);
    // FileImport (flag 1) or DesktopFileImport: Ok (imported), False (Error says why), Raised, ...
    TImportReply FileImport(const QString& path, bool desktop);
    // Ok with Values {report}.
    TImportReply StringImport(const QString& line);
    TImportReply SetDeliveryId(const QString& id);
    // Ok: recorded; False: not recorded.
    TImportReply Delivered(const QString& id);
    bool HasDeliveryMembers() const { return deliveryMembers_; }

    // Ends the helper politely (quit), killing it when it does not end within a second.
    void Stop();
    // Kills the helper (any thread); the call in progress fails.
    void Cancel();
    bool Running() const;
    int TimeOutSeconds() const { return timeOut_; }

private:
    TImportReply Call(const QByteArray& word, const QList<QByteArray>& args);
    TImportReply Kill(TImportReply::ReplyStatus status, const QString& why);

    QString hostPath_;
    int timeOut_;
    std::unique_ptr<QProcess> process_;
    std::atomic<qint64> pid_{0};
    std::atomic<bool> cancelled_{false};
    bool deliveryMembers_ = false;
};

} // namespace ov::delivery
