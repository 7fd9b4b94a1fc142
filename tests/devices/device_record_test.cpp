/*
 * Exercises the two readers of the device configuration file: the service reading, which fills the
 * service's defaults, and the manager reading, which applies its own defaults and range checks. It
 * also covers the helpers for section numbers and transmission modes. The shared text kDevCfg
 * holds four device sections and one non-device [Settings] section. The tests write it plain or
 * deflated into a temporary program folder and compare the resulting records. Each record lists
 * the keys it read in Values, and KeysRead flattens that list to names, so a test can see which
 * keys a given device type and blocking mode take.
 */
#include "devices/device_paths.h"
#include "devices/device_record.h"
#include "foundation/ini_manager2.h"
#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace ov::devices;
using ov::foundation::TINIManager2;

namespace {

// [1] is a serial device with no other keys. [2] is a TCP device with a lower-case key name, a
// non-numeric WriteLog and a ChecksumLength under UseQCCondition=0. [3] is a network tap in
// blocking mode 1. [04] has a leading zero in its section name, uses mode 4 and gives an
// InstIdentifierIndex out of range.
const char kDevCfg[] = "[1]\r\n"
                       "DeviceType=1\r\n"
                       "[Settings]\r\n"
                       "DeviceName=not a device\r\n"
                       "[2]\r\n"
                       "DeviceName=Analyser A\r\n"
                       "DeviceType=0\r\n"
                       "Autostart=1\r\n"
                       "UseOutput=1\r\n"
                       "InTCPHost=10.0.0.5\r\n"
                       "InTCPPort=4001\r\n"
                       "OutTCPHost=127.0.0.1\r\n"
                       "OutTCPPort=4002\r\n"
                       "OutTCPPortType=1\r\n"
                       "OutPortSilentClientTimeout=5\r\n"
                       "InCOMPort=7\r\n"
                       "BlockingMode=2\r\n"
                       "Bidirectional=1\r\n"
                       "checksumalgorithm=3\r\n"
                       "WriteLog=abc\r\n"
                       "UseQCCondition=0\r\n"
                       "ChecksumLength=9\r\n"
                       "[3]\r\n"
                       "DeviceType=2\r\n"
                       "InNTapIfName=Loopback -> lo\r\n"
                       "InNTapPortToCapture=5000\r\n"
                       "BlockingMode=1\r\n"
                       "StartBlockChars=<STX>\r\n"
                       "EndBlockChars=<ETX>\r\n"
                       "EndMessageChars=<EOT>\r\n"
                       "RawTimeout=30\r\n"
                       "TransformerBDMode=QUERY\r\n"
                       "TXMLFile=/opt/t.txml\r\n"
                       "ImportConnectionString=db\r\n"
                       "UseQCCondition=1\r\n"
                       "QCCondition=A\r\n"
                       "[04]\r\n"
                       "BlockingMode=4\r\n"
                       "EOLChars=1\r\n"
                       "InstIdentifierIndex=7\r\n"
                       "StartBlockChars=<STX>\r\n";

// Keeps the order in which the reader stored the keys.
QStringList KeysRead(const DeviceRecord& r)
{
    QStringList keys;
    for (const DevCfgValue& v : r.Values)
        keys.append(v.Key);
    return keys;
}

// Each test gets its own program folder, so DevCfgPath points into that folder.
class DeviceRecordTest : public ::testing::Test
{
protected:
    ov::test::TempProgramFolder home;
};

} // namespace

TEST_F(DeviceRecordTest, ServiceReadingTakesDefaultsAndOnlyTheKeysThatApply)
{
    home.Write(QStringLiteral("DevCfg"), kDevCfg);
    const QList<DeviceRecord> devices = ReadServiceDevices(DevCfgPath());
    // Sections come back in file order, and their numbers are read from the section names, so "04"
    // becomes 4.
    ASSERT_EQ(devices.size(), 4); // [Settings] is not a device
    EXPECT_EQ(devices[0].Number, 1);
    EXPECT_EQ(devices[1].Number, 2);
    EXPECT_EQ(devices[2].Number, 3);
    EXPECT_EQ(devices[3].Number, 4);

    // A serial device without keys runs with the service defaults (2 stop bits, odd parity).
    const DeviceRecord& serial = devices[0];
    // With no keys present the name becomes "Dev" and the capture directory becomes Captures under
    // the program folder.
    EXPECT_EQ(serial.DeviceName, QStringLiteral("Dev"));
    EXPECT_EQ(serial.CaptureDirectory, home.Path() + QStringLiteral("/Captures"));
    EXPECT_FALSE(serial.Autostart);
    EXPECT_EQ(serial.In.COMPort, 1);
    EXPECT_EQ(serial.In.BitsPerSecond, 9600);
    EXPECT_EQ(serial.In.DataBits, 8);
    EXPECT_EQ(serial.In.StopBits, 2);
    EXPECT_EQ(serial.In.Parity, 1);
    EXPECT_EQ(serial.ReconnectTimerInterval, 10);
    EXPECT_EQ(serial.CheckSumAlgorithm, -1);
    // RawTimeout appears among the keys read although the file lacks it, because blocking mode
    // defaults to 0, the raw mode. No TCP host and no output COM port are read for this serial
    // device.
    EXPECT_TRUE(KeysRead(serial).contains(QStringLiteral("RawTimeout"))); // mode 0 by default
    EXPECT_FALSE(KeysRead(serial).contains(QStringLiteral("InTCPHost")));
    EXPECT_FALSE(KeysRead(serial).contains(QStringLiteral("OutCOMPort")));

    const DeviceRecord& tcp = devices[1];
    EXPECT_EQ(tcp.DeviceName, QStringLiteral("Analyser A"));
    EXPECT_TRUE(tcp.Autostart);
    EXPECT_EQ(tcp.In.TCPHost, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(tcp.In.TCPPort, 4001);
    EXPECT_EQ(tcp.Out.TCPPort, 4002);
    EXPECT_EQ(tcp.Out.TCPPortType, 1);
    // The ping interval of 10 and the input silent-client timeout of 60 are defaults. Only the
    // output timeout of 5 came from the file.
    EXPECT_EQ(tcp.In.PortPingInterval, 10);
    EXPECT_EQ(tcp.In.PortSilentClientTimeout, 60);
    EXPECT_EQ(tcp.Out.PortSilentClientTimeout, 5);
    EXPECT_EQ(tcp.In.COMPort, 1) << "the serial defaults stand beside the TCP keys";
    EXPECT_EQ(tcp.In.DataBits, 8);
    EXPECT_EQ(tcp.CheckSumAlgorithm, 3) << "key names ignore letter case";
    EXPECT_EQ(tcp.WriteLog, 0) << "a non-numeric value reads as the default";
    // The reply characters default to <ACK> and <ENQ> because this device has Bidirectional=1. The
    // tap device below is not bidirectional, so it gets none.
    EXPECT_EQ(tcp.BDSendChars, QStringLiteral("<ACK>"));
    EXPECT_EQ(tcp.BDTriggerChars, QStringLiteral("<ENQ>"));
    // The 9 in the file is ignored because UseQCCondition is 0, so the default 2 stands.
    EXPECT_EQ(tcp.ChecksumLength, 2) << "read only with UseQCCondition 1";
    EXPECT_FALSE(KeysRead(tcp).contains(QStringLiteral("InCOMPort")));
    EXPECT_FALSE(KeysRead(tcp).contains(QStringLiteral("RawTimeout")));
    EXPECT_FALSE(KeysRead(tcp).contains(QStringLiteral("TXMLFile")));

    const DeviceRecord& tap = devices[2];
    // NetworkTapAdapter keeps the part after "->". A plain name such as "eth0" comes back
    // unchanged.
    EXPECT_EQ(NetworkTapAdapter(tap.InNTapIfName), QStringLiteral("lo"));
    EXPECT_EQ(tap.InNTapPortToCapture, 5000);
    EXPECT_EQ(tap.StartBlockChars, QStringLiteral("<STX>"));
    EXPECT_EQ(tap.EndMessageChars, QStringLiteral("<EOT>"));
    // The file gives RawTimeout=30, but mode 1 does not read the key, so the value stays 0.
    EXPECT_EQ(tap.RawTimeout, 0) << "not read in mode 1";
    EXPECT_EQ(tap.TXMLFile, QStringLiteral("/opt/t.txml"));
    EXPECT_EQ(tap.ImportConnectionString, QStringLiteral("db"));
    EXPECT_EQ(tap.QCCondition, QStringLiteral("A"));
    EXPECT_TRUE(tap.BDSendChars.isEmpty()) << "not bidirectional: no reply characters";

    const DeviceRecord& polling = devices[3];
    EXPECT_EQ(polling.EOLChars, 1);
    // InstIdentifierIndex 7 falls back to 1. StartBlockChars is in the file but stays empty in
    // mode 4.
    EXPECT_EQ(polling.InstIdentifierIndex, 1) << "out of 0..1";
    EXPECT_TRUE(polling.StartBlockChars.isEmpty());

    // The second argument selects one device number. A number with no section gives an empty list.
    const QList<DeviceRecord> one = ReadServiceDevices(DevCfgPath(), 3);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].Number, 3);
    EXPECT_TRUE(ReadServiceDevices(DevCfgPath(), 9).isEmpty());
}

TEST_F(DeviceRecordTest, CompressedAndPlainFilesReadAlike)
{
    // The same text is written once plain and once deflated. Reading must give the same keys and
    // texts in the same order, so the readers detect compression themselves.
    const QString plain = home.Write(QStringLiteral("plain"), kDevCfg);
    const QString packed = home.Write(QStringLiteral("DevCfg"), ov::foundation::Deflate(kDevCfg));
    const auto a = ReadServiceDevices(plain);
    const auto b = ReadServiceDevices(packed);
    ASSERT_EQ(a.size(), b.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].Values.size(), b[i].Values.size());
        for (qsizetype k = 0; k < a[i].Values.size(); ++k) {
            EXPECT_EQ(a[i].Values[k].Key, b[i].Values[k].Key);
            EXPECT_EQ(a[i].Values[k].Text, b[i].Values[k].Text);
        }
    }
    EXPECT_EQ(CheckDevCfg(packed), DevCfgState::Readable);
}

TEST_F(DeviceRecordTest, MissingEmptyAndDamagedFilesGiveAnEmptyTable)
{
    // A missing file, a file holding only a comment line, and a deflated stream cut to half its
    // length all give an empty device list. CheckDevCfg tells the missing case apart from the
    // damaged one.
    EXPECT_EQ(CheckDevCfg(DevCfgPath()), DevCfgState::Missing);
    EXPECT_TRUE(ReadServiceDevices(DevCfgPath()).isEmpty());

    home.Write(QStringLiteral("DevCfg"), "; nothing here\r\n");
    EXPECT_TRUE(ReadServiceDevices(DevCfgPath()).isEmpty());

    QByteArray damaged = ov::foundation::Deflate(kDevCfg);
    damaged.chop(damaged.size() / 2);
    home.Write(QStringLiteral("DevCfg"), damaged);
    EXPECT_EQ(CheckDevCfg(DevCfgPath()), DevCfgState::Damaged);
    EXPECT_TRUE(ReadServiceDevices(DevCfgPath()).isEmpty());
    EXPECT_TRUE(ReadManagerDevices(DevCfgPath()).isEmpty());
}

TEST_F(DeviceRecordTest, ManagerReadingAppliesRangesAndDefaults)
{
    // Every value in [5] lies outside the manager's accepted range or needs its default. [7] uses
    // the highest mode and algorithm that are still accepted.
    home.Write(QStringLiteral("DevCfg"), "[5]\r\n"
                                         "DeviceType=1\r\n"
                                         "BlockingMode=9\r\n"
                                         "CheckSumAlgorithm=-2\r\n"
                                         "ChecksumLength=17\r\n"
                                         "InTCPPort=70000\r\n"
                                         "InCOMPort=0\r\n"
                                         "InPortPingInterval=0\r\n"
                                         "Autostart=2\r\n"
                                         "QCConditionA=x > 1\r\n"
                                         "QCConditionB=y < 2\r\n"
                                         "QCConditionD=stray\r\n"
                                         "[7]\r\n"
                                         "BlockingMode=5\r\n"
                                         "CheckSumAlgorithm=7\r\n");
    // Unlike the service reader, this call does not keep only device 5: both sections come back.
    const QList<DeviceRecord> devices = ReadManagerDevices(DevCfgPath(), 5);
    ASSERT_EQ(devices.size(), 2);
    const DeviceRecord& d = devices[0];
    // The manager leaves the name empty where the service reading gives "Dev".
    EXPECT_EQ(d.DeviceName, QString());
    EXPECT_TRUE(d.Autostart) << "2 is out of 0..1: the default 1";
    EXPECT_EQ(d.BlockingMode, 2) << "9 is beyond the 5 block modes";
    // CheckSumAlgorithm -2 becomes -1, ChecksumLength 17 becomes 2 and COM port 0 becomes 1. A
    // ping interval of 0 is kept.
    EXPECT_EQ(d.CheckSumAlgorithm, -1);
    EXPECT_EQ(d.ChecksumLength, 2);
    EXPECT_EQ(d.In.TCPPort, 70000) << "no upper bound";
    EXPECT_EQ(d.In.COMPort, 1);
    EXPECT_EQ(d.In.PortPingInterval, 0);
    // The serial defaults differ between the readers: here 1 stop bit and parity 2, against 2 and
    // 1 in the service reading.
    EXPECT_EQ(d.In.StopBits, 1) << "the manager's default, where the service would take 2";
    EXPECT_EQ(d.In.Parity, 2);
    EXPECT_EQ(d.Out.COMPort, 1);
    // Only A and B are collected. The stray D, which follows a gap with no C, is dropped.
    EXPECT_EQ(d.QCConditionLines, (QStringList{QStringLiteral("x > 1"), QStringLiteral("y < 2")}));
    EXPECT_EQ(devices[1].BlockingMode, 5) << "the last added mode";
    EXPECT_EQ(devices[1].CheckSumAlgorithm, 7);
    // The next number is one more than the highest present, so 7 gives 8. An empty list gives 1.
    EXPECT_EQ(NextDeviceNumber(devices), 8);
    EXPECT_EQ(NextDeviceNumber({}), 1);
}

TEST(DeviceRecordNames, SectionNumbersAndTransmissionModes)
{
    // Only plain decimal digits within range are accepted. Signs, spaces, letters, a "$" prefix
    // and a value too large all fail, while "0" is allowed.
    EXPECT_EQ(DeviceNumberOfSection(QStringLiteral("12")), 12);
    EXPECT_EQ(DeviceNumberOfSection(QStringLiteral("0")), 0);
    for (const char* bad : {"", "-1", "+1", "1a", " 1", "$10", "99999999999"})
        EXPECT_FALSE(DeviceNumberOfSection(QLatin1String(bad))) << bad;

    struct Case
    {
        TransmissionModeChoice choice;
        int stored;
    };
    // A choice is a raw flag plus a list index. With the flag set, the index does not matter. The
    // stored values do not follow the list order: index 2 is stored as kModeBlock and index 5 as
    // 6. Each mapping must also hold in reverse.
    const Case cases[] = {
        {{true, 0}, kModeRaw},    {{false, 0}, kModeAstm1381}, {{false, 1}, kModeStxEtxEot},
        {{false, 2}, kModeBlock}, {{false, 3}, kModePolling},  {{false, 5}, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BlockingModeForChoice(c.choice), c.stored);
        EXPECT_EQ(ChoiceForBlockingMode(c.stored), c.choice);
    }
    // A stored value of -1 has no choice.
    EXPECT_FALSE(ChoiceForBlockingMode(-1));
    EXPECT_EQ(BaseBlockModeNames().size(), 3);
    EXPECT_EQ(NetworkTapAdapter(QStringLiteral("eth0")), QStringLiteral("eth0"));
}
