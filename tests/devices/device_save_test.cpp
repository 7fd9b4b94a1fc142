/*
 * Tests turning an edited device into stored keys. SaveDeviceRecord writes the keys of the chosen
 * type and mode, deletes those that no longer apply, then synchronises the devices with the
 * Transformers. SyncDeviceRecords links a device to the Transformer whose watched folder equals
 * its capture directory. ValidateDeviceForSave runs its checks in a fixed order and puts questions
 * through a DeviceSavePrompts object. The fixture creates only the first Transformer's watched
 * folder; the second Transformer carries the bidirectional "QUERY" mode. TcpDevice builds a
 * raw-mode TCP device that passes every check, and RecordingPrompts stands in for the user.
 */
#include "devices/device_paths.h"
#include "devices/device_record.h"
#include "devices/device_save.h"
#include "devices/device_sync.h"
#include "foundation/ini_manager2.h"
#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <gtest/gtest.h>

using namespace ov::devices;
using ov::foundation::TINIManager2;

namespace {

// Answers every question with a fixed word and remembers the questions' keys.
class RecordingPrompts : public DeviceSavePrompts
{
public:
    // The answer is fixed. asked keeps the message keys in order, so a test can tell which
    // questions came and how many.
    explicit RecordingPrompts(bool answer) : answer_(answer) {}
    bool Confirm(const DeviceMessage& question) override
    {
        asked.append(question.Key);
        return answer_;
    }
    QStringList asked;

private:
    bool answer_;
};

class DeviceSaveTest : public ::testing::Test
{
protected:
    DeviceSaveTest()
    {
        // Only watch/a is created on disk. watch/b exists only as the second Transformer's watched
        // folder.
        QDir().mkpath(home.File(QStringLiteral("watch/a")));
        transformers = {
            {QStringLiteral("Chemistry"), home.File(QStringLiteral("watch/a")), QStringLiteral("/t/a.txml"),
             QStringLiteral("/t/LKTRANS.INI"), QStringLiteral("A"), QString(), true, QStringLiteral("ASTM"),
             QStringLiteral("2.5")},
            {QStringLiteral("Query"), home.File(QStringLiteral("watch/b")), QStringLiteral("/t/b.txml"),
             QStringLiteral("/t/LKTRANS.INI"), QStringLiteral("B"), QStringLiteral("QUERY"), false,
             QStringLiteral("ASTM"), QStringLiteral("1.0")},
        };
    }

    // A TCP/IP device that passes every check.
    DeviceEditState TcpDevice(int number) const
    {
        DeviceEditState s;
        s.Number = number;
        s.DeviceName = QStringLiteral("Analyser ") + QString::number(number);
        s.CaptureDirectory = home.File(QStringLiteral("watch/a"));
        s.Transformer = transformers[0];
        // The port is 4000 plus the number so that two test devices never share a host and port.
        // The third field is the port type flag, which is written as OutTCPPortType when the field
        // belongs to the output.
        s.InTcp = {QStringLiteral("127.0.0.1"), QString::number(4000 + number), false};
        // {true, 0} selects raw mode. Raw mode also needs end characters turned on, or validation
        // fails with rsRawTransmissionNotDefined.
        s.Mode = {true, 0};
        s.RawEndCharsOn = true;
        s.RawEndChars = QStringLiteral("<CR><LF>");
        return s;
    }

    QString Path() const { return DevCfgPath(); }

    ov::test::TempProgramFolder home;
    QList<DeviceTransformer> transformers;
};

} // namespace

TEST_F(DeviceSaveTest, WritesEachKeyGroupAndDeletesWhatNoLongerApplies)
{
    DeviceEditState s = TcpDevice(1);
    s.DeviceName = QStringLiteral("a/b:c*d?e\"f<g>h|i=j\\k");
    s.UseOutput = true;
    s.OutTcp = {QStringLiteral("127.0.0.1"), QStringLiteral("5001"), true};
    s.Bidirectional = true;
    s.ReplyCharsShown = true;
    s.BDSendChars = QStringLiteral("<ACK>");
    s.BDTriggerChars = QStringLiteral("<ENQ>");
    s.QCConditionLines = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    s.ModeSettings = {{QStringLiteral("EOLChars"), DevCfgKeyType::Integer, QStringLiteral("1")}};
    // The third argument selects a compressed file (true) or a plain one (false). The fourth
    // permits several auto-connecting bidirectional devices.
    ASSERT_TRUE(SaveDeviceRecord(Path(), s, true, false, transformers).Saved);
    EXPECT_TRUE(ov::foundation::Inflate(ov::test::ReadAll(Path())).has_value()) << "written compressed";

    TINIManager2 ini(Path());
    const QString sec = QStringLiteral("1");
    EXPECT_EQ(ini.ReadString(sec, QStringLiteral("DeviceName")), QStringLiteral("a_b_c_d_e_f_g_h_i_j_k"));
    EXPECT_EQ(ini.ReadString(sec, QStringLiteral("OutTCPPort")), QStringLiteral("5001"));
    EXPECT_EQ(ini.ReadString(sec, QStringLiteral("OutTCPPortType")), QStringLiteral("1"));
    // In raw mode with end characters on, RawTimeout is written as 0 and the end characters are
    // stored under EndMessageChars.
    EXPECT_EQ(ini.ReadString(sec, QStringLiteral("RawTimeout")), QStringLiteral("0"));
    EXPECT_EQ(ini.ReadString(sec, QStringLiteral("EndMessageChars")), QStringLiteral("<CR><LF>"));
    EXPECT_EQ(ini.ReadString(sec, QStringLiteral("CheckSumAlgorithm")), QStringLiteral("-1"));
    EXPECT_EQ(ini.ReadString(sec, QStringLiteral("QCConditionC")), QStringLiteral("c"));
    EXPECT_EQ(ini.ReadString(sec, QStringLiteral("LKEncSrcCapture")), QStringLiteral("1"));
    // EOLChars came from ModeSettings, but raw mode deletes the added mode's keys.
    EXPECT_FALSE(ini.ValueExists(sec, QStringLiteral("EOLChars"))) << "raw mode deletes added-mode keys";
    EXPECT_FALSE(ini.ValueExists(sec, QStringLiteral("InCOMPort")));
    // The synchronisation after the save linked the device to its Transformer.
    EXPECT_EQ(ini.ReadString(sec, QStringLiteral("TXMLFile")), QStringLiteral("/t/a.txml"));
    EXPECT_EQ(ini.ReadString(sec, QStringLiteral("INISection")), QStringLiteral("A"));

    // The same device becomes serial, user-defined block, not bidirectional, one QC line.
    s.DeviceType = kDeviceTypeSerial;
    s.UseOutput = false;
    s.InSerial.Port = QStringLiteral("COM3");
    s.Mode = {false, 2};
    s.StartBlockChars = QStringLiteral("<STX>");
    s.EndBlockChars = QStringLiteral("<ETX>");
    s.Bidirectional = false;
    s.QCConditionLines = {QStringLiteral("a")};
    s.WriteLog = true;
    ASSERT_TRUE(SaveDeviceRecord(Path(), s, false, false, transformers).Saved);
    EXPECT_FALSE(ov::foundation::HasZlibHeader(ov::test::ReadAll(Path()))) << "written plain";

    ini.Load();
    // Every key of the TCP setup, the output, the tap, raw mode, the reply characters, the
    // checksum and the extra QC lines is gone. Keys are removed, not left stale.
    for (const char* gone : {"InTCPHost", "InTCPPort", "InTCPPortType", "OutTCPHost", "OutTCPPort",
                             "OutTCPPortType", "InNTapIfName", "OutCOMPort", "RawTimeout", "BDSendChars",
                             "BDTriggerChars", "CheckSumAlgorithm", "QCConditionB", "QCConditionC"})
        EXPECT_FALSE(ini.ValueExists(sec, QLatin1String(gone))) << gone;
    EXPECT_EQ(ini.ReadString(sec, QStringLiteral("InCOMPort")), QStringLiteral("3"));
    EXPECT_EQ(ini.ReadString(sec, QStringLiteral("InStopBits")), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadString(sec, QStringLiteral("BlockingMode")), QStringLiteral("1"));
    // The end-of-message box is off, so in block mode the key reads empty.
    EXPECT_EQ(ini.ReadString(sec, QStringLiteral("EndMessageChars")), QString()) << "end-of-message box off";
    EXPECT_EQ(ini.ReadString(sec, QStringLiteral("WriteLog")), QStringLiteral("1"));

    // What was written reads back in the service as the device that was edited.
    const auto devices = ReadServiceDevices(Path());
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].DeviceType, kDeviceTypeSerial);
    EXPECT_EQ(devices[0].In.COMPort, 3);
    // Parity 2 is the value that was saved, not the service default of 1.
    EXPECT_EQ(devices[0].In.Parity, 2);
    EXPECT_EQ(devices[0].StartBlockChars, QStringLiteral("<STX>"));
}

// Both devices feed the bidirectional Transformer. Only the first keeps Autostart; the second is
// saved with Autostart 0 and a notice, unless the fourth argument allows several.
TEST_F(DeviceSaveTest, OnlyOneBidirectionalDeviceConnectsAutomatically)
{
    DeviceEditState first = TcpDevice(1);
    first.Transformer = transformers[1];
    first.CaptureDirectory = transformers[1].WatchedFolder;
    ASSERT_TRUE(SaveDeviceRecord(Path(), first, true, false, transformers).Saved);

    DeviceEditState second = TcpDevice(2);
    second.Transformer = transformers[1];
    second.CaptureDirectory = transformers[1].WatchedFolder;
    const auto outcome = SaveDeviceRecord(Path(), second, true, false, transformers);
    ASSERT_TRUE(outcome.Saved);
    ASSERT_TRUE(outcome.Write.Notice.has_value());
    EXPECT_EQ(outcome.Write.Notice->Key, QStringLiteral("rsBDDeviceAutoConnectUnavailable"));
    TINIManager2 ini(Path());
    EXPECT_EQ(ini.ReadString(QStringLiteral("2"), QStringLiteral("Autostart")), QStringLiteral("0"));

    // With the marker file several may.
    const auto allowed = SaveDeviceRecord(Path(), second, true, true, transformers);
    EXPECT_FALSE(allowed.Write.Notice.has_value());
    ini.Load();
    EXPECT_EQ(ini.ReadString(QStringLiteral("2"), QStringLiteral("Autostart")), QStringLiteral("1"));
}

TEST_F(DeviceSaveTest, SynchronisationFollowsTheTransformers)
{
    // Section 1 points at watch/b with a trailing separator, section 2 at WATCH/B in upper case,
    // and section 3 has an empty directory but stale links. Sections 1 and 2 both link to the
    // second Transformer, so matching ignores a trailing separator and letter case.
    // ImportConnectionString is cleared in both, and only the first keeps Autostart, because the
    // Transformer is bidirectional.
    home.Write(QStringLiteral("DevCfg"),
               "[1]\r\nCaptureDirectory=" + home.File(QStringLiteral("watch/b/")).toUtf8() +
                   "\r\nAutostart=1\r\nImportConnectionString=old\r\n"
                   "[2]\r\nCaptureDirectory=" +
                   home.File(QStringLiteral("WATCH/B")).toUtf8() +
                   "\r\nAutostart=1\r\n"
                   "[3]\r\nCaptureDirectory=\r\nTXMLFile=/gone.txml\r\n"
                   "ImportConnectionString=keep?\r\n");
    QList<DeviceTransformer> withEmptyFolder = transformers;
    // The extra Transformer has only a name, so its watched folder is empty. This shows that an
    // empty capture directory does not match it.
    withEmptyFolder.prepend(DeviceTransformer{QStringLiteral("No folder")});

    const SyncOutcome first = SyncDeviceRecords(withEmptyFolder);
    EXPECT_TRUE(first.Changed);
    EXPECT_TRUE(first.Saved);
    TINIManager2 ini(Path());
    for (const char* sec : {"1", "2"}) {
        EXPECT_EQ(ini.ReadString(QLatin1String(sec), QStringLiteral("TXMLFile")), QStringLiteral("/t/b.txml"))
            << sec;
        EXPECT_EQ(ini.ReadString(QLatin1String(sec), QStringLiteral("TransformerBDMode")),
                  QStringLiteral("QUERY"));
        EXPECT_EQ(ini.ReadString(QLatin1String(sec), QStringLiteral("ImportConnectionString")), QString());
    }
    EXPECT_EQ(ini.ReadString(QStringLiteral("1"), QStringLiteral("Autostart")), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("2"), QStringLiteral("Autostart")), QStringLiteral("0"));
    // An empty directory feeds no Transformer, not even one without a Watched Folder.
    EXPECT_EQ(ini.ReadString(QStringLiteral("3"), QStringLiteral("TXMLFile")), QString());
    EXPECT_EQ(ini.ReadString(QStringLiteral("3"), QStringLiteral("INIFile")), QString());

    // A second run finds nothing to change and leaves the file byte for byte as it was.
    const QByteArray before = ov::test::ReadAll(Path());
    const SyncOutcome again = SyncDeviceRecords(withEmptyFolder);
    EXPECT_FALSE(again.Changed);
    EXPECT_EQ(ov::test::ReadAll(Path()), before);
}

TEST_F(DeviceSaveTest, ValidationRunsEachCheckInOrder)
{
    DeviceRecord other;
    other.Number = 9;
    other.DeviceName = QStringLiteral("Taken");
    other.In.TCPHost = QStringLiteral("LOCALHOST");
    other.In.TCPPort = 7000;
    other.UseOutput = true;
    other.Out.TCPHost = QStringLiteral("10.1.1.1");
    other.Out.TCPPort = 7001;
    DeviceRecord otherSerial;
    otherSerial.Number = 10;
    otherSerial.DeviceType = kDeviceTypeSerial;
    otherSerial.In.COMPort = 4;
    DeviceRecord self = other; // the device's own stored record is not "another" device
    self.Number = 1;
    self.DeviceName = QStringLiteral("Analyser 1");

    struct Case
    {
        const char* name;
        std::function<void(DeviceEditState&)> change;
        // field names the stored key that the failing check points at.
        const char* key; // expected message key, "" for a cancelled question, nullptr for success
        const char* field;
    };
    // The cases follow the order of the checks. Names are compared without case ("TAKEN" against
    // "Taken"), and ports must be whole numbers from 1 to 65535.
    const QList<Case> cases = {
        {"valid", [](DeviceEditState&) {}, nullptr, ""},
        {"name taken", [](DeviceEditState& s) { s.DeviceName = QStringLiteral("TAKEN"); },
         "rsDeviceNotUnique", "DeviceName"},
        {"not watched",
         [](DeviceEditState& s) {
             // The capture directory is no watched folder, so a question comes; "No" cancels
             // without an error.
             s.Transformer.reset();
             s.CaptureDirectory += QStringLiteral("x");
         },
         "", "CaptureDirectory"},
        {"IP empty", [](DeviceEditState& s) { s.InTcp.Host.clear(); }, "rsIPAddressMustBeDefined",
         "InTCPHost"},
        {"IP odd", [](DeviceEditState& s) { s.InTcp.Host = QStringLiteral("analyser.lab"); }, "",
         "InTCPHost"},
        {"port 0", [](DeviceEditState& s) { s.InTcp.Port = QStringLiteral("0"); }, "rsInvalidIPPort",
         "InTCPPort"},
        {"port 65536", [](DeviceEditState& s) { s.InTcp.Port = QStringLiteral("65536"); }, "rsInvalidIPPort",
         "InTCPPort"},
        {"port 65535", [](DeviceEditState& s) { s.InTcp.Port = QStringLiteral("65535"); }, nullptr, ""},
        {"port text", [](DeviceEditState& s) { s.InTcp.Port = QStringLiteral("12a"); }, "rsInvalidIPPort",
         "InTCPPort"},
        {"pair used",
         [](DeviceEditState& s) {
             // This pair is the other device's output, so output ports count as used too.
             s.InTcp = {QStringLiteral("10.1.1.1"), QStringLiteral("7001")};
         },
         "rsIPAlreadyUsed", "InTCPHost"},
        {"out same as in",
         [](DeviceEditState& s) {
             s.UseOutput = true;
             // A device's own output may not repeat its input.
             s.OutTcp = s.InTcp;
         },
         "rsIPAlreadyUsed", "OutTCPHost"},
        {"serial bad",
         [](DeviceEditState& s) {
             s.DeviceType = kDeviceTypeSerial;
             // COM256 lies beyond the range of port names, so it is rejected as invalid.
             s.InSerial.Port = QStringLiteral("COM256");
         },
         "rsInvalidSerialPort", "InCOMPort"},
        {"serial used",
         [](DeviceEditState& s) {
             s.DeviceType = kDeviceTypeSerial;
             // COM4 belongs to the other serial device.
             s.InSerial.Port = QStringLiteral("COM4");
         },
         "rsSerialPortAlreadyUsed", "InCOMPort"},
        {"serial out same",
         [](DeviceEditState& s) {
             s.DeviceType = kDeviceTypeSerial;
             s.UseOutput = true;
             s.InSerial.Port = s.OutSerial.Port = QStringLiteral("COM5");
         },
         "rsSerialPortAlreadyUsed", "OutCOMPort"},
        {"tap port",
         [](DeviceEditState& s) {
             s.DeviceType = kDeviceTypeNetworkTap;
             // The tap has an address but no port to capture, so its port check fails.
             s.NTapAddress = QStringLiteral("192.168.0.2");
         },
         "rsInvalidIPPort", "InNTapPortToCapture"},
        {"block start empty",
         [](DeviceEditState& s) {
             s.Mode = {false, 2};
         },
         "rsInvalid", "StartBlockChars"},
        {"block same",
         [](DeviceEditState& s) {
             s.Mode = {false, 2};
             // The names are compared as the characters they stand for, so "<stx>" equals "<STX>".
             s.StartBlockChars = QStringLiteral("<stx>");
             s.EndBlockChars = QStringLiteral("<STX>");
         },
         "rsMustBeDifferent", "EndBlockChars"},
        {"end of message same",
         [](DeviceEditState& s) {
             s.Mode = {false, 2};
             s.StartBlockChars = QStringLiteral("<STX>");
             s.EndBlockChars = QStringLiteral("<ETX>");
             s.EndOfMessageOn = true;
             // The end-of-message characters may not repeat the block's end characters.
             s.EndOfMessageChars = QStringLiteral("<ETX>");
         },
         "rsMustBeDifferent", "EndMessageChars"},
        {"raw undefined", [](DeviceEditState& s) { s.RawEndCharsOn = false; }, "rsRawTransmissionNotDefined",
         "RawTimeout"},
        {"raw end empty", [](DeviceEditState& s) { s.RawEndChars.clear(); }, "rsInvalid", "EndMessageChars"},
        {"reply empty",
         [](DeviceEditState& s) {
             // Only one of the two reply character fields is filled, and the empty one is
             // reported.
             s.Bidirectional = true;
             s.ReplyCharsShown = true;
             s.BDSendChars = QStringLiteral("<ACK>");
         },
         "rsInvalid", "BDTriggerChars"},
        {"astm mode",
         [](DeviceEditState& s) {
             // The ASTM mode needs none of the block or raw characters, so the device passes.
             s.Mode = {false, 0};
         },
         nullptr, ""},
    };
    DeviceSaveContext context;
    context.Devices = {other, otherSerial, self};
    context.Transformers = transformers;
    // Every case starts from a fresh TcpDevice(1) and a prompt that answers "No". A cancelled
    // question leaves Error empty after exactly one question was asked.
    for (const Case& c : cases) {
        DeviceEditState s = TcpDevice(1);
        c.change(s);
        RecordingPrompts no(false);
        const DeviceSaveCheck check = ValidateDeviceForSave(s, context, no);
        if (!c.key) {
            EXPECT_TRUE(check.Ok) << c.name << ": " << (check.Error ? check.Error->Text().toStdString() : "");
            continue;
        }
        EXPECT_FALSE(check.Ok) << c.name;
        EXPECT_EQ(check.Field, QLatin1String(c.field)) << c.name;
        if (*c.key == 0) {
            EXPECT_FALSE(check.Error.has_value()) << c.name;
            EXPECT_EQ(no.asked.size(), 1) << c.name;
        } else {
            ASSERT_TRUE(check.Error.has_value()) << c.name;
            EXPECT_EQ(check.Error->Key, QLatin1String(c.key)) << c.name;
        }
    }
}

TEST_F(DeviceSaveTest, ValidationMessagesDirectoriesAndModeRestriction)
{
    DeviceSaveContext context;
    context.Transformers = transformers;

    DeviceEditState s = TcpDevice(1);
    s.DeviceName = QStringLiteral("Twin");
    DeviceRecord twin;
    twin.Number = 2;
    twin.DeviceName = QStringLiteral("twin");
    context.Devices = {twin};
    RecordingPrompts yes(true);
    // A "Yes" does not pass a duplicate name. The message quotes the name as edited, in brackets.
    auto check = ValidateDeviceForSave(s, context, yes);
    ASSERT_TRUE(check.Error.has_value());
    EXPECT_EQ(check.Error->Text(),
              QStringLiteral("The device name [Twin] is already used.  Device names must be unique."));
    context.Devices.clear();

    // A missing directory is created on "Yes", after the Watched Folder question.
    s.Transformer.reset();
    // On "Yes" the Watched Folder question passes, then a second question creates the missing
    // folder. Validation writes the directory back into s without its trailing separator.
    s.CaptureDirectory = home.File(QStringLiteral("new/deep/")); // trailing separator removed
    check = ValidateDeviceForSave(s, context, yes);
    EXPECT_TRUE(check.Ok);
    EXPECT_EQ(yes.asked, (QStringList{QStringLiteral("rsDirectoryNotWatchedFolder"),
                                      QStringLiteral("rsCreateNewDirectory")}));
    EXPECT_EQ(s.CaptureDirectory, home.File(QStringLiteral("new/deep")));
    EXPECT_TRUE(QFileInfo(s.CaptureDirectory).isDir());

    // A relative directory is never created.
    s.CaptureDirectory = QStringLiteral("relative/dir");
    check = ValidateDeviceForSave(s, context, yes);
    ASSERT_TRUE(check.Error.has_value());
    EXPECT_EQ(check.Error->Text(), QStringLiteral("Could not create directory \"relative/dir\""));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("relative")));

    // The added mode accepts only newer Transformers of its type.
    s = TcpDevice(1);
    // The types and minimum versions pair up by index, so ASTM needs at least 2.10. Chemistry is
    // ASTM 2.5, and it fails, so the versions are compared part by part as numbers (5 < 10), not
    // as text. With the minimum lowered to 2.5, the equal version passes.
    context.Restriction = ModeRestriction{QStringLiteral("Polling"),
                                          {QStringLiteral("HL7"), QStringLiteral("ASTM")},
                                          {QStringLiteral("1.0"), QStringLiteral("2.10")}};
    check = ValidateDeviceForSave(s, context, yes);
    ASSERT_TRUE(check.Error.has_value());
    EXPECT_EQ(check.Error->Key, QStringLiteral("rsModeTransformerNotMatch"));
    EXPECT_TRUE(check.Error->Text().contains(QStringLiteral("(Polling)")));
    EXPECT_TRUE(check.Error->Text().contains(QStringLiteral("(Chemistry)")));
    context.Restriction->MinimumVersions[1] = QStringLiteral("2.5");
    EXPECT_TRUE(ValidateDeviceForSave(s, context, yes).Ok);
}

TEST(DeviceSaveRules, WriteLogAndAddressForms)
{
    DeviceEditState s;
    // The log value is 0 when logging is off and 1 when it is on. The chosen level counts only
    // while its spinner is shown.
    EXPECT_EQ(WriteLogValue(s), 0);
    s.WriteLog = true;
    EXPECT_EQ(WriteLogValue(s), 1);
    s.LogLevel = 3;
    EXPECT_EQ(WriteLogValue(s), 1) << "spinner hidden";
    s.LogLevelShown = true;
    EXPECT_EQ(WriteLogValue(s), 3);
    EXPECT_TRUE(LogLevelSpinnerShown(false, 2));
    EXPECT_TRUE(LogLevelSpinnerShown(true, 0));
    EXPECT_FALSE(LogLevelSpinnerShown(false, 1));

    // Exactly four dot-separated decimal parts, each 0 to 255, are accepted. Missing or extra
    // parts, 256, letters, an empty part and "0001" are all rejected.
    for (const char* good : {"0.0.0.0", "127.0.0.1", "255.255.255.255"})
        EXPECT_TRUE(IsStandardIPv4(QLatin1String(good))) << good;
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "a.b.c.d", "1..2.3", "1.2.3.0001"})
        EXPECT_FALSE(IsStandardIPv4(QLatin1String(bad))) << bad;
}
