/*
 * Reads the MasterComm settings into a ServiceSettings, putting back the default for each
 * out-of-range number except Port. Also builds the paths in the program folder: the command
 * socket, the status listener file, the trace log and the device log root. ReadStatusListeners
 * turns each section of the listener file into one host and port.
 */
#include "devices/service_settings.h"

#include "foundation/program_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/un.h>

namespace ov::devices {
namespace {

const QString kSection = QStringLiteral("MasterComm");

// " 8080 " reads as 8080, while "abc", "0" and "70000" all give 0, which marks a refused port.
int PortNumber(const QString& text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

} // namespace

ServiceSettings ReadServiceSettings(foundation::TINIManager2& ini)
{
    ServiceSettings s;
    s.Host = ini.ReadString(kSection, QStringLiteral("Host"), s.Host);
    // An empty value is the default; any other text that is not a port number is refused.
    const QString port = ini.ReadString(kSection, QStringLiteral("Port")).trimmed();
    // An empty Port keeps 9800 and its text. Any other value replaces both, even a refused one, so
    // PortText still shows what was written when Port is 0.
    if (!port.isEmpty()) {
        s.PortText = port;
        s.Port = PortNumber(port);
    }
    s.Logging = ini.ReadBool(kSection, QStringLiteral("Logging"), false);
    s.DetectOlderASTM = ini.ReadString(kSection, QStringLiteral("DetectOlderASTM"), s.DetectOlderASTM);
    s.TransformerBDFrameSize = ini.ReadInteger(kSection, QStringLiteral("TransformerBDFrameSize"), 240);
    if (s.TransformerBDFrameSize < 240 || s.TransformerBDFrameSize > 64000)
        s.TransformerBDFrameSize = 240;
    s.TransformerBDFrameForEachRecord =
        ini.ReadBool(kSection, QStringLiteral("TransformerBDFrameForEachRecord"), false);
    s.AllowRemoteClients = ini.ReadBool(kSection, QStringLiteral("AllowRemoteClients"), false);
    s.IdleClientTimeout = ini.ReadInteger(kSection, QStringLiteral("IdleClientTimeout"), 30);
    if (s.IdleClientTimeout < 1 || s.IdleClientTimeout > 3600)
        s.IdleClientTimeout = 30;
    // An empty Socket value falls back to the default name in ServiceSocketPath, so the socket
    // path here is never empty.
    s.Socket = ServiceSocketPath(
        ini.ReadString(kSection, QStringLiteral("Socket"), QStringLiteral("ovdamgrsvc.sock")).trimmed());
    s.AllowTcpControl = ini.ReadBool(kSection, QStringLiteral("AllowTcpControl"), false);
    s.ServiceStopTimeout = ini.ReadInteger(kSection, QStringLiteral("ServiceStopTimeout"), 30);
    if (s.ServiceStopTimeout < 1 || s.ServiceStopTimeout > 600)
        s.ServiceStopTimeout = 30;
    return s;
}

QString ServiceSocketPath(const QString& socketText)
{
    const QString text = socketText.isEmpty() ? QStringLiteral("ovdamgrsvc.sock") : socketText;
    if (QDir::isAbsolutePath(text))
        return QDir::cleanPath(text);
    return QDir::cleanPath(foundation::ProgramFolder() + QLatin1Char('/') + text);
}

bool FitsUnixSocket(const QString& path)
{
    // sun_path must hold the path and its terminating zero, so the encoded path has to be strictly
    // shorter than the array. With the usual 108 bytes, 107 is the longest path that fits.
    return !path.isEmpty() && QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

QString StatusListenerFilePath()
{
    return foundation::ProgramFolder() + QStringLiteral("/ovdamgrsvc_status");
}

QList<StatusListenerSettings> ReadStatusListeners(const QString& path)
{
    QList<StatusListenerSettings> out;
    // A missing listener file gives an empty list. A section without Port gets 10000, and one with
    // a bad Port stays in the list with port 0.
    if (!QFileInfo(path).isFile())
        return out;
    foundation::TINIManager2 ini(path);
    for (const QString& section : ini.ReadSections()) {
        StatusListenerSettings s;
        s.Section = section;
        s.Host = ini.ReadString(section, QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
        s.Port = PortNumber(ini.ReadString(section, QStringLiteral("Port"), QStringLiteral("10000")));
        out.append(s);
    }
    return out;
}

QString MasterCommLogPath()
{
    return foundation::ProgramFolder() + QStringLiteral("/MasterComm.log");
}

QString DeviceLogsFolder()
{
    return foundation::ProgramFolder() + QStringLiteral("/DeviceLogs");
}

} // namespace ov::devices
