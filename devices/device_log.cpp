/*
 * Writes the per-device logs and the shared error log. Each line is opened, appended with POSIX
 * calls and closed on its own. Entry filters by kind and the device's WriteLog level, prefixes the
 * time, redacts passwords, encodes the text in the system code page and appends it to the daily
 * file or files. Traffic writes raw bytes only from level 2. Paths are built from the root folder,
 * the device number and the date.
 */
#include "devices/device_log.h"

#include "devices/device_paths.h"
#include "devices/redaction.h"
#include "foundation/code_page.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ov::devices {
namespace {

QByteArray LinePrefix(const QDateTime& now)
{
    // The prefix reads like "14:03:07.250;", local time with milliseconds.
    return now.toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1() + ';';
}

// The folders of the logs are made when the first line needs them.
void AppendLine(const QString& path, const QByteArray& line)
{
    // A failed first append is taken to mean a missing folder. The parent is created and the
    // append tried once more. If the folder cannot be made, the line is dropped.
    if (!AppendToFile(path, line) && CreateDirectoryPath(QFileInfo(path).absolutePath()))
        AppendToFile(path, line);
}

} // namespace

bool AppendToFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray native = QFile::encodeName(path);
    // O_APPEND puts each write at the current end of the file even when another device appends at
    // the same time. O_CLOEXEC keeps the descriptor out of child processes. The mode 0660 is
    // further reduced by the process umask.
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    bool ok = true;
    // A write may take fewer bytes than asked, so the loop continues from the offset reached.
    // EINTR retries; 0 or another error ends with failure.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += n;
    }
    // A failed close counts as failure even when every byte was written.
    return ::close(fd) == 0 && ok;
}

TDeviceLog::TDeviceLog(const QString& deviceLogsFolder, int deviceNumber, int writeLog)
    : root_(deviceLogsFolder), number_(deviceNumber), writeLog_(writeLog)
{
}

QString TDeviceLog::DailyFileName(const QDateTime& when)
{
    return when.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
}

QString TDeviceLog::DeviceFolder() const
{
    return root_ + QLatin1Char('/') + QString::number(number_);
}

QString TDeviceLog::DeviceLogPath(const QDateTime& when) const
{
    return DeviceFolder() + QLatin1Char('/') + DailyFileName(when);
}

QString TDeviceLog::ErrorLogPath(const QDateTime& when) const
{
    return root_ + QLatin1Char('/') + DailyFileName(when);
}

QString TDeviceLog::PortTracePath(const QString& deviceName, const char* side) const
{
    QString name = deviceName;
    // Each "/" in the device name becomes "_", so the trace file stays directly in the root
    // folder.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return root_ + QLatin1Char('/') + name + QLatin1Char('_') + QLatin1String(side) +
           QStringLiteral("Port.log");
}

void TDeviceLog::Entry(LogKind kind, const QString& entry) const
{
    // Info entries need WriteLog 1 or more. Error entries pass at any level, because the error log
    // takes them regardless.
    if (kind == LogKind::Info && writeLog_ < 1)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    // Only entries are redacted and encoded; Traffic writes its bytes unchanged.
    const QByteArray line = LinePrefix(now) + foundation::EncodeSystemCodePage(RedactPasswords(entry)) +
                            QByteArrayLiteral("\r\n");
    if (kind == LogKind::Error)
        AppendLine(ErrorLogPath(now), line);
    // At WriteLog 1 or more, an error entry is written twice: once to the error log and once to
    // the device log.
    if (writeLog_ >= 1)
        AppendLine(DeviceLogPath(now), line);
}

void TDeviceLog::Traffic(const char* prefix, const QByteArray& bytes) const
{
    if (writeLog_ < 2)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    AppendLine(DeviceLogPath(now), LinePrefix(now) + QByteArray(prefix) + bytes + QByteArrayLiteral("\r\n"));
}

} // namespace ov::devices
