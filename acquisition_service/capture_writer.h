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
// Watched Folder skips) in the destination folder, flushed to disk with fsync, and renamed without
// replacing anything; when the name exists the next "-n" suffix is taken. An existing file is never
// deleted or overwritten.
//
// A capture that cannot be written (missing folder, full disk, no permission) is kept in the
// device's spool folder and written to the destination by RetrySpool later, under the name it was
// given when it arrived (with a suffix when that name has been taken meanwhile).
//
// The journal keeps the frames of a message that the instrument has been told were received
// (ASTM mode 3 and the link state machine acknowledge each frame before the message ends). Every
// Append is one write() to a journal file kept open: once it returns the bytes are in the kernel
// and survive a crash or kill of the service (a power loss is what the durable capture write
// guards against, not the journal). A message's frames stay in the journal until its capture is
// durable, folder sync included. So that one folder sync can serve several captures, the journal
// has a few slots ("journal", "journal.1", ...): a message whose capture is in place but whose
// folder is not synced yet is sealed in its slot and the next message uses the next slot; the
// sealed slots are emptied after the folder sync. Slots found non-empty at start hold messages
// that were acknowledged but may not have been written.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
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
// Without `syncFolder` the rename is not yet durable: the caller syncs the folder (SyncFolder) before
// it relies on the file surviving a power loss.
QString WriteFileDurablyNoReplace(const QString& folder, const QString& fileName, const QByteArray& data,
                                  QString* error = nullptr, int firstSuffix = 0, int* usedSuffix = nullptr,
                                  bool syncFolder = true);
// Flushes a folder's entries (names created, renamed or removed) to disk.
bool SyncFolder(const QString& folder);

struct CaptureWriteResult
{
    bool Written = false; // in the destination folder
    bool Spooled = false; // kept in the spool folder for a later retry
    QString Path;         // where the bytes are now
    QString Error;        // why the destination write failed
};

class TCaptureWriter
{
public:
    TCaptureWriter(QString folder, QString deviceName, bool diagnostic, bool compressed, QString spoolFolder);

    // The file name for a capture at `when` (advances the same-stamp counter).
    QString NextFileName(const QDateTime& when);
    // Writes one message (raw bytes; converted for diagnostic mode and compression here). With
    // `deferFolderSync` a capture written to the destination is durable only after SyncFolder
    // (FolderSyncPending says whether one is owed); a spooled capture is always synced at once.
    CaptureWriteResult Write(const QByteArray& message, const QDateTime& when = QDateTime::currentDateTime(),
                             bool deferFolderSync = false);
    bool FolderSyncPending() const { return folderSyncPending_; }
    // Syncs the destination folder, making the captures written since the last sync durable.
    void SyncFolder();
    // Writes spooled captures to the destination; returns how many were delivered.
    int RetrySpool(QStringList* delivered = nullptr);
    int SpoolCount() const;

private:
    QString folder_;
    QString deviceName_;
    bool diagnostic_ = false;
    bool compressed_ = false;
    QString spool_;
    QString lastStamp_;
    int duplicates_ = 0;
    bool folderSyncPending_ = false;
};

class TCaptureJournal
{
public:
    // `path` names the first slot; the others add ".1", ".2", ...
    explicit TCaptureJournal(QString path, int slots = 4);
    ~TCaptureJournal();
    TCaptureJournal(const TCaptureJournal&) = delete;
    TCaptureJournal& operator=(const TCaptureJournal&) = delete;

    // Appends bytes of the current message with one write. False when the slot cannot be written.
    bool Append(const QByteArray& bytes);
    // Empties the current message's slot (the message was dropped, or its capture is durable).
    bool Clear();
    // Keeps the current message in its slot until Release and moves on to a free slot. False when
    // no slot is free: the caller syncs the capture folder and calls Release before the next Append.
    bool Seal();
    // Empties the sealed slots (their captures are durable now).
    bool Release();
    int SealedCount() const;
    // The bytes of the current message.
    QByteArray Contents() const;
    // The messages found in the slots, oldest first; ClearAll empties every slot.
    QList<QByteArray> Recovered() const;
    bool ClearAll();
    const QString& Path() const { return slots_.front().path; }

private:
    struct Slot
    {
        QString path;
        int fd = -1;
        // Whether the file may hold bytes (unknown at start, so a stale slot is emptied too).
        bool dirty = true;
        bool sealed = false;
    };
    bool Open(Slot& slot);
    bool Empty(Slot& slot);

    std::vector<Slot> slots_;
    std::size_t current_ = 0;
};

} // namespace ov::acquisition_service
