/*
 * Implements the run helpers declared beside it: folder normalisation, the pre-run checks, the
 * paths of the exchange files, and the month/day/year date text written into the TXML document.
 * PreRunProblem and ExchangePathsFor both pass folders through WithTrailingSlash, so file names
 * can then be appended by plain concatenation. FormatRunDate and ParseRunDate read and write the
 * same text form. IsStageKind decides from a stage kind attribute whether that stage program takes
 * part in a run.
 */
#include "engine/run_context.h"

#include "foundation/file_related.h"
#include "foundation/localisation.h"
#include "foundation/str_funcs.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace ov::engine {

QString WithTrailingSlash(const QString& folder)
{
    // Empty stays empty so callers can still test for "no folder"; appending would turn it into
    // "/", the filesystem root.
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

QString PreRunProblem(const transformer::TConduitRec& transformer, const QString& outputFolder,
                      bool importAvailable, bool* outputFolderFault)
{
    // Every message built here takes the Transformer's display name as its single %s argument.
    const auto tr = [&](const foundation::TText& text) {
        return foundation::FormatArgs(foundation::Lookup(text), {transformer.DisplayName});
    };
    const QString output = WithTrailingSlash(outputFolder);
    // The checks short-circuit in order: a path that is not a folder never gets subfolders forced,
    // and Imported_Files is only forced when import is available.
    const bool outputOk =
        !output.isEmpty() && QFileInfo(output).isDir() &&
        foundation::ForceFolders(output + QStringLiteral("Uploaded_Files")) &&
        (!importAvailable || foundation::ForceFolders(output + QStringLiteral("Imported_Files")));
    // The flag is written before the later checks run, so it stays false when the Formatter or
    // Grabber check is the one that fails.
    if (outputFolderFault)
        *outputFolderFault = !outputOk;
    if (!outputOk)
        return tr(OV_TEXT("rsInvalidOutputPath", "Invalid Output path for \"%s\"."));
    // The Formatter program is required; the Grabber below is optional and only checked when a
    // path is given.
    if (transformer.FormatterPath.isEmpty() || !QFileInfo(transformer.FormatterPath).isFile())
        return tr(OV_TEXT("rsNoFormatterFile", "Could not find Formatter for \"%s\"."));
    if (!transformer.GrabberPath.isEmpty() && !QFileInfo(transformer.GrabberPath).isFile())
        return tr(OV_TEXT("rsNoGrabberFile", "Could not find Grabber for \"%s\"."));
    return {};
}

TExchangePaths ExchangePathsFor(const transformer::TConduitRec& transformer, const QString& programFolder)
{
    // With local logging the log and stop file sit beside the TXML file, e.g. TxmlFile
    // "/cfg/a.txml" gives "/cfg/OVTMTemp.log"; otherwise they go in the Transformer's output path.
    const QString logFolder = transformer.LocalLog ? WithTrailingSlash(QFileInfo(transformer.TxmlFile).path())
                                                   : WithTrailingSlash(transformer.OutputPath);
    const QString home = WithTrailingSlash(programFolder);
    TExchangePaths paths;
    paths.LogPath = logFolder + QLatin1String(kRunLogName);
    paths.StopPath = logFolder + QLatin1String(kStopFileName);
    // The batch and marker files always go in the program folder, whatever the local logging
    // setting.
    paths.GrabberBatch = home + QStringLiteral("start_grabber.bat");
    paths.GrabberMarker = home + QStringLiteral("check_grabber.tmp");
    paths.FormatterBatch = home + QStringLiteral("start_formatter.bat");
    paths.FormatterMarker = home + QStringLiteral("check_formatter.tmp");
    return paths;
}

QString FormatRunDate(const QDateTime& dateTime, bool withTime)
{
    const QDate d = dateTime.date();
    // Zero-padded month/day/year: 1 March 2024 at 08:00 gives "03/01/2024", or
    // "03/01/2024_08:00:00" with the time.
    QString text = QString::asprintf("%2.2d/%2.2d/%4.4d", d.month(), d.day(), d.year());
    if (withTime) {
        const QTime t = dateTime.time();
        text += QString::asprintf("_%2.2d:%2.2d:%2.2d", t.hour(), t.minute(), t.second());
    }
    return text;
}

std::optional<QDateTime> ParseRunDate(const QString& text, QTime defaultTime)
{
    // Static, so it is compiled once; anchored, so trailing text or a partial time fails to match.
    // Groups 4 to 6 exist only when the whole "_hh:mm:ss" part is present.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{2})/(\\d{2})/(\\d{4})(?:_(\\d{2}):(\\d{2}):(\\d{2}))?$"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    // QDate takes year, month, day, so the captures are reordered from MM/DD/YYYY; an impossible
    // date such as "02/30/2024" yields an invalid QDate, rejected below.
    const QDate date(m.captured(3).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
    QTime time = defaultTime;
    if (m.hasCaptured(4))
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // An invalid defaultTime also makes a date-only text fail.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

bool IsStageKind(const QString& kind)
{
    // Letter case is ignored, so "exe" and "Dll" count; any other value, empty included, means the
    // stage is absent.
    const QString upper = kind.toUpper();
    return upper == QLatin1String("EXE") || upper == QLatin1String("DLL");
}

} // namespace ov::engine
