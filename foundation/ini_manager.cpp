/*
 * Implements the line-based profile store. Every read or write builds a ProfileFile from the file
 * on disk and finds sections and keys by comparing upper-cased names. Writes edit that line list
 * and save it back with WriteFileAtomically. Between calls only the file name, the access mode and
 * the open flag are kept; no read or write looks at the open flag. WriteString and WriteChanges
 * both place keys through SetKeyLine, so single and batched writes lay out the file the same way.
 */
#include "foundation/ini_manager.h"

#include "foundation/code_page.h"
#include "foundation/file_io.h"
#include "foundation/ini_image.h"
#include "foundation/ini_values.h"
#include "foundation/program_folder.h"

#include <optional>

namespace ov::foundation {
namespace {

// The file as lines, with the position of each section and key, re-read on every call.
class ProfileFile
{
public:
    // A missing file leaves an empty but writable line list, so the first write creates the file.
    // An unreadable, compressed or NUL-holding file leaves the list empty and marks it unwritable,
    // so Save returns false.
    explicit ProfileFile(const QString& path)
    {
        // Never replace a file that could not be read. A profile file is plain text: a zlib
        // stream (whole or damaged) or bytes with NUL in them are not one.
        const TSettingsFile file = ReadSettingsFile(path);
        if (file.State == SettingsFileState::Missing)
            return;
        if (file.State != SettingsFileState::Readable || file.Compressed || file.Content.contains('\0')) {
            writable_ = false;
            return;
        }
        // DecodeSystemCodePage fills utf8_, which Save passes back to EncodeSystemCodePage so the
        // file keeps its encoding.
        lines_ = SplitLines(DecodeSystemCodePage(file.Content, &utf8_));
    }

    // [header, end) line range of the first section of that name; header -1 when absent.
    std::pair<qsizetype, qsizetype> SectionRange(const QString& section) const
    {
        // Both sides are upper-cased, so "[Main]" matches "main". Only the first section of that
        // name is found; later ones with the same name are never reached.
        const QString wanted = section.toUpper();
        for (qsizetype i = 0; i < lines_.size(); ++i) {
            const auto name = ProfileHeaderName(lines_[i]);
            if (!name || name->toUpper() != wanted)
                continue;
            qsizetype end = i + 1;
            while (end < lines_.size() && !ProfileHeaderName(lines_[end]))
                ++end;
            return {i, end};
        }
        return {-1, -1};
    }

    // Searches only the lines after the header of the first matching section. Returns the index
    // into Lines() of the first key of that name, or -1 when the section or the key is absent.
    qsizetype KeyLine(const QString& section, const QString& key) const
    {
        const auto [begin, end] = SectionRange(section);
        if (begin < 0)
            return -1;
        const QString wanted = key.toUpper();
        for (qsizetype i = begin + 1; i < end; ++i) {
            const auto name = ProfileKeyName(lines_[i]);
            if (name && name->toUpper() == wanted)
                return i;
        }
        return -1;
    }

    QStringList& Lines() { return lines_; }
    const QStringList& Lines() const { return lines_; }

    // Every line, the last included, is followed by CRLF. The file is written with CRLF line ends
    // whatever it held before, and an empty list writes an empty file.
    bool Save(const QString& path, FileAccess access) const
    {
        if (!writable_)
            return false;
        QString text;
        for (const QString& line : lines_)
            text += line + QLatin1String("\r\n");
        return WriteFileAtomically(path, EncodeSystemCodePage(text, utf8_), access);
    }

private:
    QStringList lines_;
    bool utf8_ = false;
    // False only when a present file could not be taken as plain text.
    bool writable_ = true;
};

} // namespace

TINIManager::TINIManager() : FileName(DefaultSettingsPath()) {}

TINIManager::TINIManager(const QString& fileName) : FileName(fileName) {}

TINIManager::~TINIManager()
{
    Close();
}

bool TINIManager::Open()
{
    if (open_)
        return true;
    // Open only records whether a file name is set. No file is read here, and reads and writes do
    // not depend on it.
    open_ = !FileName.isEmpty();
    return open_;
}

void TINIManager::Close()
{
    open_ = false;
}

QString TINIManager::ReadString(const QString& section, const QString& key, const QString& def) const
{
    // The file is parsed afresh on each read, so changes made on disk between calls are seen. An
    // absent section or key yields def.
    const ProfileFile file(FileName);
    const qsizetype line = file.KeyLine(section, key);
    return line < 0 ? def : ProfileValue(file.Lines()[line]);
}

int TINIManager::ReadInteger(const QString& section, const QString& key, int def, int min, int max) const
{
    // ReadString gets no default, so a missing key parses an empty string, which ParseInteger
    // rejects, giving def. A value outside the given bounds also gives def.
    const auto value = ParseInteger(ReadString(section, key));
    return value ? ApplyIniBounds(*value, def, min, max) : def;
}

bool TINIManager::ReadBool(const QString& section, const QString& key, bool def) const
{
    const auto value = ParseInteger(ReadString(section, key));
    return value ? *value != 0 : def;
}

double TINIManager::ReadFloat(const QString& section, const QString& key, double def) const
{
    // The file is read once for the existence check and again by ReadString. A missing key returns
    // def without parsing.
    if (!ValueExists(section, key))
        return def;
    return ParseFloat(ReadString(section, key)).value_or(def);
}

QDateTime TINIManager::ReadDateTime(const QString& section, const QString& key, const QDateTime& def) const
{
    // A missing key gives an empty string, which is shorter than 14 characters and yields def.
    return ParseDateTime14(ReadString(section, key)).value_or(def);
}

namespace {

// An existing key's line is rewritten as name, "=", value, dropping any spacing or quotes it had.
// A missing section is appended, with the caller's spelling, at the end of the file together with
// the key.
void SetKeyLine(ProfileFile& file, const QString& section, const QString& key, const QString& value)
{
    QStringList& lines = file.Lines();
    const QString newLine = key + QLatin1Char('=') + value;
    const qsizetype existing = file.KeyLine(section, key);
    if (existing >= 0) {
        // Keep the key's stored spelling.
        lines[existing] = *ProfileKeyName(lines[existing]) + QLatin1Char('=') + value;
        return;
    }
    const auto [begin, end] = file.SectionRange(section);
    if (begin < 0) {
        lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        lines.append(newLine);
        return;
    }
    // After the section's last key, so that comments and blank lines below it stay put.
    qsizetype at = begin + 1;
    // at starts just under the header, so a section without keys gets the new key as its first
    // line. Example: header at 3, keys at 4 and 5, a comment at 6 gives at = 6, and the key goes
    // in before the comment.
    for (qsizetype i = begin + 1; i < end; ++i) {
        if (ProfileKeyName(lines[i]))
            at = i + 1;
    }
    lines.insert(at, newLine);
}

} // namespace

bool TINIManager::WriteString(const QString& section, const QString& key, const QString& value)
{
    // All three texts are checked before the file is read, so a refused write leaves the file
    // untouched.
    if (FileName.isEmpty() || !IsStorableIniText(section) || !IsStorableIniText(key) ||
        !IsStorableIniText(value))
        return false;
    ProfileFile file(FileName);
    SetKeyLine(file, section, key, value);
    return file.Save(FileName, Access);
}

bool TINIManager::WriteChanges(const QList<TIniChange>& changes)
{
    if (FileName.isEmpty())
        return false;
    // Every change is checked before the file is read, so one bad text refuses the whole batch and
    // nothing is written.
    for (const TIniChange& change : changes) {
        if (!IsStorableIniText(change.Section) || !IsStorableIniText(change.Key) ||
            (change.Value && !IsStorableIniText(*change.Value)))
            return false;
    }
    ProfileFile file(FileName);
    // Changes apply in list order to one line list: a later set of the same key overwrites an
    // earlier one, and a removal after a set removes the line just set.
    for (const TIniChange& change : changes) {
        if (change.Value) {
            SetKeyLine(file, change.Section, change.Key, *change.Value);
        } else if (const qsizetype line = file.KeyLine(change.Section, change.Key); line >= 0) {
            file.Lines().removeAt(line);
        }
    }
    // One Save covers the batch. It still fails on an unwritable file when no change altered
    // anything.
    return file.Save(FileName, Access);
}

bool TINIManager::WriteInteger(const QString& section, const QString& key, int value)
{
    return WriteString(section, key, QString::number(value));
}

bool TINIManager::WriteBool(const QString& section, const QString& key, bool value)
{
    // "1" and "0" read back through ParseInteger in ReadBool.
    return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TINIManager::WriteFloat(const QString& section, const QString& key, double value)
{
    return WriteString(section, key, FormatFloat(value));
}

bool TINIManager::WriteDateTime(const QString& section, const QString& key, const QDateTime& value)
{
    return WriteString(section, key, FormatDateTime14(value));
}

QStringList TINIManager::ReadSections() const
{
    const ProfileFile file(FileName);
    QStringList names;
    // Sections are listed in file order with their first spelling; later headers differing only in
    // letter case are skipped. The duplicate check scans the list found so far for each header.
    for (const QString& line : file.Lines()) {
        if (const auto name = ProfileHeaderName(line)) {
            bool seen = false;
            for (const QString& n : names)
                seen = seen || n.compare(*name, Qt::CaseInsensitive) == 0;
            if (!seen)
                names.append(*name);
        }
    }
    return names;
}

QStringList TINIManager::ReadSection(const QString& section) const
{
    const ProfileFile file(FileName);
    const auto [begin, end] = file.SectionRange(section);
    QStringList keys;
    // The begin >= 0 test in the loop condition makes an absent section yield an empty list.
    for (qsizetype i = begin + 1; begin >= 0 && i < end; ++i) {
        if (const auto key = ProfileKeyName(file.Lines()[i]))
            keys.append(*key);
    }
    return keys;
}

bool TINIManager::SectionExists(const QString& section) const
{
    return ProfileFile(FileName).SectionRange(section).first >= 0;
}

bool TINIManager::ValueExists(const QString& section, const QString& key) const
{
    return ProfileFile(FileName).KeyLine(section, key) >= 0;
}

void TINIManager::EraseSection(const QString& section)
{
    ProfileFile file(FileName);
    const auto [begin, end] = file.SectionRange(section);
    if (begin < 0)
        return;
    // Removes the header and every line up to the next header, comments and blank lines included.
    // The result of Save is dropped.
    file.Lines().remove(begin, end - begin);
    file.Save(FileName, Access);
}

bool TINIManager::DeleteKey(const QString& section, const QString& key)
{
    ProfileFile file(FileName);
    const qsizetype line = file.KeyLine(section, key);
    // A key that is not there counts as deleted: true is returned without writing, even for an
    // unwritable file.
    if (line < 0)
        return true;
    file.Lines().removeAt(line);
    return file.Save(FileName, Access);
}

} // namespace ov::foundation
