#include "foundation/stop_signals.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ov::foundation {
namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TStopSignals::TStopSignals(Handler handler) : handler_(std::move(handler))
{
    // The pipe is kept for the life of the process: a later instance reuses it.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, &oldTerm_) != 0)
        return;
    if (::sigaction(SIGINT, &action, &oldInt_) != 0) {
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
        return;
    }
    installed_ = true;
    // Bytes of an earlier instance's signals are not this one's.
    unsigned char byte = 0;
    while (::read(signalPipe[0], &byte, 1) == 1) {
    }
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    notifier_->setEnabled(bool(handler_));
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { Drain(); });
}

TStopSignals::~TStopSignals()
{
    notifier_.reset();
    if (!installed_)
        return;
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    ::sigaction(SIGINT, &oldInt_, nullptr);
}

void TStopSignals::SetHandler(Handler handler)
{
    handler_ = std::move(handler);
    if (notifier_)
        notifier_->setEnabled(bool(handler_));
}

void TStopSignals::Drain()
{
    // Without a handler the signals wait in the pipe until one is set.
    if (!handler_) {
        notifier_->setEnabled(false);
        return;
    }
    unsigned char byte = 0;
    while (::read(signalPipe[0], &byte, 1) == 1) {
        ++count_;
        if (handler_)
            handler_(int(byte), count_);
    }
}

} // namespace ov::foundation
