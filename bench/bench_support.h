#pragma once
// Helpers shared by the benchmarks that drive the real service over loopback TCP.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <vector>

namespace ov::bench {

// A TCP connection to 127.0.0.1:port with Nagle's delay off; -1 when it fails.
int Connect(int port);

// Distinct free loopback ports: all are held open together while they are chosen.
std::vector<int> FreePorts(int count);

// Resident memory of a process in KiB; -1 when it cannot be read.
long ResidentKiB(qint64 pid);

// CPU time (user and system) a process has used so far, in microseconds; -1 when it cannot be read.
qint64 CpuMicroseconds(qint64 pid);

// Whether something listens on the loopback TCP port (read from /proc/net/tcp, without connecting).
bool Listening(int port);

// One ovdamgrsvc process with its own temporary program folder and `devices` TCP server devices
// on free loopback ports ("Dev1", "Dev2", ...), with one idle client connected to each unless the
// instruments connect themselves. The process is stopped with SIGTERM when the object ends.
class TBenchService
{
public:
    ~TBenchService();

    // Writes ovctm.ini and DevCfg (each device section gets `deviceKeys`, CR LF lines, after the
    // connection keys; section MasterComm gets `serviceKeys` after its `Port`), starts `program`
    // and waits until the command port answers and every device has taken its client (without
    // `connectPeers`: listens); false when that does not happen within 30 s.
    bool Start(const QString& program, int devices, const QByteArray& deviceKeys = {},
               bool connectPeers = true, const QByteArray& serviceKeys = {});
    qint64 ProcessId() const { return process_.processId(); }

    QString Folder() const { return dir_.path(); }
    int CommandPort() const { return commandPort_; }
    int Peer(int i) const { return peers_[size_t(i)]; }
    // The In port of device i + 1.
    int DevicePort(int i) const { return ports_[size_t(i) + 1]; }
    long Resident() const { return ResidentKiB(process_.processId()); }
    qint64 Cpu() const { return CpuMicroseconds(process_.processId()); }

private:
    QTemporaryDir dir_;
    QProcess process_;
    int commandPort_ = 0;
    std::vector<int> peers_;
    std::vector<int> ports_;
};

} // namespace ov::bench
