#include "acquisition_service/capture_writer.h"

#include "devices/char_names.h"
#include "foundation/file_io.h"
#include "foundation/zlib_container.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <latch>
#include <unistd.h>

namespace ov::acquisition_service {

using namespace ov::devices;

using foundation::WriteAll;

namespace {

QString SuffixedName(const QString& fileName, int n)
{
    if (n == 0)
        return fileName;
    const QString suffix = QStringLiteral("-%1").arg(n);
    if (fileName.endsWith(QLatin1String(".txt")))
        return fileName.left(fileName.size() - 4) + suffix + QStringLiteral(".txt");
    return fileName + suffix;
}

// Threads that sync staged captures beside a device's worker (kept between batches: starting a
// thread per sync costs about as much as the sync). The tasks wait for nothing, so a busy pool
// only delays a commit.
QThreadPool& SyncPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(16);
        return p;
    }();
    return *pool;
}

// Runs f(0) .. f(count - 1) side by side on the sync pool and this thread; returns when all ran.
template <typename F> void SideBySide(std::size_t count, const F& f)
{
    if (count == 0)
        return;
    std::latch done(std::ptrdiff_t(count - 1));
    for (std::size_t i = 1; i < count; ++i)
        SyncPool().start([&, i] {
            f(i);
            done.count_down();
        });
    f(0);
    done.wait();
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes the hidden temporary file; its path, or empty. With `openFd` the file is left open and
// unsynced for the caller (who syncs and closes it), else it is synced and closed here.
QString WriteHiddenTemp(const QString& folder, const QString& fileName, const QByteArray& data,
                        QString* error, int* openFd = nullptr)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString temp = QDir(folder).filePath(QStringLiteral(".%1.%2.part").arg(fileName).arg(attempt));
        const QByteArray native = QFile::encodeName(temp);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            // The folder is not checked beforehand: a capture costs no extra call when it is there.
            if (error)
                *error =
                    errno == ENOENT || errno == ENOTDIR ? QStringLiteral("folder missing") : ErrnoText(errno);
            return {};
        }
        // A new file: fdatasync also writes its size, all a reader needs after the rename.
        const bool ok = WriteAll(fd, data) && (openFd || ::fdatasync(fd) == 0);
        const int savedErrno = errno;
        if (ok && openFd) {
            *openFd = fd;
            return temp;
        }
        ::close(fd);
        if (!ok) {
            ::unlink(native.constData());
            if (error)
                *error = ErrnoText(savedErrno);
            return {};
        }
        return temp;
    }
    if (error)
        *error = QStringLiteral("no free temporary name");
    return {};
}

// Renames a synced temporary file to `fileName` (with the first free suffix from `firstSuffix`)
// without replacing anything; the path, or empty (the temporary file is then removed).
QString RenameIntoPlace(const QString& folder, const QString& temp, const QString& fileName, int firstSuffix,
                        int* usedSuffix, QString* error,
                        const std::function<void(const QString&)>& beforeRename = {})
{
    // The suffixes are bounded so that a folder full of one name cannot keep the worker here.
    for (int n = firstSuffix; n < firstSuffix + 10000; ++n) {
        const QString target = QDir(folder).filePath(SuffixedName(fileName, n));
        if (beforeRename)
            beforeRename(target);
        if (foundation::RenameNoReplace(temp, target)) {
            if (usedSuffix)
                *usedSuffix = n;
            return target;
        }
        if (errno != EEXIST && QFileInfo::exists(temp) && !QFileInfo::exists(target)) {
            if (error)
                *error = ErrnoText(errno);
            break;
        }
    }
    if (beforeRename)
        beforeRename(QString());
    ::unlink(QFile::encodeName(temp).constData());
    if (error && error->isEmpty())
        *error = QStringLiteral("no free file name");
    return {};
}

// Keeps a capture that did not reach its destination in the spool folder.
bool Spool(const QString& spoolFolder, const QString& name, const QByteArray& bytes,
           CaptureWriteResult& result)
{
    if (spoolFolder.isEmpty() || !QDir().mkpath(spoolFolder))
        return false;
    result.Path = WriteFileDurablyNoReplace(spoolFolder, name, bytes);
    result.Spooled = !result.Path.isEmpty();
    return result.Spooled;
}

} // namespace

namespace {

const QByteArray kReleaseRecord = QByteArrayLiteral("\x01released\r\n");
// A slot's file is emptied instead of growing beyond this with release records.
constexpr qint64 kSlotFileLimit = 64 * 1024;

const QByteArray kBlockRecord = QByteArrayLiteral("\x01"
                                                  "block");

// The length of the bytes that follow a block record (`record` from its SOH to its CR LF); -1
// when it is no block record or its length is not readable.
qsizetype BlockRecordLength(QByteArrayView record)
{
    if (!record.startsWith(kBlockRecord) || record.size() < kBlockRecord.size() + 4 ||
        record.at(kBlockRecord.size()) != '\0')
        return -1;
    bool ok = false;
    const qlonglong length = record.sliced(kBlockRecord.size() + 1).chopped(2).toLongLong(&ok);
    return ok && length >= 0 ? qsizetype(length) : -1;
}

// Where the bytes after the last release record begin (0: there is none).
qsizetype UnsettledFrom(const QByteArray& slotBytes)
{
    constexpr char kSoh = 1, kStx = 2, kEot = 4;
    qsizetype from = 0;
    qsizetype at = 0;
    while (at < slotBytes.size()) {
        const char c = slotBytes.at(at);
        if (c == kEot) {
            ++at;
            continue;
        }
        const qsizetype end = slotBytes.indexOf("\r\n", at);
        if ((c != kStx && c != kSoh) || end < 0)
            break; // a cut write: nothing after it was released
        if (c == kSoh && end + 2 - at == kReleaseRecord.size() &&
            QByteArrayView(slotBytes).sliced(at, kReleaseRecord.size()) == kReleaseRecord)
            from = end + 2;
        const qsizetype block =
            c == kSoh ? BlockRecordLength(QByteArrayView(slotBytes).sliced(at, end + 2 - at)) : -1;
        at = end + 2;
        if (block >= 0) {
            if (block > slotBytes.size() - at)
                break;
            at += block;
        }
    }
    return from;
}

} // namespace

JournalMessage ParseJournalMessage(const QByteArray& slotBytes)
{
    constexpr char kSoh = 1, kStx = 2, kEot = 4;
    JournalMessage message;
    qsizetype at = UnsettledFrom(slotBytes);
    while (at < slotBytes.size()) {
        const char c = slotBytes.at(at);
        if (c == kEot) {
            message.Fragments.append(QByteArray(1, kEot));
            ++at;
            continue;
        }
        const qsizetype end = slotBytes.indexOf("\r\n", at);
        if ((c != kStx && c != kSoh) || end < 0) {
            // A cut write or bytes of no known form: kept with the message, which is then unreadable.
            message.Readable = false;
            message.Fragments.append(slotBytes.mid(at));
            break;
        }
        const QByteArray part = slotBytes.mid(at, end + 2 - at);
        at = end + 2;
        if (c == kStx) {
            message.Fragments.append(part);
            continue;
        }
        if (const qsizetype block = BlockRecordLength(part); block >= 0) {
            if (block > slotBytes.size() - at) {
                message.Readable = false; // cut within the block
                message.Fragments.append(slotBytes.mid(at));
                break;
            }
            message.Fragments.append(slotBytes.mid(at, block));
            at += block;
            continue;
        }
        const QList<QByteArray> fields = part.chopped(2).mid(1).split('\0');
        if (fields.size() != 3 || fields[0] != "capture") {
            message.Readable = false;
            continue;
        }
        message.Named = true;
        message.Temp = QFile::decodeName(fields[1]);
        message.Target = QFile::decodeName(fields[2]);
    }
    message.Bytes = message.Fragments.join();
    return message;
}

QByteArray JournalBlockRecord(const QByteArray& fragment)
{
    return kBlockRecord + QByteArray(1, '\0') + QByteArray::number(fragment.size()) + "\r\n" + fragment;
}

QByteArray JournalCaptureRecord(const QString& temp, const QString& target)
{
    return QByteArrayLiteral("\x01"
                             "capture") +
           QByteArray(1, '\0') + QFile::encodeName(temp) + QByteArray(1, '\0') + QFile::encodeName(target) +
           "\r\n";
}

bool SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

QByteArray DiagnosticCaptureText(const QByteArray& bytes)
{
    return BytesToCharNames(bytes).toLatin1();
}

QByteArray CompressedCaptureBytes(const QByteArray& content)
{
    return foundation::Deflate(content + QByteArrayLiteral("\r\nLKEncSrcCapture"), 1);
}

QString WriteFileDurablyNoReplace(const QString& folder, const QString& fileName, const QByteArray& data,
                                  QString* error, int firstSuffix, int* usedSuffix)
{
    const QString temp = WriteHiddenTemp(folder, fileName, data, error);
    if (temp.isEmpty())
        return {};
    const QString path = RenameIntoPlace(folder, temp, fileName, firstSuffix, usedSuffix, error);
    if (!path.isEmpty())
        SyncFolder(folder);
    return path;
}

TCaptureWriter::TCaptureWriter(QString folder, QString deviceName, bool diagnostic, bool compressed,
                               QString spoolFolder)
    : folder_(std::move(folder)), deviceName_(std::move(deviceName)), diagnostic_(diagnostic),
      compressed_(compressed), spool_(std::move(spoolFolder))
{
    deviceName_.replace(QLatin1Char('/'), QLatin1Char('_'));
}

QList<CaptureWriteResult> SyncCaptureFiles(std::vector<CaptureFile>& files)
{
    QList<CaptureWriteResult> results(qsizetype(files.size()));
    // Written and synced side by side: the disk can merge their flushes, so a batch costs about one.
    SideBySide(files.size(), [&](std::size_t i) {
        CaptureFile& file = files[i];
        if (file.Temp.isEmpty()) {
            file.Temp =
                WriteHiddenTemp(file.Folder, file.Name, file.Bytes, &results[qsizetype(i)].Error, &file.Fd);
            if (file.Temp.isEmpty())
                return;
        }
        if (::fdatasync(file.Fd) != 0) {
            const int error = errno;
            ::unlink(QFile::encodeName(file.Temp).constData());
            file.Temp.clear();
            results[qsizetype(i)].Error = ErrnoText(error);
        }
        ::close(file.Fd);
        file.Fd = -1;
    });
    return results;
}

QStringList PlaceCaptureFiles(std::vector<CaptureFile>& files, QList<CaptureWriteResult>& results,
                              const BeforeRename& beforeRename)
{
    QStringList renamedFolders;
    for (std::size_t i = 0; i < files.size(); ++i) {
        CaptureFile& file = files[i];
        CaptureWriteResult& result = results[qsizetype(i)];
        // Without a temporary the destination failed (result.Error says why).
        if (!file.Temp.isEmpty()) {
            std::function<void(const QString&)> note;
            if (beforeRename)
                note = [&, i](const QString& target) { beforeRename(int(i), file.Temp, target); };
            result.Path = RenameIntoPlace(file.Folder, file.Temp, file.Base, file.Suffix, &file.Suffix,
                                          &result.Error, note);
            result.Written = !result.Path.isEmpty();
            if (result.Written && !renamedFolders.contains(file.Folder))
                renamedFolders.append(file.Folder);
        }
        if (!result.Written)
            Spool(file.SpoolFolder, file.Name, file.Bytes, result);
    }
    return renamedFolders;
}

QList<CaptureWriteResult> CommitCaptureFiles(std::vector<CaptureFile>& files,
                                             const BeforeRename& beforeRename)
{
    QList<CaptureWriteResult> results = SyncCaptureFiles(files);
    for (const QString& folder : PlaceCaptureFiles(files, results, beforeRename))
        SyncFolder(folder);
    return results;
}

TCaptureWriter::~TCaptureWriter()
{
    for (const CaptureFile& staged : staged_) {
        ::close(staged.Fd);
        ::unlink(QFile::encodeName(staged.Temp).constData());
    }
}

QString TCaptureWriter::NextFileName(const QDateTime& when)
{
    const QString stamp = when.toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    if (stamp == lastStamp_) {
        ++duplicates_;
    } else {
        lastStamp_ = stamp;
        duplicates_ = 0;
    }
    return SuffixedName(BaseName(), duplicates_);
}

QString TCaptureWriter::BaseName() const
{
    return deviceName_ + QLatin1Char('_') + lastStamp_ + QStringLiteral(".txt");
}

QByteArray TCaptureWriter::FileBytes(const QByteArray& message) const
{
    QByteArray bytes = diagnostic_ ? DiagnosticCaptureText(message) : message;
    return compressed_ ? CompressedCaptureBytes(bytes) : bytes;
}

CaptureWriteResult TCaptureWriter::Write(const QByteArray& message, const QDateTime& when)
{
    const CaptureWriteResult staged = Stage(message, when);
    if (!staged.Staged)
        return staged;
    return Commit().constLast();
}

CaptureFile TCaptureWriter::Prepare(const QByteArray& message, const QDateTime& when)
{
    CaptureFile file;
    file.Folder = folder_;
    file.Bytes = FileBytes(message);
    file.Name = NextFileName(when);
    file.Base = BaseName();
    file.Suffix = duplicates_;
    file.SpoolFolder = spool_;
    return file;
}

CaptureWriteResult TCaptureWriter::Stage(const QByteArray& message, const QDateTime& when)
{
    CaptureWriteResult result;
    CaptureFile staged = Prepare(message, when);
    staged.Temp = WriteHiddenTemp(folder_, staged.Name, staged.Bytes, &result.Error, &staged.Fd);
    if (staged.Temp.isEmpty()) {
        Spool(spool_, staged.Name, staged.Bytes, result);
        return result;
    }
    staged_.push_back(std::move(staged));
    result.Staged = true;
    return result;
}

QList<CaptureWriteResult> TCaptureWriter::Commit(const BeforeRename& beforeRename)
{
    const QList<CaptureWriteResult> results = CommitCaptureFiles(staged_, beforeRename);
    // A taken name moves the same-stamp counter on.
    for (qsizetype i = 0; i < results.size(); ++i) {
        const CaptureFile& staged = staged_[std::size_t(i)];
        if (results[i].Written && staged.Base == BaseName() && staged.Suffix > duplicates_)
            duplicates_ = staged.Suffix;
    }
    staged_.clear();
    return results;
}

bool TCaptureWriter::Holds(const QString& path, const QByteArray& message) const
{
    QFile file(path);
    const QByteArray expected = FileBytes(message);
    // The size first: a name taken by another capture is told apart without reading it.
    return file.open(QIODevice::ReadOnly) && file.size() == expected.size() && file.readAll() == expected;
}

int TCaptureWriter::RetrySpool(QStringList* delivered)
{
    if (spool_.isEmpty())
        return 0;
    QDir spool(spool_);
    const QStringList names = spool.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    int count = 0;
    for (const QString& name : names) {
        QFile file(spool.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        file.close();
        const QString path = WriteFileDurablyNoReplace(folder_, name, bytes);
        if (path.isEmpty())
            break; // the destination still fails: keep the order, try again later
        QFile::remove(spool.filePath(name));
        ++count;
        if (delivered)
            delivered->append(path);
    }
    if (count > 0)
        SyncFolder(spool_);
    return count;
}

int TCaptureWriter::RemoveStaleTemporaries()
{
    // Exactly this device's names: another device's name may begin with this one.
    const QRegularExpression own(QStringLiteral("^\\.%1_\\d{17}(-\\d+)?\\.txt\\.\\d+\\.part$")
                                     .arg(QRegularExpression::escape(deviceName_)));
    QDir folder(folder_);
    int removed = 0;
    for (const QString& name : folder.entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden))
        if (own.match(name).hasMatch() && folder.remove(name))
            ++removed;
    return removed;
}

int TCaptureWriter::SpoolCount() const
{
    if (spool_.isEmpty())
        return 0;
    return int(QDir(spool_).entryList({QStringLiteral("*.txt")}, QDir::Files).size());
}

QByteArray JournalUnsettled(const QByteArray& slotBytes)
{
    return slotBytes.mid(UnsettledFrom(slotBytes));
}

TCaptureJournal::TCaptureJournal(QString path, int slots)
{
    slots_.resize(std::size_t(std::max(1, slots)));
    for (std::size_t i = 0; i < slots_.size(); ++i)
        slots_[i].path = i == 0 ? path : QStringLiteral("%1.%2").arg(path).arg(i);
}

TCaptureJournal::~TCaptureJournal()
{
    for (Slot& slot : slots_)
        if (slot.fd >= 0)
            ::close(slot.fd);
}

bool TCaptureJournal::Open(Slot& slot)
{
    if (slot.fd >= 0)
        return true;
    const QByteArray native = QFile::encodeName(slot.path);
    const auto open = [&] {
        return ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    };
    slot.fd = open();
    // The folder is made when the first open finds it missing, not before every open.
    if (slot.fd < 0 && errno == ENOENT && QDir().mkpath(QFileInfo(slot.path).absolutePath()))
        slot.fd = open();
    return slot.fd >= 0;
}

bool TCaptureJournal::Empty(Slot& slot)
{
    slot.sealed = false;
    slot.appended = false;
    if (!slot.dirty)
        return true;
    const int rc =
        slot.fd >= 0 ? ::ftruncate(slot.fd, 0) : ::truncate(QFile::encodeName(slot.path).constData(), 0);
    if (rc != 0 && !(slot.fd < 0 && errno == ENOENT))
        return false;
    slot.dirty = false;
    return true;
}

bool TCaptureJournal::Append(const QByteArray& bytes)
{
    // Every slot sealed: nothing may be appended until a capture is committed and its slot freed.
    if (!TakeFreeSlot())
        return false;
    Slot& slot = slots_[current_];
    if (!Open(slot))
        return false;
    const off_t before = ::lseek(slot.fd, 0, SEEK_END);
    slot.dirty = true;
    if (WriteAll(slot.fd, bytes)) {
        slot.appended = true;
        return true;
    }
    // A short write (a full disk) is taken back, so that the frame sent again is not joined to a
    // cut copy of itself; what cannot be taken back makes the slot unreadable, which recovery
    // keeps aside.
    if (before >= 0 && ::ftruncate(slot.fd, before) != 0)
        slot.appended = true;
    return false;
}

bool TCaptureJournal::Clear()
{
    Slot& slot = slots_[current_];
    // A sealed slot holds a message waiting for its capture (every slot was sealed, so nothing of
    // the current message is in the journal).
    if (slot.sealed)
        return true;
    // The open slot is released with a record, which costs less than truncating it.
    if (slot.dirty && slot.fd >= 0 && WriteAll(slot.fd, kReleaseRecord)) {
        slot.dirty = false;
        slot.appended = false;
        return true;
    }
    return Empty(slot);
}

int TCaptureJournal::Seal()
{
    Slot& slot = slots_[current_];
    if (!slot.appended)
        return -1; // nothing of this message is journalled
    slot.sealed = true;
    // Only the current slot stays open, so a device holds one journal descriptor.
    ::close(slot.fd);
    slot.fd = -1;
    const int sealed = int(current_);
    TakeFreeSlot();
    return sealed;
}

bool TCaptureJournal::TakeFreeSlot()
{
    if (!slots_[current_].sealed)
        return true;
    for (std::size_t step = 1; step < slots_.size(); ++step) {
        const std::size_t next = (current_ + step) % slots_.size();
        if (!slots_[next].sealed) {
            current_ = next;
            Empty(slots_[next]);
            return true;
        }
    }
    return false;
}

bool TCaptureJournal::HasFreeSlot() const
{
    return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.sealed; });
}

bool TCaptureJournal::Release(int slot)
{
    if (slot < 0 || std::size_t(slot) >= slots_.size() || !slots_[std::size_t(slot)].sealed)
        return false;
    return Empty(slots_[std::size_t(slot)]);
}

bool TCaptureJournal::Released(int slot)
{
    if (slot < 0 || std::size_t(slot) >= slots_.size() || !slots_[std::size_t(slot)].sealed)
        return false;
    Slot& s = slots_[std::size_t(slot)];
    s.sealed = false;
    s.appended = false;
    s.dirty = false;
    return true;
}

bool TCaptureJournal::AppendRelease(const QString& path)
{
    const int fd = OpenSlotFile(path);
    const bool ok = AppendRelease(fd);
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool TCaptureJournal::AppendRelease(int fd)
{
    if (fd < 0)
        return false;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    return size > kSlotFileLimit ? ::ftruncate(fd, 0) == 0 : WriteAll(fd, kReleaseRecord);
}

int TCaptureJournal::OpenSlotFile(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

int TCaptureJournal::SealedCount() const
{
    return int(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.sealed; }));
}

QByteArray TCaptureJournal::Contents() const
{
    QFile file(slots_[current_].path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return JournalUnsettled(file.readAll());
}

bool TCaptureJournal::Note(int slot, const QByteArray& record)
{
    if (slot < 0 || std::size_t(slot) >= slots_.size())
        return false;
    Slot& s = slots_[std::size_t(slot)];
    s.dirty = true;
    if (s.fd >= 0)
        return WriteAll(s.fd, record);
    return AppendToSlotFile(s.path, record);
}

QString TCaptureJournal::SlotPath(int slot) const
{
    if (slot < 0 || std::size_t(slot) >= slots_.size())
        return {};
    return slots_[std::size_t(slot)].path;
}

bool TCaptureJournal::AppendToSlotFile(const QString& path, const QByteArray& record)
{
    const int fd = OpenSlotFile(path);
    if (fd < 0)
        return false;
    const bool ok = WriteAll(fd, record);
    ::close(fd);
    return ok;
}

bool TCaptureJournal::ClearSlot(int slot)
{
    if (slot < 0 || std::size_t(slot) >= slots_.size())
        return false;
    return Empty(slots_[std::size_t(slot)]);
}

QList<QByteArray> TCaptureJournal::Recovered() const
{
    QList<QByteArray> out;
    for (SlotBytes& slot : RecoveredSlots())
        out.append(std::move(slot.Bytes));
    return out;
}

QList<TCaptureJournal::SlotBytes> TCaptureJournal::RecoveredSlots() const
{
    struct Found
    {
        qint64 modified;
        std::size_t index;
        QByteArray bytes;
    };
    std::vector<Found> found;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        QFile file(slots_[i].path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QByteArray bytes = JournalUnsettled(file.readAll());
        if (!bytes.isEmpty())
            found.push_back({QFileInfo(file).lastModified().toMSecsSinceEpoch(), i, std::move(bytes)});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.index < b.index;
    });
    QList<SlotBytes> out;
    for (Found& f : found)
        out.append({int(f.index), std::move(f.bytes)});
    return out;
}

bool TCaptureJournal::ClearAll()
{
    bool ok = true;
    for (Slot& slot : slots_)
        ok = Empty(slot) && ok;
    current_ = 0;
    return ok;
}

} // namespace ov::acquisition_service
