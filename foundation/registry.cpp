/*
 * Maps registry reads and writes onto one INI file. The root word is resolved to a hive name, the
 * key path is trimmed of outer backslashes and joined to it as the section, and the value name is
 * trimmed. Each call opens the file again through TINIManager.
 */
#include "foundation/registry.h"

#include "foundation/ini_manager.h"
#include "foundation/program_folder.h"

namespace ov::foundation {
namespace {

QString RootName(const QString& root)
{
    // " machine" becomes HKEY_LOCAL_MACHINE; any other word gives empty text, which makes both
    // read and write refuse.
    const QString upper = root.trimmed().toUpper();
    if (upper == QLatin1String("MACHINE"))
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    if (upper == QLatin1String("USER"))
        return QStringLiteral("HKEY_CURRENT_USER");
    return {};
}

QString SectionOf(const QString& rootName, const QString& key)
{
    // Only outer backslashes go: "\SOFTWARE\Lab\" becomes "HKEY_LOCAL_MACHINE\SOFTWARE\Lab"; an
    // empty key gives "HKEY_LOCAL_MACHINE\".
    QString path = key.trimmed();
    while (path.startsWith(QLatin1Char('\\')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    return rootName + QLatin1Char('\\') + path;
}

} // namespace

QString RegistryFilePath()
{
    const QString path = qEnvironmentVariable("OVCTM_REGISTRY");
    // A non-empty environment value wins over the program folder.
    return path.isEmpty() ? ProgramFolder() + QStringLiteral("/registry.ini") : path;
}

QString ReadRegistryString(const QString& root, const QString& key, const QString& valueName)
{
    const QString rootName = RootName(root);
    if (rootName.isEmpty() || valueName.trimmed().isEmpty())
        return {};
    const TINIManager ini(RegistryFilePath());
    return ini.ReadString(SectionOf(rootName, key), valueName.trimmed());
}

bool WriteRegistryString(const QString& root, const QString& key, const QString& valueName,
                         const QString& value)
{
    const QString rootName = RootName(root);
    if (rootName.isEmpty() || valueName.trimmed().isEmpty())
        return false;
    TINIManager ini(RegistryFilePath());
    return ini.WriteString(SectionOf(rootName, key), valueName.trimmed(), value);
}

} // namespace ov::foundation
