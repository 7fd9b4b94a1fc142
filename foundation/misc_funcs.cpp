/*
 * Version and system queries for the suite. FileVersion runs a program with "--version" and takes
 * the version from its output, and MajorVersion and MajorMinor cut such strings. IsAdministrator
 * combines the effective user id with a group test against the group named in the registry.
 * HasResultLines scans a text file for result prefixes.
 */
#include "foundation/misc_funcs.h"

#include "foundation/file_related.h"
#include "foundation/registry.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <grp.h>
#include <unistd.h>
#include <vector>

namespace ov::foundation {

QString FileVersion(const QString& path, int timeoutMs)
{
    if (path.isEmpty())
        return QStringLiteral(OV_VERSION);
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable())
        return {};
    // Standard input is the null device, so a program that reads input sees end of file instead of
    // waiting. The timeout applies to start and to finish separately, so a call can wait up to
    // twice timeoutMs.
    QProcess process;
    process.setProgram(info.absoluteFilePath());
    process.setArguments({QStringLiteral("--version")});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(timeoutMs))
        return {};
    if (!process.waitForFinished(timeoutMs)) {
        // A program still running after the timeout is killed and then waited for without a limit,
        // so that it is reaped.
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    const QString firstLine =
        QString::fromUtf8(process.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
    // Example: "ovtool 0.1.0" gives "0.1.0". A line of just "ovtool" gives the word "ovtool",
    // which does not start with a digit, so the result is empty.
    const QString word = firstLine.trimmed().section(QLatin1Char(' '), -1);
    return !word.isEmpty() && word[0].isDigit() ? word : QString();
}

int MajorVersion(const QString& version)
{
    bool ok = false;
    // Example: "12.3.4" gives 12, while "v1.2" and "" give 0.
    const int major = version.section(QLatin1Char('.'), 0, 0).trimmed().toInt(&ok);
    return ok ? major : 0;
}

QString MajorMinor(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    // Example: "1.2.3" gives "1.2", and "7" is returned whole.
    return parts.size() < 2 ? version : parts[0] + QLatin1Char('.') + parts[1];
}

QString SuiteRegistryKey()
{
    return QStringLiteral("SOFTWARE\\Orvane Laboratories\\ovctm");
}

QString AdministratorsGroup()
{
    const QString group =
        ReadRegistryString(QStringLiteral("MACHINE"), SuiteRegistryKey(), QStringLiteral("AdminGroup"))
            .trimmed();
    return group.isEmpty() ? QStringLiteral("sudo") : group;
}

bool IsMemberOfGroup(const QString& groupName)
{
    const QByteArray name = groupName.toLocal8Bit();
    group buffer{};
    group* found = nullptr;
    char text[4096];
    // A group entry larger than the 4096-byte buffer makes the lookup fail, and the answer is then
    // false.
    if (name.isEmpty() || ::getgrnam_r(name.constData(), &buffer, text, sizeof text, &found) != 0 || !found)
        return false;
    if (::getegid() == found->gr_gid)
        return true;
    // A first call with 0 asks only for the count. The loop uses the count from the second call,
    // so a negative result skips the loop.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[size_t(i)] == found->gr_gid)
            return true;
    }
    return false;
}

bool IsAdministrator()
{
    return ::geteuid() == 0 || IsMemberOfGroup(AdministratorsGroup());
}

bool HasResultLines(const QString& path)
{
    QStringList lines;
    if (!ReadTextFile(path, lines))
        return false;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("TV;")) || line.startsWith(QLatin1String("EE;")) ||
            line.startsWith(QLatin1String("EM;")))
            return true;
    }
    return false;
}

} // namespace ov::foundation
