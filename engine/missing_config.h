#pragma once
// The configuration a run found missing, kept for the configuration editor and the Gen
// configuration window.
//
// Missing keys. Each TV; or EM; line of the run log names a mapping tab that needs configuration.
// A missing key is identified by (Transformer index, tab, key), compared without letter case; the
// first line of a new identity creates it and keeps its spelling. The key comes from the TV; line's
// fields (field 1 is the tab):
//   QCHARBORTEST   field 2 ";" field 3 (the instrument codes)
//   QCHARBORQUAL   fields 2 to 8 joined by ";"
//   other tabs     empty (so are the keys of EM; lines)
// Missing fields count as empty. Every TV; line is stored whole as a detail of its key; an EM;
// line appends its message to the key's message (after a line break when not the first) and
// stores an empty detail. Lookups are hashed, so a log with millions of lines stays linear.
//
// Missing Gens. A Transformer with Gen support that still lacks Gen configuration leaves the
// settings file GENPLACER_GDB_1 in its TXML folder; each section name, a "_" b "_" c, is one
// missing Gen. The file is renamed to GENPLACER_GDB_1_ + the TXML file name without extension
// (replacing an older one) and loaded one record per section.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ov::engine {

struct TTVData
{
    QString Text; // the whole log line (empty for an EM; line)
};

struct TMissingKey
{
    int TransformerIndex = -1;
    QString Tab;
    QString Key;
    QString Message;
    QList<TTVData> Details;
};

// The key of a TV; line from its fields after the prefix (fields[0] is the tab).
QString MissingKeyFor(const QStringList& fields);

class TMissingKeyList
{
public:
    // The key of this identity, created when new.
    TMissingKey& Add(int transformerIndex, const QString& tab, const QString& key);
    const TMissingKey* Find(int transformerIndex, const QString& tab, const QString& key) const;

    const std::vector<TMissingKey>& Keys() const { return keys_; }
    bool IsEmpty() const { return keys_.empty(); }
    qsizetype Count() const { return qsizetype(keys_.size()); }
    // Removes one Transformer's keys of a tab (letter case ignored), all of them or only the one
    // with `key` (the parent's codes on the test and qualitative tabs); the number removed.
    int Remove(int transformerIndex, const QString& tab, const std::optional<QString>& key = std::nullopt);
    void Clear();

private:
    struct Identity
    {
        int TransformerIndex;
        QString Tab; // case-folded
        QString Key; // case-folded
        bool operator==(const Identity&) const = default;
        friend size_t qHash(const Identity& id, size_t seed) noexcept
        {
            return qHashMulti(seed, id.TransformerIndex, id.Tab, id.Key);
        }
    };

    std::vector<TMissingKey> keys_;
    QHash<Identity, size_t> index_;
};

inline constexpr char kGenFileName[] = "GENPLACER_GDB_1";

struct TMissingGenData
{
    QString Section; // the whole section name
    // The three parts of "a_b_c", split at the first two "_" (the third keeps any further "_";
    // missing parts are empty).
    QString Part1;
    QString Part2;
    QString Part3;
    bool Configured = false;
};

struct TMissingGenList
{
    QString FilePath; // the renamed Gen file the records come from
    QList<TMissingGenData> Records;

    bool AnyUnconfigured() const;
    void Clear();
};

// The Gen file of a TXML document's folder, and the name it is renamed to.
QString GenFilePath(const QString& txmlFile);
QString RenamedGenFilePath(const QString& txmlFile);

// The section names of a settings file (plain or compressed); empty when it cannot be read.
QStringList ReadGenSections(const QString& path);

// One record per section name.
TMissingGenData MissingGenFor(const QString& section);

// Renames the Gen file beside `txmlFile` (replacing an older renamed one) and loads its sections.
// Without a Gen file the list is empty. When the file cannot be renamed it is read where it is
// (FilePath names it).
TMissingGenList AdoptGenFile(const QString& txmlFile);

} // namespace ov::engine
