/*
 * Implements the in-memory store. On first access EnsureLoaded reads and decodes the file into an
 * IniImage; reads and writes then work only on that image. Save serialises the image, deflates it
 * when Compressed is set and replaces the file atomically. Load records the file state and UTF-8
 * flag and clears refused_; Save checks both state_ and refused_ before writing. SetFileName and
 * Unload drop the image so the next access reloads.
 */
#include "foundation/ini_manager2.h"

#include "foundation/code_page.h"
#include "foundation/file_io.h"
#include "foundation/ini_values.h"
#include "foundation/program_folder.h"
#include "foundation/zlib_container.h"

namespace ov::foundation {

TINIManager2::TINIManager2() : fileName_(DefaultSettingsPath()) {}

TINIManager2::TINIManager2(const QString& fileName) : fileName_(fileName) {}

void TINIManager2::SetFileName(const QString& path)
{
    Unload();
    fileName_ = path;
}

// Static: it does not touch any store's image. Both out-parameters are optional, and the UTF-8
// flag of the decoded text is not kept.
QString TINIManager2::ReadFileText(const QString& path, bool* wasCompressed, SettingsFileState* state)
{
    const TSettingsFile file = ReadSettingsFile(path);
    if (wasCompressed)
        *wasCompressed = file.Compressed;
    if (state)
        *state = file.State;
    return DecodeSystemCodePage(file.Content);
}

bool TINIManager2::Load()
{
    // loaded_ is set first so EnsureLoaded does not load again. utf8_ and refused_ are reset so a
    // reload starts clean.
    loaded_ = true;
    image_.Clear();
    utf8_ = false;
    refused_ = false;
    const TSettingsFile file = ReadSettingsFile(fileName_);
    state_ = file.State;
    // Only Readable content is parsed. Missing leaves an empty image that Save may write;
    // Unreadable and Damaged leave an empty image that Save refuses.
    if (state_ == SettingsFileState::Readable)
        image_.Parse(DecodeSystemCodePage(file.Content, &utf8_), IniImage::Dialect::Classic);
    return true;
}

SettingsFileState TINIManager2::FileState()
{
    EnsureLoaded();
    return state_;
}

void TINIManager2::Unload()
{
    loaded_ = false;
    image_.Clear();
}

void TINIManager2::EnsureLoaded()
{
    if (!loaded_)
        Load();
}

bool TINIManager2::Save()
{
    EnsureLoaded();
    // Missing is not in this test, so the first Save of a new store creates the file.
    if (state_ == SettingsFileState::Unreadable || state_ == SettingsFileState::Damaged || refused_)
        return false;
    const QString text = image_.Serialize({WriteBlankValues, SortByKey, SortByValue});
    const QByteArray encoded = EncodeSystemCodePage(text, utf8_);
    const QByteArray data = Compressed ? Deflate(encoded, 1) : encoded;
    // An empty deflate result is taken as failure, so a compressed save never writes an empty
    // file.
    if (Compressed && data.isEmpty())
        return false;
    return WriteFileAtomically(fileName_, data, Access);
}

QStringList TINIManager2::ReadSections()
{
    EnsureLoaded();
    return image_.SectionNames();
}

QStringList TINIManager2::ReadSection(const QString& section)
{
    EnsureLoaded();
    return image_.KeyNames(section);
}

bool TINIManager2::SectionExists(const QString& section)
{
    EnsureLoaded();
    return image_.FindSection(section) >= 0;
}

bool TINIManager2::ValueExists(const QString& section, const QString& key)
{
    EnsureLoaded();
    return image_.Find(section, key) != nullptr;
}

QString TINIManager2::ReadString(const QString& section, const QString& key, const QString& def)
{
    EnsureLoaded();
    const TIniKeyRec* rec = image_.Find(section, key);
    return rec ? rec->Value : def;
}

int TINIManager2::ReadInteger(const QString& section, const QString& key, int def, int min, int max)
{
    // A missing key parses an empty string, which ParseInteger rejects, giving def.
    const auto value = ParseInteger(ReadString(section, key, QString()));
    if (!value)
        return def;
    return ApplyIniBounds(*value, def, min, max);
}

bool TINIManager2::ReadBool(const QString& section, const QString& key, bool def)
{
    // Only the exact text "1" is true. The default is passed as "1" or "0" so a missing key
    // returns def, while any other stored text, such as "2" or "true", reads as false.
    return ReadString(section, key, def ? QStringLiteral("1") : QStringLiteral("0")) == QLatin1String("1");
}

bool TINIManager2::WriteString(const QString& section, const QString& key, const QString& value)
{
    EnsureLoaded();
    if (!IsStorableIniText(section) || !IsStorableIniText(key) || !IsStorableIniText(value)) {
        // refused_ stays set until Load, so Save refuses the whole image, writes accepted earlier
        // included.
        refused_ = true;
        return false;
    }
    image_.Set(section, key, value);
    return true;
}

bool TINIManager2::WriteInteger(const QString& section, const QString& key, int value)
{
    return WriteString(section, key, QString::number(value));
}

bool TINIManager2::WriteBool(const QString& section, const QString& key, bool value)
{
    return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TINIManager2::EraseSection(const QString& section)
{
    EnsureLoaded();
    // A false result from BlankSection skips the save and returns true.
    if (!image_.BlankSection(section))
        return true;
    return Save();
}

bool TINIManager2::DeleteKey(const QString& section, const QString& key, bool saveNow)
{
    EnsureLoaded();
    // The result of BlankKey is not used. Without saveNow the change waits in the image for the
    // next Save.
    image_.BlankKey(section, key);
    return saveNow ? Save() : true;
}

QString TINIManager2::FindSectionByAlias(const QString& name)
{
    EnsureLoaded();
    // Example: a section named "Main|Primary" is returned for "primary". Section names are tried
    // in the order SectionNames gives them.
    const QString wanted = AsciiUpper(name);
    for (const QString& section : image_.SectionNames()) {
        const QStringList parts = section.split(QLatin1Char('|'));
        for (const QString& part : parts) {
            if (AsciiUpper(part) == wanted)
                return section;
        }
    }
    return {};
}

QStringList TINIManager2::ReadSectionLines(const QString& section) const
{
    QStringList result;
    const QString wanted = AsciiUpper(section);
    bool inside = false;
    // Reads the file on disk, not the image, so writes not yet saved are not seen. ReadFileText
    // decompresses when needed.
    for (const QString& raw : SplitLines(ReadFileText(fileName_))) {
        const QString line = TrimBlanks(raw);
        // A header needs at least one character between the brackets; "[]" is treated as an
        // ordinary line.
        if (line.size() > 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Any header after the matching section ends the scan, so only the first matching
            // section is read.
            if (inside)
                break;
            inside = AsciiUpper(TrimBlanks(line.mid(1, line.size() - 2))) == wanted;
            continue;
        }
        // The search starts at index 1, so a line whose only "=" is its first character is
        // skipped, while "a=1" is kept.
        if (inside && line.indexOf(QLatin1Char('='), 1) >= 1)
            result.append(line);
    }
    return result;
}

} // namespace ov::foundation
