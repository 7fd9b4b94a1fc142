#pragma once
// The waiting lists, filing names and e-mail texts of the Watched Folder cycle
// (engine/watched_folders.h): plain functions over folders, names and run logs, without the
// cycle's state.

#include "transformer/conduit_rec.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ov::engine {

// The subfolders of a Watched Folder.
inline constexpr char kTransformLogsFolder[] = "Transform_Logs";
inline constexpr char kTransformedFilesFolder[] = "Transformed_Files";
inline constexpr char kNdfFilesFolder[] = "NDF_Files";
inline constexpr char kReprocessFilesFolder[] = "Reprocess_Files";

// A waiting input (a file, or a set-aside folder) with its time.
struct TWaitingItem
{
    QString Path;
    QDateTime Time;
};

// The creation time as the cycle orders files: the birth time where the file system keeps one,
// else the status change time; local time truncated to two seconds. Nothing when the entry cannot
// be looked at.
std::optional<QDateTime> WatchedFileTime(const QString& path);

// Where the time of a waiting entry comes from (WatchedFileTime unless a test says otherwise).
using TFileTimeSource = std::function<std::optional<QDateTime>(const QString& path)>;

// The files (or, with `folders`, the subfolders) of a folder, oldest first by `fileTime` (empty:
// WatchedFileTime), names of one time in name order (letter case ignored). Hidden entries (names
// that begin with ".") are left out, and so are names that cannot be handed to a Transformer
// intact (not valid in the file-name encoding); `unusable` receives those. An unreadable or
// missing folder gives nothing.
QList<TWaitingItem> ListWaitingItems(const QString& folder, bool folders = false,
                                     QStringList* unusable = nullptr, const TFileTimeSource& fileTime = {});

// The next item of a time-ordered list: the first in name order (letter case ignored) among the
// items of the oldest time; -1 for an empty list.
qsizetype PickOldest(const QList<TWaitingItem>& items);

// The name under which an input or log is filed at `time`: its own name with an earlier stamp
// removed, "_", YYYYMMDDhhmmss, its extension.
QString FiledName(const QString& fileName, const QDateTime& time);

// The remaining time of a countdown as the note shows it: "1 minute 30 seconds", "30 seconds",
// "2 minutes " (each part left out when zero).
QString CountdownText(int remainingSeconds);

// The saved run log's file name: the run's output file name with the extension ".log"; without
// one, (`short_title`, else the definition file's name without extension) + "-v" + the version
// with "." replaced by "_", stamped with `time`, ".log".
QString SavedLogName(const transformer::TConduitRec& rec, const QString& outputFileName,
                     const QDateTime& time);

// What the silent-run e-mail says about a run log: the `TV;`, `EM;` and `EE;` lines grouped by
// (tab, kind, key), each group under its tab captions and its instrument; when the log has no
// such lines, the missing Gens ("a_b_c" section names), one line per instrument pair (a, b).
// Lines separated by CR LF. Empty when there is nothing to say.
QString PartialRunMailBody(const transformer::TConduitRec& rec, const QStringList& logLines,
                           const QStringList& missingGens = {});

} // namespace ov::engine
