#pragma once
// The device record: one section of the settings file `DevCfg` per instrument connection. The
// section name is the device number in decimal; the order of sections is the order of the device
// table. Key names are matched without regard to letter case (`CheckSumAlgorithm` and
// `ChecksumAlgorithm` are one key). The Data Acquisition Manager writes the file (compressed or
// plain, see device_paths.h); the service only reads it, and both forms read alike.
//
// Two readings exist. The manager's reading takes every key with its range: an absent,
// non-numeric or out-of-range value reads as the manager default. The service's reading takes
// absent and non-numeric values as the service defaults, applies no ranges, and reads only the
// keys that matter for the device's type and mode:
//   - TCP/IP (type 0): the In TCP and In ping keys; serial (1): the In serial keys; network tap
//     (2): the four `InNTap` keys; the Out keys of a TCP/IP or serial device only when `UseOutput`
//     is 1;
//   - `RawTimeout` only in mode 0, `StartBlockChars` and `EndBlockChars` only in mode 1,
//     `EndMessageChars` in modes 0 and 1, the polling keys (`EOLChars`, `QueryQCOnly`,
//     `InstIdentifierIndex`, `QueryInterval`) only in mode 4;
//   - `BDSendChars` and `BDTriggerChars` only when `Bidirectional` is 1;
//   - `UserDefinedChecksumLength`, `ChecksumLength` and `QCCondition` only when `UseQCCondition`
//     is 1;
//   - `TXMLFile` and `ImportConnectionString` only when `TransformerBDMode` is not empty;
//   - never `QCConditionSummary`, the condition-line keys, `INIFile` and `INISection`.
// Booleans are true when the value is the number 1. Sections whose names are not decimal device
// numbers are not devices and are skipped; a damaged file reads as an empty table.
//
// Key              Type     Manager range / default    Service default
// DeviceName       text     "" (no range)              "Dev"
// DeviceType       integer  0..2 / 0                   0   (0 TCP/IP, 1 serial, 2 network tap)
// Autostart        boolean  0..1 / 1                   0
// CaptureDirectory text     ""                         DefaultCaptureDirectory()
// DiagMode         boolean  0..1 / 0                   0
// WriteLog         integer  0..3 / 0                   0
// UseOutput        boolean  0..1 / 0                   0
// In/OutTCPHost    text     ""                         ""
// In/OutTCPPort    integer  0.. / 0                    0
// In/OutTCPPortType integer 0..1 / 0                   0   (1: the service listens)
// In/OutPortPingInterval integer 0..3600 / 10          10
// In/OutPortPingFailureThreshold integer 1..1000 / 5   5
// In/OutPortSilentClientTimeout integer 0..86400 / 60  60  (seconds; 0: never)
// In/OutCOMPort    integer  1..255 / 1                 In 1, Out 0
// In/OutBitsPerSecond integer 1200..115200 / 9600      In 9600, Out 0
// In/OutDataBits   integer  7..8 / 8                   In 8, Out 0
// In/OutStopBits   integer  1..2 / 1                   In 2, Out 0
// In/OutParity     integer  0..4 / 2                   In 1, Out 0 (even, odd, none, mark, space)
// In/OutFlowCtl    integer  0..2 / 0                   0   (none, Xon/Xoff, RTS/CTS)
// InNTapIfName, InNTapIPToCapture text ""              ""
// InNTapPortToCapture integer 0 (no range)             0
// InNTapCaptureSource boolean 0..1 / 0                 0
// BlockingMode     integer  0..block modes / 2         0   (see the transmission modes below)
// RawTimeout       integer  0..86400 / 0               0
// StartBlockChars, EndBlockChars, EndMessageChars text ""  ""
// Bidirectional    boolean  0..1 / 0                   0
// BDSendChars      text     ""                         "<ACK>"
// BDTriggerChars   text     ""                         "<ENQ>"
// CheckSumAlgorithm integer -1..7 / -1                 -1
// MinMessageSize   integer  0..1048576 / 0             0
// UseQCCondition   boolean  0..1 / 0                   0
// QCCondition      text     ""                         ""
// QCConditionSummary, QCConditionA, B, ... text ""     not read
// UserDefinedChecksumLength boolean 0..1 / 0           0
// ChecksumLength   integer  0..16 / 2                  2
// TXMLFile         text     ""                         ""
// INIFile, INISection text  ""                         not read
// TransformerBDMode text    ""                         ""
// LKEncSrcCapture  boolean  0..1 / 0                   0
// ImportConnectionString text ""                       ""
// ReconnectTimerInterval integer not read or written   10
// EOLChars         integer  (mode description)         0   (1: lines end with CR LF, 0: LF)
// QueryQCOnly      text     (mode description)         "1"
// InstIdentifierIndex integer (mode description)       1   (0..1, else 1)
// QueryInterval    integer  (mode description)         1
// The polling keys belong to the settings of an added transmission mode, whose controls give
// their defaults in the manager; the manager's reading here takes the service defaults for them.

#include "foundation/ini_manager2.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ov::devices {

inline constexpr int kDeviceTypeTcpIp = 0;
inline constexpr int kDeviceTypeSerial = 1;
inline constexpr int kDeviceTypeNetworkTap = 2;

// Transmission modes, the stored values of `BlockingMode`.
inline constexpr int kModeRaw = 0;       // messages end by end character(s) and/or silence
inline constexpr int kModeBlock = 1;     // user-defined start and end characters
inline constexpr int kModeAstm1381 = 2;  // ASTM 1381 low-level protocol, end of message per frame
inline constexpr int kModeStxEtxEot = 3; // ASTM 1381 frames, end of message at EOT
inline constexpr int kModePolling = 4;   // the first added mode: the polling protocol

// The manager's choice of a mode: the "Raw" radio button, or "Block" with an entry of the block
// list "ASTM 1381", "STX-ETX-EOT", "User Defined", then the added modes from list position 3.
struct TransmissionModeChoice
{
    bool Raw = false;
    int BlockListIndex = 0;
    bool operator==(const TransmissionModeChoice&) const = default;
};

// Raw: 0; block list positions 0, 1, 2: 2, 3, 1; an added mode at position n (from 3): n + 1.
int BlockingModeForChoice(const TransmissionModeChoice& choice);
// The reverse; nothing for a negative value.
std::optional<TransmissionModeChoice> ChoiceForBlockingMode(int mode);
// "ASTM 1381", "STX-ETX-EOT", "User Defined": the block list before any added mode.
QStringList BaseBlockModeNames();

enum class DevCfgKeyType { Text, Integer, Boolean };

// One key as it was read: its `DevCfg` name, type and value in text form (booleans "1"/"0").
struct DevCfgValue
{
    QString Key;
    DevCfgKeyType Type = DevCfgKeyType::Text;
    QString Text;
};

// The settings of one port side; member names are the key names without "In" / "Out".
struct PortSettings
{
    QString TCPHost;
    int TCPPort = 0;
    int TCPPortType = 0;
    int PortPingInterval = 10;
    int PortPingFailureThreshold = 5;
    int COMPort = 0;
    int BitsPerSecond = 0;
    int DataBits = 0;
    int StopBits = 0;
    int Parity = 0;
    int FlowCtl = 0;
    // A listening port: a client that connects while the current one has sent nothing for this
    // many seconds takes the port (0: it waits until the current one leaves).
    int PortSilentClientTimeout = 60;
};

// One device as read; the member initialisers are the service defaults. Character-sequence keys
// hold their stored notation (convert with CharNamesToBytes).
struct DeviceRecord
{
    int Number = 0;
    QString DeviceName = QStringLiteral("Dev");
    int DeviceType = kDeviceTypeTcpIp;
    bool Autostart = false;
    QString CaptureDirectory;
    bool DiagMode = false;
    int WriteLog = 0;
    bool UseOutput = false;
    PortSettings In{{}, 0, 0, 10, 5, 1, 9600, 8, 2, 1, 0};
    PortSettings Out;
    QString InNTapIfName;
    QString InNTapIPToCapture;
    int InNTapPortToCapture = 0;
    bool InNTapCaptureSource = false;
    int BlockingMode = kModeRaw;
    int RawTimeout = 0;
    QString StartBlockChars;
    QString EndBlockChars;
    QString EndMessageChars;
    bool Bidirectional = false;
    QString BDSendChars;
    QString BDTriggerChars;
    int CheckSumAlgorithm = -1;
    int MinMessageSize = 0;
    bool UseQCCondition = false;
    QString QCCondition;
    QString QCConditionSummary;
    QStringList QCConditionLines; // `QCConditionA`, `QCConditionB`, ... in order
    bool UserDefinedChecksumLength = false;
    int ChecksumLength = 2;
    QString TXMLFile;
    QString INIFile;
    QString INISection;
    QString TransformerBDMode;
    bool LKEncSrcCapture = false;
    QString ImportConnectionString;
    int ReconnectTimerInterval = 10;
    int EOLChars = 0;
    QString QueryQCOnly = QStringLiteral("1");
    int InstIdentifierIndex = 1;
    int QueryInterval = 1;

    // Every key the reading took, in reading order, with the value it gave (defaults included).
    QList<DevCfgValue> Values;
};

// The adapter named by `InNTapIfName`: the text after " -> " when it holds that separator.
QString NetworkTapAdapter(const QString& ifName);

// The device number a section name stands for: decimal digits only, within int range.
std::optional<int> DeviceNumberOfSection(const QString& section);

// The state of a `DevCfg` file before reading.
enum class DevCfgState {
    Missing,    // no file: an empty table
    Readable,   // plain text, or a complete zlib stream
    Damaged,    // starts like a zlib stream but does not inflate (within the settings bound,
                // kMaxSettingsFileBytes): an empty table
    Unreadable, // exists but cannot be read (permissions, not a file, larger than the bound)
};
DevCfgState CheckDevCfg(const QString& path);

// The service's reading of one section of an already opened store.
DeviceRecord ReadServiceDevice(foundation::TINIManager2& store, const QString& section);
// The service's reading of the file: every device in file order, or only device `deviceNumber`
// when it is not 0. Empty for a missing, damaged or unreadable file.
QList<DeviceRecord> ReadServiceDevices(const QString& path, int deviceNumber = 0);

// The manager's reading. `blockModeCount` is the number of entries of the block-mode list (3
// plus the added modes); `BlockingMode` accepts 0..blockModeCount.
DeviceRecord ReadManagerDevice(foundation::TINIManager2& store, const QString& section,
                               int blockModeCount = 3);
QList<DeviceRecord> ReadManagerDevices(const QString& path, int blockModeCount = 3);

// The number for a new device: the highest number in use plus one (1 for the first).
int NextDeviceNumber(const QList<DeviceRecord>& devices);

} // namespace ov::devices
