/*
 * Checks the two reply formats the service builds about its devices. A status reply holds entries
 * of eight colon-separated numbers joined by "|". An information reply writes two-letter
 * "XX:value;" fields, and each device ends with "|". Every case is built, then parsed back and
 * compared with its input, so the builder and the parser must agree. The last test derives the
 * information from a DeviceRecord as the service reads it.
 */
#include "devices/device_record.h"
#include "devices/device_replies.h"

#include <gtest/gtest.h>

using namespace ov::devices;

TEST(StatusReplyTest, BuildsAndParsesTheExactForm)
{
    struct Case
    {
        QList<DeviceStatus> entries;
        QByteArray reply;
    };
    // A DeviceStatus holds seven values, but each reply entry has eight fields, because a 0 goes
    // in fourth place: {1,1,2,1234,5,6,7} becomes "1:1:2:0:1234:5:6:7". An empty list is written
    // as one all-zero entry, and that entry parses back as the empty list. 9000000000 needs more
    // than 32 bits and survives both ways.
    const QList<Case> cases = {
        {{}, "0:0:0:0:0:0:0:0"},
        {{DeviceStatus::NotRunning(3)}, "3:0:0:0:0:0:0:0"},
        {{{1, 1, 2, 1234, 5, 6, 7}, DeviceStatus::NotRunning(2)}, "1:1:2:0:1234:5:6:7|2:0:0:0:0:0:0:0"},
        {{DeviceStatus::NotRunning(2), {4, -1, 0, 0, 0, 0, 0}}, "2:0:0:0:0:0:0:0|4:-1:0:0:0:0:0:0"},
        {{{12, 1, 1, 9000000000LL, 0, 0, 0}}, "12:1:1:0:9000000000:0:0:0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildStatusReply(c.entries), c.reply);
        const auto parsed = ParseStatusReply(c.reply);
        ASSERT_TRUE(parsed.has_value()) << c.reply.constData();
        EXPECT_EQ(*parsed, c.entries) << c.reply.constData();
    }
    // These are rejected: an empty reply, too few or too many fields, a leading or trailing "|", a
    // letter, a space, a trailing CR LF, and a first field beyond int range.
    for (const char* bad :
         {"", "1:0:0", "1:0:0:0:0:0:0:0|", "|1:0:0:0:0:0:0:0", "1:0:0:0:0:0:0:0:0", "a:0:0:0:0:0:0:0",
          "1:0:0:0:0:0:0: 0", "1:0:0:0:0:0:0:0\r\n", "99999999999:0:0:0:0:0:0:0"})
        EXPECT_FALSE(ParseStatusReply(bad).has_value()) << bad;
}

TEST(InformationReplyTest, BuildsTheExactFormPerTypeAndMode)
{
    // A device that is not running yields only DI, DN and DT.
    DeviceInformation idle;
    idle.Number = 1;
    idle.Name = QStringLiteral("Idle");
    idle.Type = kDeviceTypeSerial;

    DeviceInformation tcp;
    tcp.Number = 2;
    // The ";" and "|" in the name are written raw, and the parser must still recover the full
    // name.
    tcp.Name = QStringLiteral("Chem; A|B");
    tcp.Running = true;
    tcp.Autostart = true;
    tcp.UseOutput = true;
    tcp.Mode = kModeRaw;
    tcp.RawTimeoutMs = 5000;
    tcp.InHost = QStringLiteral("10.0.0.5");
    tcp.InPort = 4001;
    tcp.OutHost = QStringLiteral("127.0.0.1");
    tcp.OutPort = 4002;

    DeviceInformation serial;
    serial.Number = 3;
    serial.Name = QStringLiteral("Hem");
    serial.Type = kDeviceTypeSerial;
    serial.Running = true;
    serial.Bidirectional = true;
    serial.Mode = kModeBlock;
    serial.StartChars = QByteArray("\x02");
    // The end characters are written as raw bytes, including ";" and "|".
    serial.EndChars = QByteArray("\x03;|");
    serial.InCOM = 3;
    serial.InBaud = 9600;
    serial.InDataBits = 8;
    serial.InStopBits = 1;

    DeviceInformation tap;
    tap.Number = 4;
    tap.Name = QStringLiteral("Tap");
    tap.Type = kDeviceTypeNetworkTap;
    tap.Running = true;
    tap.Mode = kModeAstm1381;
    tap.TapAdapter = QStringLiteral("lo");
    tap.TapAddress = QStringLiteral("127.0.0.1");
    tap.TapPort = 5000;
    tap.TapCaptureSource = true;

    // Compared with serial, mode 3 drops SB and EB, and UseOutput adds the OC, OB, OD and OS
    // fields after the input ones.
    DeviceInformation serialTap = serial;
    serialTap.Number = 5;
    serialTap.UseOutput = true;
    serialTap.Mode = kModeStxEtxEot;
    serialTap.StartChars.clear();
    serialTap.EndChars.clear();
    serialTap.OutCOM = 4;
    serialTap.OutBaud = 19200;
    serialTap.OutDataBits = 7;
    serialTap.OutStopBits = 2;

    struct Case
    {
        DeviceInformation device;
        QByteArray reply;
    };
    // Field order is DI, DN, DT, AS, BD, UO, SP, BM, then any mode fields (RT for raw, SB and EB
    // for block), then the port fields of the type. TCP writes IH, IP, OH and OP, serial writes
    // IC, IB, ID and IS, and the tap writes NI, NH, NP and NT. Flags are written as 0 or 1.
    const QList<Case> cases = {
        {idle, "DI:1;DN:Idle;DT:1;|"},
        {tcp, "DI:2;DN:Chem; "
              "A|B;DT:0;AS:1;BD:0;UO:1;SP:0;BM:0;RT:5000;IH:10.0.0.5;IP:4001;OH:127.0.0.1;OP:4002;|"},
        {serial, "DI:3;DN:Hem;DT:1;AS:0;BD:1;UO:0;SP:0;BM:1;SB:\x02;EB:\x03;|;IC:3;IB:9600;ID:8;IS:1;|"},
        {tap, "DI:4;DN:Tap;DT:2;AS:0;BD:0;UO:0;SP:0;BM:2;NI:lo;NH:127.0.0.1;NP:5000;NT:1;|"},
        {serialTap,
         "DI:5;DN:Hem;DT:1;AS:0;BD:1;UO:1;SP:0;BM:3;IC:3;IB:9600;ID:8;IS:1;OC:4;OB:19200;OD:7;OS:2;|"},
    };
    QList<DeviceInformation> all;
    QByteArray joined;
    for (const Case& c : cases) {
        EXPECT_EQ(BuildInformationReply({c.device}), c.reply);
        const auto parsed = ParseInformationReply(c.reply);
        ASSERT_TRUE(parsed.has_value()) << c.reply.constData();
        ASSERT_EQ(parsed->size(), 1);
        EXPECT_EQ(parsed->first(), c.device) << c.reply.constData();
        all.append(c.device);
        joined += c.reply;
    }
    // Several devices form plain concatenation. An empty input parses to an empty list, not to a
    // failure.
    EXPECT_EQ(BuildInformationReply(all), joined);
    EXPECT_EQ(ParseInformationReply(joined), all);
    EXPECT_EQ(ParseInformationReply(QByteArray()), QList<DeviceInformation>());

    // These fail: a missing final "|", a long form cut short after AS, a non-numeric or missing
    // DI, text after the last "|", and AS:2, which is not 0 or 1.
    for (const char* bad : {"DI:1;DN:x;DT:0;", "DI:1;DN:x;DT:0;AS:1;|", "DI:x;DN:x;DT:0;|", "DN:x;DT:0;|",
                            "DI:1;DN:x;DT:0;|garbage", "DI:1;DN:x;DT:0;AS:2;BD:0;UO:0;SP:0;BM:3;|"})
        EXPECT_FALSE(ParseInformationReply(bad).has_value()) << bad;
}

TEST(InformationReplyTest, FromTheServiceReadingOfARecord)
{
    DeviceRecord r;
    r.Number = 7;
    r.DeviceName = QStringLiteral("Immuno");
    r.BlockingMode = kModeBlock;
    r.StartBlockChars = QStringLiteral("<stx>");
    r.EndBlockChars = QStringLiteral("<ETX><CR>");
    r.In.TCPHost = QStringLiteral("127.0.0.1");
    r.In.TCPPort = 3000;
    r.Out.TCPHost = QStringLiteral("ignored without data tap");
    // With true the full form is built; with false only DI, DN and DT. Block names in either case
    // become bytes, so "<stx>" gives 0x02 and "<ETX><CR>" gives 0x03 0x0D. The output host is left
    // out because UseOutput is off.
    EXPECT_EQ(
        BuildInformationReply({InformationFromRecord(r, true), InformationFromRecord(r, false)}),
        QByteArray("DI:7;DN:Immuno;DT:0;AS:0;BD:0;UO:0;SP:0;BM:1;SB:\x02;EB:\x03\r;IH:127.0.0.1;IP:3000;|"
                   "DI:7;DN:Immuno;DT:0;|"));
    r.BlockingMode = kModeRaw;
    // RawTimeout is in seconds: 2592000 s times 1000 is 2592000000 ms, which is beyond int and
    // kept in the 64-bit RawTimeoutMs.
    r.RawTimeout = 86400 * 30; // a hand-written value beyond int milliseconds
    EXPECT_EQ(InformationFromRecord(r, true).RawTimeoutMs, 2592000000LL);
}
