#pragma once
// TINIManager: a plain INI file read and written line by line on every call, with the rules of
// the classic private-profile interface: sections and keys are found without regard to letter
// case, the first matching section and key are read and written in place, values are trimmed
// and a value between a matching pair of quotes loses them, and every line the store does not
// change (comments beginning with ";", blank lines, unknown lines) is kept as it is.
//
// A file that cannot be read, is larger than kMaxSettingsFileBytes, or is not plain text (a zlib
// stream, or bytes with NUL in them) reads as empty and is never replaced: writes return false.
// A section, key or value holding CR, LF or NUL is refused the same way.

#include "foundation/file_io.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ov::foundation {

// One change of a batch: the key gets the value, or is removed when there is none.
struct TIniChange
{
    QString Section;
    QString Key;
    std::optional<QString> Value;
};

class TINIManager
{
public:
    // Default file: the program folder plus the executable's name with ".ini".
    TINIManager();
    explicit TINIManager(const QString& fileName);
    ~TINIManager();

    QString FileName;
    // FileAccess::Secret for files that hold passwords (see file_io.h).
    FileAccess Access = FileAccess::KeepExisting;

    // True at once when already open; false when no file name is set.
    bool Open();
    void Close();
    bool IsOpen() const { return open_; }

    QString ReadString(const QString& section, const QString& key, const QString& def = QString()) const;
    int ReadInteger(const QString& section, const QString& key, int def, int min = -1, int max = -1) const;
    // Any non-zero integer is true; a value that is not an integer gives the default.
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    double ReadFloat(const QString& section, const QString& key, double def) const;
    QDateTime ReadDateTime(const QString& section, const QString& key, const QDateTime& def) const;

    // Writes go straight to the file, which is replaced safely (temporary file, flush, rename).
    // False when the file cannot be read or written, or the text cannot be stored.
    bool WriteString(const QString& section, const QString& key, const QString& value);
    bool WriteInteger(const QString& section, const QString& key, int value);
    bool WriteBool(const QString& section, const QString& key, bool value);
    bool WriteFloat(const QString& section, const QString& key, double value);
    bool WriteDateTime(const QString& section, const QString& key, const QDateTime& value);
    // Every change in order, then one replacement of the file (a page of settings with a thousand
    // keys is one write, not a thousand). False when the file cannot be read or written or one of
    // the texts cannot be stored; then nothing changed.
    bool WriteChanges(const QList<TIniChange>& changes);

    QStringList ReadSections() const;
    // Key names of the section (the first one of that name).
    QStringList ReadSection(const QString& section) const;
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // Removes the first section of that name with all its lines; errors are ignored.
    void EraseSection(const QString& section);
    // Removes the first key of that name in the section.
    bool DeleteKey(const QString& section, const QString& key);

private:
    bool open_ = false;
};

} // namespace ov::foundation
