#pragma once
// The Transformer registry of the main program.
//
// Two levels of files describe the installed Transformers. The registry file "LKTRANS.INI" of the
// program folder has one section per registry entry (the entry name, compared without regard to
// letter case) whose key `INIFile` names a definition file. A definition file, written by a
// Transformer's installation, has one section per Transformer (the section name is its internal
// identifier); several entries may name the same file, which is then read once. The entry name
// "VAVezedizaziDeda" marks the production tool.
//
// TTransformerRegistry builds from them the list of all Transformers read and the list of listed
// Transformers (those whose TXML document has a title), sorted by display name; an index into the
// listed list is the index of the Transformer selector. It copies, edits and deletes Transformers.
// The work that belongs to other parts of the program (checking output folders, creating run
// lists, reacting to the selection, closing windows before a change, the backup offer after it)
// is reached through the hooks; the device records are kept in step through SyncDeviceRecords
// unless the SyncDevices hook replaces it.
//
// Older registry files of earlier products ("XQTRANS.INI" and "VIZIZIDE.INI", which lived in the
// root of drive C:) are looked for in the folder "legacy" of the program folder
// (docs/transformer_registry.md) and merged into LKTRANS.INI once by MergeOldRegistries.
//
// Definition files hold the QC database passwords (connection_key.h); every rewrite of one is
// private to the suite (FileAccess::Secret), and nothing here logs or prints a password.

#include "devices/device_sync.h"
#include "foundation/prompter.h"
#include "transformer/conduit_rec.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ov::transformer {

inline constexpr const char* kProductionToolEntry = "VAVezedizaziDeda";

// "LKTRANS.INI" of the program folder.
QString RegistryFile(const QString& programFolder);
// "legacy" of the program folder, where the older registry files are looked for.
QString LegacyRegistryFolder(const QString& programFolder);
// "legacy/XQTRANS.INI" then "legacy/VIZIZIDE.INI": the order of the merge.
QStringList LegacyRegistryFiles(const QString& programFolder);

// The name itself when no existing name equals it (letter case ignored), else the name followed by
// 2, 3, ... up to 1000, the first that is free; empty when none is.
QString UniqueEntryName(const QString& name, const QStringList& existing);

// The name an old registry file is set aside under: its extension replaced by ".bak1"; when that
// exists ".bak2", and so on; ".bak5" when all five exist (it is then replaced).
QString SetAsideName(const QString& path);

struct TMergeResult
{
    bool Changed = false; // something was merged, or LKTRANS.INI did not exist
    bool Written = true;  // false: LKTRANS.INI could not be read or written; no old file was set aside
    QStringList Merged;   // "entry=definition file" for each entry added or changed
    QStringList SetAside; // "old file -> new name" for each old file renamed
    QStringList Problems; // what failed, for the notes or the administrator
};

// Merges the older registry files into LKTRANS.INI of the folder. New entries are written first;
// only when that succeeded is each old file given its ".bak" name, so a failed write loses nothing
// and the merge runs again at the next start. A LKTRANS.INI that exists but cannot be read (or is
// binary) is left alone: nothing is merged.
TMergeResult MergeOldRegistries(const QString& programFolder);

// The TXML items that the copy and edit dialog shows. Nothing when the document cannot be read as
// a CONFIG document (the dialog does not open then).
struct TConduitDialogInfo
{
    QString Title;
    QString Version;
    bool CanChangeInputMode = false; // `can_change_infile_ask` is "Y"
    bool DirectoryInput = false;     // `infile_ask` is "P"
};
std::optional<TConduitDialogInfo> ReadConduitDialogInfo(const QString& txmlPath);

// Input file(s): one file at a time (`infile_ask` "Y") or a directory at a time ("P").
enum class TInputMode { File, Directory };

// The name of a TXML copy made at `time`: hour * 1440 + minute * 60 + second in upper-case
// hexadecimal, then ".txml" (the hour weighs 1440: names repeat within a day, which the copy's
// retries absorb).
QString TxmlCopyName(const QTime& time);
// The section of a copy made at `time`: "MM/DD/YYYY_hh:mm:ss".
QString CopySectionName(const QDateTime& time);

// The help file of a Transformer for the configuration editor: the `HelpPath` file name without
// its extension + "." + the language code + ".hlp" beside it when that file exists, else
// `HelpPath` itself.
QString TransformerHelpFile(const QString& helpPath, const QString& languageCode);

// What the device records need of a Transformer (Watched Folder, TXML file, registry entry,
// bidirectional mode, type and version).
devices::DeviceTransformer DeviceTransformerOf(const TConduitRec& r);

// Hooks the owner fills; empty hooks do nothing (SyncDevices empty: SyncDeviceRecords on DevCfg).
struct TRegistryHooks
{
    // Before a copy, edit or delete: closes the windows that must not stay open; false abandons.
    std::function<bool()> BeforeChange;
    // After a saved copy, edit or delete, before the list is rebuilt (the backup offer).
    std::function<void()> AfterSavedChange;
    // Step 4 of the build: the output folders of the listed Transformers (in reading order).
    std::function<void(QList<TConduitRec>& listed)> CheckOutputFolders;
    std::function<void(const QList<TConduitRec>& listed)> SyncDevices;
    // After the selector is filled (creates the run lists, enables the commands that need a
    // Transformer when the list is not empty).
    std::function<void(const QList<TConduitRec>& listed)> ListRebuilt;
    // The selection changed (-1: nothing selected).
    std::function<void(int index)> SelectionChanged;
};

class TTransformerRegistry
{
public:
    TTransformerRegistry();

    TRegistryHooks Hooks;
    // Messages and questions; without one the unattended prompter takes the safe answers.
    foundation::TPrompter* Prompter = nullptr;
    // The current time, for the names of copies.
    std::function<QDateTime()> Clock;
    // Whether loading creates the Watch and Output folders of bidirectional Transformers (tools
    // that only look at the registry turn it off).
    bool CreateBidirectionalFolders = true;
    // The QC product's desktop database file when it is installed: the stored credentials are then
    // protected with its connection key instead of each set's own.
    QString DesktopDatabasePath;

    // `LAST_TRANSFORMER`: the display name selected when the list is built; follows the selection.
    QString LastTransformer;
    // The program's first command-line argument: on the first build, a listed Transformer whose
    // TXML file it names is selected.
    QString FirstArgument;

    // Rebuilds every list and the selector, and selects LastTransformer (else the first).
    void LoadTransformerList();
    // Appends every Transformer of one definition file to the list of all Transformers (nothing
    // when a Transformer of that file, letter case ignored, is in it already).
    void LoadDefinitionFile(const QString& path, const QString& entryName);

    // Each asks, reports and rebuilds the list as the user would expect; false when nothing was
    // changed (abandoned, refused, declined or failed).
    bool DeleteTransformer(int index);
    bool CopyTransformer(int index, const QString& newDisplayName);
    bool EditTransformer(int index, const QString& newDisplayName, TInputMode newInputMode);

    // The section name of the first device of DevCfg whose capture directory is the Transformer's
    // Watched Folder; with `bidirectionalOnly`, only devices with a bidirectional mode and an import
    // connection count. Empty when none.
    QString FindDeviceUsingTransformer(int index, bool bidirectionalOnly) const;

    // The message of the name rules of the copy and edit dialog for `name`, or empty when the name
    // may be taken. `exceptIndex` is the Transformer being edited (-1 for a copy).
    QString NameProblem(const QString& name, int exceptIndex) const;

    // Listed Transformers in selector order.
    const QList<TConduitRec>& Transformers() const { return listed_; }
    // Every Transformer read, listed or not, in reading order.
    const QList<TConduitRec>& AllTransformers() const { return all_; }
    const QStringList& EntryNames() const { return entryNames_; }
    const QStringList& DefinitionFiles() const { return definitionFiles_; }
    const QStringList& SelectorItems() const { return selectorItems_; }
    int SelectedIndex() const { return selected_; }
    const TConduitRec* Selected() const;
    // A listed Transformer for the session state kept in its record (logins, delivery flags);
    // nullptr for an invalid index.
    TConduitRec* Transformer(int index) { return Valid(index) ? &listed_[index] : nullptr; }
    // Selects a listed Transformer (-1 for none) and runs the selection-change hook.
    void Select(int index);
    // Rows the selector's drop-down shows.
    int DropDownCount() const { return dropDownCount_; }
    // Some listed Transformer writes ND files.
    bool WritesND() const { return writesND_; }

private:
    foundation::TPrompter& Prompt() const;
    bool Valid(int index) const { return index >= 0 && index < listed_.size(); }
    bool MayChange() const;
    void Changed(const std::optional<QString>& selectName);
    std::optional<QString> CopyTxmlFile(const QString& source, QDateTime time) const;

    mutable foundation::TUnattendedPrompter unattended_;
    QList<TConduitRec> all_;
    QList<TConduitRec> listed_;
    QStringList entryNames_;
    QStringList definitionFiles_;
    QStringList selectorItems_;
    int selected_ = -1;
    int dropDownCount_ = 8;
    bool writesND_ = false;
    bool firstBuild_ = true;
};

} // namespace ov::transformer
