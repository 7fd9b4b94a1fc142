#pragma once
// TDeviceOps: one running device. Each device has its own worker thread with its own event loop,
// which owns the device's ports (In and, for a data tap, Out), its reconnection and ping timers and
// its framing sink; the service thread only creates, starts, disconnects and stops the device and
// reads its states and byte counters, which are atomics.
//
// Ports by device type: TCP/IP (0) as client (port type 0) or listening server (1); serial (1) with
// baud rate, data bits, stop bits, parity (0 even, 1 odd, 2 none, 3 mark, 4 space) and flow control
// (0 none, 1 Xon/Xoff, 2 RTS/CTS); network tap (2), a passive capture (packet_monitor.h). A TCP/IP
// or serial device with `UseOutput` is a data tap: its Out port faces a downstream system and bytes
// pass between In and Out unchanged and in order.
//
// States of each port: 0 not connected, -1 connecting or lost (a reconnection is pending), 1
// connected, 2 listening (no client yet). A listening port serves one client at a time and stays
// open: a client that connects meanwhile waits until the first leaves, and when a client leaves
// the port is back at 2 at once and takes the next (instruments that open one connection per
// session connect again right away). Ports that fail to open, and lost connections of other
// ports, are retried every `ReconnectTimerInterval` seconds (at least 1) without limit. A connected
// TCP port is pinged every `PortPingInterval` seconds (0: never); when `PortPingFailureThreshold`
// pings in a row go unanswered the port counts as lost. Pings run on a thread pool, never on the
// device's or the service's thread.
//
// Log entries follow the device log rules of device_log.h. Repeated errors, losses and failed
// reconnection attempts are logged once per 100 occurrences (counted since the last connection),
// and the first success after retries is logged as an error entry, so the error log shows both
// ends of an outage in a bounded number of lines.
//
// Lifecycle: created suspended by the service thread, Resume starts the thread; RequestDisconnect
// ("P:") and RequestStop (service stop) close the ports, log the disconnection and end the thread.
// A device that is not started (a bidirectional device whose answering is not ready) shows In state
// -1 until it is stopped.

#include "acquisition_service/framing.h"
#include "devices/device_record.h"
#include "devices/device_replies.h"

#include <QString>
#include <atomic>
#include <memory>

class QThreadPool;

namespace ov::acquisition_service {

struct DeviceOpsSettings
{
    devices::DeviceRecord Record;
    devices::ServiceSettings Service;
    QString DeviceLogsFolder;
    QString InSerialPath; // device paths of the serial ports (serial devices)
    QString OutSerialPath;
    int ReservedPort = 0;
    FramingFactory Framing;          // empty: TRawTraceSink
    QThreadPool* PingPool = nullptr; // empty: the global pool
    int PingReplyTimeoutMs = 5000;
    std::shared_ptr<TBDRequests> BDRequests; // "L:" and "C:" of bidirectional devices
};

// Shared between the service thread and the worker.
struct DeviceOpsState
{
    std::atomic<int> InState{0};
    std::atomic<int> OutState{0};
    std::atomic<qint64> BytesReceived{0};
    std::atomic<qint64> BytesPolled{0};
    std::atomic<qint64> BytesOutToIn{0};
    std::atomic<qint64> BytesInToOut{0};
    std::atomic<int> ReservedPort{0};
    std::atomic<bool> DisconnectRequested{false};
    std::atomic<bool> StopRequested{false};
    std::atomic<bool> Started{false};
    std::atomic<bool> Ended{false};
};

class TDeviceOps
{
public:
    explicit TDeviceOps(DeviceOpsSettings settings);
    // Stops the worker when it runs and waits for its thread.
    ~TDeviceOps();
    TDeviceOps(const TDeviceOps&) = delete;
    TDeviceOps& operator=(const TDeviceOps&) = delete;

    // The port settings of a record that can never work (unknown type, a TCP port outside
    // 1..65535, impossible serial settings); empty when they are usable.
    static QString PortSettingsProblem(const devices::DeviceRecord& record);

    // A device that must not start: In state -1 until stopped.
    void HoldNotReady();
    void Resume();
    void RequestDisconnect();
    void RequestStop();
    // Waits for the worker thread to end; true when it has (or never started).
    bool WaitEnded(int timeoutMs);

    // Exists and has not ended (a held device counts as running, as it is not ended).
    bool Running() const;
    // In at least 1 and, for a data tap, Out at least 1.
    bool Connected() const;
    bool IsDataTap() const;
    devices::DeviceStatus Status() const;
    const devices::DeviceRecord& Record() const { return settings_.Record; }
    int ReservedPort() const { return state_->ReservedPort.load(); }

private:
    // Ends the worker thread (or, for a device held back at start, marks it ended at once).
    void EndWorker();
    class Thread;
    DeviceOpsSettings settings_;
    std::shared_ptr<DeviceOpsState> state_;
    std::shared_ptr<struct DeviceMailbox> mailbox_;
    std::unique_ptr<Thread> thread_;
    bool held_ = false;
};

} // namespace ov::acquisition_service
