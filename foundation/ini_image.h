#pragma once
// The in-memory image of an INI-style settings file shared by TINIManager2 and the data
// monitor's wide-text store: ordered sections, ordered keys, case-insensitive lookups that keep
// the spelling first seen, erased sections and deleted keys kept as blank placeholders.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ov::foundation {

struct TIniKeyRec
{
    QString Key;
    QString Value;
};

class IniImage
{
public:
    enum class Dialect {
        Classic, // one leading and one trailing double quote removed from values
        Wide,    // quotes kept, doubled section headers open "outer|name" sections
    };

    struct WriteOptions
    {
        bool WriteBlankValues = true;
        bool SortByKey = false;
        bool SortByValue = false;
    };

    void Clear();
    void Parse(const QString& text, Dialect dialect);
    QString Serialize(const WriteOptions& options) const;

    // Index of the section, or -1. Blank (erased) sections are never found.
    qsizetype FindSection(const QString& name) const;
    qsizetype FindOrAddSection(const QString& name);
    // Index of the key in the section, or -1.
    qsizetype FindKey(qsizetype section, const QString& key) const;

    const TIniKeyRec* Find(const QString& section, const QString& key) const;
    void Set(const QString& section, const QString& key, const QString& value);

    // Blanks the section's name (it keeps its place). False when it does not exist.
    bool BlankSection(const QString& name);
    // Blanks the key's name. False when it does not exist.
    bool BlankKey(const QString& section, const QString& key);

    QStringList SectionNames() const;
    QStringList KeyNames(const QString& section) const;
    const QList<TIniKeyRec>* Keys(const QString& section) const;

private:
    static QString Fold(const QString& name) { return name.toUpper(); }
    void SetAt(qsizetype section, const QString& key, const QString& value);

    QStringList sections_;
    QList<QList<TIniKeyRec>> keys_;
    QHash<QString, qsizetype> sectionIndex_;
    QList<QHash<QString, qsizetype>> keyIndex_;
};

// True when the text can be a section name, key or value of a settings file: it holds no CR, LF
// or NUL. Each of them would end the line (or the text) and let the rest be read as lines of
// their own, such as a section header nobody wrote, so every store refuses such a write.
bool IsStorableIniText(const QString& text);

enum class SettingsFileState {
    Missing,    // there is no such file
    Readable,   // read: `Content` is its text, inflated when `Compressed`
    Unreadable, // present, but not a regular file, not readable, or larger than the bound
    Damaged,    // begins with a zlib header but does not inflate completely within the bound
};

struct TSettingsFile
{
    SettingsFileState State = SettingsFileState::Missing;
    QByteArray Content;
    bool Compressed = false;
};

// A settings file by the container rules (zlib stream or plain text), neither the file nor its
// inflated content larger than kMaxSettingsFileBytes (zlib_container.h). A store never replaces a
// file that is Unreadable or Damaged.
TSettingsFile ReadSettingsFile(const QString& path);

// ASCII-only upper-casing, used by the alias and section-line lookups.
QString AsciiUpper(const QString& text);

// Splits text into lines at LF, CR LF or a lone CR.
QStringList SplitLines(const QString& text);

// Lines of a settings file read in place (the operating system's profile rules): the section a
// header line opens, the key of a key line (nothing for blank lines, comments and headers), and
// the value of a key line with one pair of matching quotes removed.
std::optional<QString> ProfileHeaderName(const QString& line);
std::optional<QString> ProfileKeyName(const QString& line);
QString ProfileValue(const QString& line);

} // namespace ov::foundation
