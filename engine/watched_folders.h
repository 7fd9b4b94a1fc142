#pragma once
// TWatchedFolderCycle: the unattended cycle of the Watched Folders.
//
// A Watched Folder belongs to one Transformer. While watching is on the cycle notices new files,
// waits until each is complete, transforms it with its Transformer (TTransformationRun), files the
// input and the saved run log into fixed subfolders of the Watched Folder, hands the output to
// automatic delivery and goes back to watching:
//
//   Off -> (StartWatching) checking -> a readiness wait (file mode) or a countdown (folder mode)
//       -> a run -> filing and delivery -> checking ... -> (nothing waiting) folder monitors
//       -> (a change) checking ...            Stop returns to Off from any state.
//
// Subfolders of every Watched Folder, created when watching starts:
//   Transform_Logs     one saved run log per processed input
//   Transformed_Files  inputs transformed completely
//   NDF_Files          inputs the Formatter reported as holding no data (`ND;` lines)
//   Reprocess_Files    inputs set aside by a silent run that needed more configuration or ended
//                      with errors; folder-mode inputs each in a subfolder "R_<stamp>"
//
// Inputs: the files of the Watched Folder itself (not of subfolders), hidden files (names that
// begin with ".") left out, so that a writer may prepare a file under a hidden name and rename it
// in when complete. A file is taken when no process holds it open for writing; where that cannot
// be seen (another user's writer, a network share), when its size and modification time stayed
// the same over one readiness tick (foundation's TFileReadiness). The oldest file goes first across all
// Transformers, by its creation time (the birth time where the file system keeps one, else the change time)
// in local time at two-second resolution; files of one two-second slot go in name order, letter case ignored.
//
// Never losing an input: an input leaves its Watched Folder only through a rename that succeeded
// and never replaces a file; filed names carry the filing time ("abc_20240301101010.txt", then
// "abc_20240301101010.txt1", ... up to "...txt1001"). When every name is taken, or the rename fails
// (a full disk), the input stays where it is, a note says so, and the cycle leaves it alone until
// it changes or watching restarts. Killing the program at any moment leaves each input either in
// its Watched Folder or filed in exactly one subfolder.
//
// Silent watching (watching on, WATCH_FOLDER_SILENT_MODE set, and every Transformer with an
// enabled Watched Folder supporting silent mode): the cycle never stops for questions. A silent run
// that needed configuration or reported errors ends as TRunOutcome::PartialRun; its input goes to
// Reprocess_Files, Reprocess becomes enabled and one e-mail per Transformer and watching period
// tells the user. Reprocess runs the set-aside inputs again.
//
// Ownership and threads: everything runs on the owner's thread from its event loop (Qt Core only).
// The cycle installs the run engine's before-cleanup handler and listens to RunFinished; the
// owner installs the end-of-run handler (the log interpretation), which must fill
// run.LogResult() (NoDataFiles, OutputFileName) and call FinishRun with the outcome. The run
// engine must have been made with the same view object that the cycle gets. While watching is on
// the owner starts no runs of its own.
//
// Time: the owner may give the cycle its clock and the file times it orders inputs by (SetClock),
// and shorter ticks (SetTicks). Timers are upper bounds: a new file wakes the cycle at once, the
// readiness check runs before it waits, and the next input starts as soon as the previous run has
// been filed.

#include "engine/run_context.h"
#include "engine/run_view.h"
#include "engine/watch_items.h"
#include "engine/watch_services.h"
#include "foundation/file_related.h"
#include "foundation/prompter.h"
#include "transformer/conduit_rec.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace ov::engine {

class TDirMonitor;
class TEndOfRun;
class TTransformationRun;

// The times the cycle reads, from its owner; a member left empty reads the system's.
struct TWatchClock
{
    // The current local time: the stamps of filed inputs, saved run logs and set-aside folders.
    std::function<QDateTime()> Now;
    // The time a waiting input is ordered by (WatchedFileTime).
    TFileTimeSource FileTime;
};

// The lengths of the cycle's ticks in milliseconds; tests shorten them.
struct TWatchTicks
{
    // The longest wait between two readiness checks of a file; where its writer cannot be seen,
    // the file's size and time must stay the same for this long.
    int Readiness = 1000;
    int Countdown = 1000; // one second of a folder-mode countdown
    int PausePoll = 500;  // a pause request looks this often whether the engine is idle
};

// Per Transformer and watching period, all reset when watching starts: the automatic delivery
// still allowed (cleared by its first failure), and the mails already sent.
struct TWatchingFlags
{
    bool AutoDeliveryAllowed = true;
    bool WatchedFolderMailSent = false;
    bool DeliveryFailureMailSent = false;
    bool RejectionMailSent = false;
};

enum class TWatchState {
    Off,          // not watching
    Checking,     // picking the next input
    WaitingFile,  // the readiness check of a file-mode input
    CountingDown, // a folder-mode countdown holds the cycle
    Running,      // a run is in progress
    Delivering,   // filed; automatic delivery runs
    Monitoring,   // nothing waits; the folder monitors wait for a change
    Pausing,      // a pause request waits for the engine to be idle
};

// Why a pause was requested (silent watching): what to do once the engine is idle.
enum class TPauseReason {
    Configure,    // open the configuration editor for the Transformer waiting for configuration
    Reprocess,    // start reprocessing
    EditorClosed, // the configuration editor closed: repeat the run or go on
    Countdown,    // a folder-mode countdown reached zero
};

class TWatchedFolderCycle : public QObject
{
    Q_OBJECT

public:
    // `run` and `view` (the run's own view) must outlive the cycle; without `services` the cycle
    // uses TUnconfiguredServices.
    TWatchedFolderCycle(TTransformationRun& run, TWatchView& view, foundation::TPrompter& prompter,
                        QObject* parent = nullptr);
    ~TWatchedFolderCycle() override;
    TWatchedFolderCycle(const TWatchedFolderCycle&) = delete;
    TWatchedFolderCycle& operator=(const TWatchedFolderCycle&) = delete;

    // The listed Transformers in selector order (indexes are selector indexes). A new list stops
    // watching first. The cycle keeps its own copy: a Watched Folder disabled by a silent
    // validation is disabled in that copy only.
    void SetTransformers(const QList<transformer::TConduitRec>& listed);
    const QList<transformer::TConduitRec>& Transformers() const { return transformers_; }
    void SetSettings(const TWatchSettings& settings) { settings_ = settings; }
    const TWatchSettings& Settings() const { return settings_; }
    // Not owned; nullptr goes back to the unconfigured services.
    void SetServices(TWatchServices* services);
    // The end-of-run handling (not owned): a run that waits for the configuration editor
    // (PendingRepeat) keeps watching on until ConfigurationEditorClosed.
    void SetEndOfRun(TEndOfRun* endOfRun) { endOfRun_ = endOfRun; }
    void SetClock(const TWatchClock& clock);
    // Takes effect for the next tick.
    void SetTicks(const TWatchTicks& ticks);
    const TWatchTicks& Ticks() const { return ticks_; }

    // Whether the Transformer can be watched: its Watched Folder is enabled and neither
    // `allow_watch_folder` nor `infile_ask` is "N".
    static bool CanWatch(const transformer::TConduitRec& rec);
    // At list build: Transformers whose output folder does not exist lose `AutoPost`; those that
    // share an output folder (letter case ignored) share `AutoPost` and take the import connection
    // values of the last of them.
    static void CheckOutputFolders(QList<transformer::TConduitRec>& listed);

    // The usable Watched Folders; creates their subfolders. Not silent: the first problem is
    // shown, the Settings window opens on its Watched Folder page and 0 is returned. Silent: a
    // Transformer with a problem has its Watched Folder disabled (in memory) and the problem is
    // mailed when EMAIL_NOTIFICATION_FOR_WATCHED_FOLDER is on.
    int ValidateWatchedFolders(bool silent);

    // The Watch command and start-up with /STARTUP. False when watching could not start.
    bool StartWatching();
    // The Stop command while watching (a run in progress is stopped first; "Watching stopped."
    // follows when it has ended).
    void Stop();
    // The Reprocess command.
    void Reprocess();

    // One pass of the cycle: start the next waiting input, or, with nothing waiting, clean and
    // start the folder monitors.
    void CheckFolders(bool showNote);
    void StartMonitors();
    // Stops the folder monitors; the cycle then no longer counts as monitoring.
    void StopMonitors();

    // Silent watching with the configuration editor: Configure asks for a pause and emits
    // ConfigureRequested once the engine is idle; the main window calls ConfigurationEditorOpened
    // when the editor shows (watching goes on behind it) and ConfigurationEditorClosed when it
    // closes (`repeatRun`: the configuration was completed, so the waiting input runs again as a
    // reprocess run). Outside silent watching the run to repeat is the one the end-of-run handling
    // left pending (SetEndOfRun) or the one named by RequestConfigure; without `repeatRun`
    // watching stops.
    void RequestConfigure(int transformerIndex, const QString& input);
    void ConfigurationEditorOpened();
    void ConfigurationEditorClosed(bool repeatRun);

    bool IsWatching() const { return state_ != TWatchState::Off; }
    bool IsSilentWatching() const;
    bool IsReprocessing() const { return reprocessing_; }
    bool ReprocessEnabled() const { return reprocessEnabled_; }
    TWatchState State() const { return state_; }
    // The counting-down Transformer (-1: none) and the remaining seconds.
    int CountdownTransformer() const { return countdownIndex_; }
    int CountdownRemaining() const;
    // Waiting inputs of a Transformer (files, or reprocess items).
    QList<TWaitingItem> WaitingFiles(int transformerIndex) const;
    QList<TWaitingItem> WaitingReprocessItems(int transformerIndex) const;
    // The flags of a Transformer in this watching period (nullptr: no such Transformer); automatic
    // delivery reads and sets them.
    TWatchingFlags* WatchingFlags(int transformerIndex);
    // Something was filed since the last cleaning.
    bool FiledSinceCleaning() const { return filedSinceCleaning_; }

Q_SIGNALS:
    void StateChanged(ov::engine::TWatchState state);
    // Watching on or off (the tray icon).
    void WatchingChanged(bool on);
    void ReprocessEnabledChanged(bool enabled);
    // A countdown step: the seconds left (0 at the end).
    void CountdownTick(int transformerIndex, int remainingSeconds);
    // An input starts its run.
    void InputStarted(int transformerIndex, const QString& input);
    // An input was filed (`filedAs` empty: it could not be moved and stays where it was).
    void InputFiled(int transformerIndex, const QString& input, const QString& filedAs);
    // The pause for Configure is over: the main window opens the configuration editor.
    void ConfigureRequested(int transformerIndex);

private:
    struct TEntry
    {
        bool Enabled = false; // watched in this watching period
        TWatchingFlags Flags;
        QList<TWaitingItem> Waiting;
        QList<TWaitingItem> ReprocessItems;
        TDirMonitor* Monitor = nullptr;
    };
    struct TSkip
    {
        qint64 Size = -1;
        QDateTime Modified;
    };

    void SetState(TWatchState state);
    void Note(const QString& text);
    void NoteOnce(const QString& text);
    QDateTime Now() const;
    QList<TWaitingItem> List(const QString& folder, bool folders = false,
                             QStringList* unusable = nullptr) const;
    bool IsFolderMode(int index) const;
    bool IsExcluded(int index) const;
    void Refill(int index);
    std::optional<std::pair<int, qsizetype>> PickNext(bool reprocess);
    bool Skipped(const QString& path);
    void Skip(const QString& path);
    void Continue(std::function<void()> step);

    // The checks of StartWatching and the start of a watching period (a reprocessing started
    // from idle goes on watching through it as well).
    bool BeginWatching();
    void BeginWatchingPeriod();
    void StartReadiness(int index, const QString& path);
    void OnReadinessTick();
    void StartCountdown(int index);
    void OnCountdownTick();
    void CountdownEnded(int index);
    // After a Transformer's countdown (its index no longer counting down): a run of its watched
    // folder when that holds items, else its waiting list is refilled and the folders checked.
    void AfterCountdown(int index);
    void StartInput(int index, const QString& input, TRunMode mode);
    void OnMonitorChanged(bool seen);
    void OnWakeUp();
    void HaltMonitors();
    void CleanIfFiled();

    void OnBeforeCleanup(TRunOutcome outcome);
    void OnRunFinished(TRunOutcome outcome);
    void AfterRun(bool partial);
    void FileInput(const QString& input, const QString& watchedFolder, bool partial,
                   const QStringList& noData, const QDateTime& now);
    void FileFolder(const QString& input, const QString& watchedFolder, bool partial,
                    const QStringList& noData, const QDateTime& now);
    bool MoveStamped(int index, const QString& path, const QString& targetFolder, const QDateTime& now);
    void SaveRunLog(const QDateTime& now);
    void ContinueAfterRun();
    void StartReprocessing();
    void ContinueReprocessing();
    // Ends watching; `note`: add "Watching stopped." (Stop leaves it to the run engine's cancel
    // notes).
    void EndWatching(bool note = true);
    void StopTimers();

    void RequestPause(TPauseReason reason);
    void OnPausePoll();
    bool EngineIdle();
    void ResumeAfterPause(TPauseReason reason);

    TTransformationRun& run_;
    TWatchView& view_;
    foundation::TPrompter& prompter_;
    std::unique_ptr<TUnconfiguredServices> unconfigured_;
    TWatchServices* services_ = nullptr;
    TEndOfRun* endOfRun_ = nullptr;
    TWatchSettings settings_;
    TWatchClock clock_;
    TWatchTicks ticks_;
    QList<transformer::TConduitRec> transformers_;
    QList<TEntry> entries_;

    // Watching is on in every state but Off; Delivering stands for the automatic delivery in
    // progress, Monitoring for the folder monitors waiting for a change.
    TWatchState state_ = TWatchState::Off;
    bool reprocessing_ = false;
    bool reprocessEnabled_ = false;
    bool stopPending_ = false;
    bool filedSinceCleaning_ = false;
    bool wakeUpArmed_ = false;
    bool checking_ = false; // CheckFolders is picking (a nested event loop may poll the pause)

    // The run the cycle started.
    bool ownRun_ = false;
    int runIndex_ = -1;
    TRunMode runMode_ = TRunMode::WatchedFolder;
    QString runInput_;
    QString runWatchedFolder_;
    QString partialMailBody_;
    bool watchingBeforeReprocess_ = true;
    QHash<QString, int> noLogRuns_; // inputs whose runs left no log, by path

    // Readiness check.
    QTimer readinessTimer_;
    int readinessIndex_ = -1;
    QString readinessPath_;
    int readinessTicks_ = 0;
    foundation::TFileReadiness readiness_;

    // Countdown.
    QTimer countdownTimer_;
    int countdownIndex_ = -1;
    int countdownTicks_ = 0;
    int countdownTotal_ = 0;
    QString lastCountdownNote_;

    // Wake-up after a change seen by a monitor.
    QTimer wakeUpTimer_;

    // Pause logic.
    QTimer pauseTimer_;
    std::optional<TPauseReason> pause_;
    int pausePolls_ = 0;
    int configIndex_ = -1; // the Transformer waiting for configuration
    QString configInput_;
    bool repeatAfterConfiguration_ = false;

    // Inputs the cycle leaves alone until they change (could not be filed, unreadable, runs that
    // never leave a log), with the size and time they had.
    QHash<QString, TSkip> skipped_;
    // Inputs whose runs could not start (a check failed): tried again after the next change seen
    // in a Watched Folder, so that they neither block the others nor are started without end.
    QSet<QString> deferred_;
    bool wakeUpSeen_ = false; // the wake-up comes from a change a monitor saw
    QSet<QString> noted_;
};

} // namespace ov::engine
