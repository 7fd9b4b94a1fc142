/*
 * Writes the data monitor's output files so that each appears complete or not at all. A database
 * run feeds lines to TOutputFile, which gathers them in pending_, deflates them in chunks into a
 * hidden ".part" file and on Finish flushes, closes and renames it to the first free name; Abort
 * and the destructor remove an unfinished file. Folder runs use PlaceCopy and PlaceMove, which
 * copy through the same hidden file and rename, or rename directly. CreateHidden and RenameIn are
 * the shared steps, each trying names in turn and stopping at the first error other than EEXIST.
 */
#include "data_monitor/output_file.h"

#include "foundation/code_page.h"
#include "foundation/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace ov::data_monitor {
namespace {

// With 1000 names there are the two stamped names plus 998 numbered ones before naming fails.
constexpr int kNameAttempts = 1000;
// Size of the read and write buffers, and the amount of pending text that triggers compression.
constexpr qsizetype kChunk = 256 * 1024;

QString Stamp14(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyyMMddhhmmss"));
}

QString ErrnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A new hidden file in `folder`, opened for writing; -1 when it cannot be created.
int CreateHidden(const QString& folder, QString* path)
{
    // O_EXCL refuses an existing name and a random 16-hex-digit name makes a clash unlikely; only
    // EEXIST leads to another try, up to 100 of them.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QStringLiteral(".LKDM_%1.part")
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        const QString candidate = QDir(folder).filePath(name);
        const int fd = ::open(QFile::encodeName(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            *path = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

void RemoveFile(const QString& path)
{
    if (!path.isEmpty())
        ::unlink(QFile::encodeName(path).constData());
}

// Renames the complete hidden file to the first free name; the full path taken, or empty (errno
// set) when every name is taken or the rename fails otherwise.
QString RenameIn(const QString& hidden, const QString& folder, const QStringList& names, bool sync)
{
    for (const QString& name : names) {
        const QString target = QDir(folder).filePath(name);
        // A taken name fails with EEXIST, so a file already in the folder is never overwritten.
        if (foundation::RenameNoReplace(hidden, target)) {
            // Output files sync the folder here so the new name reaches disk; placed files leave
            // the sync to the caller.
            if (sync)
                SyncFolder(folder);
            return target;
        }
        if (errno != EEXIST)
            return {};
    }
    // Set so that the error text built from errno gives the "exists" reason once every name is
    // taken.
    errno = EEXIST;
    return {};
}

// Copies the source into a new hidden file of `folder`, flushed to disk, with the source's times.
bool CopyToHidden(const QString& source, const QString& folder, QString* hidden)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0)
        return false;
    struct stat st = {};
    // Only regular files are copied; a folder or device source fails before any hidden file
    // exists.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    const int out = CreateHidden(folder, hidden);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    QByteArray buffer(int(kChunk), Qt::Uninitialized);
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        // A read cut short by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero is end of file and success; a negative count is a read error.
            ok = n == 0;
            break;
        }
        ok = foundation::WriteAll(out, QByteArray::fromRawData(buffer.constData(), qsizetype(n)));
    }
    if (ok) {
        // A copy keeps the source's modification time, as copies always did.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        // The data is flushed before the rename so the name never appears ahead of its contents.
        ok = ::fsync(out) == 0;
    }
    // A failing close fails the copy too, since a delayed write error can surface there.
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) {
        // A failed copy leaves no hidden file and an empty `hidden`.
        RemoveFile(*hidden);
        hidden->clear();
    }
    return ok;
}

} // namespace

void SyncFolder(const QString& folder)
{
    // Opening the folder read-only and syncing it flushes its entries, such as a name made by a
    // rename; failures are ignored.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

QStringList OutputFileNames(const QDateTime& now, int count)
{
    const QString stamp = Stamp14(now);
    // Milliseconds padded to four digits, so 7 ms gives "0007" after the 14-digit stamp.
    const QString withMs = stamp + QStringLiteral("%1").arg(now.time().msec(), 4, 10, QLatin1Char('0'));
    // A count of 4 gives LKDM__<stamp>.txt, LKDM_<stamp><ms>.txt, LKDM_<stamp><ms>-1.txt and
    // LKDM_<stamp><ms>-2.txt.
    QStringList names{QStringLiteral("LKDM__") + stamp + QStringLiteral(".txt"),
                      QStringLiteral("LKDM_") + withMs + QStringLiteral(".txt")};
    for (int i = 1; names.size() < count; ++i)
        names.append(QStringLiteral("LKDM_") + withMs + QStringLiteral("-%1.txt").arg(i));
    // mid trims the two fixed names when count is below 2, so a count of 1 gives only the first.
    return names.mid(0, count);
}

QStringList PlacedFileNames(const QString& fileName, const QDateTime& now, int count)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Only a dot after the first character splits: ".profile" stays whole, while "a.tar.gz"
    // becomes "a.tar" and ".gz".
    const QString base = dot > 0 ? fileName.left(dot) : fileName;
    const QString extension = dot > 0 ? fileName.mid(dot) : QString();
    const QString stamped = base + QStringLiteral("_LKDM_") + Stamp14(now);
    // The source's own name is tried first, then the stamped one.
    QStringList names{fileName, stamped + extension};
    for (int i = 1; names.size() < count; ++i)
        names.append(stamped + QStringLiteral("-%1").arg(i) + extension);
    return names.mid(0, count);
}

// ---- TOutputFile -------------------------------------------------------------------------------

struct TOutputFile::Stream
{
    int Fd = -1;
    z_stream Z = {};
    bool Deflating = false;

    // Dropping a Stream ends its deflate state and closes its descriptor, so resetting stream_
    // releases both.
    ~Stream()
    {
        if (Deflating)
            deflateEnd(&Z);
        if (Fd >= 0)
            ::close(Fd);
    }
};

TOutputFile::TOutputFile(QString folder) : folder_(std::move(folder)) {}

TOutputFile::~TOutputFile()
{
    Abort();
}

bool TOutputFile::Open()
{
    stream_ = std::make_unique<Stream>();
    stream_->Fd = CreateHidden(folder_, &tempPath_);
    if (stream_->Fd < 0) {
        error_ = QStringLiteral("cannot create a file in %1: %2").arg(folder_, ErrnoText());
        stream_.reset();
        return false;
    }
    // Level 1 is zlib's fastest compression; deflateInit writes the zlib stream format.
    if (deflateInit(&stream_->Z, 1) != Z_OK) {
        error_ = QStringLiteral("cannot start compressing");
        // Abort removes the hidden file just created.
        Abort();
        return false;
    }
    stream_->Deflating = true;
    return true;
}

bool TOutputFile::Write(const QByteArray& bytes, bool finish)
{
    z_stream& z = stream_->Z;
    // zlib's input pointer is not const in its interface; deflate only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    QByteArray out(int(kChunk), Qt::Uninitialized);
    // Z_NO_FLUSH lets zlib keep data between calls; Z_FINISH on the last write ends the stream.
    const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
    while (true) {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR) {
            error_ = QStringLiteral("compressing failed");
            return false;
        }
        const qsizetype produced = out.size() - qsizetype(z.avail_out);
        if (produced > 0 && !foundation::WriteAll(stream_->Fd, out.left(produced))) {
            error_ = QStringLiteral("cannot write %1: %2").arg(tempPath_, ErrnoText());
            return false;
        }
        // Without finish the loop stops once all input is taken and the output buffer was not
        // filled, since a full buffer can mean more output waits; with finish it runs until
        // Z_STREAM_END.
        if (finish ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0))
            return true;
    }
}

// Finishes the current compressed file, opens a new hidden one, inflates the old file chunk by
// chunk, decodes each chunk from Windows-1252 and writes it as UTF-8, then removes the old file;
// lines_ is left as it was.
bool TOutputFile::SwitchToUtf8()
{
    // What was written so far is Windows-1252 text: the file is made again in UTF-8.
    if (!Write(pending_, true))
        return false;
    pending_.clear();
    const QString oldPath = tempPath_;
    // Dropping the stream closes the old file; its path is kept so it can be read and then
    // removed.
    stream_.reset();
    if (!Open()) {
        RemoveFile(oldPath);
        return false;
    }
    // Set before the conversion so the converted text and every later line go in as UTF-8.
    utf8_ = true;
    bool ok = false;
    const int in = ::open(QFile::encodeName(oldPath).constData(), O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        z_stream z = {};
        if (inflateInit(&z) == Z_OK) {
            QByteArray input(int(kChunk), Qt::Uninitialized);
            QByteArray output(int(kChunk), Qt::Uninitialized);
            int rc = Z_OK;
            ok = true;
            while (ok && rc != Z_STREAM_END) {
                const ssize_t n = ::read(in, input.data(), size_t(input.size()));
                if (n < 0 && errno == EINTR)
                    continue;
                // End of file before Z_STREAM_END means the old stream is incomplete.
                if (n <= 0) {
                    ok = false;
                    break;
                }
                z.next_in = reinterpret_cast<Bytef*>(input.data());
                z.avail_in = uInt(n);
                while (ok && z.avail_in > 0 && rc != Z_STREAM_END) {
                    z.next_out = reinterpret_cast<Bytef*>(output.data());
                    z.avail_out = uInt(output.size());
                    rc = inflate(&z, Z_NO_FLUSH);
                    if (rc != Z_OK && rc != Z_STREAM_END) {
                        ok = false;
                        break;
                    }
                    const qsizetype produced = output.size() - qsizetype(z.avail_out);
                    // Windows-1252 has one byte per character, so decoding each inflated chunk on
                    // its own splits no character.
                    ok = Write(foundation::DecodeWindows1252(output.left(produced)).toUtf8(), false);
                }
            }
            inflateEnd(&z);
        }
        ::close(in);
    }
    // The old file goes whether or not the conversion worked; on failure AddLine aborts the new
    // one.
    RemoveFile(oldPath);
    if (!ok && error_.isEmpty())
        error_ = QStringLiteral("cannot convert the output to UTF-8");
    return ok;
}

bool TOutputFile::AddLine(const QString& line)
{
    // The first line creates the hidden file, so a TOutputFile that never gets a line has no file.
    if (!stream_ && !Open())
        return false;
    const QString text = line + QLatin1String("\r\n");
    if (utf8_) {
        pending_ += text.toUtf8();
    } else {
        bool ok = true;
        // `ok` turns false when a character of the line has no Windows-1252 byte.
        const QByteArray bytes = foundation::EncodeWindows1252(text, &ok);
        if (ok) {
            pending_ += bytes;
        } else {
            if (!SwitchToUtf8()) {
                Abort();
                return false;
            }
            // The line that caused the switch follows the converted earlier text as UTF-8.
            pending_ += text.toUtf8();
        }
    }
    ++lines_;
    // Text is compressed only once 256 KiB are pending, for example after about 2,700 lines of 95
    // characters plus CR LF.
    if (pending_.size() >= kChunk) {
        if (!Write(pending_, false)) {
            Abort();
            return false;
        }
        pending_.clear();
    }
    return true;
}

std::optional<QString> TOutputFile::Finish(const QDateTime& now)
{
    if (!stream_) {
        // No line was ever added, so there is no file to name.
        error_ = QStringLiteral("there is nothing to write");
        return std::nullopt;
    }
    bool ok = Write(pending_, true);
    pending_.clear();
    if (ok && ::fsync(stream_->Fd) != 0) {
        error_ = QStringLiteral("cannot write %1: %2").arg(tempPath_, ErrnoText());
        ok = false;
    }
    if (ok) {
        const int fd = stream_->Fd;
        // The descriptor is taken out of the Stream first so its destructor does not close it
        // again.
        stream_->Fd = -1;
        if (::close(fd) != 0) {
            error_ = QStringLiteral("cannot write %1: %2").arg(tempPath_, ErrnoText());
            ok = false;
        }
    }
    QString target;
    if (ok) {
        // Every name comes from the same stamp; RenameIn syncs the folder after the rename.
        target = RenameIn(tempPath_, folder_, OutputFileNames(now, kNameAttempts), true);
        if (target.isEmpty())
            error_ = QStringLiteral("cannot name the output file in %1: %2").arg(folder_, ErrnoText());
    }
    if (target.isEmpty()) {
        Abort();
        return std::nullopt;
    }
    // Cleared so that the destructor's Abort has no path left to unlink once the file carries its
    // final name.
    tempPath_.clear();
    stream_.reset();
    return target;
}

void TOutputFile::Abort()
{
    // Each step handles an already empty state, so Abort can run more than once, as it does from
    // Finish and then the destructor.
    stream_.reset();
    RemoveFile(tempPath_);
    tempPath_.clear();
    pending_.clear();
}

// ---- Files of a folder run ---------------------------------------------------------------------

PlaceResult PlaceCopy(const QString& source, const QString& folder, const QDateTime& now, QString* placed)
{
    QString hidden;
    if (!CopyToHidden(source, folder, &hidden))
        return PlaceResult::Failed;
    const QString target =
        RenameIn(hidden, folder, PlacedFileNames(QFileInfo(source).fileName(), now, kNameAttempts), false);
    if (target.isEmpty()) {
        RemoveFile(hidden);
        return PlaceResult::Failed;
    }
    if (placed)
        *placed = target;
    return PlaceResult::Placed;
}

PlaceResult PlaceMove(const QString& source, const QString& folder, const QDateTime& now, QString* placed)
{
    const QStringList names = PlacedFileNames(QFileInfo(source).fileName(), now, kNameAttempts);
    for (const QString& name : names) {
        const QString target = QDir(folder).filePath(name);
        if (foundation::RenameNoReplace(source, target)) {
            if (placed)
                *placed = target;
            // A rename that succeeds while the source name still exists is reported as
            // SourceRemains.
            return QFileInfo::exists(source) ? PlaceResult::SourceRemains : PlaceResult::Placed;
        }
        if (errno == EEXIST)
            continue;
        // Any error other than a taken name or another file system stops the move with the source
        // untouched.
        if (errno != EXDEV)
            return PlaceResult::Failed;
        // Another file system: a complete copy first, the source removed last.
        if (PlaceCopy(source, folder, now, placed) != PlaceResult::Placed)
            return PlaceResult::Failed;
        // A source that is already gone counts as removed.
        if (::unlink(QFile::encodeName(source).constData()) != 0 && errno != ENOENT)
            return PlaceResult::SourceRemains;
        return PlaceResult::Placed;
    }
    return PlaceResult::Failed;
}

} // namespace ov::data_monitor
