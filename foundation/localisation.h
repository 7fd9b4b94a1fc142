#pragma once
// Localised texts of the main program: the language files "<base>.<code>.resources" in the program
// folder, the choice of the current one, and the lookup of texts by key.
//
// A language file is the compressed-or-plain container of the settings files, single-byte text in
// the system code page with CR LF line ends. Lines 1 to 3 are a header: any key "=" the display
// name, RESOURCE_PRI_LANGUAGE_ID "=" the Windows primary language number, RESOURCE_SUB_LANGUAGE_ID
// "=" the sub-language number. Every line is split at its first "="; key and text are trimmed; a
// line with an empty key or text is ignored; all other lines (header lines included) are entries.
// Lookup compares keys exactly, letter case included; a missing key gives the default text.
//
// The current file is chosen once at start (Initialise): the "LanguageID" value of the QC product's
// registry key, then RESOURCE_FILE of section "Resource" of ovctm.ini, then the file whose header
// matches the user's locale; a requested file that does not exist falls back to the English default
// "<base>.en.resources" (or, when that is missing too, the first listed file). Requested names that
// are not plain file names (with a "/" or "..") are ignored: the choice never leaves the program
// folder.
//
// Texts() is the program's one table. It may be read from any thread; it changes only through
// Initialise, ReloadTexts and SelectLanguage.

#include "foundation/locale_ids.h"
#include "foundation/text_keys.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QReadWriteLock>
#include <QString>

namespace ov::foundation {

struct TLanguageFile
{
    QString FileName;    // without folder
    QString DisplayName; // line 1's text, empty for files of fewer than three lines
    int PrimaryLanguage = -1;
    int SubLanguage = -1; // -1: not given
};

// The header of a language file (display name and language numbers), with FileName set.
TLanguageFile ReadLanguageFileHeader(const QString& path);

// The entries of a language file in file order; empty when it cannot be read.
QList<QPair<QString, QString>> ReadLanguageFile(const QString& path);

// The short language code of a language file name: the part between the first and second ".";
// two characters lower-cased; fewer than two "en"; more than two "xx-YY" when it holds "-" at
// its second character or later, else "en".
QString LanguageCodeOf(const QString& fileName);

class TLanguageTexts
{
public:
    // The registry key whose value "LanguageID" may name the language ("de" for <base>.de.resources).
    static QString ProductRegistryKey();

    // Chooses and reads the current language file. `baseName` is the executable's base name
    // ("ovctm"); the program folder is ProgramFolder(). Also chooses the help file.
    void Initialise(const QString& baseName, const TLocaleId& locale);
    // The same with the running executable's base name and the user's locale.
    void Initialise();

    QString Lookup(const QString& key, const QString& def) const;
    QString Lookup(const TText& text) const { return Lookup(text.Key, text.Default); }

    // Reads the current file into the table again (an empty table when it cannot be read).
    void ReloadTexts();

    // Switches to a listed language file of the program folder and remembers it as RESOURCE_FILE
    // in ovctm.ini. False (and nothing changes) when the file does not exist there. The caller
    // translates its main window again.
    bool SelectLanguage(const QString& fileName);

    QString LanguageCode() const;

    // The help file: HELP_FILE_NAME of the table, relative to the program folder; else
    // "<base>.<code>.html", else "<base>.html" in the program folder.
    void ChooseHelpFile();
    QString HelpFile() const;

    QList<TLanguageFile> Languages() const;
    QString CurrentFileName() const;
    QString DefaultFileName() const;
    // The language menu is hidden when there is at most one language and the default is current.
    bool LanguageMenuVisible() const;

private:
    QString FilePath(const QString& fileName) const;
    void ReloadLocked();
    void ChooseHelpFileLocked();
    QString LookupLocked(const QString& key, const QString& def) const;

    mutable QReadWriteLock lock_;
    QString folder_;
    QString baseName_;
    QString defaultFile_;
    QString currentFile_;
    QString helpFile_;
    QList<TLanguageFile> languages_;
    QHash<QString, QString> table_;
};

// The program's table.
TLanguageTexts& Texts();

// Texts().Lookup(key, def): the text for the key in the current language, else the default.
QString Lookup(const QString& key, const QString& def);
inline QString Lookup(const TText& text)
{
    return Lookup(text.Key, text.Default);
}
// The text with its "%s" markers replaced by `arguments` in order (FormatArgs).
QString Lookup(const TText& text, const QStringList& arguments);

} // namespace ov::foundation

// Looks a registered text up in the current language: OV_TR("rsError", "Error").
#define OV_TR(key, def) (::ov::foundation::Lookup(OV_TEXT(key, def)))
