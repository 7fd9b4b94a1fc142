#pragma once
// The system registry as the suite sees it on Linux: one INI file, "registry.ini" in the program
// folder, or the file that the environment variable OVCTM_REGISTRY names. A section is a full key
// path beginning with its root ("HKEY_LOCAL_MACHINE\SOFTWARE\Orvane Laboratories\QC Harbor"),
// a key of the section is a value name. Key paths and value names are found without regard to
// letter case, as the registry does.
//
// Example:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Orvane Laboratories\QC Harbor]
//   LanguageID=de

#include <QString>

namespace ov::foundation {

QString RegistryFilePath();

// Root "MACHINE" means HKEY_LOCAL_MACHINE, "USER" HKEY_CURRENT_USER (letter case ignored). An
// unknown root, a missing key or a missing value gives empty text.
QString ReadRegistryString(const QString& root, const QString& key, const QString& valueName);

// Writes a value (creating the file and key as needed). False for an unknown root or when the
// file cannot be written.
bool WriteRegistryString(const QString& root, const QString& key, const QString& valueName,
                         const QString& value);

} // namespace ov::foundation
