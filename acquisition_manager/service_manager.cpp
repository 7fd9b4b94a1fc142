#include "acquisition_manager/service_manager.h"

#include "foundation/file_io.h"
#include "foundation/program_folder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace ov::acquisition_manager {
namespace {

const QString kUnitFile = QStringLiteral("OVRTDA.service");

struct RunResult
{
    bool ok = false;
    QString text;
};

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
    return r;
}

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
    v.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    v.replace(QLatin1Char('"'), QLatin1String("\\\""));
    v.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

QString UnitPlain(const QString& text)
{
    QString v = text;
    v.replace(QLatin1Char('%'), QLatin1String("%%"));
    return v;
}

// The first line of every unit ServiceUnitText writes.
QString UnitHeader()
{
    return QStringLiteral("# %1\n").arg(QLatin1String(kServiceDisplayName));
}

// A unit file that `/INSTALL` wrote (not one an administrator wrote under the same name).
bool IsOwnUnitFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.read(256).startsWith(UnitHeader().toUtf8());
}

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
        if (!QFileInfo(UnitPath()).isFile() && !HasPackageUnit())
            return ServiceState::NotInstalled;
        if (systemctl_ && Run(QStringLiteral("systemctl"),
                              {QStringLiteral("is-active"), QStringLiteral("--quiet"), kUnitFile})
                              .ok)
            return ServiceState::Running;
        return ServiceState::Stopped;
    }

    bool Install(QString* error, QString* message) override
    {
        if (HasPackageUnit())
            return EnablePackageUnit(error, message);
        if (where_.Executable.contains(QLatin1Char('\n')) ||
            where_.ProgramFolder.contains(QLatin1Char('\n'))) {
            SetError(error, QStringLiteral("The program folder's path holds a line break"));
            return false;
        }
        if (systemctl_ && !EnsureServiceAccount(error))
            return false;
        if (!QDir().mkpath(unitDir_) ||
            !foundation::WriteFileAtomically(UnitPath(), ServiceUnitText(where_).toUtf8())) {
            SetError(error, QStringLiteral("Cannot write ") + UnitPath());
            return false;
        }
        if (systemctl_) {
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
        if (systemctl_)
            Run(QStringLiteral("systemctl"), {QStringLiteral("daemon-reload")});
        if (message)
            *message = QStringLiteral("Service %1 uninstalled").arg(QLatin1String(kServiceName));
        return true;
    }

    bool Start(QString* error) override { return Control(QStringLiteral("start"), error); }
    bool Stop(QString* error) override { return Control(QStringLiteral("stop"), error); }

private:
    // A unit left by an earlier `/INSTALL` would shadow the package's: it goes, the package's unit
    // is enabled. The package made the account.
    bool EnablePackageUnit(QString* error, QString* message)
    {
        bool removed = false;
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
        if (!systemctl_)
            return true;
        if (reload)
            Run(QStringLiteral("systemctl"), {QStringLiteral("daemon-reload")});
        const RunResult r = Run(QStringLiteral("systemctl"), args);
        if (!r.ok)
            SetError(error, r.text.isEmpty() ? QStringLiteral("systemctl failed") : r.text);
        return r.ok;
    }

    bool Control(const QString& verb, QString* error)
    {
        if (!systemctl_) {
            SetError(error, QStringLiteral("systemd is not running"));
            return false;
        }
        const RunResult r = Run(QStringLiteral("systemctl"), {verb, kUnitFile});
        if (!r.ok)
            SetError(error, r.text);
        return r.ok;
    }

    static bool EnsureServiceAccount(QString* error)
    {
        if (!::getgrnam(kServiceGroup)) {
            const RunResult r =
                Run(QStringLiteral("groupadd"), {QStringLiteral("--system"), QLatin1String(kServiceGroup)});
            if (!r.ok) {
                SetError(error, r.text);
                return false;
            }
        }
        if (!::getpwnam(kServiceUser)) {
            QStringList args{QStringLiteral("--system"),   QStringLiteral("--gid"),
                             QLatin1String(kServiceGroup), QStringLiteral("--no-create-home"),
                             QStringLiteral("--home-dir"), QStringLiteral("/nonexistent"),
                             QStringLiteral("--shell"),    QStringLiteral("/usr/sbin/nologin")};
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

class PidFileManager : public TServiceManager
{
public:
    PidFileManager(ServiceLocation where, QString pidFile)
        : where_(std::move(where)), pidFile_(std::move(pidFile))
    {
    }

    QString BackendName() const override { return QStringLiteral("pid file"); }

    ServiceState State() override
    {
        if (!QFileInfo(where_.Executable).isExecutable())
            return ServiceState::NotInstalled;
        return TPidFile::HolderPid(pidFile_) != 0 ? ServiceState::Running : ServiceState::Stopped;
    }

    bool Install(QString* error, QString* message) override
    {
        if (!QFileInfo(where_.Executable).isExecutable()) {
            SetError(error, where_.Executable + QStringLiteral(" is missing"));
            return false;
        }
        if (message)
            *message = QStringLiteral("systemd is not running here: the service is started in the background "
                                      "with a pid file (%1 --daemon)")
                           .arg(where_.Executable);
        return true;
    }

    bool Uninstall(QString* error, QString* message) override
    {
        if (!Stop(error))
            return false;
        if (message)
            *message = QStringLiteral("Service %1 stopped").arg(QLatin1String(kServiceName));
        return true;
    }

    bool Start(QString* error) override
    {
        if (State() == ServiceState::Running)
            return true;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (where_.ProgramFolderFromEnvironment)
            env.insert(QStringLiteral("OVCTM_HOME"), where_.ProgramFolder);
        const RunResult r =
            Run(where_.Executable, {QStringLiteral("--daemon"), QStringLiteral("--pid-file"), pidFile_},
                60000, env);
        if (!r.ok)
            SetError(error, r.text.isEmpty() ? QStringLiteral("The service did not start") : r.text);
        return r.ok;
    }

    bool Stop(QString* error) override
    {
        QDeadlineTimer deadline(30000);
        qint64 pid = TPidFile::HolderPid(pidFile_);
        while (pid < 0 && !deadline.hasExpired()) { // starting: its id is not written yet
            QThread::msleep(20);
            pid = TPidFile::HolderPid(pidFile_);
        }
        if (pid == 0)
            return true;
        if (pid < 0) {
            SetError(error, QStringLiteral("The service's pid file holds no process id"));
            return false;
        }
        if (::kill(pid_t(pid), SIGTERM) != 0 && errno != ESRCH) {
            SetError(error,
                     QStringLiteral("Cannot signal process %1: %2").arg(pid).arg(qt_error_string(errno)));
            return false;
        }
        deadline.setRemainingTime(30000);
        while (TPidFile::HolderPid(pidFile_) != 0) {
            if (deadline.hasExpired()) {
                SetError(error, QStringLiteral("The service did not stop within 30 seconds"));
                return false;
            }
            QThread::msleep(20);
        }
        return true;
    }

private:
    ServiceLocation where_;
    QString pidFile_;
};

} // namespace

ServiceLocation DefaultServiceLocation()
{
    ServiceLocation where;
    where.Executable = QFileInfo(foundation::ExecutablePath()).absolutePath() + QStringLiteral("/ovdamgrsvc");
    where.ProgramFolder = foundation::ProgramFolder();
    where.ProgramFolderFromEnvironment = !qEnvironmentVariableIsEmpty("OVCTM_HOME");
    return where;
}

ServiceLocation PackagedServiceLocation()
{
    return {QLatin1String(kPackagedExecutable), QLatin1String(kPackagedProgramFolder), false};
}

bool SystemdRunning()
{
    return QFileInfo(QStringLiteral("/run/systemd/system")).isDir();
}

std::unique_ptr<TServiceManager> CreateServiceManager(const ServiceLocation& where)
{
    if (SystemdRunning() || !qEnvironmentVariableIsEmpty("OV_SYSTEMD_UNIT_DIR"))
        return CreateSystemdServiceManager(where, {}, SystemdRunning());
    return CreatePidFileServiceManager(where);
}

std::unique_ptr<TServiceManager> CreatePidFileServiceManager(const ServiceLocation& where,
                                                             const QString& pidFile)
{
    return std::make_unique<PidFileManager>(where, pidFile.isEmpty() ? DefaultPidFilePath(where.ProgramFolder)
                                                                     : pidFile);
}

std::unique_ptr<TServiceManager> CreateSystemdServiceManager(const ServiceLocation& where,
                                                             const QString& unitDir, bool useSystemctl,
                                                             const QString& packageUnitDir)
{
    QString dir = unitDir;
    if (dir.isEmpty())
        dir = qEnvironmentVariable("OV_SYSTEMD_UNIT_DIR");
    QString packageDir = packageUnitDir;
    if (packageDir.isEmpty())
        packageDir = qEnvironmentVariable("OV_SYSTEMD_PACKAGE_UNIT_DIR");
    if (packageDir.isEmpty() && dir.isEmpty())
        packageDir = QLatin1String(kPackageUnitDir);
    if (dir.isEmpty())
        dir = QStringLiteral("/etc/systemd/system");
    return std::make_unique<SystemdManager>(where, dir, useSystemctl, packageDir);
}

QString ServiceUnitText(const ServiceLocation& where)
{
    QString t = UnitHeader();
    t += QStringLiteral("[Unit]\n");
    t += QStringLiteral("Description=%1\n").arg(UnitPlain(QLatin1String(kServiceDescription)));
    t += QStringLiteral("Wants=network-online.target\nAfter=network-online.target\n\n");
    t += QStringLiteral("[Service]\n");
    t += QStringLiteral("Type=notify\n");
    t += QStringLiteral("ExecStart=%1\n").arg(UnitQuoted(where.Executable));
    if (where.ProgramFolderFromEnvironment)
        t += QStringLiteral("Environment=%1\n")
                 .arg(UnitQuoted(QStringLiteral("OVCTM_HOME=") + where.ProgramFolder));
    t += QStringLiteral("WorkingDirectory=%1\n").arg(UnitPlain(where.ProgramFolder));
    t += QStringLiteral("User=%1\nGroup=%2\nSupplementaryGroups=dialout\n")
             .arg(QLatin1String(kServiceUser), QLatin1String(kServiceGroup));
    // The network tap opens adapters in promiscuous mode and the ping check may need a raw socket.
    t += QStringLiteral("AmbientCapabilities=CAP_NET_RAW CAP_NET_ADMIN\n");
    t += QStringLiteral("CapabilityBoundingSet=CAP_NET_RAW CAP_NET_ADMIN\n");
    t += QStringLiteral("NoNewPrivileges=yes\n");
    // Logs and captures are shared with the group "ovctm" and nobody else.
    t += QStringLiteral("UMask=0007\n");
    t += QStringLiteral("KillSignal=SIGTERM\nTimeoutStopSec=30\n");
    t += QStringLiteral("Restart=on-failure\nRestartSec=5\n\n");
    t += QStringLiteral("[Install]\nWantedBy=multi-user.target\n");
    return t;
}

QString ServicePolkitRuleText()
{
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
    Release();
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        SetError(error, QStringLiteral("Cannot open %1: %2").arg(path, qt_error_string(errno)));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        SetError(error, QStringLiteral("Another instance of the service is running (%1)").arg(path));
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

bool TPidFile::WritePid()
{
    if (fd_ < 0)
        return false;
    const QByteArray text = QByteArray::number(qint64(::getpid())) + '\n';
    return ::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, text.constData(), size_t(text.size()), 0) == text.size();
}

void TPidFile::Release()
{
    if (fd_ < 0)
        return;
    // Removing before unlocking: a new instance that opens the name afterwards gets a new file.
    QFile::remove(path_);
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

qint64 TPidFile::HolderPid(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    qint64 pid = 0;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        char buf[32] = {};
        const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        if (n > 0)
            pid = QByteArray(buf, int(n)).trimmed().toLongLong();
        if (pid <= 0)
            pid = -1; // held, but the holder has not written its id yet
    }
    ::close(fd);
    return pid;
}

} // namespace ov::acquisition_manager
