// LKDataMonitor: watches one data source and hands everything new to the main program as files in
// an output folder. Until its window exists the program runs headless: the engine's lines go to
// standard output.
//
//   LKDataMonitor /STARTUP   waits STARTUP_DELAY_TIME seconds (LKDataMonitor_Config.ini, default 3),
//                            runs once and keeps monitoring on the schedule until SIGTERM or
//                            Ctrl-C (which act as Stop)
//   LKDataMonitor /NOW       waits the same delay, runs once and ends
//
// The settings are those of the program folder (the executable's folder, or $OVCTM_HOME). One
// data monitor runs per program folder: a second start says so and ends with exit code 1.
// Exit codes: 0 done (monitoring stopped, or a run that completed), 1 refused (validation failed,
// no output path, another instance), 2 usage, 3 a run that failed, 5 a run stopped by SIGTERM or
// Ctrl-C.

#include "data_monitor/data_monitor_engine.h"
#include "data_monitor/instance_lock.h"
#include "foundation/program_folder.h"
#include "foundation/res_manager.h"
#include "foundation/stop_signals.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

namespace dm = ov::data_monitor;

constexpr int kOk = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;
constexpr int kFailed = 3;
constexpr int kCancelled = 5;

const char kUsageText[] =
    "usage: LKDataMonitor /STARTUP | /NOW\n"
    "       LKDataMonitor --version | --help\n"
    "\n"
    "Orvane Lumilink Data Monitor: polls the data source of LKDataMonitor.ini in the program folder\n"
    "(the executable's folder, or $OVCTM_HOME) and writes what is new into its output path.\n"
    "\n"
    "  /STARTUP  wait STARTUP_DELAY_TIME seconds, run, then keep monitoring on the schedule until\n"
    "            SIGTERM or Ctrl-C\n"
    "  /NOW      wait STARTUP_DELAY_TIME seconds, run once and end (0 completed, 1 validation\n"
    "            failed, 3 failed, 5 stopped by SIGTERM or Ctrl-C)\n";

class TStandardOutputView : public dm::IDataMonitorView
{
public:
    void ClearLines() override {}
    void AddLine(const QString& line) override
    {
        out_ << line << '\n';
        out_.flush();
    }

private:
    QTextStream out_{stdout};
};

int ExitCodeOf(dm::RunOutcome outcome)
{
    switch (outcome) {
    case dm::RunOutcome::Completed:
        return kOk;
    case dm::RunOutcome::ValidationFailed:
        return kRefused;
    case dm::RunOutcome::Failed:
        return kFailed;
    case dm::RunOutcome::Cancelled:
        return kCancelled;
    }
    return kFailed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("LKDataMonitor %s\n", OV_VERSION);
        return kOk;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsageText, stdout);
        return kOk;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("LKDataMonitor"));

    const QString mode = argc == 2 ? QString::fromLocal8Bit(argv[1]).toUpper() : QString();
    const bool startup = mode == QLatin1String("/STARTUP");
    const bool now = mode == QLatin1String("/NOW");
    if (!startup && !now) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }

    const QString home = ov::foundation::ProgramFolder();
    const dm::TDataMonitorFiles files(home);
    ov::foundation::TResManager texts;
    texts.LoadResourceFile(files.Language());
    dm::TextLookup lookup = [&texts](const ov::foundation::TText& text) { return texts.Lookup(text); };

    dm::TInstanceLock lock(home);
    if (!lock.TryLock()) {
        QTextStream(stderr) << dm::AlreadyRunningMessage(lookup) << '\n';
        return kRefused;
    }

    // Signals that arrive during the start-up wait in the helper until the event loop runs.
    ov::foundation::TStopSignals stopSignals;

    TStandardOutputView view;
    dm::TDataMonitorEnvironment environment;
    environment.ProgramFolder = home;
    environment.Lookup = lookup;
    dm::TDataMonitorEngine engine(view, environment);
    engine.LoadConfiguration();

    int exitCode = kOk;
    bool started = false;
    bool stopRequested = false;
    QTimer delay;
    delay.setSingleShot(true);

    // Stop: during the delay nothing has started; during a run the run is cancelled and monitoring
    // ends with it; between runs monitoring ends at once.
    stopSignals.SetHandler([&](int, int) {
        stopRequested = true;
        if (!started) {
            delay.stop();
            QCoreApplication::exit(kOk);
            return;
        }
        engine.Stop();
    });

    QObject::connect(&engine, &dm::TDataMonitorEngine::MonitoringStopped, &app, [&] {
        QCoreApplication::exit(engine.LastOutcome() == dm::RunOutcome::Cancelled ? kCancelled : kOk);
    });
    QObject::connect(&engine, &dm::TDataMonitorEngine::RunFinished, &app, [&](bool) {
        if (now && !stopRequested)
            QCoreApplication::exit(ExitCodeOf(engine.LastOutcome()));
    });
    QObject::connect(&delay, &QTimer::timeout, &app, [&] {
        started = true;
        if (engine.Settings().OutputPath.trimmed().isEmpty()) {
            // Nothing to monitor; the window would be shown here for the user to set it up.
            view.AddLine(engine.Validate());
            QCoreApplication::exit(kRefused);
            return;
        }
        if (startup)
            engine.StartScheduled();
        else
            engine.RunOnce(true);
    });
    delay.start(qBound(0, engine.Installation().StartupDelaySeconds, 86400) * 1000);

    exitCode = app.exec();
    return exitCode;
}
