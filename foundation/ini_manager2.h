#pragma once
// TINIManager2: a settings file held whole in memory, read lazily on first use and written only
// by Save (or by EraseSection / DeleteKey with saving). The file is a zlib stream (when
// `Compressed`) or plain text; reading accepts both whatever `Compressed` says. Lookups of
// sections and keys ignore letter case and keep the spelling first seen.
//
// A file that is present but cannot be read, is larger than kMaxSettingsFileBytes, or is a damaged
// zlib stream reads as an empty store and is never replaced: Save fails. A section, key or value
// holding CR, LF or NUL is refused (the write returns false) and the store then refuses to save
// until it is loaded again, so a batch of writes is never saved with one of them missing.

#include "foundation/file_io.h"
#include "foundation/ini_image.h"

#include <QString>
#include <QStringList>

namespace ov::foundation {

class TINIManager2
{
public:
    // Default file: the program folder plus the executable's name with ".ini".
    TINIManager2();
    explicit TINIManager2(const QString& fileName);

    const QString& FileName() const { return fileName_; }
    // Unloads, then sets the file; the next access reads the new file.
    void SetFileName(const QString& path);

    bool Compressed = true;
    bool WriteBlankValues = true;
    bool SortByKey = false;
    bool SortByValue = false;
    // FileAccess::Secret for files that hold passwords (see file_io.h).
    FileAccess Access = FileAccess::KeepExisting;

    // Clears the memory image and reads the file; a missing, unreadable or damaged file gives an
    // empty store. Always true.
    bool Load();
    void Unload();
    bool IsLoaded() const { return loaded_; }
    // How the file was found when it was read (loads it when not loaded).
    SettingsFileState FileState();
    // Writes the memory image to the file, replacing it only once the new content is safely on
    // disk. False when anything fails.
    bool Save();

    QStringList ReadSections();
    // Key names of a section in order (empty when it does not exist).
    QStringList ReadSection(const QString& section);
    bool SectionExists(const QString& section);
    bool ValueExists(const QString& section, const QString& key);

    QString ReadString(const QString& section, const QString& key, const QString& def = QString());
    int ReadInteger(const QString& section, const QString& key, int def, int min = -1, int max = -1);
    bool ReadBool(const QString& section, const QString& key, bool def);

    // False (nothing changes, and Save fails until the next Load) when the section, key or value
    // holds CR, LF or NUL.
    bool WriteString(const QString& section, const QString& key, const QString& value);
    bool WriteInteger(const QString& section, const QString& key, int value);
    bool WriteBool(const QString& section, const QString& key, bool value);

    // Blanks the section and saves at once, returning the save's result; a missing section
    // returns true without saving.
    bool EraseSection(const QString& section);
    // Blanks the key; saves when asked and returns the save's result (true otherwise).
    bool DeleteKey(const QString& section, const QString& key, bool saveNow);

    // The full name of the first section one of whose "|"-separated names equals `name`
    // (ASCII letter case ignored); empty when none does.
    QString FindSectionByAlias(const QString& name);

    // Reads the file afresh and returns the trimmed lines of the named section (ASCII letter case
    // ignored) that hold "=" at their second character or later.
    QStringList ReadSectionLines(const QString& section) const;

    // The whole text the file holds, decompressed (for diagnostic tools); empty when the file is
    // missing, unreadable or damaged, which `state` tells.
    static QString ReadFileText(const QString& path, bool* wasCompressed = nullptr,
                                SettingsFileState* state = nullptr);

private:
    void EnsureLoaded();

    QString fileName_;
    bool loaded_ = false;
    bool utf8_ = false; // the file read was UTF-8 text; keep it so
    // Unreadable or Damaged: never replace the file.
    SettingsFileState state_ = SettingsFileState::Missing;
    bool refused_ = false; // a write was refused since the last Load
    IniImage image_;
};

} // namespace ov::foundation
