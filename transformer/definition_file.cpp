/*
 * Loads a definition file once into a list of lines plus the line span of each section header, and
 * answers every read from that snapshot. Each lookup scans those spans for the first
 * case-insensitive match, so a later repeat of a section or key is never reached. AppendSection
 * works on the file on disk rather than on a loaded object: it rereads the lines, adds a header
 * and key lines, and replaces the whole file.
 */
#include "transformer/definition_file.h"

#include "foundation/code_page.h"
#include "foundation/ini_image.h"
#include "foundation/ini_values.h"

#include <QFileInfo>

#include <optional>

namespace ov::transformer {
namespace {

using foundation::TrimBlanks;

struct Decoded
{
    QStringList Lines;
    // Set by DecodeSystemCodePage. AppendSection hands it back to EncodeSystemCodePage so the
    // rewritten text is encoded the same way as the text that was read.
    bool Utf8 = false;
};

std::optional<Decoded> ReadLines(const QString& path)
{
    // A definition file is plain text: a zlib stream (whole or damaged) or bytes with NUL in
    // them are not one, and are never rewritten.
    const foundation::TSettingsFile file = foundation::ReadSettingsFile(path);
    if (file.State != foundation::SettingsFileState::Readable || file.Compressed ||
        file.Content.contains('\0'))
        return std::nullopt;
    Decoded d;
    d.Lines = foundation::SplitLines(foundation::DecodeSystemCodePage(file.Content, &d.Utf8));
    return d;
}

} // namespace

TDefinitionFile TDefinitionFile::Read(const QString& path)
{
    TDefinitionFile file;
    auto decoded = ReadLines(path);
    if (!decoded)
        return file;
    file.readable_ = true;
    file.lines_ = std::move(decoded->Lines);
    for (qsizetype i = 0; i < file.lines_.size(); ++i) {
        if (const auto name = foundation::ProfileHeaderName(file.lines_[i])) {
            // Each header ends the previous section at its own line. A new section first runs to
            // the end of the file, and lines before the first header belong to no section.
            if (!file.sections_.isEmpty())
                file.sections_.last().End = i;
            file.sections_.append({*name, i, file.lines_.size()});
        }
    }
    return file;
}

const TDefinitionFile::Section* TDefinitionFile::Find(const QString& section) const
{
    for (const Section& s : sections_) {
        if (s.Name.compare(section, Qt::CaseInsensitive) == 0)
            return &s;
    }
    return nullptr;
}

QStringList TDefinitionFile::Sections() const
{
    QStringList names;
    for (const Section& s : sections_) {
        // A name is listed only where Find returns this very entry, which is its first occurrence.
        // Headers [A], [b], [a] list A and b.
        if (Find(s.Name) == &s)
            names.append(s.Name);
    }
    return names;
}

bool TDefinitionFile::SectionExists(const QString& section) const
{
    return Find(section) != nullptr;
}

qsizetype TDefinitionFile::KeyLine(const QString& section, const QString& key) const
{
    const Section* s = Find(section);
    if (!s)
        return -1;
    // Begin is the header line itself, so the scan starts below it and stops before the next
    // header.
    for (qsizetype i = s->Begin + 1; i < s->End; ++i) {
        const auto name = foundation::ProfileKeyName(lines_[i]);
        if (name && name->compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QStringList TDefinitionFile::Keys(const QString& section) const
{
    QStringList keys;
    if (const Section* s = Find(section)) {
        for (qsizetype i = s->Begin + 1; i < s->End; ++i) {
            if (const auto name = foundation::ProfileKeyName(lines_[i]))
                keys.append(*name);
        }
    }
    return keys;
}

bool TDefinitionFile::ValueExists(const QString& section, const QString& key) const
{
    return KeyLine(section, key) >= 0;
}

QString TDefinitionFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const qsizetype line = KeyLine(section, key);
    return line < 0 ? def : foundation::ProfileValue(lines_[line]);
}

bool TDefinitionFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    // A missing key reads as empty text and goes through the same parsing as a present one.
    const auto value = foundation::ParseInteger(ReadString(section, key));
    return value ? *value != 0 : def;
}

double TDefinitionFile::ReadFloat(const QString& section, const QString& key, double def) const
{
    // Checking first means a missing key gives def without any text being parsed.
    if (!ValueExists(section, key))
        return def;
    return foundation::ParseFloat(ReadString(section, key)).value_or(def);
}

QStringList TDefinitionFile::KeyLines(const QString& section) const
{
    QStringList lines;
    if (const Section* s = Find(section)) {
        for (qsizetype i = s->Begin + 1; i < s->End; ++i) {
            // Only lines that ProfileKeyName accepts are copied, trimmed; other lines inside the
            // section are left out.
            if (foundation::ProfileKeyName(lines_[i]))
                lines.append(TrimBlanks(lines_[i]));
        }
    }
    return lines;
}

QString TDefinitionFile::KeyOfLine(const QString& line)
{
    return foundation::ProfileKeyName(line).value_or(QString());
}

bool TDefinitionFile::AppendSection(const QString& path, const QString& section, const QStringList& keyLines,
                                    foundation::FileAccess access)
{
    // Every text is checked before the file is read or written, so a rejected call leaves the file
    // unchanged.
    if (!foundation::IsStorableIniText(section))
        return false;
    for (const QString& line : keyLines) {
        if (!foundation::IsStorableIniText(line))
            return false;
    }
    Decoded decoded;
    // A missing file starts from no lines. An existing file that is unreadable, compressed or
    // holds a zero byte is never overwritten.
    if (QFileInfo::exists(path)) {
        auto read = ReadLines(path);
        if (!read)
            return false;
        decoded = std::move(*read);
    }
    decoded.Lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
    decoded.Lines += keyLines;
    QString text;
    // Every line, the last one included, ends with CR LF.
    for (const QString& line : decoded.Lines)
        text += line + QLatin1String("\r\n");
    return foundation::WriteFileAtomically(path, foundation::EncodeSystemCodePage(text, decoded.Utf8),
                                           access);
}

} // namespace ov::transformer
