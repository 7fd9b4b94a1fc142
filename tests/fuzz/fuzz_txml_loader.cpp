// Feeds arbitrary bytes to the TXML readers. The bytes are the document and, at the same time,
// the Gen database beside it (a seed can hide Gen sections in an XML comment). Whatever loads must
// survive every lookup, the summary and a translation, and what is saved must load again and
// settle: saving the reloaded document gives the same text as saving it once more.

#include "foundation/ini_manager2.h"
#include "transformer/txml_document.h"
#include "transformer/txml_manager.h"
#include "transformer/txml_summary.h"
#include "transformer/txml_translate.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

using namespace ov::transformer;

void WriteFile(const QString& path, const uint8_t* data, size_t size)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
}

// Looks every row's key up (at most a few hundred), plus keys that are not there.
void ExerciseLookups(TXMLManager& manager)
{
    manager.LoadMappings();
    int budget = 200;
    for (const auto* list : {&manager.Lots(), &manager.Instruments(), &manager.Tests(), &manager.Quals(),
                             &manager.SpecialCases()}) {
        for (const auto& entry : list->Entries()) {
            if (--budget < 0)
                break;
            // The first row with a key is the one found, so a found row's key finds its codes.
            if (list == &manager.Lots() && !manager.FindLot(entry.Key))
                std::abort();
            manager.FindInstrument(entry.Key);
            manager.FindTest(entry.Key);
            manager.FindQual(entry.Key);
            manager.FindSpecialCase(entry.Key);
        }
    }
    manager.FindLot(QString());
    manager.FindSpecialCase(QStringLiteral("NO_LOT"));
    for (const char* lot : {"1001", "", "x"}) {
        const auto gen =
            manager.FindGen(QStringLiteral("ANA1"), QStringLiteral("LAB1"), QString::fromLatin1(lot),
                            QStringLiteral("GLU"), QStringLiteral("20240601000000"));
        if (gen && (*gen < 0 || *gen > 99))
            std::abort();
    }
    manager.GenEntries();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Saves flush to disk; on a memory file system that costs nothing, so runs stay fast. The
    // folder lives for one input only: libFuzzer ends without running static destructors.
    const QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                ? QStringLiteral("/dev/shm/fuzz_txml-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/fuzz_txml-XXXXXX"));
    if (!dir.isValid())
        return 0;
    const QString txmlr = dir.filePath(QStringLiteral("lang.txmlr"));
    {
        ov::foundation::TINIManager2 ini(txmlr);
        const QString section = QStringLiteral("fr|Francais");
        ini.WriteString(section, QStringLiteral("tab_name__SETTINGS"), QStringLiteral("Reglages"));
        ini.WriteString(section, QStringLiteral("7_QCHARBORLOT_key"), QStringLiteral("Lot"));
        ini.WriteString(section, QStringLiteral("ro_8_QCHARBORLOT_2"), QStringLiteral("Un"));
        ini.Save();
    }
    const QString path = dir.filePath(QStringLiteral("fuzz.txml"));
    WriteFile(path, data, size);
    WriteFile(dir.filePath(QStringLiteral("GENPLACER_GDB")), data, size);

    TXmlDocument doc;
    if (!LoadDocument(doc, path, QStringLiteral("CONFIG")))
        return 0;

    TXMLManager manager(path);
    if (!manager.OpenDocument())
        std::abort(); // the same file loaded a moment ago
    manager.ReadRootAttribute(QStringLiteral("title"), true);
    ExerciseLookups(manager);
    ReadTxmlSummary(path);

    TTxmlTranslator translator;
    TTranslatedTabs tabs;
    translator.TranslateDocument(doc.Root(), QStringLiteral("FR"), txmlr, QString(), tabs);

    // Round trip: the saved document loads again (as both forms) and its text settles.
    const QString copy = dir.filePath(QStringLiteral("copy.txml"));
    for (const bool compressed : {true, false}) {
        if (!SaveDocument(doc, copy, compressed))
            std::abort();
        TXmlDocument once;
        if (!LoadDocument(once, copy, QStringLiteral("CONFIG")))
            std::abort();
        const QByteArray first = SerializeDocument(once);
        if (!SaveDocument(once, copy, compressed))
            std::abort();
        TXmlDocument twice;
        if (!LoadDocument(twice, copy, QStringLiteral("CONFIG")))
            std::abort();
        if (SerializeDocument(twice) != first)
            std::abort();
    }
    return 0;
}
