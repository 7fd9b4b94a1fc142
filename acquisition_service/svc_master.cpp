/*
 * Runs the service's device table and its command endpoints. Start reads the main settings, opens
 * the TCP command server, then the control socket and the status listeners, and loads the
 * autostart devices. Stop asks every worker to stop, waits against one shared deadline, writes the
 * command traces and releases everything. Commands come from the socket into Execute, from the TCP
 * port into ExecuteTcp and from the listeners into ExecuteStatusOnly; each entry point narrows
 * what its callers may do. Each entry holds the last record read for a device number and at most
 * one worker.
 */
#include "acquisition_service/svc_master.h"

#include "acquisition_service/bd_manager.h"
#include "delivery/import_host.h"
#include "devices/checksum.h"
#include "devices/device_log.h"
#include "devices/device_paths.h"
#include "devices/service_commands.h"
#include "foundation/ini_manager2.h"
#include "foundation/program_folder.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QSet>

#include <algorithm>
#include <cstdio>

namespace ov::acquisition_service {

using namespace ov::devices;
namespace {

// This bounds the wait for one worker to end before its reload; Stop instead shares kStopWaitMs
// among all workers.
constexpr int kWorkerEndMs = 10000;
constexpr int kStopWaitMs = 15000;

void Warn(const QString& text)
{
    std::fprintf(stderr, "ovdamgrsvc: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

TSvcMaster::TSvcMaster(FramingFactory framing, QObject* parent)
    : QObject(parent), framing_(std::move(framing))
{
    // Ping checks block for up to 5 s per ping; each runs on its own pool thread so that many
    // unanswered checks at once do not queue behind each other.
    pingPool_.setMaxThreadCount(256);
    // Idle pool threads end after 30 s; at 512 KiB each, 256 threads take at most 128 MiB of
    // stack.
    pingPool_.setExpiryTimeout(30000);
    pingPool_.setStackSize(512 * 1024);
}

TSvcMaster::~TSvcMaster()
{
    Stop();
}

quint16 TSvcMaster::CommandPort() const
{
    return server_ ? server_->ListeningPort() : 0;
}

bool TSvcMaster::SocketListening() const
{
    return socket_ && socket_->Listening();
}

bool TSvcMaster::Start(QString* error)
{
    // Cleared first so that Stop takes effect again after a later Start.
    stopped_ = false;
    foundation::TINIManager2 mainSettings(foundation::MainSettingsPath());
    settings_ = ReadServiceSettings(mainSettings);
    // Started workers take the ports after the command port in load order: with Port 5000, the
    // first gets 5001 and the next 5002.
    nextReservedPort_ = settings_.Port + 1;
    // 0 stands for a Port value that is not a port number, as the error text reports; PortText
    // keeps what was written.
    if (settings_.Port == 0) {
        if (error)
            *error = QStringLiteral("Port %1 of [MasterComm] is not a port number").arg(settings_.PortText);
        return false;
    }

    CommandServerOptions options;
    options.Host = settings_.Host;
    options.Port = settings_.Port;
    options.AllowRemotePeers = settings_.AllowRemoteClients;
    options.Trace = settings_.Logging;
    options.IdleMs = settings_.IdleClientTimeout * 1000;
    server_ =
        std::make_unique<TCommandServer>(options, [this](const QByteArray& c) { return ExecuteTcp(c); });
    // Failing to open the TCP port fails the whole start; nothing else has been opened yet.
    if (!server_->Open(error)) {
        server_.reset();
        return false;
    }
    // The control channel; opened after the TCP port, so that a second instance (whose port is
    // taken) never touches the socket of the running one.
    CommandServerOptions socketOptions = options;
    socketOptions.SocketPath = settings_.Socket;
    socket_ =
        std::make_unique<TCommandServer>(socketOptions, [this](const QByteArray& c) { return Execute(c); });
    QString socketError;
    // A control socket that cannot be opened is not fatal: the service runs on, taking commands
    // only over TCP.
    if (!socket_->Open(&socketError)) {
        socket_.reset();
        Warn(socketError + QStringLiteral(": the TCP port reports status only"));
        TDeviceLog(DeviceLogsFolder(), 0, 0).Error(QStringLiteral("rsCommandSocketNotOpened;") + socketError);
    }

    // Device 0 with initial set clears the table and reads every section; with loadCommand false
    // only Autostart devices get a worker.
    LoadDevices(0, true, false);

    for (const StatusListenerSettings& s : ReadStatusListeners(StatusListenerFilePath())) {
        CommandServerOptions lo;
        lo.Host = s.Host;
        lo.Port = s.Port;
        lo.AllowRemotePeers = true;
        lo.IdleMs = settings_.IdleClientTimeout * 1000;
        auto listener = std::make_unique<TCommandServer>(
            lo, [this](const QByteArray& c) { return ExecuteStatusOnly(c); });
        QString listenerError;
        // A listener with no valid port, or one that fails to open, is skipped with a warning; the
        // others still open.
        if (s.Port == 0 || !listener->Open(&listenerError)) {
            Warn(QStringLiteral("status listener [%1] not opened: %2")
                     .arg(s.Section, s.Port == 0 ? QStringLiteral("no valid Port") : listenerError));
            continue;
        }
        listeners_.push_back(std::move(listener));
    }
    return true;
}

void TSvcMaster::Stop()
{
    // Returns when already stopped or never started, so the destructor after an explicit Stop does
    // nothing more.
    if (stopped_ || !server_)
        return;
    stopped_ = true;
    // All stops are requested before any wait, so workers wind down in parallel; the 15 s deadline
    // then bounds the whole wait, not each worker's.
    for (Entry& e : table_) {
        if (e.Running())
            e.Worker->RequestStop();
    }
    const QDeadlineTimer deadline(kStopWaitMs);
    for (Entry& e : table_) {
        // Later workers get only what is left of the deadline, 0 once it has passed.
        if (e.Worker && !e.Worker->WaitEnded(int(qMax<qint64>(0, deadline.remainingTime()))))
            Warn(QStringLiteral("device %1 did not stop in time").arg(e.Number));
    }
    if (settings_.Logging) {
        QStringList lines = server_->TakeTrace();
        if (socket_) {
            lines += socket_->TakeTrace();
            // Both traces in time order (each line begins with its time).
            std::stable_sort(lines.begin(), lines.end(),
                             [](const QString& a, const QString& b) { return a.left(23) < b.left(23); });
        }
        if (!lines.isEmpty() &&
            !AppendToFile(MasterCommLogPath(),
                          lines.join(QStringLiteral("\r\n")).toUtf8() + QByteArrayLiteral("\r\n")))
            Warn(QStringLiteral("cannot write %1").arg(MasterCommLogPath()));
    }
    server_->Close();
    if (socket_)
        socket_->Close();
    socket_.reset();
    listeners_.clear();
    // Ended workers are released here; a worker that did not end in time is waited for by its
    // destructor.
    table_.clear();
    // Waits up to 10 s for ping checks that are still blocking in the pool.
    pingPool_.waitForDone(10000);
}

void TSvcMaster::LoadDevices(int device, bool initial, bool loadCommand)
{
    const QString path = DevCfgPath();
    foundation::TINIManager2 store(path);
    QStringList sections;
    QList<int> numbers;
    // A missing DevCfg quietly means no devices, and any other unreadable state warns. Either way
    // numbers stays empty, so every existing entry is marked Removed below.
    if (const DevCfgState state = CheckDevCfg(path); state == DevCfgState::Readable) {
        for (const QString& section : store.ReadSections()) {
            if (const auto n = DeviceNumberOfSection(section)) {
                sections.append(section);
                numbers.append(*n);
            }
        }
    } else if (state != DevCfgState::Missing) {
        Warn(QStringLiteral("%1 cannot be read: no devices").arg(path));
    }
    foundation::TINIManager2 mainSettings(foundation::MainSettingsPath());

    // initial rebuilds the table from scratch; otherwise entries stay, and those whose section
    // vanished are only marked Removed, keeping their workers.
    if (initial)
        table_.clear();
    const QSet<int> present(numbers.begin(), numbers.end());
    for (Entry& e : table_) {
        if (!present.contains(e.Number))
            e.Removed = true;
    }

    for (qsizetype i = 0; i < sections.size(); ++i) {
        const int n = numbers[i];
        // A nonzero device reloads only that number; every other entry is left as it is.
        if (device != 0 && device != n)
            continue;
        Entry* entry = nullptr;
        for (Entry& e : table_) {
            if (e.Number == n)
                entry = &e; // the last one
        }
        if (!entry) {
            table_.emplace_back();
            entry = &table_.back();
        }
        // A connected device is not reloaded: the manager disconnects it first.
        if (entry->Running() && entry->Worker->Connected())
            continue;

        DeviceRecord record = ReadServiceDevice(store, sections[i]);
        entry->Removed = false;
        entry->StartFailed = false;
        entry->Number = n;
        entry->Name = record.DeviceName;
        entry->Type = record.DeviceType;
        entry->Autostart = record.Autostart;
        entry->Record = record;
        // The entry's record is refreshed even when no worker is started, so information replies
        // show the current settings of a device that is not autostarted.
        if (!loadCommand && !record.Autostart)
            continue;

        if (entry->Worker) {
            // A running but not connected worker is asked to disconnect and given 10 s; it is
            // reset even if that wait timed out.
            if (entry->Worker->Running()) {
                entry->Worker->RequestDisconnect();
                if (!entry->Worker->WaitEnded(kWorkerEndMs))
                    Warn(QStringLiteral("device %1 did not end before its reload").arg(n));
            }
            entry->Worker.reset();
        }

        const TDeviceLog log(DeviceLogsFolder(), n, record.WriteLog);
        DeviceOpsSettings ops;
        ops.Record = record;
        ops.Service = settings_;
        ops.DeviceLogsFolder = DeviceLogsFolder();
        ops.Framing = framing_;
        ops.PingPool = &pingPool_;
        // For serial devices the COM port numbers are turned into device paths from the main
        // settings; the output port is set only with UseOutput.
        if (record.DeviceType == kDeviceTypeSerial) {
            ops.InSerialPath = SerialPortPath(mainSettings, record.In.COMPort);
            if (record.UseOutput)
                ops.OutSerialPath = SerialPortPath(mainSettings, record.Out.COMPort);
        }

        if (!record.TransformerBDMode.isEmpty()) {
            // A BD device that cannot start still gets a worker, held not ready, instead of none.
            if (!StartBDDevice(record, log)) {
                entry->Worker = std::make_unique<TDeviceOps>(std::move(ops));
                entry->Worker->HoldNotReady();
                continue;
            }
            // StartBDDevice may have rewritten the record, so both the entry and the worker's
            // settings take the changed copy.
            entry->Record = record;
            ops.Record = record;
            ops.BDRequests = bdRequests_;
        }

        // The port is taken before the settings check, so a device that fails the check still uses
        // up a number.
        ops.ReservedPort = nextReservedPort_++;
        if (const QString problem = TDeviceOps::PortSettingsProblem(record); !problem.isEmpty()) {
            // A port problem leaves the entry without a worker and marked StartFailed; the log
            // entry is the problem text, a semicolon and the device name.
            entry->StartFailed = true;
            log.Error(problem + QLatin1Char(';') + record.DeviceName);
            continue;
        }
        entry->Worker = std::make_unique<TDeviceOps>(std::move(ops));
        entry->Worker->Resume();
    }
}

bool TSvcMaster::StartBDDevice(DeviceRecord& record, const TDeviceLog& log)
{
    // The worker makes its own manager (the component's process belongs to its thread); this one
    // only tells whether the device can start.
    TBDManager check(
        TBDOptions{RegisteredImportLibrary(), delivery::ImportHostPath(), settings_.ImportTimeOut});
    check.Create(record.TXMLFile, record.ImportConnectionString);
    const QString prefix =
        QStringLiteral("rsErrorOccurredStartingBDDevice;") + record.DeviceName + QLatin1Char(';');
    // Three readiness checks run in order, each logging under the same prefix and stopping at the
    // first failure.
    if (!check.ImportReady()) {
        QString error = check.LastImportError();
        // The error carries the ImportDLLError: prefix once, whether or not the manager's text
        // already had it.
        if (!error.startsWith(QLatin1String("ImportDLLError:")))
            error.prepend(QStringLiteral("ImportDLLError:"));
        log.Error(prefix + QLatin1String(kImportDLLNotReady) + QLatin1Char('-') + error);
        return false;
    }
    if (!check.TXMLReady()) {
        log.Error(prefix + QLatin1String(kTXMLNotReady));
        return false;
    }
    if (!check.ReprocessReady()) {
        log.Error(prefix + QLatin1String(kReprocessNotReady));
        return false;
    }
    if (check.BDType() == QLatin1String(kBDAnswerType)) {
        // The instrument speaks ASTM E1381 and waits for its answers.
        record.BlockingMode = kModeAstm1381;
        // The caller copies the changed record into the entry and the worker settings; DevCfg
        // itself is not written here.
        record.Bidirectional = true;
        record.BDTriggerChars = QStringLiteral("<ENQ>");
        record.BDSendChars = QStringLiteral("<ACK>");
        record.CheckSumAlgorithm = kAddMod256;
        record.UserDefinedChecksumLength = true;
        record.ChecksumLength = 2;
        record.UseOutput = false;
    }
    // Frame sizes above 240 are only logged, not refused or capped.
    if (settings_.TransformerBDFrameSize > 240)
        log.Info(QStringLiteral("rsBDFrameSizeAbove240;%1;%2")
                     .arg(record.DeviceName)
                     .arg(settings_.TransformerBDFrameSize));
    return true;
}

const TSvcMaster::Entry* TSvcMaster::RunningBDDevice(int device) const
{
    for (const Entry& e : table_) {
        // Only a live, not removed BD entry qualifies; refresh commands for any other device are
        // ignored without a log entry.
        if (e.Number == device && !e.Removed && e.Running() && !e.Record.TransformerBDMode.isEmpty())
            return &e;
    }
    return nullptr;
}

void TSvcMaster::RefreshDeviceTXML(int device)
{
    const Entry* e = RunningBDDevice(device);
    if (!e)
        return;
    const TDeviceLog log(DeviceLogsFolder(), e->Number, e->Record.WriteLog);
    log.Info(QStringLiteral("rsDeviceTXMLRefreshRequested;") + e->Name);
    // The device's TXML file as `DevCfg` names it now.
    QString file = e->Record.TXMLFile;
    const QList<DeviceRecord> records = ReadServiceDevices(DevCfgPath(), device);
    // The loaded file name is kept when the device's section is gone or names no file.
    if (!records.isEmpty() && !records.front().TXMLFile.isEmpty())
        file = records.front().TXMLFile;
    bdRequests_->SetTXML(device, file);
}

void TSvcMaster::RefreshDeviceConnectionString(int device, const QString& text)
{
    const Entry* e = RunningBDDevice(device);
    if (!e)
        return;
    const TDeviceLog log(DeviceLogsFolder(), e->Number, e->Record.WriteLog);
    log.Info(QStringLiteral("rsDeviceConnectionStringRefreshRequested;") + e->Name);
    // Only the keys of the suite's forms: anything else could make the database layer load code.
    if (const std::optional<QString> why = ConnectionStringRefusal(text)) {
        log.Error(QStringLiteral("rsDeviceConnectionStringRefused;%1;%2").arg(e->Name, *why));
        return;
    }
    bdRequests_->SetConnectionString(device, text);
}

void TSvcMaster::DisconnectDevices(int device)
{
    for (Entry& e : table_) {
        // Device 0 disconnects every running device; the entries stay in the table.
        if ((device == 0 || e.Number == device) && e.Running())
            e.Worker->RequestDisconnect();
    }
}

QByteArray TSvcMaster::StatusReply(int device) const
{
    QList<DeviceStatus> entries;
    for (const Entry& e : table_) {
        // Removed entries are left out of status replies, although the information replies below
        // still list them.
        if (e.Removed || (device != 0 && e.Number != device))
            continue;
        if (e.Running()) {
            DeviceStatus s = e.Worker->Status();
            s.Number = e.Number;
            entries.append(s);
        } else {
            // An entry without a running worker still appears, as not running.
            entries.append(DeviceStatus::NotRunning(e.Number));
        }
    }
    return BuildStatusReply(entries);
}

QByteArray TSvcMaster::InformationReply(int device) const
{
    QList<DeviceInformation> devices;
    for (const Entry& e : table_) {
        if (device != 0 && e.Number != device)
            continue;
        const bool running = e.Running();
        DeviceInformation info = InformationFromRecord(e.Record, running);
        info.Number = e.Number;
        // ReservedPort is filled in only for running workers.
        if (running)
            info.ReservedPort = e.Worker->ReservedPort();
        devices.append(info);
    }
    return BuildInformationReply(devices);
}

std::optional<QByteArray> TSvcMaster::Execute(const QByteArray& text)
{
    const auto command = ParseServiceCommand(text);
    // Text that cannot be parsed gets no reply at all, unlike a parsed but unknown command, which
    // is answered as not recognised.
    if (!command)
        return std::nullopt;
    switch (command->Kind) {
    case CommandKind::Status:
        return StatusReply(command->Device);
    case CommandKind::Information:
        return InformationReply(command->Device);
    case CommandKind::Load:
        // loadCommand is set here, so devices without Autostart start too.
        LoadDevices(command->Device, false, true);
        return std::nullopt;
    case CommandKind::Disconnect:
        DisconnectDevices(command->Device);
        return std::nullopt;
    case CommandKind::RefreshTxml:
        RefreshDeviceTXML(command->Device);
        return std::nullopt;
    case CommandKind::ConnectionString:
        RefreshDeviceConnectionString(command->Device, command->ConnectionString);
        return std::nullopt;
    case CommandKind::Unknown:
        break;
    }
    return NotRecognisedReply(text);
}

std::optional<QByteArray> TSvcMaster::ExecuteTcp(const QByteArray& text)
{
    // With AllowTcpControl the TCP port is a full control channel; otherwise only the
    // device-changing commands are dropped, and all others reach Execute.
    if (settings_.AllowTcpControl)
        return Execute(text);
    const auto command = ParseServiceCommand(text);
    if (!command)
        return std::nullopt;
    switch (command->Kind) {
    case CommandKind::Load:
    case CommandKind::Disconnect:
    case CommandKind::RefreshTxml:
    case CommandKind::ConnectionString: {
        // At most one entry a second, so that a client cannot flood the error log. The entry names
        // the command and its device, never a connection string.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Example: with the last entry at 10000 ms, a refusal at 10400 logs nothing and one at
        // 11000 logs again; now < last lets a clock set back log at once.
        if (lastRefusalLogMs_ < 0 || now - lastRefusalLogMs_ >= 1000 || now < lastRefusalLogMs_) {
            lastRefusalLogMs_ = now;
            // The entry holds the first two bytes of the command followed directly by the device
            // number.
            TDeviceLog(DeviceLogsFolder(), 0, 0)
                .Error(QStringLiteral("rsTcpControlCommandDropped;%1%2")
                           .arg(QString::fromLatin1(text.left(2)))
                           .arg(command->Device));
        }
        return std::nullopt;
    }
    default:
        return Execute(text);
    }
}

std::optional<QByteArray> TSvcMaster::ExecuteStatusOnly(const QByteArray& text)
{
    // Listeners pass on only text that starts with S: or I:; anything else is answered as not
    // recognised without being parsed.
    if (text.startsWith("S:") || text.startsWith("I:"))
        return Execute(text);
    return NotRecognisedReply(text);
}

} // namespace ov::acquisition_service
