// The Data Acquisition Manager's device display and refresh cycle: status replies to states,
// circles, hints and tray images; the command polls, the blinking and the lost-connection
// notices under an injected clock.

#include "acquisition_manager/device_monitor.h"

#include <gtest/gtest.h>

namespace ov::acquisition_manager {
namespace {

// Builds a display entry with only the device number, the name and UseOutput set. A device with
// UseOutput gets hints of the form "In: … - Out: …", while one without it shows a single state, as
// the end of the reply test shows.
TDeviceDisplay Device(int number, const QString& name, bool dataTap = false)
{
    TDeviceDisplay d;
    d.Record.Number = number;
    d.Record.DeviceName = name;
    d.Record.UseOutput = dataTap;
    return d;
}

// Device 1 "Alpha" has no Out side and device 2 "Tap" is a data tap. Replies are matched to these
// by the number in each entry, not by list position.
QList<TDeviceDisplay> TwoDevices()
{
    return {Device(1, QStringLiteral("Alpha")), Device(2, QStringLiteral("Tap"), true)};
}

// One table row: the raw reply, the expected Ok flag, the In state of device 1, the In and Out
// states of device 2, both circles, and device 2's row hint and tray line. The last field is the
// tray image for the whole list.
struct ReplyCase
{
    const char* Reply;
    bool Ok;
    int In1, In2, Out2;
    CircleColour Circle1, Circle2;
    const char* Hint2;
    const char* Tray2;
    TrayImage Image;
};

TEST(DeviceDisplay, StatusRepliesGiveStatesCirclesHintsAndTrayImage)
{
    // Entries are split on "|" and fields on ":"; the first three fields read as device number, In
    // state and Out state. The third case lists device 2 first and still sets device 1 to 2, so
    // matching is by number. Per the table, 1 gives green, 2 yellow and -1 red, and an entry for
    // an unknown number (9) changes nothing. In -1 on device 1 gives Image3, while Out -1 on the
    // tap with device 1 at 2 gives Image2.
    const ReplyCase cases[] = {
        {"1:1:0:0:10:0:0:0|2:1:1:0:0:0:0:0", true, 1, 1, 1, CircleColour::Green, CircleColour::Green,
         "Tap - In: Connected - Out: Connected", "Tap - Connected", TrayImage::Image1},
        // A trailing "|" is read as well.
        {"1:1:0:0:0:0:0:0|2:1:2:0:0:0:0:0|", true, 1, 1, 2, CircleColour::Green, CircleColour::Yellow,
         "Tap - In: Connected - Out: Server port opened, awaiting client connection",
         "Tap - Waiting client connection", TrayImage::Image2},
        {"2:0:-1:0:0:0:0:0|1:2:0:0:0:0:0:0", true, 2, 0, -1, CircleColour::Yellow, CircleColour::Red,
         "Tap - In: Not connected - Out: Attempting to connect", "Tap - Attempting to connect",
         TrayImage::Image2},
        {"1:-1:0:0:0:0:0:0|2:1:1:0:0:0:0:0", true, -1, 1, 1, CircleColour::Red, CircleColour::Green,
         "Tap - In: Connected - Out: Connected", "Tap - Connected", TrayImage::Image3},
        // No devices in the service, and a device the window does not know.
        {"0:0:0:0:0:0:0:0", true, 0, 0, 0, CircleColour::None, CircleColour::None,
         "Tap - In: Not connected - Out: Not connected", "Tap - Not connected", TrayImage::MainIcon},
        {"9:1:1:0:0:0:0:0", true, 0, 0, 0, CircleColour::None, CircleColour::None,
         "Tap - In: Not connected - Out: Not connected", "Tap - Not connected", TrayImage::MainIcon},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.Reply);
        // A fresh list for each case, so states from an earlier reply cannot carry over.
        QList<TDeviceDisplay> devices = TwoDevices();
        const TStatusApplied applied = ApplyStatusReply(devices, c.Reply);
        EXPECT_EQ(applied.Ok, c.Ok);
        EXPECT_EQ(devices[0].InState, c.In1);
        EXPECT_EQ(devices[1].InState, c.In2);
        EXPECT_EQ(devices[1].OutState, c.Out2);
        EXPECT_EQ(CircleFor(devices[0]), c.Circle1);
        EXPECT_EQ(CircleFor(devices[1]), c.Circle2);
        EXPECT_EQ(RowHint(devices[1]), QString::fromUtf8(c.Hint2));
        EXPECT_EQ(TrayHintLine(devices[1]), QString::fromUtf8(c.Tray2));
        EXPECT_EQ(TrayImageFor(devices), c.Image);
    }
    // A device without an Out side shows only its In state in the hint; state 2 reads as the
    // server-port wording.
    QList<TDeviceDisplay> one{Device(1, QStringLiteral("Alpha"))};
    ApplyStatusReply(one, "1:2:0:0:0:0:0:0");
    EXPECT_EQ(RowHint(one[0]), QStringLiteral("Alpha - Server port opened, awaiting client connection"));
}

TEST(DeviceDisplay, GarbageKeepsTheLastStates)
{
    // Each reply is malformed in one way: empty, too few fields, the service's echo of an unknown
    // command, a non-numeric state, or an empty entry between two "|". A single trailing "|" is
    // accepted by the test above.
    for (const char* reply : {"", "1:1", "Command: S:xCommand not recognised - try again!", "1:a:0:0:0:0:0:0",
                              "1:1:0:0:0:0:0:0||2:1:0:0:0:0:0:0"}) {
        SCOPED_TRACE(reply);
        QList<TDeviceDisplay> devices = TwoDevices();
        // A known prior state, so the test can see that a rejected reply leaves the states as they
        // were.
        devices[0].InState = 1;
        EXPECT_FALSE(ApplyStatusReply(devices, reply).Ok);
        EXPECT_EQ(devices[0].InState, 1);
    }
}

// Test clock that the monitor reads through Fn. The lambda captures this, so the Clock must
// outlive every monitor built from it. Tests move Now forward by hand from 1000.
class Clock
{
public:
    qint64 Now = 1000;
    TDeviceMonitor::Clock Fn()
    {
        return [this] { return Now; };
    }
};

// One notice as handed to the mailer callback.
struct Mail
{
    QString Subject;
    QString Body;
};

// Runs the cycle to its next wake-up.
TDeviceMonitor::Action Step(TDeviceMonitor& m, Clock& clock)
{
    // A negative wake time means nothing is scheduled, as after ServiceStopped; here it counts as
    // a failure. The max keeps the clock from going back when a wake is already due.
    const qint64 next = m.NextWakeMs();
    EXPECT_GE(next, 0);
    clock.Now = std::max(clock.Now, next);
    return m.Wake();
}

TEST(DeviceMonitor, PollsAfterCommandsBlinksAndTimesOut)
{
    Clock clock;
    TDeviceMonitor m(clock.Fn());
    // {5, 10}: the 5 s refresh interval gives the 5000 ms polls below. The 10 gives the 12000 ms
    // missing-reply limit (10 × 1000 + 2000).
    m.SetSettings({5, 10});
    m.SetDevices(TwoDevices());
    m.SetActive(true);
    // The first wake after activation asks for status straight away.
    EXPECT_EQ(Step(m, clock), TDeviceMonitor::Action::SendStatus);
    m.OnStatusReply("1:0:0:0:0:0:0:0|2:0:0:0:0:0:0:0");
    EXPECT_EQ(m.NextWakeMs(), clock.Now + 5000);

    // "T:": polls every 5000 ms until the first reply, then the normal interval.
    m.CommandSent(TDeviceMonitor::CommandKind::Connect, 1);
    const qint64 sent = clock.Now;
    // After a command the poll comes 5000 ms later; with a 5 s interval the two gaps coincide, and
    // the disconnect test tells them apart.
    EXPECT_EQ(Step(m, clock), TDeviceMonitor::Action::SendStatus);
    EXPECT_EQ(clock.Now, sent + 5000);
    m.OnStatusReply("1:-1:0:0:0:0:0:0|2:0:0:0:0:0:0:0");
    // Device 1 In at -1 makes the tray result Image3.
    EXPECT_EQ(m.Result(), TrayImage::Image3);
    // Image 3 blinks with image 1 every 700 ms until the refresh interval has passed.
    const qint64 replied = clock.Now;
    EXPECT_EQ(Step(m, clock), TDeviceMonitor::Action::ShowTrayImage);
    EXPECT_EQ(clock.Now, replied + 700);
    EXPECT_EQ(m.ShownImage(), TrayImage::Image1);
    EXPECT_EQ(Step(m, clock), TDeviceMonitor::Action::ShowTrayImage);
    EXPECT_EQ(m.ShownImage(), TrayImage::Image3);
    // Two blink steps have already run. Blinks at 700, 1400, …, 4900 ms after the reply make 7,
    // and the wake at 5000 ms is the next status poll.
    int ticks = 2;
    TDeviceMonitor::Action a;
    while ((a = Step(m, clock)) == TDeviceMonitor::Action::ShowTrayImage)
        ++ticks;
    EXPECT_EQ(a, TDeviceMonitor::Action::SendStatus);
    EXPECT_EQ(clock.Now, replied + 5000);
    EXPECT_EQ(ticks, 7);

    // No reply within DeviceConnectAttemptTimeOut × 1000 + 2000 ms.
    EXPECT_EQ(Step(m, clock), TDeviceMonitor::Action::ReplyMissing);
    // The poll at replied + 5000 got no OnStatusReply, so the missing-reply wake falls 12000 ms
    // after it.
    EXPECT_EQ(clock.Now, replied + 5000 + 12000);
    EXPECT_EQ(m.Devices()[0].InState, -1);

    // Stopping the service clears the schedule (-1), resets device states to 0 and brings back the
    // main icon.
    m.ServiceStopped();
    EXPECT_EQ(m.NextWakeMs(), -1);
    EXPECT_EQ(m.Devices()[0].InState, 0);
    EXPECT_EQ(m.Result(), TrayImage::MainIcon);
}

TEST(DeviceMonitor, DisconnectPollsUntilTheDeviceLetsGoAtMostThreeTimes)
{
    for (const bool letsGo : {false, true}) {
        SCOPED_TRACE(letsGo);
        Clock clock;
        TDeviceMonitor m(clock.Fn());
        // A 7 s interval differs from the 5000 ms command poll, so any other gap shows that
        // command polling has ended.
        m.SetSettings({7, 10});
        m.SetDevices(TwoDevices());
        m.SetActive(true);
        ASSERT_EQ(Step(m, clock), TDeviceMonitor::Action::SendStatus);
        m.OnStatusReply("1:1:0:0:0:0:0:0");
        m.CommandSent(TDeviceMonitor::CommandKind::Disconnect, 0);
        int polls = 0;
        for (;;) {
            const qint64 before = clock.Now;
            ASSERT_EQ(Step(m, clock), TDeviceMonitor::Action::SendStatus);
            // A gap other than 5000 ms is the normal 7 s poll; it is not counted.
            if (clock.Now - before != 5000)
                break;
            ++polls;
            // With letsGo the second reply shows device 1 at 0, which ends the command polls after
            // 2. Otherwise device 1 stays at 1 and polling stops after the third.
            m.OnStatusReply(letsGo && polls == 2 ? "1:0:0:0:0:0:0:0" : "1:1:0:0:0:0:0:0");
        }
        EXPECT_EQ(polls, letsGo ? 2 : 3);
    }
}

TEST(DeviceMonitor, OneNoticePerLoss)
{
    Clock clock;
    QList<Mail> mails;
    // Delay in minutes, read through the callback, so changing it later reaches the monitor.
    double delay = 1; // minute
    TDeviceMonitor m(clock.Fn());
    m.SetSettings({5, 10});
    m.SetMailer([&mails](const QString& s, const QString& b) { mails.append({s, b}); });
    m.SetNoticeDelay([&delay] { return delay; });
    m.SetDevices(TwoDevices());
    m.SetActive(true);

    // Advances the clock wake by wake until at least ms have passed, answering every status
    // request with the same reply. Blink and missing-reply wakes just pass, and the last step may
    // overshoot the end.
    auto runFor = [&](qint64 ms, const QByteArray& reply) {
        const qint64 end = clock.Now + ms;
        while (clock.Now < end) {
            if (Step(m, clock) == TDeviceMonitor::Action::SendStatus)
                m.OnStatusReply(reply);
        }
    };
    // Attempting for longer than the delay: one notice, however long it lasts.
    runFor(59000, "1:-1:0:0:0:0:0:0|2:0:0:0:0:0:0:0");
    // 59 s of Attempting (-1) is still under the 1-minute delay.
    EXPECT_TRUE(mails.isEmpty());
    runFor(10 * 60000, "1:-1:0:0:0:0:0:0|2:0:0:0:0:0:0:0");
    // Ten more minutes in the same lost state still give only the one notice.
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].Subject, QStringLiteral("From Lumilink(TM) - Connection Lost"));
    // The body carries the device name and the delay as configured, in minutes.
    EXPECT_EQ(mails[0].Body, QStringLiteral("Connection Alpha has been lost for 1 minute(s)."));

    // Connected in between: a second loss gives a second notice; the data tap waiting for its Out
    // client gives the waiting form. A device not started (state 0) is no loss.
    runFor(20000, "1:1:0:0:0:0:0:0|2:0:0:0:0:0:0:0");
    // Device 2 now reports Out 2 (awaiting a client) while connected on In, which counts as a loss
    // with its own wording. Earlier its 0 states did not.
    runFor(3 * 60000, "1:-1:0:0:0:0:0:0|2:1:2:0:0:0:0:0");
    ASSERT_EQ(mails.size(), 3);
    EXPECT_EQ(mails[1].Body, QStringLiteral("Connection Alpha has been lost for 1 minute(s)."));
    EXPECT_EQ(mails[2].Body,
              QStringLiteral("Connection Tap has been lost (waiting client connection) for 1 minute(s)."));

    // A delay of 0.01 minutes or less switches notices off.
    delay = 0.01;
    // Both devices reconnect first, so a new loss would start afresh.
    runFor(20000, "1:1:0:0:0:0:0:0|2:1:1:0:0:0:0:0");
    runFor(5 * 60000, "1:-1:0:0:0:0:0:0|2:0:0:0:0:0:0:0");
    // Notices are off, so five minutes of loss add nothing, and the monitor's own count agrees.
    EXPECT_EQ(mails.size(), 3);
    EXPECT_EQ(m.NoticesSent(), 3);
}

} // namespace
} // namespace ov::acquisition_manager
