/*
 * Reads resource texts from the Default section of a resources file, by default named after the
 * executable with ".resources" in the program folder. Until LoadResourceFile runs, every lookup
 * returns its default.
 */
#include "foundation/res_manager.h"

#include "foundation/ini_values.h"
#include "foundation/program_folder.h"

namespace ov::foundation {

TAppFont ParseAppFont(const QString& text)
{
    TAppFont font;
    if (text.isEmpty())
        return font;
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    // Text before "|" is the size and text after it is the name: "10|DejaVu Sans" gives size 10,
    // while a size of 20 falls outside 6 to 16 and keeps the default.
    const QString size = bar < 0 ? text : text.left(bar);
    const QString name = bar < 0 ? QString() : text.mid(bar + 1);
    const auto value = ParseInteger(size.trimmed());
    if (value && *value >= 6 && *value <= 16)
        font.Size = *value;
    if (!name.trimmed().isEmpty())
        font.Name = name.trimmed();
    return font;
}

void TResManager::LoadResourceFile(const QString& path)
{
    file_.SetFileName(path.isEmpty() ? DefaultSettingsPath(QStringLiteral(".resources")) : path);
    section_ = QStringLiteral("Default");
    loaded_ = true;
}

QString TResManager::Lookup(const QString& key, const QString& def)
{
    return loaded_ ? file_.ReadString(section_, key, def) : def;
}

TAppFont TResManager::AppFont()
{
    return ParseAppFont(Lookup(OV_DM_TEXT("rsAppFont", "").Key, QString()));
}

} // namespace ov::foundation
