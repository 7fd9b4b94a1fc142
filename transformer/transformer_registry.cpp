/*
 * Manages the Transformer registry: "LKTRANS.INI" in the program folder lists entries whose
 * `INIFile` value names a definition file, and each section of those definition files becomes one
 * TConduitRec. MergeOldRegistries folds the two legacy registry files into it and then sets those
 * files aside. LoadTransformerList rebuilds `all_`, keeps the titled records in `listed_`, brings
 * the device records in line, sorts by display name and reselects `LastTransformer`.
 * DeleteTransformer, CopyTransformer and EditTransformer each ask MayChange, write the definition
 * file with secret access and end through Changed, which reloads the list. Messages go to
 * `Prompter` when set, else to the unattended prompter.
 */
#include "transformer/transformer_registry.h"

#include "devices/device_paths.h"
#include "devices/device_record.h"
#include "devices/device_sync.h"
#include "foundation/file_io.h"
#include "foundation/ini_manager.h"
#include "foundation/ini_manager2.h"
#include "foundation/localisation.h"
#include "foundation/program_folder.h"
#include "foundation/str_funcs.h"
#include "transformer/connection_key.h"
#include "transformer/definition_file.h"
#include "transformer/main_settings.h"
#include "transformer/txml_document.h"
#include "transformer/txml_manager.h"
#include "transformer/txml_summary.h"
#include "transformer/txml_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::transformer {
namespace {

namespace devices = ov::devices;
using foundation::FileAccess;

// A copy's names repeat at the latest after a day of seconds.
constexpr int kMaxNameAttempts = 86400;
// Failures other than an existing name (an unwritable folder, a full disk) end the copy early.
constexpr int kMaxCopyFailures = 5;

// The path without its extension: "/t/abc.txml" gives "/t/abc".
QString WithoutExtension(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // The dot is searched only in the file name, so a dot in a folder name is never taken:
    // "/t.d/abc" comes back unchanged.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // For "/t/abc.txml" the name "abc.txml" has size 8 and dot 3, so the last 5 characters are
    // cut.
    return dot < 0 ? path : path.left(path.size() - (name.size() - dot));
}

QString DecompressedPath(const QString& txml)
{
    // An empty TXML path gives an empty decompressed path rather than "/decompressed_" in the
    // current folder.
    if (txml.isEmpty())
        return {};
    const QFileInfo info(txml);
    return info.path() + QStringLiteral("/decompressed_") + info.fileName();
}

// The file behind a path, for comparing the program's first argument with TXML files.
QString CanonicalKey(const QString& path)
{
    // canonicalFilePath resolves links and ".." and is empty for a missing file. Upper-casing
    // makes the match blind to letter case, and an empty key is never searched for.
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath().toUpper();
}

bool SamePath(const QString& a, const QString& b)
{
    // Plain text comparison without letter case. Paths are not resolved, so two spellings of one
    // file count as different.
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Writes `data` as a new file `target` with the mode `mode`: built under a hidden name and renamed
// in only when complete, never replacing an existing file.
bool WriteNewFile(const QString& target, const QByteArray& data, mode_t mode)
{
    const QFileInfo info(target);
    // The hidden temporary name lies in the target's own folder, so the final rename stays within
    // one file system.
    QByteArray tmpl = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                        QStringLiteral(".XXXXXX"));
    // mkostemp replaces "XXXXXX" and creates the file exclusively. O_CLOEXEC keeps the descriptor
    // from child processes.
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // The mode is set on the descriptor, so the copy gets the given bits whatever the umask is.
    bool ok = ::fchmod(fd, mode) == 0;
    const char* p = data.constData();
    qsizetype left = data.size();
    // Short writes are continued from where they stopped. A write that returns 0 or fails (other
    // than EINTR) ends the loop with `ok` false.
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        p += ok ? n : 0;
        left -= ok ? n : 0;
    }
    // The data reaches the disk before the name appears, so a crash never leaves a partial file
    // under the target name.
    ok = ok && ::fsync(fd) == 0;
    // close is evaluated before `ok`, so the descriptor is closed even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    // The rename fails when the target appeared meanwhile; an existing file is never replaced.
    ok = ok && foundation::RenameNoReplace(QFile::decodeName(tmpl), target);
    // On any failure the temporary file is removed. After a successful rename its name no longer
    // exists.
    if (!ok)
        ::unlink(tmpl.constData());
    return ok;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Files and names

QString RegistryFile(const QString& programFolder)
{
    return programFolder + QStringLiteral("/LKTRANS.INI");
}

QString LegacyRegistryFolder(const QString& programFolder)
{
    return programFolder + QStringLiteral("/legacy");
}

QStringList LegacyRegistryFiles(const QString& programFolder)
{
    const QString folder = LegacyRegistryFolder(programFolder);
    // The order of this list is the merge order: entries of the first file win name clashes with
    // the second.
    return {folder + QStringLiteral("/XQTRANS.INI"), folder + QStringLiteral("/VIZIZIDE.INI")};
}

QString UniqueEntryName(const QString& name, const QStringList& existing)
{
    // Names are compared without letter case, matching how sections are found.
    const auto taken = [&existing](const QString& candidate) {
        return existing.contains(candidate, Qt::CaseInsensitive);
    };
    if (!taken(name))
        return name;
    // "Tool" taken gives "Tool2", then "Tool3", up to "Tool1000". Empty when all are taken, and
    // the caller then skips the entry.
    for (int n = 2; n <= 1000; ++n) {
        QString candidate = name + QString::number(n);
        if (!taken(candidate))
            return candidate;
    }
    return {};
}

QString SetAsideName(const QString& path)
{
    const QString stem = WithoutExtension(path);
    // "/p/XQTRANS.INI" gives "/p/XQTRANS.bak1", or the first of .bak2 to .bak4 that is free.
    for (int n = 1; n < 5; ++n) {
        QString candidate = stem + QStringLiteral(".bak") + QString::number(n);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
    // When .bak1 to .bak4 all exist, .bak5 is returned even if it exists; MergeOldRegistries then
    // overwrites it.
    return stem + QStringLiteral(".bak5");
}

QString TxmlCopyName(const QTime& time)
{
    // For 00:01:05 the number is 0 + 60 + 5 = 65, which gives "41.txml".
    const int number = time.hour() * 1440 + time.minute() * 60 + time.second();
    return QString::number(number, 16).toUpper() + QStringLiteral(".txml");
}

QString CopySectionName(const QDateTime& time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    // Zero-padded month, day and four-digit year, an underscore and hh:mm:ss. CopyTransformer
    // moves the time on by a second while the name is taken.
    return QString::asprintf("%2.2d/%2.2d/%4.4d_%2.2d:%2.2d:%2.2d", d.month(), d.day(), d.year(), t.hour(),
                             t.minute(), t.second());
}

QString TransformerHelpFile(const QString& helpPath, const QString& languageCode)
{
    if (helpPath.isEmpty())
        return {};
    // "/h/tool.hlp" with "de" looks for "/h/tool.de.hlp" and falls back to the given path when
    // that is not a file.
    const QString localised =
        WithoutExtension(helpPath) + QLatin1Char('.') + languageCode + QStringLiteral(".hlp");
    return QFileInfo(localised).isFile() ? localised : helpPath;
}

std::optional<TConduitDialogInfo> ReadConduitDialogInfo(const QString& txmlPath)
{
    // A missing file or one that LoadDocument rejects gives no info; EditTransformer then changes
    // no input mode.
    if (txmlPath.isEmpty() || !QFileInfo(txmlPath).isFile())
        return std::nullopt;
    TXmlDocument document;
    if (!LoadDocument(document, txmlPath, QStringLiteral("CONFIG")))
        return std::nullopt;
    const pugi::xml_node root = document.Root();
    TConduitDialogInfo info;
    info.Title = TXMLManager::ReadAttribute(root, "title");
    info.Version = TXMLManager::ReadAttribute(root, "version");
    // Only an exact upper-case "Y" allows the mode change, while `infile_ask` is upper-cased, so
    // "p" also counts as directory input.
    info.CanChangeInputMode = TXMLManager::ReadAttribute(root, "can_change_infile_ask") == QLatin1String("Y");
    info.DirectoryInput = TXMLManager::ReadAttribute(root, "infile_ask").toUpper() == QLatin1String("P");
    return info;
}

// ---------------------------------------------------------------------------------------------
// Merge of the older registry files

TMergeResult MergeOldRegistries(const QString& programFolder)
{
    TMergeResult result;
    const QString registry = RegistryFile(programFolder);
    QStringList names;
    QStringList values;
    if (QFileInfo::exists(registry)) {
        const TDefinitionFile file = TDefinitionFile::Read(registry);
        // Returning here also keeps the legacy files in place for a later start.
        if (!file.Readable()) {
            // Merging into a registry that could not be read would replace its entries.
            result.Written = false;
            result.Problems.append(registry + QStringLiteral(": cannot be read; nothing is merged and the "
                                                             "older registry files are kept"));
            return result;
        }
        // `names` and `values` run in parallel and hold only sections with a non-empty `INIFile`.
        for (const QString& section : file.Sections()) {
            const QString value = file.ReadString(section, QStringLiteral("INIFile")).trimmed();
            if (value.isEmpty())
                continue;
            names.append(section);
            values.append(value);
        }
    } else {
        result.Changed = true;
    }
    // A snapshot of the stored values, so that only new or replaced entries are written later.
    const QStringList storedValues = values;

    QStringList oldFiles;
    for (const QString& old : LegacyRegistryFiles(programFolder)) {
        // Every existing legacy file is set aside after a successful write, even when it added
        // nothing.
        if (!QFileInfo(old).isFile())
            continue;
        oldFiles.append(old);
        const TDefinitionFile file = TDefinitionFile::Read(old);
        for (const QString& section : file.Sections()) {
            const QString value = file.ReadString(section, QStringLiteral("INIFile")).trimmed();
            // A definition file already listed under any name (letter case ignored) is not listed
            // twice.
            if (value.isEmpty() || values.contains(value, Qt::CaseInsensitive))
                continue;
            const QString freeName = UniqueEntryName(section, names);
            if (freeName.isEmpty())
                continue;
            // A differing free name means a production-tool entry exists already. Its value is
            // replaced instead of adding a numbered second entry, and the differing value makes it
            // written below.
            if (section == QLatin1String(kProductionToolEntry) && freeName != section) {
                // There is a production-tool entry already: it takes the newer file.
                for (qsizetype i = 0; i < names.size(); ++i) {
                    if (names[i].compare(section, Qt::CaseInsensitive) == 0) {
                        values[i] = value;
                        result.Merged.append(names[i] + QLatin1Char('=') + value);
                        break;
                    }
                }
            } else {
                names.append(freeName);
                values.append(value);
                result.Merged.append(freeName + QLatin1Char('=') + value);
            }
            result.Changed = true;
        }
    }

    // With no entries at all nothing is written, even when the registry file is missing.
    if (result.Changed && !names.isEmpty()) {
        foundation::TINIManager ini(registry);
        for (qsizetype i = 0; i < names.size(); ++i) {
            // Indices below the snapshot's size are the stored entries, and unchanged ones are
            // skipped. Appended entries lie beyond it and are always written.
            if (i < storedValues.size() && values[i] == storedValues[i])
                continue;
            // The first failed write stops the merge. Earlier writes stay, and the legacy files
            // are not renamed.
            if (!ini.WriteString(names[i], QStringLiteral("INIFile"), values[i])) {
                result.Written = false;
                result.Problems.append(registry + QStringLiteral(": cannot be written; the older registry "
                                                                 "files are kept for the next start"));
                return result;
            }
        }
    }

    for (const QString& old : oldFiles) {
        const QString target = SetAsideName(old);
        // Only the .bak5 fallback may overwrite, through std::rename. Every other name goes
        // through RenameNoReplace, so a name created meanwhile is kept.
        const bool replaceLast = target.endsWith(QLatin1String(".bak5")) && QFileInfo::exists(target);
        const bool renamed = replaceLast ? std::rename(QFile::encodeName(old).constData(),
                                                       QFile::encodeName(target).constData()) == 0
                                         : foundation::RenameNoReplace(old, target);
        // A failed rename is reported but leaves `Written` unchanged; the entries are already in
        // the registry.
        if (renamed)
            result.SetAside.append(old + QStringLiteral(" -> ") + target);
        else
            result.Problems.append(old + QStringLiteral(": cannot be renamed to ") + target);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// The registry

TTransformerRegistry::TTransformerRegistry() = default;

foundation::TPrompter& TTransformerRegistry::Prompt() const
{
    // Without a `Prompter`, messages go to the member `unattended_`.
    return Prompter ? *Prompter : unattended_;
}

const TConduitRec* TTransformerRegistry::Selected() const
{
    // The pointer points into `listed_` and lasts only until the next LoadTransformerList.
    return Valid(selected_) ? &listed_[selected_] : nullptr;
}

void TTransformerRegistry::Select(int index)
{
    // An out-of-range index selects nothing. `LastTransformer` is updated only for a real
    // selection, and the hook also hears -1.
    selected_ = Valid(index) ? index : -1;
    if (selected_ >= 0)
        LastTransformer = selectorItems_[selected_];
    if (Hooks.SelectionChanged)
        Hooks.SelectionChanged(selected_);
}

void TTransformerRegistry::LoadTransformerList()
{
    all_.clear();
    listed_.clear();
    entryNames_.clear();
    definitionFiles_.clear();
    selectorItems_.clear();
    selected_ = -1;
    // `writesND_` is recomputed from the listed records below.
    writesND_ = false;

    const QString registry = RegistryFile(foundation::ProgramFolder());
    if (QFileInfo::exists(registry)) {
        const TDefinitionFile file = TDefinitionFile::Read(registry);
        // All entries are read first and loaded afterwards. LoadDefinitionFile skips a file
        // already loaded, so the first entry naming a file decides its records' IsProductionTool.
        for (const QString& section : file.Sections()) {
            entryNames_.append(section);
            definitionFiles_.append(file.ReadString(section, QStringLiteral("INIFile")));
        }
        for (qsizetype i = 0; i < entryNames_.size(); ++i)
            LoadDefinitionFile(definitionFiles_[i], entryNames_[i]);
    }

    // Records with an empty Title stay in `all_` (DeleteTransformer's shared check sees them) but
    // are never listed.
    for (const TConduitRec& r : all_) {
        if (r.Title.isEmpty())
            continue;
        listed_.append(r);
        if (!r.WriteND.isEmpty())
            writesND_ = true;
    }

    if (Hooks.CheckOutputFolders)
        Hooks.CheckOutputFolders(listed_);
    // A SyncDevices hook replaces the built-in sync of the device records, which only warns when
    // they cannot be saved.
    if (Hooks.SyncDevices) {
        Hooks.SyncDevices(listed_);
    } else {
        QList<devices::DeviceTransformer> forDevices;
        for (const TConduitRec& r : listed_)
            forDevices.append(DeviceTransformerOf(r));
        const devices::SyncOutcome outcome = devices::SyncDeviceRecords(forDevices);
        if (!outcome.Saved)
            qWarning("The device records could not be brought in line with the Transformers.");
    }

    // The stable sort keeps definition-file order among names that differ only in letter case.
    std::stable_sort(listed_.begin(), listed_.end(), [](const TConduitRec& a, const TConduitRec& b) {
        return a.DisplayName.compare(b.DisplayName, Qt::CaseInsensitive) < 0;
    });
    for (const TConduitRec& r : listed_)
        selectorItems_.append(r.DisplayName);
    // The drop-down count only grows and never reaches 30: with 12 records and a count of 8 it
    // becomes 12, while 40 records leave it as it is.
    if (listed_.size() < 30 && listed_.size() > dropDownCount_)
        dropDownCount_ = int(listed_.size());
    if (Hooks.ListRebuilt)
        Hooks.ListRebuilt(listed_);

    // The first argument overrides `LastTransformer` only on the first build, matched by canonical
    // file.
    if (firstBuild_) {
        firstBuild_ = false;
        const QString wanted = CanonicalKey(FirstArgument);
        if (!wanted.isEmpty()) {
            for (const TConduitRec& r : listed_) {
                if (CanonicalKey(r.TxmlFile) == wanted) {
                    LastTransformer = r.DisplayName;
                    break;
                }
            }
        }
    }
    // An exact match is preferred, then one without letter case, then the first item. An empty
    // list gives -1.
    int index = int(selectorItems_.indexOf(LastTransformer));
    if (index < 0) {
        for (qsizetype i = 0; i < selectorItems_.size() && index < 0; ++i) {
            if (selectorItems_[i].compare(LastTransformer, Qt::CaseInsensitive) == 0)
                index = int(i);
        }
    }
    if (index < 0 && !selectorItems_.isEmpty())
        index = 0;
    Select(index);
}

void TTransformerRegistry::LoadDefinitionFile(const QString& path, const QString& entryName)
{
    // An empty `INIFile` value adds no records, and a file already loaded (path text compared
    // without case) is not read again.
    if (path.isEmpty())
        return;
    for (const TConduitRec& r : all_) {
        if (SamePath(r.DefinitionFile, path))
            return;
    }
    const TDefinitionFile file = TDefinitionFile::Read(path);
    const QString programFolder = foundation::ProgramFolder();
    // Each section of the definition file becomes one record.
    for (const QString& section : file.Sections()) {
        TConduitRec r;
        r.DefinitionFile = path;
        r.SectionName = section;
        r.IsProductionTool = entryName == QLatin1String(kProductionToolEntry);
        const auto text = [&](const char* key, const QString& def = QString()) {
            return file.ReadString(section, QLatin1String(key), def);
        };
        const auto flag = [&](const char* key) { return file.ReadBool(section, QLatin1String(key), false); };

        r.DisplayName = text("Displayname", OV_TR("rsUnknownTransformer", "Unknown"));
        r.TxmlFile = text("TXMLFile");
        r.FormatterPath = text("FormatterPath");
        r.GrabberPath = text("GrabberPath");
        r.WatchedFolderPath = text("WatchedFolderPath");
        r.WatchedFolderEnabled = flag("EnableWatchedFolderPath");
        // A record without OutputPath uses the "TM" folder of the program folder.
        r.OutputPath = text("OutputPath", DefaultOutputFolder(programFolder));
        r.QCHarborID = text("QCHarborID");
        r.QCHarborIDImport = text("QCHarborIDImport");
        r.QCHarborServer = text("QCHarborServer");
        r.QCHarborServerImport = text("QCHarborServerImport");
        r.QCHarborDatabase = text("QCHarborDatabase");
        r.QCHarborDatabaseImport = text("QCHarborDatabaseImport");
        r.QCHarborUserID = text("QCHarborUserID");
        r.QCHarborUserIDImport = text("QCHarborUserIDImport");
        r.UseWindowsAuthentication = flag("QCHarborUseWindowsAuthentication");
        r.UseWindowsAuthenticationImport = flag("QCHarborUseWindowsAuthenticationImport");
        // When a desktop database is set, its key reveals every password. Otherwise each password
        // uses the key built from its own connection's ID, server, database and authentication.
        const QString desktopKey =
            DesktopDatabasePath.isEmpty() ? QString() : DesktopConnectionKey(DesktopDatabasePath);
        const QString uploadKey = !desktopKey.isEmpty()
                                      ? desktopKey
                                      : ConnectionKey({r.QCHarborID, r.QCHarborServer, r.QCHarborDatabase,
                                                       r.UseWindowsAuthentication});
        const QString importKey =
            !desktopKey.isEmpty()
                ? desktopKey
                : ConnectionKey({r.QCHarborIDImport, r.QCHarborServerImport, r.QCHarborDatabaseImport,
                                 r.UseWindowsAuthenticationImport});
        r.QCHarborPassword = RevealCredential(text("QCHarborPassword"), uploadKey);
        r.QCHarborPasswordImport = RevealCredential(text("QCHarborPasswordImport"), importKey);
        // The import settings are revealed with the import connection's key, like the import
        // password.
        r.ImportSettings = RevealCredential(text("QCHarborImportSettings"), importKey);
        r.DelayMinutes = file.ReadFloat(section, QStringLiteral("DelayMinutes"), 0);
        r.DoNotUseQCHarborDatabase = flag("DoNotUseQCHarborDatabase");
        r.AutoPost = flag("AutoPost");
        r.ApplySummary(ReadTxmlSummary(r.TxmlFile));
        r.HelpPath = text("HelpPath");
        r.DecompressedTxmlFile = DecompressedPath(r.TxmlFile);

        // "/t/abc.txml" gives "/t/abcWatch" and "/t/abcOutput", overriding the definition file's
        // folders. They are created only when `CreateBidirectionalFolders` is set.
        if (r.IsBidirectional()) {
            // A bidirectional Transformer always works in the folders beside its TXML document.
            const QString stem = WithoutExtension(r.TxmlFile);
            r.WatchedFolderPath = stem + QStringLiteral("Watch");
            r.OutputPath = stem + QStringLiteral("Output");
            r.WatchedFolderEnabled = true;
            if (CreateBidirectionalFolders) {
                QDir().mkpath(r.WatchedFolderPath);
                QDir().mkpath(r.OutputPath);
            }
        }
        all_.append(r);
    }
}

QString TTransformerRegistry::FindDeviceUsingTransformer(int index, bool bidirectionalOnly) const
{
    if (!Valid(index))
        return {};
    const QString folder = devices::FolderMatchKey(listed_[index].WatchedFolderPath);
    const QString path = devices::DevCfgPath();
    // An empty watched folder, or a device store that cannot be read, matches no device.
    if (folder.isEmpty() || devices::CheckDevCfg(path) != devices::DevCfgState::Readable)
        return {};
    foundation::TINIManager2 store(path);
    for (const QString& section : store.ReadSections()) {
        // Sections without a positive device number are not devices.
        const auto number = devices::DeviceNumberOfSection(section);
        if (!number || *number <= 0)
            continue;
        // In bidirectional-only mode a device needs both a TransformerBDMode and an
        // ImportConnectionString.
        if (bidirectionalOnly &&
            (store.ReadString(section, QStringLiteral("TransformerBDMode")).isEmpty() ||
             store.ReadString(section, QStringLiteral("ImportConnectionString")).isEmpty()))
            continue;
        // The device's capture folder and the watched folder are compared through FolderMatchKey.
        // The first matching device section name is returned.
        if (devices::FolderMatchKey(store.ReadString(section, QStringLiteral("CaptureDirectory"))) == folder)
            return section;
    }
    return {};
}

QString TTransformerRegistry::NameProblem(const QString& name, int exceptIndex) const
{
    // Only listed records are compared. `exceptIndex` skips the record being renamed, and -1
    // checks them all.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return OV_TR("rsEmptyConduitName",
                     "All Data Transformers require a name.  Please enter a name for this Data Transformer.");
    for (qsizetype i = 0; i < listed_.size(); ++i) {
        if (i != exceptIndex && listed_[i].DisplayName.compare(trimmed, Qt::CaseInsensitive) == 0)
            // The message dialog shows plain text, so "&" needs no doubling.
            return foundation::FormatArgs(OV_TR("rsConduitWithSameNameExists",
                                                "A Data Transformer named \"%s\" already exists.  Data "
                                                "Transformers must have unique names."),
                                          {trimmed});
    }
    return {};
}

bool TTransformerRegistry::MayChange() const
{
    // Without a BeforeChange hook every change is allowed.
    return !Hooks.BeforeChange || Hooks.BeforeChange();
}

void TTransformerRegistry::Changed(const std::optional<QString>& selectName)
{
    // The hook runs before the reload. A given name becomes `LastTransformer`, so the reloaded
    // list selects it; without one the old name stays, which after a deletion falls back to the
    // first item.
    if (Hooks.AfterSavedChange)
        Hooks.AfterSavedChange();
    if (selectName)
        LastTransformer = *selectName;
    LoadTransformerList();
}

bool TTransformerRegistry::DeleteTransformer(int index)
{
    if (!Valid(index) || !MayChange())
        return false;
    const TConduitRec r = listed_[index];
    // A device that captures from this Transformer's watched folder blocks the deletion.
    if (!FindDeviceUsingTransformer(index, false).isEmpty()) {
        Prompt().ShowError(OV_TR("rsCannotDeleteUsedByDevice",
                                 "This transformer cannot be deleted since it has "
                                 "been used by a device from the Data Acquisition "
                                 "Manager."));
        return false;
    }
    // Fewer than two sections in the definition file means this is the last Transformer of its
    // type, which gets the stronger warning.
    const QString question =
        TDefinitionFile::Read(r.DefinitionFile).Sections().size() < 2
            ? foundation::FormatArgs(
                  OV_TR(
                      "rsAreYouSure_LastConverter",
                      "This operation will delete your only Data Transformer of Type: %s!  If you delete "
                      "this, "
                      "you will need to re-install the Transformer to use it in the future.  Are You Sure?"),
                  {r.Title + QStringLiteral(" v") + r.Version})
            : foundation::FormatArgs(OV_TR("rsAreYouSure", "Delete %s.  Are You Sure?"),
                                     {selectorItems_[index]});
    if (!Prompt().ConfirmYesNo(question))
        return false;

    // Success is judged by the file's bytes changing, not by the erase call. A file that could not
    // be read before also counts as a failure.
    const auto before = foundation::ReadWholeFile(r.DefinitionFile);
    foundation::TINIManager ini(r.DefinitionFile);
    ini.Access = FileAccess::Secret;
    ini.EraseSection(r.SectionName);
    if (!before || foundation::ReadWholeFile(r.DefinitionFile) == before) {
        // The section is still there: keep the TXML document and folders that it needs.
        Prompt().ShowError(OV_TR("rsCannotSaveFile", "Cannot save file."));
        return false;
    }

    // Another Transformer naming the same TXML document (a hand-made definition file can do that)
    // still needs the document and the folders beside it.
    bool shared = false;
    // All records count here, listed or not; the record itself is excluded by definition file and
    // section.
    for (const TConduitRec& other : all_) {
        if (!(SamePath(other.DefinitionFile, r.DefinitionFile) && other.SectionName == r.SectionName) &&
            SamePath(other.TxmlFile, r.TxmlFile))
            shared = true;
    }
    if (!shared && !r.TxmlFile.isEmpty()) {
        // Only a bidirectional Transformer owns the Watch and Output folders beside its TXML
        // document.
        if (r.IsBidirectional()) {
            const QString stem = WithoutExtension(r.TxmlFile);
            for (const QString& folder :
                 QStringList{stem + QStringLiteral("Watch"), stem + QStringLiteral("Output")}) {
                if (QFileInfo(folder).isDir())
                    QDir(folder).removeRecursively();
            }
        }
        if (QFileInfo::exists(r.TxmlFile))
            QFile::remove(r.TxmlFile);
    }
    Changed(std::nullopt);
    return true;
}

std::optional<QString> TTransformerRegistry::CopyTxmlFile(const QString& source, QDateTime time) const
{
    // The source is read whole before any name is tried, so an unreadable source creates nothing.
    const auto bytes = foundation::ReadWholeFile(source);
    if (!bytes)
        return std::nullopt;
    struct stat st = {};
    // 0644 is used when the source's mode cannot be read; otherwise its permission bits are kept.
    mode_t mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    if (::stat(QFile::encodeName(source).constData(), &st) == 0)
        mode = st.st_mode & 0777;
    const QString folder = QFileInfo(source).absolutePath();
    int failures = 0;
    for (int attempt = 0; attempt < kMaxNameAttempts && failures < kMaxCopyFailures;
         ++attempt, time = time.addSecs(1)) {
        const QString target = folder + QLatin1Char('/') + TxmlCopyName(time.time());
        // A taken name moves on by a second and is not counted as a failure.
        if (QFileInfo::exists(target))
            continue;
        if (WriteNewFile(target, *bytes, mode))
            return target;
        // A write that failed because another process made the name meanwhile is not counted as a
        // failure.
        if (!QFileInfo::exists(target))
            ++failures;
    }
    return std::nullopt;
}

bool TTransformerRegistry::CopyTransformer(int index, const QString& newDisplayName)
{
    if (!Valid(index))
        return false;
    const QString name = newDisplayName.trimmed();
    // The name is checked before MayChange, so a bad name never triggers the BeforeChange hook.
    if (const QString problem = NameProblem(name, -1); !problem.isEmpty()) {
        Prompt().ShowError(problem);
        return false;
    }
    if (!MayChange())
        return false;
    const TConduitRec r = listed_[index];
    const QDateTime now = Clock ? Clock() : QDateTime::currentDateTime();
    const QString cannotSave = OV_TR("rsCannotSaveFile", "Cannot save file.");

    // The TXML copy is made first so that the new section can name it, and it is removed again
    // when the section cannot be added.
    const std::optional<QString> copy = CopyTxmlFile(r.TxmlFile, now);
    if (!copy) {
        Prompt().ShowError(cannotSave);
        return false;
    }
    const TDefinitionFile file = TDefinitionFile::Read(r.DefinitionFile);
    QDateTime time = now;
    QString section = CopySectionName(time);
    for (int attempt = 0; file.SectionExists(section) && attempt < kMaxNameAttempts; ++attempt) {
        time = time.addSecs(1);
        section = CopySectionName(time);
    }

    QStringList lines;
    bool hasName = false;
    bool hasTxml = false;
    // Watched-folder keys and any key containing "_NC" are dropped, the name and TXML keys are
    // replaced, and all other lines are copied verbatim.
    for (const QString& line : file.KeyLines(r.SectionName)) {
        const QString key = TDefinitionFile::KeyOfLine(line);
        if (key.compare(QLatin1String("WatchedFolderPath"), Qt::CaseInsensitive) == 0 ||
            key.compare(QLatin1String("EnableWatchedFolderPath"), Qt::CaseInsensitive) == 0 ||
            key.contains(QLatin1String("_NC"), Qt::CaseInsensitive))
            continue;
        if (key.compare(QLatin1String("DisplayName"), Qt::CaseInsensitive) == 0) {
            lines.append(key + QLatin1Char('=') + name);
            hasName = true;
        } else if (key.compare(QLatin1String("TXMLFile"), Qt::CaseInsensitive) == 0) {
            lines.append(key + QLatin1Char('=') + *copy);
            hasTxml = true;
        } else {
            lines.append(line);
        }
    }
    // The name and TXML keys are added when the source section lacked them, so the copy never
    // shares the original's document.
    if (!hasName)
        lines.append(QStringLiteral("DisplayName=") + name);
    if (!hasTxml)
        lines.append(QStringLiteral("TXMLFile=") + *copy);

    // The section is checked again on the file read earlier, and the file is appended with secret
    // access.
    if (!file.Readable() || file.SectionExists(section) ||
        !TDefinitionFile::AppendSection(r.DefinitionFile, section, lines, FileAccess::Secret)) {
        QFile::remove(*copy);
        Prompt().ShowError(cannotSave);
        return false;
    }
    Changed(name);
    return true;
}

bool TTransformerRegistry::EditTransformer(int index, const QString& newDisplayName, TInputMode newInputMode)
{
    if (!Valid(index))
        return false;
    const QString name = newDisplayName.trimmed();
    const TConduitRec r = listed_[index];
    // The comparison is case-sensitive, so a change of letter case alone is a rename; NameProblem
    // skips the record itself.
    const bool rename = name != r.DisplayName;
    if (rename) {
        if (const QString problem = NameProblem(name, index); !problem.isEmpty()) {
            Prompt().ShowError(problem);
            return false;
        }
    }
    const std::optional<TConduitDialogInfo> info = ReadConduitDialogInfo(r.TxmlFile);
    // The mode is changed only when the TXML document allows it and the requested mode differs
    // from the current one.
    const bool changeMode =
        info && info->CanChangeInputMode && (newInputMode == TInputMode::Directory) != info->DirectoryInput;
    // Nothing to change gives false without asking BeforeChange.
    if (!rename && !changeMode)
        return false;
    if (!MayChange())
        return false;

    const QString cannotSave = OV_TR("rsCannotSaveFile", "Cannot save file.");
    bool changed = false;
    if (rename) {
        foundation::TINIManager ini(r.DefinitionFile);
        ini.Access = FileAccess::Secret;
        // A failed rename ends before the TXML document is touched.
        if (!ini.WriteString(r.SectionName, QStringLiteral("DisplayName"), name)) {
            Prompt().ShowError(cannotSave);
            return false;
        }
        changed = true;
    }
    if (changeMode) {
        // WriteTxmlLocked runs the change on the loaded document; the callback sets `infile_ask`
        // to "P" for directory input and "Y" otherwise, adding it when missing.
        const bool saved = WriteSucceeded(WriteTxmlLocked(r.TxmlFile, [&](TXmlDocument& document) {
            pugi::xml_node root = document.Root();
            pugi::xml_attribute attribute = root.attribute("infile_ask");
            if (!attribute)
                attribute = root.append_attribute("infile_ask");
            attribute.set_value(newInputMode == TInputMode::Directory ? "P" : "Y");
            return TTxmlChange::Changed;
        }));
        if (saved)
            changed = true;
        else
            Prompt().ShowError(cannotSave);
    }
    // A rename that was saved still reloads and returns true even when the mode change failed.
    if (changed)
        Changed(name);
    return changed;
}

devices::DeviceTransformer DeviceTransformerOf(const TConduitRec& r)
{
    devices::DeviceTransformer t;
    t.Name = r.DisplayName;
    t.WatchedFolder = r.WatchedFolderPath;
    t.TXMLFile = r.TxmlFile;
    t.INIFile = r.DefinitionFile;
    t.INISection = r.SectionName;
    t.BDMode = r.BDMode;
    t.LKEncSrcCapture = r.LKEncSrcCapture;
    // The device records take the Transformer's type from its Title.
    t.Type = r.Title;
    t.Version = r.Version;
    return t;
}

} // namespace ov::transformer
