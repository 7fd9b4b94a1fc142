#pragma once
// The data monitor's engine: one "data process" run (validate, connect, query or scan, write,
// advance the high-water mark, report) and the schedule that repeats it.
//
// A run validates the settings in the caller's thread, then hands the connecting, the query and
// the walk over the records (or the folder's files) to a worker thread that owns the database
// connection; Stop sets an atomic cancel flag that the worker looks at between records and files
// and while it waits for a busy file. The result comes back to the caller's thread, which words
// the lines, advances the marks and saves them. Nothing blocks the caller's event loop.
//
// The mark is saved only after the output file is complete on disk, so a crash in between makes
// the next run deliver the same records again; it never loses them.
//
// States: Idle -> Start with a successful first run -> Running (timer armed) -> tick ->
// Processing -> Running ... -> Stop -> Idle. The interval counts from the end of a run. A failed
// first run after Start leaves the monitor idle; the start-up switches keep monitoring anyway.
// The engine shows nothing itself: its lines, states and tray requests go to the view.

#include "data_monitor/dm_settings.h"
#include "data_monitor/dm_texts.h"
#include "data_monitor/dm_worker.h"
#include "data_monitor/query_config.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

namespace ov::data_monitor {

enum class MonitorState { Idle, Running, Processing };

enum class RunOutcome {
    Completed,        // also when nothing new was found
    ValidationFailed, // the settings were refused before anything was opened
    Failed,           // connection, query, output, copy or move failed
    Cancelled,        // Stop during the run
};

// What the window (or a headless program) sees of the engine.
class IDataMonitorView
{
public:
    virtual ~IDataMonitorView() = default;
    virtual void ClearLines() = 0;
    virtual void AddLine(const QString& line) = 0;
    virtual void StateChanged(MonitorState) {}
    virtual void ShowTrayIcon(bool) {}
    // The marks changed: the last-retrieved display is out of date.
    virtual void MarksChanged() {}
};

struct TDataMonitorEnvironment
{
    QString ProgramFolder;
    std::function<QDateTime()> Now; // empty: the clock
    TextLookup Lookup;              // empty: the English texts
    // The busy-file wait of folder runs.
    int BusyLimitMs = 30000;
    int BusyStepMs = 500;
    int SettleMs = 1000;
};

class TDataMonitorEngine : public QObject
{
    Q_OBJECT

public:
    TDataMonitorEngine(IDataMonitorView& view, TDataMonitorEnvironment environment,
                       QObject* parent = nullptr);
    // Cancels a run in progress and waits for the worker to end it.
    ~TDataMonitorEngine() override;

    const TDataMonitorFiles& Files() const { return files_; }

    // Reads LKDataMonitor.ini (settings, marks, last result), LKDataMonitor_Config.ini and the
    // query configuration.
    void LoadConfiguration();
    void LoadQueryConfiguration();

    // The settings as they stand in the window's fields.
    const TDataMonitorSettings& Settings() const { return settings_; }
    void SetSettings(const TDataMonitorSettings& settings) { settings_ = settings; }
    const TQueryConfiguration& Query() const { return query_; }
    void SetQuery(const TQueryConfiguration& query) { query_ = query; }
    const TMarks& Marks() const { return marks_; }
    TMarks& MutableMarks() { return marks_; }
    const TLastFound& LastFound() const { return lastFound_; }
    const TInstallationSettings& Installation() const { return installation_; }

    MonitorState State() const { return state_; }
    bool IsProcessing() const { return processing_; }
    bool IsMonitoring() const { return monitoring_; }
    RunOutcome LastOutcome() const { return lastOutcome_; }
    bool Refilter() const { return refilter_; }

    // The validation message of the settings, or empty text when they may run.
    QString Validate() const;
    // Whether the records of a database are filtered again by their comparator (computed when
    // monitoring begins): "Access Database" (SQLite) and "Other Database" sources, unless
    // db_do_not_filter_again exists in the program folder.
    void ComputeRefilter();

    // The Start command: a run, then the running state with the timer when it succeeded.
    void Start();
    // The start-up switches: a scheduled run, then the running state with the timer whatever
    // its result.
    void StartScheduled();
    // One run without the schedule (ovtool dm run, /NOW); `scheduled` as the Part's argument.
    bool RunOnce(bool scheduled);
    // Stop: during a run only the cancel request; otherwise the end of monitoring.
    void Stop();

    qint64 IntervalMs() const { return settings_.IntervalMs(); }

Q_SIGNALS:
    void RunFinished(bool ok);
    void MonitoringStopped();

private:
    enum class AfterRun { Nothing, StartMonitoring, KeepMonitoring, Tick };

    QString Tr(const foundation::TText& text, const QStringList& arguments = {}) const;
    QDateTime Now() const;
    void SetState(MonitorState state);
    bool BeginRun(bool scheduled, AfterRun after);
    void DatabaseRunDone(const TDatabaseResult& result);
    void FolderRunDone(const TFolderResult& result);
    void EndRun(bool ok);
    void OnTick();
    void ArmTimer();
    void StopMonitoring();
    QString DataSourceText() const;

    IDataMonitorView& view_;
    TDataMonitorEnvironment env_;
    TDataMonitorFiles files_;
    TDataMonitorSettings settings_;
    TInstallationSettings installation_;
    TQueryConfiguration query_;
    TMarks marks_;
    TLastFound lastFound_;

    MonitorState state_ = MonitorState::Idle;
    bool processing_ = false;
    bool monitoring_ = false;
    bool refilter_ = false;
    AfterRun after_ = AfterRun::Nothing;
    RunOutcome lastOutcome_ = RunOutcome::Completed;
    QTimer timer_;

    std::shared_ptr<TCancelFlag> cancel_;
    QThread thread_;
    QObject* host_ = nullptr;                    // lives in thread_
    std::unique_ptr<TDataMonitorWorker> worker_; // used in thread_ only
};

} // namespace ov::data_monitor
