#pragma once
// A Transformer definition file (or the registry file LKTRANS.INI) read once into memory, with the
// reading rules of TINIManager (foundation/ini_manager.h): sections and keys are found without
// regard to letter case, the first section and the first key of a name count, values are trimmed
// and lose one matching pair of quotes. Reading a file once keeps loading fast however many keys
// and sections it has; writes go through TINIManager or AppendSection, both of which replace the
// file atomically.
//
// A file that does not exist, cannot be read, is larger than kMaxSettingsFileBytes, or holds a
// zero byte (a binary or compressed file, which no definition file ever is) reads as a file
// without sections.

#include <QString>
#include <QStringList>

#include "foundation/file_io.h"

namespace ov::transformer {

class TDefinitionFile
{
public:
    static TDefinitionFile Read(const QString& path);

    // False when the file was missing, unreadable or binary.
    bool Readable() const { return readable_; }

    // Section names in file order; a repeated name (letter case ignored) is listed once.
    QStringList Sections() const;
    bool SectionExists(const QString& section) const;
    // Key names of the section, in order.
    QStringList Keys(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QString ReadString(const QString& section, const QString& key, const QString& def = {}) const;
    // A non-zero integer is true; a value that is not an integer gives `def`.
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    // A value that is not a number gives `def`.
    double ReadFloat(const QString& section, const QString& key, double def) const;
    // The key lines of the section as they stand (trimmed), for copying a section.
    QStringList KeyLines(const QString& section) const;

    // Key name of a key line.
    static QString KeyOfLine(const QString& line);

    // Appends a section with the given key lines to the file, replacing the file atomically with
    // `access`. False when the file cannot be read or written, or the section name or a key line
    // holds CR, LF or NUL; the file is then unchanged.
    static bool AppendSection(const QString& path, const QString& section, const QStringList& keyLines,
                              foundation::FileAccess access);

private:
    struct Section
    {
        QString Name;
        qsizetype Begin = 0; // header line
        qsizetype End = 0;   // one past the last line
    };
    const Section* Find(const QString& section) const;
    qsizetype KeyLine(const QString& section, const QString& key) const;

    bool readable_ = false;
    QStringList lines_;
    QList<Section> sections_;
};

} // namespace ov::transformer
