#pragma once
// Saving one device record from the device editor, without any window: the checks that run
// before a save, and the keys written or deleted per key group.
//
// The editor's controls are described by DeviceEditState. ValidateDeviceForSave runs the checks
// in their fixed order and stops at the first failure (name unique, destination directory,
// transmission mode against the Transformer, TCP In, TCP Out, serial In, serial Out, network tap,
// user-defined block characters, raw transmission, reply characters). Questions go to a
// DeviceSavePrompts object; a "No" cancels the save without a further message. Messages carry
// their localisation key, the English text with "%s" places and the arguments, and the key of
// the control to focus.
//
// WriteDeviceSection writes the device's section of the store; the caller saves the store
// (compressed as "ovctm.ini" says) and runs SyncDeviceRecords. SaveDeviceRecord does all three
// on a `DevCfg` file. Key groups:
//   1. always `DeviceName` (with \ / : * ? " < > | = replaced by "_"), `CaptureDirectory`,
//      `Autostart`, `DiagMode`, `WriteLog`, `DeviceType`, `UseOutput`;
//   2. TCP/IP: the In TCP keys, the Out TCP keys with a data tap (else deleted); serial and
//      network-tap keys deleted;
//   3. network tap: the four `InNTap` keys; every serial and TCP key deleted;
//   4. serial: the six In serial keys, the six Out ones with a data tap (else deleted); network-tap
//      and TCP keys deleted;
//   5. `BlockingMode`; user-defined block: start, end and end-of-message characters (empty when
//      its box is off); other block modes delete those three; every block mode deletes
//      `RawTimeout`; Raw: `RawTimeout` (0 when its box is off) and `EndMessageChars` (deleted when
//      its box is off), start and end characters deleted;
//   6. the generated settings of an added mode: written in modes 4 and up, deleted otherwise;
//   7. `Bidirectional`; when on, the reply characters when shown (else deleted) and
//      `CheckSumAlgorithm` (-1 unless "Verify Checksum" is shown and ticked); when off all three
//      deleted;
//   8. `MinMessageSize` (0 when its box is off), the four ping keys, the QC condition keys (letter
//      keys beyond the current lines deleted), `UserDefinedChecksumLength`, `ChecksumLength`;
//   9. `LKEncSrcCapture` and `TransformerBDMode` from the chosen Transformer (0 and empty without
//      one); a device of a bidirectional Transformer set to connect automatically while another
//      bidirectional device already is gets `Autostart` 0 and a notice, unless the marker file
//      `OVImportMultiThreads` exists.

#include "devices/device_record.h"
#include "devices/device_sync.h"
#include "foundation/ini_manager2.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ov::devices {

struct DeviceMessage
{
    QString Key;    // localisation key, e.g. "rsInvalid"
    QString Format; // the English text, "%s" for each argument
    QStringList Args;
    QString Field; // `DevCfg` key of the control to focus; empty for notices
    // The English text with the arguments in place.
    QString Text() const;
};

// Answers the editor's questions; true for "Yes".
class DeviceSavePrompts
{
public:
    virtual ~DeviceSavePrompts() = default;
    virtual bool Confirm(const DeviceMessage& question) = 0;
};

struct TcpSideState
{
    QString Host;
    QString Port; // as typed
    bool Server = false;
};

struct SerialSideState
{
    QString Port = QStringLiteral("COM1"); // as typed
    int BitsPerSecond = 9600;
    int DataBits = 8;
    int Parity = 2; // list index: even, odd, none, mark, space
    int StopBits = 1;
    int FlowCtl = 0; // list index: none, Xon/Xoff, hardware
};

// The values of the device editor's controls; the initialisers are those of a new device.
struct DeviceEditState
{
    int Number = 0;
    QString DeviceName;
    QString CaptureDirectory;
    bool Autostart = true;
    bool DiagMode = false;
    bool WriteLog = false;
    bool LogLevelShown = false; // see LogLevelSpinnerShown
    int LogLevel = 1;
    int DeviceType = kDeviceTypeTcpIp;
    bool UseOutput = false;
    TcpSideState InTcp;
    TcpSideState OutTcp;
    SerialSideState InSerial;
    SerialSideState OutSerial;
    QString NTapIfName;
    QString NTapAddress;
    QString NTapPort; // as typed
    bool NTapCaptureSource = false;

    TransmissionModeChoice Mode{false, 0};
    bool RawTimeoutOn = false;
    int RawTimeout = 1; // 1..86400
    bool RawEndCharsOn = false;
    QString RawEndChars;
    QString StartBlockChars;
    QString EndBlockChars;
    bool EndOfMessageOn = false;
    QString EndOfMessageChars;
    // The generated controls of the added modes: key and value as written (text, integer,
    // "1"/"0", or a list index).
    QList<DevCfgValue> ModeSettings;

    bool Bidirectional = false;
    bool ReplyCharsShown = false;
    QString BDSendChars;
    QString BDTriggerChars;
    bool VerifyChecksumShown = false;
    bool VerifyChecksum = false;
    int ChecksumAlgorithm = 0; // list index

    bool MinMessageSizeOn = false;
    int MinMessageSize = 1; // 1..1048576
    int InPortPingInterval = 10;
    int InPortPingFailureThreshold = 5;
    int OutPortPingInterval = 10;
    int OutPortPingFailureThreshold = 5;
    bool UseQCCondition = false;
    QString QCCondition;
    QString QCConditionSummary;
    QStringList QCConditionLines;
    bool UserDefinedChecksumLength = false;
    int ChecksumLength = 2;

    std::optional<DeviceTransformer> Transformer; // none: the list's last entry
};

// The restriction of an added transmission mode to Transformer types with minimum versions.
struct ModeRestriction
{
    QString ModeCaption;
    QStringList Types;
    QStringList MinimumVersions; // "major.minor", paired with Types
};

struct DeviceSaveContext
{
    QList<DeviceRecord> Devices; // the manager's reading of the device list (this one is skipped)
    QList<DeviceTransformer> Transformers;
    std::optional<ModeRestriction> Restriction; // of the chosen mode, when it has one
};

struct DeviceSaveCheck
{
    bool Ok = true;
    QString Field;                      // the control to focus on failure
    std::optional<DeviceMessage> Error; // none when the user answered a question with "No"
};

// Captions used in "Invalid %s." and "%s and %s must be different.".
inline constexpr const char* kCaptionStartChars = "Start Characters";
inline constexpr const char* kCaptionEndChars = "End Characters";
inline constexpr const char* kCaptionEndOfMessage = "End of Message Characters";
inline constexpr const char* kCaptionEndCharacter = "End Character";
inline constexpr const char* kCaptionSend = "Send";
inline constexpr const char* kCaptionAfterReceiving = "After Receiving";

// Each of \ / : * ? " < > | = replaced by "_".
QString SanitizeDeviceName(const QString& name);

// Whether the log-level spinner appears next to a ticked "Write Log": when the main program runs
// with "/USE_LOG_LEVEL" or the main setting `USE_LOG_LEVEL`, or when the level stored is above 1.
bool LogLevelSpinnerShown(bool useLogLevel, int storedLevel);
// `WriteLog` as written: 0 when off, the spinner's 1..3 when shown, else 1.
int WriteLogValue(const DeviceEditState& state);

// Four dot-separated numbers 0..255.
bool IsStandardIPv4(const QString& text);

// The checks before a save. The destination directory loses a trailing "/" (in `state`, as the
// editor's field does) and may be created on the user's word.
DeviceSaveCheck ValidateDeviceForSave(DeviceEditState& state, const DeviceSaveContext& context,
                                      DeviceSavePrompts& prompts);

struct DeviceWriteOutcome
{
    // Set when `Autostart` was written as 0 because another bidirectional device connects
    // automatically (rsBDDeviceAutoConnectUnavailable).
    std::optional<DeviceMessage> Notice;
};

DeviceWriteOutcome WriteDeviceSection(foundation::TINIManager2& store, const DeviceEditState& state,
                                      bool multiThreadsMarker);

struct DeviceSaveOutcome
{
    bool Saved = false;
    DeviceWriteOutcome Write;
};

// Writes the section into the `DevCfg` at `path`, saves it (`compressed` or plain) and runs the
// synchronisation with the Transformers. Fails without writing on a damaged or unreadable file.
// `DevCfg` holds import connection strings with their passwords: it is written private to the
// suite (FileAccess::Secret), here and wherever it is written.
DeviceSaveOutcome SaveDeviceRecord(const QString& path, const DeviceEditState& state, bool compressed,
                                   bool multiThreadsMarker, const QList<DeviceTransformer>& transformers);

// The import connection string of the bidirectional device that feeds a Transformer: the first
// device whose `CaptureDirectory` is the Transformer's Watched Folder (compared as FolderMatchKey
// does). When its `ImportConnectionString` differs from `connectionString`, the new one is written
// and `DevCfg` saved (`compressed` or plain, private to the suite).
struct ImportConnectionUpdate
{
    enum class Status { NoDevice, Unchanged, Saved, Failed };
    Status Result = Status::NoDevice;
    int Device = 0;     // the device's number
    QString DeviceName; // for notes
};
ImportConnectionUpdate UpdateImportConnectionString(const QString& path, const QString& watchedFolder,
                                                    const QString& connectionString, bool compressed);

} // namespace ov::devices
