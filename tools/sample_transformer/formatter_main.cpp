// The sample Transformer's Formatter: maps the Grabber's QC results through the document's
// mapping rows (instruments, lots, tests) and writes one standard-format file per input file into
// the output folder (docs/standard-format.md), named after the input file with ".txt" appended.
// Each file is written under a hidden temporary name and renamed over the final name at the end,
// so a repeated run of the same input replaces the earlier output whole.
//
// Codes without a mapping row are reported once each as TV; lines (the configuration they need);
// such results are left out. Unless the run is in silent mode, a run that needs configuration
// writes no output at all: the same input is transformed again once the configuration is
// complete. Log lines: TV;, OF; and OC; per output file, OC;0 when nothing was written, MM; for
// results left out, EE; for what went wrong. It looks for the stop file between results; a
// stopped Formatter leaves no output behind.

#include "tools/sample_transformer/sample_run.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdio>
#include <memory>
#include <vector>

#include <stdio.h>

namespace st = ov::sample_transformer;

namespace {

// A field of a standard-format line: the separator and line breaks cannot appear inside one.
QString Cell(QString text)
{
    text.replace(QLatin1Char('|'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.trimmed();
}

bool EnabledFlag(const QString* codes)
{
    // The enabled flag is the last cell of a row's codes.
    return codes && codes->section(QLatin1Char(';'), -1).trimmed() == QLatin1String("Y");
}

struct TOutput
{
    QString FinalPath;
    QString TempPath;
    std::unique_ptr<QFile> File;
    qint64 Count = 0;
    bool Failed = false;
};

// "MM/DD/YYYY[_hh:mm:ss]" as 14 digits; empty text gives an empty bound.
bool Bound(const QString& text, QTime defaultTime, QString& out)
{
    out.clear();
    if (text.isEmpty())
        return true;
    const auto when = st::ParseDocumentDate(text, defaultTime);
    if (!when)
        return false;
    out = when->toString(QStringLiteral("yyyyMMddHHmmss"));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    ov::transformer::TXMLManager manager;
    const auto document = st::OpenRunDocument(argc, argv, manager);
    if (!document)
        return 2;
    const st::TRunDocument& d = *document;
    st::TRunLog log(d.LogPath);
    st::TStopWatch stop(d.StopPath);
    manager.LoadMappings();

    QString from;
    QString to;
    if (!Bound(d.DateStart, QTime(0, 0, 0), from) || !Bound(d.DateEnd, QTime(23, 59, 59), to)) {
        log.Line("EE;", st::Message(d, QStringLiteral("BAD_DATE_RANGE"),
                                    QStringLiteral("The date range \"%1\" to \"%2\" is not valid"),
                                    {d.DateStart, d.DateEnd}));
        return 1;
    }
    if (d.OutputFolder.isEmpty() || !QFileInfo(d.OutputFolder).isDir()) {
        log.Line("EE;",
                 st::Message(d, QStringLiteral("NO_OUTPUT_FOLDER"),
                             QStringLiteral("The output folder \"%1\" does not exist"), {d.OutputFolder}));
        return 1;
    }
    QFile work(st::WorkFilePath(d));
    if (!work.open(QIODevice::ReadOnly)) {
        log.Line("EE;", st::Message(d, QStringLiteral("NO_GRABBED"),
                                    QStringLiteral("The Grabber left no results to format")));
        return 1;
    }

    std::vector<TOutput> outputs;
    TOutput* current = nullptr;
    const auto closeCurrent = [&] {
        if (!current)
            return;
        if (!current->File->flush())
            current->Failed = true;
        current->File->close();
        if (current->Count == 0) {
            QFile::remove(current->TempPath);
            outputs.pop_back();
        }
        current = nullptr;
    };

    QSet<QString> configurationLines;
    const auto needs = [&](const QString& line) {
        // Bounded: a file full of new codes names the first thousand.
        if (configurationLines.size() < 1000 && !configurationLines.contains(line)) {
            configurationLines.insert(line);
            log.Line("TV;", line);
        }
    };
    qint64 disabled = 0;
    qint64 outsideRange = 0;
    bool stopped = false;

    while (!work.atEnd()) {
        if (stop.Requested()) {
            stopped = true;
            break;
        }
        const auto item = st::ParseWorkLine(work.readLine(1 << 20));
        if (!item)
            continue;
        const QStringList& f = item->second;
        if (item->first == QLatin1Char('F')) {
            closeCurrent();
            const QString name = QFileInfo(f[0]).fileName() + QStringLiteral(".txt");
            TOutput output;
            output.FinalPath = d.OutputFolder + name;
            output.TempPath = d.OutputFolder + QLatin1Char('.') + name + QStringLiteral(".part");
            output.File = std::make_unique<QFile>(output.TempPath);
            if (!output.File->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                log.Line("EE;", st::Message(d, QStringLiteral("CANNOT_WRITE"),
                                            QStringLiteral("%1 cannot be written"), {output.FinalPath}));
                continue;
            }
            outputs.push_back(std::move(output));
            current = &outputs.back();
            continue;
        }
        if (!current)
            continue;
        const QString &instrument = f[0], &lotCode = f[1], &level = f[2], &test = f[3], &value = f[4],
                      &when = f[6], &op = f[7], &comment = f[8];

        const auto inst = manager.FindInstrument(instrument);
        const auto lot = manager.FindLot(lotCode);
        if (!inst)
            needs(QStringLiteral("QCHARBORINST;") + instrument);
        if (!lot)
            needs(QStringLiteral("QCHARBORLOT;") + lotCode);
        if (!inst)
            continue;
        const QString testKey = inst->Code1 + QLatin1Char(';') + inst->Code2 + QLatin1Char(';') + test;
        const auto tst = manager.FindTest(testKey);
        if (!tst) {
            needs(QStringLiteral("QCHARBORTEST;") + testKey);
            continue;
        }
        if (!lot)
            continue;
        if (!EnabledFlag(manager.Instruments().Find(instrument)) || lot->Enabled != QLatin1String("Y") ||
            tst->Enabled != QLatin1String("Y")) {
            ++disabled;
            continue;
        }
        if ((!from.isEmpty() && when < from) || (!to.isEmpty() && when > to)) {
            ++outsideRange;
            continue;
        }
        const QStringList cells = {QStringLiteral("Point"),
                                   when,
                                   QStringLiteral("1"),
                                   lot->Field2.isEmpty() ? level : lot->Field2,
                                   inst->Code2,
                                   lot->LotCode,
                                   tst->Codes[0],
                                   tst->Codes[2],
                                   inst->Code1,
                                   tst->Codes[3],
                                   tst->Codes[1],
                                   tst->Codes[4],
                                   op,
                                   comment,
                                   QString(),
                                   value};
        QString line;
        for (const QString& cell : cells)
            line += Cell(cell) + QLatin1Char('|');
        const QByteArray bytes = line.toUtf8() + "\r\n";
        if (current->File->write(bytes) != bytes.size())
            current->Failed = true;
        ++current->Count;
    }
    closeCurrent();
    work.close();

    const bool withheld = !configurationLines.isEmpty() && !d.Silent;
    if (stopped || withheld) {
        for (const TOutput& output : outputs)
            QFile::remove(output.TempPath);
        QFile::remove(work.fileName());
        return 0;
    }
    int written = 0;
    for (TOutput& output : outputs) {
        if (output.Failed || ::rename(QFile::encodeName(output.TempPath).constData(),
                                      QFile::encodeName(output.FinalPath).constData()) != 0) {
            QFile::remove(output.TempPath);
            log.Line("EE;", st::Message(d, QStringLiteral("CANNOT_WRITE"),
                                        QStringLiteral("%1 cannot be written"), {output.FinalPath}));
            continue;
        }
        ++written;
        log.Line("OF;", output.FinalPath);
        log.Line("OC;", QString::number(output.Count));
    }
    if (written == 0)
        log.Line("OC;", QStringLiteral("0"));
    if (disabled > 0)
        log.Line("MM;",
                 st::Message(d, QStringLiteral("DISABLED_LEFT_OUT"),
                             QStringLiteral("%1 results were left out because their instrument, lot or test "
                                            "is disabled."),
                             {QString::number(disabled)}));
    if (outsideRange > 0)
        log.Line("MM;", st::Message(d, QStringLiteral("OUTSIDE_RANGE"),
                                    QStringLiteral("%1 results outside the date range were left out."),
                                    {QString::number(outsideRange)}));
    QFile::remove(work.fileName());
    return 0;
}
