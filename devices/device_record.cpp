/*
 * Reads the device sections of DevCfg into DeviceRecords in two ways. The service's reader takes
 * only the keys that the device type, blocking mode and flags need, with plain integer parsing and
 * no range checks. The manager's reader reads every key, range-checked, so the editor can show all
 * of them. Both read through KeyReader, which appends each key, its type and the value taken to
 * record.Values in read order. ReadAll checks the file and then visits only sections whose names
 * are device numbers. The file also maps blocking modes to editor choices and back.
 */
#include "devices/device_record.h"

#include "devices/device_paths.h"
#include "foundation/file_io.h"
#include "foundation/ini_values.h"
#include "foundation/zlib_container.h"

#include <QFileInfo>

#include <algorithm>
#include <climits>

namespace ov::devices {
namespace {

using foundation::TINIManager2;

// Reads keys of one section and notes each value taken in the record's value list.
class KeyReader
{
public:
    // The reader keeps references to the store, the section name and the record, so all three must
    // outlive it.
    KeyReader(TINIManager2& store, const QString& section, DeviceRecord& record)
        : store_(store), section_(section), record_(record)
    {
    }

    QString Text(const QString& key, const QString& def)
    {
        QString value = store_.ReadString(section_, key, def);
        Note(key, DevCfgKeyType::Text, value);
        return value;
    }

    // The service's integers: absent or non-numeric values give the default, no range.
    int Integer(const QString& key, int def)
    {
        const int value = store_.ReadInteger(section_, key, def);
        Note(key, DevCfgKeyType::Integer, QString::number(value));
        return value;
    }

    // The service's booleans: true when the value is the number 1.
    bool Boolean(const QString& key, bool def)
    {
        // Only the number 1 counts as true: a stored 2 gives false. The noted text is always "1"
        // or "0", whatever was stored.
        const bool value = store_.ReadInteger(section_, key, def ? 1 : 0) == 1;
        Note(key, DevCfgKeyType::Boolean, value ? QStringLiteral("1") : QStringLiteral("0"));
        return value;
    }

    // The manager's integers: absent, non-numeric or out-of-range values give the default.
    int Ranged(const QString& key, int def, int min, std::optional<int> max)
    {
        // The default is kept unless the key exists, parses as an integer and lies within
        // min..max. With min 1 and max 255, "300" and "abc" both give the default, and the noted
        // value is that default rather than the stored text.
        int value = def;
        if (store_.ValueExists(section_, key)) {
            const auto parsed = foundation::ParseInteger(store_.ReadString(section_, key));
            if (parsed && *parsed >= min && (!max || *parsed <= *max))
                value = *parsed;
        }
        Note(key, DevCfgKeyType::Integer, QString::number(value));
        return value;
    }

    bool RangedBoolean(const QString& key, bool def)
    {
        // This relies on Ranged having just appended its entry: the last entry of Values is this
        // key, retyped from Integer to Boolean. Nothing may be noted in between.
        const bool value = Ranged(key, def ? 1 : 0, 0, 1) == 1;
        record_.Values.last().Type = DevCfgKeyType::Boolean;
        return value;
    }

    bool Exists(const QString& key) { return store_.ValueExists(section_, key); }

private:
    void Note(const QString& key, DevCfgKeyType type, const QString& text)
    {
        record_.Values.append({key, type, text});
    }

    TINIManager2& store_;
    // A reference to the caller's section text, which must stay alive while the reader is used.
    const QString& section_;
    DeviceRecord& record_;
};

QString Key(const char* side, const char* name)
{
    return QLatin1String(side) + QLatin1String(name);
}

void ReadServiceTcp(KeyReader& r, const char* side, PortSettings& port)
{
    port.TCPHost = r.Text(Key(side, "TCPHost"), QString());
    port.TCPPort = r.Integer(Key(side, "TCPPort"), 0);
    port.TCPPortType = r.Integer(Key(side, "TCPPortType"), 0);
    // Service defaults when a key is absent: a ping interval of 10, a failure threshold of 5 and a
    // silent-client timeout of 60.
    port.PortPingInterval = r.Integer(Key(side, "PortPingInterval"), 10);
    port.PortPingFailureThreshold = r.Integer(Key(side, "PortPingFailureThreshold"), 5);
    port.PortSilentClientTimeout = r.Integer(Key(side, "PortSilentClientTimeout"), 60);
}

void ReadServiceSerial(KeyReader& r, const char* side, PortSettings& port, const PortSettings& defaults)
{
    // The serial defaults come from a default-constructed record's port, so the service and that
    // record agree.
    port.COMPort = r.Integer(Key(side, "COMPort"), defaults.COMPort);
    port.BitsPerSecond = r.Integer(Key(side, "BitsPerSecond"), defaults.BitsPerSecond);
    port.DataBits = r.Integer(Key(side, "DataBits"), defaults.DataBits);
    port.StopBits = r.Integer(Key(side, "StopBits"), defaults.StopBits);
    port.Parity = r.Integer(Key(side, "Parity"), defaults.Parity);
    port.FlowCtl = r.Integer(Key(side, "FlowCtl"), defaults.FlowCtl);
}

void ReadPollingKeys(KeyReader& r, DeviceRecord& rec)
{
    rec.EOLChars = r.Integer(QStringLiteral("EOLChars"), 0);
    rec.QueryQCOnly = r.Text(QStringLiteral("QueryQCOnly"), QStringLiteral("1"));
    // Only 0 and 1 are accepted for the identifier index; anything else gives 1.
    rec.InstIdentifierIndex = r.Ranged(QStringLiteral("InstIdentifierIndex"), 1, 0, 1);
    rec.QueryInterval = r.Integer(QStringLiteral("QueryInterval"), 1);
}

void ReadManagerPort(KeyReader& r, const char* side, PortSettings& port)
{
    port.TCPHost = r.Text(Key(side, "TCPHost"), QString());
    port.TCPPort = r.Ranged(Key(side, "TCPPort"), 0, 0, std::nullopt);
    port.TCPPortType = r.Ranged(Key(side, "TCPPortType"), 0, 0, 1);
    port.PortPingInterval = r.Ranged(Key(side, "PortPingInterval"), 10, 0, 3600);
    port.PortPingFailureThreshold = r.Ranged(Key(side, "PortPingFailureThreshold"), 5, 1, 1000);
    port.PortSilentClientTimeout = r.Ranged(Key(side, "PortSilentClientTimeout"), 60, 0, 86400);
    // The manager's serial defaults are COM1, 9600 bits per second, 8 data bits, 1 stop bit,
    // parity 2 and flow control 0, each used when the stored value is outside its range.
    port.COMPort = r.Ranged(Key(side, "COMPort"), 1, 1, 255);
    port.BitsPerSecond = r.Ranged(Key(side, "BitsPerSecond"), 9600, 1200, 115200);
    port.DataBits = r.Ranged(Key(side, "DataBits"), 8, 7, 8);
    port.StopBits = r.Ranged(Key(side, "StopBits"), 1, 1, 2);
    port.Parity = r.Ranged(Key(side, "Parity"), 2, 0, 4);
    port.FlowCtl = r.Ranged(Key(side, "FlowCtl"), 0, 0, 2);
}

template <typename ReadOne>
QList<DeviceRecord> ReadAll(const QString& path, int deviceNumber, ReadOne readOne)
{
    QList<DeviceRecord> devices;
    // A missing, damaged or unreadable file gives an empty list, so callers cannot tell these
    // cases from a file without devices.
    if (CheckDevCfg(path) != DevCfgState::Readable)
        return devices;
    TINIManager2 store(path);
    for (const QString& section : store.ReadSections()) {
        const auto number = DeviceNumberOfSection(section);
        // Sections that are not device numbers are skipped. A deviceNumber of 0 takes every
        // device; any other value takes only the section with that number.
        if (!number || (deviceNumber != 0 && *number != deviceNumber))
            continue;
        devices.append(readOne(store, section));
    }
    return devices;
}

} // namespace

// Raw wins over the list index. Indexes 0..2 name the base block modes. An added mode at list
// index i is blocking mode i + 1, so index 3 gives mode 4.
int BlockingModeForChoice(const TransmissionModeChoice& choice)
{
    if (choice.Raw)
        return kModeRaw;
    switch (choice.BlockListIndex) {
    case 0:
        return kModeAstm1381;
    case 1:
        return kModeStxEtxEot;
    case 2:
        return kModeBlock;
    default:
        return choice.BlockListIndex + 1;
    }
}

// The reverse of BlockingModeForChoice: an added mode m goes to list index m - 1, so mode 4 gives
// index 3.
std::optional<TransmissionModeChoice> ChoiceForBlockingMode(int mode)
{
    switch (mode) {
    case kModeRaw:
        return TransmissionModeChoice{true, 0};
    case kModeBlock:
        return TransmissionModeChoice{false, 2};
    case kModeAstm1381:
        return TransmissionModeChoice{false, 0};
    case kModeStxEtxEot:
        return TransmissionModeChoice{false, 1};
    default:
        // Negative modes have no choice; the caller decides the fallback.
        if (mode < 0)
            return std::nullopt;
        return TransmissionModeChoice{false, mode - 1};
    }
}

QStringList BaseBlockModeNames()
{
    return {QStringLiteral("ASTM 1381"), QStringLiteral("STX-ETX-EOT"), QStringLiteral("User Defined")};
}

// The text after the first " -> " is the adapter: "Wired -> eth0" gives "eth0". A name without the
// separator is returned whole.
QString NetworkTapAdapter(const QString& ifName)
{
    const QString separator = QStringLiteral(" -> ");
    const qsizetype at = ifName.indexOf(separator);
    return at < 0 ? ifName : ifName.mid(at + separator.size());
}

std::optional<int> DeviceNumberOfSection(const QString& section)
{
    // At most 10 characters, all ASCII digits, so "+5", " 5" and "-1" are rejected. toInt still
    // fails above the int range, as for "9999999999", while "007" gives 7.
    if (section.isEmpty() || section.size() > 10)
        return std::nullopt;
    for (QChar c : section) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const int number = section.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

DevCfgState CheckDevCfg(const QString& path)
{
    switch (foundation::ReadSettingsFile(path).State) {
    case foundation::SettingsFileState::Missing:
        return DevCfgState::Missing;
    case foundation::SettingsFileState::Readable:
        return DevCfgState::Readable;
    case foundation::SettingsFileState::Damaged:
        return DevCfgState::Damaged;
    case foundation::SettingsFileState::Unreadable:
        break;
    }
    return DevCfgState::Unreadable;
}

DeviceRecord ReadServiceDevice(TINIManager2& store, const QString& section)
{
    DeviceRecord rec;
    // The number is 0 for a non-numeric section, which ReadAll never passes.
    rec.Number = DeviceNumberOfSection(section).value_or(0);
    KeyReader r(store, section, rec);
    rec.DeviceName = r.Text(QStringLiteral("DeviceName"), QStringLiteral("Dev"));
    rec.DeviceType = r.Integer(QStringLiteral("DeviceType"), kDeviceTypeTcpIp);
    rec.Autostart = r.Boolean(QStringLiteral("Autostart"), false);
    // The service falls back to the program folder's Captures folder; the manager keeps an empty
    // text instead.
    rec.CaptureDirectory = r.Text(QStringLiteral("CaptureDirectory"), DefaultCaptureDirectory());
    rec.DiagMode = r.Boolean(QStringLiteral("DiagMode"), false);
    rec.WriteLog = r.Integer(QStringLiteral("WriteLog"), 0);
    rec.UseOutput = r.Boolean(QStringLiteral("UseOutput"), false);
    rec.ReconnectTimerInterval = r.Integer(QStringLiteral("ReconnectTimerInterval"), 10);

    const DeviceRecord defaults;
    // Only the ports of the device's type are read, and the Out side only when UseOutput is set.
    // Unread ports keep the record's defaults and get no entry in Values.
    switch (rec.DeviceType) {
    case kDeviceTypeTcpIp:
        ReadServiceTcp(r, "In", rec.In);
        if (rec.UseOutput)
            ReadServiceTcp(r, "Out", rec.Out);
        break;
    case kDeviceTypeSerial:
        ReadServiceSerial(r, "In", rec.In, defaults.In);
        if (rec.UseOutput)
            ReadServiceSerial(r, "Out", rec.Out, defaults.Out);
        break;
    case kDeviceTypeNetworkTap:
        rec.InNTapIfName = r.Text(QStringLiteral("InNTapIfName"), QString());
        rec.InNTapIPToCapture = r.Text(QStringLiteral("InNTapIPToCapture"), QString());
        rec.InNTapPortToCapture = r.Integer(QStringLiteral("InNTapPortToCapture"), 0);
        rec.InNTapCaptureSource = r.Boolean(QStringLiteral("InNTapCaptureSource"), false);
        break;
    default:
        break; // an unknown type has no port to read settings for
    }

    // The service defaults to raw mode. Only the raw, user-defined block and polling modes read
    // their extra keys.
    rec.BlockingMode = r.Integer(QStringLiteral("BlockingMode"), kModeRaw);
    if (rec.BlockingMode == kModeRaw) {
        rec.RawTimeout = r.Integer(QStringLiteral("RawTimeout"), 0);
        rec.EndMessageChars = r.Text(QStringLiteral("EndMessageChars"), QString());
    } else if (rec.BlockingMode == kModeBlock) {
        rec.StartBlockChars = r.Text(QStringLiteral("StartBlockChars"), QString());
        rec.EndBlockChars = r.Text(QStringLiteral("EndBlockChars"), QString());
        rec.EndMessageChars = r.Text(QStringLiteral("EndMessageChars"), QString());
    } else if (rec.BlockingMode == kModePolling) {
        ReadPollingKeys(r, rec);
    }

    rec.Bidirectional = r.Boolean(QStringLiteral("Bidirectional"), false);
    if (rec.Bidirectional) {
        // A bidirectional device without reply keys answers "<ACK>" when it receives "<ENQ>".
        rec.BDSendChars = r.Text(QStringLiteral("BDSendChars"), QStringLiteral("<ACK>"));
        rec.BDTriggerChars = r.Text(QStringLiteral("BDTriggerChars"), QStringLiteral("<ENQ>"));
    }
    // -1 is the service's "no checksum" default.
    rec.CheckSumAlgorithm = r.Integer(QStringLiteral("CheckSumAlgorithm"), -1);
    rec.MinMessageSize = r.Integer(QStringLiteral("MinMessageSize"), 0);
    rec.UseQCCondition = r.Boolean(QStringLiteral("UseQCCondition"), false);
    // The checksum-length and QC condition keys are read only when UseQCCondition is 1.
    if (rec.UseQCCondition) {
        rec.UserDefinedChecksumLength = r.Boolean(QStringLiteral("UserDefinedChecksumLength"), false);
        rec.ChecksumLength = r.Integer(QStringLiteral("ChecksumLength"), 2);
        rec.QCCondition = r.Text(QStringLiteral("QCCondition"), QString());
    }
    rec.TransformerBDMode = r.Text(QStringLiteral("TransformerBDMode"), QString());
    // The transformer's file and connection keys matter only when a transformer bidirectional mode
    // is named.
    if (!rec.TransformerBDMode.isEmpty()) {
        rec.TXMLFile = r.Text(QStringLiteral("TXMLFile"), QString());
        rec.ImportConnectionString = r.Text(QStringLiteral("ImportConnectionString"), QString());
    }
    rec.LKEncSrcCapture = r.Boolean(QStringLiteral("LKEncSrcCapture"), false);
    return rec;
}

QList<DeviceRecord> ReadServiceDevices(const QString& path, int deviceNumber)
{
    return ReadAll(path, deviceNumber, [](TINIManager2& store, const QString& section) {
        return ReadServiceDevice(store, section);
    });
}

DeviceRecord ReadManagerDevice(TINIManager2& store, const QString& section, int blockModeCount)
{
    DeviceRecord rec;
    rec.Number = DeviceNumberOfSection(section).value_or(0);
    KeyReader r(store, section, rec);
    rec.DeviceName = r.Text(QStringLiteral("DeviceName"), QString());
    // The manager reads every key whatever the type and mode, and only DeviceType 0..2 is
    // accepted, with TCP/IP as the default.
    rec.DeviceType = r.Ranged(QStringLiteral("DeviceType"), kDeviceTypeTcpIp, 0, 2);
    rec.Autostart = r.RangedBoolean(QStringLiteral("Autostart"), true);
    rec.CaptureDirectory = r.Text(QStringLiteral("CaptureDirectory"), QString());
    rec.DiagMode = r.RangedBoolean(QStringLiteral("DiagMode"), false);
    rec.WriteLog = r.Ranged(QStringLiteral("WriteLog"), 0, 0, 3);
    rec.UseOutput = r.RangedBoolean(QStringLiteral("UseOutput"), false);
    ReadManagerPort(r, "In", rec.In);
    ReadManagerPort(r, "Out", rec.Out);
    rec.InNTapIfName = r.Text(QStringLiteral("InNTapIfName"), QString());
    rec.InNTapIPToCapture = r.Text(QStringLiteral("InNTapIPToCapture"), QString());
    // INT_MIN with no maximum accepts any integer that parses; only absent or non-numeric text
    // gives 0.
    rec.InNTapPortToCapture = r.Ranged(QStringLiteral("InNTapPortToCapture"), 0, INT_MIN, std::nullopt);
    rec.InNTapCaptureSource = r.RangedBoolean(QStringLiteral("InNTapCaptureSource"), false);
    // The highest accepted mode is blockModeCount, which depends on how many modes the caller
    // knows. Anything outside 0..blockModeCount falls back to ASTM 1381.
    rec.BlockingMode = r.Ranged(QStringLiteral("BlockingMode"), kModeAstm1381, 0, blockModeCount);
    rec.RawTimeout = r.Ranged(QStringLiteral("RawTimeout"), 0, 0, 86400);
    rec.StartBlockChars = r.Text(QStringLiteral("StartBlockChars"), QString());
    rec.EndBlockChars = r.Text(QStringLiteral("EndBlockChars"), QString());
    rec.EndMessageChars = r.Text(QStringLiteral("EndMessageChars"), QString());
    rec.Bidirectional = r.RangedBoolean(QStringLiteral("Bidirectional"), false);
    rec.BDSendChars = r.Text(QStringLiteral("BDSendChars"), QString());
    rec.BDTriggerChars = r.Text(QStringLiteral("BDTriggerChars"), QString());
    // -1 (no checksum) through 7, the eight algorithm indexes; anything else gives -1.
    rec.CheckSumAlgorithm = r.Ranged(QStringLiteral("CheckSumAlgorithm"), -1, -1, 7);
    rec.MinMessageSize = r.Ranged(QStringLiteral("MinMessageSize"), 0, 0, 1048576);
    rec.UseQCCondition = r.RangedBoolean(QStringLiteral("UseQCCondition"), false);
    rec.QCCondition = r.Text(QStringLiteral("QCCondition"), QString());
    rec.QCConditionSummary = r.Text(QStringLiteral("QCConditionSummary"), QString());
    // Condition lines are read from QCConditionA onward and stop at the first missing letter: with
    // keys A, B and D present, only A and B are read.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const QString key = QStringLiteral("QCCondition") + QLatin1Char(letter);
        if (!r.Exists(key))
            break;
        rec.QCConditionLines.append(r.Text(key, QString()));
    }
    rec.UserDefinedChecksumLength = r.RangedBoolean(QStringLiteral("UserDefinedChecksumLength"), false);
    rec.ChecksumLength = r.Ranged(QStringLiteral("ChecksumLength"), 2, 0, 16);
    rec.TXMLFile = r.Text(QStringLiteral("TXMLFile"), QString());
    rec.INIFile = r.Text(QStringLiteral("INIFile"), QString());
    rec.INISection = r.Text(QStringLiteral("INISection"), QString());
    rec.TransformerBDMode = r.Text(QStringLiteral("TransformerBDMode"), QString());
    rec.LKEncSrcCapture = r.RangedBoolean(QStringLiteral("LKEncSrcCapture"), false);
    rec.ImportConnectionString = r.Text(QStringLiteral("ImportConnectionString"), QString());
    // The polling keys are always read here, whatever the blocking mode.
    ReadPollingKeys(r, rec);
    return rec;
}

QList<DeviceRecord> ReadManagerDevices(const QString& path, int blockModeCount)
{
    return ReadAll(path, 0, [blockModeCount](TINIManager2& store, const QString& section) {
        return ReadManagerDevice(store, section, blockModeCount);
    });
}

int NextDeviceNumber(const QList<DeviceRecord>& devices)
{
    // Starting at 0 means an empty list, or one with only numbers of 0 or below, gives 1.
    int highest = 0;
    for (const DeviceRecord& d : devices)
        highest = std::max(highest, d.Number);
    return highest == INT_MAX ? INT_MAX : highest + 1; // a hand-written number this high: no wrap
}

} // namespace ov::devices
