#pragma once
// The files of delivery: what counts as a standard-format file, which file of an output folder goes
// next, where a delivered file goes, and the line that delivery adds to a file's transformation log.
//
// An output folder holds the transformed files that wait for delivery. A delivered file (uploaded
// to the online server, or imported into the QC database) is moved into the subfolder
// "Uploaded_Files" or "Imported_Files" of its folder, by the delivery mode; a file that is not in
// the standard format is never sent and is moved there as well, so that it does not block the
// folder. The transformation log of a data file is "Transform_Logs/<data file name>.log" (its
// extension changed) in the Watched Folder of a Transformer that writes into that output folder.
//
// Failures are results: false or empty, never an exception.

#include "transformer/conduit_rec.h"
#include "transformer/main_settings.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace ov::delivery {

enum class TDeliveryMode {
    Upload, // USE_WITH_ZENTIQ_ONLINE on: to the online server
    Import, // into the laboratory's QC database
};

inline constexpr char kUploadedFilesFolder[] = "Uploaded_Files";
inline constexpr char kImportedFilesFolder[] = "Imported_Files";

TDeliveryMode DeliveryModeOf(const transformer::TMainSettings& settings);

// The folder that receives the delivered file `path`: its own folder + "Uploaded_Files" or
// "Imported_Files" (no trailing "/").
QString DeliveredFolder(const QString& path, TDeliveryMode mode);

// Whether the file is in the standard format: its first line that is not blank once trimmed begins
// with one of `markers` (TMainSettings::StandardFormatFirstLines; letter case counts). Lines are
// read in the system code page and trimmed of white space; one UTF-8 byte-order mark at the start
// of the file is ignored. An unreadable file, and one without a non-blank line, is not standard.
bool IsStandardFormatFile(const QString& path, const QStringList& markers);

// Moves the file into DeliveredFolder (created when missing; false when it cannot be). An older
// file of the same name there is replaced, also a read-only one: what counts is the write
// permission on the folders. The move is one rename that replaces the target, and both folders are
// flushed to disk before it returns true, so that once it has returned the file is in exactly one
// of the two places even after a power failure.
bool MoveDeliveredFile(const QString& path, TDeliveryMode mode);

// The next file to deliver from a folder: the oldest by the Watched Folder cycle's file time, the
// first by name (letter case ignored) among files of one time (engine/watch_items.h
// ListWaitingItems and PickOldest). Hidden files (names beginning with ".") and subfolders are
// left out. Empty when none waits or the folder cannot be read.
QString NextWaitingFile(const QString& folder);

// The transformation log of `dataFile` in a Transformer's Watched Folder.
QString TransformLogOf(const transformer::TConduitRec& rec, const QString& dataFile);

// Appends `line` to the transformation log of `dataFile`: the first listed Transformer, in list
// order, whose output folder is that of `transformerIndex` (paths compared as everywhere, letter
// case ignored) and whose transformation log of that file exists gets the line, appended at the
// end (O_APPEND; the file is never rewritten), after a line break when the log does not end with
// one, in the log's own line-end style. False when no such log exists or the append failed.
bool AppendToTransformLog(const QList<transformer::TConduitRec>& listed, int transformerIndex,
                          const QString& dataFile, const QString& line);

} // namespace ov::delivery
