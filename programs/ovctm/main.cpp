// ovctm, the Transformation Manager: one main window per program folder.
//
//   ovctm [/STARTUP | /VIEW_CONFIG | /DEBUG_INTERNET | /USE_LOG_LEVEL | /DEBUG_SERVICE | TXML_FILE]
//
// A second start hands over to the running instance (which restores its window) and exits with 0.
// "/STARTUP" alone starts watching at once, or ends the program at once when
// WATCH_FOLDER_AT_WINDOWS_STARTUP of ovctm.ini is off. Without a display (QT_QPA_PLATFORM=offscreen)
// the program works the same; messages and questions then go to the Notes page and to standard
// error with their safe answers. SIGTERM and SIGINT end the program as Exit does, without asking:
// what runs is stopped first and the settings are saved; a second signal ends a stage program that
// does not stop.
//
// After every Watched Folder run the output is delivered (delivery/auto_delivery.h). E-mail
// notifications, also those of a failed delivery, go through a mail queue with its own thread, so
// that no mail server holds the window; at exit the queue gets five seconds and the mails it could
// not send are noted.

#include "delivery/auto_delivery.h"
#include "delivery/mail_queue.h"
#include "delivery/watch_mail.h"
#include "engine/ui/main_rules.h"
#include "engine/ui/main_window.h"
#include "engine/ui/single_instance.h"
#include "foundation/ini_manager.h"
#include "foundation/localisation.h"
#include "foundation/program_folder.h"
#include "foundation/prompter.h"
#include "foundation/stop_signals.h"
#include "transformer/main_settings.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char kUsage[] =
    "usage: ovctm [/STARTUP | /VIEW_CONFIG | /DEBUG_INTERNET | /USE_LOG_LEVEL | /DEBUG_SERVICE | TXML_FILE]\n"
    "       ovctm --version | --help\n"
    "\n"
    "Orvane Connectivity Transformation Manager: the main window for Transformers, Watched Folders,\n"
    "delivery and the data acquisition service of one program folder ($OVCTM_HOME, else the\n"
    "suite's program folder). A second start hands over to the running instance.\n"
    "\n"
    "  /STARTUP         start watching at once (ends at once when WATCH_FOLDER_AT_WINDOWS_STARTUP of\n"
    "                   ovctm.ini is off)\n"
    "  /VIEW_CONFIG     diagnostic views\n"
    "  /DEBUG_INTERNET  keep records of the online-server exchanges\n"
    "  /USE_LOG_LEVEL   log levels for device logs\n"
    "  /DEBUG_SERVICE   run the data acquisition service as a visible program\n"
    "  TXML_FILE        open this Transformer document\n"
    "  --version        print the version and end\n"
    "  --help           print this text and end\n";

bool Headless()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

} // namespace

int main(int argc, char** argv)
{
    // Answered before any window system is needed (also without a display).
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("ovctm %s\n", OV_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    QApplication app(argc, argv);
    // At once, so that a signal during start-up is held until the window can end in order.
    ov::foundation::TStopSignals signals;
    QApplication::setApplicationName(QStringLiteral("ovctm"));
    QApplication::setApplicationVersion(QStringLiteral(OV_VERSION));
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();

    ov::foundation::Texts().Initialise();

    ov::engine::ui::TSingleInstance instance;
    if (!instance.TryBecomeFirst()) {
        instance.SignalFirst();
        return 0;
    }

    ov::engine::ui::TForm_Main::TStartOptions options;
    options.Switches = ov::transformer::ParseSwitches(arguments);
    if (ov::engine::ui::IsStartupCommandLine(arguments)) {
        ov::foundation::TINIManager ini(ov::transformer::MainSettingsFile(ov::foundation::ProgramFolder()));
        if (!ini.ReadBool(QStringLiteral("MAIN"), QStringLiteral("WATCH_FOLDER_AT_WINDOWS_STARTUP"), true))
            return 0;
        options.WatchAtStart = true;
    }

    QApplication::setApplicationDisplayName(QStringLiteral("Orvane Connectivity Transformation Manager"));
    // The program ends through the exit procedure only (the window may be hidden in the tray).
    QApplication::setQuitOnLastWindowClosed(false);

    // The prompter outlives the window that it writes to.
    ov::engine::ui::TForm_Main* notes = nullptr;
    std::unique_ptr<ov::foundation::TUnattendedPrompter> unattended;
    if (Headless())
        unattended = std::make_unique<ov::foundation::TUnattendedPrompter>([&notes](const QString& line) {
            if (notes)
                notes->AddNote(line);
            std::fprintf(stderr, "ovctm: %s\n", qPrintable(line));
        });
    ov::engine::ui::TForm_Main window(options);
    notes = &window;
    if (unattended) {
        window.SetPrompter(unattended.get());
        window.SetInputChooser([](bool, const QString&) { return std::optional<QString>(); });
    }
    QObject::connect(&instance, &ov::engine::ui::TSingleInstance::Restore, &window,
                     &ov::engine::ui::TForm_Main::RestoreFromSecondStart);

    // One services object for the Watched Folder cycle: the mail services, with automatic delivery
    // inside them and its failure mails going through them. Settings are read afresh for each
    // delivery, with this start's switches.
    ov::delivery::TMailQueue mailQueue;
    ov::delivery::TMailWatchServices mailServices(window, mailQueue);
    const ov::transformer::TSwitches switches = options.Switches;
    ov::delivery::TAutoDelivery delivery(window,
                                         [switches] { return ov::transformer::ReadMainSettings(switches); });
    delivery.SetMailer([&mailServices](const QString& subject, const QString& body) {
        mailServices.SendMail(subject, body);
    });
    mailServices.SetInner(&delivery);
    window.SetWatchServices(&mailServices);
    QObject::connect(&window, &ov::engine::ui::TForm_Main::ExitFinished, &app, [&] {
        window.SetWatchServices(nullptr);
        mailServices.SetInner(nullptr);
        mailServices.Shutdown();
        QApplication::quit();
    });

    signals.SetHandler([&window](int, int count) {
        if (count == 1)
            window.ExitUnattended();
        else
            window.Run().KillStage();
    });

    window.show();
    const int rc = QApplication::exec();
    window.SetWatchServices(nullptr);
    mailServices.SetInner(nullptr);
    mailServices.Shutdown();
    notes = nullptr;
    return rc;
}
