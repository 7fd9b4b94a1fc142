// The service's pieces that need no peer: command parsing, password redaction, settings, device log
// placement, captured frame decoding and the systemd unit.

#include "acquisition_service/device_log.h"
#include "acquisition_service/packet_monitor.h"
#include "acquisition_service/redaction.h"
#include "acquisition_service/service_commands.h"
#include "acquisition_service/service_manager.h"
#include "acquisition_service/service_settings.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <pcap/dlt.h>

namespace ov::acquisition_service {
namespace {

TEST(ServiceCommands, SelectByTheFirstTwoCharactersWithStrictDeviceNumbers)
{
    struct Case
    {
        const char* text;
        bool dropped;
        CommandKind kind;
        int device;
    };
    const Case cases[] = {
        {"S:0", false, CommandKind::Status, 0},      {"S:12", false, CommandKind::Status, 12},
        {"I:3", false, CommandKind::Information, 3}, {"T:0", false, CommandKind::Load, 0},
        {"P:7", false, CommandKind::Disconnect, 7},  {"L:2", false, CommandKind::RefreshTxml, 2},
        {"S:-1", false, CommandKind::Status, -1},    {"S:abc", true, CommandKind::Status, 0},
        {"S:", true, CommandKind::Status, 0},        {"S: 1", true, CommandKind::Status, 0},
        {"T:1x", true, CommandKind::Load, 0},        {"P:99999999999", true, CommandKind::Disconnect, 0},
        {"s:0", false, CommandKind::Unknown, 0}, // letter case matters
        {"X", false, CommandKind::Unknown, 0},       {"", false, CommandKind::Unknown, 0},
    };
    for (const Case& c : cases) {
        const auto cmd = ParseServiceCommand(QByteArray(c.text));
        ASSERT_EQ(!cmd.has_value(), c.dropped) << c.text;
        if (!cmd)
            continue;
        EXPECT_EQ(cmd->Kind, c.kind) << c.text;
        EXPECT_EQ(cmd->Device, c.device) << c.text;
    }
}

TEST(ServiceCommands, ConnectionStringSplitsAtTheFirstColon)
{
    auto cmd = ParseServiceCommand("C:4:Driver={x};Server=a:1;PWD=p");
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->Kind, CommandKind::ConnectionString);
    EXPECT_EQ(cmd->Device, 4);
    EXPECT_EQ(cmd->ConnectionString, QStringLiteral("Driver={x};Server=a:1;PWD=p"));
    cmd = ParseServiceCommand("C:4:");
    ASSERT_TRUE(cmd);
    EXPECT_TRUE(cmd->ConnectionString.isEmpty());
    EXPECT_FALSE(ParseServiceCommand("C::text")); // no device number
    EXPECT_EQ(NotRecognisedReply("hello"), QByteArray("Command: helloCommand not recognised - try again!"));
}

TEST(Redaction, PasswordValuesOfConnectionStringsAreHidden)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Provider=SQLOLEDB;User ID=qc;Password=s3cret;Data Source=db",
         "Provider=SQLOLEDB;User ID=qc;Password=***;Data Source=db"},
        {"C:5:Driver={FreeTDS};UID=qc;PWD={a;b}};x};Server=h",
         "C:5:Driver={FreeTDS};UID=qc;PWD=***;Server=h"},
        {"C:5:password = 'it''s' ;Jet OLEDB:Database Password=\"q\"",
         "C:5:password = *** ;Jet OLEDB:Database Password=***"},
        {"C:5:Pwd=x", "C:5:Pwd=***"},
        {"rsDeviceInPortConnectedSuccessfully;Dev", "rsDeviceInPortConnectedSuccessfully;Dev"},
        {"Password=;User=a", "Password=;User=a"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(RedactPasswords(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
        EXPECT_EQ(RedactPasswords(QByteArray(in)), QByteArray(out)) << in;
    }
}

TEST(ServiceSettings, DefaultsRangesAndStatusListeners)
{
    test::TempProgramFolder home;
    {
        foundation::TINIManager2 empty(home.File(QStringLiteral("missing.ini")));
        const ServiceSettings s = ReadServiceSettings(empty);
        EXPECT_EQ(s.Host, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(s.Port, 9800);
        EXPECT_FALSE(s.Logging);
        EXPECT_EQ(s.TransformerBDFrameSize, 240);
        EXPECT_FALSE(s.AllowRemoteClients);
        EXPECT_EQ(s.IdleClientTimeout, 30);
    }
    const QString ini =
        home.Write(QStringLiteral("ovctm.ini"),
                   "[MasterComm]\nHost=0.0.0.0\nPort=9900\nLogging=1\nTransformerBDFrameSize=64001\n"
                   "AllowRemoteClients=1\nIdleClientTimeout=0\n");
    foundation::TINIManager2 store(ini);
    const ServiceSettings s = ReadServiceSettings(store);
    EXPECT_EQ(s.Host, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(s.Port, 9900);
    EXPECT_TRUE(s.Logging);
    EXPECT_EQ(s.TransformerBDFrameSize, 240);
    EXPECT_TRUE(s.AllowRemoteClients);
    EXPECT_EQ(s.IdleClientTimeout, 30);

    home.Write(QStringLiteral("ovdamgrsvc_status"), "[Monitor]\nPort=10001\n[Default]\n[Bad]\nPort=port\n");
    const auto listeners = ReadStatusListeners(StatusListenerFilePath());
    ASSERT_EQ(listeners.size(), 3);
    EXPECT_EQ(listeners[0].Host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(listeners[0].Port, 10001);
    EXPECT_EQ(listeners[1].Port, 10000);
    EXPECT_EQ(listeners[2].Port, 0);
}

TEST(DeviceLog, EntriesGoToTheDeviceAndErrorLogsByKindAndLevel)
{
    test::TempProgramFolder home;
    const QString root = DeviceLogsFolder();
    QDir().mkpath(root + QStringLiteral("/3"));
    QDir().mkpath(root + QStringLiteral("/4"));
    const TDeviceLog quiet(root, 4, 0);
    const TDeviceLog chatty(root, 3, 2);
    quiet.Info(QStringLiteral("rsInfo;Quiet"));
    quiet.Error(QStringLiteral("rsError;Quiet"));
    quiet.Traffic("[RCV]: ", "x");
    chatty.Info(QStringLiteral("rsInfo;Chatty;Password=x"));
    chatty.Error(QStringLiteral("rsError;Chatty"));
    chatty.Traffic("[RCV]: ", QByteArray("\x02"
                                         "1H\r",
                                         4));

    const QByteArray errors = test::ReadAll(quiet.ErrorLogPath());
    EXPECT_TRUE(errors.contains(";rsError;Quiet\r\n"));
    EXPECT_TRUE(errors.contains(";rsError;Chatty\r\n"));
    EXPECT_FALSE(errors.contains("rsInfo"));
    EXPECT_FALSE(QFileInfo::exists(quiet.DeviceLogPath()));
    const QByteArray device = test::ReadAll(chatty.DeviceLogPath());
    EXPECT_TRUE(device.contains(";rsInfo;Chatty;Password=***\r\n"));
    EXPECT_TRUE(device.contains(";rsError;Chatty\r\n"));
    EXPECT_TRUE(device.contains(QByteArray(";[RCV]: \x02"
                                           "1H\r\r\n")));
    EXPECT_TRUE(QFileInfo(chatty.DeviceLogPath()).fileName().contains(QRegularExpression("^\\d{8}\\.log$")));
    EXPECT_EQ(device.at(2), ':'); // "hh:mm:ss.zzz;"
    EXPECT_EQ(device.at(8), '.');
    EXPECT_EQ(device.at(12), ';');
    EXPECT_EQ(chatty.PortTracePath(QStringLiteral("a/../b"), "In"),
              root + QStringLiteral("/a_.._b_InPort.log"));
}

// An Ethernet frame carrying IPv4 and TCP from 10.1.2.3:4000 to 127.0.0.1:5000 with a payload.
QByteArray TcpFrame(const QByteArray& payload, quint16 etherType = 0x0800, quint16 fragment = 0)
{
    QByteArray f(14, '\0');
    f[12] = char(etherType >> 8);
    f[13] = char(etherType & 0xff);
    QByteArray ip(20, '\0');
    ip[0] = 0x45;
    const int total = 20 + 20 + int(payload.size());
    ip[2] = char(total >> 8);
    ip[3] = char(total & 0xff);
    ip[6] = char(fragment >> 8);
    ip[7] = char(fragment & 0xff);
    ip[9] = 6;
    ip[12] = 10, ip[13] = 1, ip[14] = 2, ip[15] = 3;
    ip[16] = 127, ip[17] = 0, ip[18] = 0, ip[19] = 1;
    QByteArray tcp(20, '\0');
    tcp[0] = char(4000 >> 8), tcp[1] = char(4000 & 0xff);
    tcp[2] = char(5000 >> 8), tcp[3] = char(5000 & 0xff);
    tcp[12] = 0x50;
    return f + ip + tcp + payload + QByteArray(4, '\0'); // trailing Ethernet padding
}

TEST(NetworkTap, FramesAreDecodedAndFilteredBySourceOrDestination)
{
    const QByteArray frame = TcpFrame("R|1|^^^GLU\r");
    const auto p = DecodeCapturedFrame(DLT_EN10MB, reinterpret_cast<const unsigned char*>(frame.constData()),
                                       size_t(frame.size()));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Payload, QByteArray("R|1|^^^GLU\r")); // padding left out
    EXPECT_EQ(Ipv4Text(p->Source), QStringLiteral("10.1.2.3"));
    EXPECT_TRUE(TapFilterMatches(*p, QStringLiteral("10.1.2.3"), 4000, true));
    EXPECT_TRUE(TapFilterMatches(*p, QStringLiteral("127.0.0.1"), 5000, false));
    EXPECT_FALSE(TapFilterMatches(*p, QStringLiteral("127.0.0.1"), 5000, true));
    EXPECT_FALSE(TapFilterMatches(*p, QStringLiteral("10.1.2.3"), 4001, true));
    EXPECT_FALSE(TapFilterMatches(*p, QStringLiteral("10.01.2.3"), 4000, true)); // compared as text

    const QByteArray arp = TcpFrame("x", 0x0806);
    EXPECT_FALSE(DecodeCapturedFrame(DLT_EN10MB, reinterpret_cast<const unsigned char*>(arp.constData()),
                                     size_t(arp.size())));
    const QByteArray later = TcpFrame("x", 0x0800, 0x0010);
    const auto fragment = DecodeCapturedFrame(
        DLT_EN10MB, reinterpret_cast<const unsigned char*>(later.constData()), size_t(later.size()));
    ASSERT_TRUE(fragment);
    EXPECT_FALSE(TapFilterMatches(*fragment, QStringLiteral("10.1.2.3"), 4000, true));
    for (int cut = 0; cut < frame.size(); cut += 7) // short captures never read past the data
        DecodeCapturedFrame(DLT_EN10MB, reinterpret_cast<const unsigned char*>(frame.constData()),
                            size_t(cut));
    EXPECT_EQ(CaptureAdapter({QStringLiteral("eth0"), QStringLiteral("Intel")}).ListText(),
              QStringLiteral("Intel -> eth0"));
}

TEST(ServiceUnit, NamesTheServiceUserCapabilitiesAndDescription)
{
    ServiceLocation where{QStringLiteral("/opt/ov ctm/ovdamgrsvc"), QStringLiteral("/opt/ov ctm/100%"), true};
    const QString unit = ServiceUnitText(where);
    EXPECT_TRUE(unit.contains(QStringLiteral("Description=") + QLatin1String(kServiceDescription) + '\n'));
    EXPECT_TRUE(unit.contains(QStringLiteral("ExecStart=\"/opt/ov ctm/ovdamgrsvc\"\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("Environment=\"OVCTM_HOME=/opt/ov ctm/100%%\"\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("User=ovdamgrsvc\nGroup=ovctm\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("AmbientCapabilities=CAP_NET_RAW CAP_NET_ADMIN\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("Type=notify\n")));
    EXPECT_FALSE(unit.contains(QStringLiteral("User=root")));
}

TEST(ServiceUnit, PassesSystemdVerification)
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    test::TempProgramFolder home;
    // A real executable for ExecStart=, so that verify can check it.
    const QString exe = home.File(QStringLiteral("ovdamgrsvc"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), exe));
    auto manager =
        CreateSystemdServiceManager({exe, home.Path(), true}, home.File(QStringLiteral("units")), false);
    EXPECT_EQ(manager->State(), ServiceState::NotInstalled);
    QString error;
    ASSERT_TRUE(manager->Install(&error)) << error.toStdString();
    EXPECT_EQ(manager->State(), ServiceState::Stopped);
    const QString unitPath = home.File(QStringLiteral("units/OVRTDA.service"));
    ASSERT_TRUE(QFileInfo::exists(unitPath));

    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(analyze, {QStringLiteral("verify"), unitPath});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(p.readAll());
    // Without systemd as init, verify may complain about the machine (no bus, unknown user); the
    // unit text itself must raise no complaint.
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("OVRTDA.service:")))
            ADD_FAILURE() << line.toStdString();
    }
    ASSERT_TRUE(manager->Uninstall(&error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(unitPath));
    EXPECT_FALSE(manager->Uninstall(&error));
}

} // namespace
} // namespace ov::acquisition_service
