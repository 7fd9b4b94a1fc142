/*
 * Drives watching of Transformer input folders. It lists waiting files, waits until each is ready
 * (or counts down before taking a whole folder), hands the input to the run engine, then files the
 * input and run log into subfolders and starts delivery. Per-Transformer entries (waiting lists,
 * flags, monitor), the current run's index, input and mode, and the skipped and deferred sets are
 * shared by all steps. Control moves through timers and engine signals: CheckFolders, then
 * readiness or countdown, StartInput, OnBeforeCleanup and OnRunFinished, delivery,
 * ContinueAfterRun, and back, or to StartMonitors when nothing waits. Silent watching replaces
 * interruptions with RequestPause, which waits for the engine to be idle.
 */
#include "engine/watched_folders.h"

#include "engine/dir_monitor.h"
#include "engine/end_of_run.h"
#include "engine/run_log.h"
#include "engine/transformation_run.h"
#include "foundation/date_funcs.h"
#include "foundation/file_io.h"
#include "foundation/file_related.h"
#include "foundation/localisation.h"
#include "foundation/str_funcs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace ov::engine {
namespace {

using foundation::FormatArgs;
using transformer::TConduitRec;

// Display names in messages that may become window labels: "&" would mark an accelerator.
QString Shown(const TConduitRec& rec)
{
    // Example: "R&D" becomes "R&&D", which a label shows as "R&D".
    QString name = rec.DisplayName;
    name.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return name;
}

QString Folder(const QString& path)
{
    QString p = QDir::cleanPath(path);
    if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

QString Sub(const QString& watched, const char* name)
{
    return Folder(watched) + QLatin1Char('/') + QLatin1String(name);
}

void DropItem(QList<TWaitingItem>& list, const QString& path)
{
    // Removes every item with this exact path (compared with case), keeping the order of the rest.
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const TWaitingItem& item) { return item.Path == path; }),
        list.end());
}

bool IsHidden(const QString& name)
{
    return name.startsWith(QLatin1Char('.'));
}

bool SamePathCi(const QString& a, const QString& b)
{
    // Both paths are cleaned first, so "/w//a.txt" matches "/W/a.txt".
    return QDir::cleanPath(a).compare(QDir::cleanPath(b), Qt::CaseInsensitive) == 0;
}

bool InList(const QStringList& list, const QString& path)
{
    return std::any_of(list.cbegin(), list.cend(), [&](const QString& p) { return SamePathCi(p, path); });
}

// Readiness ticks while a writer can be seen: short at first, at most one readiness tick.
int NextReadinessInterval(int ticks, int longest)
{
    // 25 ms, doubled per tick up to 1600 ms, capped at the readiness tick. With 1000, the waits
    // run 25, 50, 100, 200, 400, 800, 1000, 1000, ...
    return std::min(longest, 25 << std::min(ticks, 6));
}

constexpr int kNoLogAttempts = 3; // runs of one input that leave no log before it is left alone

} // namespace

// ---------------------------------------------------------------------------------------------
// The cycle

TWatchedFolderCycle::TWatchedFolderCycle(TTransformationRun& run, TWatchView& view,
                                         foundation::TPrompter& prompter, QObject* parent)
    : QObject(parent), run_(run), view_(view), prompter_(prompter),
      unconfigured_(std::make_unique<TUnconfiguredServices>(view))
{
    // Starts with the unconfigured services until SetServices. The wake-up timer fires on the next
    // event loop turn, so a burst of change signals gives one wake-up.
    services_ = unconfigured_.get();
    readinessTimer_.setSingleShot(true);
    wakeUpTimer_.setSingleShot(true);
    wakeUpTimer_.setInterval(0);
    // Applies the default ticks to the countdown and pause timers and to the readiness settle
    // time.
    SetTicks(ticks_);
    connect(&readinessTimer_, &QTimer::timeout, this, [this] { OnReadinessTick(); });
    connect(&countdownTimer_, &QTimer::timeout, this, [this] { OnCountdownTick(); });
    connect(&wakeUpTimer_, &QTimer::timeout, this, [this] { OnWakeUp(); });
    connect(&pauseTimer_, &QTimer::timeout, this, [this] { OnPausePoll(); });
    // Every run's end arrives here, including runs the cycle did not start; ownRun_ tells them
    // apart.
    connect(&run_, &TTransformationRun::RunFinished, this, [this](TRunOutcome o) { OnRunFinished(o); });
    // The stop that follows ends watching; meanwhile no change may wake the cycle.
    connect(&run_, &TTransformationRun::StopRequested, this, [this] { HaltMonitors(); });
    // The engine calls this before its cleanup, which is where OnBeforeCleanup reads the run log
    // and files the input.
    run_.SetBeforeCleanupHandler([this](TRunOutcome o) { OnBeforeCleanup(o); });
}

TWatchedFolderCycle::~TWatchedFolderCycle()
{
    // Removed first, so the engine cannot call into this object once it is gone.
    run_.SetBeforeCleanupHandler({});
    HaltMonitors();
}

void TWatchedFolderCycle::SetServices(TWatchServices* services)
{
    // A null pointer restores the unconfigured services.
    services_ = services ? services : unconfigured_.get();
}

void TWatchedFolderCycle::SetClock(const TWatchClock& clock)
{
    clock_ = clock;
}

void TWatchedFolderCycle::SetTicks(const TWatchTicks& ticks)
{
    ticks_ = ticks;
    countdownTimer_.setInterval(ticks_.Countdown);
    pauseTimer_.setInterval(ticks_.PausePoll);
    readiness_.SetSettleTime(ticks_.Readiness);
}

void TWatchedFolderCycle::SetTransformers(const QList<TConduitRec>& listed)
{
    // Watching ends without a note, and its monitors are stopped before they are deleted below.
    if (IsWatching())
        EndWatching(false);
    // A run of the old list is no longer the cycle's: its input stays where it is.
    if (ownRun_ && run_.IsRunning())
        run_.Stop();
    ownRun_ = false;
    for (TEntry& e : entries_)
        delete e.Monitor;
    transformers_ = listed;
    // Rebuilt to the new length, so entries_[i] always belongs to transformers_[i].
    entries_ = QList<TEntry>(listed.size());
}

void TWatchedFolderCycle::SetState(TWatchState state)
{
    if (state_ == state)
        return;
    state_ = state;
    Q_EMIT StateChanged(state);
}

void TWatchedFolderCycle::Note(const QString& text)
{
    view_.AddNote(text);
}

void TWatchedFolderCycle::NoteOnce(const QString& text)
{
    // noted_ is cleared when watching begins, so such notes come once per start of watching.
    if (noted_.contains(text))
        return;
    noted_.insert(text);
    Note(text);
}

QDateTime TWatchedFolderCycle::Now() const
{
    return clock_.Now ? clock_.Now() : QDateTime::currentDateTime();
}

QList<TWaitingItem> TWatchedFolderCycle::List(const QString& folder, bool folders,
                                              QStringList* unusable) const
{
    return ListWaitingItems(folder, folders, unusable, clock_.FileTime);
}

bool TWatchedFolderCycle::CanWatch(const TConduitRec& rec)
{
    // A Transformer whose InfileAsk is "N" is never watched, whatever its folder settings.
    return rec.WatchedFolderEnabled && rec.AllowWatchFolder && rec.InfileAsk != QLatin1String("N");
}

void TWatchedFolderCycle::CheckOutputFolders(QList<TConduitRec>& listed)
{
    // Works on the caller's copy. AutoPost is first turned off where the output folder is missing;
    // then Transformers that share an output folder are made to agree.
    for (TConduitRec& rec : listed) {
        if (rec.OutputPath.isEmpty() || !QFileInfo(rec.OutputPath).isDir())
            rec.AutoPost = false;
    }
    for (qsizetype i = 0; i < listed.size(); ++i) {
        if (listed[i].OutputPath.isEmpty())
            continue;
        QList<qsizetype> group;
        for (qsizetype j = 0; j < listed.size(); ++j) {
            if (foundation::SamePath(listed[i].OutputPath, listed[j].OutputPath))
                group.append(j);
        }
        // Each group is handled once, at its lowest index. Example: 0 and 2 share a folder and
        // only 0 posts automatically; both get AutoPost, and both take the import settings of 2,
        // the group's last member.
        if (group.size() < 2 || group.first() != i)
            continue;
        bool autoPost = false;
        for (qsizetype j : group)
            autoPost = autoPost || listed[j].AutoPost;
        const TConduitRec& last = listed[group.last()];
        for (qsizetype j : group) {
            TConduitRec& r = listed[j];
            r.AutoPost = autoPost;
            r.QCHarborIDImport = last.QCHarborIDImport;
            r.QCHarborPasswordImport = last.QCHarborPasswordImport;
            r.QCHarborServerImport = last.QCHarborServerImport;
            r.QCHarborDatabaseImport = last.QCHarborDatabaseImport;
            r.UseWindowsAuthenticationImport = last.UseWindowsAuthenticationImport;
            r.ImportSettings = last.ImportSettings;
        }
    }
}

bool TWatchedFolderCycle::IsFolderMode(int index) const
{
    // "P" marks folder mode: the whole watched folder is one input, taken after a countdown.
    // Otherwise each file is its own input.
    return transformers_[index].InfileAsk == QLatin1String("P");
}

bool TWatchedFolderCycle::IsSilentWatching() const
{
    // Silent only while watching, silent in the settings, and silent in every enabled Transformer.
    // One non-silent Transformer makes the whole cycle non-silent.
    if (!IsWatching() || !settings_.SilentMode)
        return false;
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (entries_[i].Enabled && !transformers_[i].SilentMode)
            return false;
    }
    return true;
}

int TWatchedFolderCycle::CountdownRemaining() const
{
    // A total of 90 after 30 ticks gives 60; with no countdown, 0.
    return countdownIndex_ < 0 ? 0 : std::max(0, countdownTotal_ - countdownTicks_);
}

QList<TWaitingItem> TWatchedFolderCycle::WaitingFiles(int index) const
{
    return index >= 0 && index < entries_.size() ? entries_[index].Waiting : QList<TWaitingItem>{};
}

QList<TWaitingItem> TWatchedFolderCycle::WaitingReprocessItems(int index) const
{
    return index >= 0 && index < entries_.size() ? entries_[index].ReprocessItems : QList<TWaitingItem>{};
}

TWatchingFlags* TWatchedFolderCycle::WatchingFlags(int index)
{
    // The pointer stays valid only until SetTransformers rebuilds entries_.
    return index >= 0 && index < entries_.size() ? &entries_[index].Flags : nullptr;
}

int TWatchedFolderCycle::ValidateWatchedFolders(bool silent)
{
    int count = 0;
    for (qsizetype i = 0; i < transformers_.size(); ++i) {
        TConduitRec& rec = transformers_[i];
        // Every entry is reset, so a Transformer that no longer passes drops out of watching.
        entries_[i].Enabled = false;
        if (!CanWatch(rec))
            continue;
        if (!silent) {
            const QString problem = PreRunProblem(rec, rec.OutputPath, settings_.ImportAvailable);
            if (!problem.isEmpty()) {
                prompter_.ShowError(problem);
                // When not silent, the first problem is shown and validation stops with 0, which
                // keeps watching from starting.
                return 0;
            }
        }
        QString problem;
        const QString folder = rec.WatchedFolderPath;
        // Folder mode needs a delay of at least one second: 0.01 minutes is 0.6 s and is rejected.
        if (IsFolderMode(int(i)) && rec.DelayMinutes < 1.0 / 60.0) {
            problem = foundation::Lookup(OV_TEXT("rsInvalidDelayTimeFor", "Invalid delay time for \"%s\"."), {Shown(rec)});
        } else if (!folder.isEmpty() && QFileInfo(folder).isDir() &&
                   foundation::ForceFolders(Sub(folder, kTransformLogsFolder)) &&
                   foundation::ForceFolders(Sub(folder, kTransformedFilesFolder)) &&
                   foundation::ForceFolders(Sub(folder, kReprocessFilesFolder)) &&
                   foundation::ForceFolders(Sub(folder, kNdfFilesFolder))) {
            // Reached only when the folder exists and all four subfolders exist or could be made.
            // The chain stops at the first subfolder that fails, and the folder then counts as
            // invalid.
            entries_[i].Enabled = true;
            ++count;
            continue;
        } else {
            problem = foundation::Lookup(OV_TEXT("rsInvalidWatchedFolderPath", "Invalid Watched Folder path for \"%s\"."),
                         {Shown(rec)});
        }
        if (!silent) {
            prompter_.ShowError(problem);
            view_.OpenWatchedFolderSettings(int(i));
            return 0;
        }
        // Silent: this Transformer is left out until the list is built again; its definition file
        // keeps the folder enabled.
        rec.WatchedFolderEnabled = false;
        Note(problem);
        // CanWatch fails on every later validation once the flag is cleared, so each failing
        // Transformer notes and mails its problem once.
        if (settings_.EmailNotification)
            services_->SendMail(
                foundation::Lookup(OV_TEXT("rsFromDovetailWatechedFolder", "From Lumi Link - Watched Folder")), problem);
    }
    if (count == 0 && !silent) {
        // Only the interactive validation reports that nothing is watchable; the silent one leaves
        // StartMonitors to end watching.
        prompter_.ShowError(foundation::Lookup(OV_TEXT("rsNoWatchedFolder", "You do not have any enabled Watched Folders.")));
        view_.OpenWatchedFolderSettings(-1);
    }
    return count;
}

bool TWatchedFolderCycle::StartWatching()
{
    // Already watching counts as success; nothing is validated again.
    return IsWatching() || BeginWatching();
}

bool TWatchedFolderCycle::BeginWatching()
{
    // Each step can refuse, in this order: a run in progress, the database check, and the
    // validation with its interactive errors.
    if (run_.IsRunning())
        return false;
    if (settings_.BeforeWatching && !settings_.BeforeWatching())
        return false;
    if (ValidateWatchedFolders(false) < 1)
        return false;
    for (TEntry& e : entries_) {
        e.Waiting.clear();
        e.ReprocessItems.clear();
    }
    noted_.clear();
    BeginWatchingPeriod();
    Q_EMIT WatchingChanged(true);
    CheckFolders(true);
    return true;
}

void TWatchedFolderCycle::BeginWatchingPeriod()
{
    // Each watching period sends its mails once and tries set-aside inputs again.
    for (TEntry& e : entries_)
        e.Flags = {};
    // Skipped and deferred inputs get another chance, and the no-log counts start again.
    skipped_.clear();
    deferred_.clear();
    noLogRuns_.clear();
    stopPending_ = false;
    SetState(TWatchState::Checking);
}

void TWatchedFolderCycle::Continue(std::function<void()> step)
{
    // Later, from the event loop: the run engine and the services may call back from inside
    // their own work, and a cycle step must never nest in another.
    QTimer::singleShot(0, this, std::move(step));
}

bool TWatchedFolderCycle::IsExcluded(int index) const
{
    // Left out of picking and monitoring: the Transformer being configured, the one counting down,
    // and, while any countdown runs, every folder-mode Transformer, so only one folder counts down
    // at a time.
    if (index == configIndex_ || index == countdownIndex_)
        return true;
    return countdownIndex_ >= 0 && IsFolderMode(index);
}

bool TWatchedFolderCycle::Skipped(const QString& path)
{
    // An entry holds only while the size and modification time still match what Skip recorded.
    // Once the file changes or disappears it is forgotten and listed again.
    const auto it = skipped_.constFind(path);
    if (it == skipped_.cend())
        return false;
    const QFileInfo info(path);
    if (info.exists() && info.size() == it->Size && info.lastModified() == it->Modified)
        return true;
    skipped_.remove(path);
    return false;
}

void TWatchedFolderCycle::Skip(const QString& path)
{
    const QFileInfo info(path);
    skipped_.insert(path, {info.size(), info.lastModified()});
}

void TWatchedFolderCycle::Refill(int index)
{
    TEntry& entry = entries_[index];
    const QString folder = transformers_[index].WatchedFolderPath;
    QStringList unusable;
    // Reprocessing lists Reprocess_Files (set-aside folders in folder mode, files otherwise).
    // Watching lists only the files of the watched folder, so its subfolders never become inputs.
    const QList<TWaitingItem> items =
        reprocessing_ ? List(Sub(folder, kReprocessFilesFolder), IsFolderMode(index), &unusable)
                      : List(folder, false, &unusable);
    // Only the list of the current mode is replaced.
    QList<TWaitingItem>& list = reprocessing_ ? entry.ReprocessItems : entry.Waiting;
    list.clear();
    for (const TWaitingItem& item : items) {
        if (Skipped(item.Path) || deferred_.contains(item.Path))
            continue;
        // List counts only non-hidden regular files. A folder holding only hidden entries
        // therefore counts as empty, but rmdir leaves it since it is not empty; it is skipped
        // either way.
        if (reprocessing_ && IsFolderMode(index) && List(item.Path).isEmpty()) {
            // A set-aside folder without files (a filing that was interrupted): nothing to run.
            ::rmdir(QFile::encodeName(item.Path).constData());
            continue;
        }
        list.append(item);
    }
    // Each unusable name is noted once per start of watching; ListWaitingItems never returned it,
    // so it stays where it is.
    for (const QString& path : unusable)
        NoteOnce(
            foundation::Lookup(OV_TEXT("rsUnusableFileName",
                       "The name of \"%s\" cannot be handed to a Transformer; the file is left where it is."),
               {path}));
}

std::optional<std::pair<int, qsizetype>> TWatchedFolderCycle::PickNext(bool reprocess)
{
    // Lists are refilled only when every candidate's list is empty, so items already listed are
    // used up before the folders are read again.
    const auto listOf = [&](int i) -> QList<TWaitingItem>& {
        return reprocess ? entries_[i].ReprocessItems : entries_[i].Waiting;
    };
    const auto candidate = [&](int i) { return entries_[i].Enabled && !IsExcluded(i); };
    bool any = false;
    for (int i = 0; i < entries_.size(); ++i)
        any = any || (candidate(i) && !listOf(i).isEmpty());
    if (!any) {
        for (int i = 0; i < entries_.size(); ++i) {
            if (candidate(i))
                Refill(i);
        }
    }
    int bestIndex = -1;
    qsizetype bestItem = -1;
    for (int i = 0; i < entries_.size(); ++i) {
        if (!candidate(i) || listOf(i).isEmpty())
            continue;
        const qsizetype item = PickOldest(listOf(i));
        // Across Transformers the oldest item wins. On equal times the lower index keeps it,
        // because the test is strictly earlier.
        if (bestIndex < 0 || listOf(i)[item].Time < listOf(bestIndex)[bestItem].Time) {
            bestIndex = i;
            bestItem = item;
        }
    }
    if (bestIndex < 0)
        return std::nullopt;
    return std::make_pair(bestIndex, bestItem);
}

void TWatchedFolderCycle::CheckFolders(bool showNote)
{
    // No check while a readiness wait holds a file, a run is going, or a stop is pending.
    if (!IsWatching() || stopPending_ || run_.IsRunning() || state_ == TWatchState::WaitingFile)
        return;
    // In silent watching, file-mode Transformers go on during a countdown, since IsExcluded keeps
    // only the folder-mode ones out.
    if (countdownIndex_ >= 0 && !IsSilentWatching())
        return; // a countdown holds the cycle
    // Marks the check busy for EngineIdle while PickNext reads the folders.
    checking_ = true;
    view_.BeginCheck(IsSilentWatching());
    const QString check = foundation::Lookup(OV_TEXT("rsStartPerformWatchedFolder", "Check Watched Folder..."));
    // The note is added only when it is not already the last one, so idle rounds do not fill the
    // notes.
    if (showNote && view_.LastNote() != check)
        Note(check);
    SetState(TWatchState::Checking);
    // A pending pause stops the check here; OnPausePoll then finds the engine idle.
    if (pause_) {
        checking_ = false;
        SetState(TWatchState::Pausing);
        return;
    }
    const auto pick = PickNext(false);
    checking_ = false;
    if (pick) {
        const int index = pick->first;
        if (!IsFolderMode(index)) {
            StartReadiness(index, entries_[index].Waiting[pick->second].Path);
            return;
        }
        // A folder-mode Transformer is not run item by item. Its countdown starts, and the whole
        // folder is taken when it ends.
        StartCountdown(index);
        return;
    }
    // Cleaning happens only once nothing waits, before monitoring starts.
    CleanIfFiled();
    StartMonitors();
}

void TWatchedFolderCycle::CleanIfFiled()
{
    if (!filedSinceCleaning_)
        return;
    filedSinceCleaning_ = false;
    const bool writesNd = std::any_of(transformers_.cbegin(), transformers_.cend(),
                                      [](const TConduitRec& r) { return !r.WriteND.isEmpty(); });
    services_->Clean(writesNd);
}

// Readiness ----------------------------------------------------------------------------------

void TWatchedFolderCycle::StartReadiness(int index, const QString& path)
{
    readinessIndex_ = index;
    readinessPath_ = path;
    readinessTicks_ = 0;
    // Forgets any earlier observation of this path, so readiness is judged afresh.
    readiness_.Forget(path);
    SetState(TWatchState::WaitingFile);
    // The first look is immediate; later ones come from the single-shot readiness timer.
    OnReadinessTick();
}

void TWatchedFolderCycle::OnReadinessTick()
{
    // Ignores a late timer after the wait ended or the state left WaitingFile.
    if (state_ != TWatchState::WaitingFile || readinessIndex_ < 0)
        return;
    const int index = readinessIndex_;
    // Copies are taken because done clears the members the steps below would otherwise read.
    const QString path = readinessPath_;
    const auto done = [&] {
        readiness_.Forget(path);
        readinessIndex_ = -1;
        readinessPath_.clear();
    };
    // Besides ending the wait, hands back to CheckFolders through the event loop, so the next
    // check does not nest inside this tick.
    const auto moveOn = [&] {
        done();
        SetState(TWatchState::Checking);
        Continue([this] { CheckFolders(false); });
    };

    switch (readiness_.Check(path)) {
    case foundation::TFileState::Gone:
    case foundation::TFileState::NotAFile:
        Note(foundation::Lookup(OV_TEXT("rsWatchedFileGone", "\"%s\" is no longer in the Watched Folder."), {path}));
        DropItem(entries_[index].Waiting, path);
        moveOn();
        return;
    case foundation::TFileState::Unreadable:
        Note(
            foundation::Lookup(OV_TEXT("rsWatchedFileUnreadable", "\"%s\" cannot be read; it is left in the Watched Folder."),
               {path}));
        // Skipped until it changes, so the same unreadable file is not tried at every check.
        Skip(path);
        DropItem(entries_[index].Waiting, path);
        moveOn();
        return;
    case foundation::TFileState::Writing:
        // The moment its writer closes it shows at once: look again soon.
        readinessTimer_.start(NextReadinessInterval(readinessTicks_++, ticks_.Readiness));
        return;
    case foundation::TFileState::Settling:
        // No writer to be seen: its size and time must stay the same over a whole tick.
        readinessTimer_.start(ticks_.Readiness);
        return;
    case foundation::TFileState::Ready:
        break;
    }
    done();
    StartInput(index, path, TRunMode::WatchedFolder);
}

// Countdown ----------------------------------------------------------------------------------

void TWatchedFolderCycle::StartCountdown(int index)
{
    countdownIndex_ = index;
    countdownTicks_ = 0;
    // In seconds, rounded: 1.5 minutes gives 90, and 0.02 minutes gives 1.
    countdownTotal_ = int(std::lround(transformers_[index].DelayMinutes * 60.0));
    lastCountdownNote_.clear();
    // The countdown timer repeats, unlike the readiness and wake-up timers.
    countdownTimer_.start();
    const bool silent = IsSilentWatching();
    if (!silent)
        SetState(TWatchState::CountingDown);
    OnCountdownTick();
    // Silent watching shows no CountingDown state and goes on checking other folders. The index
    // test confirms that the first tick has not already ended this countdown.
    if (silent && countdownIndex_ == index)
        Continue([this] { CheckFolders(false); });
}

void TWatchedFolderCycle::OnCountdownTick()
{
    const int index = countdownIndex_;
    if (index < 0) {
        countdownTimer_.stop();
        return;
    }
    // With a total of 90, the first tick shows 90 and each later one shows a second less. The tick
    // that finds 0 ends the countdown, so it spans total + 1 ticks.
    const int remaining = countdownTotal_ - countdownTicks_;
    if (remaining > 0) {
        ++countdownTicks_;
        const QString text =
            foundation::Lookup(OV_TEXT("rsTransformationWillBegin", "Transformation [%s] will begin in %s ..."),
               {transformers_[index].DisplayName, CountdownText(remaining)});
        // The note is replaced only while this countdown's last note is still the last one shown;
        // after any other note, a new line starts.
        if (!lastCountdownNote_.isEmpty() && view_.LastNote() == lastCountdownNote_)
            view_.ReplaceLastNote(text);
        else
            Note(text);
        lastCountdownNote_ = text;
        Q_EMIT CountdownTick(index, remaining);
        return;
    }
    countdownTimer_.stop();
    Q_EMIT CountdownTick(index, 0);
    CountdownEnded(index);
}

void TWatchedFolderCycle::CountdownEnded(int index)
{
    if (IsSilentWatching()) {
        // countdownIndex_ stays set through this pause, since RequestPause keeps it for Countdown.
        // ResumeAfterPause therefore knows which folder to take, and other folder-mode
        // Transformers stay excluded meanwhile.
        RequestPause(TPauseReason::Countdown);
        return;
    }
    countdownIndex_ = -1;
    AfterCountdown(index);
}

void TWatchedFolderCycle::AfterCountdown(int index)
{
    // If the folder still holds files, the folder path itself becomes the input. Otherwise its
    // files went away during the countdown, and checking starts again.
    if (!List(transformers_[index].WatchedFolderPath).isEmpty()) {
        StartInput(index, Folder(transformers_[index].WatchedFolderPath), TRunMode::WatchedFolder);
        return;
    }
    Refill(index);
    SetState(TWatchState::Checking);
    CheckFolders(true);
}

// Runs ---------------------------------------------------------------------------------------

void TWatchedFolderCycle::StartInput(int index, const QString& input, TRunMode mode)
{
    if (run_.IsRunning()) {
        // Somebody else's run: try again when it has ended.
        SetState(TWatchState::Checking);
        return;
    }
    // The run's index, mode, input and folder are recorded before StartRun, because the end-of-run
    // handlers read them.
    ownRun_ = true;
    runIndex_ = index;
    runMode_ = mode;
    runInput_ = input;
    runWatchedFolder_ = Folder(transformers_[index].WatchedFolderPath);
    TRunRequest request;
    request.Mode = mode;
    request.Input = input;
    request.WatchFolderSilentMode = settings_.SilentMode;
    request.ImportAvailable = settings_.ImportAvailable;
    SetState(TWatchState::Running);
    Q_EMIT InputStarted(index, input);
    run_.StartRun(index, transformers_[index], request);
}

void TWatchedFolderCycle::OnBeforeCleanup(TRunOutcome outcome)
{
    // Runs the cycle did not start leave their input alone.
    if (!ownRun_)
        return;
    if (outcome == TRunOutcome::PartialRun) {
        QStringList lines;
        // The log lines are read here to build the mail that OnRunFinished sends for a partial
        // run.
        foundation::ReadTextFile(run_.Context().Paths.LogPath, lines);
        QStringList gens;
        if (endOfRun_) {
            // Only Gens not yet configured are listed; without endOfRun_ there are none.
            for (const TMissingGenData& gen : endOfRun_->MissingGens().Records) {
                if (!gen.Configured)
                    gens.append(gen.Section);
            }
        }
        partialMailBody_ = PartialRunMailBody(transformers_[runIndex_], lines, gens);
        AfterRun(true);
    } else if (outcome == TRunOutcome::Completed) {
        AfterRun(false);
    }
}

void TWatchedFolderCycle::AfterRun(bool partial)
{
    const QDateTime now = Now();
    const QString logPath = run_.Context().Paths.LogPath;
    if (!QFileInfo(logPath).isFile()) {
        // Without a log nothing is filed and the input is taken again; an input whose runs never
        // leave a log would be taken without end.
        if (++noLogRuns_[runInput_] >= kNoLogAttempts) {
            noLogRuns_.remove(runInput_);
            Note(foundation::Lookup(OV_TEXT("rsNoRunLogLeftAlone",
                            "The runs of \"%s\" leave no run log; the input is left where it is."),
                    {runInput_}));
            Skip(runInput_);
        }
        return;
    }
    noLogRuns_.remove(runInput_);
    filedSinceCleaning_ = true;
    SaveRunLog(now);
    // During a stop the log is saved, but the input is not filed; it stays for the next watching.
    if (stopPending_)
        return;
    // Files the run named as having no data go to NDF_Files.
    const QStringList noData = run_.LogResult().NoDataFiles;
    if (IsFolderMode(runIndex_))
        FileFolder(runInput_, runWatchedFolder_, partial, noData, now);
    else
        FileInput(runInput_, runWatchedFolder_, partial, noData, now);
}

void TWatchedFolderCycle::SaveRunLog(const QDateTime& now)
{
    const TConduitRec& rec = transformers_[runIndex_];
    const QString folder = Sub(runWatchedFolder_, kTransformLogsFolder);
    const QString target =
        folder + QLatin1Char('/') + SavedLogName(rec, run_.LogResult().OutputFileName, now);
    const auto bytes = foundation::ReadWholeFile(run_.Context().Paths.LogPath);
    // Saved logs are not inputs: replacing an earlier one of the same name is intended.
    const bool saved =
        bytes && foundation::ForceFolders(folder) && foundation::WriteFileAtomically(target, *bytes);
    if (!saved)
        Note(foundation::Lookup(OV_TEXT("rsCannotSaveRunLog", "Could not save the run log as \"%s\"."), {target}));
}

bool TWatchedFolderCycle::MoveStamped(int index, const QString& path, const QString& targetFolder,
                                      const QDateTime& now)
{
    QString used;
    const QString target = targetFolder + QLatin1Char('/') + FiledName(QFileInfo(path).fileName(), now);
    // ForceFolders creates the target folder when it is missing; used receives the name actually
    // taken.
    if (foundation::ForceFolders(targetFolder) && foundation::RenameWithRetry(path, target, &used)) {
        Q_EMIT InputFiled(index, path, used);
        return true;
    }
    // Every name taken, a full disk, a folder gone: the input stays, and the cycle leaves it alone
    // until it changes, so that it is not transformed again and again.
    if (QFileInfo::exists(path)) {
        Note(foundation::Lookup(OV_TEXT("rsCannotFileInput", "Could not file \"%s\" into \"%s\"; it stays where it is."),
                {path, targetFolder}));
        Skip(path);
    }
    // InputFiled is sent in both cases; an empty third argument means the input was not filed.
    Q_EMIT InputFiled(index, path, {});
    return false;
}

void TWatchedFolderCycle::FileInput(const QString& input, const QString& watchedFolder, bool partial,
                                    const QStringList& noData, const QDateTime& now)
{
    // A partial run goes to Reprocess_Files, an input listed as having no data (compared ignoring
    // case) to NDF_Files, and the rest to Transformed_Files.
    const char* target = partial                 ? kReprocessFilesFolder
                         : InList(noData, input) ? kNdfFilesFolder
                                                 : kTransformedFilesFolder;
    MoveStamped(runIndex_, input, Sub(watchedFolder, target), now);
    // Removed from the list it came from, whether or not the move succeeded.
    DropItem(runMode_ == TRunMode::Reprocess ? entries_[runIndex_].ReprocessItems
                                             : entries_[runIndex_].Waiting,
             input);
}

void TWatchedFolderCycle::FileFolder(const QString& input, const QString& watchedFolder, bool partial,
                                     const QStringList& noData, const QDateTime& now)
{
    QStringList files;
    // FolderFiles holds names relative to the input folder; hidden ones are not filed.
    for (const QString& name : run_.Context().FolderFiles) {
        if (!IsHidden(name))
            files.append(Folder(input) + QLatin1Char('/') + name);
    }
    if (partial) {
        const QString reprocess = Sub(watchedFolder, kReprocessFilesFolder);
        QString target = reprocess;
        foundation::ForceFolders(reprocess);
        // The folder of this run's inputs: a name not taken yet, formed from the filing time and,
        // when that is taken, the seconds after it.
        for (int k = 0; k < 60; ++k) {
            const QString candidate =
                reprocess + QStringLiteral("/R_") + foundation::Stamp14(now.addSecs(k), false);
            // mkdir fails both on a taken name and on other errors. A taken name tries the next
            // second; anything else stops and files into Reprocess_Files itself. Example:
            // R_<stamp> exists, so R_ with the stamp one second later is made.
            if (QDir().mkdir(candidate)) {
                target = candidate;
                break;
            }
            if (!QFileInfo(candidate).isDir())
                break;
        }
        for (const QString& file : files)
            MoveStamped(runIndex_, file, target, now);
    } else {
        for (const QString& file : files)
            MoveStamped(runIndex_, file,
                        Sub(watchedFolder, InList(noData, file) ? kNdfFilesFolder : kTransformedFilesFolder),
                        now);
    }
    // A set-aside folder is removed once emptied. In watching, the watched folder itself was the
    // input, so its list is read again instead.
    if (runMode_ == TRunMode::Reprocess) {
        DropItem(entries_[runIndex_].ReprocessItems, input);
        // Only an empty folder goes: rmdir refuses anything else.
        ::rmdir(QFile::encodeName(input).constData());
    } else {
        Refill(runIndex_);
    }
}

void TWatchedFolderCycle::OnRunFinished(TRunOutcome outcome)
{
    if (!ownRun_) {
        // Somebody else's run held the engine: go on now that it is free.
        if (IsWatching() && !pause_ && state_ == TWatchState::Checking)
            Continue([this] { reprocessing_ ? ContinueReprocessing() : CheckFolders(false); });
        return;
    }
    // The run is no longer the cycle's own; its index and mode are copied for the steps below.
    ownRun_ = false;
    const int index = runIndex_;
    const TRunMode mode = runMode_;

    // Stopped, or a stop requested during the run: watching ends without a note of its own.
    if (outcome == TRunOutcome::Stopped || stopPending_) {
        EndWatching(false);
        return;
    }
    if (outcome == TRunOutcome::NotRun) {
        // The input stays where it is and is tried again after the next change seen; meanwhile
        // the other inputs go on.
        deferred_.insert(runInput_);
        // Dropped from its list so PickNext does not take it again at once; Refill leaves it out
        // while it is in deferred_.
        DropItem(mode == TRunMode::Reprocess ? entries_[index].ReprocessItems : entries_[index].Waiting,
                 runInput_);
        if (pause_) {
            SetState(TWatchState::Pausing);
            OnPausePoll();
            return;
        }
        SetState(TWatchState::Checking);
        Continue([this] { reprocessing_ ? ContinueReprocessing() : CheckFolders(false); });
        return;
    }
    if (outcome == TRunOutcome::NeedsConfiguration && endOfRun_ && endOfRun_->PendingRepeat()) {
        // The configuration editor is open for this run: the cycle goes on when it closes.
        configIndex_ = endOfRun_->PendingRepeat()->TransformerIndex;
        configInput_ = endOfRun_->PendingRepeat()->Input;
        // Pausing with configIndex_ set keeps this Transformer out of picking and monitoring until
        // ConfigurationEditorClosed.
        SetState(TWatchState::Pausing);
        return;
    }
    if (outcome == TRunOutcome::CompletedWithErrors || outcome == TRunOutcome::NeedsConfiguration) {
        // The input stays where it is, and watching stops until the user has looked.
        EndWatching();
        return;
    }
    if (outcome == TRunOutcome::PartialRun) {
        // The first partial run enables Reprocess. It stays enabled until reprocessing finds
        // nothing and nothing is deferred.
        if (!reprocessEnabled_) {
            reprocessEnabled_ = true;
            Q_EMIT ReprocessEnabledChanged(true);
        }
        TWatchingFlags& flags = entries_[index].Flags;
        // One mail per Transformer per watching period, since BeginWatchingPeriod resets the flag.
        if (settings_.EmailNotification && !flags.WatchedFolderMailSent) {
            flags.WatchedFolderMailSent = true;
            services_->SendMail(
                foundation::Lookup(OV_TEXT("rsFromDovetailWatechedFolder", "From Lumi Link - Watched Folder")),
                partialMailBody_);
        }
        partialMailBody_.clear();
        view_.RestoreWindow();
    }
    // Completed and partial runs both reach delivery.
    TDeliveryJob job;
    job.TransformerIndex = index;
    job.Transformer = transformers_[index];
    job.OutputFolder = WithTrailingSlash(transformers_[index].OutputPath);
    job.OutputFileName = run_.LogResult().OutputFileName;
    job.Mode = mode;
    job.Listed = transformers_;
    job.Flags = &entries_[index].Flags;
    SetState(TWatchState::Delivering);
    // Stop cancels the delivery and leaves Delivering; a late `done` then does nothing.
    const QPointer<TWatchedFolderCycle> self(this);
    const auto delivering = [self] {
        return self && self->state_ == TWatchState::Delivering && !self->stopPending_;
    };
    // done may come at once or later. The first check drops a late call; the second drops one
    // whose step runs after a stop. Going through Continue keeps ContinueAfterRun out of the
    // services' call stack.
    services_->DeliverAfterRun(job, [self, delivering] {
        if (!delivering())
            return;
        self->Continue([self, delivering] {
            if (delivering())
                self->ContinueAfterRun();
        });
    });
}

void TWatchedFolderCycle::ContinueAfterRun()
{
    // A pause asked for during the run or delivery is taken now that the engine is idle.
    if (pause_) {
        SetState(TWatchState::Pausing);
        OnPausePoll();
        return;
    }
    SetState(TWatchState::Checking);
    if (reprocessing_)
        ContinueReprocessing();
    else
        CheckFolders(true);
}

// Reprocess ----------------------------------------------------------------------------------

void TWatchedFolderCycle::Reprocess()
{
    // Ignored while a pause is pending.
    if (pause_)
        return;
    if (IsSilentWatching()) {
        RequestPause(TPauseReason::Reprocess);
        return;
    }
    // While watching or running, Reprocess acts as Stop.
    if (IsWatching() || run_.IsRunning()) {
        Stop();
        return;
    }
    if (settings_.BeforeWatching && !settings_.BeforeWatching())
        return;
    if (ValidateWatchedFolders(false) < 1)
        return;
    BeginWatchingPeriod();
    // Started from idle, so when reprocessing ends, watching begins anew rather than returning to
    // a check.
    watchingBeforeReprocess_ = false;
    Q_EMIT WatchingChanged(true);
    StartReprocessing();
}

void TWatchedFolderCycle::StartReprocessing()
{
    reprocessing_ = true;
    // Cleared so PickNext reads every Reprocess_Files folder afresh.
    for (TEntry& e : entries_)
        e.ReprocessItems.clear();
    ContinueReprocessing();
}

void TWatchedFolderCycle::ContinueReprocessing()
{
    // Each reprocess run comes back here through ContinueAfterRun until nothing is left.
    if (!IsWatching() || stopPending_ || run_.IsRunning())
        return;
    SetState(TWatchState::Checking);
    const auto pick = PickNext(true);
    if (pick) {
        StartInput(pick->first, entries_[pick->first].ReprocessItems[pick->second].Path, TRunMode::Reprocess);
        return;
    }
    reprocessing_ = false;
    // Items whose runs could not start stay set aside, and Reprocess stays enabled for them.
    if (reprocessEnabled_ && deferred_.isEmpty()) {
        reprocessEnabled_ = false;
        Q_EMIT ReprocessEnabledChanged(false);
    }
    // Reprocessing asked for while watching goes back to checking.
    if (watchingBeforeReprocess_) {
        CheckFolders(true);
        return;
    }
    // Reprocessing started from idle goes on watching.
    if (!BeginWatching()) {
        SetState(TWatchState::Off);
        Q_EMIT WatchingChanged(false);
    }
}

// Monitors -----------------------------------------------------------------------------------

void TWatchedFolderCycle::StartMonitors()
{
    if (!IsWatching() || stopPending_ || pause_)
        return;
    // Folders are validated again, silently, before each monitoring period; if none is left,
    // watching ends.
    if (ValidateWatchedFolders(true) == 0) {
        EndWatching();
        return;
    }
    StopMonitors();
    // Lets the next change wake the cycle.
    wakeUpArmed_ = false;
    Note(foundation::Lookup(OV_TEXT("rsStartWatchedFolderMonitor",
                    "Starting Watched Folder for the following Transformer(s)...")));
    bool missed = false;
    for (int i = 0; i < entries_.size(); ++i) {
        TEntry& e = entries_[i];
        if (!e.Enabled || IsExcluded(i))
            continue;
        // Monitors are made once per entry and reused; SetTransformers deletes them.
        if (!e.Monitor) {
            e.Monitor = new TDirMonitor(Folder(transformers_[i].WatchedFolderPath), this);
            connect(e.Monitor, &TDirMonitor::Changed, this, [this] { OnMonitorChanged(true); });
            // A folder that went away: the next check validates again and leaves it out.
            connect(e.Monitor, &TDirMonitor::Ended, this, [this] { OnMonitorChanged(true); });
        }
        // A monitor that cannot start is noted once, and its folder goes unwatched this period.
        if (!e.Monitor->Start()) {
            NoteOnce(
                foundation::Lookup(OV_TEXT("rsCannotWatchFolder", "Cannot watch the folder \"%s\"."), {e.Monitor->Folder()}));
            continue;
        }
        Note(transformers_[i].DisplayName);
        // A file that arrived after the last listing and before the monitor started would wait
        // for the next change: look once more now that changes are seen.
        if (!missed) {
            // One waiting item is enough; the folders after it are not listed again.
            for (const TWaitingItem& item : List(e.Monitor->Folder())) {
                if (!Skipped(item.Path) && !deferred_.contains(item.Path)) {
                    missed = true;
                    break;
                }
            }
        }
    }
    // The state must be Monitoring before the missed wake-up, since OnMonitorChanged ignores other
    // states. false keeps deferred inputs deferred, as no change was seen.
    SetState(TWatchState::Monitoring);
    if (missed)
        OnMonitorChanged(false);
}

void TWatchedFolderCycle::StopMonitors()
{
    HaltMonitors();
    // Unlike HaltMonitors, leaves Monitoring for Checking, so a change can no longer arm the
    // wake-up.
    if (state_ == TWatchState::Monitoring)
        SetState(TWatchState::Checking);
}

void TWatchedFolderCycle::HaltMonitors()
{
    for (TEntry& e : entries_) {
        if (e.Monitor)
            e.Monitor->Stop();
    }
}

void TWatchedFolderCycle::OnMonitorChanged(bool seen)
{
    // The first change arms one wake-up; later ones before it fires are dropped.
    if (state_ != TWatchState::Monitoring || wakeUpArmed_)
        return;
    wakeUpArmed_ = true;
    wakeUpSeen_ = seen;
    wakeUpTimer_.start();
}

void TWatchedFolderCycle::OnWakeUp()
{
    StopMonitors();
    // Only a real change gives deferred inputs another try.
    if (wakeUpSeen_)
        deferred_.clear();
    if (!IsWatching() || stopPending_)
        return;
    if (pause_) {
        SetState(TWatchState::Pausing);
        OnPausePoll();
        return;
    }
    SetState(TWatchState::Checking);
    CheckFolders(true);
}

// Stop and pause -----------------------------------------------------------------------------

void TWatchedFolderCycle::StopTimers()
{
    // The pause timer is not stopped here; callers stop it where needed.
    readinessTimer_.stop();
    countdownTimer_.stop();
    wakeUpTimer_.stop();
}

void TWatchedFolderCycle::Stop()
{
    // When not watching, only the engine's run is stopped.
    if (!IsWatching()) {
        run_.Stop(false);
        return;
    }
    // Set first, so callbacks arriving during the stop start no new work.
    stopPending_ = true;
    StopTimers();
    HaltMonitors();
    pauseTimer_.stop();
    pause_.reset();
    if (run_.IsRunning()) {
        // "Watching stopped." follows from the run's cleanup; RunFinished ends watching.
        run_.Stop(true);
        return;
    }
    run_.Stop(true);
    EndWatching(false);
}

void TWatchedFolderCycle::EndWatching(bool note)
{
    if (note)
        Note(foundation::Lookup(OV_TEXT("rsCancelWatchedFolder", "Watching stopped.")));
    StopTimers();
    HaltMonitors();
    pauseTimer_.stop();
    pause_.reset();
    // All positions of the period are reset, so nothing refers to an index of a period that is
    // over.
    countdownIndex_ = -1;
    readinessIndex_ = -1;
    readinessPath_.clear();
    configIndex_ = -1;
    reprocessing_ = false;
    stopPending_ = false;
    for (TEntry& e : entries_) {
        e.Waiting.clear();
        e.ReprocessItems.clear();
    }
    // Both are read before SetState(Off), which changes them.
    const bool was = IsWatching();
    const bool delivering = state_ == TWatchState::Delivering;
    SetState(TWatchState::Off);
    // Also when watching ends without Stop (a new Transformer list): the delivery must not go on
    // with the flags of a watching period that is over.
    if (delivering)
        services_->CancelDelivery();
    if (was)
        Q_EMIT WatchingChanged(false);
}

void TWatchedFolderCycle::RequestPause(TPauseReason reason)
{
    // One pause at a time: a later request is dropped, and none starts during a stop.
    if (pause_ || stopPending_)
        return;
    // Only a Countdown pause keeps countdownIndex_, which ResumeAfterPause needs.
    if (reason != TPauseReason::Countdown) {
        countdownTimer_.stop();
        countdownIndex_ = -1;
    }
    pause_ = reason;
    pausePolls_ = 0;
    Note(foundation::Lookup(OV_TEXT("Form_DAMgr_Label_Info_Caption", "Please wait ...")));
    pauseTimer_.start();
    // Polled at once from the event loop, then on each pause tick until the engine is idle.
    Continue([this] { OnPausePoll(); });
}

bool TWatchedFolderCycle::EngineIdle()
{
    // Monitoring counts as idle. Its monitors are stopped here, so no wake-up comes during the
    // pause.
    if (state_ == TWatchState::Monitoring) {
        StopMonitors();
        return true;
    }
    // Idle means no run, check, delivery, readiness wait or pending wake-up.
    return !run_.IsRunning() && !checking_ && state_ != TWatchState::Delivering &&
           !readinessTimer_.isActive() && !wakeUpTimer_.isActive() && state_ != TWatchState::WaitingFile;
}

void TWatchedFolderCycle::OnPausePoll()
{
    if (!pause_) {
        pauseTimer_.stop();
        return;
    }
    if (stopPending_) {
        pauseTimer_.stop();
        pause_.reset();
        return;
    }
    if (!EngineIdle()) {
        // Every fourth busy poll repeats the note: polls 4, 8, 12, ...
        if (++pausePolls_ % 4 == 0)
            Note(foundation::Lookup(OV_TEXT("Form_DAMgr_Label_Info_Caption", "Please wait ...")));
        return;
    }
    const TPauseReason reason = *pause_;
    // The pause is cleared before resuming, so the resumed step is not held by it.
    pause_.reset();
    pauseTimer_.stop();
    StopTimers();
    ResumeAfterPause(reason);
}

void TWatchedFolderCycle::ResumeAfterPause(TPauseReason reason)
{
    switch (reason) {
    case TPauseReason::Configure:
        SetState(TWatchState::Checking);
        // The pause only made room; the request now goes out with the Transformer stored by
        // RequestConfigure.
        Q_EMIT ConfigureRequested(configIndex_);
        return;
    case TPauseReason::Reprocess:
        watchingBeforeReprocess_ = true;
        StartReprocessing();
        return;
    case TPauseReason::EditorClosed: {
        const int index = configIndex_;
        configIndex_ = -1;
        SetState(TWatchState::Checking);
        // A repeat asked for when the editor closed runs the stored input again as a reprocess
        // run.
        if (repeatAfterConfiguration_ && index >= 0 && !configInput_.isEmpty()) {
            repeatAfterConfiguration_ = false;
            StartInput(index, configInput_, TRunMode::Reprocess);
        } else if (reprocessing_) {
            ContinueReprocessing();
        } else {
            CheckFolders(false);
        }
        return;
    }
    case TPauseReason::Countdown: {
        const int index = countdownIndex_;
        countdownIndex_ = -1;
        SetState(TWatchState::Checking);
        // With no countdown left, it just checks again.
        if (index < 0)
            CheckFolders(true);
        else
            AfterCountdown(index);
        return;
    }
    }
}

void TWatchedFolderCycle::RequestConfigure(int transformerIndex, const QString& input)
{
    configIndex_ = transformerIndex;
    configInput_ = input;
    // In silent watching the request waits until the engine is idle; otherwise it goes out at
    // once.
    if (IsSilentWatching())
        RequestPause(TPauseReason::Configure);
    else
        Q_EMIT ConfigureRequested(transformerIndex);
}

void TWatchedFolderCycle::ConfigurationEditorOpened()
{
    if (IsSilentWatching())
        QTimer::singleShot(50, this, [this] { CheckFolders(false); });
}

void TWatchedFolderCycle::ConfigurationEditorClosed(bool repeatRun)
{
    repeatAfterConfiguration_ = repeatRun;
    if (IsSilentWatching()) {
        RequestPause(TPauseReason::EditorClosed);
        return;
    }
    const int index = configIndex_;
    configIndex_ = -1;
    // Not silent: a repeat runs the stored input, turning watching back on if needed; without a
    // repeat, watching ends.
    if (repeatRun && index >= 0 && !configInput_.isEmpty()) {
        if (!IsWatching()) {
            SetState(TWatchState::Checking);
            Q_EMIT WatchingChanged(true);
        }
        // The mode follows whether reprocessing is in progress.
        StartInput(index, configInput_, reprocessing_ ? TRunMode::Reprocess : TRunMode::WatchedFolder);
        return;
    }
    if (IsWatching())
        EndWatching();
}

} // namespace ov::engine
