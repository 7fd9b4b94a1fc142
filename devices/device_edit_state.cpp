/*
 * Builds the device editor's control state from a stored device record. Most fields are copied as
 * they are; port numbers become texts, which are empty for 0. Serial settings are filled only when
 * a COM port number is set. Visibility flags for the log level, reply characters and checksum are
 * derived from the blocking mode and the bidirectional flag. The mode choice comes from
 * ChoiceForBlockingMode: raw and user-defined modes take their end-character settings, and modes
 * from kModePolling up list the polling keys as mode settings. When a matching transformer is
 * found, it is attached as well.
 */
#include "devices/device_edit_state.h"

namespace ov::devices {
namespace {

// Zero gives an empty text, so an unset port or capture port shows a blank field rather than "0".
QString NumberOrEmpty(int n)
{
    return n ? QString::number(n) : QString();
}

// A COM port number of 0 or below leaves every serial field at its default, the port text
// included; COMPort 3 gives "COM3" and copies the line settings.
SerialSideState Serial(const PortSettings& p)
{
    SerialSideState s;
    if (p.COMPort <= 0)
        return s;
    s.Port = QStringLiteral("COM") + QString::number(p.COMPort);
    s.BitsPerSecond = p.BitsPerSecond;
    s.DataBits = p.DataBits;
    s.Parity = p.Parity;
    s.StopBits = p.StopBits;
    s.FlowCtl = p.FlowCtl;
    return s;
}

} // namespace

DeviceEditState EditStateFromRecord(const DeviceRecord& r, const QList<DeviceTransformer>& transformers)
{
    DeviceEditState s;
    s.Number = r.Number;
    s.DeviceName = r.DeviceName;
    s.CaptureDirectory = r.CaptureDirectory;
    s.Autostart = r.Autostart;
    s.DiagMode = r.DiagMode;
    // WriteLog 0 turns logging off and leaves level 1 preselected but hidden. WriteLog 2 turns it
    // on with level 2 shown. A stored 5 is clamped to level 3.
    s.WriteLog = r.WriteLog >= 1;
    s.LogLevel = qBound(1, r.WriteLog, 3);
    s.LogLevelShown = r.WriteLog > 1;
    s.DeviceType = r.DeviceType;
    s.UseOutput = r.UseOutput;
    s.InTcp = {r.In.TCPHost, NumberOrEmpty(r.In.TCPPort), r.In.TCPPortType == 1};
    s.OutTcp = {r.Out.TCPHost, NumberOrEmpty(r.Out.TCPPort), r.Out.TCPPortType == 1};
    s.InSerial = Serial(r.In);
    s.OutSerial = Serial(r.Out);
    s.NTapIfName = r.InNTapIfName;
    s.NTapAddress = r.InNTapIPToCapture;
    s.NTapPort = NumberOrEmpty(r.InNTapPortToCapture);
    s.NTapCaptureSource = r.InNTapCaptureSource;

    // A negative blocking mode has no choice and falls back to block-list entry 0, the first base
    // block mode.
    s.Mode = ChoiceForBlockingMode(r.BlockingMode).value_or(TransmissionModeChoice{false, 0});
    // Block-list entry 2 of a non-raw choice is the user-defined block mode, the only one with
    // start and end block characters.
    const bool userDefined = !s.Mode.Raw && s.Mode.BlockListIndex == 2;
    if (s.Mode.Raw) {
        s.RawTimeoutOn = r.RawTimeout > 0;
        // A timeout of 0 or below shows the switch off with the field preset to 1, so switching it
        // on never starts from 0.
        s.RawTimeout = r.RawTimeout > 0 ? r.RawTimeout : 1;
        s.RawEndCharsOn = !r.EndMessageChars.isEmpty();
        s.RawEndChars = r.EndMessageChars;
    } else if (userDefined) {
        s.StartBlockChars = r.StartBlockChars;
        s.EndBlockChars = r.EndBlockChars;
        s.EndOfMessageOn = !r.EndMessageChars.isEmpty();
        s.EndOfMessageChars = r.EndMessageChars;
    }
    // Only modes from kModePolling up get the polling keys as extra settings; lower modes leave
    // ModeSettings empty.
    if (r.BlockingMode >= kModePolling) {
        s.ModeSettings = {
            {QStringLiteral("EOLChars"), DevCfgKeyType::Integer, QString::number(r.EOLChars)},
            {QStringLiteral("QueryQCOnly"), DevCfgKeyType::Text, r.QueryQCOnly},
            {QStringLiteral("InstIdentifierIndex"), DevCfgKeyType::Integer,
             QString::number(r.InstIdentifierIndex)},
            {QStringLiteral("QueryInterval"), DevCfgKeyType::Integer, QString::number(r.QueryInterval)}};
    }

    s.Bidirectional = r.Bidirectional;
    s.ReplyCharsShown = r.Bidirectional && (s.Mode.Raw || userDefined);
    s.BDSendChars = r.BDSendChars;
    s.BDTriggerChars = r.BDTriggerChars;
    // Checksum verification is offered only for bidirectional devices in one of the three base
    // block modes, never in raw mode.
    s.VerifyChecksumShown = r.Bidirectional && !s.Mode.Raw && s.Mode.BlockListIndex <= 2;
    // CheckSumAlgorithm -1 means no checksum: the switch is off and algorithm 0 is preselected for
    // when it is switched on.
    s.VerifyChecksum = r.CheckSumAlgorithm >= 0;
    s.ChecksumAlgorithm = qMax(0, r.CheckSumAlgorithm);

    s.MinMessageSizeOn = r.MinMessageSize > 0;
    s.MinMessageSize = r.MinMessageSize > 0 ? r.MinMessageSize : 1;
    s.InPortPingInterval = r.In.PortPingInterval;
    s.InPortPingFailureThreshold = r.In.PortPingFailureThreshold;
    s.OutPortPingInterval = r.Out.PortPingInterval;
    s.OutPortPingFailureThreshold = r.Out.PortPingFailureThreshold;
    s.UseQCCondition = r.UseQCCondition;
    s.QCCondition = r.QCCondition;
    s.QCConditionSummary = r.QCConditionSummary;
    s.QCConditionLines = r.QCConditionLines;
    s.UserDefinedChecksumLength = r.UserDefinedChecksumLength;
    s.ChecksumLength = r.ChecksumLength;

    // The transformer is left at its default when no transformer watches the capture directory
    // (index below 0).
    if (const qsizetype t = FindTransformerForDirectory(transformers, r.CaptureDirectory); t >= 0)
        s.Transformer = transformers[t];
    return s;
}

} // namespace ov::devices
