/*
 * Decides whether the QC product's import component may be used and, when it may, records that it
 * was found working. The cheap path checks come first: the install folder, the library's
 * existence, and the write permissions of the resolved file and its folder. The library is only
 * loaded after they pass, in a separate helper process that is stopped again before returning. On
 * success the stored time stamp, and for the service the registry value, are rewritten only when
 * they differ from what is already stored.
 */
#include "delivery/import_component.h"

#include "delivery/import_host.h"
#include "foundation/ini_manager.h"
#include "foundation/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <sys/stat.h>

namespace ov::delivery {
namespace {

// Whether someone other than root, the owner and the group "ovctm" can write the file.
std::optional<QString> WritableByOthers(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("%1 cannot be examined").arg(path);
    // World-writable is refused whatever the owner or group; owner write is never examined, so the
    // owner may always write.
    if ((st.st_mode & S_IWOTH) != 0)
        return QStringLiteral("%1 can be written by every user").arg(path);
    if ((st.st_mode & S_IWGRP) != 0) {
        // Group write is accepted only when the file's group is the allowed group; an unknown
        // group name also refuses, because getgrnam then returns null.
        const struct group* allowed = ::getgrnam(kAllowedWriterGroup);
        if (allowed == nullptr || allowed->gr_gid != st.st_gid)
            return QStringLiteral("%1 can be written by a group other than %2")
                .arg(path, QLatin1String(kAllowedWriterGroup));
    }
    return std::nullopt;
}

// Rounds down to an even second in local time and drops milliseconds: 10:15:37.400 becomes
// 10:15:36.000, so it compares equal with a stamp stored at two-second precision.
QDateTime DosStamp(const QDateTime& time)
{
    QDateTime t = time.toLocalTime();
    const QTime clock = t.time();
    return QDateTime(t.date(), QTime(clock.hour(), clock.minute(), clock.second() - clock.second() % 2));
}

} // namespace

QString ImportComponentPath(const QString& installFolder)
{
    // A blank folder gives "" rather than a path relative to the working directory.
    if (installFolder.trimmed().isEmpty())
        return {};
    return QDir(installFolder).filePath(QLatin1String(kImportComponentFile));
}

std::optional<QString> LibraryPathRefusal(const QString& path)
{
    // canonicalFilePath follows symbolic links and is empty for a missing path, so the permission
    // rules apply to the real file that would be loaded.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        return QStringLiteral("%1 does not exist").arg(path);
    if (!QFileInfo(resolved).isFile())
        return QStringLiteral("%1 is not a file").arg(path);
    if (auto why = WritableByOthers(resolved))
        return why;
    // The folder is checked as well, since whoever can write it could replace the file.
    return WritableByOthers(QFileInfo(resolved).absolutePath());
}

int ImportTimeOut(const QString& mainSettingsFile)
{
    return foundation::TINIManager(mainSettingsFile)
        .ReadInteger(QStringLiteral("Main"), QStringLiteral("IMPORT_TIME_OUT"), kDefaultImportTimeOut, 1,
                     86400);
}

TComponentCheck CheckImportComponent(const TComponentCheckInput& input)
{
    TComponentCheck check;
    // Computed before any early return, so the marker is reported even when import is unavailable.
    check.MultiDevice =
        !input.ProgramFolder.isEmpty() &&
        QFileInfo::exists(QDir(input.ProgramFolder).filePath(QLatin1String(kMultiDeviceMarker)));
    if (input.OnlineMode) {
        check.Reason = QStringLiteral("the program is in online mode");
        return check;
    }
    if (input.InstallFolder.trimmed().isEmpty() || !QFileInfo(input.InstallFolder).isDir()) {
        check.Reason = QStringLiteral("the QC product's install folder does not exist");
        return check;
    }
    check.LibraryPath = ImportComponentPath(input.InstallFolder);
    if (!QFileInfo(check.LibraryPath).isFile()) {
        check.Reason = QStringLiteral("%1 does not exist").arg(check.LibraryPath);
        return check;
    }
    if (const auto why = LibraryPathRefusal(check.LibraryPath)) {
        check.Reason = *why;
        return check;
    }
    const QFileInfo info(check.LibraryPath);
    // The stamp is taken before loading; a file without a valid last-write time gets the current
    // time.
    check.Stamp =
        DosStamp(info.lastModified().isValid() ? info.lastModified() : QDateTime::currentDateTime());

    TImportHost host(input.HostPath.isEmpty() ? ImportHostPath() : input.HostPath, input.TimeOutSeconds);
    TImportReply reply = host.Load(check.LibraryPath);
    if (reply.Ok())
        reply = host.Create();
    // The helper is stopped whether loading and creation succeeded or not: the check keeps no
    // process.
    host.Stop();
    if (!reply.Ok()) {
        check.Reason =
            reply.Error.isEmpty() ? QStringLiteral("the component cannot be created") : reply.Error;
        return check;
    }
    check.Available = true;
    if (!input.MainSettingsFile.isEmpty()) {
        foundation::TINIManager ini(input.MainSettingsFile);
        const QDateTime registered = ini.ReadDateTime(
            QStringLiteral("Main"), QStringLiteral("REGISTERED_IMPORT_DLL_TIMESTAMP"), QDateTime());
        // Written only on change, so repeated checks do not rewrite the settings file.
        if (registered != check.Stamp)
            ini.WriteDateTime(QStringLiteral("Main"), QStringLiteral("REGISTERED_IMPORT_DLL_TIMESTAMP"),
                              check.Stamp);
    }
    // Only the service writes the registry, and only when the stored path differs.
    if (input.ForService &&
        foundation::ReadRegistryString(QStringLiteral("MACHINE"), QLatin1String(kImportComponentRegistryKey),
                                       QStringLiteral("Library")) != check.LibraryPath)
        foundation::WriteRegistryString(QStringLiteral("MACHINE"), QLatin1String(kImportComponentRegistryKey),
                                        QStringLiteral("Library"), check.LibraryPath);
    return check;
}

} // namespace ov::delivery
