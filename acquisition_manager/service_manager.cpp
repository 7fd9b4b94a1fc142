/*
 * Installs, uninstalls, starts and stops the acquisition service through one of two
 * TServiceManager backends. SystemdManager writes a unit file and a polkit rule and drives
 * systemctl, or defers to a unit that a package installed. PidFileManager marks installation with
 * a marker file in the program folder, runs the executable with --daemon, and follows it through a
 * pid file that TPidFile locks with flock. ChosenServiceBackend picks the backend from
 * OV_SERVICE_BACKEND or from whether systemd runs, and CreateServiceManager builds that backend.
 * RunServiceSetup instead runs the service executable itself with /INSTALL or /UNINSTALL, through
 * pkexec when root is needed.
 */
#include "acquisition_manager/service_manager.h"

#include "devices/service_settings.h"
#include "foundation/file_io.h"
#include "foundation/ini_manager2.h"
#include "foundation/program_folder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ov::acquisition_manager {
namespace {

// This one name is used as the systemctl argument and as the file name in both the unit directory
// and the package unit directory.
const QString kUnitFile = QStringLiteral("OVRTDA.service");

// `ok` holds only after a normal exit with code 0. `text` is the merged stdout and stderr output,
// or a description of the failure.
struct RunResult
{
    bool ok = false;
    QString text;
};

// Starting and finishing are each given `timeoutMs`, so a call can wait up to twice that long. A
// process that does not finish is killed and reported as not finished.
RunResult Run(const QString& program, const QStringList& args, int timeoutMs = 60000,
              const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    RunResult r;
    if (!p.waitForStarted(timeoutMs)) {
        r.text = program + QStringLiteral(": ") + p.errorString();
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.text = program + QStringLiteral(" did not finish");
        return r;
    }
    r.text = QString::fromLocal8Bit(p.readAll()).trimmed();
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    // Some text is always produced on failure. Example: "/usr/sbin/useradd" exiting with code 4
    // and no output gives "useradd ended with exit code 4".
    if (!r.ok && r.text.isEmpty())
        r.text = p.exitStatus() == QProcess::NormalExit
                     ? QStringLiteral("%1 ended with exit code %2")
                           .arg(QFileInfo(program).fileName())
                           .arg(p.exitCode())
                     : QStringLiteral("%1 crashed").arg(QFileInfo(program).fileName());
    return r;
}

QString PolkitRulesDir()
{
    // If OV_POLKIT_RULES_DIR is unset or empty, the system rules directory is used.
    const QString dir = qEnvironmentVariable("OV_POLKIT_RULES_DIR");
    return dir.isEmpty() ? QStringLiteral("/etc/polkit-1/rules.d") : dir;
}

// The same name is looked up under /usr/share/polkit-1/rules.d to tell whether a package shipped
// the rule.
const QString kPolkitRuleName = QString::fromLatin1(kPolkitRuleFile);

// Members of group "ovctm" may start and stop the unit without a password (the same rule the
// package ships in /usr/share/polkit-1/rules.d; written by /INSTALL only where no package did).
QByteArray PolkitRuleText()
{
    // Uninstall compares these bytes with the file on disk, so only an unchanged rule is removed.
    return ServicePolkitRuleText().toUtf8();
}

// The canonical path of a process's executable; empty when it cannot be read.
QString ProcessExecutable(qint64 pid)
{
    // The canonical form lets the result be compared directly with the canonical path of the
    // expected executable.
    const QString link = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    return link.isEmpty() ? QString() : QFileInfo(link).canonicalFilePath();
}

// Callers may pass a null `error` when they do not want the message.
void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// A value for ExecStart= or Environment=: quoted, with "\" and '"' escaped and "%" doubled so that
// systemd takes every character literally.
QString UnitQuoted(const QString& text)
{
    QString v = text;
    // Backslashes are escaped first, so the backslashes added for quotes are not doubled again.
    // Example: a"b%c becomes "a\"b%%c".
    v.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    v.replace(QLatin1Char('"'), QLatin1String("\\\""));
    v.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

// This is for unquoted unit values such as Description= and WorkingDirectory=, where only "%"
// needs doubling.
QString UnitPlain(const QString& text)
{
    QString v = text;
    v.replace(QLatin1Char('%'), QLatin1String("%%"));
    return v;
}

// The first line of every unit ServiceUnitText writes.
QString UnitHeader()
{
    // This header also marks ownership: IsOwnUnitFile looks for it at the start of a unit.
    return QStringLiteral("# %1\n").arg(QLatin1String(kServiceDisplayName));
}

// A unit file that `/INSTALL` wrote (not one an administrator wrote under the same name).
bool IsOwnUnitFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Only the first 256 bytes are read, which is enough to hold the header.
    return f.read(256).startsWith(UnitHeader().toUtf8());
}

// Writes and removes a unit under unitDir_ and runs systemctl on it. When a unit exists under
// packageUnitDir_, that unit takes precedence, and installing only enables it. When systemctl_ is
// false, files are still written but systemctl is never called: State reports Stopped, and Start
// and Stop fail.
class SystemdManager : public TServiceManager
{
public:
    SystemdManager(ServiceLocation where, QString unitDir, bool useSystemctl, QString packageUnitDir)
        : where_(std::move(where)), unitDir_(std::move(unitDir)), systemctl_(useSystemctl),
          packageUnitDir_(std::move(packageUnitDir))
    {
    }

    QString BackendName() const override { return QStringLiteral("systemd"); }

    QString UnitPath() const { return unitDir_ + QLatin1Char('/') + kUnitFile; }
    QString PackageUnitPath() const
    {
        return packageUnitDir_.isEmpty() ? QString() : packageUnitDir_ + QLatin1Char('/') + kUnitFile;
    }
    bool HasPackageUnit() const
    {
        return !packageUnitDir_.isEmpty() && QFileInfo(PackageUnitPath()).isFile();
    }

    ServiceState State() override
    {
        // The service counts as installed when either this manager's unit or the package's unit is
        // present.
        if (!QFileInfo(UnitPath()).isFile() && !HasPackageUnit())
            return ServiceState::NotInstalled;
        if (!systemctl_)
            return ServiceState::Stopped;
        // The exit status is not checked. An error message matches none of the states below and so
        // reads as Stopped.
        const RunResult r = Run(QStringLiteral("systemctl"),
                                {QStringLiteral("show"), QStringLiteral("--property=ActiveState"),
                                 QStringLiteral("--value"), kUnitFile});
        const QString active = r.text.trimmed();
        // A unit that is reloading still counts as running.
        if (active == QLatin1String("active") || active == QLatin1String("reloading"))
            return ServiceState::Running;
        if (active == QLatin1String("activating"))
            return ServiceState::Starting;
        if (active == QLatin1String("deactivating"))
            return ServiceState::Stopping;
        return ServiceState::Stopped;
    }

    bool Install(QString* error, QString* message) override
    {
        // When a package's unit exists, no unit of its own is written.
        if (HasPackageUnit())
            return EnablePackageUnit(error, message);
        // A line break would end the ExecStart= or Environment= line and start a new directive;
        // UnitQuoted does not escape line breaks.
        if (where_.Executable.contains(QLatin1Char('\n')) ||
            where_.ProgramFolder.contains(QLatin1Char('\n'))) {
            SetError(error, QStringLiteral("The program folder's path holds a line break"));
            return false;
        }
        // Refusal, filled by FindServiceExecutable, explains why a candidate was skipped.
        if (where_.Executable.isEmpty()) {
            SetError(error, where_.Refusal.isEmpty() ? QStringLiteral("Could not find Service file.")
                                                     : where_.Refusal);
            return false;
        }
        // The unit gives the program capabilities: nobody but root may be able to replace it.
        QString why;
        // WritableOnlyByRoot checks the file and every directory above it.
        if (!WritableOnlyByRoot(where_.Executable, &why)) {
            SetError(error, QStringLiteral("Refused to install %1: %2").arg(where_.Executable, why));
            return false;
        }
        // The account is created only when systemd really runs, and before the unit that names it
        // in User= and Group= is enabled.
        if (systemctl_ && SystemdRunning() && !EnsureServiceAccount(error))
            return false;
        if (!QDir().mkpath(unitDir_) ||
            !foundation::WriteFileAtomically(UnitPath(), ServiceUnitText(where_).toUtf8())) {
            SetError(error, QStringLiteral("Cannot write ") + UnitPath());
            return false;
        }
        // The rule is written only when no package has shipped one under /usr/share.
        if (systemctl_ &&
            !QFileInfo::exists(QStringLiteral("/usr/share/polkit-1/rules.d/") + kPolkitRuleName)) {
            const QString rule = PolkitRulesDir() + QLatin1Char('/') + kPolkitRuleName;
            if (!QDir().mkpath(PolkitRulesDir()) ||
                !foundation::WriteFileAtomically(rule, PolkitRuleText())) {
                SetError(error, QStringLiteral("Cannot write ") + rule);
                return false;
            }
            // The resulting mode is 0644. Its return value is ignored.
            QFile::setPermissions(rule, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadGroup | QFileDevice::ReadOther);
        }
        if (systemctl_) {
            // daemon-reload comes first, so systemd sees the new or changed unit before it is
            // enabled. enable without --now does not start the service.
            for (const QStringList& args : {QStringList{QStringLiteral("daemon-reload")},
                                            QStringList{QStringLiteral("enable"), kUnitFile}}) {
                const RunResult r = Run(QStringLiteral("systemctl"), args);
                if (!r.ok) {
                    SetError(error, r.text);
                    return false;
                }
            }
        }
        if (message)
            *message =
                QStringLiteral("Service %1 installed (%2)").arg(QLatin1String(kServiceName), UnitPath());
        return true;
    }

    bool Uninstall(QString* error, QString* message) override
    {
        if (HasPackageUnit())
            return DisablePackageUnit(error, message);
        if (!QFileInfo(UnitPath()).isFile()) {
            SetError(error, QStringLiteral("Service %1 is not installed").arg(QLatin1String(kServiceName)));
            return false;
        }
        // disable --now stops the service before its file is removed. If it fails, the unit file
        // stays in place.
        if (systemctl_) {
            const RunResult r = Run(QStringLiteral("systemctl"),
                                    {QStringLiteral("disable"), QStringLiteral("--now"), kUnitFile});
            if (!r.ok) {
                SetError(error, r.text);
                return false;
            }
        }
        if (!QFile::remove(UnitPath())) {
            SetError(error, QStringLiteral("Cannot remove ") + UnitPath());
            return false;
        }
        // Only the rule /INSTALL wrote; a package's rule stays with the package.
        const QString rule = PolkitRulesDir() + QLatin1Char('/') + kPolkitRuleName;
        // The comparison is byte for byte, so a rule an administrator edited is kept.
        if (systemctl_ && ReadSmallFile(rule) == PolkitRuleText())
            QFile::remove(rule);
        // The reload result is ignored, because the unit file is already gone.
        if (systemctl_)
            Run(QStringLiteral("systemctl"), {QStringLiteral("daemon-reload")});
        if (message)
            *message = QStringLiteral("Service %1 uninstalled").arg(QLatin1String(kServiceName));
        return true;
    }

    bool Start(QString* error) override
    {
        if (State() == ServiceState::NotInstalled) {
            SetError(error, QStringLiteral("Service %1 is not installed").arg(QLatin1String(kServiceName)));
            return false;
        }
        // The limit is 120 s. With Type=notify, systemctl start returns only once the service
        // reports that it is ready.
        return Control(QStringLiteral("start"), error, 120000);
    }
    // systemd ends the process itself at the stop limit (TimeoutStopSec of the unit).
    bool Stop(QString* error) override
    {
        // Stopping a service that is not installed succeeds. systemctl gets 30 s more than
        // TimeoutStopSec, so systemd's own kill happens first. Example: 30 s gives 60000 ms.
        if (State() == ServiceState::NotInstalled)
            return true;
        return Control(QStringLiteral("stop"), error, (where_.StopTimeoutSeconds + 30) * 1000);
    }

private:
    // A file that cannot be read yields empty bytes, which never equal the rule text.
    static QByteArray ReadSmallFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A unit left by an earlier `/INSTALL` would shadow the package's: it goes, the package's unit
    // is enabled. The package made the account.
    bool EnablePackageUnit(QString* error, QString* message)
    {
        bool removed = false;
        // A daemon-reload is run only when a unit file was removed, so systemd forgets the
        // shadowing unit.
        if (!RemoveOwnUnitShadowingPackage(&removed, error) ||
            !RunSystemctl({QStringLiteral("enable"), kUnitFile}, removed, error))
            return false;
        if (message)
            *message = QStringLiteral("Service %1 is installed by its package (%2); enabled")
                           .arg(QLatin1String(kServiceName), PackageUnitPath());
        return true;
    }

    bool DisablePackageUnit(QString* error, QString* message)
    {
        bool removed = false;
        if (!RemoveOwnUnitShadowingPackage(&removed, error) ||
            !RunSystemctl({QStringLiteral("disable"), QStringLiteral("--now"), kUnitFile}, removed, error))
            return false;
        if (message)
            *message = QStringLiteral("Service %1 disabled; its unit stays installed by its package (%2)")
                           .arg(QLatin1String(kServiceName), PackageUnitPath());
        return true;
    }

    // Removes the unit an earlier `/INSTALL` wrote (`removed` says whether there was one); a unit of
    // the same name that an administrator wrote stays.
    bool RemoveOwnUnitShadowingPackage(bool* removed, QString* error)
    {
        *removed = false;
        // A missing file, or one without the header, is left alone and counts as success.
        if (!QFileInfo(UnitPath()).isFile() || !IsOwnUnitFile(UnitPath()))
            return true;
        if (!QFile::remove(UnitPath())) {
            SetError(error, QStringLiteral("Cannot remove ") + UnitPath());
            return false;
        }
        *removed = true;
        return true;
    }

    // systemctl `args`, after a daemon-reload when `reload`; nothing without systemctl.
    bool RunSystemctl(const QStringList& args, bool reload, QString* error)
    {
        // Without systemctl, this succeeds without doing anything, whereas Control fails in that
        // case.
        if (!systemctl_)
            return true;
        if (reload)
            Run(QStringLiteral("systemctl"), {QStringLiteral("daemon-reload")});
        const RunResult r = Run(QStringLiteral("systemctl"), args);
        if (!r.ok)
            SetError(error, r.text.isEmpty() ? QStringLiteral("systemctl failed") : r.text);
        return r.ok;
    }

    bool Control(const QString& verb, QString* error, int timeoutMs)
    {
        if (!systemctl_) {
            SetError(error, QStringLiteral("systemd is not running"));
            return false;
        }
        const RunResult r = Run(QStringLiteral("systemctl"), {verb, kUnitFile}, timeoutMs);
        if (!r.ok)
            SetError(error, r.text);
        return r.ok;
    }

    static bool EnsureServiceAccount(QString* error)
    {
        // A missing group is created as a system group before the user that needs it as its
        // primary group.
        if (!::getgrnam(kServiceGroup)) {
            const RunResult r =
                Run(QStringLiteral("groupadd"), {QStringLiteral("--system"), QLatin1String(kServiceGroup)});
            if (!r.ok) {
                SetError(error, r.text);
                return false;
            }
        }
        if (!::getpwnam(kServiceUser)) {
            // The account is a system user with no home directory and a nologin shell.
            QStringList args{QStringLiteral("--system"),   QStringLiteral("--gid"),
                             QLatin1String(kServiceGroup), QStringLiteral("--no-create-home"),
                             QStringLiteral("--home-dir"), QStringLiteral("/nonexistent"),
                             QStringLiteral("--shell"),    QStringLiteral("/usr/sbin/nologin")};
            // The user joins "dialout" only when that group exists; useradd fails when --groups
            // names a group that does not exist.
            if (::getgrnam("dialout"))
                args << QStringLiteral("--groups") << QStringLiteral("dialout");
            args << QLatin1String(kServiceUser);
            const RunResult r = Run(QStringLiteral("useradd"), args);
            if (!r.ok) {
                SetError(error, r.text);
                return false;
            }
        }
        return true;
    }

    ServiceLocation where_;
    QString unitDir_;
    bool systemctl_;
    QString packageUnitDir_;
};

// Installation is a marker file in the program folder that holds the executable path. Running
// means that a process holds the lock on the pid file, and the state is the second line of that
// file. Start launches the executable with --daemon; Stop sends SIGTERM and, after the stop limit,
// SIGKILL.
class PidFileManager : public TServiceManager
{
public:
    PidFileManager(ServiceLocation where, QString pidFile)
        : where_(std::move(where)), pidFile_(std::move(pidFile))
    {
    }

    QString BackendName() const override { return QStringLiteral("pid file"); }

    QString MarkerPath() const
    {
        return where_.ProgramFolder + QLatin1Char('/') + QLatin1String(kInstalledMarker);
    }

    ServiceState State() override
    {
        // The value is 0 when the lock is not held, -1 when it is held but no id has been written
        // yet, and the process id otherwise.
        const qint64 pid = TPidFile::HolderPid(pidFile_);
        if (pid != 0) {
            // A running service counts whatever happened to the marker.
            const QByteArray state = TPidFile::HolderState(pidFile_);
            // Any state other than "running" or "stopping", including an empty one, reads as
            // Starting.
            if (state == "running")
                return ServiceState::Running;
            if (state == "stopping")
                return ServiceState::Stopping;
            return ServiceState::Starting;
        }
        // With no holder, the service is installed only when its executable can be run and the
        // marker exists.
        if (where_.Executable.isEmpty() || !QFileInfo(where_.Executable).isExecutable() ||
            !QFileInfo::exists(MarkerPath()))
            return ServiceState::NotInstalled;
        return ServiceState::Stopped;
    }

    bool Install(QString* error, QString* message) override
    {
        if (where_.Executable.isEmpty() || !QFileInfo(where_.Executable).isExecutable()) {
            SetError(error, where_.Refusal.isEmpty() ? QStringLiteral("Could not find Service file.")
                                                     : where_.Refusal);
            return false;
        }
        // Installing writes only the marker, holding the executable path and a newline; nothing is
        // started.
        if (!foundation::WriteFileAtomically(MarkerPath(), where_.Executable.toUtf8() + '\n')) {
            SetError(error, QStringLiteral("Cannot write ") + MarkerPath());
            return false;
        }
        if (message)
            *message = QStringLiteral("Service %1 installed: systemd is not running here, so the service is "
                                      "started in the background with a pid file (%2 --daemon)")
                           .arg(QLatin1String(kServiceName), where_.Executable);
        return true;
    }

    bool Uninstall(QString* error, QString* message) override
    {
        if (!QFileInfo::exists(MarkerPath())) {
            SetError(error, QStringLiteral("Service %1 is not installed").arg(QLatin1String(kServiceName)));
            return false;
        }
        // The service is stopped first, so the marker is never removed while it runs. A failed
        // stop keeps the marker.
        if (!Stop(error))
            return false;
        if (!QFile::remove(MarkerPath())) {
            SetError(error, QStringLiteral("Cannot remove ") + MarkerPath());
            return false;
        }
        if (message)
            *message = QStringLiteral("Service %1 uninstalled").arg(QLatin1String(kServiceName));
        return true;
    }

    bool Start(QString* error) override
    {
        const ServiceState state = State();
        if (state == ServiceState::Running)
            return true;
        if (state == ServiceState::NotInstalled) {
            SetError(error, QStringLiteral("Service %1 is not installed").arg(QLatin1String(kServiceName)));
            return false;
        }
        // A service that is stopping is waited out or killed first, then started anew.
        if (state == ServiceState::Stopping && !Stop(error))
            return false;
        // A service that is already starting is not launched a second time; Start only waits for
        // it.
        if (state == ServiceState::Starting)
            return WaitRunning(error);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // OVCTM_HOME is passed on only when the program folder came from it.
        if (where_.ProgramFolderFromEnvironment)
            env.insert(QStringLiteral("OVCTM_HOME"), where_.ProgramFolder);
        // The launched command must exit with code 0 within 120 s. WaitRunning then watches the
        // pid file for the state "running".
        const RunResult r =
            Run(where_.Executable, {QStringLiteral("--daemon"), QStringLiteral("--pid-file"), pidFile_},
                120000, env);
        if (!r.ok) {
            SetError(error, r.text.isEmpty() ? QStringLiteral("The service did not start") : r.text);
            return false;
        }
        return WaitRunning(error);
    }

    bool Stop(QString* error) override
    {
        // One deadline covers both the wait for the id and the wait for the lock to be released.
        // Example: 30 s means 30000 ms for both together.
        QDeadlineTimer deadline(where_.StopTimeoutSeconds * 1000);
        qint64 pid = TPidFile::HolderPid(pidFile_);
        while (pid < 0 && !deadline.hasExpired()) { // starting: its id is not written yet
            QThread::msleep(20);
            pid = TPidFile::HolderPid(pidFile_);
        }
        // No process holds the lock, so the service is already stopped.
        if (pid == 0)
            return true;
        if (pid < 0) {
            SetError(error, QStringLiteral("The service's pid file holds no process id"));
            return false;
        }
        // ESRCH means the process ended between reading the file and the signal, so that case
        // counts as sent.
        if (::kill(pid_t(pid), SIGTERM) != 0 && errno != ESRCH) {
            SetError(error,
                     QStringLiteral("Cannot signal process %1: %2").arg(pid).arg(qt_error_string(errno)));
            return false;
        }
        // This waits for the lock to be released within what remains of the same deadline.
        if (WaitReleased(deadline))
            return true;
        // The stop limit: end the process, but only when it is this service and the caller's own.
        QString why;
        if (!KillService(pid, &why)) {
            SetError(error, QStringLiteral("The service did not stop within %1 seconds; %2")
                                .arg(where_.StopTimeoutSeconds)
                                .arg(why));
            return false;
        }
        // Once the process ends, its descriptor closes and the flock is released; this waits up to
        // 10 s for that.
        if (WaitReleased(QDeadlineTimer(10000)))
            return true;
        SetError(error, QStringLiteral("The service did not end after SIGKILL"));
        return false;
    }

private:
    bool WaitReleased(const QDeadlineTimer& deadline) const
    {
        // This polls every 20 ms. An id of -1 (held but not yet written) also counts as still
        // held.
        while (TPidFile::HolderPid(pidFile_) != 0) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    bool WaitRunning(QString* error) const
    {
        QDeadlineTimer deadline(60000);
        // The limit is a fixed 60 s. The wait fails early when the lock is released, because the
        // process has then exited.
        while (TPidFile::HolderState(pidFile_) != "running") {
            if (TPidFile::HolderPid(pidFile_) == 0) {
                SetError(error, QStringLiteral("The service ended while it started"));
                return false;
            }
            if (deadline.hasExpired()) {
                SetError(error, QStringLiteral("The service did not finish starting"));
                return false;
            }
            QThread::msleep(20);
        }
        return true;
    }

    bool KillService(qint64 pid, QString* why) const
    {
        // A process file descriptor: the checks and the signal concern the same process even if
        // the id were reused meanwhile.
        const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
        // A process that has already gone is a success with an empty `why`.
        if (pidfd < 0) {
            *why = errno == ESRCH ? QString() : QStringLiteral("process %1 cannot be opened").arg(pid);
            return errno == ESRCH;
        }
        const QString expected = QFileInfo(where_.Executable).canonicalFilePath();
        const QString actual = ProcessExecutable(pid);
        struct stat st
        {
        };
        bool ok = false;
        // An unreadable /proc link or a different executable means the process is refused.
        if (actual.isEmpty() || actual != expected) {
            *why = QStringLiteral("process %1 is not %2, so it was not ended").arg(pid).arg(expected);
        } else if (::stat(QFile::encodeName(QStringLiteral("/proc/%1").arg(pid)).constData(), &st) != 0 ||
                   (::geteuid() != 0 && st.st_uid != ::geteuid())) {
            *why = QStringLiteral("process %1 belongs to another user, so it was not ended").arg(pid);
        } else if (::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
            *why = QStringLiteral("process %1 could not be ended: %2").arg(pid).arg(qt_error_string(errno));
        } else {
            ok = true;
        }
        ::close(pidfd);
        return ok;
    }

    ServiceLocation where_;
    QString pidFile_;
};

} // namespace

QString ServiceStateName(ServiceState state)
{
    switch (state) {
    case ServiceState::NotInstalled:
        return QStringLiteral("not installed");
    case ServiceState::Stopped:
        return QStringLiteral("stopped");
    case ServiceState::Starting:
        return QStringLiteral("starting");
    case ServiceState::Running:
        return QStringLiteral("running");
    case ServiceState::Stopping:
        return QStringLiteral("stopping");
    }
    // Reached only for a value outside the enumerators; the result is then empty.
    return {};
}

ServiceBackend ChosenServiceBackend()
{
    // The value is trimmed and compared without case, so " SystemD " forces systemd. Any other
    // value falls through to detection.
    const QString forced = qEnvironmentVariable("OV_SERVICE_BACKEND").trimmed().toLower();
    if (forced == QLatin1String("systemd"))
        return ServiceBackend::Systemd;
    if (forced == QLatin1String("pidfile"))
        return ServiceBackend::PidFile;
    // Setting OV_SYSTEMD_UNIT_DIR chooses systemd even where systemd does not run.
    if (SystemdRunning() || !qEnvironmentVariableIsEmpty("OV_SYSTEMD_UNIT_DIR"))
        return ServiceBackend::Systemd;
    return ServiceBackend::PidFile;
}

bool WritableOnlyByRoot(const QString& path, QString* why)
{
    // Every path from the file up to "/" must be owned by root and must lack the group and other
    // write bits. stat follows symlinks. Example: /opt/app/ovdamgrsvc checks that file, then
    // /opt/app, /opt and /.
    QString current = QFileInfo(path).absoluteFilePath();
    while (true) {
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(current).constData(), &st) != 0) {
            if (why)
                *why = QStringLiteral("%1 cannot be examined").arg(current);
            return false;
        }
        if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            if (why)
                *why = QStringLiteral("%1 is writable by others than root").arg(current);
            return false;
        }
        // The absolute path of a directory just below "/" is "/", so the loop ends there.
        if (current == QLatin1String("/"))
            return true;
        current = QFileInfo(current).absolutePath();
    }
}

QString FindServiceExecutable(const QStringList& candidates, bool privileged, QString* refusal)
{
    // The first candidate that is an executable file, and that passes the root check when
    // `privileged` is set, wins.
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (!info.isFile() || !info.isExecutable())
            continue;
        QString why;
        // The canonical path is checked, so the target of a symlink must pass too. The absolute
        // path, not the canonical one, is returned.
        if (privileged && !WritableOnlyByRoot(info.canonicalFilePath(), &why)) {
            // Only the first rejected candidate is recorded in `refusal`.
            if (refusal && refusal->isEmpty())
                *refusal = QStringLiteral("%1 was not used: %2").arg(candidate, why);
            continue;
        }
        return info.absoluteFilePath();
    }
    return {};
}

ServiceLocation DefaultServiceLocation()
{
    ServiceLocation where;
    where.ProgramFolder = foundation::ProgramFolder();
    where.ProgramFolderFromEnvironment = !qEnvironmentVariableIsEmpty("OVCTM_HOME");
    // The root check applies when the systemd backend is chosen or when running as root.
    const bool privileged = ChosenServiceBackend() == ServiceBackend::Systemd || ::geteuid() == 0;
    // The folder of the running executable comes first, then the program folder, and the same path
    // is never listed twice.
    QStringList candidates{QFileInfo(foundation::ExecutablePath()).absolutePath() +
                           QStringLiteral("/ovdamgrsvc")};
    const QString inProgramFolder = where.ProgramFolder + QStringLiteral("/ovdamgrsvc");
    if (!candidates.contains(inProgramFolder))
        candidates.append(inProgramFolder);
    where.Executable = FindServiceExecutable(candidates, privileged, &where.Refusal);
    // The stop limit comes from the main settings of the program folder.
    foundation::TINIManager2 mainSettings(foundation::MainSettingsPath(where.ProgramFolder));
    where.StopTimeoutSeconds = devices::ReadServiceSettings(mainSettings).ServiceStopTimeout;
    return where;
}

ServiceLocation PackagedServiceLocation()
{
    return {QLatin1String(kPackagedExecutable), QLatin1String(kPackagedProgramFolder), false};
}

bool SystemdRunning()
{
    // /run/systemd/system exists as a directory only when systemd is the init system.
    return QFileInfo(QStringLiteral("/run/systemd/system")).isDir();
}

std::unique_ptr<TServiceManager> CreateServiceManager(const ServiceLocation& where)
{
    // systemctl is used only when systemd runs or is forced. If only OV_SYSTEMD_UNIT_DIR chose
    // systemd, unit files are written but systemctl is never called.
    if (ChosenServiceBackend() == ServiceBackend::Systemd)
        return CreateSystemdServiceManager(
            where, {},
            SystemdRunning() ||
                qEnvironmentVariable("OV_SERVICE_BACKEND").trimmed().toLower() == QLatin1String("systemd"));
    return CreatePidFileServiceManager(where);
}

bool RunServiceSetup(const ServiceLocation& where, bool install, QString* error, int timeoutMs)
{
    // The executable performs the install itself, with /INSTALL or /UNINSTALL and /SILENT; this
    // only reports whether it succeeded.
    if (where.Executable.isEmpty()) {
        SetError(error,
                 where.Refusal.isEmpty() ? QStringLiteral("Could not find Service file.") : where.Refusal);
        return false;
    }
    QString program = where.Executable;
    QStringList args{install ? QStringLiteral("/INSTALL") : QStringLiteral("/UNINSTALL"),
                     QStringLiteral("/SILENT")};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (where.ProgramFolderFromEnvironment)
        env.insert(QStringLiteral("OVCTM_HOME"), where.ProgramFolder);
    // Installing a systemd unit needs root, so a non-root caller goes through pkexec.
    if (ChosenServiceBackend() == ServiceBackend::Systemd && ::geteuid() != 0) {
        const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        if (pkexec.isEmpty()) {
            SetError(error, QStringLiteral("pkexec is not installed: run this as root"));
            return false;
        }
        // pkexec passes no environment: the program folder goes through env(1).
        QStringList elevated;
        if (where.ProgramFolderFromEnvironment)
            elevated << QStringLiteral("/usr/bin/env") << QStringLiteral("OVCTM_HOME=") + where.ProgramFolder;
        // Example with OVCTM_HOME set: pkexec /usr/bin/env OVCTM_HOME=<folder> <executable>
        // /INSTALL /SILENT.
        elevated << program << args;
        program = pkexec;
        args = elevated;
    }
    const RunResult r = Run(program, args, timeoutMs, env);
    if (!r.ok)
        SetError(error, r.text);
    return r.ok;
}

std::unique_ptr<TServiceManager> CreatePidFileServiceManager(const ServiceLocation& where,
                                                             const QString& pidFile)
{
    // An empty `pidFile` selects the default path in the program folder.
    return std::make_unique<PidFileManager>(where, pidFile.isEmpty() ? DefaultPidFilePath(where.ProgramFolder)
                                                                     : pidFile);
}

std::unique_ptr<TServiceManager> CreateSystemdServiceManager(const ServiceLocation& where,
                                                             const QString& unitDir, bool useSystemctl,
                                                             const QString& packageUnitDir)
{
    // The unit directory is the argument if given, otherwise OV_SYSTEMD_UNIT_DIR, otherwise
    // /etc/systemd/system.
    QString dir = unitDir;
    if (dir.isEmpty())
        dir = qEnvironmentVariable("OV_SYSTEMD_UNIT_DIR");
    QString packageDir = packageUnitDir;
    if (packageDir.isEmpty())
        packageDir = qEnvironmentVariable("OV_SYSTEMD_PACKAGE_UNIT_DIR");
    // The system package directory is used only when no unit directory was given at all. An
    // overridden unit directory therefore sees no package unit unless one is named explicitly.
    if (packageDir.isEmpty() && dir.isEmpty())
        packageDir = QLatin1String(kPackageUnitDir);
    if (dir.isEmpty())
        dir = QStringLiteral("/etc/systemd/system");
    return std::make_unique<SystemdManager>(where, dir, useSystemctl, packageDir);
}

QString ServiceUnitText(const ServiceLocation& where)
{
    // The header comes first so that IsOwnUnitFile can recognise this unit later.
    QString t = UnitHeader();
    t += QStringLiteral("[Unit]\n");
    t += QStringLiteral("Description=%1\n").arg(UnitPlain(QLatin1String(kServiceDescription)));
    t += QStringLiteral("Wants=network-online.target\nAfter=network-online.target\n\n");
    t += QStringLiteral("[Service]\n");
    // With Type=notify, systemd waits for the service to report that it is ready before it counts
    // as started.
    t += QStringLiteral("Type=notify\n");
    t += QStringLiteral("ExecStart=%1\n").arg(UnitQuoted(where.Executable));
    if (where.ProgramFolderFromEnvironment)
        t += QStringLiteral("Environment=%1\n")
                 .arg(UnitQuoted(QStringLiteral("OVCTM_HOME=") + where.ProgramFolder));
    // WorkingDirectory= is unquoted, so only "%" is doubled.
    t += QStringLiteral("WorkingDirectory=%1\n").arg(UnitPlain(where.ProgramFolder));
    t += QStringLiteral("User=%1\nGroup=%2\nSupplementaryGroups=dialout\n")
             .arg(QLatin1String(kServiceUser), QLatin1String(kServiceGroup));
    // The network tap opens adapters in promiscuous mode and the ping check may need a raw socket.
    t += QStringLiteral("AmbientCapabilities=CAP_NET_RAW CAP_NET_ADMIN\n");
    // The bounding set limits the process to these two capabilities, and NoNewPrivileges= stops it
    // from gaining others.
    t += QStringLiteral("CapabilityBoundingSet=CAP_NET_RAW CAP_NET_ADMIN\n");
    t += QStringLiteral("NoNewPrivileges=yes\n");
    // Logs and captures are shared with the group "ovctm" and nobody else.
    t += QStringLiteral("UMask=0007\n");
    // The same StopTimeoutSeconds sets the limit of Stop's systemctl call, plus 30 s.
    t += QStringLiteral("KillSignal=SIGTERM\nTimeoutStopSec=%1\n").arg(where.StopTimeoutSeconds);
    // After a failure, systemd restarts the service 5 s later.
    t += QStringLiteral("Restart=on-failure\nRestartSec=5\n\n");
    t += QStringLiteral("[Install]\nWantedBy=multi-user.target\n");
    return t;
}

QString ServicePolkitRuleText()
{
    // Only manage-units requests for this unit, from members of the group, with the verb start,
    // stop or restart, are allowed. Every other request falls through to the default policy.
    return QStringLiteral("// %1: members of the group \"%2\" may start, stop and restart the service %3, "
                          "nothing else.\n"
                          "polkit.addRule(function(action, subject) {\n"
                          "    if (action.id == \"org.freedesktop.systemd1.manage-units\" &&\n"
                          "        action.lookup(\"unit\") == \"%3.service\" &&\n"
                          "        subject.isInGroup(\"%2\")) {\n"
                          "        var verb = action.lookup(\"verb\");\n"
                          "        if (verb == \"start\" || verb == \"stop\" || verb == \"restart\")\n"
                          "            return polkit.Result.YES;\n"
                          "    }\n"
                          "});\n")
        .arg(QLatin1String(kServiceDisplayName), QLatin1String(kServiceGroup), QLatin1String(kServiceName));
}

QString DefaultPidFilePath(const QString& programFolder)
{
    return programFolder + QStringLiteral("/ovdamgrsvc.pid");
}

TPidFile::~TPidFile()
{
    Release();
}

bool TPidFile::Acquire(const QString& path, QString* error)
{
    // Any file already held is released first, so one object never holds two locks.
    Release();
    const QByteArray native = QFile::encodeName(path);
    // O_CLOEXEC keeps started children from inheriting the descriptor, which would keep the lock
    // alive after this process ends. Mode 0644 lets readers open the file read-only.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        SetError(error, QStringLiteral("Cannot open %1: %2").arg(path, qt_error_string(errno)));
        return false;
    }
    // LOCK_NB makes a second instance fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        SetError(error, QStringLiteral("Another instance of the service is running (%1)").arg(path));
        ::close(fd);
        return false;
    }
    // The descriptor stays open, and the lock with it, until Release or destruction.
    fd_ = fd;
    path_ = path;
    return true;
}

bool TPidFile::WritePid(const QByteArray& state)
{
    if (fd_ < 0)
        return false;
    // The layout is the id line, then the optional state line. Example: pid 1234 with "running"
    // gives "1234\nrunning\n".
    QByteArray text = QByteArray::number(qint64(::getpid())) + '\n';
    if (!state.isEmpty())
        text += state + '\n';
    // Between the truncate and the write, readers can see an empty file; HolderPid reports that as
    // -1.
    return ::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, text.constData(), size_t(text.size()), 0) == text.size();
}

void TPidFile::Release()
{
    if (fd_ < 0)
        return;
    // Removing before unlocking: a new instance that opens the name afterwards gets a new file.
    QFile::remove(path_);
    ::close(fd_);
    // Release can be called again without effect.
    fd_ = -1;
    path_.clear();
}

namespace {

// The lines of the pid file while a process holds its lock; nothing when none does.
std::optional<QList<QByteArray>> HeldLines(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // A missing or unreadable file means no holder.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<QList<QByteArray>> lines;
    // Only EWOULDBLOCK, meaning another process holds the exclusive lock, counts as held. A
    // granted shared lock means there is no holder, and closing the file drops it again.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        char buf[64] = {};
        // At most 63 bytes are read, which is enough for the id and state lines.
        const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        lines = QByteArray(buf, n > 0 ? int(n) : 0).split('\n');
    }
    ::close(fd);
    return lines;
}

} // namespace

qint64 TPidFile::HolderPid(const QString& path)
{
    const auto lines = HeldLines(path);
    if (!lines)
        return 0;
    // A missing or non-numeric first line gives 0, which is reported as -1.
    const qint64 pid = lines->value(0).trimmed().toLongLong();
    return pid > 0 ? pid : -1; // held, but the holder has not written its id yet
}

QByteArray TPidFile::HolderState(const QString& path)
{
    const auto lines = HeldLines(path);
    // The state is the second line, and is empty when it is missing or when there is no holder.
    return lines ? lines->value(1).trimmed() : QByteArray();
}

} // namespace ov::acquisition_manager
