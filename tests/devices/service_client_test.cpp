// The command-channel client and the import connection string of a bidirectional device.

#include "devices/device_save.h"
#include "devices/service_client.h"
#include "foundation/file_io.h"
#include "foundation/ini_manager2.h"
#include "foundation/zlib_container.h"
#include "tests/support/line_server.h"
#include "tests/support/test_support.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace ov::devices;
using ov::foundation::TINIManager2;

namespace {

QString L(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

TEST(ServiceClient, SendsLinesAndReadsReplies)
{
    ov::test::TLineServer server("S;1;ok");
    TServiceClient client({L("127.0.0.1"), server.Port()});
    ASSERT_TRUE(client.Connect());
    EXPECT_EQ(client.Request("S:0"), std::optional<QByteArray>("S;1;ok"));
    const QByteArray command =
        TServiceClient::ConnectionStringCommand(7, L("Initial Catalog=QC;Password={p;w}"));
    EXPECT_EQ(command, "C:7:Initial Catalog=QC;Password={p;w}");
    EXPECT_TRUE(client.Send(command));
    ASSERT_TRUE(ov::test::WaitFor([&] { return server.Lines().size() == 2; }, 10000));
    EXPECT_EQ(server.Lines(), (QList<QByteArray>{"S:0", command}));
    client.Disconnect();
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(client.Send("S:0"));
}

TEST(ServiceClient, NobodyListeningFailsWithinTheTimeOut)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const int port = closed.serverPort();
    closed.close();
    TServiceClient client({L("127.0.0.1"), port});
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(client.Connect(2000));
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_FALSE(client.Request("S:0", 500));

    // The endpoint comes from [MasterComm] of ovctm.ini.
    ov::test::TempProgramFolder home;
    EXPECT_EQ(ServiceEndpoint().Port, 9800);
    home.Write(L("ovctm.ini"), "[MasterComm]\r\nHost=127.0.0.2\r\nPort=9911\r\n");
    EXPECT_EQ(ServiceEndpoint().Host, L("127.0.0.2"));
    EXPECT_EQ(ServiceEndpoint().Port, 9911);
}

TEST(ImportConnectionString, TheDeviceOfTheWatchedFolderGetsTheStringOnlyWhenItChanged)
{
    ov::test::TempProgramFolder home;
    const QString path = home.File(L("DevCfg"));
    TINIManager2 store(path);
    store.WriteString(L("1"), L("DeviceName"), L("Other"));
    store.WriteString(L("1"), L("CaptureDirectory"), L("/lab/other"));
    store.WriteString(L("2"), L("DeviceName"), L("Host analyser"));
    store.WriteString(L("2"), L("CaptureDirectory"), L("/LAB/t/bdWatch/"));
    store.WriteString(L("2"), L("ImportConnectionString"), L("old"));
    ASSERT_TRUE(store.Save());

    const ImportConnectionUpdate saved =
        UpdateImportConnectionString(path, L("/lab/t/bdWatch"), L("new;x"), true);
    EXPECT_EQ(saved.Result, ImportConnectionUpdate::Status::Saved);
    EXPECT_EQ(saved.Device, 2);
    EXPECT_EQ(saved.DeviceName, L("Host analyser"));
    EXPECT_EQ(TINIManager2(path).ReadString(L("2"), L("ImportConnectionString")), L("new;x"));
    EXPECT_TRUE(TINIManager2(path).ReadString(L("1"), L("ImportConnectionString")).isEmpty());
    EXPECT_TRUE(ov::foundation::IsPrivateToSuite(path));
    bool compressed = false;
    ov::foundation::UnpackContainer(ov::test::ReadAll(path), &compressed);
    EXPECT_TRUE(compressed);

    const QByteArray before = ov::test::ReadAll(path);
    EXPECT_EQ(UpdateImportConnectionString(path, L("/lab/t/bdWatch/"), L("new;x"), true).Result,
              ImportConnectionUpdate::Status::Unchanged);
    EXPECT_EQ(ov::test::ReadAll(path), before);
    EXPECT_EQ(UpdateImportConnectionString(path, L("/lab/elsewhere"), L("x"), true).Result,
              ImportConnectionUpdate::Status::NoDevice);
    EXPECT_EQ(UpdateImportConnectionString(home.File(L("none")), L("/lab/t/bdWatch"), L("x"), true).Result,
              ImportConnectionUpdate::Status::NoDevice);
    home.Write(L("broken"), QByteArray("\x78\x9c garbage", 10));
    EXPECT_EQ(UpdateImportConnectionString(home.File(L("broken")), L("/lab/t/bdWatch"), L("x"), true).Result,
              ImportConnectionUpdate::Status::Failed);
}
