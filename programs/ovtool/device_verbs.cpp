// ovtool verbs on the device records of `DevCfg` in the program folder: devices list,
// devices show. Both show the devices as the acquisition service reads them: service defaults for
// absent keys, and only the keys the service reads for the device's type and mode.

#include "programs/ovtool/ovtool.h"

#include "devices/device_paths.h"
#include "devices/device_record.h"

namespace ov::tool {
namespace {

namespace devices = ov::devices;

// The devices of `DevCfg`; false (with a message) when the file exists but cannot be read.
bool LoadDevices(Context& ctx, QList<devices::DeviceRecord>* devices)
{
    const QString path = devices::DevCfgPath();
    switch (devices::CheckDevCfg(path)) {
    case devices::DevCfgState::Unreadable:
        ctx.err << "ovtool: " << path << ": cannot be read\n";
        return false;
    case devices::DevCfgState::Damaged:
        ctx.err << "ovtool: " << path << ": damaged; the service reads it as an empty table\n";
        break;
    case devices::DevCfgState::Missing:
    case devices::DevCfgState::Readable:
        break;
    }
    *devices = devices::ReadServiceDevices(path);
    return true;
}

QString JsonValue(const devices::DevCfgValue& v)
{
    return v.Type == devices::DevCfgKeyType::Text ? JsonString(v.Text) : v.Text;
}

int DevicesList(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    const bool json = TakeFlag(args, QStringLiteral("--json"));
    if (!args.isEmpty())
        return UsageError(ctx, QStringLiteral("devices list [--json]"));
    QList<devices::DeviceRecord> devices;
    if (!LoadDevices(ctx, &devices))
        return kUsage;
    if (!json) {
        for (const devices::DeviceRecord& d : devices)
            ctx.out << d.Number << '\t' << d.DeviceName << '\t' << d.DeviceType << '\t' << d.BlockingMode
                    << '\n';
        return kOk;
    }
    ctx.out << '[';
    for (qsizetype i = 0; i < devices.size(); ++i) {
        ctx.out << (i ? ",\n  {" : "\n  {") << "\"Number\": " << devices[i].Number;
        for (const devices::DevCfgValue& v : devices[i].Values)
            ctx.out << ", " << JsonString(v.Key) << ": " << JsonValue(v);
        ctx.out << '}';
    }
    ctx.out << (devices.isEmpty() ? "]\n" : "\n]\n");
    return kOk;
}

int DevicesShow(const QStringList& args, Context& ctx)
{
    const QString usage = QStringLiteral("devices show N");
    if (args.size() != 1)
        return UsageError(ctx, usage);
    const auto number = devices::DeviceNumberOfSection(args[0]);
    if (!number)
        return UsageError(ctx, usage, QStringLiteral("N is a device number"));
    QList<devices::DeviceRecord> devices;
    if (!LoadDevices(ctx, &devices))
        return kUsage;
    // Several sections may name the same number ("1" and "01"); the service takes the last.
    const devices::DeviceRecord* found = nullptr;
    for (const devices::DeviceRecord& d : devices) {
        if (d.Number == *number)
            found = &d;
    }
    if (!found) {
        ctx.err << "ovtool: no device " << *number << " in " << devices::DevCfgPath() << '\n';
        return kNotFound;
    }
    for (const devices::DevCfgValue& v : found->Values)
        ctx.out << v.Key << '=' << v.Text << '\n';
    return kOk;
}

} // namespace

QList<VerbInfo> DeviceVerbs()
{
    return {
        {QStringLiteral("devices list"), QStringLiteral("devices list [--json]"),
         QStringLiteral("one line per device of DevCfg: number, name, type, mode (--json: every key read)"),
         &DevicesList},
        {QStringLiteral("devices show"), QStringLiteral("devices show N"),
         QStringLiteral("key=value lines of device N as the service reads it (exit 1 when missing)"),
         &DevicesShow},
    };
}

} // namespace ov::tool
