#include "foundation/compact_database.h"

#include "foundation/file_related.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::foundation {
namespace {

constexpr int kBusyTimeoutMs = 2000;

struct FileState
{
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified = {};
    mode_t Mode = 0;
    uid_t Owner = 0;
    gid_t Group = 0;
};

std::optional<FileState> State(const QString& path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileState{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_mode, st.st_uid, st.st_gid};
}

bool SameState(const FileState& a, const FileState& b)
{
    return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size &&
           a.Modified.tv_sec == b.Modified.tv_sec && a.Modified.tv_nsec == b.Modified.tv_nsec;
}

// A journal or log beside the database would be applied to the new file by the next opener.
bool HasSideFiles(const QString& file)
{
    if (QFileInfo::exists(file + QStringLiteral("-wal")))
        return true;
    const QFileInfo journal(file + QStringLiteral("-journal"));
    return journal.exists() && journal.size() > 0;
}

void RemoveWorkFile(const QString& work)
{
    QFile::remove(work);
    QFile::remove(work + QStringLiteral("-journal"));
}

// The work file: same mode (and, where allowed, owner and group) as the database, on disk.
bool SealWorkFile(const QString& work, const FileState& original)
{
    const int fd = ::open(QFile::encodeName(work).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Owner and group can be kept only with the right to; the mode is kept in any case.
    [[maybe_unused]] const int chownResult = ::fchown(fd, original.Owner, original.Group);
    bool ok = ::fchmod(fd, original.Mode & 07777) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

void SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

QString QuoteSqlText(QString text)
{
    text.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// VACUUM INTO on a read-only connection of its own.
bool VacuumInto(const QString& file, const QString& work)
{
    static std::atomic<quint64> counter{0};
    const QString name = QStringLiteral("ov_compact_%1").arg(++counter);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("select count(*) from sqlite_master")) &&
                 q.exec(QStringLiteral("VACUUM INTO ") + QuoteSqlText(work));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

QString CompactWorkFile(const QString& file)
{
    const QFileInfo info(file);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".compact");
}

bool CompactAccessDatabase(const QString& file, const QString& password)
{
    Q_UNUSED(password) // SQLite files have no password; the file is private to the suite instead.
    const auto before = State(file);
    if (!before || !QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return false;
    if (FileIsBusy(file) || HasSideFiles(file))
        return false;
    const QString work = CompactWorkFile(file);
    RemoveWorkFile(work);
    bool ok = VacuumInto(file, work) && SealWorkFile(work, *before);
    if (ok) {
        // Somebody may have opened and changed the database meanwhile: then it stays as it is.
        const auto after = State(file);
        ok = after && SameState(*before, *after) && !FileIsBusy(file) && !HasSideFiles(file);
    }
    if (ok)
        ok = ::rename(QFile::encodeName(work).constData(), QFile::encodeName(file).constData()) == 0;
    if (!ok) {
        RemoveWorkFile(work);
        return false;
    }
    SyncFolder(QFileInfo(file).absolutePath());
    return true;
}

} // namespace ov::foundation
