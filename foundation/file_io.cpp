#include "foundation/file_io.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ov::foundation {
namespace {

// The suite group's id, or nothing when the system has no such group.
std::optional<gid_t> SuiteGroupId()
{
    const QByteArray name = SuiteGroupName().toLocal8Bit();
    group buffer{};
    group* found = nullptr;
    char text[4096];
    if (::getgrnam_r(name.constData(), &buffer, text, sizeof text, &found) != 0 || !found)
        return std::nullopt;
    return found->gr_gid;
}

// A secret file is built under a temporary name that mkstemp creates with mode 0600, given its
// group and final mode while still empty, and renamed over the target only when complete. That
// way no other user can ever open it, not even between creation and chmod.
bool WriteSecretFile(const QString& path, const QByteArray& data)
{
    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink())
        target = info.symLinkTarget();
    const QFileInfo targetInfo(target);
    QByteArray tmpl = QFile::encodeName(targetInfo.absolutePath() + QStringLiteral("/.") +
                                        targetInfo.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool groupWritable = false;
    struct stat old = {};
    if (::stat(QFile::encodeName(target).constData(), &old) == 0)
        groupWritable = (old.st_mode & S_IWGRP) != 0;
    mode_t mode = S_IRUSR | S_IWUSR;
    if (const auto gid = SuiteGroupId(); gid && ::fchown(fd, uid_t(-1), *gid) == 0)
        mode |= S_IRGRP | (groupWritable ? S_IWGRP : 0);
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(tmpl.constData(), QFile::encodeName(target).constData()) == 0;
    if (!ok)
        ::unlink(tmpl.constData());
    return ok;
}

} // namespace

bool WriteAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

QString SuiteGroupName()
{
    const QString name = qEnvironmentVariable("OVCTM_GROUP");
    return name.isEmpty() ? QStringLiteral("ovctm") : name;
}

bool IsPrivateToSuite(const QString& path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    if (st.st_mode & (S_IROTH | S_IWOTH | S_IXOTH))
        return false;
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) == 0)
        return true;
    const auto gid = SuiteGroupId();
    return gid && st.st_gid == *gid;
}

std::optional<QByteArray> ReadWholeFile(const QString& path, qsizetype maxSize)
{
    QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    if (info.size() > maxSize)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // readAll() sizes its buffer from the file; the size is checked again in case the file grew.
    QByteArray data = file.readAll();
    if (data.size() > maxSize || file.error() != QFile::NoError)
        return std::nullopt;
    return data;
}

bool HoldsPasswords(const QString& path)
{
    static const char* const kNames[] = {"ovctm.ini", "DevCfg", "LKTRANS.INI", "XQTRANS.INI", "VIZIZIDE.INI"};
    const QString name = QFileInfo(path).fileName();
    for (const char* known : kNames) {
        if (name.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool WriteFileAtomically(const QString& path, const QByteArray& data, FileAccess access)
{
    if (access == FileAccess::Secret || HoldsPasswords(path))
        return WriteSecretFile(path, data);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The explicit flush reports a full disk; commit() alone can lose that error and rename a
    // short file over the target.
    if (file.write(data) != data.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    // QSaveFile syncs the temporary file to disk before it renames it over the target.
    return file.commit();
}

bool RenameNoReplace(const QString& from, const QString& to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // File systems without RENAME_NOREPLACE: link() refuses an existing target, then drop the old name.
    if (::link(src.constData(), dst.constData()) != 0)
        return false;
    ::unlink(src.constData());
    return true;
}

} // namespace ov::foundation
