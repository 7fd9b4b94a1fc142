#pragma once
// Helpers of the service and port tests: waiting on conditions while the event loop runs, free
// loopback ports, reading device logs, socat pty pairs and a network namespace of the test's own.

#include "tests/support/test_support.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

class QCoreApplication;

namespace ov::test {

// A QCoreApplication for the whole test program (register it with
// ::testing::AddGlobalTestEnvironment), so workers and sockets have an application to run in.
class QtApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override;
    void TearDown() override;

private:
    QCoreApplication* app_ = nullptr;
};

// Keeps the event loop running for a while (for "nothing happens" checks).
void RunEventsFor(int ms);

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreeTcpPort();
// Whether something listens on the TCP port, looked up in /proc/net/tcp without connecting (a
// connection would be a session of the device that listens there).
bool TcpListening(int port);

// Every ".log" file below `folder` (recursively), concatenated. Fails the test (without ending it)
// when an entry's key has no registered text.
QByteArray ReadLogs(const QString& folder);
// The keys of log entries ("hh:mm:ss.zzz;rsKey;...") that have no registered text.
QStringList UnregisteredLogKeys(const QByteArray& logs);

// A socat pty pair: two linked pseudo terminals reachable under `first` and `second`.
class SocatPair
{
public:
    SocatPair(const QString& first, const QString& second);
    ~SocatPair();
    bool Started() const { return started_; }
    void Kill();

private:
    QString first_, second_;
    std::unique_ptr<QProcess> process_;
    bool started_ = false;
};

// Network namespaces: a test that must ping addresses runs its body again in a fresh network
// namespace (only the loopback adapter, brought up), as a child process `unshare --net` starts.
bool InTestNetns();
// True when this machine lets the test make a network namespace.
bool NetnsAvailable();
// Runs this test again in a new namespace; the child's output on failure.
struct NetnsRun
{
    int exitCode = -1;
    QByteArray output;
};
NetnsRun RunCurrentTestInNetns();
// Inside the namespace: bring "lo" up; `ignoreEcho` makes the namespace ignore every echo request.
bool SetUpTestNetns(bool ignoreEcho);

} // namespace ov::test
