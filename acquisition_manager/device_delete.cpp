/*
 * Counts and moves a device's unwritten captures, then removes its configuration section and its
 * logs. DeleteDevice first finds the section whose number matches. It moves the pending entries
 * into a timestamped folder before it erases that section, so any failure up to the erase leaves
 * the configuration as it was. PendingCaptures and PendingEntries look at the same three kinds of
 * entry: the first counts files, the second lists what gets moved.
 */
#include "acquisition_manager/device_delete.h"

#include "devices/device_record.h"
#include "foundation/ini_manager2.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ov::acquisition_manager {
namespace {

// Returns names relative to the device folder: each of the two subfolders only when it exists as a
// directory, plus every journal file, empty ones included, so empty journals move with the rest.
QStringList PendingEntries(const QString& folder)
{
    QStringList out;
    const QDir dir(folder);
    for (const char* sub : {"spool", "incomplete"}) {
        if (QFileInfo(dir.filePath(QLatin1String(sub))).isDir())
            out.append(QLatin1String(sub));
    }
    const QFileInfoList journals = dir.entryInfoList({QStringLiteral("journal"), QStringLiteral("journal.*")},
                                                     QDir::Files | QDir::Hidden);
    for (const QFileInfo& j : journals)
        out.append(j.fileName());
    return out;
}

int CountFiles(const QString& folder)
{
    // Counts only plain files directly in the folder, not subfolders; a folder that does not exist
    // gives 0.
    return int(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).size());
}

} // namespace

foundation::TText PendingCapturesQuestion()
{
    return OV_TEXT(
        "rsDeviceHasPendingCaptures",
        "Device %s has %d capture(s) not yet written. Deleting the device moves them to %s, so that "
        "a later device with its number does not take them. Delete the device?");
}

int PendingCaptures(const QString& deviceLogsFolder, int device)
{
    const QString folder = deviceLogsFolder + QLatin1Char('/') + QString::number(device);
    // Example: 3 files in spool, an empty incomplete, a 120-byte journal and an empty journal.1
    // give 3 + 0 + 1 = 4.
    int count =
        CountFiles(folder + QStringLiteral("/spool")) + CountFiles(folder + QStringLiteral("/incomplete"));
    const QFileInfoList journals = QDir(folder).entryInfoList(
        {QStringLiteral("journal"), QStringLiteral("journal.*")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& j : journals) {
        if (j.size() > 0)
            ++count;
    }
    return count;
}

QString DeletedCapturesFolder(const QString& deviceLogsFolder, int device, const QDateTime& when)
{
    // Example: device 7 gives Deleted/7_ followed by the fourteen digits of the time, to the
    // second.
    return deviceLogsFolder + QStringLiteral("/Deleted/") + QString::number(device) + QLatin1Char('_') +
           when.toString(QStringLiteral("yyyyMMddhhmmss"));
}

DeviceDeleteResult DeleteDevice(const QString& devCfgPath, const QString& deviceLogsFolder, int device,
                                bool compressed, const QDateTime& now)
{
    DeviceDeleteResult r;
    if (devices::CheckDevCfg(devCfgPath) != devices::DevCfgState::Readable) {
        r.Error = QStringLiteral("%1 cannot be read").arg(devCfgPath);
        return r;
    }
    foundation::TINIManager2 store(devCfgPath);
    QString section;
    // When several sections map to the same number, the last one read wins.
    for (const QString& s : store.ReadSections()) {
        if (devices::DeviceNumberOfSection(s) == device)
            section = s;
    }
    if (section.isEmpty()) {
        r.Error = QStringLiteral("No device %1").arg(device);
        return r;
    }

    // First the captures not yet written, so that an erased section never leaves them behind.
    const QString folder = deviceLogsFolder + QLatin1Char('/') + QString::number(device);
    if (PendingCaptures(deviceLogsFolder, device) > 0) {
        QString target = DeletedCapturesFolder(deviceLogsFolder, device, now);
        // Two deletions of the same device within one second would use the same name, so a suffix
        // from -2 upward is added until the path is free.
        for (int n = 2; QFileInfo::exists(target); ++n)
            target =
                DeletedCapturesFolder(deviceLogsFolder, device, now) + QLatin1Char('-') + QString::number(n);
        if (!QDir().mkpath(target)) {
            r.Error = QStringLiteral("Cannot create %1").arg(target);
            return r;
        }
        for (const QString& entry : PendingEntries(folder)) {
            // A failed rename stops at once: entries already moved stay in the target and the
            // section is kept.
            if (!QDir().rename(folder + QLatin1Char('/') + entry, target + QLatin1Char('/') + entry)) {
                r.Error =
                    QStringLiteral("Cannot move %1 to %2").arg(folder + QLatin1Char('/') + entry, target);
                return r;
            }
        }
        r.MovedTo = target;
    }

    store.Compressed = compressed;
    store.Access = foundation::FileAccess::Secret;
    if (!store.EraseSection(section)) {
        r.Error = QStringLiteral("Cannot write %1").arg(devCfgPath);
        return r;
    }
    const QDir logs(folder);
    for (const QString& log : logs.entryList({QStringLiteral("*.log")}, QDir::Files | QDir::Hidden))
        QFile::remove(logs.filePath(log));
    // The result of rmdir is ignored, so files left in the folder do not turn a completed delete
    // into a failure.
    logs.rmdir(folder); // only when empty
    r.Ok = true;
    return r;
}

} // namespace ov::acquisition_manager
