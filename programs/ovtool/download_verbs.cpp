// ovtool online download-db | download | import-xml: the downloads of the delivery dialog's modes 0
// and 1 (delivery/download_run.h) and the import of one XML file into LK_QCDAO, over the program
// folder's ovctm.ini and LK_QCDAO. They print the dialog's log lines on standard output, one per
// line, and exit 0 when every step succeeded, 3 when a download or an import failed or Ctrl-C
// (Stop) ended it, 1 when the command is not possible (online settings incomplete; no LK_QCDAO for
// download and import-xml).

#include "programs/ovtool/ovtool.h"

#include "delivery/code_list_import.h"
#include "delivery/download_run.h"
#include "delivery/online_settings.h"
#include "foundation/locale_ids.h"
#include "foundation/localisation.h"
#include "foundation/program_folder.h"
#include "foundation/prompter.h"
#include "transformer/main_settings.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QThread>

#include <atomic>

namespace ov::tool {
namespace {

// The exit code for a command that cannot run at all (online settings incomplete, or no LK_QCDAO
// where one is needed). It is kept apart from kFailed, which reports a run that started and then
// went wrong.
constexpr int kNotPossible = 1;

// Receives each log line of the download through AddLog and writes it as its own line on ctx.out.
// The flush after every line lets a process reading standard output follow the progress before the
// download ends.
class TStdoutView : public delivery::TDeliveryView
{
public:
    explicit TStdoutView(Context& ctx) : ctx_(ctx) {}
    void AddLog(const QString& line) override
    {
        ctx_.out << line << '\n';
        ctx_.out.flush();
    }

private:
    Context& ctx_;
};

// Holds what each download verb needs: the program folder, and the main settings read with default
// switches.
struct TLoaded
{
    QString Folder;
    transformer::TMainSettings Main;
};

// Each verb calls this only after its own argument checks have passed, so a usage error never
// initialises texts or reads ovctm.ini.
TLoaded Load()
{
    // The request language and the log texts are those of the main program.
    foundation::Texts().Initialise(QStringLiteral("ovctm"), foundation::UserLocaleId());
    TLoaded l;
    l.Folder = foundation::ProgramFolder();
    l.Main = transformer::ReadMainSettings(transformer::TSwitches{});
    return l;
}

// Builds the online settings from the main settings and hands them to the shared check. True means
// the caller must stop and exit with kNotPossible.
bool RefuseIncomplete(const transformer::TMainSettings& main, Context& ctx)
{
    return RefuseIncompleteOnlineSettings(delivery::OnlineSettingsFrom(main), ctx);
}

// Returns true, after printing the missing path on standard error, when the online database file
// is absent. The message points the user to download-db, the verb that produces the file.
bool RefuseWithoutDatabase(const QString& folder, Context& ctx)
{
    if (QFileInfo::exists(transformer::OnlineDatabaseFile(folder)))
        return false;
    ctx.err << "ovtool: " << transformer::OnlineDatabaseFile(folder)
            << " does not exist (ovtool online download-db)\n";
    return true;
}

// Runs the download until it finishes; Ctrl-C or SIGTERM press Stop.
int Run(const TLoaded& l, Context& ctx, const std::function<bool(delivery::TOnlineDownload&)>& start)
{
    TStdoutView view(ctx);
    // Any line the prompter reports goes to standard error with the ovtool prefix. Standard output
    // then carries only the dialog's log lines.
    foundation::TUnattendedPrompter prompter(
        [&ctx](const QString& line) { ctx.err << "ovtool: " << line << '\n'; });
    delivery::TOnlineDownload download(l.Main, l.Folder, view, &prompter);
    QEventLoop loop;
    bool ok = false;
    bool done = false;
    // The handler is connected before start is called. done records a Finished that already
    // arrived while start ran, so the event loop is entered only while the result is still
    // pending.
    QObject::connect(&download, &delivery::TOnlineDownload::Finished, &loop, [&](bool result) {
        ok = result;
        done = true;
        loop.quit();
    });
    // Both the first and every later interrupt only ask the download to stop. The run then still
    // ends through Finished, and the exit code follows the result it reports.
    TInterruptGuard guard;
    guard.Poll([&download] { download.Stop(); }, [&download] { download.Stop(); });
    // start is the launcher of one mode. False means nothing was started, so no Finished will come
    // and there is nothing to wait for.
    if (!start(download))
        return kFailed;
    if (!done)
        loop.exec();
    return ok ? kOk : kFailed;
}

// Only the online settings are checked here, not LK_QCDAO, because this verb is the one that
// downloads that database.
int OnlineDownloadDb(const QStringList& args, Context& ctx)
{
    if (!args.isEmpty())
        return UsageError(ctx, QStringLiteral("online download-db"));
    const TLoaded l = Load();
    if (RefuseIncomplete(l.Main, ctx))
        return kNotPossible;
    return Run(l, ctx, [](delivery::TOnlineDownload& d) { return d.StartDatabase(); });
}

// Needs LK_QCDAO but not complete online settings. ImportXmlFiles runs on its own thread while the
// main thread waits in an event loop that the thread's finished signal ends.
int OnlineImportXml(const QStringList& args, Context& ctx)
{
    if (args.size() != 1)
        return UsageError(ctx, QStringLiteral("online import-xml FILE"));
    const QString file = QFileInfo(args[0]).absoluteFilePath();
    if (!CheckReadable(ctx, file))
        return kUsage;
    const TLoaded l = Load();
    if (RefuseWithoutDatabase(l.Folder, ctx))
        return kNotPossible;
    // Shared between the interrupt handler on the main thread and the worker thread;
    // ImportXmlFiles reads it through the callback it is given. It is atomic because two threads
    // touch it.
    std::atomic_bool stop{false};
    delivery::TImportResult result;
    const QString database = transformer::OnlineDatabaseFile(l.Folder);
    // The lambda captures result, stop, database and file by reference. It may do so because the
    // thread is waited for and deleted before this function reads result or returns.
    QThread* thread = QThread::create(
        [&] { result = delivery::ImportXmlFiles(database, {file}, [&stop] { return stop.load(); }); });
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    TInterruptGuard guard;
    guard.Poll([&stop] { stop = true; }, [&stop] { stop = true; });
    thread->start();
    loop.exec();
    // Waiting after the loop makes sure the thread has fully ended before it is deleted and before
    // its result is read.
    thread->wait();
    delete thread;
    switch (result.Outcome) {
    case delivery::TImportOutcome::Committed:
        ctx.out << OV_TR("rsImportCompleted", "Import completed successfully.") << '\n';
        // The per-entry failures are printed only when the main settings' ViewConfig is set, one
        // "key: value" line each.
        if (l.Main.ViewConfig && !result.Failures.isEmpty()) {
            ctx.out << "--- Import debug ---\n";
            for (auto it = result.Failures.cbegin(); it != result.Failures.cend(); ++it)
                ctx.out << it.key() << ": " << it.value() << '\n';
        }
        return kOk;
    case delivery::TImportOutcome::Stopped:
        ctx.out << OV_TR("rsUserCanceled", "User Canceled.") << '\n';
        return kFailed;
    // Failed leaves the switch and reaches the shared error lines below. The dialog's text goes to
    // standard output and the import's own error goes to standard error.
    case delivery::TImportOutcome::Failed:
        break;
    }
    ctx.out << OV_TR("rsImportError", "Import error.") << '\n';
    ctx.err << "ovtool: " << result.Error << '\n';
    return kFailed;
}

} // namespace

// Each flag selects one part of the download, and giving neither means both. For example, "online
// download --codelists" gives labSetup false and codeLists true, while no flags give true and
// true. Both the online settings and LK_QCDAO must be present.
int OnlineDownloadLists(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    bool labSetup = TakeFlag(args, QStringLiteral("--labsetup"));
    bool codeLists = TakeFlag(args, QStringLiteral("--codelists"));
    if (!args.isEmpty())
        return UsageError(ctx, QStringLiteral("online download [--labsetup] [--codelists]"));
    if (!labSetup && !codeLists)
        labSetup = codeLists = true;
    const TLoaded l = Load();
    if (RefuseIncomplete(l.Main, ctx) || RefuseWithoutDatabase(l.Folder, ctx))
        return kNotPossible;
    return Run(l, ctx, [labSetup, codeLists](delivery::TOnlineDownload& d) {
        return d.StartLabSetupCodeLists(labSetup, codeLists);
    });
}

// Each entry gives the verb's name, its usage text, a one-line description and its handler.
// OnlineDownloadLists sits outside the anonymous namespace and is not one of the two entries
// returned here.
QList<VerbInfo> DownloadVerbs()
{
    return {
        {QStringLiteral("online download-db"), QStringLiteral("online download-db"),
         QStringLiteral("downloads the local online database LK_QCDAO (replaced only by a checked file)"),
         &OnlineDownloadDb},
        {QStringLiteral("online import-xml"), QStringLiteral("online import-xml FILE"),
         QStringLiteral("imports one lab setup or code-list file into LK_QCDAO in one transaction"),
         &OnlineImportXml},
    };
}

} // namespace ov::tool
