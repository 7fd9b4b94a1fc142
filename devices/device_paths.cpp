/*
 * Resolves the paths the devices use. It builds the program-folder paths, reads the compression
 * switch, maps COM port numbers to device paths through the SerialPorts section, and creates
 * folders only from absolute paths.
 */
#include "devices/device_paths.h"

#include "foundation/program_folder.h"

#include <QDir>
#include <QFileInfo>

namespace ov::devices {

QString DevCfgPath()
{
    return foundation::ProgramFolder() + QStringLiteral("/DevCfg");
}

QString DefaultCaptureDirectory()
{
    return foundation::ProgramFolder() + QStringLiteral("/Captures");
}

bool CompressDeviceConfig(foundation::TINIManager2& mainSettings)
{
    return mainSettings.ReadInteger(QStringLiteral("MasterComm"), QStringLiteral("CompressDeviceConfig"),
                                    1) != 0;
}

QString ComPortName(int comNumber)
{
    return QStringLiteral("COM") + QString::number(comNumber);
}

QString SerialPortPath(foundation::TINIManager2& mainSettings, int comNumber)
{
    // Numbers outside 1..255 have no path, so they return empty before the settings are consulted.
    if (comNumber < 1 || comNumber > 255)
        return {};
    const QString section = QStringLiteral("SerialPorts");
    const QString key = ComPortName(comNumber);
    if (!mainSettings.ValueExists(section, key))
        return QStringLiteral("/dev/ttyS") + QString::number(comNumber - 1);
    const QString mapped = mainSettings.ReadString(section, key);
    // A relative mapping gives an empty path. An absolute one is cleaned of "." parts and doubled
    // separators.
    if (!QDir::isAbsolutePath(mapped))
        return {};
    return QDir::cleanPath(mapped);
}

bool CreateDirectoryPath(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QString clean = QDir::cleanPath(path);
    // An existing folder succeeds without calling mkpath.
    if (QFileInfo(clean).isDir())
        return true;
    if (QDir(clean).isRoot())
        return false;
    // Success needs the folder to be present after mkpath, not only mkpath returning true.
    return QDir().mkpath(clean) && QFileInfo(clean).isDir();
}

bool MultiThreadsMarkerExists()
{
    return QFileInfo::exists(foundation::ProgramFolder() + QStringLiteral("/OVImportMultiThreads"));
}

} // namespace ov::devices
