/*
 * Checks and saves the manager's device edit form. ValidateDeviceForSave runs numbered checks in a
 * fixed order and returns at the first one that fails, with a message and the field to focus. A
 * question answered no through DeviceSavePrompts gives a check without a message.
 * WriteDeviceSection writes one device section: the keys that apply to the chosen type, mode and
 * options, and deletions for those that no longer do, so a section that changed type or mode keeps
 * no stale values. SaveDeviceRecord wraps that write with the file-state check, the save and a
 * SyncDeviceRecords pass.
 */
#include "devices/device_save.h"

#include "devices/char_names.h"
#include "devices/device_paths.h"
#include "foundation/ini_values.h"
#include "foundation/text_keys.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ov::devices {
namespace {

using foundation::TINIManager2;

// Carries the key and default text of a translatable string, plus its %s arguments and the form
// field to focus.
DeviceMessage Message(const foundation::TText& text, QStringList args = {}, const QString& field = {})
{
    return DeviceMessage{text.Key, text.Default, std::move(args), field};
}

DeviceSaveCheck Fail(const DeviceMessage& message)
{
    return DeviceSaveCheck{false, message.Field, message};
}

// A stop without a message: the user declined a confirmation, so nothing more is reported.
DeviceSaveCheck Cancel(const QString& field)
{
    return DeviceSaveCheck{false, field, std::nullopt};
}

QString StripTrailingSeparator(const QString& path)
{
    QString out = path;
    // Strips every trailing "/" but keeps a lone "/": "C:/data//" becomes "C:/data", and "/" stays
    // "/".
    while (out.size() > 1 && out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

// A port typed in a box: decimal digits only, 1..65535.
std::optional<int> ParsePort(const QString& text)
{
    const QString t = foundation::TrimBlanks(text);
    // At most five digits after trimming, so toInt cannot overflow. Leading zeros pass ("08080" is
    // 8080), while "0" and "65536" fail the range.
    if (t.isEmpty() || t.size() > 5)
        return std::nullopt;
    for (QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const int port = t.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// "COM" followed by 1..255.
std::optional<int> ParseComPort(const QString& text)
{
    // Needs an upper-case "COM" plus one to three digits: "COM7" and "COM007" give 7; "com7",
    // "COM0" and "COM256" give nothing.
    if (!text.startsWith(QLatin1String("COM")) || text.size() < 4 || text.size() > 6)
        return std::nullopt;
    const QString digits = text.mid(3);
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const int n = digits.toInt();
    if (n < 1 || n > 255)
        return std::nullopt;
    return n;
}

std::pair<int, int> ParseVersion(const QString& text)
{
    // Major and minor only; missing or non-numeric parts read as 0, so "2" is (2, 0) and "2.10.5"
    // is (2, 10).
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    return {parts.value(0).toInt(), parts.value(1).toInt()};
}

bool SameCharacters(const QString& a, const QString& b)
{
    // Compares the bytes the notations stand for, so two spellings of the same characters count as
    // equal.
    return CharNamesToBytes(a) == CharNamesToBytes(b);
}

// The host and port checks shared by TCP In, TCP Out and the network tap. Fills `port`.
std::optional<DeviceSaveCheck> CheckAddress(const QString& host, const QString& portText,
                                            const QString& hostField, const QString& portField,
                                            DeviceSavePrompts& prompts, int* port)
{
    // The order matters. An empty host fails at once, a host that is not dotted-decimal IPv4 only
    // asks for confirmation (so a host name can pass), and the port is checked last. Returns
    // nothing when all pass, with `port` set.
    if (host.trimmed().isEmpty())
        return Fail(
            Message(OV_TEXT("rsIPAddressMustBeDefined", "IP Address must be defined."), {}, hostField));
    if (!IsStandardIPv4(host) &&
        !prompts.Confirm(
            Message(OV_TEXT("rsConfirmStandardIPFormat",
                            "\"%s\" does not appear to be standard IP address format.  Are you sure?"),
                    {host}, hostField)))
        return Cancel(hostField);
    const auto parsed = ParsePort(portText);
    if (!parsed)
        return Fail(Message(OV_TEXT("rsInvalidIPPort", "A vaild IP Port is from 1 to 65535"), {}, portField));
    *port = *parsed;
    return std::nullopt;
}

bool SamePair(const QString& hostA, int portA, const QString& hostB, int portB)
{
    // Hosts compare without letter case, ports exactly.
    return portA == portB && hostA.compare(hostB, Qt::CaseInsensitive) == 0;
}

DeviceMessage PairUsed(const QString& host, const QString& portText, const QString& field)
{
    return Message(
        OV_TEXT("rsIPAlreadyUsed", "\"%s / %s\" has already been used.  Please select a different IP."),
        {host, foundation::TrimBlanks(portText)}, field);
}

bool PairUsedByOther(const DeviceEditState& state, const DeviceSaveContext& context, const QString& host,
                     int port)
{
    for (const DeviceRecord& other : context.Devices) {
        // Skips the edited device itself, so re-saving it does not clash with its own stored
        // address, and skips devices that are not TCP/IP. Another device's Out pair counts only
        // when that device uses output.
        if (other.Number == state.Number || other.DeviceType != kDeviceTypeTcpIp)
            continue;
        if (SamePair(host, port, other.In.TCPHost, other.In.TCPPort) ||
            (other.UseOutput && SamePair(host, port, other.Out.TCPHost, other.Out.TCPPort)))
            return true;
    }
    return false;
}

bool ComUsedByOther(const DeviceEditState& state, const DeviceSaveContext& context, int com)
{
    for (const DeviceRecord& other : context.Devices) {
        // The same rule for COM ports: only serial devices, and their Out port only when they use
        // output.
        if (other.Number == state.Number || other.DeviceType != kDeviceTypeSerial)
            continue;
        if (other.In.COMPort == com || (other.UseOutput && other.Out.COMPort == com))
            return true;
    }
    return false;
}

DeviceMessage ComUsed(const QString& text, const QString& field)
{
    return Message(OV_TEXT("rsSerialPortAlreadyUsed",
                           "\"%s\" has already been used.  Please select a different COM port."),
                   {text}, field);
}

DeviceMessage Invalid(const char* caption, const QString& field)
{
    return Message(OV_TEXT("rsInvalid", "Invalid %s."), {QLatin1String(caption)}, field);
}

DeviceMessage MustDiffer(const char* a, const char* b, const QString& field)
{
    return Message(OV_TEXT("rsMustBeDifferent", "%s and %s must be different."),
                   {QLatin1String(a), QLatin1String(b)}, field);
}

bool ModeAccepts(const ModeRestriction& restriction, const DeviceTransformer& transformer)
{
    for (qsizetype i = 0; i < restriction.Types.size(); ++i) {
        // Types and MinimumVersions are parallel lists, and type names compare trimmed but with
        // case. A matching type with no version entry reads as (0, 0) and accepts any version.
        // Versions compare as pairs, so 2.10 meets a minimum of 2.9.
        if (restriction.Types[i].trimmed() != transformer.Type.trimmed())
            continue;
        const auto needed = ParseVersion(restriction.MinimumVersions.value(i));
        const auto have = ParseVersion(transformer.Version);
        if (have >= needed)
            return true;
    }
    return false;
}

QStringList TcpKeys(const char* side)
{
    // WriteTcp indexes these keys by position, so the order here must stay host, port, port type.
    const QString s = QLatin1String(side);
    return {s + QStringLiteral("TCPHost"), s + QStringLiteral("TCPPort"), s + QStringLiteral("TCPPortType")};
}

QStringList SerialKeys(const char* side)
{
    // WriteSerial indexes these six keys by position, so the order here must match its writes.
    const QString s = QLatin1String(side);
    return {s + QStringLiteral("COMPort"),  s + QStringLiteral("BitsPerSecond"),
            s + QStringLiteral("DataBits"), s + QStringLiteral("Parity"),
            s + QStringLiteral("StopBits"), s + QStringLiteral("FlowCtl")};
}

QStringList NTapKeys()
{
    return {QStringLiteral("InNTapIfName"), QStringLiteral("InNTapIPToCapture"),
            QStringLiteral("InNTapPortToCapture"), QStringLiteral("InNTapCaptureSource")};
}

void DeleteKeys(TINIManager2& store, const QString& section, const QStringList& keys)
{
    for (const QString& key : keys)
        store.DeleteKey(section, key, false);
}

void WriteTcp(TINIManager2& store, const QString& section, const char* side, const TcpSideState& tcp)
{
    const QStringList keys = TcpKeys(side);
    store.WriteString(section, keys[0], tcp.Host);
    // A port that does not parse is stored as 0; a server side stores port type 1.
    store.WriteInteger(section, keys[1], ParsePort(tcp.Port).value_or(0));
    store.WriteInteger(section, keys[2], tcp.Server ? 1 : 0);
}

void WriteSerial(TINIManager2& store, const QString& section, const char* side, const SerialSideState& serial)
{
    const QStringList keys = SerialKeys(side);
    // A COM text that does not parse is stored as 0.
    store.WriteInteger(section, keys[0], ParseComPort(serial.Port).value_or(0));
    store.WriteInteger(section, keys[1], serial.BitsPerSecond);
    store.WriteInteger(section, keys[2], serial.DataBits);
    store.WriteInteger(section, keys[3], serial.Parity);
    store.WriteInteger(section, keys[4], serial.StopBits);
    store.WriteInteger(section, keys[5], serial.FlowCtl);
}

// Another device section whose Transformer is bidirectional and that connects automatically.
bool OtherBidirectionalAutostart(TINIManager2& store, const QString& section)
{
    for (const QString& other : store.ReadSections()) {
        // Only sections named by device numbers count. A device counts here as bidirectional when
        // its TransformerBDMode is not empty, and as automatic when Autostart reads exactly 1.
        if (other == section || !DeviceNumberOfSection(other))
            continue;
        if (!store.ReadString(other, QStringLiteral("TransformerBDMode")).isEmpty() &&
            store.ReadInteger(other, QStringLiteral("Autostart"), 0) == 1)
            return true;
    }
    return false;
}

} // namespace

QString DeviceMessage::Text() const
{
    QString out;
    qsizetype argIndex = 0;
    // Each "%s" takes the next argument in order; a missing argument inserts nothing, and other
    // "%" sequences are copied unchanged. "%s and %s" with the single argument "A" gives "A and ".
    for (qsizetype i = 0; i < Format.size(); ++i) {
        if (Format[i] == QLatin1Char('%') && i + 1 < Format.size() && Format[i + 1] == QLatin1Char('s')) {
            out += Args.value(argIndex++);
            ++i;
        } else {
            out += Format[i];
        }
    }
    return out;
}

QString SanitizeDeviceName(const QString& name)
{
    QString out = name;
    // Replaces each of the ten listed characters with "_": "a/b=c" becomes "a_b_c". Everything
    // else, blanks included, stays.
    for (QChar& c : out) {
        switch (c.unicode()) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
        case '=':
            c = QLatin1Char('_');
            break;
        default:
            break;
        }
    }
    return out;
}

bool LogLevelSpinnerShown(bool useLogLevel, int storedLevel)
{
    // A stored level of 2 or 3 shows the spinner even when the option is off, so WriteLogValue
    // then keeps that level instead of writing 1.
    return useLogLevel || storedLevel > 1;
}

int WriteLogValue(const DeviceEditState& state)
{
    // Logging off gives 0. With the spinner shown, the level is clamped to 1..3 (5 gives 3, 0
    // gives 1); without it, logging is level 1.
    if (!state.WriteLog)
        return 0;
    if (state.LogLevelShown)
        return std::clamp(state.LogLevel, 1, 3);
    return 1;
}

bool IsStandardIPv4(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

DeviceSaveCheck ValidateDeviceForSave(DeviceEditState& state, const DeviceSaveContext& context,
                                      DeviceSavePrompts& prompts)
{
    // 1. Unique name.
    const QString name = state.DeviceName.toUpper();
    // Names compare without letter case, so "Lab" and "LAB" clash; the edited device's own number
    // is skipped.
    for (const DeviceRecord& other : context.Devices) {
        if (other.Number != state.Number && other.DeviceName.toUpper() == name)
            return Fail(
                Message(OV_TEXT("rsDeviceNotUnique",
                                "The device name [%s] is already used.  Device names must be unique."),
                        {state.DeviceName}, QStringLiteral("DeviceName")));
    }

    // 2. Destination directory.
    const QString dirField = QStringLiteral("CaptureDirectory");
    // The stripped directory is written back into the state before any later check, so it stays
    // stripped even when a later step fails.
    state.CaptureDirectory = StripTrailingSeparator(state.CaptureDirectory);
    // Only without a Transformer: when no Transformer's watched folder equals the directory
    // (compared case-insensitively, trailing "/" stripped), the user must confirm to go on.
    if (!state.Transformer) {
        bool watched = false;
        for (const DeviceTransformer& t : context.Transformers) {
            if (!t.WatchedFolder.isEmpty() &&
                StripTrailingSeparator(t.WatchedFolder)
                        .compare(state.CaptureDirectory, Qt::CaseInsensitive) == 0)
                watched = true;
        }
        if (!watched && !prompts.Confirm(Message(
                            OV_TEXT("rsDirectoryNotWatchedFolder",
                                    "Selected Destination Directory is not associated with any Transformer's "
                                    "Watched Folder."),
                            {}, dirField)))
            return Cancel(dirField);
    }
    // A relative path also raises the create question, even when it names an existing directory.
    // Declining cancels; a failed creation fails the save.
    if (!QFileInfo(state.CaptureDirectory).isDir() || !QDir::isAbsolutePath(state.CaptureDirectory)) {
        if (!prompts.Confirm(
                Message(OV_TEXT("rsCreateNewDirectory", "Directory \"%s\" does not exist. Create it?"),
                        {state.CaptureDirectory}, dirField)))
            return Cancel(dirField);
        if (!CreateDirectoryPath(state.CaptureDirectory))
            return Fail(Message(OV_TEXT("rsCouldNotCreateDirectory", "Could not create directory \"%s\""),
                                {state.CaptureDirectory}, dirField));
    }

    // 3. Transmission mode against the Transformer.
    if (state.Transformer && context.Restriction && !ModeAccepts(*context.Restriction, *state.Transformer))
        return Fail(Message(
            OV_TEXT("rsModeTransformerNotMatch",
                    "The selected Transmission Mode (%s) is not compatible with the selected Transformer "
                    "(%s).  Please select either a different Transmission Mode or a different Transformer."),
            {context.Restriction->ModeCaption, state.Transformer->Name}, QStringLiteral("BlockingMode")));

    // 4., 5. TCP In and Out.
    if (state.DeviceType == kDeviceTypeTcpIp) {
        int inPort = 0;
        if (auto r = CheckAddress(state.InTcp.Host, state.InTcp.Port, QStringLiteral("InTCPHost"),
                                  QStringLiteral("InTCPPort"), prompts, &inPort))
            return *r;
        // The In pair must not be used by any other TCP/IP device's In or Out side.
        if (PairUsedByOther(state, context, state.InTcp.Host, inPort))
            return Fail(PairUsed(state.InTcp.Host, state.InTcp.Port, QStringLiteral("InTCPHost")));
        if (state.UseOutput) {
            int outPort = 0;
            if (auto r = CheckAddress(state.OutTcp.Host, state.OutTcp.Port, QStringLiteral("OutTCPHost"),
                                      QStringLiteral("OutTCPPort"), prompts, &outPort))
                return *r;
            // The Out pair must also differ from this device's own In pair.
            if (PairUsedByOther(state, context, state.OutTcp.Host, outPort) ||
                SamePair(state.OutTcp.Host, outPort, state.InTcp.Host, inPort))
                return Fail(PairUsed(state.OutTcp.Host, state.OutTcp.Port, QStringLiteral("OutTCPHost")));
        }
    }

    // 6., 7. Serial In and Out.
    if (state.DeviceType == kDeviceTypeSerial) {
        const auto inCom = ParseComPort(state.InSerial.Port);
        if (!inCom)
            return Fail(Message(OV_TEXT("rsInvalidSerialPort", "A valid Serial Port is from COM1 to COM255"),
                                {}, QStringLiteral("InCOMPort")));
        // COM ports compare as parsed numbers, so "COM7" and "COM007" clash.
        if (ComUsedByOther(state, context, *inCom))
            return Fail(ComUsed(state.InSerial.Port, QStringLiteral("InCOMPort")));
        if (state.UseOutput) {
            const auto outCom = ParseComPort(state.OutSerial.Port);
            if (!outCom)
                return Fail(
                    Message(OV_TEXT("rsInvalidSerialPort", "A valid Serial Port is from COM1 to COM255"), {},
                            QStringLiteral("OutCOMPort")));
            if (ComUsedByOther(state, context, *outCom) || *outCom == *inCom)
                return Fail(ComUsed(state.OutSerial.Port, QStringLiteral("OutCOMPort")));
        }
    }

    // 8. Network tap.
    if (state.DeviceType == kDeviceTypeNetworkTap) {
        // The network tap gets only the host and port format checks; no other device is compared,
        // and the parsed port is not kept.
        int port = 0;
        if (auto r = CheckAddress(state.NTapAddress, state.NTapPort, QStringLiteral("InNTapIPToCapture"),
                                  QStringLiteral("InNTapPortToCapture"), prompts, &port))
            return *r;
    }

    // The stored mode comes from the form's choice through BlockingModeForChoice; for example, the
    // block list's "User Defined" at position 2 gives mode 1.
    const int mode = BlockingModeForChoice(state.Mode);
    // 9. User-defined block characters. Texts that differ only in how they name the same bytes
    // ("<cr>" and "<CR>") are the same characters.
    if (mode == kModeBlock) {
        const QString start = QStringLiteral("StartBlockChars"), end = QStringLiteral("EndBlockChars"),
                      eom = QStringLiteral("EndMessageChars");
        // Block mode requires both start and end characters, and they must differ as bytes. With
        // end-of-message on, its characters must also differ from both.
        if (state.StartBlockChars.isEmpty())
            return Fail(Invalid(kCaptionStartChars, start));
        if (state.EndBlockChars.isEmpty())
            return Fail(Invalid(kCaptionEndChars, end));
        if (SameCharacters(state.StartBlockChars, state.EndBlockChars))
            return Fail(MustDiffer(kCaptionStartChars, kCaptionEndChars, end));
        if (state.EndOfMessageOn) {
            if (state.EndOfMessageChars.isEmpty())
                return Fail(Invalid(kCaptionEndOfMessage, eom));
            if (SameCharacters(state.EndOfMessageChars, state.StartBlockChars))
                return Fail(MustDiffer(kCaptionStartChars, kCaptionEndOfMessage, eom));
            if (SameCharacters(state.EndOfMessageChars, state.EndBlockChars))
                return Fail(MustDiffer(kCaptionEndChars, kCaptionEndOfMessage, eom));
        }
    }

    // 10. Raw transmission.
    if (mode == kModeRaw) {
        // Raw mode needs at least one way to end a message (timeout, end characters or both), and
        // end characters that are switched on must not be empty.
        if (state.RawEndCharsOn && state.RawEndChars.isEmpty())
            return Fail(Invalid(kCaptionEndCharacter, QStringLiteral("EndMessageChars")));
        if (!state.RawEndCharsOn && !state.RawTimeoutOn)
            return Fail(Message(
                OV_TEXT("rsRawTransmissionNotDefined",
                        "Please select Timeout or End Character or both to define the Raw Transmission."),
                {}, QStringLiteral("RawTimeout")));
    }

    // 11. Reply characters.
    if (state.Bidirectional && state.ReplyCharsShown) {
        // Reply characters are checked only for a bidirectional device whose form shows them.
        if (state.BDSendChars.isEmpty())
            return Fail(Invalid(kCaptionSend, QStringLiteral("BDSendChars")));
        if (state.BDTriggerChars.isEmpty())
            return Fail(Invalid(kCaptionAfterReceiving, QStringLiteral("BDTriggerChars")));
    }
    // Reached only when every check passed; the default check carries no message.
    return {};
}

DeviceWriteOutcome WriteDeviceSection(TINIManager2& store, const DeviceEditState& state,
                                      bool multiThreadsMarker)
{
    DeviceWriteOutcome outcome;
    // The section name is the device number in decimal, the form DeviceNumberOfSection reads back.
    const QString s = QString::number(state.Number);
    const auto key = [](const char* k) { return QLatin1String(k); };

    // 9 first, since it decides group 1's `Autostart`.
    bool autostart = state.Autostart;
    const bool bidirectionalTransformer = state.Transformer && !state.Transformer->BDMode.isEmpty();
    // Without the multi-thread marker, only one device with a bidirectional Transformer may
    // connect automatically. If another section already does, this one is saved with Autostart 0
    // and the outcome carries a notice. Deciding this first lets group 1 write the adjusted value.
    if (bidirectionalTransformer && !multiThreadsMarker && autostart &&
        OtherBidirectionalAutostart(store, s)) {
        autostart = false;
        outcome.Notice = Message(
            OV_TEXT("rsBDDeviceAutoConnectUnavailable",
                    "Connect Automatically option will not be available since there is already another "
                    "Bidirectional device set to Connect Automatically."));
    }

    // 1.
    store.WriteString(s, key("DeviceName"), SanitizeDeviceName(state.DeviceName));
    // The device name is sanitised on write; the directory is written as validation left it.
    store.WriteString(s, key("CaptureDirectory"), state.CaptureDirectory);
    store.WriteBool(s, key("Autostart"), autostart);
    store.WriteBool(s, key("DiagMode"), state.DiagMode);
    store.WriteInteger(s, key("WriteLog"), WriteLogValue(state));
    store.WriteInteger(s, key("DeviceType"), state.DeviceType);
    store.WriteBool(s, key("UseOutput"), state.UseOutput);

    // 2. - 4.
    if (state.DeviceType == kDeviceTypeTcpIp) {
        // Each type branch writes its own keys and deletes every other type's, so a device
        // switched from serial to TCP/IP loses its COM keys. The Out keys of its own type are
        // deleted when output is off.
        WriteTcp(store, s, "In", state.InTcp);
        if (state.UseOutput)
            WriteTcp(store, s, "Out", state.OutTcp);
        else
            DeleteKeys(store, s, TcpKeys("Out"));
        DeleteKeys(store, s, SerialKeys("In") + SerialKeys("Out") + NTapKeys());
    } else if (state.DeviceType == kDeviceTypeNetworkTap) {
        store.WriteString(s, key("InNTapIfName"), state.NTapIfName);
        store.WriteString(s, key("InNTapIPToCapture"), state.NTapAddress);
        store.WriteInteger(s, key("InNTapPortToCapture"), ParsePort(state.NTapPort).value_or(0));
        store.WriteBool(s, key("InNTapCaptureSource"), state.NTapCaptureSource);
        DeleteKeys(store, s, SerialKeys("In") + SerialKeys("Out") + TcpKeys("In") + TcpKeys("Out"));
    } else if (state.DeviceType == kDeviceTypeSerial) {
        WriteSerial(store, s, "In", state.InSerial);
        if (state.UseOutput)
            WriteSerial(store, s, "Out", state.OutSerial);
        else
            DeleteKeys(store, s, SerialKeys("Out"));
        DeleteKeys(store, s, NTapKeys() + TcpKeys("In") + TcpKeys("Out"));
    }

    // 5.
    const int mode = BlockingModeForChoice(state.Mode);
    const QStringList blockKeys = {key("StartBlockChars"), key("EndBlockChars")};
    store.WriteInteger(s, key("BlockingMode"), mode);
    if (mode == kModeRaw) {
        // The raw timeout is 0 when switched off, otherwise clamped to 1..86400: on with 0 stores
        // 1, and 100000 stores 86400.
        store.WriteInteger(s, key("RawTimeout"),
                           state.RawTimeoutOn ? std::clamp(state.RawTimeout, 1, 86400) : 0);
        if (state.RawEndCharsOn)
            store.WriteString(s, key("EndMessageChars"), state.RawEndChars);
        else
            store.DeleteKey(s, key("EndMessageChars"), false);
        // Raw mode removes the block keys. Every other mode removes RawTimeout, and modes other
        // than raw and block also remove EndMessageChars.
        DeleteKeys(store, s, blockKeys);
    } else {
        if (mode == kModeBlock) {
            store.WriteString(s, key("StartBlockChars"), state.StartBlockChars);
            store.WriteString(s, key("EndBlockChars"), state.EndBlockChars);
            // In block mode EndMessageChars is written even when switched off, as an empty value
            // rather than deleted.
            store.WriteString(s, key("EndMessageChars"),
                              state.EndOfMessageOn ? state.EndOfMessageChars : QString());
        } else {
            DeleteKeys(store, s, blockKeys + QStringList{key("EndMessageChars")});
        }
        store.DeleteKey(s, key("RawTimeout"), false);
    }

    // 6.
    for (const DevCfgValue& v : state.ModeSettings) {
        // The added mode's settings are written only for modes from polling on; for lower modes
        // the same keys are deleted, so an earlier polling setup leaves nothing behind.
        if (mode >= kModePolling)
            store.WriteString(s, v.Key, v.Text);
        else
            store.DeleteKey(s, v.Key, false);
    }

    // 7.
    store.WriteBool(s, key("Bidirectional"), state.Bidirectional);
    if (state.Bidirectional) {
        if (state.ReplyCharsShown) {
            store.WriteString(s, key("BDSendChars"), state.BDSendChars);
            store.WriteString(s, key("BDTriggerChars"), state.BDTriggerChars);
        } else {
            DeleteKeys(store, s, {key("BDSendChars"), key("BDTriggerChars")});
        }
        // CheckSumAlgorithm is -1 unless the verify option is both shown and checked; a device
        // that is not bidirectional has the key deleted.
        store.WriteInteger(s, key("CheckSumAlgorithm"),
                           state.VerifyChecksumShown && state.VerifyChecksum ? state.ChecksumAlgorithm : -1);
    } else {
        DeleteKeys(store, s, {key("BDSendChars"), key("BDTriggerChars"), key("CheckSumAlgorithm")});
    }

    // 8.
    store.WriteInteger(s, key("MinMessageSize"),
                       state.MinMessageSizeOn ? std::clamp(state.MinMessageSize, 1, 1048576) : 0);
    // The ping keys of both sides are written for every device type and mode.
    store.WriteInteger(s, key("InPortPingInterval"), state.InPortPingInterval);
    store.WriteInteger(s, key("InPortPingFailureThreshold"), state.InPortPingFailureThreshold);
    store.WriteInteger(s, key("OutPortPingInterval"), state.OutPortPingInterval);
    store.WriteInteger(s, key("OutPortPingFailureThreshold"), state.OutPortPingFailureThreshold);
    store.WriteBool(s, key("UseQCCondition"), state.UseQCCondition);
    store.WriteString(s, key("QCCondition"), state.QCCondition);
    store.WriteString(s, key("QCConditionSummary"), state.QCConditionSummary);
    // At most 26 lines, one per letter: line i goes to "QCCondition" plus the letter 'A' + i, so
    // three lines write QCConditionA through QCConditionC.
    const qsizetype lines = std::min<qsizetype>(state.QCConditionLines.size(), 26);
    for (qsizetype i = 0; i < lines; ++i)
        store.WriteString(s, QStringLiteral("QCCondition") + QLatin1Char(char('A' + i)),
                          state.QCConditionLines[i]);
    // Then any letter key at or past the written count is deleted: with two lines, an existing
    // QCConditionD goes. The prefix matches in any case, but the letter must be an upper-case A to
    // Z.
    for (const QString& existing : store.ReadSection(s)) {
        const bool letterKey = existing.size() == 12 &&
                               existing.startsWith(key("QCCondition"), Qt::CaseInsensitive) &&
                               existing[11] >= QLatin1Char('A') && existing[11] <= QLatin1Char('Z');
        if (letterKey && existing[11].unicode() - 'A' >= lines)
            store.DeleteKey(s, existing, false);
    }
    store.WriteBool(s, key("UserDefinedChecksumLength"), state.UserDefinedChecksumLength);
    store.WriteInteger(s, key("ChecksumLength"), state.ChecksumLength);

    // 9.
    store.WriteBool(s, key("LKEncSrcCapture"), state.Transformer && state.Transformer->LKEncSrcCapture);
    // The Transformer's settings close the section. Without a Transformer, TransformerBDMode is
    // written empty, and the service then reads neither TXMLFile nor ImportConnectionString.
    store.WriteString(s, key("TransformerBDMode"), state.Transformer ? state.Transformer->BDMode : QString());
    return outcome;
}

DeviceSaveOutcome SaveDeviceRecord(const QString& path, const DeviceEditState& state, bool compressed,
                                   bool multiThreadsMarker, const QList<DeviceTransformer>& transformers)
{
    DeviceSaveOutcome outcome;
    const DevCfgState fileState = CheckDevCfg(path);
    // Only a readable or missing file is written; a damaged or unreadable one is left as it is,
    // and the outcome keeps its defaults.
    if (fileState != DevCfgState::Readable && fileState != DevCfgState::Missing)
        return outcome;
    TINIManager2 store(path);
    // Compression and access mode are set on the store before anything is saved.
    store.Compressed = compressed;
    store.Access = foundation::FileAccess::Secret;
    outcome.Write = WriteDeviceSection(store, state, multiThreadsMarker);
    outcome.Saved = store.Save();
    // The sync runs only after a successful save, and its own result then decides Saved.
    if (outcome.Saved)
        outcome.Saved = SyncDeviceRecords(store, transformers, multiThreadsMarker).Saved;
    return outcome;
}

ImportConnectionUpdate UpdateImportConnectionString(const QString& path, const QString& watchedFolder,
                                                    const QString& connectionString, bool compressed)
{
    ImportConnectionUpdate update;
    const QString folder = FolderMatchKey(watchedFolder);
    // An empty folder key matches no device, so nothing is read or written.
    if (folder.isEmpty())
        return update;
    const DevCfgState fileState = CheckDevCfg(path);
    // A missing file reports that no device matches; a damaged or unreadable one reports failure
    // without writing.
    if (fileState != DevCfgState::Readable) {
        update.Result = fileState == DevCfgState::Missing ? ImportConnectionUpdate::Status::NoDevice
                                                          : ImportConnectionUpdate::Status::Failed;
        return update;
    }
    TINIManager2 store(path);
    store.Compressed = compressed;
    store.Access = foundation::FileAccess::Secret;
    for (const QString& section : store.ReadSections()) {
        const auto number = DeviceNumberOfSection(section);
        // Only sections named by a positive device number are devices here.
        if (!number || *number <= 0)
            continue;
        // The first device in file order whose capture directory gives the same folder key is the
        // one updated; any later match is left alone.
        if (FolderMatchKey(store.ReadString(section, QStringLiteral("CaptureDirectory"))) != folder)
            continue;
        update.Device = *number;
        update.DeviceName = store.ReadString(section, QStringLiteral("DeviceName"), QStringLiteral("Dev"));
        // An equal string saves nothing and reports Unchanged; otherwise the key is written and
        // the file saved at once.
        if (store.ReadString(section, QStringLiteral("ImportConnectionString")) == connectionString) {
            update.Result = ImportConnectionUpdate::Status::Unchanged;
            return update;
        }
        store.WriteString(section, QStringLiteral("ImportConnectionString"), connectionString);
        update.Result =
            store.Save() ? ImportConnectionUpdate::Status::Saved : ImportConnectionUpdate::Status::Failed;
        return update;
    }
    // No device uses the folder, so the result keeps its default.
    return update;
}

} // namespace ov::devices
