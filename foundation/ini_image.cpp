/*
 * Reads settings files within a size bound, keeps their INI image in memory and turns it back into
 * text, and also reads single profile lines in place. IniImage keeps four structures in step:
 * sections_ and keys_ by section index, sectionIndex_ from the upper-cased section name to that
 * index, and keyIndex_ per section from the upper-cased key to its place in keys_. Parse clears
 * the image and fills it only through FindOrAddSection and SetAt. Blanking a section or key
 * removes its index entry but keeps its slot, so no stored index ever shifts.
 */
#include "foundation/ini_image.h"

#include "foundation/file_io.h"
#include "foundation/ini_values.h"
#include "foundation/zlib_container.h"

#include <QFileInfo>

#include <algorithm>

namespace ov::foundation {

bool IsStorableIniText(const QString& text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            return false;
    }
    return true;
}

TSettingsFile ReadSettingsFile(const QString& path)
{
    TSettingsFile file;
    const QFileInfo info(path);
    // exists() follows symbolic links, so a dangling link would look Missing; testing isSymLink
    // sends it on to the read and it is reported as Unreadable instead.
    if (!info.exists() && !info.isSymLink())
        return file;
    const auto bytes = ReadWholeFile(path, kMaxSettingsFileBytes);
    if (!bytes) {
        file.State = SettingsFileState::Unreadable;
        return file;
    }
    // The checked unpacking also bounds the inflated size, so a small stream that inflates past
    // kMaxSettingsFileBytes comes back as Damaged.
    TUnpackedContainer unpacked = UnpackContainerChecked(*bytes, kMaxSettingsFileBytes);
    if (unpacked.Form == ContainerForm::Damaged) {
        file.State = SettingsFileState::Damaged;
        return file;
    }
    file.State = SettingsFileState::Readable;
    file.Compressed = unpacked.Form == ContainerForm::Compressed;
    file.Content = std::move(unpacked.Content);
    return file;
}

QString AsciiUpper(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    }
    return out;
}

QStringList SplitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lines.append(text.mid(start, i - start));
            // A CR directly followed by LF counts as one break. For example, "a\r\nb\rc\n" gives
            // "a", "b", "c", while "a\n\nb" keeps the empty middle line.
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // A final break adds no empty last line.
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

void IniImage::Clear()
{
    sections_.clear();
    keys_.clear();
    sectionIndex_.clear();
    keyIndex_.clear();
}

qsizetype IniImage::FindSection(const QString& name) const
{
    return sectionIndex_.value(Fold(name), -1);
}

qsizetype IniImage::FindOrAddSection(const QString& name)
{
    const QString folded = Fold(name);
    auto it = sectionIndex_.constFind(folded);
    if (it != sectionIndex_.constEnd())
        return it.value();
    sections_.append(name);
    // keys_ and keyIndex_ grow together with sections_, so the new index is valid in all three.
    keys_.append(QList<TIniKeyRec>());
    keyIndex_.append(QHash<QString, qsizetype>());
    const qsizetype index = sections_.size() - 1;
    sectionIndex_.insert(folded, index);
    return index;
}

qsizetype IniImage::FindKey(qsizetype section, const QString& key) const
{
    // This accepts the -1 from FindSection, so Find, KeyNames and BlankKey can chain the lookups
    // without checking in between.
    if (section < 0 || section >= keyIndex_.size())
        return -1;
    return keyIndex_[section].value(Fold(key), -1);
}

const TIniKeyRec* IniImage::Find(const QString& section, const QString& key) const
{
    const qsizetype s = FindSection(section);
    const qsizetype k = FindKey(s, key);
    return k < 0 ? nullptr : &keys_[s][k];
}

void IniImage::SetAt(qsizetype section, const QString& key, const QString& value)
{
    const qsizetype k = FindKey(section, key);
    // An existing key keeps the spelling first seen, and only its value is replaced.
    if (k >= 0) {
        keys_[section][k].Value = value;
        return;
    }
    keys_[section].append({key, value});
    keyIndex_[section].insert(Fold(key), keys_[section].size() - 1);
}

void IniImage::Set(const QString& section, const QString& key, const QString& value)
{
    SetAt(FindOrAddSection(section), key, value);
}

bool IniImage::BlankSection(const QString& name)
{
    const qsizetype s = FindSection(name);
    if (s < 0)
        return false;
    // The keys stay in keys_ but can no longer be reached. A later Set of the same name appends a
    // fresh section at the end.
    sectionIndex_.remove(Fold(name));
    sections_[s].clear();
    return true;
}

bool IniImage::BlankKey(const QString& section, const QString& key)
{
    const qsizetype s = FindSection(section);
    const qsizetype k = FindKey(s, key);
    if (k < 0)
        return false;
    keyIndex_[s].remove(Fold(key));
    // As with sections, setting this key again appends a new record instead of reusing the blank
    // one.
    keys_[s][k].Key.clear();
    return true;
}

QStringList IniImage::SectionNames() const
{
    QStringList names;
    for (const QString& s : sections_) {
        if (!s.trimmed().isEmpty())
            names.append(s);
    }
    return names;
}

QStringList IniImage::KeyNames(const QString& section) const
{
    QStringList names;
    if (const auto* keys = Keys(section)) {
        for (const TIniKeyRec& rec : *keys) {
            if (!rec.Key.trimmed().isEmpty())
                names.append(rec.Key);
        }
    }
    return names;
}

const QList<TIniKeyRec>* IniImage::Keys(const QString& section) const
{
    const qsizetype s = FindSection(section);
    return s < 0 ? nullptr : &keys_[s];
}

void IniImage::Parse(const QString& text, Dialect dialect)
{
    Clear();
    // Key lines before the first header have no section and are dropped.
    qsizetype current = -1;
    QString outer; // the last plain header (wide dialect)
    bool seenPlain = false;
    for (const QString& raw : SplitLines(text)) {
        const QString line = TrimBlanks(raw);
        if (line.isEmpty())
            continue;
        // "[]" is too short to be a header and is read as a key line of the current section.
        if (line.size() > 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            if (dialect == Dialect::Wide) {
                if (line.size() > 4 && line.startsWith(QLatin1String("[[")) &&
                    line.endsWith(QLatin1String("]]"))) {
                    const QString inner = TrimBlanks(line.mid(2, line.size() - 4));
                    // A doubled header before any plain header, or with an empty name, is skipped
                    // and leaves `current` unchanged. Its keys then go to the previous section.
                    // For example, "[Main]" followed by "[[Grid]]" opens "Main|Grid".
                    if (seenPlain && !inner.isEmpty())
                        current = FindOrAddSection(outer + QLatin1Char('|') + inner);
                    continue;
                }
                const QString name = TrimBlanks(line.mid(1, line.size() - 2));
                if (name.isEmpty())
                    continue;
                outer = name;
                seenPlain = true;
                current = FindOrAddSection(name);
                continue;
            }
            // Classic accepts a blank name such as "[ ]", which gives a blank section that
            // SectionNames and Serialize skip.
            current = FindOrAddSection(TrimBlanks(line.mid(1, line.size() - 2)));
            continue;
        }
        if (current < 0)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A line without "=" becomes a key with an empty value.
        const QString key = eq < 0 ? line : TrimBlanks(line.left(eq));
        if (key.isEmpty())
            continue;
        QString value = eq < 0 ? QString() : TrimBlanks(line.mid(eq + 1));
        if (dialect == Dialect::Classic) {
            // The quotes are removed independently, so "\"x" and "x\"" both give x.
            if (value.startsWith(QLatin1Char('"')))
                value.remove(0, 1);
            if (value.endsWith(QLatin1Char('"')))
                value.chop(1);
        }
        // A repeated key overwrites the earlier value, so the last value wins.
        SetAt(current, key, value);
    }
}

QString IniImage::Serialize(const WriteOptions& options) const
{
    QString out;
    const QLatin1String crlf("\r\n");
    for (qsizetype s = 0; s < sections_.size(); ++s) {
        if (sections_[s].trimmed().isEmpty())
            continue;
        out += QLatin1Char('[') + sections_[s] + QLatin1Char(']') + crlf;
        // Sorting works on a copy and leaves the stored order unchanged; SortByKey takes
        // precedence over SortByValue.
        QList<TIniKeyRec> keys = keys_[s];
        if (options.SortByKey) {
            std::stable_sort(keys.begin(), keys.end(), [](const TIniKeyRec& a, const TIniKeyRec& b) {
                return a.Key.compare(b.Key, Qt::CaseInsensitive) < 0;
            });
        } else if (options.SortByValue) {
            std::stable_sort(keys.begin(), keys.end(), [](const TIniKeyRec& a, const TIniKeyRec& b) {
                const int c = a.Value.compare(b.Value, Qt::CaseInsensitive);
                return c != 0 ? c < 0 : a.Key.compare(b.Key, Qt::CaseInsensitive) < 0;
            });
        }
        for (const TIniKeyRec& rec : keys) {
            // Blanked keys are skipped; blank values are dropped only when WriteBlankValues is
            // off.
            if (rec.Key.trimmed().isEmpty())
                continue;
            if (!options.WriteBlankValues && rec.Value.trimmed().isEmpty())
                continue;
            out += rec.Key + QLatin1Char('=') + rec.Value + crlf;
        }
    }
    return out;
}

std::optional<QString> ProfileHeaderName(const QString& line)
{
    const QString t = TrimBlanks(line);
    if (!t.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return std::nullopt;
    // Anything after the first "]" is ignored, so "[a]x" gives "a". "[]" gives an empty name
    // rather than nothing.
    return TrimBlanks(t.mid(1, close - 1));
}

std::optional<QString> ProfileKeyName(const QString& line)
{
    const QString t = TrimBlanks(line);
    // Comment lines and header lines have no key.
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || ProfileHeaderName(t))
        return std::nullopt;
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    const QString key = eq < 0 ? t : TrimBlanks(t.left(eq));
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

QString ProfileValue(const QString& line)
{
    const QString t = TrimBlanks(line);
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    QString v = eq < 0 ? QString() : TrimBlanks(t.mid(eq + 1));
    // Only a matching pair is removed: "'abc'" gives abc, while "\"abc'" and a lone quote stay as
    // they are.
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
        v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v;
}

} // namespace ov::foundation
