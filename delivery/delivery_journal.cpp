/*
 * Keeps an append-only text journal in an output folder of the files accepted for delivery, so
 * that an interrupted delivery can be finished later. A file is identified by size, modification
 * time in nanoseconds, SHA-256 and name. RecordAccepted and RecordLogged append one line each,
 * flushed to disk before they return. Entries replays the lines, and Forget rewrites the journal
 * without one name. RecoverDelivered walks the entries. For each unchanged file it adds the log
 * line if still owed, moves the file and forgets it, and it stops at the first failed move. Lock
 * takes an exclusive lock on the folder for the object's lifetime.
 */
#include "delivery/delivery_journal.h"

#include "foundation/file_io.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::delivery {
namespace {

QByteArray ModeWord(TDeliveryMode mode)
{
    return mode == TDeliveryMode::Upload ? "upload" : "import";
}

QByteArray Encode(const QString& text)
{
    // Percent-encoding keeps blanks and line ends out of a field, so records split on ' ' and
    // '\n'; "a b.txt" becomes "a%20b.txt".
    const QByteArray encoded = QUrl::toPercentEncoding(text);
    // An empty field would leave nothing between the blanks.
    return encoded.isEmpty() ? QByteArray("%00") : encoded;
}

QString Decode(const QByteArray& field)
{
    // "%00" is read back as the empty text that Encode wrote it for.
    return field == "%00" ? QString() : QUrl::fromPercentEncoding(field);
}

void SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

QByteArray AcceptedRecord(const TJournalEntry& e)
{
    // Seven blank-separated fields; Entries checks this count and this order.
    return "accepted " + ModeWord(e.Mode) + ' ' + QByteArray::number(e.File.Size) + ' ' +
           QByteArray::number(e.File.ModifiedNs) + ' ' + e.File.Sha256.toHex() + ' ' + Encode(e.File.Name) +
           ' ' + Encode(e.LogLine) + '\n';
}

QByteArray LoggedRecord(const TFileIdentity& f)
{
    // Three fields: the hash ties the mark to one version of the named file.
    return "logged " + f.Sha256.toHex() + ' ' + Encode(f.Name) + '\n';
}

} // namespace

std::optional<TFileIdentity> IdentifyFile(const QString& path)
{
    QFile file(path);
    // Size and time come from fstat on the handle that is hashed, so all four values describe the
    // same opened file. Anything but a regular file is rejected.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    struct stat st = {};
    if (::fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read error while hashing gives no identity instead of a partial hash.
    if (!hash.addData(&file) || file.error() != QFile::NoError)
        return std::nullopt;
    TFileIdentity id;
    id.Name = QFileInfo(path).fileName();
    id.Size = qint64(st.st_size);
    // For example, 1 second and 5 ns give 1000000005.
    id.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.Sha256 = hash.result();
    return id;
}

TDeliveryJournal::TDeliveryJournal(const QString& folder)
    : folder_(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
{
}

TDeliveryJournal::~TDeliveryJournal()
{
    Unlock();
}

QString TDeliveryJournal::Path() const
{
    return folder_ + QLatin1Char('/') + QLatin1String(kDeliveryJournalName);
}

bool TDeliveryJournal::Lock()
{
    if (lockFd_ >= 0)
        return true;
    const int fd = ::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Non-blocking: it fails at once when another open descriptor of the folder holds the lock,
    // even one in this process. A second call on this object returns true.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lockFd_ = fd;
    return true;
}

void TDeliveryJournal::Unlock()
{
    if (lockFd_ < 0)
        return;
    ::close(lockFd_); // releases the lock
    lockFd_ = -1;
}

bool TDeliveryJournal::Writable() const
{
    const QByteArray path = QFile::encodeName(Path());
    // For an existing journal, its own write permission counts. Otherwise the folder needs write
    // and search permission to create it.
    if (::access(path.constData(), F_OK) == 0)
        return ::access(path.constData(), W_OK) == 0;
    return ::access(QFile::encodeName(folder_).constData(), W_OK | X_OK) == 0;
}

bool TDeliveryJournal::Append(const QByteArray& record)
{
    const QByteArray path = QFile::encodeName(Path());
    // Checked before the open so the folder is flushed only when this append created the file.
    const bool existed = ::access(path.constData(), F_OK) == 0;
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // fdatasync makes the record durable before true is returned.
    bool ok = foundation::WriteAll(fd, record) && ::fdatasync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && !existed)
        SyncFolder(folder_);
    return ok;
}

bool TDeliveryJournal::RecordAccepted(const TJournalEntry& entry)
{
    return Append(AcceptedRecord(entry));
}

bool TDeliveryJournal::RecordLogged(const TFileIdentity& file)
{
    return Append(LoggedRecord(file));
}

QList<TJournalEntry> TDeliveryJournal::Entries() const
{
    QList<TJournalEntry> entries;
    // A missing, unreadable or oversized journal reads as no entries.
    const auto bytes = foundation::ReadWholeFile(Path(), qsizetype(64) << 20);
    if (!bytes)
        return entries;
    const auto find = [&entries](const QString& name) -> TJournalEntry* {
        for (TJournalEntry& e : entries) {
            // Names compare exactly, letter case included.
            if (e.File.Name == name)
                return &e;
        }
        return nullptr;
    };
    // A last line without its line end was cut short: it is not a record.
    const qsizetype end = bytes->lastIndexOf('\n');
    // With no line end at all, end is -1 and nothing is read; "a\nb" yields only "a".
    for (const QByteArray& line : bytes->left(end + 1).split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 7 && f[0] == "accepted" && (f[1] == "upload" || f[1] == "import")) {
            bool sizeOk = false;
            bool timeOk = false;
            TJournalEntry e;
            e.Mode = f[1] == "upload" ? TDeliveryMode::Upload : TDeliveryMode::Import;
            e.File.Size = f[2].toLongLong(&sizeOk);
            e.File.ModifiedNs = f[3].toLongLong(&timeOk);
            e.File.Sha256 = QByteArray::fromHex(f[4]);
            e.File.Name = Decode(f[5]);
            e.LogLine = Decode(f[6]);
            if (!sizeOk || !timeOk || e.File.Sha256.size() != 32 || e.File.Name.isEmpty())
                continue;
            if (TJournalEntry* old = find(e.File.Name))
                *old = e;
            else
                entries.append(e);
        } else if (f.size() == 3 && f[0] == "logged") {
            TJournalEntry* e = find(Decode(f[2]));
            // A mark applies only when its hash matches the current entry, so a mark for an older
            // version of the name is ignored.
            if (e && e->File.Sha256 == QByteArray::fromHex(f[1]))
                e->Logged = true;
        }
    }
    return entries;
}

bool TDeliveryJournal::Forget(const QString& name)
{
    // The file is rebuilt from the parsed entries, so malformed lines and replaced records
    // disappear with it.
    const QList<TJournalEntry> entries = Entries();
    QByteArray rest;
    bool found = false;
    for (const TJournalEntry& e : entries) {
        if (e.File.Name == name) {
            found = true;
            continue;
        }
        rest += AcceptedRecord(e);
        if (e.Logged)
            rest += LoggedRecord(e.File);
    }
    // Nothing to drop and other entries remain: the file is left untouched.
    if (!found && !rest.isEmpty())
        return true;
    bool ok = true;
    // With no entries left the journal is removed rather than kept empty.
    if (rest.isEmpty()) {
        if (QFileInfo::exists(Path()) || QFileInfo(Path()).isSymLink())
            ok = ::unlink(QFile::encodeName(Path()).constData()) == 0;
    } else {
        ok = foundation::WriteFileAtomically(Path(), rest);
    }
    // Makes the removal or replacement durable in the folder.
    SyncFolder(folder_);
    return ok;
}

QList<TRecoveredFile> RecoverDelivered(TDeliveryJournal& journal,
                                       const QList<transformer::TConduitRec>& listed, int transformerIndex)
{
    QList<TRecoveredFile> recovered;
    for (const TJournalEntry& entry : journal.Entries()) {
        const QString path = journal.Folder() + QLatin1Char('/') + entry.File.Name;
        const std::optional<TFileIdentity> now = IdentifyFile(path);
        // A missing or changed file is no longer the accepted one: it is forgotten and left where
        // it is.
        if (!now || *now != entry.File) {
            journal.Forget(entry.File.Name);
            continue;
        }
        if (!entry.Logged && !entry.LogLine.isEmpty()) {
            // The append result is not checked before the mark is recorded.
            AppendToTransformLog(listed, transformerIndex, path, entry.LogLine);
            journal.RecordLogged(entry.File);
        }
        const bool moved = MoveDeliveredFile(path, entry.Mode);
        recovered.append({path, moved});
        // The failed entry stays in the journal, and later entries wait for the next recovery.
        if (!moved)
            break;
        // Forgotten only after the move, so a crash before it leaves the entry to be tried again.
        journal.Forget(entry.File.Name);
    }
    return recovered;
}

} // namespace ov::delivery
