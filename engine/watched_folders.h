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
// be seen (another user's writer), when its size and modification time stayed the same over one
// readiness tick. The oldest file goes first across all Transformers, by its creation time (the
// birth time where the file system keeps one, else the change time) in local time at two-second
// resolution; files of one two-second slot go in name order, letter case ignored.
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
// Timers are upper bounds: a new file wakes the cycle at once, the readiness check runs before it
// waits, and the next input starts as soon as the previous run has been filed.

#include "engine/run_context.h"
#include "engine/run_view.h"
#include "foundation/prompter.h"
#include "transformer/conduit_rec.h"
#include "transformer/main_settings.h"

#include <QDateTime>
#include <QElapsedTimer>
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

// The subfolders of a Watched Folder.
inline constexpr char kTransformLogsFolder[] = "Transform_Logs";
inline constexpr char kTransformedFilesFolder[] = "Transformed_Files";
inline constexpr char kNdfFilesFolder[] = "NDF_Files";
inline constexpr char kReprocessFilesFolder[] = "Reprocess_Files";

// A waiting input (a file, or a set-aside folder) with its time.
struct TWaitingItem
{
    QString Path;
    QDateTime Time;
};

// The creation time as the cycle orders files: the birth time where the file system keeps one,
// else the status change time; local time truncated to two seconds. Nothing when the entry cannot
// be looked at.
std::optional<QDateTime> WatchedFileTime(const QString& path);

// The files (or, with `folders`, the subfolders) of a folder, oldest first, names of one time in
// name order (letter case ignored). Hidden entries (names that begin with ".") are left out, and
// so are names that cannot be handed to a Transformer intact (not valid in the file-name
// encoding); `unusable` receives those. An unreadable or missing folder gives nothing.
QList<TWaitingItem> ListWaitingItems(const QString& folder, bool folders = false,
                                     QStringList* unusable = nullptr);

// The next item of a time-ordered list: the first in name order (letter case ignored) among the
// items of the oldest time; -1 for an empty list.
qsizetype PickOldest(const QList<TWaitingItem>& items);

// The name under which an input or log is filed at `time`: its own name with an earlier stamp
// removed, "_", YYYYMMDDhhmmss, its extension.
QString FiledName(const QString& fileName, const QDateTime& time);

// The remaining time of a countdown as the note shows it: "1 minute 30 seconds", "30 seconds",
// "2 minutes " (each part left out when zero).
QString CountdownText(int remainingSeconds);

// The saved run log's file name: the run's output file name with the extension ".log"; without
// one, (`short_title`, else the definition file's name without extension) + "-v" + the version
// with "." replaced by "_", stamped with `time`, ".log".
QString SavedLogName(const transformer::TConduitRec& rec, const QString& outputFileName,
                     const QDateTime& time);

// What the silent-run e-mail says about a run log: the `TV;`, `EM;` and `EE;` lines grouped by
// (tab, kind, key), each group under its tab captions and its instrument; when the log has no
// such lines, the missing Gens ("a_b_c" section names), one line per instrument pair (a, b).
// Lines separated by CR LF. Empty when there is nothing to say.
QString PartialRunMailBody(const transformer::TConduitRec& rec, const QStringList& logLines,
                           const QStringList& missingGens = {});

// The automatic delivery after a filed run (upload or import of the output).
struct TDeliveryJob
{
    int TransformerIndex = -1;
    transformer::TConduitRec Transformer;
    QString OutputFolder;   // ends with "/"
    QString OutputFileName; // the run's output file name, empty when it named none
    TRunMode Mode = TRunMode::WatchedFolder;
};

// What the cycle needs from the rest of the program: delivery, e-mail and cleaning. The cycle
// never waits on them; a failure is theirs to report and never stops the cycle.
class TWatchServices
{
public:
    virtual ~TWatchServices();
    // Delivers the output of a filed run; must call `done` exactly once, at once or later, on the
    // cycle's thread. The cycle goes on when it is called.
    virtual void DeliverAfterRun(const TDeliveryJob& job, std::function<void()> done) = 0;
    // Stop while a delivery is in progress.
    virtual void CancelDelivery() {}
    virtual void SendMail(const QString& subject, const QString& body) = 0;
    // The automatic cleaning of the log and processed-file folders after something was filed
    // (`writesNd`: some Transformer writes ND files).
    virtual void Clean(bool writesNd) = 0;
};

// The first services: delivery and e-mail are not configured yet, which each says once per
// Transformer (delivery, for a Transformer with `AutoPost`) or per subject (e-mail) in the notes.
class TUnconfiguredServices : public TWatchServices
{
public:
    explicit TUnconfiguredServices(TRunView& view);
    void DeliverAfterRun(const TDeliveryJob& job, std::function<void()> done) override;
    void SendMail(const QString& subject, const QString& body) override;
    void Clean(bool writesNd) override;

    int MailsSent = 0; // mails asked for (tests)

private:
    TRunView& view_;
    QSet<QString> deliveryNoted_;
    QSet<QString> mailNoted_;
};

// What the cycle shows besides the notes a run shows. The main window implements it over its
// Notes page; the defaults do nothing (and ReplaceLastNote adds the note).
class TWatchView : public TRunView
{
public:
    // Replaces the last line of the Notes page (the countdown note counting on).
    virtual void ReplaceLastNote(const QString& text);
    // The start of a check: show the Notes page, hide Errors unless silent watching, trim the
    // notes and errors, forget the missing configuration of the last run.
    virtual void BeginCheck(bool silentWatching);
    // Opens the Settings window on its Watched Folder page (a non-silent validation failed).
    virtual void OpenWatchedFolderSettings(int transformerIndex);
    // Restores the main window (a silent run set its input aside).
    virtual void RestoreWindow();
};

// Notes kept in a list and handed to a sink (the command line, tests).
class TWatchNotesList : public TWatchView
{
public:
    using Sink = std::function<void(const QString& note, bool replacesLast)>;
    explicit TWatchNotesList(Sink sink = {});

    void AddNote(const QString& text) override;
    QString LastNote() const override;
    void ReplaceLastNote(const QString& text) override;

    QStringList Notes;
    // Keeps at most this many notes (0: all), for programs that watch for days.
    qsizetype MaxNotes = 0;

private:
    Sink sink_;
};

// The cycle's settings (main settings file and program state).
struct TWatchSettings
{
    bool SilentMode = true;        // WATCH_FOLDER_SILENT_MODE
    bool EmailNotification = true; // EMAIL_NOTIFICATION_FOR_WATCHED_FOLDER
    bool ImportAvailable = false;  // import into the QC database is available
    // The online mode's local QC database check before watching starts; empty passes.
    std::function<bool()> BeforeWatching;
};

// The watching settings of the main settings (silent mode, e-mail notification); import stays
// unavailable and no check runs before watching.
TWatchSettings WatchSettingsFrom(const transformer::TMainSettings& main);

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

    bool IsWatching() const { return watching_; }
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
    bool IsFolderMode(int index) const;
    bool IsExcluded(int index) const;
    bool HasWaiting(int index) const;
    void Refill(int index);
    void RefillAll();
    std::optional<std::pair<int, qsizetype>> PickNext(bool reprocess);
    bool Skipped(const QString& path);
    void Skip(const QString& path);
    void Continue(std::function<void()> step);

    void StartReadiness(int index, const QString& path);
    void OnReadinessTick();
    void StartCountdown(int index);
    void OnCountdownTick();
    void CountdownEnded(int index);
    // After a Transformer's countdown (its index no longer counting down): a run of its watched
    // folder when that holds items, else its waiting list is refilled and the folders checked.
    void AfterCountdown(int index);
    void StartFolderRun(int index);
    void StartInput(int index, const QString& input, TRunMode mode);
    void OnMonitorChanged(bool seen);
    void OnWakeUp();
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
    void SendPartialRunMail();
    void ContinueAfterRun();
    void BeginWatchingPeriod();
    void StartReprocessing();
    void ContinueReprocessing();
    void EndWatching(bool addNotes);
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
    QList<transformer::TConduitRec> transformers_;
    QList<TEntry> entries_;

    TWatchState state_ = TWatchState::Off;
    bool watching_ = false;
    bool reprocessing_ = false;
    bool reprocessEnabled_ = false;
    bool stopPending_ = false;
    bool filedSinceCleaning_ = false;
    bool monitorsRunning_ = false;
    bool wakeUpArmed_ = false;
    bool delivering_ = false;
    bool checking_ = false;

    // The run the cycle started.
    bool ownRun_ = false;
    int runIndex_ = -1;
    TRunMode runMode_ = TRunMode::WatchedFolder;
    QString runInput_;
    QString runWatchedFolder_;
    std::optional<TRunOutcome> filedOutcome_;
    QString partialMailBody_;
    bool watchingBeforeReprocess_ = true;
    QHash<QString, int> noLogRuns_; // inputs whose runs left no log, by path

    // Readiness check.
    QTimer readinessTimer_;
    int readinessIndex_ = -1;
    QString readinessPath_;
    int readinessTicks_ = 0;
    QElapsedTimer readinessSince_;
    struct TSeen
    {
        qint64 Size = -1;
        QDateTime Modified;
        qint64 At = -1;
    };
    TSeen readinessSeen_;

    // Countdown.
    QTimer countdownTimer_;
    int countdownIndex_ = -1;
    int countdownTicks_ = 0;
    int countdownTotal_ = 0;
    QString countdownPath_;
    QString lastCountdownNote_;

    // Wake-up after a change seen by a monitor.
    QTimer wakeUpTimer_;

    // Pause logic.
    QTimer pauseTimer_;
    std::optional<TPauseReason> pause_;
    int pausePolls_ = 0;
    bool editorOpen_ = false;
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
