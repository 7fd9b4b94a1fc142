// The sample Transformer's Grabber: reads the input capture files (one file, or every file of a
// folder), extracts the QC results of their ASTM E1394 messages and writes them to the work file
// for the Formatter. Log lines: EE; for records it cannot use (at most 100 per file), ND; for an
// input without QC results (when `write_ND` is "Y"), MM; for results left out, PF; per file.
// It looks for the stop file between records and ends early when it appears, leaving the stop
// file in place so that the Formatter is not started.

#include "tools/sample_transformer/astm_extractor.h"
#include "tools/sample_transformer/capture_reader.h"
#include "tools/sample_transformer/sample_run.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace st = ov::sample_transformer;

namespace {

constexpr int kMaxErrorsPerFile = 100;

// Maps each extractor problem kind to a message key and English default, filling %1 with the file
// name and %2 with the record number the grabber passed to Feed. Only kinds that need it add
// `p.Detail` as %3. A kind not handled here yields an empty text.
QString ProblemText(const st::TRunDocument& d, const st::TProblem& p, const QString& file)
{
    const QString n = QString::number(p.RecordNumber);
    switch (p.Kind) {
    case st::TProblemKind::OutsideMessage:
        return st::Message(
            d, QStringLiteral("OUTSIDE_MESSAGE"),
            QStringLiteral("%1: record %2 (%3) is not inside a message (no header record before it)"),
            {file, n, p.Detail});
    case st::TProblemKind::BadDelimiters:
        return st::Message(
            d, QStringLiteral("BAD_DELIMITERS"),
            QStringLiteral("%1: record %2: the header record declares no usable delimiters (%3); "
                           "its message is skipped"),
            {file, n, p.Detail});
    case st::TProblemKind::UnknownType:
        return st::Message(d, QStringLiteral("UNKNOWN_TYPE"),
                           QStringLiteral("%1: record %2: unknown record type %3"), {file, n, p.Detail});
    case st::TProblemKind::NoOrder:
        return st::Message(d, QStringLiteral("NO_ORDER"),
                           QStringLiteral("%1: record %2: a result record without an order record"),
                           {file, n});
    case st::TProblemKind::MissingFields:
        return st::Message(d, QStringLiteral("MISSING_FIELDS"),
                           QStringLiteral("%1: record %2: the result record has too few fields"), {file, n});
    case st::TProblemKind::NoTest:
        return st::Message(d, QStringLiteral("NO_TEST"),
                           QStringLiteral("%1: record %2: the result names no test"), {file, n});
    case st::TProblemKind::NoValue:
        return st::Message(d, QStringLiteral("NO_VALUE"),
                           QStringLiteral("%1: record %2: the result of test %3 has no value"),
                           {file, n, p.Detail});
    case st::TProblemKind::BadDate:
        return st::Message(d, QStringLiteral("BAD_DATE"),
                           QStringLiteral("%1: record %2: \"%3\" is not a valid result date and time"),
                           {file, n, p.Detail});
    case st::TProblemKind::NoInstrument:
        return st::Message(d, QStringLiteral("NO_INSTRUMENT"),
                           QStringLiteral("%1: record %2: the result names no instrument"), {file, n});
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    ov::transformer::TXMLManager manager;
    // OpenRunDocument has already printed its problem to standard error. The exit code 2 here is
    // kept apart from 1, which marks failures that are reported in the run log.
    const auto document = st::OpenRunDocument(argc, argv, manager);
    if (!document)
        return 2;
    const st::TRunDocument& d = *document;
    st::TRunLog log(d.LogPath);
    st::TStopWatch stop(d.StopPath);

    st::TExtractSettings settings;
    settings.SampleIdPattern.setPattern(d.Settings.value(QStringLiteral("QC_SAMPLE_ID_PATTERN")));
    settings.DefaultOperator = d.Settings.value(QStringLiteral("DEFAULT_OPERATOR")).trimmed();
    // A missing setting counts as "Y". Any value other than "N", ignoring case, keeps the filter
    // on; for example "no" upper-cases to "NO", which is not "N", so the setting stays true.
    settings.FinalResultsOnly =
        d.Settings.value(QStringLiteral("FINAL_RESULTS_ONLY"), QStringLiteral("Y")).toUpper() !=
        QLatin1String("N");
    // An empty pattern is a valid expression that matches any text, so it is refused here just
    // like an invalid one.
    if (settings.SampleIdPattern.pattern().isEmpty() || !settings.SampleIdPattern.isValid()) {
        log.Line("EE;", st::Message(d, QStringLiteral("BAD_PATTERN"),
                                    QStringLiteral(
                                        "The QC sample id pattern \"%1\" is not a valid regular expression"),
                                    {settings.SampleIdPattern.pattern()}));
        return 1;
    }

    // Truncating at start drops a previous run's results, even if this run stops early or finds no
    // input; an empty work file is then left behind.
    QFile work(st::WorkFilePath(d));
    if (!work.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        log.Line("EE;", st::Message(d, QStringLiteral("CANNOT_WRITE"), QStringLiteral("%1 cannot be written"),
                                    {work.fileName()}));
        return 1;
    }

    const QStringList inputs = st::InputFiles(d.Input);
    // With no input the loop below does nothing, yet the program still closes the empty work file
    // and returns 0.
    if (inputs.isEmpty())
        log.Line("EE;", st::Message(d, QStringLiteral("INPUT_NOT_FOUND"),
                                    QStringLiteral("No input file found at \"%1\""), {d.Input}));

    for (const QString& input : inputs) {
        if (stop.Requested())
            break;
        const QString name = QFileInfo(input).fileName();
        int errors = 0;
        // The count restarts for each file. Errors 1 to 100 are logged, the 101st logs one
        // MORE_ERRORS line instead, and from the 102nd on nothing is written.
        const auto error = [&](const QString& text) {
            if (++errors <= kMaxErrorsPerFile)
                log.Line("EE;", text);
            else if (errors == kMaxErrorsPerFile + 1)
                log.Line("EE;", st::Message(d, QStringLiteral("MORE_ERRORS"),
                                            QStringLiteral("%1: further errors of this file are not listed"),
                                            {name}));
        };

        st::TCaptureReader reader;
        // A file that cannot be opened gets neither an F line nor a PF line.
        if (!reader.Open(input)) {
            error(
                st::Message(d, QStringLiteral("CANNOT_READ"), QStringLiteral("%1 cannot be read"), {input}));
            continue;
        }
        // The F line comes before any R line of this file so the Formatter can attribute the
        // results. It is written even when the file yields no result.
        work.write(st::WorkLine(QLatin1Char('F'), {input}));
        st::TAstmExtractor extractor(settings);
        extractor.OnResult = [&](const st::TQcResult& r) {
            // The nine fields are in the order ParseWorkLine requires for an R line.
            work.write(st::WorkLine(QLatin1Char('R'), {r.Instrument, r.Lot, r.Level, r.Test, r.Value, r.Unit,
                                                       r.DateTime, r.Operator, r.Comment}));
        };
        extractor.OnProblem = [&](const st::TProblem& p) { error(ProblemText(d, p, name)); };

        // Every item the reader returns is counted, too-long ones included, so record numbers in
        // messages give the position in the file.
        qint64 number = 0;
        bool stopped = false;
        QByteArray record;
        for (;;) {
            // Checked before each record. TStopWatch limits the file check to one every 50 ms, so
            // this stays cheap.
            if (stop.Requested()) {
                stopped = true;
                break;
            }
            const auto item = reader.Next(record);
            if (item == st::TCaptureReader::Item::End)
                break;
            ++number;
            if (item == st::TCaptureReader::Item::Record) {
                extractor.Feed(record, number);
            } else if (item == st::TCaptureReader::Item::TooLong) {
                error(st::Message(d, QStringLiteral("RECORD_TOO_LONG"),
                                  QStringLiteral("%1: record %2 is too long and was skipped"),
                                  {name, QString::number(number)}));
            } else {
                // Any other item ends this file. `number` was already incremented for the damaged
                // item, so the message names the last good one: a damage found as the 13th item
                // reports "after record 12".
                error(st::Message(d, QStringLiteral("DAMAGED"),
                                  QStringLiteral("%1: the file is damaged or too large after record %2"),
                                  {name, QString::number(number - 1)}));
                break;
            }
        }
        // On a stop the file gets no Finish, no MM, ND or PF line, and later files are not read. R
        // lines already written stay in the work file, and the program still returns 0.
        if (stopped)
            break;
        // Finish runs before NotFinal and QcResults are read.
        extractor.Finish();
        if (extractor.NotFinal() > 0)
            log.Line("MM;", st::Message(d, QStringLiteral("NOT_FINAL"),
                                        QStringLiteral("%1: %2 results that are not final were left out."),
                                        {name, QString::number(extractor.NotFinal())}));
        if (extractor.QcResults() == 0 && d.WriteND)
            log.Line("ND;", input);
        // PF is written for every file whose reading ended, including one that stopped at damage.
        log.Line("PF;", input);
    }
    work.close();
    return 0;
}
