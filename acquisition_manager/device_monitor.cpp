/*
 * Schedules status polls, reply time-outs and tray blinking purely from clock values. NextWakeMs
 * gives the owner's next timer target, Wake picks which due event to act on, and OnStatusReply or
 * OnStatusFailed close each awaited request and plan the next one. The awaiting flag blocks new
 * polls and blinking until a reply, a failure or the time-out clears it. Command polling shortens
 * the interval for a few polls.
 */
#include "acquisition_manager/device_monitor.h"

#include "foundation/localisation.h"

#include <QElapsedTimer>
#include <QHash>

#include <algorithm>
#include <memory>

namespace ov::acquisition_manager {

TDeviceMonitor::TDeviceMonitor(Clock clock) : clock_(std::move(clock))
{
    // Without an injected clock, time is counted in milliseconds from construction; the shared
    // pointer keeps the timer alive inside the copied lambda.
    if (!clock_) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        clock_ = [timer] { return timer->elapsed(); };
    }
}

qint64 TDeviceMonitor::Now() const
{
    return clock_();
}

void TDeviceMonitor::SetDevices(const QList<TDeviceDisplay>& devices)
{
    // States are matched by device number, so a device whose number changed keeps whatever states
    // the new list carries.
    QHash<int, TDeviceDisplay> old;
    for (const TDeviceDisplay& d : devices_)
        old.insert(d.Record.Number, d);
    devices_ = devices;
    for (TDeviceDisplay& d : devices_) {
        const auto it = old.constFind(d.Record.Number);
        if (it == old.constEnd())
            continue;
        d.InState = it->InState;
        d.OutState = it->OutState;
        d.LostSeconds = it->LostSeconds;
    }
    result_ = TrayImageFor(devices_);
}

void TDeviceMonitor::SetActive(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    awaiting_ = false;
    commandPolling_ = false;
    blinkAt_ = -1;
    blinkPhase_ = false;
    // Starting sets the next poll to the current time, so the first Wake sends at once.
    nextStatusAt_ = active ? Now() : -1;
    lastReplyAt_ = -1;
}

void TDeviceMonitor::ServiceStopped()
{
    SetActive(false);
    ClearStates(devices_);
    for (TDeviceDisplay& d : devices_)
        d.LostSeconds = 0;
    result_ = TrayImage::MainIcon;
}

qint64 TDeviceMonitor::NextWakeMs() const
{
    if (!active_)
        return -1;
    if (awaiting_)
        return sentAt_ + settings_.ReplyTimeoutMs();
    // Example: poll due at 5000 and blink at 4700 gives 4700; with the blink at 5400 it gives
    // 5000, where the poll wins and StatusSent stops the blinking.
    if (blinkAt_ >= 0 && (nextStatusAt_ < 0 || blinkAt_ < nextStatusAt_))
        return blinkAt_;
    return nextStatusAt_;
}

TDeviceMonitor::Action TDeviceMonitor::Wake()
{
    if (!active_)
        return Action::None;
    const qint64 now = Now();
    // While a reply is awaited nothing else happens, neither a new poll nor a blink, until the
    // time-out passes.
    if (awaiting_) {
        if (now < sentAt_ + settings_.ReplyTimeoutMs())
            return Action::None;
        awaiting_ = false;
        ScheduleNext(now);
        return Action::ReplyMissing;
    }
    if (nextStatusAt_ >= 0 && now >= nextStatusAt_) {
        StatusSent();
        return Action::SendStatus;
    }
    if (blinkAt_ >= 0 && now >= blinkAt_) {
        blinkPhase_ = !blinkPhase_;
        blinkAt_ = now + kBlinkMs;
        return Action::ShowTrayImage;
    }
    return Action::None;
}

void TDeviceMonitor::StatusSent()
{
    awaiting_ = true;
    sentAt_ = Now();
    blinkAt_ = -1;
    blinkPhase_ = false;
}

void TDeviceMonitor::CommandSent(CommandKind kind, int device)
{
    commandPolling_ = true;
    commandKind_ = kind;
    commandDevice_ = device;
    commandPolls_ = 0;
    // When a reply is already awaited its time-out stands; the short interval starts from
    // ScheduleNext when that request ends.
    if (!awaiting_)
        nextStatusAt_ = Now() + settings_.CommandPollMs;
}

void TDeviceMonitor::ScheduleNext(qint64 now)
{
    const int interval = commandPolling_ ? settings_.CommandPollMs : settings_.RefreshSeconds * 1000;
    nextStatusAt_ = now + interval;
    if (TrayImageBlinks(result_)) {
        blinkPhase_ = false;
        blinkAt_ = now + kBlinkMs;
    } else {
        blinkAt_ = -1;
        blinkPhase_ = false;
    }
}

TDeviceMonitor::TReplyOutcome TDeviceMonitor::OnStatusReply(const QByteArray& reply)
{
    const qint64 now = Now();
    // A reply with no awaited request still updates the states but does not count as a command
    // poll.
    const bool wasAwaiting = awaiting_;
    awaiting_ = false;
    const TStatusApplied applied = ApplyStatusReply(devices_, reply);
    ++replies_;
    if (applied.Ok) {
        CountLost(now);
        lastReplyAt_ = now;
        result_ = TrayImageFor(devices_);
    }
    if (commandPolling_ && wasAwaiting) {
        ++commandPolls_;
        // After connect the first good reply ends polling; after disconnect polling ends once no
        // addressed device shows a nonzero state. Either way it ends after three polls.
        bool done = commandKind_ == CommandKind::Connect ? applied.Ok : commandPolls_ >= kCommandPollLimit;
        if (!done && applied.Ok && commandKind_ == CommandKind::Disconnect) {
            done = std::none_of(devices_.cbegin(), devices_.cend(), [this](const TDeviceDisplay& d) {
                return (commandDevice_ == 0 || d.Record.Number == commandDevice_) &&
                       (d.InState != 0 || d.OutState != 0);
            });
        }
        if (done || commandPolls_ >= kCommandPollLimit)
            commandPolling_ = false;
    }
    if (active_)
        ScheduleNext(now);
    return {applied.Ok, applied.Changed};
}

void TDeviceMonitor::OnStatusFailed()
{
    if (!awaiting_)
        return;
    awaiting_ = false;
    // A failure counts as a command poll, so three failures also end the short interval.
    if (commandPolling_ && ++commandPolls_ >= kCommandPollLimit)
        commandPolling_ = false;
    if (active_)
        ScheduleNext(Now());
}

void TDeviceMonitor::CountLost(qint64 now)
{
    const double delayMinutes = delay_ ? delay_() : 0;
    // The first reply after activation adds no time, since there is no earlier reply to measure
    // from.
    const double elapsed = lastReplyAt_ < 0 ? 0 : double(now - lastReplyAt_) / 1000.0;
    for (TDeviceDisplay& d : devices_) {
        if (d.FullyConnected() || !d.CountsConnected()) {
            d.LostSeconds = 0;
            continue;
        }
        // A delay of 0.01 minute or less turns notices off, and -1 marks a device already noticed.
        // Example: with a 2-minute delay and polls every 5 s, the reply that takes the counter
        // past 120 s sends the notice.
        if (delayMinutes <= 0.01 || d.LostSeconds < 0)
            continue;
        d.LostSeconds += elapsed;
        if (d.LostSeconds <= delayMinutes * 60)
            continue;
        const QString minutes = QString::number(delayMinutes);
        const QString body =
            d.Attempting()
                ? foundation::Lookup(
                      OV_TEXT("rsDeviceLostConnection", "Connection %s has been lost for %s minute(s)."),
                      {d.Record.DeviceName, minutes})
                : foundation::Lookup(
                      OV_TEXT("rsDeviceWatingConnection",
                              "Connection %s has been lost (waiting client connection) for %s minute(s)."),
                      {d.Record.DeviceName, minutes});
        d.LostSeconds = -1;
        ++notices_;
        if (mailer_)
            mailer_(OV_TR("rsFromLKConnectionLost", "From Lumilink(TM) - Connection Lost"), body);
    }
}

TrayImage TDeviceMonitor::ShownImage() const
{
    return blinkPhase_ ? TrayImage::Image1 : result_;
}

} // namespace ov::acquisition_manager
