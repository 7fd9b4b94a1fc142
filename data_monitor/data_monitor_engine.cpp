#include "data_monitor/data_monitor_engine.h"

#include "data_monitor/dm_connection.h"
#include "foundation/wide_funcs.h"

#include <QDir>
#include <QFileInfo>

#include <limits>
#include <sys/stat.h>

namespace ov::data_monitor {
namespace {

// A folder that is the root of a mounted file system (a "drive root").
bool IsMountRoot(const QString& canonical)
{
    // "/" counts as a root at once. Any other folder is a root when its parent ".." lies on
    // another device, or when ".." is the same inode (the folder is its own parent). If either
    // stat fails, the answer is false.
    if (canonical == QLatin1String("/"))
        return true;
    struct stat self = {};
    struct stat parent = {};
    const QByteArray path = QFile::encodeName(canonical);
    const QByteArray up = QFile::encodeName(canonical + QStringLiteral("/.."));
    return ::stat(path.constData(), &self) == 0 && ::stat(up.constData(), &parent) == 0 &&
           (self.st_dev != parent.st_dev || self.st_ino == parent.st_ino);
}

QString Canonical(const QString& path)
{
    // canonicalFilePath resolves links and returns an empty string for a path that does not exist,
    // and Validate relies on that empty result.
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

// The thread starts before host_ is moved onto it. host_ has no parent. The worker is made inside
// the worker thread by a blocking call, so worker_ exists before the constructor returns.
TDataMonitorEngine::TDataMonitorEngine(IDataMonitorView& view, TDataMonitorEnvironment environment,
                                       QObject* parent)
    : QObject(parent), view_(view), env_(std::move(environment)), files_(env_.ProgramFolder),
      cancel_(std::make_shared<TCancelFlag>())
{
    // The timer is single-shot and is restarted only by ArmTimer after a run, so a tick never
    // fires in the middle of a run it started.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TDataMonitorEngine::OnTick);
    thread_.setObjectName(QStringLiteral("LKDataMonitor worker"));
    thread_.start();
    host_ = new QObject;
    host_->moveToThread(&thread_);
    QMetaObject::invokeMethod(
        host_, [this] { worker_ = std::make_unique<TDataMonitorWorker>(); }, Qt::BlockingQueuedConnection);
}

TDataMonitorEngine::~TDataMonitorEngine()
{
    // Cancelling first lets a running job stop early. The blocking calls below queue behind that
    // job, so reset waits until it returns.
    cancel_->Cancel();
    timer_.stop();
    // The worker (and its connection) ends in its own thread, after the job it may be running.
    QMetaObject::invokeMethod(
        host_, [this] { worker_.reset(); }, Qt::BlockingQueuedConnection);
    // host_ has no parent, so it is deleted explicitly on its own thread before that thread is
    // asked to quit.
    QMetaObject::invokeMethod(
        host_, [host = host_] { delete host; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

QString TDataMonitorEngine::Tr(const foundation::TText& text, const QStringList& arguments) const
{
    return Text(env_.Lookup, text, arguments);
}

QDateTime TDataMonitorEngine::Now() const
{
    // env_.Now is an optional clock. When it is empty, the wall clock is used.
    return env_.Now ? env_.Now() : QDateTime::currentDateTime();
}

void TDataMonitorEngine::SetState(MonitorState state)
{
    // The view is told only about real changes of state.
    if (state_ == state)
        return;
    state_ = state;
    view_.StateChanged(state);
}

void TDataMonitorEngine::LoadConfiguration()
{
    // Settings, marks and the last-found record are read from one store. The installation settings
    // and the query configuration are read after them.
    auto store = ConfigurationStore(files_);
    settings_ = ReadSettings(store);
    marks_ = ReadMarks(store);
    lastFound_ = ReadLastFound(store);
    installation_ = ReadInstallationSettings(files_);
    LoadQueryConfiguration();
}

void TDataMonitorEngine::LoadQueryConfiguration()
{
    query_ = data_monitor::LoadQueryConfiguration(files_.QueryConfiguration());
}

QString TDataMonitorEngine::DataSourceText() const
{
    switch (settings_.DataSource) {
    case DataSourceKind::Access:
        return Tr(OV_DM_TEXT("rsAccessDatabase", "Access Database"));
    case DataSourceKind::Sql:
        return Tr(OV_DM_TEXT("rsSqlDatabase", "SQL Database"));
    case DataSourceKind::Other:
        return Tr(OV_DM_TEXT("rsOtherDatabase", "Other Database"));
    case DataSourceKind::FileFolder:
        return Tr(OV_DM_TEXT("rsFileFolder", "File Folder"));
    }
    return {};
}

// Returns the first problem as translated text, or an empty string when the settings can run. The
// output path is checked first, then the Access file, then the file folder.
QString TDataMonitorEngine::Validate() const
{
    const QString output = Canonical(settings_.OutputPath);
    // A blank setting, a path that does not resolve, a path that is not a folder and the system
    // drive root are all refused alike.
    if (settings_.OutputPath.trimmed().isEmpty() || output.isEmpty() || !QFileInfo(output).isDir() ||
        foundation::wide::IsSystemDriveRoot(output))
        return Tr(OV_DM_TEXT("rsInvalidOutputPath", "Invalid Output Path or Output Path does not exist."));
    if (settings_.DataSource == DataSourceKind::Access && !QFileInfo(settings_.AccessDbFile).isFile())
        return Tr(OV_DM_TEXT("rsAccessFileNotExist", "Access database file does not exist."));
    if (settings_.DataSource == DataSourceKind::FileFolder) {
        const QString folder = Canonical(settings_.FileFolder);
        if (settings_.FileFolder.trimmed().isEmpty() || folder.isEmpty() || !QFileInfo(folder).isDir() ||
            foundation::wide::IsSystemDriveRoot(folder))
            return Tr(
                OV_DM_TEXT("rsInvalidFileFolder", "Invalid File Folder or File Folder does not exist."));
        // The root of a mounted file system is allowed as the file folder only together with a
        // non-blank filter.
        if (IsMountRoot(folder) && settings_.FileFilter.trimmed().isEmpty())
            return Tr(OV_DM_TEXT("rsFileFilterRequired",
                                 "The File Filter must be defined if the File Folder is a root directory."));
        // Both sides are canonical paths, so a link or a trailing slash cannot hide that the
        // output and the file folder are the same folder.
        if (folder == output)
            return Tr(OV_DM_TEXT("rsOutputAndFolderSame", "Output Path and File Folder must be different."));
    }
    return {};
}

void TDataMonitorEngine::ComputeRefilter()
{
    const bool sqliteOrOdbc =
        settings_.DataSource == DataSourceKind::Other || settings_.DataSource == DataSourceKind::Access;
    // Refiltering applies only to the Other and Access sources, and only while the NoRefilter file
    // is absent.
    refilter_ = sqliteOrOdbc && !QFileInfo::exists(files_.NoRefilter());
}

void TDataMonitorEngine::Start()
{
    // Start is accepted only when idle and with no run in progress. monitoring_ is set later, in
    // EndRun, and only if this first run succeeds.
    if (processing_ || state_ != MonitorState::Idle)
        return;
    ComputeRefilter();
    view_.ShowTrayIcon(true);
    BeginRun(false, AfterRun::StartMonitoring);
}

void TDataMonitorEngine::StartScheduled()
{
    if (processing_ || state_ != MonitorState::Idle)
        return;
    ComputeRefilter();
    // monitoring_ is set before the run. Because of that, EndRun rearms the timer after this first
    // run even if the run fails.
    monitoring_ = true;
    view_.ShowTrayIcon(true);
    BeginRun(true, AfterRun::KeepMonitoring);
}

bool TDataMonitorEngine::RunOnce(bool scheduled)
{
    // Only a run in progress blocks RunOnce; the state is not checked. After the run the engine
    // goes back to Idle.
    if (processing_)
        return false;
    ComputeRefilter();
    return BeginRun(scheduled, AfterRun::Nothing);
}

void TDataMonitorEngine::Stop()
{
    // During a run, Stop only raises the cancel flag. EndRun then sees the flag and calls
    // StopMonitoring itself.
    if (processing_) {
        cancel_->Cancel();
        return;
    }
    StopMonitoring();
}

void TDataMonitorEngine::StopMonitoring()
{
    timer_.stop();
    monitoring_ = false;
    view_.ShowTrayIcon(false);
    SetState(MonitorState::Idle);
    // The call is queued without blocking, so the worker disconnects only after any job it is
    // still running.
    QMetaObject::invokeMethod(host_, [this] {
        if (worker_)
            worker_->Disconnect();
    });
    view_.AddLine(Tr(OV_DM_TEXT("rsDataMonitorStopped", "Data Monitor stopped.")));
    Q_EMIT MonitoringStopped();
}

void TDataMonitorEngine::ArmTimer()
{
    // QTimer takes an int. An interval above 2,147,483,647 ms (about 24.8 days) is cut to that
    // value, but the announced time still adds the full IntervalMs().
    timer_.start(int(qMin<qint64>(IntervalMs(), std::numeric_limits<int>::max())));
    view_.AddLine(Tr(OV_DM_TEXT("rsNextDataProcess", "The next data process will start at %s"),
                     {LocaleDateTime(Now().addMSecs(IntervalMs()))}));
}

void TDataMonitorEngine::OnTick()
{
    // A tick that arrives after monitoring stopped, or while a run is busy, starts nothing.
    timer_.stop();
    // Drives Data Monitor runs. Settings, marks and the last-found record come from the
    // configuration store, and each run is checked against them first. A folder or database job is
    // then built and handed to a worker that lives on its own thread, and its result is handled
    // back on the engine's thread. processing_ keeps runs from overlapping. after_ holds what the
    // end of a run must do, and EndRun uses it to set the state and rearm the single-shot timer.
    // The shared cancel flag is reset at each run, set by Stop or the destructor, and read by the
    // worker and by EndRun.
    if (!monitoring_ || processing_)
        return;
    BeginRun(true, AfterRun::Tick);
}

bool TDataMonitorEngine::BeginRun(bool scheduled, AfterRun after)
{
    // processing_ is set before anything else, so that Start, StartScheduled, RunOnce and OnTick
    // turn away any overlap. Every path below returns true.
    processing_ = true;
    after_ = after;
    view_.ClearLines();
    const bool files = settings_.DataSource == DataSourceKind::FileFolder;
    // The last-found line is shown only when a date is recorded and the count is positive.
    if (!IsNoDate(lastFound_.Date) && lastFound_.Number > 0) {
        const QStringList arguments{QString::number(lastFound_.Number), LocaleDateTime(lastFound_.Date)};
        view_.AddLine(
            files ? Tr(OV_DM_TEXT("rsLastDataFoundFiles", "Last data found: %s data file(s) retrieved at %s"),
                       arguments)
                  : Tr(OV_DM_TEXT("rsLastDataFoundRecords",
                                  "Last data found: %s data record(s) retrieved at %s"),
                       arguments));
    }
    view_.AddLine(Tr(OV_DM_TEXT("rsProcessingAt", "Processing %s at %s ......"),
                     {DataSourceText(), LocaleDateTime(Now())}));
    const QString invalid = Validate();
    if (!invalid.isEmpty()) {
        view_.AddLine(invalid);
        // processing_ is cleared before EndRun runs. EndRun therefore keeps lastOutcome_ as
        // ValidationFailed and ignores the cancel flag. The queued call returns to the caller
        // before EndRun acts.
        processing_ = false;
        lastOutcome_ = RunOutcome::ValidationFailed;
        // The result is handed over from the event loop, as for every run.
        QMetaObject::invokeMethod(
            this, [this] { EndRun(false); }, Qt::QueuedConnection);
        return true;
    }
    // The flag is reset only once validation has passed, so a Stop made before this point is
    // forgotten.
    cancel_->Reset();
    SetState(MonitorState::Processing);

    const auto now = env_.Now;
    if (files) {
        TFolderJob job;
        job.Folder = settings_.FileFolder;
        job.Filter = settings_.FileFilter;
        job.OutputPath = settings_.OutputPath;
        job.Copy = settings_.FileCopy;
        // The job holds copies of the marks. The worker sees a snapshot, and marks_ changes only
        // in the Done handlers on this thread.
        job.Marks = marks_;
        job.Now = now;
        job.BusyLimitMs = env_.BusyLimitMs;
        job.BusyStepMs = env_.BusyStepMs;
        job.SettleMs = env_.SettleMs;
        // LeftBusy is called on the worker thread. It posts to this object so that the view is
        // touched only on the engine's thread.
        job.LeftBusy = [this](const QString& path) {
            QMetaObject::invokeMethod(this, [this, path] {
                view_.AddLine(Tr(
                    OV_DM_TEXT("rsFileStillInUse", "File still in use, left for the next run: %s"), {path}));
            });
        };
        // The job and the shared cancel flag are captured by value. The result is posted back to
        // this object, whose thread differs from the worker's.
        QMetaObject::invokeMethod(host_, [this, job, cancel = cancel_] {
            const TFolderResult result = worker_->RunFolder(job, *cancel);
            QMetaObject::invokeMethod(this, [this, result] { FolderRunDone(result); });
        });
        return true;
    }

    TDatabaseJob job;
    const TDmConnectionString connection = BuildConnectionString(settings_);
    job.ConnectionString = connection.Text;
    job.UserWritten = connection.UserWritten;
    job.Database = installation_.Database;
    job.Query = query_;
    job.Marks = marks_;
    job.Refilter = refilter_;
    job.OutputPath = settings_.OutputPath;
    // The connection is kept between runs only for scheduled runs whose schedule unit is seconds.
    job.KeepConnection = scheduled && settings_.ScheduleUnit == ScheduleTimeUnit::Seconds;
    job.Now = now;
    if (connection.Text.isEmpty()) {
        // The string could not be made (a value holding a line break): nothing is opened.
        TDatabaseResult refused;
        refused.Outcome = JobOutcome::ConnectFailed;
        refused.Error = connection.Error;
        // The refusal goes through the queue too, so DatabaseRunDone never runs inside BeginRun.
        QMetaObject::invokeMethod(
            this, [this, refused] { DatabaseRunDone(refused); }, Qt::QueuedConnection);
        return true;
    }
    QMetaObject::invokeMethod(host_, [this, job, cancel = cancel_] {
        const TDatabaseResult result = worker_->RunDatabase(job, *cancel);
        QMetaObject::invokeMethod(this, [this, result] { DatabaseRunDone(result); });
    });
    return true;
}

void TDataMonitorEngine::DatabaseRunDone(const TDatabaseResult& result)
{
    // Secrets from the settings are masked in the error text before any of it reaches the view.
    const QString error = HideSecrets(result.Error, settings_.Secrets());
    bool ok = false;
    switch (result.Outcome) {
    case JobOutcome::ConnectFailed:
        view_.AddLine(Tr(OV_DM_TEXT("rsCannotConnect", "Cannot connect to database.")));
        view_.AddLine(error);
        break;
    case JobOutcome::NoQueryConfiguration:
        view_.AddLine(
            Tr(OV_DM_TEXT("rsQueryConfigMissing", "The selected Data Source requires a Query "
                                                  "Configuration file, which could not be found.")));
        break;
    case JobOutcome::InvalidQuery:
        view_.AddLine(Tr(OV_DM_TEXT("rsInvalidQuery", "Invalid query defined in Query Configuration file.")));
        break;
    case JobOutcome::QueryFailed:
        view_.AddLine(Tr(OV_DM_TEXT("rsQueryError", "Query error.")));
        view_.AddLine(error);
        break;
    case JobOutcome::WalkFailed:
        view_.AddLine(Tr(OV_DM_TEXT("rsQueryErrorException", "Query error: Exception")));
        view_.AddLine(error);
        break;
    case JobOutcome::OutputFailed:
        view_.AddLine(Tr(OV_DM_TEXT("rsCannotSaveOutput", "Cannot save to output file.")));
        break;
    case JobOutcome::Cancelled:
        break;
    case JobOutcome::Done:
        ok = true;
        if (result.Lines == 0) {
            view_.AddLine(Tr(OV_DM_TEXT("rsNoNewRecords", "No new data records were found.")));
            break;
        }
        view_.AddLine(Tr(OV_DM_TEXT("rsRecordsRetrieved",
                                    "%s new data record(s) have been retrieved and saved to output path."),
                         {QString::number(result.Lines)}));
        // lastFound_ moves only when at least one record was retrieved.
        lastFound_ = {Now(), result.Lines};
        {
            // The output file is on disk: only now may the mark move.
            auto store = ConfigurationStore(files_);
            WriteLastFound(store, lastFound_);
            if (!query_.ParameterName.isEmpty()) {
                const TLargest& largest = result.Largest;
                switch (query_.Type()) {
                case ComparatorType::Integer:
                    // Marks only move forward. With a mark of 100, a largest value of 250 is
                    // stored, while 90 leaves the mark at 100.
                    if (largest.Integer > marks_.Integer) {
                        marks_.Integer = largest.Integer;
                        WriteIntegerMark(store, marks_.Integer);
                    }
                    break;
                case ComparatorType::DateTime:
                    // An unset date mark is compared as DayZero. Moving the date mark clears the
                    // file mark.
                    if (largest.Date > (IsNoDate(marks_.Date) ? DayZero() : marks_.Date)) {
                        marks_.Date = largest.Date;
                        marks_.File = {};
                        WriteDateMark(store, marks_.Date);
                    }
                    break;
                case ComparatorType::Double:
                    if (largest.Double > marks_.Double) {
                        marks_.Double = largest.Double;
                        WriteDoubleMark(store, marks_.Double);
                    }
                    break;
                case ComparatorType::String:
                    // Strings compare without case. With the mark "abc", the largest value "ABD"
                    // moves the mark, but "ABC" does not.
                    if (marks_.String.compare(largest.String, Qt::CaseInsensitive) < 0) {
                        marks_.String = largest.String;
                        WriteStringMark(store, marks_.String);
                    }
                    break;
                case ComparatorType::Unknown:
                    break;
                }
            }
            // NOTE: a mark that cannot be saved is not reported; the next run then finds the same
            // records again.
            store.Save();
        }
        view_.MarksChanged();
        break;
    // These folder outcomes print nothing here, and ok stays false.
    case JobOutcome::CopyFailed:
    case JobOutcome::MoveFailed:
    case JobOutcome::RemoveDenied:
        break;
    }
    EndRun(ok);
}

void TDataMonitorEngine::FolderRunDone(const TFolderResult& result)
{
    bool ok = false;
    switch (result.Outcome) {
    case JobOutcome::CopyFailed:
        view_.AddLine(Tr(OV_DM_TEXT("rsCannotCopyFile", "Cannot copy file: %s"), {result.Path}));
        break;
    case JobOutcome::MoveFailed:
        view_.AddLine(Tr(OV_DM_TEXT("rsCannotMoveFile", "Cannot move file: %s"), {result.Path}));
        break;
    case JobOutcome::RemoveDenied:
        view_.AddLine(
            Tr(OV_DM_TEXT("rsAccessDeniedRemove", "Access is denied to remove: %s"), {result.Path}));
        break;
    case JobOutcome::Done: {
        ok = true;
        if (result.Count == 0) {
            view_.AddLine(Tr(OV_DM_TEXT("rsNoNewFiles", "No new data files were found.")));
            break;
        }
        const QString count = QString::number(result.Count);
        lastFound_ = {Now(), result.Count};
        auto store = ConfigurationStore(files_);
        if (settings_.FileCopy) {
            view_.AddLine(
                Tr(OV_DM_TEXT("rsFilesCopied", "%s data file(s) have been copied to output path."), {count}));
            // Only copy mode moves the file mark. The date mark is set from the mark's time in
            // nanoseconds.
            if (result.Mark.Valid) {
                marks_.File = result.Mark;
                marks_.Date = FileTimeOf(result.Mark.TimeNs);
                WriteFileMark(store, marks_.Date, marks_.File);
            }
        } else {
            view_.AddLine(Tr(OV_DM_TEXT("rsFilesRetrieved",
                                        "%s data file(s) have been retrieved and saved to output path."),
                             {count}));
        }
        WriteLastFound(store, lastFound_);
        store.Save();
        view_.MarksChanged();
        break;
    }
    // Cancelled and the database outcomes print nothing in a folder run.
    default:
        break;
    }
    EndRun(ok);
}

void TDataMonitorEngine::EndRun(bool ok)
{
    // The cancel flag counts only while a run is marked as processing.
    const bool cancelled = processing_ && cancel_->Cancelled();
    if (processing_)
        lastOutcome_ = cancelled ? RunOutcome::Cancelled : ok ? RunOutcome::Completed : RunOutcome::Failed;
    processing_ = false;
    const AfterRun after = after_;
    // after_ is cleared before it is acted on, so a run started from the signals below begins with
    // no leftover action.
    after_ = AfterRun::Nothing;
    // A cancel overrides the planned action: monitoring stops and the run reports failure.
    if (cancelled) {
        view_.AddLine(Tr(OV_DM_TEXT("rsProcessCanceled", "Process canceled.")));
        StopMonitoring();
        Q_EMIT RunFinished(false);
        return;
    }
    switch (after) {
    case AfterRun::Nothing:
        SetState(MonitorState::Idle);
        break;
    case AfterRun::StartMonitoring:
        // Monitoring begins only after a successful first run. A failed one leaves the engine idle
        // with the tray icon hidden.
        if (ok) {
            monitoring_ = true;
            SetState(MonitorState::Running);
            ArmTimer();
        } else {
            SetState(MonitorState::Idle);
            view_.ShowTrayIcon(false);
        }
        break;
    case AfterRun::KeepMonitoring:
    case AfterRun::Tick:
        // A scheduled or timed run rearms the timer while monitoring_ is still set, even after a
        // failure.
        if (monitoring_) {
            SetState(MonitorState::Running);
            ArmTimer();
        } else {
            SetState(MonitorState::Idle);
        }
        break;
    }
    Q_EMIT RunFinished(ok);
}

} // namespace ov::data_monitor
