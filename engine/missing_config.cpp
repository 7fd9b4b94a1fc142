/*
 * Derives, stores and loads the configuration a run found missing. MissingKeyFor turns a log
 * line's fields into a key. TMissingKeyList keeps keys in insertion order in a vector and maps
 * each case-folded identity to its position in a hash. Add therefore returns the existing element
 * for a known identity. Remove rebuilds the hash, because erasing shifts positions. The Gen
 * helpers find the Gen file beside a TXML document, rename it and split each section name into a
 * record.
 */
#include "engine/missing_config.h"

#include "foundation/ini_manager2.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace ov::engine {
namespace {

QString Field(const QStringList& fields, qsizetype i)
{
    // Out-of-range indexes give an empty field, for example index 2 of a two-field list.
    return i < fields.size() ? fields[i] : QString();
}

} // namespace

QString MissingKeyFor(const QStringList& fields)
{
    const QString tab = Field(fields, 0);
    if (tab.compare(QLatin1String("QCHARBORTEST"), Qt::CaseInsensitive) == 0)
        return Field(fields, 1) + QLatin1Char(';') + Field(fields, 2);
    if (tab.compare(QLatin1String("QCHARBORQUAL"), Qt::CaseInsensitive) == 0) {
        QStringList parts;
        // Always seven parts and six separators: three fields {tab, "x", "y"} give "x;y;;;;;".
        for (qsizetype i = 1; i <= 7; ++i)
            parts.append(Field(fields, i));
        return parts.join(QLatin1Char(';'));
    }
    // Other tabs get an empty key, so all their lines for one Transformer share one missing key.
    return {};
}

TMissingKey& TMissingKeyList::Add(int transformerIndex, const QString& tab, const QString& key)
{
    // Add(0, "Tab", "k") followed by Add(0, "TAB", "K") returns the same element, still spelled
    // "Tab"/"k".
    const Identity id{transformerIndex, tab.toCaseFolded(), key.toCaseFolded()};
    const auto found = index_.constFind(id);
    if (found != index_.constEnd())
        return keys_[*found];
    // The old size is the new element's position; returned references stay valid only until the
    // vector grows.
    index_.insert(id, keys_.size());
    TMissingKey& added = keys_.emplace_back();
    added.TransformerIndex = transformerIndex;
    added.Tab = tab;
    added.Key = key;
    return added;
}

const TMissingKey* TMissingKeyList::Find(int transformerIndex, const QString& tab, const QString& key) const
{
    const auto found = index_.constFind(Identity{transformerIndex, tab.toCaseFolded(), key.toCaseFolded()});
    return found == index_.constEnd() ? nullptr : &keys_[*found];
}

int TMissingKeyList::Remove(int transformerIndex, const QString& tab, const std::optional<QString>& key)
{
    const QString foldedTab = tab.toCaseFolded();
    const std::optional<QString> foldedKey = key ? std::optional<QString>(key->toCaseFolded()) : std::nullopt;
    const auto before = keys_.size();
    // Without a key every key of that tab for that Transformer is erased.
    std::erase_if(keys_, [&](const TMissingKey& k) {
        return k.TransformerIndex == transformerIndex && k.Tab.toCaseFolded() == foldedTab &&
               (!foldedKey || k.Key.toCaseFolded() == *foldedKey);
    });
    const int removed = int(before - keys_.size());
    // Erasing shifts later elements, so all positions are re-indexed; this is skipped when nothing
    // was removed.
    if (removed > 0) {
        index_.clear();
        for (size_t i = 0; i < keys_.size(); ++i)
            index_.insert(
                Identity{keys_[i].TransformerIndex, keys_[i].Tab.toCaseFolded(), keys_[i].Key.toCaseFolded()},
                i);
    }
    return removed;
}

void TMissingKeyList::Clear()
{
    keys_.clear();
    index_.clear();
}

bool TMissingGenList::AnyUnconfigured() const
{
    for (const TMissingGenData& record : Records) {
        if (!record.Configured)
            return true;
    }
    return false;
}

void TMissingGenList::Clear()
{
    FilePath.clear();
    Records.clear();
}

QString GenFilePath(const QString& txmlFile)
{
    // The Gen file lives in the TXML document's folder; a relative path is resolved against the
    // current directory.
    return QFileInfo(txmlFile).absoluteDir().filePath(QLatin1String(kGenFileName));
}

QString RenamedGenFilePath(const QString& txmlFile)
{
    const QFileInfo info(txmlFile);
    // completeBaseName drops only the last suffix: "/d/job.v2.txml" gives
    // "/d/GENPLACER_GDB_1_job.v2".
    return info.absoluteDir().filePath(QLatin1String(kGenFileName) + QLatin1Char('_') +
                                       info.completeBaseName());
}

QStringList ReadGenSections(const QString& path)
{
    // A missing file gives an empty list without opening the settings reader.
    if (!QFileInfo(path).isFile())
        return {};
    foundation::TINIManager2 ini(path);
    ini.Compressed = false;
    return ini.ReadSections();
}

TMissingGenData MissingGenFor(const QString& section)
{
    TMissingGenData record;
    record.Section = section;
    // "a" gives Part1 "a"; "a_b" gives "a" and "b"; "a_b_c_d" gives "a", "b" and "c_d".
    const qsizetype first = section.indexOf(QLatin1Char('_'));
    if (first < 0) {
        record.Part1 = section;
        return record;
    }
    record.Part1 = section.left(first);
    const qsizetype second = section.indexOf(QLatin1Char('_'), first + 1);
    if (second < 0) {
        record.Part2 = section.mid(first + 1);
        return record;
    }
    record.Part2 = section.mid(first + 1, second - first - 1);
    record.Part3 = section.mid(second + 1);
    return record;
}

TMissingGenList AdoptGenFile(const QString& txmlFile)
{
    TMissingGenList list;
    const QString original = GenFilePath(txmlFile);
    if (!QFileInfo(original).isFile())
        return list;
    const QString renamed = RenamedGenFilePath(txmlFile);
    // rename(2) replaces the older file in one step, so a failure leaves both as they were.
    std::error_code error;
    // The error_code overload reports failure instead of throwing.
    std::filesystem::rename(std::filesystem::path(original.toStdString()),
                            std::filesystem::path(renamed.toStdString()), error);
    // When renaming fails, the sections are read from the original file in place.
    list.FilePath = error ? original : renamed;
    for (const QString& section : ReadGenSections(list.FilePath))
        list.Records.append(MissingGenFor(section));
    return list;
}

} // namespace ov::engine
