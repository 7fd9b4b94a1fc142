#pragma once
// Capture files: the messages a device accepted, one file each, in the device's capture folder,
// where a Transformer's Watched Folder picks them up.
//
// Name: device name, "_", the local time as yyyyMMddhhmmsszzz, ".txt". A capture with the same
// time stamp as the previous one of the device takes "-1", the next "-2" and so on; the counter
// restarts when the stamp changes. A "/" in the device name becomes "_" so that a name never
// leaves the folder.
//
// Content: the message bytes as received; in diagnostic mode every byte 0..32 and 126..255 is
// written by its name ("<STX>", "<SP>", "<126>"); with `LKEncSrcCapture` the file holds a zlib
// stream of the content, CR LF and the marker "LKEncSrcCapture".
//
// A file appears complete or not at all: it is written under a hidden name (leading ".", which the
// Watched Folder skips) in the destination folder, flushed to disk with fdatasync, and renamed
// without replacing anything, then the folder is synced; when the name exists the next "-n" suffix
// is taken. An existing file is never deleted or overwritten.
//
// A capture that cannot be written (missing folder, full disk, no permission) is kept in the
// device's spool folder and written to the destination by RetrySpool later, under the name it was
// given when it arrived (with a suffix when that name has been taken meanwhile).
//
// The journal keeps the frames of a message that the instrument has been told were received
// (ASTM mode 3 and the link state machine acknowledge each frame before the message ends). Every
// Append is one write() to the open journal file: once it returns the bytes are in the kernel and
// survive a crash or kill of the service (a power loss is what the durable capture write
// guards against, not the journal). A message's frames stay in the journal until its capture is
// durable, folder sync included. So that several captures can share the waiting for the disk, the
// journal has a few slots ("journal", "journal.1", ...): a message whose capture is staged is
// sealed in its slot and the next message uses the next slot; a slot is released once its capture
// is committed. Only the current slot is kept open. Slots found non-empty at start hold messages
// that were acknowledged but may not have been written.
//
// Before a committed capture is renamed into place, the temporary and the final path are appended
// to its slot as a capture record (one plain write, like a frame; the last record counts, and a
// record with an empty final path says the rename will not happen). At start a slot whose capture
// is in place (or whose temporary is gone: renamed, then taken away by the Watched Folder) is
// only emptied, so a kill between the rename and the release writes nothing twice. A slot holds
// the message's frames (STX .. CR LF), an EOT that ended it, and capture records (SOH .. CR LF);
// an answering Block mode device journals its blocks (and end-of-message characters) as block
// records (SOH "block" NUL length CR LF, then the bytes), as a block may hold any byte.
//
// Releasing a slot truncates its file, or, where the release must be cheap (a capture committed,
// a message dropped), appends a release record (SOH "released" CR LF): what comes before it is
// settled and counts for nothing; a file that grew beyond 64 KiB is truncated instead. Truncating
// a file costs milliseconds on a file system busy with syncs, an append microseconds.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace ov::acquisition_service {

// The diagnostic form of a message (bytes 0..32 and 126..255 by name).
QByteArray DiagnosticCaptureText(const QByteArray& bytes);
// The bytes of a compressed capture file.
QByteArray CompressedCaptureBytes(const QByteArray& content);

// Writes `data` to `folder`/`fileName` durably and without replacing a file: the name is tried
// with the suffix `firstSuffix` ("-n" before ".txt", or at the end without ".txt"; none for 0),
// then with the following suffixes while the name is taken. Returns the path written, empty on
// failure (`error` then says why); `usedSuffix` receives the suffix taken.
QString WriteFileDurablyNoReplace(const QString& folder, const QString& fileName, const QByteArray& data,
                                  QString* error = nullptr, int firstSuffix = 0, int* usedSuffix = nullptr);
// Flushes a folder's entries (names created, renamed or removed) to disk.
bool SyncFolder(const QString& folder);

// A journal slot read back: the message's fragments (frames and a closing EOT, in the order they
// were appended) and its last capture record.
struct JournalMessage
{
    QList<QByteArray> Fragments;
    QByteArray Bytes;     // the fragments joined: the message as it would have been captured
    bool Readable = true; // false when bytes fit none of the forms above (a cut write)
    bool Named = false;   // a capture record was found
    QString Temp;         // from the last record: the synced temporary file
    QString Target;       // the name it was being renamed to; empty: not renamed
};
JournalMessage ParseJournalMessage(const QByteArray& slotBytes);
// The journal form of a Block mode fragment (block record).
QByteArray JournalBlockRecord(const QByteArray& fragment);
// The bytes of a slot after its last release record: what is not settled.
QByteArray JournalUnsettled(const QByteArray& slotBytes);
// The capture record for a slot (`target` empty: the temporary file is not renamed).
QByteArray JournalCaptureRecord(const QString& temp, const QString& target);

struct CaptureWriteResult
{
    bool Written = false; // in the destination folder
    bool Spooled = false; // kept in the spool folder for a later retry
    bool Staged = false;  // written under its hidden name, waiting for Commit
    QString Path;         // where the bytes are now
    QString Error;        // why the destination write failed
};

// A capture named and converted, ready to be written.
struct CaptureFile
{
    QString Folder;   // the destination
    QString Base;     // the name without suffix
    int Suffix = 0;   // the first suffix to try; the one taken after CommitCaptureFiles
    QString Name;     // the name given at arrival (kept for the spool)
    QByteArray Bytes; // the file's bytes
    QString SpoolFolder;
    QString Temp; // the hidden temporary, once written
    int Fd = -1;  // the temporary, open and not synced yet
};

// Called with a capture's index, its synced temporary and each name right before the rename to it
// is tried, and with an empty name before a temporary that will not be renamed is removed.
using BeforeRename = std::function<void(int index, const QString& temp, const QString& target)>;

// Writes captures durably together: the hidden temporaries not written yet are written (a capture
// whose temporary cannot be written is spooled), all are synced side by side (the disk merges the
// flushes, so a batch costs about one), renamed into place in order without replacing anything (a
// capture that cannot be renamed is spooled), and each destination folder is synced once. One
// result per capture; nothing is visible before its temporary is synced.
QList<CaptureWriteResult> CommitCaptureFiles(std::vector<CaptureFile>& files,
                                             const BeforeRename& beforeRename = {});
// The same in its steps, for a writer that overlaps batches (capture_committer.h): the temporaries
// written and synced (a capture that failed has no Temp and its result an Error); then renamed in
// order, or spooled, returning the folders that got a capture and need SyncFolder.
QList<CaptureWriteResult> SyncCaptureFiles(std::vector<CaptureFile>& files);
QStringList PlaceCaptureFiles(std::vector<CaptureFile>& files, QList<CaptureWriteResult>& results,
                              const BeforeRename& beforeRename = {});

class TCaptureWriter
{
public:
    TCaptureWriter(QString folder, QString deviceName, bool diagnostic, bool compressed, QString spoolFolder);
    // Captures still staged are removed (their messages are still in the journal).
    ~TCaptureWriter();
    TCaptureWriter(const TCaptureWriter&) = delete;
    TCaptureWriter& operator=(const TCaptureWriter&) = delete;

    // The file name for a capture at `when` (advances the same-stamp counter).
    QString NextFileName(const QDateTime& when);
    // Writes one message durably (raw bytes; converted for diagnostic mode and compression here).
    CaptureWriteResult Write(const QByteArray& message, const QDateTime& when = QDateTime::currentDateTime());

    // Names a message and converts it (diagnostic mode, compression) without writing anything, for
    // a writer that commits captures of several devices together (capture_committer.h).
    CaptureFile Prepare(const QByteArray& message, const QDateTime& when = QDateTime::currentDateTime());

    // The same in two steps, so that several captures share the waiting for the disk: Stage names
    // the capture and writes it under its hidden name (Staged), or, when the destination fails,
    // spools it at once; Commit commits the staged captures together (CommitCaptureFiles) and
    // returns one result per staged capture. Nothing staged is visible before Commit.
    using BeforeRename = acquisition_service::BeforeRename;
    CaptureWriteResult Stage(const QByteArray& message, const QDateTime& when = QDateTime::currentDateTime());
    QList<CaptureWriteResult> Commit(const BeforeRename& beforeRename = {});
    // Whether the file at `path` is the capture this writer makes of `message`.
    bool Holds(const QString& path, const QByteArray& message) const;
    int StagedCount() const { return int(staged_.size()); }
    // Writes spooled captures to the destination; returns how many were delivered.
    int RetrySpool(QStringList* delivered = nullptr);
    // Removes hidden files this device's writer left in the destination when the service died
    // between staging and commit (their messages are still in the journal); how many.
    int RemoveStaleTemporaries();
    int SpoolCount() const;

private:
    QByteArray FileBytes(const QByteArray& message) const;
    // The name of a capture at the last stamp, before any suffix for captures sharing the stamp.
    QString BaseName() const;

    QString folder_;
    QString deviceName_;
    bool diagnostic_ = false;
    bool compressed_ = false;
    QString spool_;
    QString lastStamp_;
    int duplicates_ = 0;
    std::vector<CaptureFile> staged_;
};

class TCaptureJournal
{
public:
    // `path` names the first slot; the others add ".1", ".2", ...
    explicit TCaptureJournal(QString path, int slots = 16);
    ~TCaptureJournal();
    TCaptureJournal(const TCaptureJournal&) = delete;
    TCaptureJournal& operator=(const TCaptureJournal&) = delete;

    // Appends bytes of the current message with one write. False when the slot cannot be written
    // (what a short write left is taken back) or no slot is free.
    bool Append(const QByteArray& bytes);
    // Releases the current message's slot (the message was dropped, or its capture is durable).
    bool Clear();
    // Keeps the current message in its slot until Release and moves on to a free slot; the sealed
    // slot, or -1 when nothing of the message was appended. When no slot is free afterwards
    // (HasFreeSlot), the caller makes the sealed captures durable and releases their slots before
    // the next Append.
    int Seal();
    bool HasFreeSlot() const;
    // Empties a sealed slot (its capture is durable now).
    bool Release(int slot);
    // A sealed slot whose file was released by AppendRelease: free again.
    bool Released(int slot);
    // Releases a slot's file with a release record (or empties it when it has grown), from any
    // thread, while the slot is sealed; false when that failed (the slot then needs emptying).
    static bool AppendRelease(const QString& path);
    // The same through a descriptor of OpenSlotFile (which the caller closes).
    static bool AppendRelease(int fd);
    // A slot's file opened for appending; -1 when that fails.
    static int OpenSlotFile(const QString& path);
    int SealedCount() const;
    // The bytes of the current message (what is not settled in its slot).
    QByteArray Contents() const;
    // Appends a record (JournalCaptureRecord) to a slot with one write.
    bool Note(int slot, const QByteArray& record);
    // The file of a slot (empty for -1). A sealed slot is not written by the journal until it is
    // released, so another thread may append its capture record there (AppendToSlotFile).
    QString SlotPath(int slot) const;
    // Appends a record to a slot's file with one write.
    static bool AppendToSlotFile(const QString& path, const QByteArray& record);
    // The slots found at start with something not settled, oldest first, with those bytes;
    // ClearSlot empties one
    // (not the current one while a message is being appended), ClearAll every slot.
    struct SlotBytes
    {
        int Slot = -1;
        QByteArray Bytes;
    };
    QList<SlotBytes> RecoveredSlots() const;
    QList<QByteArray> Recovered() const;
    bool ClearSlot(int slot);
    bool ClearAll();
    const QString& Path() const { return slots_.front().path; }

private:
    struct Slot
    {
        QString path;
        int fd = -1;
        // Whether the file may hold bytes (unknown at start, so a stale slot is emptied too).
        bool dirty = true;
        bool appended = false; // bytes of the current use were appended
        bool sealed = false;
    };
    bool Open(Slot& slot);
    // Makes a slot that is not sealed the current one (when the current one is sealed); false
    // when every slot is sealed.
    bool TakeFreeSlot();
    bool Empty(Slot& slot);

    std::vector<Slot> slots_;
    std::size_t current_ = 0;
};

} // namespace ov::acquisition_service
