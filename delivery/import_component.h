#pragma once
// The QC product's import component: where it is, whether it may be loaded, whether it works.
//
// The component is the library "ComponentForImport.so" in the QC product's install folder
// (`ZentiqInstallPath`). CheckImportComponent decides whether import is available:
//   1. the multi-device marker: whether "OVImportMultiThreads" exists in the program folder;
//   2. nothing is available in online mode, without the install folder or without the library;
//   3. the library and its folder must not be writable by anyone but root, their owner and the
//      group "ovctm" (a library anyone could replace would run in every importing program);
//   4. the helper (import_host.h) loads it, checks its members and version and makes one instance;
//   5. success writes the library's time stamp (last-write time, local, two-second precision) to
//      `REGISTERED_IMPORT_DLL_TIMESTAMP` of `Main` in the main settings file and, for the service,
//      the registry value `Library` = its path under
//      "HKEY_LOCAL_MACHINE\SOFTWARE\Classes\ComponentForImport.ImportComponent".
// The result says why not, for `ovtool import check-component` and the notes.

#include <QDateTime>
#include <QString>

#include <optional>

namespace ov::delivery {

inline constexpr char kImportComponentFile[] = "ComponentForImport.so";
inline constexpr char kMultiDeviceMarker[] = "OVImportMultiThreads";
inline constexpr char kImportComponentRegistryKey[] = "SOFTWARE\\Classes\\ComponentForImport.ImportComponent";
inline constexpr char kAllowedWriterGroup[] = "ovctm";

// The library path of an install folder ("" when the folder is empty).
QString ImportComponentPath(const QString& installFolder);

// Why the file and its folder must not be loaded (the rule of step 3, on the resolved path);
// nothing when they may.
std::optional<QString> LibraryPathRefusal(const QString& path);

// IMPORT_TIME_OUT of `Main` (seconds, default 600).
int ImportTimeOut(const QString& mainSettingsFile);

struct TComponentCheckInput
{
    bool OnlineMode = false;
    QString InstallFolder;    // `ZentiqInstallPath`
    QString ProgramFolder;    // for the multi-device marker
    QString MainSettingsFile; // receives the time stamp; empty: not written
    QString HostPath;         // ovimport-host; empty: beside this program
    int TimeOutSeconds = 600;
    bool ForService = false; // write the registry value as well
};

struct TComponentCheck
{
    bool Available = false;
    bool MultiDevice = false;
    QString LibraryPath;
    QString Reason; // why not available
    QDateTime Stamp;
};

TComponentCheck CheckImportComponent(const TComponentCheckInput& input);

} // namespace ov::delivery
