#pragma once
// The settings of the data acquisition service, read once at start from section `MasterComm` of
// "ovctm.ini" in the program folder, and the optional status listener file.
//
//   Host                          text     "127.0.0.1"  address of the command server; also the
//                                                        address of the devices' reserved ports
//   Port                          integer  9800         port of the command server; the reserved
//                                                        per-device port numbers follow it; a
//                                                        value that is not a port number
//                                                        (1..65535, "abc" as much as "0") gives 0
//                                                        and the service does not start; an
//                                                        empty value is the default
//   Logging                       boolean  0            trace the command server and append the
//                                                        trace to "MasterComm.log" at stop
//   DetectOlderASTM               text     "1"          "0" keeps mode 2 devices in mode 2
//   TransformerBDFrameSize        integer  240          240..64000, else 240
//   TransformerBDFrameForEachRecord boolean 0
//   AllowRemoteClients            boolean  0            the command server answers only peers on
//                                                        the loopback address unless this is 1
//   IdleClientTimeout             integer  30           seconds within which a client must
//                                                        complete a line (CR LF) after connecting
//                                                        and while it has a line begun (1..3600)
//   Socket                        text     "ovdamgrsvc.sock"  the Unix socket of the command
//                                                        channel; a relative path is taken in
//                                                        the program folder
//   AllowTcpControl               boolean  0            the TCP port also takes "T:", "P:", "L:"
//                                                        and "C:"; by default it answers only
//                                                        "S:" and "I:"
//   ServiceStopTimeout            integer  30           seconds the manager waits for the service
//                                                        to stop before it ends the process
//                                                        (1..600)
//
// The Unix socket is the control channel: it is created with mode 0660 in the service's group, so
// only the service's user and the members of its group can start and stop devices. Any local user
// can reach the TCP port, which therefore reports status only unless AllowTcpControl is 1.
//
// The command channel starts and stops instrument connections, so by default it serves only
// programs on this machine, whatever address it listens on.
//
// Status listener file "ovdamgrsvc_status" (a TINIManager2 store in the program folder): each
// section opens one more listening port at its `Host` (default "127.0.0.1") and `Port` (default
// "10000") that answers only "S:" and "I:". Such a port cannot change anything, so it answers
// any peer.

#include "foundation/ini_manager2.h"

#include <QList>
#include <QString>

namespace ov::devices {

struct ServiceSettings
{
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 9800;
    QString PortText = QStringLiteral("9800"); // `Port` as written, for the message when it is 0
    bool Logging = false;
    QString DetectOlderASTM = QStringLiteral("1");
    int TransformerBDFrameSize = 240;
    bool TransformerBDFrameForEachRecord = false;
    bool AllowRemoteClients = false;
    int IdleClientTimeout = 30;
    QString Socket; // full path of the Unix socket
    bool AllowTcpControl = false;
    int ServiceStopTimeout = 30;
};

ServiceSettings ReadServiceSettings(foundation::TINIManager2& mainSettings);

// The socket path of `[MasterComm] Socket` as written: relative paths are taken in the program folder.
QString ServiceSocketPath(const QString& socketText);
// True when the path fits a Unix socket address (at most 107 bytes).
bool FitsUnixSocket(const QString& path);

struct StatusListenerSettings
{
    QString Section;
    QString Host;
    int Port = 0; // 0 when the section's `Port` is not a port number
};

QString StatusListenerFilePath();
// The sections of the status listener file in order; empty when there is none.
QList<StatusListenerSettings> ReadStatusListeners(const QString& path);

// "MasterComm.log" in the program folder.
QString MasterCommLogPath();
// The root of the device logs, "DeviceLogs" in the program folder.
QString DeviceLogsFolder();

} // namespace ov::devices
