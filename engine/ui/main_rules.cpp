/*
 * Window-free rules of the main window, each a plain function of its arguments. EnablingFor maps a
 * window state to the commands it enables. TrimmedNotes shortens the note pages, and
 * KeepDatesInOrder and DefaultBeginDate govern the date panel. The rest build the selector's hint,
 * decide whether migration applies, find the Reference Guide and recognise the start-up command
 * line. Only ReferenceGuideFile looks at the file system.
 */
#include "engine/ui/main_rules.h"

#include "foundation/localisation.h"
#include "foundation/str_funcs.h"

#include <QDir>
#include <QFileInfo>

namespace ov::engine::ui {

TCommandEnabling EnablingFor(TWindowState state, bool silentWatching, bool hasTransformers)
{
    const bool idle = state == TWindowState::Idle;
    TCommandEnabling e;
    // Every menu and command that needs a quiet window follows `idle`; the rest of this function
    // names only the exceptions.
    e.Go = idle;
    e.Watch = idle;
    // Exit is refused only while Running, so in Startup a program with no listed Transformer can
    // still be ended.
    e.Exit = state != TWindowState::Running;
    e.DateControls = idle;
    e.Downloads = idle;
    e.TransformerMenu = idle;
    e.OptionsMenu = idle;
    e.ToolsMenu = idle;
    e.HelpMenu = idle;
    // In silent watching the Running state still lets the user ask for the editor; the selector
    // follows Configure so that the chosen Transformer can change with it.
    e.Configure = idle || (state == TWindowState::Running && silentWatching);
    e.Selector = e.Configure;
    e.Stop = state == TWindowState::Running;
    e.FindText = state != TWindowState::Running;
    e.FileMenu = state != TWindowState::Startup;
    e.LogsMenu = hasTransformers;
    return e;
}

QStringList TrimmedNotes(const QStringList& lines, bool keep)
{
    if (!keep)
        return {};
    // With 400 lines or fewer the page is kept whole. With 450 lines the result is "......"
    // followed by the lines at indexes 300 to 449, which is 151 lines.
    if (lines.size() <= kNotesTrimAbove)
        return lines;
    QStringList kept{QStringLiteral("......")};
    kept += lines.mid(kNotesTrimKeepFrom);
    return kept;
}

bool KeepDatesInOrder(QDate& begin, QDate& end, bool beginChanged)
{
    // Nothing changes when either date is invalid or the range is already in order; equal dates
    // count as in order.
    if (!begin.isValid() || !end.isValid() || end >= begin)
        return false;
    if (beginChanged)
        end = begin;
    else
        begin = end;
    return true;
}

QDate DefaultBeginDate(int startDateDefault, const QDate& today)
{
    // Any value other than 1 gives the first day of today's month, so a today of the 17th gives
    // the 1st of that month.
    return startDateDefault == 1 ? today : QDate(today.year(), today.month(), 1);
}

QString SelectorHint(const transformer::TConduitRec& rec)
{
    QString hint = rec.DisplayName + QStringLiteral("\n\n") +
                   foundation::FormatArgs(OV_TR("rsConduitType", "Type: %s"), {rec.Title}) +
                   QLatin1Char('\n') +
                   foundation::FormatArgs(OV_TR("rsConduitVersion", "Version: %s"), {rec.Version});
    if (rec.IsBidirectional())
        hint += QLatin1Char('\n') + OV_TR("rsBidirectionalQC", "Bidirectional QC") + QStringLiteral(": ") +
                rec.BDMode;
    return hint;
}

bool CanMigrate(const transformer::TConduitRec& rec)
{
    return rec.CanMigrate.startsWith(QLatin1Char('F'), Qt::CaseInsensitive) ||
           rec.CanMigrate.startsWith(QLatin1Char('G'), Qt::CaseInsensitive);
}

QString ReferenceGuideFile(const QString& programFolder, const QString& localisedName,
                           const QString& languageCode)
{
    QStringList names;
    // A language file names a file of the program folder, never a path elsewhere.
    const QString own = localisedName.trimmed();
    // Rejecting separators and the dot names keeps folder.filePath inside the program folder.
    if (!own.isEmpty() && !own.contains(QLatin1Char('/')) && !own.contains(QLatin1Char('\\')) &&
        own != QLatin1String("..") && own != QLatin1String("."))
        names.append(own);
    // A language code with a separator would point outside the folder, so it adds no candidate.
    if (!languageCode.isEmpty() && !languageCode.contains(QLatin1Char('/')))
        names.append(QStringLiteral("LumilinkRefGuide.") + languageCode + QStringLiteral(".pdf"));
    names.append(QStringLiteral("LumilinkRefGuide.pdf"));
    const QDir folder(programFolder);
    // The candidates are tried in order (localised name, coded guide, plain guide), and the first
    // existing regular file wins.
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

bool IsStartupCommandLine(const QStringList& arguments)
{
    return arguments.size() == 1 &&
           arguments.first().compare(QLatin1String("/STARTUP"), Qt::CaseInsensitive) == 0;
}

} // namespace ov::engine::ui
