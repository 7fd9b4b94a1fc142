#include "programs/ovtool/ovtool.h"

#include <QTimer>

#include <atomic>

namespace ov::tool {
namespace {

// Signal handlers may only touch lock-free atomics; the event loop does the rest.
std::atomic<int> interrupts{0};

void OnInterrupt(int)
{
    interrupts.fetch_add(1);
}

} // namespace

TInterruptGuard::TInterruptGuard()
{
    interrupts = 0;
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
}

TInterruptGuard::~TInterruptGuard()
{
    poll_.reset();
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
}

void TInterruptGuard::Poll(std::function<void()> onFirst, std::function<void()> onNext)
{
    poll_ = std::make_unique<QTimer>();
    QObject::connect(poll_.get(), &QTimer::timeout, poll_.get(),
                     [this, onFirst = std::move(onFirst), onNext = std::move(onNext)] {
                         const int seen = interrupts.load();
                         if (seen == handled_)
                             return;
                         handled_ = seen;
                         if (seen == 1)
                             onFirst();
                         else
                             onNext();
                     });
    poll_->start(100);
}

} // namespace ov::tool
