/*
 * Runs a verb's reaction to interrupts through a foundation stop-signal object: Poll installs one
 * handler that calls onFirst on the first signal and onNext on each later one, and Handled reports
 * the object's count.
 */
#include "programs/ovtool/ovtool.h"

#include "foundation/stop_signals.h"

namespace ov::tool {

TInterruptGuard::TInterruptGuard() : signals_(std::make_unique<foundation::TStopSignals>()) {}

TInterruptGuard::~TInterruptGuard() = default;

void TInterruptGuard::Poll(std::function<void()> onFirst, std::function<void()> onNext)
{
    signals_->SetHandler([onFirst = std::move(onFirst), onNext = std::move(onNext)](int, int count) {
        if (count == 1)
            onFirst();
        else
            onNext();
    });
}

int TInterruptGuard::Handled() const
{
    return signals_->Count();
}

} // namespace ov::tool
