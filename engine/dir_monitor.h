#pragma once
// TDirMonitor: waits for a change of file names (a file created, deleted or renamed in or out) in
// one folder, not in its subfolders, and reports the first one. The Watched Folder cycle runs one
// per enabled Watched Folder while it has nothing to do.
//
// Linux inotify on the owner's thread: the monitor needs no thread of its own, the wait happens in
// the event loop. A monitor reports at most one change per Start (a burst of changes gives one
// Changed), then closes its notification; Start again arms it anew. A folder that does not exist,
// cannot be watched, or disappears (deleted, moved away, its file system unmounted) ends the
// monitor: Ended is emitted (from the event loop, never from inside Start) and the state is
// WaitFailed or Stopped.
//
// State values (kept for the main window's diagnostics): 1 waiting, 0 stopped, 3 change seen,
// 4 wait failed.

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace ov::engine {

enum class TDirMonitorState : int {
    Stopped = 0,
    Waiting = 1,
    ChangeSeen = 3,
    WaitFailed = 4,
};

class TDirMonitor : public QObject
{
    Q_OBJECT

public:
    explicit TDirMonitor(QString folder, QObject* parent = nullptr);
    ~TDirMonitor() override;
    TDirMonitor(const TDirMonitor&) = delete;
    TDirMonitor& operator=(const TDirMonitor&) = delete;

    // Starts waiting; false when the folder does not exist or cannot be watched.
    bool Start();
    // Stops waiting; no signal follows.
    void Stop();

    TDirMonitorState State() const { return state_; }
    const QString& Folder() const { return folder_; }

Q_SIGNALS:
    // The first change of file names since Start.
    void Changed();
    // The folder of a waiting monitor went away.
    void Ended();

private:
    void OnReadable();
    void Close();

    QString folder_;
    TDirMonitorState state_ = TDirMonitorState::Stopped;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace ov::engine
