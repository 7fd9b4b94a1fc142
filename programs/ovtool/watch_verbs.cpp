// ovtool watch: the Watched Folder cycle without windows, over the Transformers of the program
// folder, as the main program runs it when started with /STARTUP. Notes go to standard output as
// they come; SIGTERM or Ctrl-C stop watching cleanly (a run in progress is asked to stop through
// its stop file; a second signal ends its stage program at once). After every run the output is
// delivered as the main program does (delivery/auto_delivery.h). The cycle's e-mails, also those of
// a failed delivery, go through the mail queue with the stored mail settings; at the end the queue
// gets five seconds, and the mails it could not send are noted.

#include "programs/ovtool/ovtool.h"

#include "delivery/auto_delivery.h"
#include "delivery/import_run.h"
#include "delivery/mail_queue.h"
#include "delivery/watch_mail.h"
#include "engine/end_of_run.h"
#include "engine/run_context.h"
#include "engine/transformation_run.h"
#include "engine/watched_folders.h"
#include "foundation/prompter.h"
#include "transformer/conduit_rec.h"
#include "transformer/main_settings.h"
#include "transformer/transformer_registry.h"

#include <QEventLoop>

namespace ov::tool {
namespace {

int Watch(const QStringList& args, Context& ctx)
{
    if (!args.isEmpty())
        return UsageError(ctx, QStringLiteral("watch"));

    const transformer::TMainSettings main = transformer::ReadMainSettings(transformer::TSwitches{});
    transformer::TTransformerRegistry registry;
    // The import settings are stored scrambled with a key of the desktop database's path.
    registry.DesktopDatabasePath = transformer::ReadQcHarborProduct().DatabaseFile;
    registry.Hooks.SyncDevices = [](const QList<transformer::TConduitRec>&) {};
    registry.Hooks.CheckOutputFolders = &engine::TWatchedFolderCycle::CheckOutputFolders;
    registry.LoadTransformerList();

    engine::TWatchNotesList view([&ctx](const QString& note, bool) {
        ctx.out << note << '\n';
        ctx.out.flush();
    });
    view.MaxNotes = 100;
    foundation::TUnattendedPrompter prompter([&ctx](const QString& line) {
        ctx.err << line << '\n';
        ctx.err.flush();
    });
    engine::TErrorsList errors([&ctx](const QString& error) {
        ctx.out << "error: " << error << '\n';
        ctx.out.flush();
    });
    engine::TTransformationRun run(view, prompter);
    // Unattended: the auto-learn question takes its safe answer, and such a run stops watching.
    engine::TEndOfRun endOfRun(run, view, errors, prompter);

    // One services object for the cycle: the mail services, with automatic delivery inside them
    // and its failure mails going through them.
    delivery::TMailQueue mailQueue;
    delivery::TMailWatchServices services(view, mailQueue);
    delivery::TAutoDelivery delivery(view);
    delivery.SetMailer(
        [&services](const QString& subject, const QString& body) { services.SendMail(subject, body); });
    services.SetInner(&delivery);
    engine::TWatchedFolderCycle cycle(run, view, prompter);
    cycle.SetServices(&services);
    engine::TWatchSettings watchSettings = engine::WatchSettingsFrom(main);
    // The import component is checked once at start, as the main program does.
    if (delivery::DeliveryModeOf(main) == delivery::TDeliveryMode::Import)
        watchSettings.ImportAvailable =
            delivery::ImportAvailable(delivery::ImportEnvironmentOf(registry.Transformers(), main));
    cycle.SetSettings(watchSettings);
    cycle.SetEndOfRun(&endOfRun);
    cycle.SetTransformers(registry.Transformers());

    TInterruptGuard guard;
    int rc = kOk;
    if (cycle.StartWatching()) {
        QEventLoop loop;
        QObject::connect(&cycle, &engine::TWatchedFolderCycle::WatchingChanged, &loop, [&](bool on) {
            if (!on)
                loop.quit();
        });
        guard.Poll([&] { cycle.Stop(); }, [&] { run.KillStage(); });
        if (cycle.IsWatching())
            loop.exec();
        // Watching that ended without a signal (errors, nothing left to watch) is a failure.
        if (guard.Handled() == 0)
            rc = kUsage;
    } else {
        ctx.err << "ovtool: watching could not start\n";
        rc = kUsage;
    }
    cycle.SetServices(nullptr);
    services.SetInner(nullptr);
    services.Shutdown();
    return rc;
}

} // namespace

QList<VerbInfo> WatchVerbs()
{
    return {
        {QStringLiteral("watch"), QStringLiteral("watch"),
         QStringLiteral("runs the Watched Folder cycle of the program folder's Transformers until "
                        "SIGTERM or Ctrl-C (exit 0 when stopped, 2 when watching could not start or ended)"),
         Watch},
    };
}

} // namespace ov::tool
