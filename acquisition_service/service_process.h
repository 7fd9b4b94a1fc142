#pragma once
// The process around the service: running in the background, stopping on signals and telling
// systemd about readiness.
//
// - Daemonize forks before any thread exists; the parent waits until the child reports ready (or
//   fails, or dies) and then exits with 0 (ready) or 1, printing the child's failure text, so a
//   caller that runs `ovdamgrsvc --daemon` knows the service listens when the call returns.
// - TStopSignals turns SIGTERM and SIGINT into a call on the thread that created it (a self-pipe
//   watched by the event loop), so the stop steps run on the service thread, never in a signal
//   handler. SIGPIPE is ignored: a client that vanishes mid-reply must not end the service.
// - NotifySystemd sends a state ("READY=1", "STOPPING=1") to $NOTIFY_SOCKET when it is set.

#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace ov::acquisition_service {

class TDaemonReadiness
{
public:
    // In the child: tells the waiting parent the outcome; both close the channel.
    void Ready();
    void Failed(const QString& reason);
    bool Active() const { return fd_ >= 0; }

private:
    friend bool Daemonize(TDaemonReadiness* readiness);
    int fd_ = -1;
};

// Returns in the child (true), or false when the fork failed; the parent never returns.
bool Daemonize(TDaemonReadiness* readiness);

class TStopSignals
{
public:
    explicit TStopSignals(std::function<void(int signal)> onSignal);
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

private:
    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

bool NotifySystemd(const QByteArray& state);

} // namespace ov::acquisition_service
