// Feeds arbitrary bytes to the settings-file readers: every store must read them without
// crashing, what TINIManager2 writes must read back the same, a file that does not decompress is
// never rewritten, and a text with a line break is never written.

#include "foundation/code_page.h"
#include "foundation/ini_image.h"
#include "foundation/ini_manager.h"
#include "foundation/ini_manager2.h"
#include "foundation/ini_values.h"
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
    // Damaged (or over-large) compressed files read as nothing and are never replaced; nor is any
    // file by a write that holds a line break.
    const ov::foundation::SettingsFileState state = ini.FileState();
    if (state == ov::foundation::SettingsFileState::Damaged) {
        if (!sections.isEmpty() || ini.Save() || ov::foundation::wide::TINIManager(path).Save() ||
            ov::foundation::TINIManager(path).WriteString(QStringLiteral("S"), QStringLiteral("k"),
                                                          QStringLiteral("v")))
            std::abort();
    }
    {
        ov::foundation::TINIManager2 refusing(path);
        if (refusing.WriteString(sections.value(0), QStringLiteral("k"), QStringLiteral("v\r\n[x]")) ||
            refusing.Save())
            std::abort();
    }
    for (const QString& s : sections) {
        for (const QString& k : ini.ReadSection(s)) {
            ini.ReadString(s, k);
            ini.ReadInteger(s, k, 0, 1, 100);
        }
    }
    ini.FindSectionByAlias(QStringLiteral("en"));
    ini.ReadSectionLines(sections.value(0));

    // Round trip in memory (saving to disk flushes every time and would slow the fuzzer to a
    // crawl): what is serialised and encoded reads back with the same sections and values.
    // Values are written as they are, without quotes, so a value that still begins or ends with
    // a quote or a blank after reading loses it on the next read, and a key beginning with "["
    // whose value ends with "]" is written as a line that reads back as a section header: that
    // is the file format, so such entries are left out of the comparison.
    struct Entry
    {
        QString section, key, value;
    };
    QList<Entry> entries;
    for (const QString& s : sections) {
        for (const QString& k : ini.ReadSection(s)) {
            const QString v = ini.ReadString(s, k);
            if (v.startsWith(QLatin1Char('"')) || v.endsWith(QLatin1Char('"')) ||
                v != ov::foundation::TrimBlanks(v) ||
                (k.startsWith(QLatin1Char('[')) && v.endsWith(QLatin1Char(']'))))
                continue;
            entries.append({s, k, v});
        }
    }
    ov::foundation::IniImage image;
    for (const Entry& e : entries)
        image.Set(e.section, e.key, e.value);
    const QByteArray bytes = ov::foundation::EncodeSystemCodePage(image.Serialize({}));
    ov::foundation::IniImage back;
    back.Parse(ov::foundation::DecodeSystemCodePage(bytes), ov::foundation::IniImage::Dialect::Classic);
    for (const Entry& e : entries) {
        const auto* rec = back.Find(e.section, e.key);
        if (!rec || rec->Value != e.value)
            std::abort();
    }

    ov::foundation::wide::TINIManager wide(path);
    for (const QString& s : wide.ReadSections())
        wide.ReadDateTime(s, QStringLiteral("d"), QDateTime());

    ov::foundation::TINIManager plain(path);
    for (const QString& s : plain.ReadSections())
        plain.ReadSection(s);
    return 0;
}
