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
#include <QLocalServer>
#include <QLocalSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace ov::devices;
using ov::foundation::TINIManager2;

namespace {

// Short UTF-8 conversion used throughout the tests.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// A channel peer on the test's own thread (Unix socket or TCP): it records each line and answers
// the commands that have a reply with "R:" + the line, unless `Silent`; `CloseOnFirstLine` drops
// the first connection when its first line arrives (a service that cut the client as it wrote).
class TPeer
{
public:
    // An empty path makes the peer listen on loopback TCP at a system-chosen port. Otherwise it
    // listens on a local socket, removing any leftover server file first so that listen does not
    // fail on it.
    explicit TPeer(const QString& socketPath = {})
    {
        if (socketPath.isEmpty()) {
            EXPECT_TRUE(tcp_.listen(QHostAddress::LocalHost, 0));
            QObject::connect(&tcp_, &QTcpServer::newConnection, [this] {
                // One newConnection signal may stand for several connections, so every pending one
                // is adopted.
                while (QTcpSocket* s = tcp_.nextPendingConnection())
                    Adopt(s);
            });
        } else {
            QLocalServer::removeServer(socketPath);
            EXPECT_TRUE(local_.listen(socketPath));
            QObject::connect(&local_, &QLocalServer::newConnection, [this] {
                while (QLocalSocket* s = local_.nextPendingConnection())
                    Adopt(s);
            });
        }
    }
    int Port() const { return tcp_.serverPort(); }
    // Closes and forgets every adopted connection, as a service cutting its clients would.
    void CloseClients()
    {
        for (QIODevice* c : clients_)
            c->close();
        clients_.clear();
    }

    // Every line received on any connection, with its CRLF removed, in arrival order.
    QList<QByteArray> Lines;
    // Number of connections adopted so far, used to see whether the client reconnected.
    int Connections = 0;
    bool Silent = false;
    bool CloseOnFirstLine = false;

private:
    void Adopt(QIODevice* socket)
    {
        ++Connections;
        clients_.append(socket);
        QObject::connect(socket, &QIODevice::readyRead, [this, socket] {
            while (socket->canReadLine()) {
                // Each line is expected to end in "\r\n"; chopped(2) removes both bytes.
                const QByteArray line = socket->readLine().chopped(2);
                Lines.append(line);
                // Only the first connection is cut. The line is recorded first, so a command that
                // is sent again appears twice in Lines.
                if (CloseOnFirstLine && Connections == 1) {
                    clients_.removeAll(socket);
                    socket->close();
                    return;
                }
                // Only lines the client itself expects a reply to are answered, so peer and client
                // agree on which commands wait.
                if (!Silent && TServiceClient::HasReply(line))
                    socket->write("R:" + line + "\r\n");
            }
        });
    }
    QTcpServer tcp_;
    QLocalServer local_;
    QList<QIODevice*> clients_;
};

// What the asynchronous client reported.
struct TRecorder
{
    // Replies are recorded as "command -> reply", failures as command and reason, and connection
    // changes in order.
    explicit TRecorder(TServiceClient& client)
    {
        QObject::connect(
            &client, &TServiceClient::ReplyReceived,
            [this](const QByteArray& c, const QByteArray& r) { Replies.append(c + " -> " + r); });
        QObject::connect(&client, &TServiceClient::RequestFailed,
                         [this](const QByteArray& c, const QString& why) {
                             Failures.append({c, why});
                         });
        QObject::connect(&client, &TServiceClient::ConnectionChanged,
                         [this](bool connected) { Changes.append(connected); });
    }
    QList<QByteArray> Replies;
    QList<QPair<QByteArray, QString>> Failures;
    QList<bool> Changes;
};

// The server closes when it goes out of scope, so the returned port has just been freed.
int ClosedTcpPort()
{
    QTcpServer closed;
    EXPECT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    return closed.serverPort();
}

} // namespace

TEST(ServiceClientAsync, CommandsGoOutInOrderOverOneConnectionPreferringTheSocket)
{
    ov::test::EnsureCoreApplication();
    ov::test::TempProgramFolder home;
    const QString socketPath = home.File(L("ovdamgrsvc.sock"));
    // A listening socket is preferred. A socket file that nobody serves, or no file at all, falls
    // back to TCP.
    struct Case
    {
        const char* name;
        bool socketListens;
        bool socketFileExists;
        bool viaSocket;
    } cases[] = {
        {"socket answers", true, true, true},
        {"stale socket file", false, true, false},
        {"no socket file", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPeer tcp;
        std::unique_ptr<TPeer> local;
        // Removes what the previous case left, so each case starts from its own socket state.
        QFile::remove(socketPath);
        if (c.socketListens)
            local = std::make_unique<TPeer>(socketPath);
        else if (c.socketFileExists)
            home.Write(L("ovdamgrsvc.sock"), "");
        // The peer that must see the commands, chosen by the way the client is expected to
        // connect.
        TPeer& peer = c.viaSocket ? *local : tcp;

        TServiceClient client({L("127.0.0.1"), tcp.Port(), socketPath});
        TRecorder seen(client);
        client.PostCommand("S:0");
        client.PostCommand("T:1");
        client.PostCommand("I:0|");
        client.PostCommand("P:1");
        client.PostCommand("S:1");
        // All five are queued before the event loop runs, so none has been sent yet.
        EXPECT_EQ(client.PendingCommands(), 5);
        ASSERT_TRUE(ov::test::WaitFor([&] { return client.PendingCommands() == 0; }, 10000));
        EXPECT_EQ(seen.Replies, (QList<QByteArray>{"S:0 -> R:S:0", "I:0| -> R:I:0|", "S:1 -> R:S:1"}));
        EXPECT_TRUE(seen.Failures.isEmpty());
        EXPECT_EQ(peer.Lines, (QList<QByteArray>{"S:0", "T:1", "I:0|", "P:1", "S:1"}));
        EXPECT_EQ(peer.Connections, 1);
        // A single change to connected: the connection stays open between commands.
        EXPECT_EQ(seen.Changes, QList<bool>{true});
        EXPECT_EQ(client.ConnectedToSocket(), c.viaSocket);
        // The blocking calls take the same way.
        TServiceClient blocking({L("127.0.0.1"), tcp.Port(), socketPath});
        ASSERT_TRUE(blocking.Connect());
        EXPECT_EQ(blocking.ConnectedToSocket(), c.viaSocket);
    }
}

TEST(ServiceClientAsync, FailuresAreReportedAndTheNextCommandConnectsAgain)
{
    ov::test::EnsureCoreApplication();
    // Nobody listening: each command fails on its own, and nothing connects.
    {
        // No socket path, so only the closed TCP port is tried.
        TServiceClient client({L("127.0.0.1"), ClosedTcpPort(), {}});
        TRecorder seen(client);
        client.PostCommand("S:0", 3000);
        client.PostCommand("T:0", 3000);
        // Each command fails on its own in posting order, each with "No connection". No connection
        // change is ever reported.
        ASSERT_TRUE(ov::test::WaitFor([&] { return seen.Failures.size() == 2; }, 10000));
        EXPECT_EQ(seen.Failures[0].first, "S:0");
        EXPECT_EQ(seen.Failures[1].first, "T:0");
        EXPECT_TRUE(seen.Failures[0].second.startsWith(L("No connection")))
            << seen.Failures[0].second.toStdString();
        EXPECT_TRUE(seen.Changes.isEmpty());
    }
    TPeer peer;
    TServiceClient client({L("127.0.0.1"), peer.Port(), {}});
    TRecorder seen(client);

    // No reply within the time-out: the connection is dropped, so that a late reply cannot be
    // taken for the next command's; the next command connects again.
    peer.Silent = true;
    // A 300 ms time-out, against a peer that stays silent.
    client.PostCommand("S:0", 300);
    ASSERT_TRUE(ov::test::WaitFor([&] { return seen.Failures.size() == 1; }, 10000));
    EXPECT_TRUE(seen.Failures[0].second.startsWith(L("No reply"))) << seen.Failures[0].second.toStdString();
    EXPECT_FALSE(client.Connected());
    peer.Silent = false;
    client.PostCommand("S:2");
    ASSERT_TRUE(ov::test::WaitFor([&] { return seen.Replies.size() == 1; }, 10000));
    EXPECT_EQ(seen.Replies[0], "S:2 -> R:S:2");
    // Two connections show that the command after the time-out connected again.
    EXPECT_EQ(peer.Connections, 2);

    // The service cuts an idle client: the client notices and the next command connects again.
    peer.CloseClients();
    ASSERT_TRUE(ov::test::WaitFor([&] { return !client.Connected(); }, 10000));
    client.PostCommand("S:3");
    ASSERT_TRUE(ov::test::WaitFor([&] { return seen.Replies.size() == 2; }, 10000));
    EXPECT_EQ(peer.Connections, 3);
    // Connect, drop on time-out, connect, cut by the peer, connect.
    EXPECT_EQ(seen.Changes, (QList<bool>{true, false, true, false, true}));
}

TEST(ServiceClientAsync, ACommandWhoseConnectionClosesUnderItIsSentOnceMore)
{
    ov::test::EnsureCoreApplication();
    TPeer peer;
    // The peer closes the first connection on its first line. The client connects again and
    // resends the same command once, and only one reply is reported.
    peer.CloseOnFirstLine = true;
    TServiceClient client({L("127.0.0.1"), peer.Port(), {}});
    TRecorder seen(client);
    client.PostCommand("S:0");
    ASSERT_TRUE(ov::test::WaitFor([&] { return client.PendingCommands() == 0; }, 10000));
    EXPECT_EQ(seen.Replies, QList<QByteArray>{"S:0 -> R:S:0"});
    EXPECT_EQ(peer.Lines, (QList<QByteArray>{"S:0", "S:0"}));
    EXPECT_EQ(peer.Connections, 2);
}

TEST(ServiceClient, SendsLinesAndReadsReplies)
{
    // The line server answers every line with "S;1;ok", which Request returns as the reply.
    ov::test::TLineServer server("S;1;ok");
    TServiceClient client({L("127.0.0.1"), server.Port()});
    ASSERT_TRUE(client.Connect());
    EXPECT_EQ(client.Request("S:0"), std::optional<QByteArray>("S;1;ok"));
    // The string is appended after "C:<device>:" exactly as given: braces and semicolons are
    // neither escaped nor redacted.
    const QByteArray command =
        TServiceClient::ConnectionStringCommand(7, L("Initial Catalog=QC;Password={p;w}"));
    EXPECT_EQ(command, "C:7:Initial Catalog=QC;Password={p;w}");
    // Send does not wait for a reply, so the test waits until the server has seen both lines.
    EXPECT_TRUE(client.Send(command));
    ASSERT_TRUE(ov::test::WaitFor([&] { return server.Lines().size() == 2; }, 10000));
    EXPECT_EQ(server.Lines(), (QList<QByteArray>{"S:0", command}));
    client.Disconnect();
    EXPECT_FALSE(client.Connected());
    // After Disconnect, Send reports failure instead of sending.
    EXPECT_FALSE(client.Send("S:0"));
}

TEST(ServiceClient, NobodyListeningFailsWithinTheTimeOut)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const int port = closed.serverPort();
    // Closing the server before Connect leaves the port with no listener.
    closed.close();
    TServiceClient client({L("127.0.0.1"), port});
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(client.Connect(2000));
    // The 3000 ms bound leaves a margin over the 2000 ms time-out passed to Connect.
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_FALSE(client.Request("S:0", 500));

    // The endpoint comes from [MasterComm] of ovctm.ini.
    ov::test::TempProgramFolder home;
    // With no ovctm.ini the port is 9800. After the file is written the next call returns the new
    // host and port, so the endpoint is read again on each call.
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
    // The capture directory differs from the watched folder in letter case and in its trailing
    // slash.
    store.WriteString(L("2"), L("CaptureDirectory"), L("/LAB/t/bdWatch/"));
    store.WriteString(L("2"), L("ImportConnectionString"), L("old"));
    ASSERT_TRUE(store.Save());

    // The match ignores letter case and a trailing slash, so device 2 is found. Device 1 keeps no
    // import string.
    const ImportConnectionUpdate saved =
        UpdateImportConnectionString(path, L("/lab/t/bdWatch"), L("new;x"), true);
    EXPECT_EQ(saved.Result, ImportConnectionUpdate::Status::Saved);
    EXPECT_EQ(saved.Device, 2);
    EXPECT_EQ(saved.DeviceName, L("Host analyser"));
    EXPECT_EQ(TINIManager2(path).ReadString(L("2"), L("ImportConnectionString")), L("new;x"));
    EXPECT_TRUE(TINIManager2(path).ReadString(L("1"), L("ImportConnectionString")).isEmpty());
    // The saved file is private to the suite and stored as a compressed container.
    EXPECT_TRUE(ov::foundation::IsPrivateToSuite(path));
    bool compressed = false;
    ov::foundation::UnpackContainer(ov::test::ReadAll(path), &compressed);
    EXPECT_TRUE(compressed);

    // Saving the same string again reports Unchanged and leaves the file byte for byte as before.
    const QByteArray before = ov::test::ReadAll(path);
    EXPECT_EQ(UpdateImportConnectionString(path, L("/lab/t/bdWatch/"), L("new;x"), true).Result,
              ImportConnectionUpdate::Status::Unchanged);
    EXPECT_EQ(ov::test::ReadAll(path), before);
    // No device with that capture directory, or no file at all, gives NoDevice.
    EXPECT_EQ(UpdateImportConnectionString(path, L("/lab/elsewhere"), L("x"), true).Result,
              ImportConnectionUpdate::Status::NoDevice);
    EXPECT_EQ(UpdateImportConnectionString(home.File(L("none")), L("/lab/t/bdWatch"), L("x"), true).Result,
              ImportConnectionUpdate::Status::NoDevice);
    // A file that exists but whose content cannot be read gives Failed, unlike a missing file.
    home.Write(L("broken"), QByteArray("\x78\x9c garbage", 10));
    EXPECT_EQ(UpdateImportConnectionString(home.File(L("broken")), L("/lab/t/bdWatch"), L("x"), true).Result,
              ImportConnectionUpdate::Status::Failed);
}
