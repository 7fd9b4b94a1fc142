/*
 * Keeps one settings file as an in-memory IniImage that is loaded lazily: every read and write
 * first calls EnsureLoaded, so the first access parses the file. Writes change only the image
 * until Save serialises it and writes it atomically, as UTF-8 or as deflated system-code-page
 * text, then unloads, so the next access reads the file again. Two flags, unreadable_ set in Load
 * and refused_ set in WriteString, decide whether Save may replace the file at all.
 */
#include "foundation/wide_ini_manager.h"

#include "foundation/code_page.h"
#include "foundation/file_io.h"
#include "foundation/ini_values.h"
#include "foundation/program_folder.h"
#include "foundation/zlib_container.h"

namespace ov::foundation::wide {

TINIManager::TINIManager() : fileName_(DefaultSettingsPath()) {}

TINIManager::TINIManager(const QString& fileName) : fileName_(fileName) {}

void TINIManager::SetFileName(const QString& path)
{
    // Unloading first drops the image of the old file, so pending writes are never saved under the
    // new path.
    Unload();
    fileName_ = path;
}

QString TINIManager::DecodeText(const QByteArray& bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) {
        const QByteArray body = bytes.mid(2);
        // An odd byte count loses its last byte: the mark plus 5 bytes gives 2 characters.
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(body.constData()), body.size() / 2);
    }
    return DecodeSystemCodePage(bytes);
}

bool TINIManager::Load()
{
    loaded_ = true;
    image_.Clear();
    refused_ = false;
    const TSettingsFile file = ReadSettingsFile(fileName_);
    // Only Unreadable and Damaged block Save; any state other than Readable, these included,
    // leaves the image empty.
    unreadable_ = file.State == SettingsFileState::Unreadable || file.State == SettingsFileState::Damaged;
    if (file.State == SettingsFileState::Readable)
        image_.Parse(DecodeText(file.Content), IniImage::Dialect::Wide);
    // Load always returns true; a failed read shows only in unreadable_.
    return true;
}

void TINIManager::Unload()
{
    loaded_ = false;
    image_.Clear();
}

void TINIManager::EnsureLoaded()
{
    if (!loaded_)
        Load();
}

bool TINIManager::Save(const QString& errorText)
{
    // Loading before serialising means a Save with no earlier access writes the file's own content
    // back, not an empty image.
    EnsureLoaded();
    bool ok = false;
    if (!unreadable_ && !refused_) {
        const QString text = image_.Serialize({WriteBlankValues, SortByKey, SortByValue});
        // Compressed files hold system-code-page text deflated at level 1; Deflate returns empty
        // bytes on failure, which counts as a failed save.
        if (Compressed) {
            const QByteArray data = Deflate(EncodeSystemCodePage(text), 1);
            ok = !data.isEmpty() && WriteFileAtomically(fileName_, data, Access);
        } else {
            ok = WriteFileAtomically(fileName_, text.toUtf8(), Access);
        }
    }
    // Unloading even after a failure discards unsaved and refused writes, and the next Load clears
    // refused_.
    Unload();
    if (!ok && !errorText.isEmpty() && ShowError)
        ShowError(errorText);
    return ok;
}

QStringList TINIManager::ReadSections()
{
    EnsureLoaded();
    return image_.SectionNames();
}

QStringList TINIManager::ReadSection(const QString& section)
{
    EnsureLoaded();
    return image_.KeyNames(section);
}

bool TINIManager::SectionExists(const QString& section)
{
    EnsureLoaded();
    return image_.FindSection(section) >= 0;
}

bool TINIManager::ValueExists(const QString& section, const QString& key)
{
    EnsureLoaded();
    return image_.Find(section, key) != nullptr;
}

QString TINIManager::ReadString(const QString& section, const QString& key, const QString& def)
{
    EnsureLoaded();
    const TIniKeyRec* rec = image_.Find(section, key);
    return rec ? rec->Value : def;
}

int TINIManager::ReadInteger(const QString& section, const QString& key, int def, int min, int max)
{
    const auto value = ParseInteger(ReadString(section, key));
    return value ? ApplyWideIniBounds(*value, def, min, max) : def;
}

bool TINIManager::ReadBool(const QString& section, const QString& key, bool def)
{
    // The default becomes "1" or "0" so that a missing key yields it; any stored text other than
    // "1", such as "true", reads as false.
    return ReadString(section, key, def ? QStringLiteral("1") : QStringLiteral("0")) == QLatin1String("1");
}

double TINIManager::ReadFloat(const QString& section, const QString& key, double def)
{
    if (!ValueExists(section, key))
        return def;
    return ParseFloat(ReadString(section, key)).value_or(def);
}

QDateTime TINIManager::ReadDateTime(const QString& section, const QString& key, const QDateTime& def)
{
    return ParseDateTimeMdy(ReadString(section, key)).value_or(def);
}

bool TINIManager::WriteString(const QString& section, const QString& key, const QString& value)
{
    EnsureLoaded();
    // A refusal leaves the image unchanged but sets refused_, so every Save fails until a Load
    // resets the flag.
    if (!IsStorableIniText(section) || !IsStorableIniText(key) || !IsStorableIniText(value)) {
        refused_ = true;
        return false;
    }
    image_.Set(section, key, value);
    return true;
}

bool TINIManager::WriteInteger(const QString& section, const QString& key, int value)
{
    return WriteString(section, key, QString::number(value));
}

bool TINIManager::WriteBool(const QString& section, const QString& key, bool value)
{
    return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TINIManager::WriteFloat(const QString& section, const QString& key, double value)
{
    return WriteString(section, key, FormatFloat(value));
}

bool TINIManager::WriteDateTime(const QString& section, const QString& key, const QDateTime& value)
{
    return WriteString(section, key, FormatDateTimeMdy(value));
}

bool TINIManager::EraseSection(const QString& section)
{
    EnsureLoaded();
    // When BlankSection reports false, nothing is saved and the call still succeeds; otherwise the
    // whole store is saved and unloaded.
    if (!image_.BlankSection(section))
        return true;
    return Save();
}

bool TINIManager::DeleteKey(const QString& section, const QString& key, bool saveNow)
{
    EnsureLoaded();
    image_.BlankKey(section, key);
    // Without saveNow the blanked key lives only in the image until the next Save.
    return saveNow ? Save() : true;
}

} // namespace ov::foundation::wide
