// ov_service_files FOLDER: writes the systemd unit "OVRTDA.service" and the polkit rule of the
// packaged service (the paths of the Debian packages) into FOLDER, from the same functions that
// `ovdamgrsvc /INSTALL` uses.

#include "acquisition_manager/service_manager.h"
#include "foundation/file_io.h"

#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace ov::acquisition_manager;
    if (argc != 2) {
        std::fprintf(stderr, "usage: ov_service_files FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString unit =
        folder + QStringLiteral("/") + QLatin1String(kServiceName) + QStringLiteral(".service");
    const QString rule = folder + QStringLiteral("/") + QLatin1String(kPolkitRuleFile);
    if (!QDir().mkpath(folder) ||
        !ov::foundation::WriteFileAtomically(unit, ServiceUnitText(PackagedServiceLocation()).toUtf8()) ||
        !ov::foundation::WriteFileAtomically(rule, ServicePolkitRuleText().toUtf8())) {
        std::fprintf(stderr, "ov_service_files: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
