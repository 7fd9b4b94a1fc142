// ovtool verbs of the import into the QC database: creating a QC database (the stand-in of
// tools/qc_schema), the registration check of the import component and a line import through it.
//
// Connection strings carry passwords and so come on standard input (--connection-stdin), never on
// the command line. Exit codes: 0 done, 1 not available or refused, 2 usage, 3 failed.

#include "programs/ovtool/ovtool.h"

#include "delivery/delivery_journal.h"
#include "delivery/import_component.h"
#include "delivery/import_host.h"
#include "delivery/import_run.h"
#include "engine/watched_folders.h"
#include "foundation/connection_string.h"
#include "foundation/locale_ids.h"
#include "foundation/localisation.h"
#include "foundation/pretty_ado.h"
#include "foundation/program_folder.h"
#include "tools/qc_schema/qc_schema.h"
#include "transformer/main_settings.h"
#include "transformer/transformer_registry.h"

#include <QFileInfo>

namespace ov::tool {
namespace {

namespace dl = ov::delivery;
namespace tr = ov::transformer;

// Reads the database settings from the main settings file. They are used to open connections and
// to translate connection strings.
foundation::TDatabaseSettings DatabaseSettings()
{
    return foundation::ReadDatabaseSettings(foundation::MainSettingsPath());
}

// One text serves both the usage errors and the verb table, so the two always show the same usage.
const QString kQcdbUsage = QStringLiteral("qcdb create (FILE | --connection-stdin)");

int QcdbCreate(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    const bool fromStdin = TakeFlag(args, QStringLiteral("--connection-stdin"));
    // Exactly one source is allowed: the flag with no FILE, or one FILE without the flag. Flag
    // plus FILE gives true == true, and neither gives false == false; both are usage errors, as is
    // any second argument.
    if (fromStdin == (args.size() == 1) || args.size() > 1)
        return UsageError(ctx, kQcdbUsage);
    QString error;
    if (!fromStdin) {
        if (!tools::CreateQcDatabaseFile(args[0], true, &error)) {
            ctx.err << "ovtool: " << error << '\n';
            return kFailed;
        }
        return kOk;
    }
    // An empty result means no line could be read from standard input.
    const auto text = ReadStdinLine();
    if (!text)
        return UsageError(ctx, kQcdbUsage, QStringLiteral("no connection string on standard input"));
    foundation::TAdoConnection connection(DatabaseSettings());
    if (!foundation::OpenConnection(connection, *text)) {
        ctx.err << "ovtool: " << connection.LastError() << '\n';
        return kFailed;
    }
    QSqlDatabase db = connection.Database();
    const bool ok = tools::CreateQcSchema(db, true, &error);
    // The connection is closed before ok is tested, so it is closed on both the success and the
    // failure path.
    connection.Close();
    if (!ok) {
        ctx.err << "ovtool: " << error << '\n';
        return kFailed;
    }
    return kOk;
}

// Collects the inputs of the component check: online mode from the main settings, the installed QC
// product's folder, the program folder, and the import time-out read from the main settings file.
// Both import check-component and import line use it.
dl::TComponentCheckInput CheckInput()
{
    const tr::TMainSettings main = tr::ReadMainSettings(tr::TSwitches{});
    dl::TComponentCheckInput in;
    in.OnlineMode = main.UseWithZentiqOnline;
    in.InstallFolder = tr::ReadQcHarborProduct().InstallPath;
    in.ProgramFolder = foundation::ProgramFolder();
    in.MainSettingsFile = foundation::MainSettingsPath();
    in.TimeOutSeconds = dl::ImportTimeOut(in.MainSettingsFile);
    return in;
}

// Prints "available: PATH" or "not available: REASON" on standard output. An unavailable component
// returns kNotFound.
int ImportCheckComponent(const QStringList& args, Context& ctx)
{
    if (!args.isEmpty())
        return UsageError(ctx, QStringLiteral("import check-component"));
    const dl::TComponentCheck check = dl::CheckImportComponent(CheckInput());
    if (!check.Available) {
        ctx.out << "not available: " << check.Reason << '\n';
        return kNotFound;
    }
    ctx.out << "available: " << check.LibraryPath << '\n';
    return kOk;
}

const QString kLineUsage = QStringLiteral("import line --connection-stdin LINE");

int ImportLine(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    // The flag is required, because the connection string may only come on standard input. The one
    // remaining argument is the line to import.
    if (!TakeFlag(args, QStringLiteral("--connection-stdin")) || args.size() != 1)
        return UsageError(ctx, kLineUsage);
    const auto text = ReadStdinLine();
    if (!text)
        return UsageError(ctx, kLineUsage, QStringLiteral("no connection string on standard input"));
    // Checked before anything is loaded: only the keys of the suite's forms.
    const foundation::TParsedConnection parsed = foundation::ParseConnectionString(*text);
    const foundation::TTranslation t = foundation::TranslateConnectionString(*text, DatabaseSettings());
    // Two refusals, both before anything is loaded. A string the translation rejects reports its
    // own error. A string that parses and carries a DSN key is refused by name.
    if (!t.Target || (parsed.Ok() && parsed.Value(QStringLiteral("DSN")))) {
        ctx.err << "ovtool: refused: "
                << (t.Target ? QStringLiteral("the key \"DSN\" is not allowed") : t.Error) << '\n';
        return kNotFound;
    }
    const dl::TComponentCheckInput in = CheckInput();
    // The component's path comes from the QC product's install folder. It must name an existing
    // regular file and pass LibraryPathRefusal before the host loads it.
    const QString library = dl::ImportComponentPath(in.InstallFolder);
    if (library.isEmpty() || !QFileInfo(library).isFile()) {
        ctx.err << "ovtool: the import component is not installed\n";
        return kNotFound;
    }
    if (const auto why = dl::LibraryPathRefusal(library)) {
        ctx.err << "ovtool: " << *why << '\n';
        return kNotFound;
    }
    // Each step runs only if the one before succeeded, so r ends as either the first failing reply
    // or the reply of the import itself. Stop is called on the host whether or not a step failed.
    dl::TImportHost host(dl::ImportHostPath(), in.TimeOutSeconds);
    dl::TImportReply r = host.Load(library);
    if (r.Ok())
        r = host.Create();
    if (r.Ok())
        r = host.SetLineImport(true);
    if (r.Ok())
        r = host.SetConnectionString(*text);
    if (r.Ok())
        r = host.StringImport(args[0]);
    host.Stop();
    if (!r.Ok()) {
        // The Kind prefix is printed only when the reply has one, giving "ovtool: KIND: ERROR" or
        // just "ovtool: ERROR".
        ctx.err << "ovtool: " << (r.Kind.isEmpty() ? QString() : r.Kind + QStringLiteral(": ")) << r.Error
                << '\n';
        return kFailed;
    }
    // Only the reply's first value is printed; value(0) yields a default value when the reply
    // holds none.
    ctx.out << r.Values.value(0) << '\n';
    return kOk;
}

// Writes each import log line to ctx.out and flushes it at once, so progress shows while the files
// are still being imported.
class TPrintedLog : public dl::TDeliveryView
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

const QString kFileUsage = QStringLiteral("import file NAME FILE...");

// NAME picks a Transformer by its display name, and each FILE is imported with that Transformer's
// import settings. A file whose folder is locked by another program, or whose import fails, makes
// the exit code kFailed but does not stop the files after it.
int ImportFiles(const QStringList& args, Context& ctx)
{
    if (args.size() < 2)
        return UsageError(ctx, kFileUsage);
    // Initialised first, so the log lines of the session use the main program's texts in the
    // user's locale.
    foundation::Texts().Initialise(QStringLiteral("ovctm"), foundation::UserLocaleId());
    const tr::TMainSettings main = tr::ReadMainSettings(tr::TSwitches{});
    tr::TTransformerRegistry registry;
    // The import settings are stored scrambled with a key of the desktop database's path.
    registry.DesktopDatabasePath = tr::ReadQcHarborProduct().DatabaseFile;
    // Device syncing is a no-op for this verb. The output folders are checked with the
    // watched-folder cycle's own check.
    registry.Hooks.SyncDevices = [](const QList<tr::TConduitRec>&) {};
    registry.Hooks.CheckOutputFolders = &engine::TWatchedFolderCycle::CheckOutputFolders;
    registry.LoadTransformerList();
    const QList<tr::TConduitRec> listed = registry.Transformers();
    int index = -1;
    // The search stops at the first match, ignoring case. If two names differ only in case, the
    // earlier one in the list is used.
    for (int i = 0; i < listed.size() && index < 0; ++i) {
        if (listed[i].DisplayName.compare(args[0], Qt::CaseInsensitive) == 0)
            index = i;
    }
    if (index < 0) {
        ctx.err << "ovtool: no Transformer named \"" << args[0] << "\"\n";
        return kNotFound;
    }
    // The session is built from the same list that index points into, so index selects the found
    // Transformer there.
    dl::TImportSession session(dl::ImportEnvironmentOf(listed, main));
    TPrintedLog log(ctx);
    bool ok = true;
    for (const QString& file : args.mid(1)) {
        const QString folder = QFileInfo(file).absolutePath();
        dl::TDeliveryJournal journal(folder);
        // When the lock is not taken, the file is skipped and counted as a failure; the next file
        // is still tried.
        if (!journal.Lock()) {
            ctx.err << "ovtool: another program delivers the files of " << folder << " now\n";
            ok = false;
            continue;
        }
        // Files imported before but not moved are moved first, never imported again.
        if (!session.SettleFolder(index, folder, &log) || !session.ImportFile(index, file, &log, false).Ok)
            ok = false;
    }
    return ok ? kOk : kFailed;
}

} // namespace

// Each entry gives the verb's name, its usage text, a description and its handler.
QList<VerbInfo> ImportVerbs()
{
    return {
        {QStringLiteral("qcdb create"), kQcdbUsage,
         QStringLiteral(
             "creates a QC database (SQLite file, or a server database by a form B string on stdin)"),
         &QcdbCreate},
        {QStringLiteral("import check-component"), QStringLiteral("import check-component"),
         QStringLiteral("checks the QC product's import component: available: PATH, or not available: REASON "
                        "(exit 1)"),
         &ImportCheckComponent},
        {QStringLiteral("import line"), kLineUsage,
         QStringLiteral(
             "imports one point line through the import component; prints its report (exit 3 raised)"),
         &ImportLine},
        {QStringLiteral("import file"), kFileUsage,
         QStringLiteral(
             "imports files with a Transformer's import settings, printing the log lines (exit 3 when "
             "one failed)"),
         &ImportFiles},
    };
}

} // namespace ov::tool
