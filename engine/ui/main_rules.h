#pragma once
// The rules of the main window that need no window: which commands the window state enables, how
// the Notes page is trimmed in long unattended operation, the date range rules of the date panel,
// the selector's hint and the Reference Guide's file.

#include "transformer/conduit_rec.h"

#include <QDate>
#include <QString>
#include <QStringList>

namespace ov::engine::ui {

// The main window's state: commands locked while it starts (and while no Transformer is listed).
enum class TWindowState { Idle = 0, Running = 1, Startup = 2 };

// What each command and menu may do in a state.
struct TCommandEnabling
{
    bool Go = false;
    bool Stop = false;
    bool Watch = false;
    bool Exit = false;
    bool DateControls = false;
    bool Configure = false;
    bool Selector = false;
    bool Downloads = false; // Download Database, Download Lab Setup / Code Lists
    bool FileMenu = false;
    bool TransformerMenu = false;
    bool OptionsMenu = false;
    bool LogsMenu = false;
    bool ToolsMenu = false;
    bool HelpMenu = false;
    bool FindText = false; // Find Text in Files
};

// Idle enables the commands; running enables Stop (and, in silent watching, Configure and the
// selector); start-up locks everything but Exit, which stays usable so that a program without a
// listed Transformer can still be ended. Logs needs a listed Transformer.
TCommandEnabling EnablingFor(TWindowState state, bool silentWatching, bool hasTransformers);

// The Notes page at the start of a run. When `keep` (silent watching or reprocessing) and the page
// holds more than 400 lines, the lines from the 301st on preceded by "......"; when `keep` and it
// holds fewer, unchanged; otherwise empty.
QStringList TrimmedNotes(const QStringList& lines, bool keep);
inline constexpr int kNotesTrimAbove = 400;
inline constexpr int kNotesTrimKeepFrom = 300;

// The date pickers' range.
inline const QDate kFirstPickerDate{1980, 1, 1};
inline const QDate kLastPickerDate{4999, 12, 31};

// Keeps a date range in order after one end changed: an end date before the beginning date moves
// the other end to match. Returns true when the other end was moved.
bool KeepDatesInOrder(QDate& begin, QDate& end, bool beginChanged);

// The beginning date a "Specific Date" starts with: the first day of today's month (0) or today (1).
QDate DefaultBeginDate(int startDateDefault, const QDate& today);

// The selector's hint for a Transformer: display name, blank line, "Type: %s", "Version: %s" and
// for a bidirectional Transformer "Bidirectional QC: <BDMode>".
QString SelectorHint(const transformer::TConduitRec& rec);

// "Migrate Settings from Previous Version" applies when `can_migrate` begins with "F" or "G".
bool CanMigrate(const transformer::TConduitRec& rec);

// The Reference Guide: the localised REFERENCE_FILE_NAME, else "LumilinkRefGuide.<code>.pdf",
// else "LumilinkRefGuide.pdf", the first that exists in the program folder; empty when none does.
QString ReferenceGuideFile(const QString& programFolder, const QString& localisedName,
                           const QString& languageCode);

// "/STARTUP" as the only argument, letter case ignored.
bool IsStartupCommandLine(const QStringList& arguments);

} // namespace ov::engine::ui
