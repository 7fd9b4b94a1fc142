#pragma once
// File and folder helpers. They report failure by their result and swallow operating-system
// errors; callers decide on the message.
//
// Paths are native ("/" separated). As everywhere in the suite, paths are compared without regard
// to letter case, folders with a trailing separator added (SamePath). File masks are the classic
// wildcard masks ("*.log", "*.*" for every file), matched without regard to letter case.

#include "foundation/file_io.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace ov::foundation {

struct TFileTime
{
    QString Path;
    QDateTime Time;
};

// Clears `lines`; reads the file, inflating it when it is a zlib stream, decoded in the system
// code page. True when the file exists and could be read.
bool ReadTextFile(const QString& path, QStringList& lines);
// The same into bytes (not decoded).
bool ReadFileToStream(const QString& path, QByteArray& stream);

// The text to show for a file: when it is at least 3 bytes long and begins with 0x78 followed by
// 0x01, 0x9C or 0xDA it is inflated, and the inflated text is shown when `check` is off or it
// passes ContentCheck; otherwise the raw file is shown.
QString FileTextForDisplay(const QString& path, bool check);

// True when the last line begins with "LKEncSrc" (that line is then removed), or when the first
// line holds "|" and the next lines, at most ten, hold as many "|".
bool ContentCheck(QStringList& lines);

// Deflates `source` at level 1 into `target`. With `keepBackup` an existing target is first
// copied to "temp_<target name>.bak" in the target's folder. The target is replaced only once the
// new content is complete. `access` applies to the target and the backup.
bool CompressFile(const QString& source, const QString& target, bool keepBackup,
                  FileAccess access = FileAccess::KeepExisting);

// Inflates `source` into `target`; a source that is no zlib stream is copied unchanged (when it is
// not the target itself). The target is then made writable.
bool DecompressFile(const QString& source, const QString& target,
                    FileAccess access = FileAccess::KeepExisting);

// The same folder, "decompressed_" + file name.
QString DecompressedName(const QString& path);

// True when the file exists and its owner may write it, or that permission could be added.
bool MakeWritable(const QString& path);

// True when the file cannot be opened for reading, or another process holds it open for writing
// (found by a read lease, else by the open files under /proc). See TFileReadiness for files whose
// writers this process cannot see.
bool FileIsBusy(const QString& path);

// How a file looks to a program that waits for it to be complete.
enum class TFileState {
    Gone,       // no such file (or a path through something that is not a folder)
    NotAFile,   // a folder, device or other entry that is not a regular file
    Unreadable, // cannot be opened for reading
    Writing,    // another process holds it open for writing: a read lease was refused, or the
                // open files under /proc show a writer
    Settling,   // no lease to be had and no writer seen, but one cannot be ruled out (another
                // user's writer, a network share): its size or time changed within the settle time
    Ready,      // complete
};

// Decides when a file another program writes is complete, one look per call: when a read lease
// can be had (nobody holds it open for writing); where no lease can be had, when no writer shows
// under /proc and its size and modification time stayed the same for the settle time (0: since the
// previous call for it).
class TFileReadiness
{
public:
    explicit TFileReadiness(int settleMs = 0);

    TFileState Check(const QString& path);
    bool IsReady(const QString& path) { return Check(path) == TFileState::Ready; }
    void Forget(const QString& path);
    void SetSettleTime(int settleMs) { settleMs_ = settleMs; }

private:
    struct Seen
    {
        qint64 Size = -1;
        QDateTime Modified;
        qint64 Since = 0; // when this size and time were first seen (ms of clock_)
    };
    int settleMs_ = 0;
    QElapsedTimer clock_;
    QHash<QString, Seen> seen_;
};

struct TFileTimes
{
    QDateTime Modified;
    QDateTime Created; // birth time; the modification time where the file system keeps none
};
// Local times at two-second resolution; now for both when the file cannot be found.
TFileTimes FileTimes(const QString& path);

// Full paths of the files (not folders) matching the mask, sorted by name.
QStringList ListFiles(const QString& folder, const QString& mask);
// Files / subfolders with their creation times, oldest first (ties by name).
QList<TFileTime> ListFilesByTime(const QString& folder);
QList<TFileTime> ListSubfolders(const QString& folder);
bool HasFiles(const QString& folder);
bool HasSubfolders(const QString& folder);

// The rows of a file list: matching files oldest first, by the name's time stamp when it has one,
// else by modification time; Time is that time.
QList<TFileTime> FileListRows(const QString& folder, const QString& mask);

enum class CleanRule {
    Days,    // delete files older than `amount` days
    Count,   // delete the oldest until `amount` remain
    KeepAll, // delete nothing
};
// Log folder cleaning: files "*.log" (kind 1) or every file (any other kind), oldest first by
// creation time. Returns the number of files deleted.
int DeleteOldFiles(const QString& folder, int kind, CleanRule rule, int amount,
                   const QDateTime& now = QDateTime::currentDateTime());

// Removes the folder with its contents / only its contents, without following symbolic links.
// False for an empty path and for "/".
bool DeleteFolder(const QString& path);
bool ClearFolder(const QString& path);

// Creates every missing folder of the path; true when the folder exists at the end.
bool ForceFolders(const QString& path);

// False for paths shorter than 2 characters; else whether the folder exists.
bool FolderExists(const QString& path);

// Trims every part, collapses repeated separators, keeps a leading "/", removes a trailing one.
QString NormalisePath(const QString& path);

// Equal after adding a trailing separator and upper-casing.
bool SamePath(const QString& a, const QString& b);

// False for the system's own folders (/, /bin, /boot, /dev, /etc, /lib*, /proc, /run, /sbin,
// /sys, /usr and everything below them except "/" itself), for the program folder itself, and for
// the folder of any of `txmlFiles` (the Transformers' TXML documents). Letter case and a trailing
// separator are ignored.
bool IsUsablePath(const QString& path, const QStringList& txmlFiles = {});

// Renames without ever replacing a file: when `newPath` exists, tries newPath + "1", + "2", ...
// up to + "1001". `usedPath` receives the name taken. False when every name exists or the rename
// fails for another reason (such as another file system); the source then stays where it was.
bool RenameWithRetry(const QString& oldPath, const QString& newPath, QString* usedPath = nullptr);

// Appends a line (CR LF) to an existing text file; false when the file does not exist.
bool AppendLine(const QString& path, const QString& line);

// Removes the first entry equal to the text; false when there is none.
bool RemoveFromList(QStringList& list, const QString& text);

// Of a list sorted by time, the alphabetically first name among the entries with the earliest
// time; empty for an empty list.
QString EarliestGroupFirstName(const QList<TFileTime>& list);

} // namespace ov::foundation
