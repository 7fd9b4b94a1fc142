#pragma once
// Where the program folder is: the folder named by the environment variable OVCTM_HOME (tests and
// side-by-side installations use it), else the folder the build was configured with
// (OV_PROGRAM_FOLDER, /var/lib/ovsuite in the Debian packages), else the folder of the running
// executable.

#include <QString>

namespace ov::foundation {

// The program folder, without a trailing separator.
QString ProgramFolder();

// Full path of the running executable (from /proc/self/exe).
QString ExecutablePath();

// The program folder plus the executable's file name with its extension replaced by `extension`
// (for example ".ini"): the default file of a settings store.
QString DefaultSettingsPath(const QString& extension = QStringLiteral(".ini"));

// The executable's file name without its extension ("ovctm").
QString ExecutableBaseName();

// The main settings file, "ovctm.ini" in the program folder, whichever program asks.
QString MainSettingsPath();
// The same for another program folder.
QString MainSettingsPath(const QString& programFolder);

} // namespace ov::foundation
