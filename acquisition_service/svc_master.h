#pragma once
// TSvcMaster: the data acquisition service itself. It reads the service settings, keeps the device
// table (one entry per `DevCfg` section, in section order, with a running device worker or none),
// and serves the command channel and the status listeners. Everything here runs on the service
// thread; the devices run on their own threads (device_ops.h).
//
// Start: open the command server at `Host`:`Port` (failure fails the start) and on the Unix socket
// `Socket` (a failure there, such as a path too long for a socket, is logged and the service runs
// with the TCP port alone, which then reports status only), load every device
// with the initial flag (only devices with `Autostart` 1 start), then open each status listener
// of "ovdamgrsvc_status" (a failing listener is skipped). The reserved per-device port numbers
// count up from `Port` + 1; a started device reports 0.
//
// Loading (start, and "T:" with a device number or 0 for all) follows the device table rules: a
// connected device is left alone; an entry whose section has gone is marked removed and is left
// out of the status reply; a device that is loaded by "T:" or has `Autostart` 1 replaces its
// earlier worker, which is ended first so that two workers never hold one port; port settings that
// can never work mark the entry start-failed (logged as an error) and it does not start. A device
// with `TransformerBDMode` needs the bidirectional answering, which this service does not offer
// yet: it is reported not ready (In state -1, the reason in the error log) and does not start.
//
// Commands: the Unix socket takes every command; the TCP port answers "S:", "I:" and unknown
// commands, and takes "T:", "P:", "L:" and "C:" only with `AllowTcpControl` 1 (else they are
// dropped and the error log says so: any local user can reach the TCP port).
// "S:", "I:", "T:", "P:" as service_commands.h describes; "L:" and "C:" are accepted and
// do nothing (no bidirectional device ever runs here yet); anything else gets the "not recognised"
// reply; a command with a non-numeric device number is dropped without reply. "P:" of a device that
// was held not ready ends it, so that it reports not running.
//
// Stop: every running device is asked to stop (it closes its ports and logs that the service
// closed them) and the service waits up to 15 seconds for them; with `Logging` 1 the command
// server's trace is appended to "MasterComm.log"; then the servers close.

#include "acquisition_service/command_server.h"
#include "acquisition_service/device_ops.h"
#include "acquisition_service/framing.h"
#include "devices/service_settings.h"

#include <QObject>
#include <QThreadPool>
#include <memory>
#include <optional>
#include <vector>

namespace ov::acquisition_service {

class TSvcMaster : public QObject
{
public:
    explicit TSvcMaster(FramingFactory framing = {}, QObject* parent = nullptr);
    ~TSvcMaster() override;

    bool Start(QString* error);
    void Stop();

    // The command channel's handling of one command; the reply without CR LF, or nothing.
    std::optional<QByteArray> Execute(const QByteArray& command);
    // A status listener's handling: only "S:" and "I:".
    std::optional<QByteArray> ExecuteStatusOnly(const QByteArray& command);
    // The TCP port's handling: control commands only with `AllowTcpControl`.
    std::optional<QByteArray> ExecuteTcp(const QByteArray& command);

    const devices::ServiceSettings& Settings() const { return settings_; }
    quint16 CommandPort() const;
    // True while the Unix socket listens.
    bool SocketListening() const;
    int DeviceCount() const { return int(table_.size()); }

private:
    struct Entry
    {
        std::unique_ptr<TDeviceOps> Worker;
        int Number = 0;
        QString Name;
        int Type = 0;
        bool Autostart = false;
        bool Removed = false;
        bool StartFailed = false;
        devices::DeviceRecord Record;
        bool Running() const { return Worker && Worker->Running(); }
    };

    void LoadDevices(int device, bool initial, bool loadCommand);
    void DisconnectDevices(int device);
    QByteArray StatusReply(int device) const;
    QByteArray InformationReply(int device) const;

    FramingFactory framing_;
    devices::ServiceSettings settings_;
    int nextReservedPort_ = 0;
    std::vector<Entry> table_;
    std::unique_ptr<TCommandServer> server_;
    std::unique_ptr<TCommandServer> socket_;
    qint64 lastRefusalLogMs_ = -1;
    std::vector<std::unique_ptr<TCommandServer>> listeners_;
    QThreadPool pingPool_;
    bool stopped_ = false;
};

} // namespace ov::acquisition_service
