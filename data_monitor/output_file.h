#pragma once
// Files the data monitor puts into its output folder, which is normally a Watched Folder that
// another program takes files from: every file appears there complete or not at all, and never
// replaces a file that is there.
//
// Output files of a database run: the lines of the new records, each ended by CR LF, deflated
// (zlib stream, level 1) as they come into a hidden file in the output folder (".LKDM_*.part",
// which folder listings skip), flushed to disk and renamed in without replacing anything under
// the first free name of
//   LKDM__<YYYYMMDDhhmmss>.txt, LKDM_<YYYYMMDDhhmmss><mmmm>.txt, LKDM_<...><mmmm>-1.txt, -2, ...
// The text is Windows-1252 while every character has a Windows-1252 byte; the first line that
// has not turns the whole file into UTF-8 (the system code page rule of the settings files).
//
// Files of a folder run keep their name, or take the first free one of
//   <name>_LKDM_<YYYYMMDDhhmmss><ext>, <name>_LKDM_<...>-1<ext>, -2, ...
// A move within one file system is a rename that never replaces; across file systems, and for a
// copy, the data goes into a hidden file in the output folder, is flushed to disk, renamed in,
// and (for a move) the source is removed last. The caller syncs the folders once the run's files
// are placed (SyncFolder).

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace ov::data_monitor {

// The names tried for an output file, in order (without the folder); `count` names.
QStringList OutputFileNames(const QDateTime& now, int count);
// The names tried for a file of a folder run.
QStringList PlacedFileNames(const QString& fileName, const QDateTime& now, int count);

class TOutputFile
{
public:
    explicit TOutputFile(QString folder);
    ~TOutputFile(); // drops an unfinished file
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Appends a line (CR LF is added); the hidden file is created with the first line. False when
    // writing failed (Error says why).
    bool AddLine(const QString& line);
    qint64 Lines() const { return lines_; }

    // Completes the file and renames it in; the full path taken, or nothing on failure (the hidden
    // file is removed).
    std::optional<QString> Finish(const QDateTime& now);
    void Abort();

    const QString& Error() const { return error_; }

private:
    struct Stream;
    bool Open();
    bool Write(const QByteArray& bytes, bool finish);
    bool SwitchToUtf8();

    QString folder_;
    QString tempPath_;
    std::unique_ptr<Stream> stream_;
    bool utf8_ = false;
    QByteArray pending_;
    qint64 lines_ = 0;
    QString error_;
};

enum class PlaceResult {
    Placed,
    Failed,        // nothing was placed; the source is as it was
    SourceRemains, // placed, but the source could not be removed (moves)
};

// Flushes a folder's entries to disk.
void SyncFolder(const QString& folder);

// Copies or moves `source` into `folder` under the first free name of PlacedFileNames; the path
// taken goes to `placed`.
PlaceResult PlaceCopy(const QString& source, const QString& folder, const QDateTime& now, QString* placed);
PlaceResult PlaceMove(const QString& source, const QString& folder, const QDateTime& now, QString* placed);

} // namespace ov::data_monitor
