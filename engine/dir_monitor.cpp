/*
 * Watches one folder for created, deleted or renamed file names through inotify, inside the
 * owner's event loop. Start opens a non-blocking inotify descriptor with one watch and wraps it in
 * a QSocketNotifier whose activation runs OnReadable. OnReadable drains every queued event and,
 * once something relevant arrived, closes the watch before emitting Changed or Ended, so one Start
 * yields at most one signal. Stop, Start and the destructor all release resources through Close.
 */
#include "engine/dir_monitor.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace ov::engine {
namespace {

// Changes of file names in the folder itself; the folder going away ends the wait.
constexpr uint32_t kNameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

} // namespace

TDirMonitor::TDirMonitor(QString folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {}

TDirMonitor::~TDirMonitor()
{
    Close();
}

bool TDirMonitor::Start()
{
    // Closing first means a repeated Start never keeps the previous descriptor or notifier.
    Close();
    if (!QFileInfo(folder_).isDir()) {
        state_ = TDirMonitorState::Stopped;
        return false;
    }
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        state_ = TDirMonitorState::WaitFailed;
        return false;
    }
    const QByteArray path = QFile::encodeName(folder_);
    // IN_ONLYDIR makes the watch fail when the path has stopped being a directory since the check
    // above.
    if (::inotify_add_watch(fd_, path.constData(), kNameChanges | kFolderGone | IN_ONLYDIR) < 0) {
        Close();
        state_ = TDirMonitorState::WaitFailed;
        return false;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    state_ = TDirMonitorState::Waiting;
    return true;
}

void TDirMonitor::Stop()
{
    Close();
    state_ = TDirMonitorState::Stopped;
}

void TDirMonitor::Close()
{
    if (notifier_) {
        // Deferred deletion because Close can run inside OnReadable, while this notifier is
        // emitting activated; disabling stops further activations until then.
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void TDirMonitor::OnReadable()
{
    if (fd_ < 0)
        return;
    // Aligned so the cast below reads each event header at its natural alignment; one read can
    // return many events.
    alignas(struct inotify_event) char buffer[16 * 1024];
    bool changed = false;
    bool gone = false;
    // Reads until the non-blocking descriptor has nothing left, so a burst becomes one report;
    // EINTR retries.
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            if (event->mask & kFolderGone)
                gone = true;
            else if (event->mask & (kNameChanges | IN_Q_OVERFLOW))
                changed = true;
            // Each record is the fixed header followed by len bytes of padded name.
            at += ssize_t(sizeof(struct inotify_event)) + event->len;
        }
    }
    if (!changed && !gone)
        return;
    // One report per Start: the notification is closed before anybody hears of the change.
    Close();
    // Changed wins over Ended: a file deleted and then the folder removed in one drain gives
    // Changed and ChangeSeen.
    if (changed) {
        state_ = TDirMonitorState::ChangeSeen;
        Q_EMIT Changed();
        return;
    }
    state_ = TDirMonitorState::Stopped;
    Q_EMIT Ended();
}

} // namespace ov::engine
