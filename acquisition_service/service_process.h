#pragma once
// The process around the service: running in the background, stopping on signals and telling
// systemd about readiness.
//
// - Daemonize forks before any thread exists; the parent waits until the child reports ready (or
//   fails, or dies) and then exits with 0 (ready) or 1, printing the child's failure text, so a
//   caller that runs `ovdamgrsvc --daemon` knows the service listens when the call returns.
// - IgnoreBrokenPipes: a client that vanishes mid-reply must not end the service. (SIGTERM and
//   SIGINT reach the service thread through foundation's TStopSignals.)
// - NotifySystemd sends a state ("READY=1", "STOPPING=1") to $NOTIFY_SOCKET when it is set.

#include <QString>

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

void IgnoreBrokenPipes();

bool NotifySystemd(const QByteArray& state);

} // namespace ov::acquisition_service
