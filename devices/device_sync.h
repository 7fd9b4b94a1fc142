#pragma once
// Keeps the device records in line with the Transformers: a device whose `CaptureDirectory` is a
// Transformer's Watched Folder feeds that Transformer, and its record carries the Transformer's
// TXML file, registry file and section, bidirectional mode and capture compression.
//
// SyncDeviceRecords goes through the device sections in order. A device's Transformer is the
// first whose Watched Folder equals its `CaptureDirectory`, both with a trailing "/" added and
// compared in upper case; an empty directory or Watched Folder matches nothing. When that
// Transformer's TXML file, registry file or registry section differs from the device's
// `TXMLFile`, `INIFile`, `INISection` (no Transformer counts as all three empty), the three are
// rewritten with `TransformerBDMode` and `LKEncSrcCapture`, and `ImportConnectionString` is
// cleared (it belonged to the old Transformer's import). In the same pass, unless the marker file
// `OVImportMultiThreads` allows more, only the first device with a non-empty `TransformerBDMode`
// and `Autostart` 1 keeps `Autostart`; later ones get 0. The store is saved only when something
// changed.
//
// The main program runs the pass after a device is saved and whenever Transformers or their
// Watched Folders change.

#include "foundation/ini_manager2.h"

#include <QList>
#include <QString>

namespace ov::devices {

// What the device records need to know of one Transformer of the registry.
struct DeviceTransformer
{
    QString Name; // display name, for messages
    QString WatchedFolder;
    QString TXMLFile;
    QString INIFile;
    QString INISection;
    QString BDMode; // non-empty: a bidirectional Transformer
    bool LKEncSrcCapture = false;
    QString Type;    // for the transmission-mode restriction
    QString Version; // "major.minor"
};

// The folder with one trailing "/" (empty stays empty), upper-cased: the form in which
// directories are matched with Watched Folders.
QString FolderMatchKey(const QString& folder);

// Index of the Transformer whose Watched Folder is `directory`, or -1.
qsizetype FindTransformerForDirectory(const QList<DeviceTransformer>& transformers, const QString& directory);

struct SyncOutcome
{
    bool Changed = false;
    bool Saved = true; // false only when a needed save failed
};

SyncOutcome SyncDeviceRecords(foundation::TINIManager2& store, const QList<DeviceTransformer>& transformers,
                              bool multiThreadsMarker);

// The pass on `DevCfg` of the program folder, written compressed as "ovctm.ini" says, with the
// marker file of the program folder. A damaged or unreadable file is left alone.
SyncOutcome SyncDeviceRecords(const QList<DeviceTransformer>& transformers);

} // namespace ov::devices
