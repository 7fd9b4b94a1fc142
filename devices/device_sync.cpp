/*
 * Links each device section of the device store to the Transformer whose Watched Folder is the
 * device's capture directory. Unless the multi-threads marker is set, it also leaves at most one
 * bidirectional device connecting automatically. FolderMatchKey normalises folders for comparison,
 * and FindTransformerForDirectory picks the match. SyncDeviceRecords rewrites the link keys and
 * `Autostart`, then saves the store only when something changed. The path-only overload opens the
 * store with the main settings' compression and private access first.
 */
#include "devices/device_sync.h"

#include "devices/device_paths.h"
#include "devices/device_record.h"
#include "foundation/program_folder.h"

namespace ov::devices {

using foundation::TINIManager2;

QString FolderMatchKey(const QString& folder)
{
    if (folder.isEmpty())
        return {};
    // For example, "d:/in" and "D:/IN/" both give "D:/IN/", so case and one trailing slash do not
    // prevent a match.
    return (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')).toUpper();
}

qsizetype FindTransformerForDirectory(const QList<DeviceTransformer>& transformers, const QString& directory)
{
    const QString key = FolderMatchKey(directory);
    // An empty directory would otherwise be taken for the Watched Folder of every Transformer
    // that has none.
    if (key.isEmpty())
        return -1;
    for (qsizetype i = 0; i < transformers.size(); ++i) {
        // The first Transformer in list order wins when several share a folder.
        if (FolderMatchKey(transformers[i].WatchedFolder) == key)
            return i;
    }
    return -1;
}

SyncOutcome SyncDeviceRecords(TINIManager2& store, const QList<DeviceTransformer>& transformers,
                              bool multiThreadsMarker)
{
    SyncOutcome outcome;
    const QString kTxml = QStringLiteral("TXMLFile"), kIni = QStringLiteral("INIFile"),
                  kSection = QStringLiteral("INISection"), kBdMode = QStringLiteral("TransformerBDMode"),
                  kEnc = QStringLiteral("LKEncSrcCapture"),
                  kImport = QStringLiteral("ImportConnectionString"),
                  kAutostart = QStringLiteral("Autostart");
    bool autostartTaken = false;
    for (const QString& section : store.ReadSections()) {
        if (!DeviceNumberOfSection(section))
            continue;
        const qsizetype match = FindTransformerForDirectory(
            transformers, store.ReadString(section, QStringLiteral("CaptureDirectory")));
        // Without a match, the default-constructed Transformer's values are written, unlinking the
        // device.
        const DeviceTransformer linked = match >= 0 ? transformers[match] : DeviceTransformer();
        // Only a change in one of these three keys triggers the rewrite. A differing
        // `TransformerBDMode` or `LKEncSrcCapture` alone is left as stored.
        if (store.ReadString(section, kTxml) != linked.TXMLFile ||
            store.ReadString(section, kIni) != linked.INIFile ||
            store.ReadString(section, kSection) != linked.INISection) {
            store.WriteString(section, kTxml, linked.TXMLFile);
            store.WriteString(section, kIni, linked.INIFile);
            store.WriteString(section, kSection, linked.INISection);
            store.WriteString(section, kBdMode, linked.BDMode);
            store.WriteBool(section, kEnc, linked.LKEncSrcCapture);
            store.WriteString(section, kImport, QString());
            outcome.Changed = true;
        }
        // The bidirectional mode is read after the rewrite above, so the check uses the current
        // link.
        if (multiThreadsMarker || store.ReadString(section, kBdMode).isEmpty() ||
            store.ReadInteger(section, kAutostart, 0) != 1)
            continue;
        // In `ReadSections` order, the first bidirectional device with `Autostart` 1 keeps it, and
        // every later one is set to 0.
        if (!autostartTaken) {
            autostartTaken = true;
        } else {
            store.WriteInteger(section, kAutostart, 0);
            outcome.Changed = true;
        }
    }
    if (outcome.Changed)
        outcome.Saved = store.Save();
    return outcome;
}

SyncOutcome SyncDeviceRecords(const QList<DeviceTransformer>& transformers)
{
    const QString path = DevCfgPath();
    const DevCfgState state = CheckDevCfg(path);
    // Nothing is read or written unless the file is readable; a missing file sets the second field
    // true.
    if (state != DevCfgState::Readable)
        return SyncOutcome{false, state == DevCfgState::Missing};
    TINIManager2 mainSettings(foundation::MainSettingsPath());
    TINIManager2 store(path);
    store.Compressed = CompressDeviceConfig(mainSettings);
    store.Access = foundation::FileAccess::Secret;
    return SyncDeviceRecords(store, transformers, MultiThreadsMarkerExists());
}

} // namespace ov::devices
