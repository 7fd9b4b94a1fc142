// Feeds arbitrary bytes to the run log reader as a run log. Interpretation must survive every
// line (empty, short, invalid UTF-8, without its line end) and keep its own rules: every missing
// key has at least one detail, every tab of the tab list names a missing key, and the output file
// name is a bare name. The same bytes are also read as a Gen file.

#include "engine/missing_config.h"
#include "engine/run_log.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

using namespace ov::engine;

struct TCounted : TLogOutput
{
    void AddNote(const QString&) override { ++Notes; }
    void AddError(const QString&) override { ++Errors; }
    qint64 Notes = 0;
    qint64 Errors = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("OVTMTemp.log"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

    TLogSubject subject;
    subject.TransformerIndex = 1;
    subject.OutputFolder = QStringLiteral("/out/");
    subject.Utf8ToAnsi = size > 0 && (data[0] & 1);
    subject.TabNames = QStringLiteral("QCHARBORINST;QCHARBORTEST;QCHARBORLOT;");
    subject.TabCaptions = QStringLiteral("Instruments;Tests;Lots;");

    TCounted output;
    TMissingKeyList keys;
    TRunLogResult result;
    TLogReadOptions options;
    options.Viewer = size > 1 && (data[1] & 1);
    const bool seen = InterpretLog(subject, path, options, output, keys, result);
    if (seen != result.NeedsConfiguration || (result.ErrorsSeen && output.Errors == 0))
        std::abort();
    QSet<QString> keyTabs;
    for (const TMissingKey& key : keys.Keys()) {
        if (key.Details.isEmpty() || key.TransformerIndex != 1)
            std::abort();
        keyTabs.insert(key.Tab.toCaseFolded());
    }
    for (const QString& tab : result.Tabs) {
        if (!keyTabs.contains(tab.toCaseFolded()))
            std::abort();
    }
    if (result.OutputFileName.contains(QLatin1Char('/')) || result.OutputFileName == QLatin1String("..") ||
        result.OutputFileName == QLatin1String("."))
        std::abort();
    TabCaptions(result.Tabs, subject.TabNames, subject.TabCaptions);

    TRunLogResult errorsOnly;
    if (InterpretErrorsOnly(path, output, errorsOnly) != seen || errorsOnly.ErrorsSeen != result.ErrorsSeen)
        std::abort();

    for (const QString& section : ReadGenSections(path))
        MissingGenFor(section);
    return 0;
}
