// ovtool verbs of the Data Acquisition Manager without its window: the service (status, install,
// uninstall, start, stop) and the devices as the service runs them (status, connect, disconnect,
// delete, log). Exit codes: 0 done, 1 refused or not found, 2 usage or an unreadable `DevCfg`,
// 3 failed (no answer from the service, a state not reached, a failed install).

#include "programs/ovtool/ovtool.h"

#include "acquisition_manager/connect_refusal.h"
#include "acquisition_manager/device_delete.h"
#include "acquisition_manager/service_manager.h"
#include "delivery/import_component.h"
#include "devices/device_edit_state.h"
#include "devices/device_paths.h"
#include "devices/device_record.h"
#include "devices/device_replies.h"
#include "devices/service_client.h"
#include "devices/service_log_texts.h"
#include "devices/service_settings.h"
#include "foundation/ini_manager2.h"
#include "foundation/localisation.h"
#include "foundation/program_folder.h"
#include "transformer/main_settings.h"
#include "transformer/transformer_registry.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <optional>

namespace ov::tool {
namespace {

namespace am = ov::acquisition_manager;
namespace dv = ov::devices;

// Printed as it stands on standard error whenever the service channel gives no status reply, and
// stored as the error when a started service never answers within the wait.
const QString kCannotConnect = QStringLiteral("Unable to connect to Service");
// Printed when the default service location has no executable, before any install, uninstall,
// start or stop is tried.
const QString kNoServiceFile = QStringLiteral("Could not find Service file.");

// --- The service ---

// The channel answers "S:0" (a service run in the foreground, as a debugging session does, counts
// as running).
bool ChannelAnswers(int timeoutMs = 2000)
{
    // Any reply to "S:0" counts; its content is not parsed. Connect and Request each get the full
    // timeout, so one probe can take about twice timeoutMs.
    dv::TServiceClient client;
    return client.Connect(timeoutMs) && client.Request("S:0", timeoutMs).has_value();
}

// The state the service manager reports, corrected by a probe of the channel.
am::ServiceState ShownState(am::TServiceManager& manager)
{
    const am::ServiceState state = manager.State();
    // Only NotInstalled and Stopped are checked against the channel, with a 1 s probe; a service
    // that answers is shown as Running even though the manager does not see it. Starting, Running
    // and Stopping pass unchanged.
    if ((state == am::ServiceState::NotInstalled || state == am::ServiceState::Stopped) &&
        ChannelAnswers(1000))
        return am::ServiceState::Running;
    return state;
}

int ServiceStatus(const QStringList& args, Context& ctx)
{
    if (!args.isEmpty())
        return UsageError(ctx, QStringLiteral("service status"));
    // Status works even when the location has no executable; only the actions below need one.
    const am::ServiceLocation where = am::DefaultServiceLocation();
    const auto manager = am::CreateServiceManager(where);
    ctx.out << am::ServiceStateName(ShownState(*manager)) << '\n';
    return kOk;
}

// Shared by the four service verbs; any verb other than install, uninstall and start falls through
// to stop. Exit 1 without the service file, 3 when the action fails, else 0 with the resulting
// state.
int ServiceAction(const QStringList& args, Context& ctx, const QString& verb)
{
    if (!args.isEmpty())
        return UsageError(ctx, QStringLiteral("service ") + verb);
    const am::ServiceLocation where = am::DefaultServiceLocation();
    if (where.Executable.isEmpty()) {
        ctx.err << kNoServiceFile << '\n';
        // The location's refusal, when it gives one, explains why no executable was found.
        if (!where.Refusal.isEmpty())
            ctx.err << "ovtool: " << where.Refusal << '\n';
        return kNotFound;
    }
    const auto manager = am::CreateServiceManager(where);
    QString error;
    bool ok = true;
    // Read once before acting: install runs only when the service is not installed and uninstall
    // only when it is, so repeating either leaves ok true and just prints the state.
    const am::ServiceState before = manager->State();
    if (verb == QLatin1String("install")) {
        if (before == am::ServiceState::NotInstalled)
            ok = am::RunServiceSetup(where, true, &error);
    } else if (verb == QLatin1String("uninstall")) {
        if (before != am::ServiceState::NotInstalled)
            ok = am::RunServiceSetup(where, false, &error);
    } else if (verb == QLatin1String("start")) {
        // A successful Start is not enough. The loop probes every 200 ms until the channel answers
        // or 30 s have passed. A probe can take up to about 4 s, and the deadline is checked after
        // it, so the wait can run a little past 30 s.
        ok = manager->Start(&error);
        if (ok) {
            // Started means answering: wait for the reply to "S:0".
            QDeadlineTimer deadline(30000);
            while (!(ok = ChannelAnswers(2000)) && !deadline.hasExpired())
                QThread::msleep(200);
            // The service was started but never answered. This still fails with exit 3.
            if (!ok)
                error = kCannotConnect;
        }
    } else {
        ok = manager->Stop(&error);
    }
    // A manager that fails without a message gets the generic text.
    if (!ok) {
        ctx.err << "ovtool: "
                << (error.isEmpty() ? QStringLiteral("the service could not be managed") : error) << '\n';
        return kFailed;
    }
    // The state is read again after the action and without the channel probe of ShownState, so a
    // foreground service is not shown as running here.
    ctx.out << am::ServiceStateName(manager->State()) << '\n';
    return kOk;
}

// Each wrapper fixes the verb so the handler matches the verb table's signature.
int ServiceInstall(const QStringList& a, Context& c)
{
    return ServiceAction(a, c, QStringLiteral("install"));
}
int ServiceUninstall(const QStringList& a, Context& c)
{
    return ServiceAction(a, c, QStringLiteral("uninstall"));
}
int ServiceStart(const QStringList& a, Context& c)
{
    return ServiceAction(a, c, QStringLiteral("start"));
}
int ServiceStop(const QStringList& a, Context& c)
{
    return ServiceAction(a, c, QStringLiteral("stop"));
}

// --- The devices ---

struct DeviceRow
{
    // Read from `DevCfg`; In and Out stay 0 until RefreshStates copies the service's states into
    // the row.
    dv::DeviceRecord Record;
    // The In side's state from the status reply; Text gives meaning to -1 and 1, and any other
    // value other than 0 still counts as connected.
    int In = 0;
    int Out = 0;
    // A device with UseOutput also has its Out side watched by Connected and Text.
    bool DataTap() const { return Record.UseOutput; }
    // Counts as connected: In is not 0, or for a data tap Out is not 0.
    bool Connected() const { return In != 0 || (DataTap() && Out != 0); }
    // The target of disconnect: both sides 0. This is stricter than !Connected, because a device
    // without a data tap with Out 1 is not connected but not idle either.
    bool Idle() const { return In == 0 && Out == 0; }
    // The checks run in this order. For example, a data tap with In 1 and Out 0 is connected, has
    // no -1 and no Out 1, so it reads "Waiting client connection". In -1 with Out 1 reads
    // "Attempting to connect".
    QString Text() const
    {
        if (!Connected())
            return QStringLiteral("Not connected");
        if (In == -1 || (DataTap() && Out == -1))
            return QStringLiteral("Attempting to connect");
        if (In == 1 && (!DataTap() || Out == 1))
            return QStringLiteral("Connected");
        return QStringLiteral("Waiting client connection");
    }
};

// The devices of `DevCfg` as the manager reads them; kOk, or the exit code after a message.
int LoadRows(Context& ctx, QList<DeviceRow>* rows)
{
    const QString path = dv::DevCfgPath();
    const dv::DevCfgState state = dv::CheckDevCfg(path);
    // A damaged or unreadable `DevCfg` gives exit 2 with a message; any other state goes on to
    // read the devices.
    if (state == dv::DevCfgState::Unreadable || state == dv::DevCfgState::Damaged) {
        ctx.err << "ovtool: " << path << ": "
                << (state == dv::DevCfgState::Damaged ? "damaged" : "cannot be read") << '\n';
        return kUsage;
    }
    // The caller's list is rebuilt, so every row starts again with In and Out at 0.
    rows->clear();
    for (const dv::DeviceRecord& r : dv::ReadManagerDevices(path))
        rows->append({r});
    return kOk;
}

int ReplyTimeOutMs()
{
    // MasterComm DeviceConnectAttemptTimeOut is read with 10, 2 and 60 as the read's further
    // arguments.
    foundation::TINIManager2 main(foundation::MainSettingsPath());
    const int seconds = main.ReadInteger(QStringLiteral("MasterComm"),
                                         QStringLiteral("DeviceConnectAttemptTimeOut"), 10, 2, 60);
    // 2 s are added to the attempt time, so a value of 10 gives 12000 ms per reply.
    return seconds * 1000 + 2000;
}

// Asks "S:0" and puts the states into the rows; false when the service gave no status reply.
bool RefreshStates(dv::TServiceClient& client, QList<DeviceRow>& rows, int timeoutMs)
{
    // The connection itself waits at most 5 s, however long replies may take.
    if (!client.Connect(qMin(timeoutMs, 5000)))
        return false;
    const auto reply = client.Request("S:0", timeoutMs);
    // Without a reply the client is disconnected and the rows keep their earlier states.
    if (!reply) {
        client.Disconnect();
        return false;
    }
    // Read with or without a trailing "|".
    QByteArray text = *reply;
    // For example, "…|" and "…" parse alike.
    if (text.endsWith('|'))
        text.chop(1);
    const auto entries = dv::ParseStatusReply(text);
    // A reply that does not parse also counts as no status, and the rows stay unchanged.
    if (!entries)
        return false;
    // Every row is reset before matching, so a device missing from the reply shows 0/0, "Not
    // connected". If a number appears twice, the last entry wins.
    for (DeviceRow& row : rows) {
        row.In = row.Out = 0;
        for (const dv::DeviceStatus& s : *entries) {
            if (s.Number == row.Record.Number) {
                row.In = s.InState;
                row.Out = s.OutState;
            }
        }
    }
    return true;
}

// One tab-separated line: number, name, In, Out and the state text.
void PrintRow(Context& ctx, const DeviceRow& r)
{
    ctx.out << r.Record.Number << '\t' << r.Record.DeviceName << '\t' << r.In << '\t' << r.Out << '\t'
            << r.Text() << '\n';
}

// The number is parsed as a `DevCfg` section name is. 0 passes only where the verb allows "all" or
// the error log.
std::optional<int> DeviceArgument(const QString& text, bool allowAll)
{
    const auto n = dv::DeviceNumberOfSection(text);
    if (!n || (*n == 0 && !allowAll))
        return std::nullopt;
    return n;
}

// The last matching row wins when a number repeats. Callers treat nullptr as "no such device".
const DeviceRow* FindRow(const QList<DeviceRow>& rows, int number)
{
    const DeviceRow* found = nullptr;
    for (const DeviceRow& r : rows) {
        if (r.Record.Number == number)
            found = &r;
    }
    return found;
}

// `DevCfg` decides which devices exist: an unknown N exits 1 before the service is asked, and
// devices the service reports without a `DevCfg` entry are never printed.
int DevicesStatus(const QStringList& args, Context& ctx)
{
    const QString usage = QStringLiteral("devices status [N]");
    if (args.size() > 1)
        return UsageError(ctx, usage);
    std::optional<int> only;
    // The assignment both parses N and remembers it; a bad N is a usage error.
    if (args.size() == 1 && !(only = DeviceArgument(args[0], false)))
        return UsageError(ctx, usage, QStringLiteral("N is a device number"));
    QList<DeviceRow> rows;
    if (const int rc = LoadRows(ctx, &rows); rc != kOk)
        return rc;
    if (only && !FindRow(rows, *only)) {
        ctx.err << "ovtool: no device " << *only << " in " << dv::DevCfgPath() << '\n';
        return kNotFound;
    }
    dv::TServiceClient client;
    // The service must answer even for one device; otherwise exit 3.
    if (!RefreshStates(client, rows, ReplyTimeOutMs())) {
        ctx.err << kCannotConnect << '\n';
        return kFailed;
    }
    // Without N every device of `DevCfg` is printed, connected or not.
    for (const DeviceRow& r : rows) {
        if (!only || r.Record.Number == *only)
            PrintRow(ctx, r);
    }
    return kOk;
}

// The Connect rules for one device (the window's).
std::optional<dv::DeviceMessage> ConnectRefusalOf(const DeviceRow& row, const QList<DeviceRow>& rows)
{
    // Only a device with a TransformerBDMode has connect rules; every other device may always
    // connect.
    am::ConnectConditions c;
    c.Bidirectional = !row.Record.TransformerBDMode.isEmpty();
    if (!c.Bidirectional)
        return std::nullopt;
    const QString folder = foundation::ProgramFolder();
    // The main settings decide between online mode and the local import component.
    const transformer::TMainSettings main = transformer::ReadMainSettings(transformer::TSwitches{});
    c.OnlineMode = main.UseWithZentiqOnline;
    c.HasImportConnectionString = !row.Record.ImportConnectionString.isEmpty();
    // The multi-thread marker is a file in the program folder; only its existence counts.
    c.MultiThreadsMarker =
        QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(delivery::kMultiDeviceMarker));
    // The rows' states come from the caller's latest RefreshStates, so this sees what the service
    // reports now, not what `DevCfg` holds.
    for (const DeviceRow& other : rows) {
        if (other.Record.Number != row.Record.Number && !other.Record.TransformerBDMode.isEmpty() &&
            other.Connected())
            c.OtherBidirectionalConnected = true;
    }
    // The import component is checked only outside online mode; in online mode ImportAvailable
    // keeps the default of ConnectConditions.
    if (!c.OnlineMode) {
        delivery::TComponentCheckInput in;
        in.InstallFolder = transformer::ReadQcHarborProduct().InstallPath;
        in.ProgramFolder = folder;
        in.MainSettingsFile = foundation::MainSettingsPath();
        in.TimeOutSeconds = delivery::ImportTimeOut(in.MainSettingsFile);
        c.ImportAvailable = delivery::CheckImportComponent(in).Available;
    }
    // An empty optional means the device may connect.
    return am::ConnectRefusal(c);
}

// The steps run in order: parse, read `DevCfg`, a first status reply, the refusal rules, the
// socket rule, the command, then polling until the state is reached or --wait runs out.
int ConnectOrDisconnect(const QStringList& argsIn, Context& ctx, bool connect)
{
    const QString usage = connect ? QStringLiteral("devices connect N [--wait S]")
                                  : QStringLiteral("devices disconnect N [--wait S]");
    QStringList args = argsIn;
    int waitSeconds = 10;
    // --wait defaults to 10 s. A missing value reads as an empty string, fails toInt and becomes a
    // usage error; otherwise the flag and its value are both removed.
    if (const qsizetype at = args.indexOf(QStringLiteral("--wait")); at >= 0) {
        bool ok = false;
        waitSeconds = args.value(at + 1).toInt(&ok);
        if (!ok || waitSeconds < 0 || waitSeconds > 3600)
            return UsageError(ctx, usage, QStringLiteral("--wait takes seconds (0..3600)"));
        args.remove(at, 2);
    }
    if (args.size() != 1)
        return UsageError(ctx, usage);
    const auto device = DeviceArgument(args[0], true);
    if (!device)
        return UsageError(ctx, usage, QStringLiteral("N is a device number, 0 for all"));
    QList<DeviceRow> rows;
    if (const int rc = LoadRows(ctx, &rows); rc != kOk)
        return rc;
    // Device 0 addresses every device, so it skips the existence check.
    if (*device != 0 && !FindRow(rows, *device)) {
        ctx.err << "ovtool: no device " << *device << " in " << dv::DevCfgPath() << '\n';
        return kNotFound;
    }
    const int timeoutMs = ReplyTimeOutMs();
    dv::TServiceClient client;
    // The first refresh both proves that the service answers and gives ConnectRefusalOf the
    // current states of the other devices.
    if (!RefreshStates(client, rows, timeoutMs)) {
        ctx.err << kCannotConnect << '\n';
        return kFailed;
    }
    // The refusal rules are checked only when one device is connected; "connect 0" sends T:0
    // without them.
    if (connect && *device != 0) {
        if (const auto refusal = ConnectRefusalOf(*FindRow(rows, *device), rows)) {
            ctx.err << foundation::Lookup(refusal->Key, refusal->Text()) << '\n';
            return kNotFound;
        }
    }
    // A client that reached the service other than through its local socket may send the command
    // only when MasterComm AllowTcpControl is set; otherwise the command is never sent.
    if (!client.ConnectedToSocket()) {
        foundation::TINIManager2 main(foundation::MainSettingsPath());
        if (!dv::ReadServiceSettings(main).AllowTcpControl) {
            ctx.err << "ovtool: the service's socket " << client.Endpoint().SocketPath
                    << " cannot be reached (a member of group ovctm may use it); over TCP the service "
                       "takes no control commands unless MasterComm AllowTcpControl=1\n";
            return kFailed;
        }
    }
    // For example, connecting device 3 sends "T:3" and disconnecting all devices sends "P:0".
    const QByteArray command = (connect ? "T:" : "P:") + QByteArray::number(*device);
    if (!client.Send(command, timeoutMs)) {
        ctx.err << kCannotConnect << '\n';
        return kFailed;
    }
    auto addressed = [&](const DeviceRow& r) { return *device == 0 || r.Record.Number == *device; };
    // Connect is reached when every addressed row is Connected, which includes -1: a device with
    // In -1 ("Attempting to connect") already counts. Disconnect needs both sides at 0.
    auto reached = [&] {
        for (const DeviceRow& r : rows) {
            if (addressed(r) && (connect ? !r.Connected() : !r.Idle()))
                return false;
        }
        return true;
    };
    // With --wait 0 the deadline has already expired, so the loop makes one refresh, prints and
    // fails unless the state is already reached.
    QDeadlineTimer deadline(qint64(waitSeconds) * 1000);
    bool done = false;
    while (true) {
        // The status is asked again every 250 ms; a lost reply ends the wait with exit 3 at once.
        if (!RefreshStates(client, rows, timeoutMs)) {
            ctx.err << kCannotConnect << '\n';
            return kFailed;
        }
        if ((done = reached()) || deadline.hasExpired())
            break;
        QThread::msleep(250);
    }
    // The last states are printed even when the wait ran out, so the output shows how far the
    // devices got.
    for (const DeviceRow& r : rows) {
        if (addressed(r))
            PrintRow(ctx, r);
    }
    // Timing out exits 3 although the command was sent.
    if (!done) {
        ctx.err << "ovtool: not " << (connect ? "connected" : "disconnected") << " within " << waitSeconds
                << " s\n";
        return kFailed;
    }
    return kOk;
}

// Each wrapper sets the direction for ConnectOrDisconnect.
int DevicesConnect(const QStringList& a, Context& c)
{
    return ConnectOrDisconnect(a, c, true);
}
int DevicesDisconnect(const QStringList& a, Context& c)
{
    return ConnectOrDisconnect(a, c, false);
}

// True when the device counts as connected; a service that does not answer runs no device.
bool DeviceRunning(QList<DeviceRow>& rows, int number)
{
    // The caller's rows get the fresh states in place. A service that does not answer makes this
    // false, so delete and set go ahead while the service is down.
    dv::TServiceClient client;
    if (!RefreshStates(client, rows, 3000))
        return false;
    const DeviceRow* row = FindRow(rows, number);
    return row && row->Connected();
}

// The checks run in order: N, `DevCfg`, a device that exists, not connected, no pending captures
// unless --yes, then the deletion. Only the number goes to standard output.
int DevicesDelete(const QStringList& argsIn, Context& ctx)
{
    const QString usage = QStringLiteral("devices delete N [--yes]");
    QStringList args = argsIn;
    const bool yes = TakeFlag(args, QStringLiteral("--yes"));
    if (args.size() != 1)
        return UsageError(ctx, usage);
    const auto device = DeviceArgument(args[0], false);
    if (!device)
        return UsageError(ctx, usage, QStringLiteral("N is a device number"));
    QList<DeviceRow> rows;
    if (const int rc = LoadRows(ctx, &rows); rc != kOk)
        return rc;
    const DeviceRow* row = FindRow(rows, *device);
    if (!row) {
        ctx.err << "ovtool: no device " << *device << " in " << dv::DevCfgPath() << '\n';
        return kNotFound;
    }
    const QString name = row->Record.DeviceName;
    if (DeviceRunning(rows, *device)) {
        ctx.err << "ovtool: device " << name << " is connected; disconnect it first\n";
        return kNotFound;
    }
    // The same time is used for the folder named in the question and for the deletion, so both
    // name the same folder.
    const QString logs = dv::DeviceLogsFolder();
    const QDateTime now = QDateTime::currentDateTime();
    // Pending captures stop the deletion only without --yes; with it they are moved aside by
    // DeleteDevice.
    if (const int pending = am::PendingCaptures(logs, *device); pending > 0 && !yes) {
        const foundation::TText question = am::PendingCapturesQuestion();
        QString text = foundation::Lookup(question.Key, question.Default);
        // The localised question is filled in order: the first "%s" gets the name, the first "%d"
        // the count, and a second "%s", if the text has one, the folder the captures would move
        // to.
        text.replace(text.indexOf(QLatin1String("%s")), 2, name);
        text.replace(text.indexOf(QLatin1String("%d")), 2, QString::number(pending));
        const qsizetype at = text.indexOf(QLatin1String("%s"));
        if (at >= 0)
            text.replace(at, 2, am::DeletedCapturesFolder(logs, *device, now));
        // Nothing was changed; exit 1 with the question on standard error.
        ctx.err << text << '\n' << "ovtool: nothing deleted; --yes answers Yes\n";
        return kNotFound;
    }
    foundation::TINIManager2 main(foundation::MainSettingsPath());
    // Whether `DevCfg` is written compressed comes from the main settings.
    const am::DeviceDeleteResult r =
        am::DeleteDevice(dv::DevCfgPath(), logs, *device, dv::CompressDeviceConfig(main), now);
    if (!r.Ok) {
        ctx.err << "ovtool: " << r.Error << '\n';
        return kFailed;
    }
    // Goes to standard error so that standard output carries only the number.
    if (!r.MovedTo.isEmpty())
        ctx.err << "ovtool: captures not yet written moved to " << r.MovedTo << '\n';
    ctx.out << *device << '\n';
    return kOk;
}

// --- Adding and changing a device ---

// The keys of a device section (names as the manager writes them); matched in any letter case.
const QStringList& DevCfgKeys()
{
    // Built once: the named keys, then each of the 12 port keys with the prefix In and Out (24
    // keys), then QCConditionA to QCConditionZ (26 keys). A given key is replaced by its spelling
    // here, so "intcphost=x" is written as InTCPHost.
    static const QStringList keys = [] {
        QStringList k{QStringLiteral("DeviceName"),
                      QStringLiteral("DeviceType"),
                      QStringLiteral("Autostart"),
                      QStringLiteral("CaptureDirectory"),
                      QStringLiteral("DiagMode"),
                      QStringLiteral("WriteLog"),
                      QStringLiteral("UseOutput"),
                      QStringLiteral("InNTapIfName"),
                      QStringLiteral("InNTapIPToCapture"),
                      QStringLiteral("InNTapPortToCapture"),
                      QStringLiteral("InNTapCaptureSource"),
                      QStringLiteral("BlockingMode"),
                      QStringLiteral("RawTimeout"),
                      QStringLiteral("StartBlockChars"),
                      QStringLiteral("EndBlockChars"),
                      QStringLiteral("EndMessageChars"),
                      QStringLiteral("Bidirectional"),
                      QStringLiteral("BDSendChars"),
                      QStringLiteral("BDTriggerChars"),
                      QStringLiteral("CheckSumAlgorithm"),
                      QStringLiteral("MinMessageSize"),
                      QStringLiteral("UseQCCondition"),
                      QStringLiteral("QCCondition"),
                      QStringLiteral("QCConditionSummary"),
                      QStringLiteral("UserDefinedChecksumLength"),
                      QStringLiteral("ChecksumLength"),
                      QStringLiteral("ImportConnectionString"),
                      QStringLiteral("EOLChars"),
                      QStringLiteral("QueryQCOnly"),
                      QStringLiteral("InstIdentifierIndex"),
                      QStringLiteral("QueryInterval")};
        for (const char* side : {"In", "Out"}) {
            for (const char* key : {"TCPHost", "TCPPort", "TCPPortType", "PortPingInterval",
                                    "PortPingFailureThreshold", "PortSilentClientTimeout", "COMPort",
                                    "BitsPerSecond", "DataBits", "StopBits", "Parity", "FlowCtl"})
                k.append(QLatin1String(side) + QLatin1String(key));
        }
        for (char c = 'A'; c <= 'Z'; ++c)
            k.append(QStringLiteral("QCCondition") + QLatin1Char(c));
        return k;
    }();
    return keys;
}

// Answers the editor's questions with --yes; without it the first question refuses.
class TToolPrompts : public dv::DeviceSavePrompts
{
public:
    explicit TToolPrompts(bool yes) : yes_(yes) {}
    bool Confirm(const dv::DeviceMessage& question) override
    {
        // Only the first question is kept, and only without --yes; with --yes every question is
        // confirmed and none is recorded.
        if (!yes_ && !Asked)
            Asked = question;
        return yes_;
    }
    // The question that made validation fail, printed by AddOrSet when no error is given.
    std::optional<dv::DeviceMessage> Asked;

private:
    bool yes_;
};

QString Localised(const dv::DeviceMessage& m)
{
    // The translated format is looked up by the key, falling back to the message's own format;
    // Text then fills in the parameters.
    dv::DeviceMessage local = m;
    local.Format = foundation::Lookup(m.Key, m.Format);
    return local.Text();
}

QList<dv::DeviceTransformer> DeviceTransformers()
{
    const QString folder = foundation::ProgramFolder();
    transformer::TTransformerRegistry registry;
    // The registry is loaded with folder creation off and a device sync hook that does nothing,
    // only to list the Transformers for the device checks.
    registry.CreateBidirectionalFolders = false;
    registry.Hooks.SyncDevices = [](const QList<transformer::TConduitRec>&) {};
    registry.LoadTransformerList();
    QList<dv::DeviceTransformer> out;
    for (const transformer::TConduitRec& r : registry.Transformers())
        out.append(transformer::DeviceTransformerOf(r));
    return out;
}

// devices add (number 0) and devices set N: the record from Add's defaults or from `DevCfg`, the
// KEY=VALUE changes, then the checks and the write of Save.
int AddOrSet(const QStringList& argsIn, Context& ctx, bool add)
{
    // Set needs N and at least one KEY=VALUE; add may have none and then saves Add's defaults.
    const QString usage = add ? QStringLiteral("devices add KEY=VALUE... [--yes]")
                              : QStringLiteral("devices set N KEY=VALUE... [--yes]");
    QStringList args = argsIn;
    const bool yes = TakeFlag(args, QStringLiteral("--yes"));
    std::optional<int> number;
    if (!add) {
        if (args.size() < 2 || !(number = DeviceArgument(args.takeFirst(), false)))
            return UsageError(ctx, usage);
    }
    QList<QPair<QString, QString>> changes;
    // A key must come before an '=' at a position above 0, so "=x", "x" and unknown keys are all
    // usage errors.
    for (const QString& a : args) {
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        QString key;
        for (const QString& k : DevCfgKeys()) {
            if (eq > 0 && k.compare(a.left(eq), Qt::CaseInsensitive) == 0)
                key = k;
        }
        if (key.isEmpty()) {
            ctx.err << "ovtool: unknown key in " << a << '\n';
            return UsageError(ctx, usage);
        }
        const QString value = a.mid(eq + 1);
        // A line break or NUL in a value would break the INI line, so it is refused.
        if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) ||
            value.contains(QChar(0)))
            return UsageError(ctx, usage, QStringLiteral("a value holds a line break"));
        changes.append({key, value});
    }
    QList<DeviceRow> rows;
    if (const int rc = LoadRows(ctx, &rows); rc != kOk)
        return rc;
    const QString path = dv::DevCfgPath();
    // The INI image of `DevCfg` takes the changes in memory; the file is written only by
    // SaveDeviceRecord.
    foundation::TINIManager2 scratch(path);
    QString section;
    if (add) {
        QList<dv::DeviceRecord> records;
        for (const DeviceRow& r : rows)
            records.append(r.Record);
        // The new number follows the existing records; its section starts from the editor's
        // default state, written into the image only.
        number = dv::NextDeviceNumber(records);
        section = QString::number(*number);
        dv::DeviceEditState defaults;
        defaults.Number = *number;
        dv::WriteDeviceSection(scratch, defaults, false);
    } else {
        if (!FindRow(rows, *number)) {
            ctx.err << "ovtool: no device " << *number << " in " << path << '\n';
            return kNotFound;
        }
        // The section is looked up by its parsed number, because its name in `DevCfg` may differ
        // from the plain number; the last match wins.
        for (const QString& s : scratch.ReadSections()) {
            if (dv::DeviceNumberOfSection(s) == *number)
                section = s;
        }
        // A running device is refused before any change; this refresh also updates the rows'
        // states.
        if (DeviceRunning(rows, *number)) {
            ctx.err << "ovtool: device " << FindRow(rows, *number)->Record.DeviceName
                    << " is connected; disconnect it first\n";
            return kNotFound;
        }
    }
    // The changes go into the memory image only; Save writes the section from the editor state.
    for (const auto& [key, value] : changes)
        scratch.WriteString(section, key, value);
    const QList<dv::DeviceTransformer> transformers = DeviceTransformers();
    // The record is read back from the changed image and turned into the editor state, as the
    // window would hold it.
    dv::DeviceEditState state =
        dv::EditStateFromRecord(dv::ReadManagerDevice(scratch, section, 4), transformers);
    // The number is set again so that the state keeps the chosen number.
    state.Number = *number;

    // The checks see every device of `DevCfg`, so they can compare the edited one with the others.
    dv::DeviceSaveContext context;
    for (const DeviceRow& r : rows)
        context.Devices.append(r.Record);
    context.Transformers = transformers;
    TToolPrompts prompts(yes);
    const dv::DeviceSaveCheck check = dv::ValidateDeviceForSave(state, context, prompts);
    // A check error is printed first; otherwise the question that was refused without --yes. Both
    // exit 1 with nothing written.
    if (!check.Ok) {
        if (check.Error)
            ctx.err << Localised(*check.Error) << '\n';
        else if (prompts.Asked)
            ctx.err << Localised(*prompts.Asked) << '\n' << "ovtool: not saved; --yes answers Yes\n";
        return kNotFound;
    }
    foundation::TINIManager2 main(foundation::MainSettingsPath());
    // The section is written from the checked state, not from the image, with the compression
    // setting and the multi-thread marker.
    const dv::DeviceSaveOutcome saved = dv::SaveDeviceRecord(path, state, dv::CompressDeviceConfig(main),
                                                             dv::MultiThreadsMarkerExists(), transformers);
    if (!saved.Saved) {
        ctx.err << "ovtool: " << path << " could not be written\n";
        return kFailed;
    }
    // A notice from the write does not fail the verb; it goes to standard error.
    if (saved.Write.Notice)
        ctx.err << Localised(*saved.Write.Notice) << '\n';
    // For add this is the newly assigned number.
    ctx.out << *number << '\n';
    return kOk;
}

// Each wrapper tells AddOrSet whether it adds or changes a device.
int DevicesAdd(const QStringList& a, Context& c)
{
    return AddOrSet(a, c, true);
}
int DevicesSet(const QStringList& a, Context& c)
{
    return AddOrSet(a, c, false);
}

// One log line "hh:mm:ss.zzz;KEY;P1;P2..." as the viewer shows it: the time and the localised
// text of the key with the parameters for its "%s" (up to five), the key itself without a text;
// traffic lines ("[RCV]: ", "[SND]: ") as written.
QString RenderLogLine(const QString& line, const QHash<QString, QString>& defaults)
{
    const qsizetype semicolon = line.indexOf(QLatin1Char(';'));
    // A line without ";" is printed as it is.
    if (semicolon < 0)
        return line;
    const QString time = line.left(semicolon);
    const QString entry = line.mid(semicolon + 1);
    // Traffic lines keep their text and only lose the ";" after the time.
    if (entry.startsWith(QLatin1String("[RCV]: ")) || entry.startsWith(QLatin1String("[SND]: ")))
        return time + QLatin1Char(' ') + entry;
    const QStringList parts = entry.split(QLatin1Char(';'));
    const QString key = parts.first();
    // A key with neither a translation nor a default yields an empty text, and then the key alone
    // is shown.
    const QString text = foundation::Lookup(key, defaults.value(key));
    if (text.isEmpty())
        return time + QLatin1Char(' ') + key;
    QString out;
    qsizetype arg = 1;
    // Each "%s" takes the next parameter; after the fifth, and for missing parameters, it becomes
    // empty. For example, "12:00:01.000;K;A;B" with the text "X %s Y %s" gives "12:00:01.000 X A Y
    // B". Any other "%" stays as it is.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('%') && i + 1 < text.size() && text[i + 1] == QLatin1Char('s')) {
            out += arg <= 5 ? parts.value(arg) : QString();
            ++arg;
            ++i;
        } else {
            out += text[i];
        }
    }
    return time + QLatin1Char(' ') + out;
}

int DevicesLog(const QStringList& args, Context& ctx)
{
    const QString usage = QStringLiteral("devices log N [YYYYMMDD]");
    if (args.isEmpty() || args.size() > 2)
        return UsageError(ctx, usage);
    // 0 names the error log in the logs folder itself; N is the log in the subfolder N.
    const auto device = DeviceArgument(args[0], true);
    if (!device)
        return UsageError(ctx, usage, QStringLiteral("N is a device number, 0 for the error log"));
    QDate day = QDate::currentDate();
    if (args.size() == 2) {
        day = QDate::fromString(args[1], QStringLiteral("yyyyMMdd"));
        // The length check also requires exactly eight characters besides a valid day.
        if (!day.isValid() || args[1].size() != 8)
            return UsageError(ctx, usage, QStringLiteral("the day is YYYYMMDD"));
    }
    // For example, device 3 reads the file 3/YYYYMMDD.log under the logs folder.
    const QString folder =
        dv::DeviceLogsFolder() + (*device == 0 ? QString() : QLatin1Char('/') + QString::number(*device));
    const QString path =
        folder + QLatin1Char('/') + day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ctx.err << "ovtool: " << path
                << (QFileInfo::exists(path) ? ": cannot be read\n" : ": no such file\n");
        // An existing file that cannot be read exits 2; a missing one exits 1.
        return QFileInfo::exists(path) ? kUsage : kNotFound;
    }
    QHash<QString, QString> defaults;
    // The service's default texts are used where no translation exists.
    for (const foundation::TText& t : dv::ServiceLogTexts())
        defaults.insert(t.Key, t.Default);
    while (!file.atEnd()) {
        QByteArray raw = file.readLine();
        // Both LF and CR are stripped, so a log written with CRLF renders alike.
        while (raw.endsWith('\n') || raw.endsWith('\r'))
            raw.chop(1);
        ctx.out << RenderLogLine(QString::fromUtf8(raw), defaults) << '\n';
    }
    return kOk;
}

} // namespace

QList<VerbInfo> DamgrVerbs()
{
    // Each entry pairs the two-word verb with its usage line, its help text and its handler; the
    // usage lines match those the handlers print on a usage error.
    return {
        {QStringLiteral("service status"), QStringLiteral("service status"),
         QStringLiteral("not installed, stopped, starting, running or stopping"), &ServiceStatus},
        {QStringLiteral("service install"), QStringLiteral("service install"),
         QStringLiteral("runs ovdamgrsvc /INSTALL /SILENT and prints the state (exit 3 on failure)"),
         &ServiceInstall},
        {QStringLiteral("service uninstall"), QStringLiteral("service uninstall"),
         QStringLiteral("runs ovdamgrsvc /UNINSTALL /SILENT and prints the state"), &ServiceUninstall},
        {QStringLiteral("service start"), QStringLiteral("service start"),
         QStringLiteral("starts the service; returns once it answers"), &ServiceStart},
        {QStringLiteral("service stop"), QStringLiteral("service stop"),
         QStringLiteral("stops the service (ended at MasterComm ServiceStopTimeout)"), &ServiceStop},
        {QStringLiteral("devices status"), QStringLiteral("devices status [N]"),
         QStringLiteral("N, name, In, Out and state text per device, from the service (exit 3: no answer)"),
         &DevicesStatus},
        {QStringLiteral("devices connect"), QStringLiteral("devices connect N [--wait S]"),
         QStringLiteral("sends T:N (0: all) and waits until the devices are connected"), &DevicesConnect},
        {QStringLiteral("devices disconnect"), QStringLiteral("devices disconnect N [--wait S]"),
         QStringLiteral("sends P:N (0: all) and waits until the devices are disconnected"),
         &DevicesDisconnect},
        {QStringLiteral("devices add"), QStringLiteral("devices add KEY=VALUE... [--yes]"),
         QStringLiteral(
             "a new device from Add's defaults, checked and written as Save does; prints its number"),
         &DevicesAdd},
        {QStringLiteral("devices set"), QStringLiteral("devices set N KEY=VALUE... [--yes]"),
         QStringLiteral("changes keys of a device that is not connected, checked and written as Save does"),
         &DevicesSet},
        {QStringLiteral("devices delete"), QStringLiteral("devices delete N [--yes]"),
         QStringLiteral("deletes a device that is not connected; captures not yet written are kept aside"),
         &DevicesDelete},
        {QStringLiteral("devices log"), QStringLiteral("devices log N [YYYYMMDD]"),
         QStringLiteral("a day's log of device N (0: the error log) as the manager shows it"), &DevicesLog},
    };
}

} // namespace ov::tool
