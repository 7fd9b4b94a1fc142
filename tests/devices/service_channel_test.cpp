// The command channel's pieces that need no peer: command parsing, password redaction, the
// service's settings and device log placement.

#include "devices/device_log.h"
#include "devices/redaction.h"
#include "devices/service_commands.h"
#include "devices/service_settings.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace ov::devices {
namespace {

// Each case gives the text, whether the parser drops it (no value), and the kind and device
// expected otherwise. The first two characters pick the kind. The rest must be a whole integer
// that fits an int, and it may be negative. A leading space, trailing letters, no digits or an
// overflowing number drop the command. A prefix the parser does not know, such as lower-case "s:",
// a bare "X" or empty text, is kept as Unknown rather than dropped.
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
        // ASSERT, not EXPECT, so that a case dropped against expectation stops before `cmd` is
        // dereferenced; each message names the failing text.
        ASSERT_EQ(!cmd.has_value(), c.dropped) << c.text;
        if (!cmd)
            continue;
        EXPECT_EQ(cmd->Kind, c.kind) << c.text;
        EXPECT_EQ(cmd->Device, c.device) << c.text;
    }
}

// Only the colon after the device number ends the number; colons later in the string, as in
// "Server=a:1", stay in the connection string.
TEST(ServiceCommands, ConnectionStringSplitsAtTheFirstColon)
{
    auto cmd = ParseServiceCommand("C:4:Driver={x};Server=a:1;PWD=p");
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->Kind, CommandKind::ConnectionString);
    EXPECT_EQ(cmd->Device, 4);
    EXPECT_EQ(cmd->ConnectionString, QStringLiteral("Driver={x};Server=a:1;PWD=p"));
    // An empty connection string after "C:4:" is still a valid command; only a missing device
    // number drops it.
    cmd = ParseServiceCommand("C:4:");
    ASSERT_TRUE(cmd);
    EXPECT_TRUE(cmd->ConnectionString.isEmpty());
    EXPECT_FALSE(ParseServiceCommand("C::text")); // no device number
    // The reply echoes the command text directly in front of "Command not recognised", with no
    // separator between them.
    EXPECT_EQ(NotRecognisedReply("hello"), QByteArray("Command: helloCommand not recognised - try again!"));
}

TEST(Redaction, PasswordValuesOfConnectionStringsAreHidden)
{
    // Keys are matched without regard to letter case, including a key with a prefix such as
    // "Database Password" and spaces around "=". A value in braces (with "}}" inside), in single
    // quotes (with doubled quotes) or in double quotes is replaced whole. Spacing outside the
    // value and the ";" that follows are kept. Text without such a key passes unchanged, and an
    // empty value stays empty.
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
        // The QString and QByteArray overloads must give the same text for every case.
        EXPECT_EQ(RedactPasswords(QByteArray(in)), QByteArray(out)) << in;
    }
}

TEST(ServiceSettings, DefaultsRangesAndStatusListeners)
{
    // The default socket, the relative socket setting and the status-listener file all resolve
    // against this folder.
    test::TempProgramFolder home;
    {
        // An INI file that does not exist yields every default.
        foundation::TINIManager2 empty(home.File(QStringLiteral("missing.ini")));
        const ServiceSettings s = ReadServiceSettings(empty);
        EXPECT_EQ(s.Host, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(s.Port, 9800);
        EXPECT_FALSE(s.Logging);
        EXPECT_EQ(s.TransformerBDFrameSize, 240);
        EXPECT_FALSE(s.AllowRemoteClients);
        EXPECT_EQ(s.IdleClientTimeout, 30);
        EXPECT_EQ(s.Socket, home.Path() + QStringLiteral("/ovdamgrsvc.sock"));
        EXPECT_FALSE(s.AllowTcpControl);
        EXPECT_EQ(s.ServiceStopTimeout, 30);
    }
    // Values in range are taken as written. Values out of range fall back to their defaults: frame
    // size 64001 gives 240, idle time-out 0 gives 30 and stop time-out 601 gives 30. The relative
    // socket "run/x.sock" is placed under the program folder.
    const QString ini =
        home.Write(QStringLiteral("ovctm.ini"),
                   "[MasterComm]\nHost=0.0.0.0\nPort=9900\nLogging=1\nTransformerBDFrameSize=64001\n"
                   "AllowRemoteClients=1\nIdleClientTimeout=0\nSocket=run/x.sock\nAllowTcpControl=1\n"
                   "ServiceStopTimeout=601\n");
    foundation::TINIManager2 store(ini);
    const ServiceSettings s = ReadServiceSettings(store);
    EXPECT_EQ(s.Host, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(s.Port, 9900);
    EXPECT_TRUE(s.Logging);
    EXPECT_EQ(s.TransformerBDFrameSize, 240);
    EXPECT_TRUE(s.AllowRemoteClients);
    EXPECT_EQ(s.IdleClientTimeout, 30);
    EXPECT_EQ(s.Socket, home.Path() + QStringLiteral("/run/x.sock"));
    EXPECT_TRUE(s.AllowTcpControl);
    EXPECT_EQ(s.ServiceStopTimeout, 30);
    // The path is normalised, so "/run/ov/../ov.sock" collapses to "/run/ov.sock".
    EXPECT_EQ(ServiceSocketPath(QStringLiteral("/run/ov/../ov.sock")), QStringLiteral("/run/ov.sock"));
    // A leading "/" plus 106 characters (107 in all) fits; one character more does not.
    EXPECT_TRUE(FitsUnixSocket(QLatin1Char('/') + QString(106, QLatin1Char('a'))));
    EXPECT_FALSE(FitsUnixSocket(QLatin1Char('/') + QString(107, QLatin1Char('a'))));

    // Each section is one listener, kept in file order. The host defaults to 127.0.0.1. A section
    // without Port gets 10000, and a Port that is not a number gives 0.
    home.Write(QStringLiteral("ovdamgrsvc_status"), "[Monitor]\nPort=10001\n[Default]\n[Bad]\nPort=port\n");
    const auto listeners = ReadStatusListeners(StatusListenerFilePath());
    ASSERT_EQ(listeners.size(), 3);
    EXPECT_EQ(listeners[0].Host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(listeners[0].Port, 10001);
    EXPECT_EQ(listeners[1].Port, 10000);
    EXPECT_EQ(listeners[2].Port, 0);
}

TEST(ServiceSettings, EveryInvalidCommandPortIsRefusedAlike)
{
    test::TempProgramFolder home;
    const struct
    {
        const char* text;
        int port;
    } cases[] = {{"abc", 0}, {"0", 0}, {"-1", 0}, {"65536", 0}, {"98x", 0}, {"", 9800}, {" 9801 ", 9801}};
    for (const auto& c : cases) {
        const QString ini =
            home.Write(QStringLiteral("ovctm.ini"), QByteArray("[MasterComm]\nPort=") + c.text + "\n");
        foundation::TINIManager2 store(ini);
        const ServiceSettings s = ReadServiceSettings(store);
        EXPECT_EQ(s.Port, c.port) << c.text;
        if (c.port == 0) {
            // On refusal the raw text survives in PortText, so the message can show what was
            // written.
            EXPECT_EQ(s.PortText, QString::fromLatin1(c.text)) << "kept for the message";
        }
    }
}

TEST(DeviceLog, EntriesGoToTheDeviceAndErrorLogsByKindAndLevel)
{
    test::TempProgramFolder home;
    const QString root = DeviceLogsFolder();
    QDir().mkpath(root + QStringLiteral("/3"));
    QDir().mkpath(root + QStringLiteral("/4"));
    // The two logs differ only in device number and last argument. With 0, nothing reaches the
    // device log file and only errors are written, to the shared error log. With 2, infos, errors
    // and traffic all reach the device log.
    const TDeviceLog quiet(root, 4, 0);
    const TDeviceLog chatty(root, 3, 2);
    quiet.Info(QStringLiteral("rsInfo;Quiet"));
    quiet.Error(QStringLiteral("rsError;Quiet"));
    quiet.Traffic("[RCV]: ", "x");
    chatty.Info(QStringLiteral("rsInfo;Chatty;Password=x"));
    chatty.Error(QStringLiteral("rsError;Chatty"));
    // The literal is split after "\x02" so that the hex escape does not swallow the "1"; the
    // explicit length keeps all four bytes.
    chatty.Traffic("[RCV]: ", QByteArray("\x02"
                                         "1H\r",
                                         4));

    // The error log is shared: it holds the errors of both devices and no infos.
    const QByteArray errors = test::ReadAll(quiet.ErrorLogPath());
    EXPECT_TRUE(errors.contains(";rsError;Quiet\r\n"));
    EXPECT_TRUE(errors.contains(";rsError;Chatty\r\n"));
    EXPECT_FALSE(errors.contains("rsInfo"));
    EXPECT_FALSE(QFileInfo::exists(quiet.DeviceLogPath()));
    const QByteArray device = test::ReadAll(chatty.DeviceLogPath());
    // Device-log entries pass through password redaction; traffic bytes are written raw before the
    // CRLF, so the trailing "\r" becomes "\r\r\n".
    EXPECT_TRUE(device.contains(";rsInfo;Chatty;Password=***\r\n"));
    EXPECT_TRUE(device.contains(";rsError;Chatty\r\n"));
    EXPECT_TRUE(device.contains(QByteArray(";[RCV]: \x02"
                                           "1H\r\r\n")));
    EXPECT_TRUE(QFileInfo(chatty.DeviceLogPath()).fileName().contains(QRegularExpression("^\\d{8}\\.log$")));
    // Offsets 2, 8 and 12 check the separators in the time stamp of the first entry.
    EXPECT_EQ(device.at(2), ':'); // "hh:mm:ss.zzz;"
    EXPECT_EQ(device.at(8), '.');
    EXPECT_EQ(device.at(12), ';');
    // Slashes in the port name become underscores and "_InPort.log" is appended, so "a/../b"
    // yields one file name directly in the logs root.
    EXPECT_EQ(chatty.PortTracePath(QStringLiteral("a/../b"), "In"),
              root + QStringLiteral("/a_.._b_InPort.log"));
}

} // namespace
} // namespace ov::devices
