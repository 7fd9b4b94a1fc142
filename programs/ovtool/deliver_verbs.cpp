// ovtool deliver [--test] [NAME...]: Go of the delivery dialog (UploadSelected,
// delivery/upload_run.h; in import mode ImportSelected, delivery/import_run.h; --test: its Test
// Connect in import mode) over the program folder's Transformers, without the window. The items
// are the dialog's (one per output folder that holds waiting files); with names, only the items
// holding those Transformers are checked. The dialog's log lines go to standard output as they
// come. Ctrl-C or SIGTERM is the dialog's Stop.
//
// Exit codes: 0 the run ended normally, 3 it ended early or an item failed (a failed upload,
// import or move, Stop), 1 delivery is not possible (online settings incomplete, import component
// not available, an unknown Transformer).

#include "programs/ovtool/ovtool.h"

#include "delivery/import_run.h"
#include "delivery/online_settings.h"
#include "delivery/upload_run.h"
#include "engine/watched_folders.h"
#include "foundation/locale_ids.h"
#include "foundation/localisation.h"
#include "foundation/prompter.h"
#include "transformer/main_settings.h"
#include "transformer/transformer_registry.h"

#include <QEventLoop>

namespace ov::tool {
namespace {

constexpr int kNotPossible = 1;
constexpr int kEndedEarly = 3;

class TPrintedLog : public delivery::TDeliveryView
{
public:
    explicit TPrintedLog(Context& ctx) : ctx_(ctx) {}
    void AddLog(const QString& line) override
    {
        ctx_.out << line << '\n';
        ctx_.out.flush();
    }

private:
    Context& ctx_;
};

int Deliver(const QStringList& argsIn, Context& ctx)
{
    QStringList names = argsIn;
    const bool test = TakeFlag(names, QStringLiteral("--test"));
    for (const QString& name : names) {
        if (name.startsWith(QLatin1String("--")))
            return UsageError(ctx, QStringLiteral("deliver [--test] [NAME...]"));
    }
    // The log's texts are those of the main program.
    foundation::Texts().Initialise(QStringLiteral("ovctm"), foundation::UserLocaleId());
    const transformer::TMainSettings main = transformer::ReadMainSettings(transformer::TSwitches{});
    const bool import = delivery::DeliveryModeOf(main) == delivery::TDeliveryMode::Import;
    if (test && !import) {
        ctx.err << "ovtool: --test is the import mode's Test Connect (USE_WITH_ZENTIQ_ONLINE is on)\n";
        return kNotPossible;
    }
    if (!import && !delivery::OnlineSettingsComplete(delivery::OnlineSettingsFrom(main))) {
        ctx.err << "ovtool: "
                << OV_TR("rsPleaseConfigureZRTWEB",
                         "Please configure Zentiq Online URL and Zentiq Online Server Database.")
                << '\n';
        return kNotPossible;
    }

    transformer::TTransformerRegistry registry;
    // The import settings are stored scrambled with a key of the desktop database's path.
    registry.DesktopDatabasePath = transformer::ReadQcHarborProduct().DatabaseFile;
    registry.Hooks.SyncDevices = [](const QList<transformer::TConduitRec>&) {};
    registry.Hooks.CheckOutputFolders = &engine::TWatchedFolderCycle::CheckOutputFolders;
    registry.LoadTransformerList();
    const QList<transformer::TConduitRec> listed = registry.Transformers();

    QList<int> named;
    for (const QString& name : names) {
        int found = -1;
        for (int i = 0; i < listed.size() && found < 0; ++i) {
            if (listed[i].DisplayName.compare(name, Qt::CaseInsensitive) == 0)
                found = i;
        }
        if (found < 0) {
            ctx.err << "ovtool: no Transformer named \"" << name << "\"\n";
            return kNotPossible;
        }
        named.append(found);
    }
    QList<delivery::TDeliveryItem> items = delivery::DeliveryItems(listed);
    if (!named.isEmpty()) {
        for (delivery::TDeliveryItem& item : items) {
            item.Checked = false;
            for (int index : named)
                item.Checked = item.Checked || item.Indexes.contains(index);
        }
    }

    TPrintedLog log(ctx);
    if (import) {
        delivery::TImportSession session(delivery::ImportEnvironmentOf(listed, main));
        QString why;
        if (!delivery::ImportAvailable(delivery::ImportEnvironmentOf(listed, main), &why)) {
            ctx.err << "ovtool: import into the QC database is not available: " << why << '\n';
            return kNotPossible;
        }
        if (test) {
            if (!named.isEmpty())
                items.removeIf([](const delivery::TDeliveryItem& item) { return !item.Checked; });
            delivery::TestImportConnections(session, items, &log);
            return kOk;
        }
        // Blocking: Ctrl-C ends the program; the helper dies with it and the journal settles the
        // file that was under way at the next run.
        const bool all = delivery::ImportSelected(session, items, &log, {});
        if (session.SessionRejections() > 0)
            ctx.err << delivery::RejectionPopupText() << '\n';
        return all ? kOk : kEndedEarly;
    }
    foundation::TUnattendedPrompter prompter([&ctx](const QString& line) {
        ctx.err << "ovtool: " << line << '\n';
        ctx.err.flush();
    });
    delivery::TUploadSelected run(log);
    bool normal = false;
    bool ended = false;
    QEventLoop loop;
    QObject::connect(&run, &delivery::TUploadSelected::Finished, &loop, [&](bool endedNormally) {
        normal = endedNormally;
        ended = true;
        loop.quit();
    });
    TInterruptGuard guard;
    guard.Poll([&] { run.Stop(); }, [&] { run.Stop(); });
    run.Start(main, listed, items, &prompter);
    if (!ended)
        loop.exec();
    return normal ? kOk : kEndedEarly;
}

} // namespace

QList<VerbInfo> DeliverVerbs()
{
    return {
        {QStringLiteral("deliver"), QStringLiteral("deliver [--test] [NAME...]"),
         QStringLiteral("uploads the waiting transformed files of the output folders holding the named "
                        "Transformers (every one when none is named), printing the delivery log (exit 0 "
                        "ended normally, 3 ended early, 1 delivery not possible)"),
         Deliver},
    };
}

} // namespace ov::tool
