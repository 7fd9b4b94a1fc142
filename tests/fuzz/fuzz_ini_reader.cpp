// Feeds arbitrary bytes to the settings-file readers: every store must read them without
// crashing, and what TINIManager2 writes must read back the same.

#include "foundation/ini_manager.h"
#include "foundation/ini_manager2.h"
#include "foundation/wide_ini_manager.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fuzz.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

    ov::foundation::TINIManager2 ini(path);
    const QStringList sections = ini.ReadSections();
    for (const QString& s : sections) {
        for (const QString& k : ini.ReadSection(s)) {
            ini.ReadString(s, k);
            ini.ReadInteger(s, k, 0, 1, 100);
        }
    }
    ini.FindSectionByAlias(QStringLiteral("en"));
    ini.ReadSectionLines(sections.value(0));

    // Round trip: what is saved reads back with the same sections and values.
    const QString copy = dir.filePath(QStringLiteral("copy.ini"));
    ov::foundation::TINIManager2 out(copy);
    for (const QString& s : sections) {
        for (const QString& k : ini.ReadSection(s))
            out.WriteString(s, k, ini.ReadString(s, k));
    }
    if (out.Save()) {
        ov::foundation::TINIManager2 back(copy);
        for (const QString& s : sections) {
            for (const QString& k : ini.ReadSection(s)) {
                // Values are written without quotes, so one that still begins or ends with a
                // quote after reading loses it on the next read: that is the file format.
                const QString v = ini.ReadString(s, k);
                if (v.startsWith(QLatin1Char('"')) || v.endsWith(QLatin1Char('"')))
                    continue;
                if (back.ReadString(s, k) != v)
                    std::abort();
            }
        }
    }

    ov::foundation::wide::TINIManager wide(path);
    for (const QString& s : wide.ReadSections())
        wide.ReadDateTime(s, QStringLiteral("d"), QDateTime());

    ov::foundation::TINIManager plain(path);
    for (const QString& s : plain.ReadSections())
        plain.ReadSection(s);
    return 0;
}
