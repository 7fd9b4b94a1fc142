#pragma once
// SIGTERM and SIGINT (Ctrl-C) turned into calls on the event loop of the thread that creates a
// TStopSignals.
//
// The handlers are installed at construction and only write the signal number into a self-pipe
// (async-signal-safe); the event loop reads the pipe and calls the handler once per signal, in
// order, with the signal and how many signals arrived since construction (1 for the first). A
// program that must not lose a signal during its start-up creates the object first and sets the
// handler once it can act: signals that arrive before stay in the pipe until the event loop runs.
// Destruction restores the handlers that were installed before.
//
// One instance at a time per process (the handlers are process-wide).

#include <QSocketNotifier>

#include <csignal>
#include <functional>
#include <memory>

namespace ov::foundation {

class TStopSignals
{
public:
    using Handler = std::function<void(int signal, int count)>;

    explicit TStopSignals(Handler handler = {});
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // False when the pipe or a handler could not be set up; signals then keep their old effect.
    bool Installed() const { return installed_; }
    void SetHandler(Handler handler);
    int Count() const { return count_; }

private:
    void Drain();

    Handler handler_;
    bool installed_ = false;
    int count_ = 0;
    struct sigaction oldTerm_ = {};
    struct sigaction oldInt_ = {};
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace ov::foundation
