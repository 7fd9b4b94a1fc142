/*
 * Holds the program's localised texts. The language files in the program folder are listed, one of
 * them is chosen as current and read into a key-to-text hash, and a help file is derived from the
 * choice. Public methods of TLanguageTexts take lock_ for reading or writing and then call the
 * *Locked helpers, which expect the lock to be held already and never take it themselves. Until
 * Initialise runs, folder_ is empty, the table stays empty and every lookup returns its default
 * text.
 */
#include "foundation/localisation.h"

#include "foundation/code_page.h"
#include "foundation/file_io.h"
#include "foundation/ini_image.h"
#include "foundation/ini_manager.h"
#include "foundation/ini_values.h"
#include "foundation/program_folder.h"
#include "foundation/registry.h"
#include "foundation/str_funcs.h"
#include "foundation/zlib_container.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ov::foundation {
namespace {

const QString kPriKey = QStringLiteral("RESOURCE_PRI_LANGUAGE_ID");
const QString kSubKey = QStringLiteral("RESOURCE_SUB_LANGUAGE_ID");

// Reads at most 64 MiB (64 << 20 bytes), unpacks the container, decodes the system code page and
// splits the result into lines. An unreadable file gives an empty list.
QStringList ReadLines(const QString& path)
{
    const auto bytes = ReadWholeFile(path, qsizetype(64) << 20);
    if (!bytes)
        return {};
    return SplitLines(DecodeSystemCodePage(UnpackContainer(*bytes)));
}

// Key and text of a line split at its first "=", both trimmed.
QPair<QString, QString> SplitEntry(const QString& line)
{
    // Example: "A = b = c" gives key "A" and text "b = c". A line with no "=" gets an empty text,
    // and ReadLanguageFile later drops it.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {TrimBlanks(line), QString()};
    return {TrimBlanks(line.left(eq)), TrimBlanks(line.mid(eq + 1))};
}

// A name that stays inside the program folder.
bool IsPlainFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

// Example: "7" gives 7, while "x" or "" gives -1, the value TLanguageFile uses for "not given".
int NumberOrUnknown(const QString& text)
{
    const auto value = ParseInteger(text);
    return value ? *value : -1;
}

} // namespace

TLanguageFile ReadLanguageFileHeader(const QString& path)
{
    TLanguageFile file;
    file.FileName = QFileInfo(path).fileName();
    const QStringList lines = ReadLines(path);
    // A file that is unreadable or has fewer than three lines is still listed, with only FileName
    // set.
    if (lines.size() <= 2)
        return file;
    file.DisplayName = SplitEntry(lines[0]).second;
    const auto pri = SplitEntry(lines[1]);
    if (pri.first == kPriKey) {
        file.PrimaryLanguage = NumberOrUnknown(pri.second);
        const auto sub = SplitEntry(lines[2]);
        if (sub.first == kSubKey)
            file.SubLanguage = NumberOrUnknown(sub.second);
    }
    return file;
}

QList<QPair<QString, QString>> ReadLanguageFile(const QString& path)
{
    QList<QPair<QString, QString>> entries;
    for (const QString& line : ReadLines(path)) {
        auto entry = SplitEntry(line);
        if (!entry.first.isEmpty() && !entry.second.isEmpty())
            entries.append(std::move(entry));
    }
    return entries;
}

// Examples: "ovctm.DE.resources" gives "de" and "ovctm.pt-br.resources" gives "pt-BR".
// "ovctm.resources" gives "en", because its part is "resources" with no dash, and "ovctm" also
// gives "en".
QString LanguageCodeOf(const QString& fileName)
{
    const QStringList parts = fileName.split(QLatin1Char('.'));
    const QString code = parts.size() > 1 ? parts[1] : QString();
    if (code.size() == 2)
        return code.toLower();
    if (code.size() < 2)
        return QStringLiteral("en");
    const qsizetype dash = code.indexOf(QLatin1Char('-'), 1);
    if (dash < 0)
        return QStringLiteral("en");
    return code.left(dash).toLower() + QLatin1Char('-') + code.mid(dash + 1).toUpper();
}

QString TLanguageTexts::ProductRegistryKey()
{
    return QStringLiteral("SOFTWARE\\Orvane Laboratories\\QC Harbor");
}

void TLanguageTexts::Initialise()
{
    Initialise(ExecutableBaseName(), UserLocaleId());
}

// The whole choice runs under the write lock, so readers wait until both the table and the help
// file are set.
void TLanguageTexts::Initialise(const QString& baseName, const TLocaleId& locale)
{
    const QWriteLocker locker(&lock_);
    folder_ = ProgramFolder();
    baseName_ = baseName;
    defaultFile_ = baseName + QStringLiteral(".en.resources");
    currentFile_ = defaultFile_;

    QString requested;
    const QString languageId =
        ReadRegistryString(QStringLiteral("MACHINE"), ProductRegistryKey(), QStringLiteral("LanguageID"))
            .trimmed()
            .toLower();
    if (!languageId.isEmpty())
        requested = baseName + QLatin1Char('.') + languageId + QStringLiteral(".resources");
    const QString setting = TINIManager(MainSettingsPath())
                                .ReadString(QStringLiteral("Resource"), QStringLiteral("RESOURCE_FILE"))
                                .trimmed();
    // The ini setting replaces a registry choice. Both come before the locale match, which is used
    // only when neither gives a plain name.
    if (!setting.isEmpty())
        requested = setting;
    if (!IsPlainFileName(requested))
        requested.clear();

    // Files of this program, "<base>.*.resources", letter case ignored as the file system of the
    // original installations did.
    languages_.clear();
    QString localeMatch;
    const QString prefix = (baseName + QLatin1Char('.')).toUpper();
    const QDir dir(folder_);
    const QFileInfoList found =
        dir.entryInfoList({QStringLiteral("*.resources")}, QDir::Files | QDir::Hidden | QDir::System,
                          QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& info : found) {
        if (!info.fileName().toUpper().startsWith(prefix))
            continue;
        const TLanguageFile file = ReadLanguageFileHeader(info.filePath());
        languages_.append(file);
        // Every file with the program prefix is listed, whatever its header says; only the locale
        // match looks at the language numbers.
        if (file.PrimaryLanguage != locale.Primary)
            continue;
        // An exact sub-language match overrides any earlier pick, while a file with no
        // sub-language only fills an empty pick. For locale 7, 3, a file 7 with sub -1 is picked
        // first and then replaced by a later 7, 3 file. Of several exact matches, the last in name
        // order wins.
        if (file.SubLanguage == locale.Sub) {
            localeMatch = file.FileName;
        } else if (file.SubLanguage < 0 && localeMatch.isEmpty()) {
            localeMatch = file.FileName;
        }
    }
    // The match above ran in directory name order, so this sort changes only the order of the
    // listed languages: display name first, then file name, letter case ignored.
    std::stable_sort(languages_.begin(), languages_.end(),
                     [](const TLanguageFile& a, const TLanguageFile& b) {
                         const int byName = a.DisplayName.compare(b.DisplayName, Qt::CaseInsensitive);
                         if (byName != 0)
                             return byName < 0;
                         return a.FileName.compare(b.FileName, Qt::CaseInsensitive) < 0;
                     });

    if (requested.isEmpty())
        requested = localeMatch;
    if (!languages_.isEmpty()) {
        // A requested file is accepted whenever it exists in the folder, even without the program
        // prefix. With no listed files, currentFile_ stays the default even when that file is
        // missing, and the table comes out empty.
        if (!requested.isEmpty() && QFileInfo(FilePath(requested)).isFile())
            currentFile_ = requested;
        else if (!QFileInfo(FilePath(defaultFile_)).isFile())
            currentFile_ = languages_.first().FileName;
    }
    // The help file is chosen after the reload because it reads HELP_FILE_NAME from the new table.
    ReloadLocked();
    ChooseHelpFileLocked();
}

QString TLanguageTexts::FilePath(const QString& fileName) const
{
    return folder_ + QLatin1Char('/') + fileName;
}

QString TLanguageTexts::LookupLocked(const QString& key, const QString& def) const
{
    const auto it = table_.constFind(key);
    return it == table_.cend() ? def : *it;
}

QString TLanguageTexts::Lookup(const QString& key, const QString& def) const
{
    const QReadLocker locker(&lock_);
    return LookupLocked(key, def);
}

void TLanguageTexts::ReloadLocked()
{
    table_.clear();
    if (folder_.isEmpty())
        return;
    // The first entry of a key wins.
    for (const auto& [key, text] : ReadLanguageFile(FilePath(currentFile_))) {
        // Keeping the first entry means a later duplicate key never replaces an earlier text;
        // header lines count as entries here too.
        if (!table_.contains(key))
            table_.insert(key, text);
    }
}

void TLanguageTexts::ReloadTexts()
{
    const QWriteLocker locker(&lock_);
    ReloadLocked();
}

bool TLanguageTexts::SelectLanguage(const QString& fileName)
{
    const QWriteLocker locker(&lock_);
    // Every check runs before anything changes, so a refused name leaves the file, the table and
    // the ini untouched. The name only has to exist in the folder; it need not be among the listed
    // languages.
    if (folder_.isEmpty() || !IsPlainFileName(fileName) || !QFileInfo(FilePath(fileName)).isFile())
        return false;
    TINIManager ini(MainSettingsPath());
    ini.Access = FileAccess::Secret; // ovctm.ini holds passwords
    ini.WriteString(QStringLiteral("Resource"), QStringLiteral("RESOURCE_FILE"), fileName);
    currentFile_ = fileName;
    ReloadLocked();
    ChooseHelpFileLocked();
    return true;
}

QString TLanguageTexts::LanguageCode() const
{
    const QReadLocker locker(&lock_);
    return LanguageCodeOf(currentFile_);
}

void TLanguageTexts::ChooseHelpFileLocked()
{
    const QString named = LookupLocked(OV_TEXT("HELP_FILE_NAME", "").Key, QString());
    if (!named.isEmpty()) {
        helpFile_ = FilePath(named);
        return;
    }
    helpFile_ =
        FilePath(baseName_ + QLatin1Char('.') + LanguageCodeOf(currentFile_) + QStringLiteral(".html"));
    // The plain "<base>.html" fallback is used without checking that it exists.
    if (!QFileInfo::exists(helpFile_))
        helpFile_ = FilePath(baseName_ + QStringLiteral(".html"));
}

void TLanguageTexts::ChooseHelpFile()
{
    const QWriteLocker locker(&lock_);
    ChooseHelpFileLocked();
}

QString TLanguageTexts::HelpFile() const
{
    const QReadLocker locker(&lock_);
    return helpFile_;
}

QList<TLanguageFile> TLanguageTexts::Languages() const
{
    const QReadLocker locker(&lock_);
    return languages_;
}

QString TLanguageTexts::CurrentFileName() const
{
    const QReadLocker locker(&lock_);
    return currentFile_;
}

QString TLanguageTexts::DefaultFileName() const
{
    const QReadLocker locker(&lock_);
    return defaultFile_;
}

bool TLanguageTexts::LanguageMenuVisible() const
{
    const QReadLocker locker(&lock_);
    // Example: a single file that is current but not the default still shows the menu, and two or
    // more files always show it.
    return !(languages_.size() <= 1 && currentFile_ == defaultFile_);
}

TLanguageTexts& Texts()
{
    // A function-local static, built on the first call; the language makes that construction
    // thread-safe.
    static TLanguageTexts texts;
    return texts;
}

QString Lookup(const QString& key, const QString& def)
{
    return Texts().Lookup(key, def);
}

QString Lookup(const TText& text, const QStringList& arguments)
{
    // The text is looked up first, so the markers that get filled are those of the translated
    // text.
    return FormatArgs(Lookup(text), arguments);
}

} // namespace ov::foundation
