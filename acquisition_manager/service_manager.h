#pragma once
// Installing, starting and stopping the data acquisition service "OVRTDA" (`ovdamgrsvc`).
//
// Two ways exist behind one interface, TServiceManager:
//
// - systemd: `/INSTALL` writes the unit "OVRTDA.service" (into /etc/systemd/system, or the folder
//   named by the environment variable OV_SYSTEMD_UNIT_DIR) and, where systemd runs, creates the
//   system group "ovctm" and the system user "ovdamgrsvc" when they are missing, reloads systemd and
//   enables the unit. The service runs as that user, in group "ovctm" and "dialout" (serial ports),
//   with CAP_NET_RAW and CAP_NET_ADMIN from the unit for the network tap and the ping check; it never
//   runs as root. Because of those capabilities `/INSTALL` refuses an executable that a user other
//   than root could replace (the file or a folder above it writable by others). `/UNINSTALL` stops
//   and disables the unit and removes the file. Start, stop and the state go through systemctl;
//   systemd ends the process at the stop limit (`TimeoutStopSec` is `ServiceStopTimeout`).
// - pid file, where systemd does not run (containers, test machines): `/INSTALL` writes the marker
//   "ovdamgrsvc.installed" in the program folder, `/UNINSTALL` stops the service and removes it.
//   Start runs `ovdamgrsvc --daemon --pid-file FILE`, which returns once the service listens; Stop
//   sends SIGTERM to the process that holds the pid file and waits `ServiceStopTimeout` seconds for
//   it to end; then it sends SIGKILL, but only to a holder whose executable (/proc/<pid>/exe) is
//   this service executable and whose owner is the caller (any owner when the caller is root), and
//   waits on. The pid file ("ovdamgrsvc.pid" in the program folder) is locked by the running
//   service, so a stale file from a crash never counts as running, and a second instance refuses
//   to start; the service writes its state ("running", "stopping") below its id.
//
// The backend: OV_SERVICE_BACKEND=systemd or pidfile when set; else systemd when it runs as the
// init system (or OV_SYSTEMD_UNIT_DIR is set), else the pid file.
//
// Where a package installed the unit (/lib/systemd/system/OVRTDA.service), `/INSTALL` writes no
// unit of its own (one under /etc/systemd/system would shadow the package's) but enables the
// package's, and `/UNINSTALL` disables it and leaves the file to the package.
//
// The manager window and ovtool install and uninstall by running `ovdamgrsvc /INSTALL /SILENT` (or
// `/UNINSTALL /SILENT`) as a process of its own (RunServiceSetup); for systemd, when the caller is
// not root, through pkexec.
//
// Every call may block for seconds: call it from a worker thread, never the window thread.

#include <QString>
#include <QStringList>
#include <memory>

namespace ov::acquisition_manager {

inline constexpr char kServiceName[] = "OVRTDA";
inline constexpr char kServiceDisplayName[] = "Orvane Real Time Data Acquisition";
inline constexpr char kServiceDescription[] =
    "Provides Real Time Data Acquisition for gathering data from Instruments or Middleware applications "
    "to be Transformed by Lumilink. If this service is stopped or disabled, data will not be acquired or "
    "passed to Lumilink for Transformation.";
inline constexpr char kServiceUser[] = "ovdamgrsvc";
inline constexpr char kServiceGroup[] = "ovctm";
inline constexpr char kInstalledMarker[] = "ovdamgrsvc.installed";

// The paths of the Debian packages: the executables in /usr/lib/ovsuite/bin, the program folder
// /var/lib/ovsuite, the unit in the folder where Debian keeps package units.
inline constexpr char kPackagedExecutable[] = "/usr/lib/ovsuite/bin/ovdamgrsvc";
inline constexpr char kPackagedProgramFolder[] = "/var/lib/ovsuite";
inline constexpr char kPackageUnitDir[] = "/lib/systemd/system";
// The polkit rule's file name, in /usr/share/polkit-1/rules.d (package) or /etc/polkit-1/rules.d.
inline constexpr char kPolkitRuleFile[] = "60-ovsuite-OVRTDA.rules";

enum class ServiceState { NotInstalled, Stopped, Starting, Running, Stopping };

// "not installed", "stopped", "starting", "running", "stopping".
QString ServiceStateName(ServiceState state);

class TServiceManager
{
public:
    virtual ~TServiceManager() = default;
    virtual QString BackendName() const = 0;
    virtual ServiceState State() = 0;
    // The backend's own installation (what `ovdamgrsvc /INSTALL` and `/UNINSTALL` do). Each returns
    // false with a reason in `error` on failure; `message` receives what a person should know about
    // a success (may stay empty).
    virtual bool Install(QString* error, QString* message = nullptr) = 0;
    virtual bool Uninstall(QString* error, QString* message = nullptr) = 0;
    // Succeed at once when the service already is in the target state.
    virtual bool Start(QString* error) = 0;
    virtual bool Stop(QString* error) = 0;
};

struct ServiceLocation
{
    QString Executable;    // the service executable; empty when none was found
    QString ProgramFolder; // its program folder (OVCTM_HOME when set)
    bool ProgramFolderFromEnvironment = false;
    int StopTimeoutSeconds = 30; // `[MasterComm] ServiceStopTimeout`
    QString Refusal;             // why a candidate executable was passed over
};

enum class ServiceBackend { Systemd, PidFile };
ServiceBackend ChosenServiceBackend();

// The executable "ovdamgrsvc" beside the running program, else in the program folder; the
// program folder; the stop limit from "ovctm.ini". For a service that runs as root or with
// capabilities (systemd, or the caller is root) a candidate that others than root could replace
// is passed over.
ServiceLocation DefaultServiceLocation();
// kPackagedExecutable and kPackagedProgramFolder.
ServiceLocation PackagedServiceLocation();

// The first candidate that is an executable file; with `privileged`, only one that
// WritableOnlyByRoot accepts (`refusal` then says why another was passed over).
QString FindServiceExecutable(const QStringList& candidates, bool privileged, QString* refusal = nullptr);
// True when the file and every folder above it belong to root and are not writable by group or
// others (a program that runs with privileges must not be replaceable by another user).
bool WritableOnlyByRoot(const QString& path, QString* why = nullptr);

bool SystemdRunning();
std::unique_ptr<TServiceManager> CreateServiceManager(const ServiceLocation& where);
std::unique_ptr<TServiceManager> CreatePidFileServiceManager(const ServiceLocation& where,
                                                             const QString& pidFile = {});
// `unitDir` empty: OV_SYSTEMD_UNIT_DIR or /etc/systemd/system. `useSystemctl` false only writes and
// removes the unit file (what a test or a package build can check). `packageUnitDir`, the folder
// of a package's unit, empty: OV_SYSTEMD_PACKAGE_UNIT_DIR, else kPackageUnitDir unless `unitDir`
// or OV_SYSTEMD_UNIT_DIR names the unit folder (tests), then none.
std::unique_ptr<TServiceManager> CreateSystemdServiceManager(const ServiceLocation& where,
                                                             const QString& unitDir = {},
                                                             bool useSystemctl = true,
                                                             const QString& packageUnitDir = {});

// Runs `<executable> /INSTALL /SILENT` (or /UNINSTALL) and waits up to `timeoutMs` for it; for the
// systemd backend, when the caller is not root, through pkexec. False with the reason (its output
// or exit code) on failure.
bool RunServiceSetup(const ServiceLocation& where, bool install, QString* error, int timeoutMs = 120000);

// The unit file text for the service.
QString ServiceUnitText(const ServiceLocation& where);
// The polkit rule that lets members of the group "ovctm" start, stop and restart OVRTDA.service
// and nothing else.
QString ServicePolkitRuleText();
// "ovdamgrsvc.pid" in the program folder.
QString DefaultPidFilePath(const QString& programFolder);

// A pid file held by a running process: the file is created (mode 0644), locked for the life of
// the object and holds the process id, and below it the service's state. Acquire fails when
// another process holds the lock.
class TPidFile
{
public:
    TPidFile() = default;
    ~TPidFile();
    TPidFile(const TPidFile&) = delete;
    TPidFile& operator=(const TPidFile&) = delete;

    bool Acquire(const QString& path, QString* error);
    // Writes the current process id (after a fork, the child's) and the state ("running",
    // "stopping"; empty while starting).
    bool WritePid(const QByteArray& state = {});
    void Release();

    // The id of the process that holds the lock of `path`, 0 when none does, -1 when one does but
    // has not written its id yet.
    static qint64 HolderPid(const QString& path);
    // The holder's state line ("" while starting, "running", "stopping"); empty when none.
    static QByteArray HolderState(const QString& path);

private:
    QString path_;
    int fd_ = -1;
};

} // namespace ov::acquisition_manager
