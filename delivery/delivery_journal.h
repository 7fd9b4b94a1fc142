#pragma once
// TDeliveryJournal: the files of one output folder that have been delivered (the online server
// accepted them, or the QC database imported them) but not yet moved out of the folder.
//
// A delivered file leaves its output folder by MoveDeliveredFile (delivered_files.h). Between the
// server's acceptance and that move the program may be killed, or the move may fail ("Cannot move
// file."); without a record the next run would send the file again. So a delivery run:
//   1. before it sends anything, locks the folder's delivery (Lock) and moves every journaled file
//      that still waits unchanged (RecoverDelivered), without sending it again;
//   2. once the server has accepted a file, records it (RecordAccepted, on disk before it returns),
//      then appends the log line to the transformation log and records that (RecordLogged);
//   3. moves the file and forgets it (Forget).
// A file is "unchanged" when its name, size, modification time (nanoseconds) and SHA-256 are
// those recorded. A journaled file that is gone, or that changed (a new transformation of the same
// name), is forgotten: the new content is delivered as any other file.
//
// The journal file is "<output folder>/.delivery_journal" (hidden, so never taken for delivery),
// text lines, one record each; names and log lines percent-encoded UTF-8:
//   accepted upload|import <size> <mtime ns> <sha256 hex> <name> <log line>
//   logged <sha256 hex> <name>
// Records are appended (O_APPEND) and flushed to disk (fdatasync; the folder as well when the file
// was created). Forget writes the remaining records to a new file that replaces the journal, or
// removes the journal when none remain. Lines that cannot be read (a record cut short by a crash)
// are ignored. The journal holds no secrets and keeps the default file mode.
//
// Lock uses flock(2) on the output folder itself, so two programs (ovctm watching, ovtool deliver)
// never deliver one folder at the same time; it is held until Unlock or the object goes.

#include "delivery/delivered_files.h"
#include "transformer/conduit_rec.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace ov::delivery {

inline constexpr char kDeliveryJournalName[] = ".delivery_journal";

// What identifies one version of a file.
struct TFileIdentity
{
    QString Name; // the file name, without folder
    qint64 Size = -1;
    qint64 ModifiedNs = 0; // modification time, nanoseconds since the epoch
    QByteArray Sha256;     // 32 bytes

    bool operator==(const TFileIdentity&) const = default;
};

// The identity of a regular file now (its whole content is read); nothing when it cannot be read.
std::optional<TFileIdentity> IdentifyFile(const QString& path);

struct TJournalEntry
{
    TFileIdentity File;
    TDeliveryMode Mode = TDeliveryMode::Upload;
    QString LogLine;     // the line for the transformation log ("Upload successfully.")
    bool Logged = false; // the line was appended
};

class TDeliveryJournal
{
public:
    explicit TDeliveryJournal(const QString& folder);
    ~TDeliveryJournal();
    TDeliveryJournal(const TDeliveryJournal&) = delete;
    TDeliveryJournal& operator=(const TDeliveryJournal&) = delete;

    QString Folder() const { return folder_; }
    QString Path() const;

    // Takes the folder's delivery for this object; false when another holds it or the folder
    // cannot be opened. True again when this object holds it already.
    bool Lock();
    void Unlock();

    // Whether records can be written: the journal can be opened for appending (it is created when
    // missing; an empty new journal is removed again by Forget).
    bool Writable() const;
    bool RecordAccepted(const TJournalEntry& entry);
    bool RecordLogged(const TFileIdentity& file);
    // Forgets every record of the name.
    bool Forget(const QString& name);

    // The files recorded and not forgotten, in the order they were accepted (the last record of a
    // name counts).
    QList<TJournalEntry> Entries() const;

private:
    bool Append(const QByteArray& record);

    QString folder_;
    int lockFd_ = -1;
};

// One file that RecoverDelivered came upon.
struct TRecoveredFile
{
    QString Path;
    bool Moved = false; // false: MoveDeliveredFile failed, and recovery stopped there
};

// Step 1 above: for each journaled file that still waits unchanged in the folder, appends its log
// line to its transformation log when that was not done (AppendToTransformLog with `listed` and
// `transformerIndex`), moves it by its entry's mode and forgets it; stops at the first file that
// cannot be moved. Entries of files that are gone or changed are forgotten. The journal should be
// locked.
QList<TRecoveredFile> RecoverDelivered(TDeliveryJournal& journal,
                                       const QList<transformer::TConduitRec>& listed, int transformerIndex);

} // namespace ov::delivery
