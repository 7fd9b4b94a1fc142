#include "foundation/program_folder.h"

#include <QDir>
#include <QFileInfo>

namespace ov::foundation {

QString ExecutablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString ProgramFolder()
{
    const QString home = qEnvironmentVariable("OVCTM_HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(QDir(home).absolutePath());
#ifdef OV_PROGRAM_FOLDER
    // An installed suite keeps its settings and logs in one folder of its own, apart from the
    // executables (which only root may change).
    return QStringLiteral(OV_PROGRAM_FOLDER);
#else
    return QFileInfo(ExecutablePath()).absolutePath();
#endif
}

QString ExecutableBaseName()
{
    const QString exe = QFileInfo(ExecutablePath()).fileName();
    const qsizetype dot = exe.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? exe.left(dot) : exe;
}

QString DefaultSettingsPath(const QString& extension)
{
    return ProgramFolder() + QLatin1Char('/') + ExecutableBaseName() + extension;
}

QString MainSettingsPath()
{
    return MainSettingsPath(ProgramFolder());
}

QString MainSettingsPath(const QString& programFolder)
{
    return programFolder + QStringLiteral("/ovctm.ini");
}

} // namespace ov::foundation
