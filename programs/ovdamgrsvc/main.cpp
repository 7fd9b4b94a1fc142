// ovdamgrsvc: the data acquisition service "OVRTDA". Runs in the foreground (as systemd starts it)
// until SIGTERM or SIGINT; see --help for installing it and for the background mode.

#include "acquisition_manager/service_manager.h"
#include "acquisition_service/message_framing.h"
#include "acquisition_service/service_process.h"
#include "acquisition_service/svc_master.h"
#include "foundation/stop_signals.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

using namespace ov::acquisition_service;
using namespace ov::devices;
using namespace ov::acquisition_manager;

// The text that --help prints, also printed after the error line of a bad or conflicting argument.
const char kUsage[] =
    "usage: ovdamgrsvc [--daemon] [--pid-file FILE]\n"
    "       ovdamgrsvc /INSTALL [/SILENT] | /UNINSTALL [/SILENT]\n"
    "       ovdamgrsvc --version | --help\n"
    "\n"
    "Orvane Real Time Data Acquisition: keeps the instrument connections of DevCfg in the program\n"
    "folder (the executable's folder, or $OVCTM_HOME) alive and serves the command channel at\n"
    "MasterComm Host:Port of ovctm.ini (default 127.0.0.1:9800).\n"
    "\n"
    "  (no option)      run in the foreground until SIGTERM or SIGINT (the systemd way)\n"
    "  --daemon         run in the background; returns once the service listens (exit 0) or failed\n"
    "  --pid-file FILE  hold FILE locked with the process id while running; a second instance with\n"
    "                   the same FILE refuses to start\n"
    "  /INSTALL         write and enable the systemd unit OVRTDA (where systemd runs; the unit runs\n"
    "                   the service as user ovdamgrsvc, group ovctm); OV_SYSTEMD_UNIT_DIR names\n"
    "                   another unit folder; without systemd (or OV_SERVICE_BACKEND=pidfile) write\n"
    "                   the marker ovdamgrsvc.installed in the program folder\n"
    "  /UNINSTALL       stop the service, disable the unit and remove it (or the marker)\n"
    "  /SILENT          with /INSTALL or /UNINSTALL: print nothing on success\n"
    "\n"
    "The command channel: the Unix socket MasterComm Socket (default ovdamgrsvc.sock in the program\n"
    "folder, mode 0660) takes every command; the TCP port answers S: and I: only, unless\n"
    "MasterComm AllowTcpControl=1.\n";

// Parsed command line; bad holds only the first argument that matched no switch.
struct Options
{
    bool help = false;
    bool version = false;
    bool install = false;
    bool uninstall = false;
    bool silent = false;
    bool daemon = false;
    // Empty means no pid file is held.
    std::string pidFile;
    std::string bad;
};

bool SwitchIs(const char* arg, const char* name)
{
    // A switch may start with '/' or a single '-' and ignores case, so "/install" and "-Install"
    // match but "--install" does not.
    return (arg[0] == '/' || arg[0] == '-') && ::strcasecmp(arg + 1, name) == 0;
}

// Walks the arguments once and only sets flags, so repeating a switch changes nothing.
// "--pid-file" given last has no value and falls through to bad.
Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)
            o.help = true;
        else if (std::strcmp(a, "--version") == 0)
            o.version = true;
        else if (std::strcmp(a, "--daemon") == 0)
            o.daemon = true;
        else if (std::strcmp(a, "--pid-file") == 0 && i + 1 < argc)
            o.pidFile = argv[++i];
        else if (SwitchIs(a, "INSTALL"))
            o.install = true;
        else if (SwitchIs(a, "UNINSTALL"))
            o.uninstall = true;
        else if (SwitchIs(a, "SILENT"))
            o.silent = true;
        else if (o.bad.empty())
            o.bad = a;
    }
    return o;
}

int InstallOrUninstall(int argc, char** argv, const Options& o)
{
    QCoreApplication app(argc, argv);
    const auto manager = CreateServiceManager(DefaultServiceLocation());
    QString error;
    QString message;
    // Only one of the two runs; main has already refused both together.
    const bool ok = o.install ? manager->Install(&error, &message) : manager->Uninstall(&error, &message);
    // /SILENT keeps a success quiet; a failure always says why (the caller shows it).
    if (!o.silent && ok && !message.isEmpty())
        std::printf("%s\n", message.toLocal8Bit().constData());
    if (!ok)
        std::fprintf(stderr, "ovdamgrsvc: %s\n", error.toLocal8Bit().constData());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = Parse(argc, argv);
    // Each check returns, so their order sets precedence: a bad argument wins over --help and
    // --version, and /INSTALL with /UNINSTALL also exits 2.
    if (!o.bad.empty() || (o.install && o.uninstall)) {
        std::fprintf(stderr, "ovdamgrsvc: unknown or conflicting argument %s\n%s", o.bad.c_str(), kUsage);
        return 2;
    }
    if (o.help) {
        std::printf("%s", kUsage);
        return 0;
    }
    if (o.version) {
        std::printf("ovdamgrsvc %s\n", OV_VERSION);
        return 0;
    }
    if (o.install || o.uninstall)
        return InstallOrUninstall(argc, argv, o);

    // The fork comes before Qt starts any thread.
    TDaemonReadiness readiness;
    // With --daemon the starting command returns only once readiness reports Ready or Failed, as
    // the usage text describes.
    if (o.daemon && !Daemonize(&readiness)) {
        std::fprintf(stderr, "ovdamgrsvc: cannot start in the background\n");
        return 1;
    }
    // Every start-up failure from here goes through fail, which returns exit code 1. In the
    // background the reason goes to readiness, in the foreground to standard error.
    auto fail = [&](const QString& reason) {
        if (readiness.Active())
            readiness.Failed(reason);
        else
            std::fprintf(stderr, "ovdamgrsvc: %s\n", reason.toLocal8Bit().constData());
        return 1;
    };

    TPidFile pidFile;
    QString error;
    // The pid file is taken before the application object exists, so a second instance with the
    // same file refuses before it starts the master.
    if (!o.pidFile.empty() &&
        (!pidFile.Acquire(QString::fromLocal8Bit(o.pidFile.c_str()), &error) || !pidFile.WritePid()))
        return fail(error.isEmpty() ? QStringLiteral("cannot write the pid file") : error);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ovdamgrsvc"));
    IgnoreBrokenPipes();
    // SIGTERM and SIGINT only leave the event loop; the shutdown steps after exec then run in
    // order.
    ov::foundation::TStopSignals signals([](int, int) { QCoreApplication::quit(); });

    TSvcMaster master(MessageFraming());
    if (!master.Start(&error))
        return fail(error);
    // The pid file is rewritten with "running" once the master has started, and with "stopping"
    // when the loop ends.
    if (!o.pidFile.empty())
        pidFile.WritePid("running");
    // systemd and the waiting background caller are told of readiness only after Start succeeded,
    // so a failed start never reports ready.
    NotifySystemd("READY=1");
    readiness.Ready();

    const int rc = app.exec();
    if (!o.pidFile.empty())
        pidFile.WritePid("stopping");
    // systemd hears STOPPING before master.Stop runs, so the stop is announced while it is in
    // progress.
    NotifySystemd("STOPPING=1");
    master.Stop();
    return rc;
}
