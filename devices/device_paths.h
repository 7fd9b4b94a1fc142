#pragma once
// Where the device records and their files live, and how the Windows-born names in them map to
// this system.
//
// - `DevCfg` is the program folder plus "DevCfg" (no extension).
// - The manager writes `DevCfg` compressed unless `CompressDeviceConfig` of section `MasterComm`
//   in "ovctm.ini" is 0.
// - A device without `CaptureDirectory` captures into the folder "Captures" of the program folder.
// - Serial ports are numbered: `InCOMPort` n means the port "COM" n. Section `SerialPorts` of
//   "ovctm.ini" maps such names to device paths ("COM1=/dev/ttyS0", "COM3=/dev/ttyUSB0", a pty
//   link made by socat for tests); a name without an entry maps to /dev/ttyS(n-1). An entry that is
//   not an absolute path maps to nothing, so the port fails to open rather than opening another.
// - Folders that a device needs are created with every missing level, but never from a relative
//   path (it would depend on the working directory) or for the root.
// - The marker file `OVImportMultiThreads` in the program folder allows several bidirectional
//   devices to connect automatically.

#include "foundation/ini_manager2.h"

#include <QString>

namespace ov::devices {

QString DevCfgPath();
QString DefaultCaptureDirectory();

// `CompressDeviceConfig` of section `MasterComm` (default true).
bool CompressDeviceConfig(foundation::TINIManager2& mainSettings);

// "COM" followed by the number.
QString ComPortName(int comNumber);
// The device path of serial port `comNumber` (1..255) as described above; empty when there is
// none.
QString SerialPortPath(foundation::TINIManager2& mainSettings, int comNumber);

// Creates the folder with all missing levels. True when the folder exists afterwards; false for a
// relative path (never created, even when the working directory holds it) and on failure.
bool CreateDirectoryPath(const QString& path);

bool MultiThreadsMarkerExists();

} // namespace ov::devices
