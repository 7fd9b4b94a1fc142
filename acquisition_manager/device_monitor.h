#pragma once
// TDeviceMonitor: the Data Acquisition Manager's view of the running devices, without any window
// or timer of its own. Its owner runs one timer to NextWakeMs(), calls Wake() and does what it
// returns (send "S:0", show the tray image again, report a missing reply); it hands every reply
// to OnStatusReply. The clock is injected, so the cycle runs alike under a test's clock.
//
// The cycle, while active (the service runs, devices exist, the editor is closed):
//   - "S:0" every refresh interval; a reply that does not come within the reply time-out
//     (`DeviceConnectAttemptTimeOut` × 1000 + 2000 ms) is a failure ("Unable to connect to
//     Service"): the states stay as they were;
//   - after "T:" the status is polled every 5000 ms until the first reply, after "P:" until no
//     addressed device (0: all) reports a state other than 0, at most 3 polls; then the normal
//     interval again;
//   - while the tray image is image 2 or 3 the timer ticks every 700 ms and each tick swaps the
//     shown image between image 1 and the result, until the next "S:0" is due.
//
// Lost-connection notices: a device that counts as connected but is not fully connected adds
// the time since the previous status reply to its lost counter, when the notice delay (minutes,
// taken only when above 0.01) is set. When the counter exceeds the delay it gets one notice
// ("Connection %s has been lost for %s minute(s)." with a state -1, else the "waiting client
// connection" form) through the mailer, subject "From Lumilink(TM) - Connection Lost", and is not
// counted again until it has been fully connected or disconnected in between. A device that
// does not count as connected (state 0: never started or disconnected) is not a lost connection.

#include "acquisition_manager/device_display.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace ov::acquisition_manager {

inline constexpr int kCommandPollMs = 5000;
inline constexpr int kCommandPollLimit = 3;
inline constexpr int kBlinkMs = 700;

struct TMonitorSettings
{
    int RefreshSeconds = 5;               // `REFRESH_SERVICE_SECOND`, 1..3600
    int DeviceConnectAttemptTimeOut = 10; // seconds, 2..60
    int CommandPollMs = kCommandPollMs;
    int ReplyTimeoutMs() const { return DeviceConnectAttemptTimeOut * 1000 + 2000; }
};

class TDeviceMonitor
{
public:
    using Clock = std::function<qint64()>; // milliseconds, steady
    using Mailer = std::function<void(const QString& subject, const QString& body)>;
    using DelaySource = std::function<double()>; // minutes

    enum class Action { None, SendStatus, ShowTrayImage, ReplyMissing };
    enum class CommandKind { Connect, Disconnect };

    explicit TDeviceMonitor(Clock clock = {});

    void SetSettings(const TMonitorSettings& settings) { settings_ = settings; }
    const TMonitorSettings& Settings() const { return settings_; }
    void SetMailer(Mailer mailer) { mailer_ = std::move(mailer); }
    void SetNoticeDelay(DelaySource delay) { delay_ = std::move(delay); }

    // The device list (a reload keeps the states of devices that remain).
    void SetDevices(const QList<TDeviceDisplay>& devices);
    const QList<TDeviceDisplay>& Devices() const { return devices_; }
    QList<TDeviceDisplay>& MutableDevices() { return devices_; }

    // Starts or stops the cycle. Starting sends "S:0" at the next Wake.
    void SetActive(bool active);
    bool Active() const { return active_; }
    // The service is not running: every device not connected, no tray image of the devices.
    void ServiceStopped();

    // When Wake is due (a clock value), or -1 when nothing is due.
    qint64 NextWakeMs() const;
    Action Wake();
    bool AwaitingReply() const { return awaiting_; }

    // The owner sent "S:0" by itself (Refresh Status): the reply is awaited as for the cycle's own.
    void StatusSent();
    // "T:" or "P:" was sent for `device` (0: all).
    void CommandSent(CommandKind kind, int device);

    struct TReplyOutcome
    {
        bool Ok = false;
        bool Changed = false;
    };
    TReplyOutcome OnStatusReply(const QByteArray& reply);
    // The channel reported a failure for the awaited "S:0" (refused, cut): as a missing reply.
    void OnStatusFailed();

    qint64 NowMs() const { return Now(); }
    TrayImage Result() const { return result_; }
    // The image to show now (image 1 during the blink phase).
    TrayImage ShownImage() const;
    int NoticesSent() const { return notices_; }
    int StatusReplies() const { return replies_; }

private:
    void ScheduleNext(qint64 now);
    void CountLost(qint64 now);
    qint64 Now() const;

    Clock clock_;
    Mailer mailer_;
    DelaySource delay_;
    TMonitorSettings settings_;
    QList<TDeviceDisplay> devices_;
    bool active_ = false;
    bool awaiting_ = false;
    qint64 sentAt_ = 0;
    qint64 nextStatusAt_ = -1;
    qint64 lastReplyAt_ = -1;
    bool commandPolling_ = false;
    CommandKind commandKind_ = CommandKind::Connect;
    int commandDevice_ = 0;
    int commandPolls_ = 0;
    TrayImage result_ = TrayImage::MainIcon;
    bool blinkPhase_ = false;
    qint64 blinkAt_ = -1;
    int notices_ = 0;
    int replies_ = 0;
};

} // namespace ov::acquisition_manager
