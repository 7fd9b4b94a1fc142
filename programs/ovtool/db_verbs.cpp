// ovtool verbs on the QC database: connection strings and keys, the translation of a connection
// string, compaction, the server and database lists, the operator login of a Transformer and its
// import settings.
//
// Secrets never come from the command line: --password-stdin reads one line per secret from
// standard input (with --account, that account's password first, then the operator's). Messages go
// to standard error with the program's own texts. Exit codes: 0 done, 1 refused or not found, 2
// usage, 3 unreachable or failed.

#include "programs/ovtool/ovtool.h"

#include "delivery/bidirectional_import.h"
#include "delivery/connection_forms.h"
#include "delivery/credential_store.h"
#include "delivery/import_settings.h"
#include "delivery/output_folder_items.h"
#include "delivery/qc_database.h"
#include "delivery/qc_login.h"
#include "delivery/server_lists.h"
#include "foundation/compact_database.h"
#include "foundation/connection_string.h"
#include "foundation/ini_manager.h"
#include "foundation/localisation.h"
#include "foundation/program_folder.h"
#include "foundation/prompter.h"
#include "transformer/connection_key.h"
#include "transformer/main_settings.h"
#include "transformer/transformer_registry.h"

#include <QFileInfo>

#include <optional>

namespace ov::tool {
namespace {

namespace tr = ov::transformer;
namespace dl = ov::delivery;

// Takes "--name VALUE" out of args. Nothing when absent; `bad` set when the value is missing.
std::optional<QString> TakeOption(QStringList& args, const QString& name, bool* bad)
{
    const qsizetype at = args.indexOf(name);
    if (at < 0)
        return std::nullopt;
    // A value that starts with "--" counts as missing, so "--server --database D" sets `bad`
    // instead of taking "--database" as the server. Only the option name is removed, which leaves
    // "--database D" to be taken by its own call. `bad` is only ever set, never cleared, so one
    // flag can collect the failures of several calls.
    if (at + 1 >= args.size() || args[at + 1].startsWith(QLatin1String("--"))) {
        *bad = true;
        args.removeAt(at);
        return std::nullopt;
    }
    // Copied before the removal below, because the element it reads is removed from the list with
    // its option name.
    const QString value = args[at + 1];
    // Only the first occurrence is taken. A repeated option such as "--server a --server b" leaves
    // "--server b" in args, and the callers' checks on the count of remaining arguments then
    // refuse it.
    args.remove(at, 2);
    return value;
}

// The server options shared by several verbs.
struct ServerOptions
{
    // Each optional stays empty when its option was absent; an option given with no value is also
    // empty, with Bad set.
    std::optional<QString> Desktop;
    std::optional<QString> Server;
    std::optional<QString> Database;
    std::optional<QString> Account;
    bool WindowsAuth = false;
    // Set by any TakeOption call in TakeServerOptions that found a name without a value; every
    // verb checks it before anything else.
    bool Bad = false;

    // Desktop is left out on purpose: verbs compare this against Desktop to require exactly one of
    // the desktop form or the server form.
    bool AnyServer() const { return Server || Database || Account || WindowsAuth; }
};

ServerOptions TakeServerOptions(QStringList& args, bool desktopAllowed)
{
    ServerOptions o;
    // With desktopAllowed false, "--desktop FILE" stays in args, so verbs that do not take it see
    // extra arguments and refuse with a usage error.
    if (desktopAllowed)
        o.Desktop = TakeOption(args, QStringLiteral("--desktop"), &o.Bad);
    o.Server = TakeOption(args, QStringLiteral("--server"), &o.Bad);
    o.Database = TakeOption(args, QStringLiteral("--database"), &o.Bad);
    o.Account = TakeOption(args, QStringLiteral("--account"), &o.Bad);
    o.WindowsAuth = TakeFlag(args, QStringLiteral("--windows-auth"));
    return o;
}

// Read again on every call; Registry keeps one copy for the whole verb, and its Present() decides
// whether the server options are used.
dl::TDesktopDatabase LocalDesktop()
{
    return dl::DesktopDatabaseOf(tr::ReadQcHarborProduct());
}

foundation::TDatabaseSettings DatabaseSettings()
{
    // Read afresh on each call, so db translate, db databases and each TQcDatabase see the
    // settings file as it is at that moment.
    return foundation::ReadDatabaseSettings(foundation::MainSettingsPath());
}

// Prints a message of the program (a Part's text) and returns the code.
int Message(Context& ctx, const QString& text, int code)
{
    // No "ovtool:" prefix is added, unlike the verbs' other errors, because the text is already a
    // complete message of the program.
    ctx.err << text << '\n';
    return code;
}

// The registry of the program folder, read as the main program reads it (without creating folders
// or touching the device records).
struct Registry
{
    tr::TTransformerRegistry List;
    // List keeps a pointer to this member, so a Registry must not be copied or moved: the copy's
    // List would still point into the original object.
    foundation::TUnattendedPrompter Prompter;
    dl::TDesktopDatabase Desktop;

    Registry()
    {
        // Filled first because List.DesktopDatabasePath is taken from it two lines below.
        Desktop = LocalDesktop();
        List.CreateBidirectionalFolders = false;
        List.Prompter = &Prompter;
        List.DesktopDatabasePath = Desktop.Path;
        List.Hooks.SyncDevices = [](const QList<tr::TConduitRec>&) {};
        // Every setting above is in place before the load, so the list is read with them.
        List.LoadTransformerList();
    }

    // Returns the index of the first Transformer whose display name matches ignoring case ("press
    // 1" finds "Press 1"), or -1. Callers use the index both for Transformers()[index] and for the
    // login calls on the same List, so the list must not be reloaded in between.
    int Find(const QString& name) const
    {
        const QList<tr::TConduitRec>& listed = List.Transformers();
        for (int i = 0; i < listed.size(); ++i) {
            if (listed[i].DisplayName.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        }
        return -1;
    }
};

int NotFound(Context& ctx, const QString& name)
{
    ctx.err << "ovtool: no Transformer named \"" << name << "\"\n";
    return kNotFound;
}

// ---- db connstr / db key ---------------------------------------------------------------------

const QString kConnstrUsage = QStringLiteral("db connstr A|B|C (--desktop FILE | --server S --database D "
                                             "(--account U | --windows-auth)) [--password-stdin]");
const QString kKeyUsage =
    QStringLiteral("db key (--desktop FILE | --server S --database D [--account U] [--windows-auth])");

int DbConnstr(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    const bool passwordStdin = TakeFlag(args, QStringLiteral("--password-stdin"));
    ServerOptions o = TakeServerOptions(args, true);
    // Exactly one positional argument must remain, the form letter; the match is case-sensitive,
    // so "a" is refused.
    if (o.Bad || args.size() != 1 || !QStringList{"A", "B", "C"}.contains(args[0]))
        return UsageError(ctx, kConnstrUsage);
    // The server form needs server, database and exactly one of account and Windows
    // authentication. Example: "--account U --windows-auth" gives true != true, which is false, so
    // it is not a server form.
    const bool serverForm = o.Server && o.Database && (o.Account.has_value() != o.WindowsAuth);
    // The first test refuses both forms together or neither (desktop and any server option, or
    // none at all); the second refuses a server form that is incomplete.
    if (o.Desktop.has_value() == o.AnyServer() || (!o.Desktop && !serverForm))
        return UsageError(ctx, kConnstrUsage);
    // Checked before standard input is read, so a refused call consumes no line.
    if (passwordStdin && o.WindowsAuth)
        return UsageError(ctx, kConnstrUsage, QStringLiteral("Windows authentication takes no password"));
    // Stays empty without --password-stdin; the usage allows the desktop form and an account
    // without a password.
    QString password;
    if (passwordStdin) {
        const auto line = ReadStdinLine();
        if (!line)
            return UsageError(ctx, kConnstrUsage, QStringLiteral("no password on standard input"));
        password = *line;
    }
    // Only one of desktop and v is filled; the other stays default-constructed, and every form
    // function receives both.
    dl::TDesktopDatabase desktop;
    dl::TLoginValues v;
    if (o.Desktop) {
        desktop.Path = *o.Desktop;
        desktop.Password = password;
    } else {
        v = {*o.Server, *o.Database, o.Account.value_or(QString()), password, o.WindowsAuth};
    }
    const QString& form = args[0];
    // args[0] was checked to be A, B or C, so anything that is not A or B here is C.
    const auto text = form == QLatin1String("A")   ? dl::FormA(v, desktop)
                      : form == QLatin1String("B") ? dl::FormB(v, desktop)
                                                   : dl::FormC(v, desktop);
    // An empty result is reported as a value holding a line break or NUL, with exit 1 rather than
    // 3.
    if (!text) {
        ctx.err << "ovtool: a value holds a line break or NUL character\n";
        return kNotFound;
    }
    ctx.out << *text << '\n';
    return kOk;
}

int DbKey(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    ServerOptions o = TakeServerOptions(args, true);
    // Same rule that exactly one form is required as db connstr, but account and Windows
    // authentication are both optional and may be given together, since no password is involved.
    if (o.Bad || !args.isEmpty() || o.Desktop.has_value() == o.AnyServer() ||
        (!o.Desktop && (!o.Server || !o.Database)))
        return UsageError(ctx, kKeyUsage);
    dl::TDesktopDatabase desktop;
    if (o.Desktop)
        desktop.Path = *o.Desktop;
    // The password slot is always empty, so the key is computed without any secret and nothing is
    // read from standard input.
    const dl::TLoginValues v{o.Server.value_or(QString()), o.Database.value_or(QString()),
                             o.Account.value_or(QString()), QString(), o.WindowsAuth};
    ctx.out << dl::CredentialKey(v, desktop) << '\n';
    return kOk;
}

// ---- db translate / db compact -----------------------------------------------------------------

int DbTranslate(const QStringList& args, Context& ctx)
{
    if (!args.isEmpty())
        return UsageError(ctx, QStringLiteral("db translate"));
    // Exactly one line is read; a connection string spanning several lines is cut at the first
    // line break.
    const auto text = ReadStdinLine();
    if (!text)
        return UsageError(ctx, QStringLiteral("db translate"),
                          QStringLiteral("no connection string on standard input"));
    const foundation::TTranslation t = foundation::TranslateConnectionString(*text, DatabaseSettings());
    // An empty Target means the translation refused the string; the reason goes to standard error
    // and the exit code is 1.
    if (!t.Target) {
        ctx.err << "ovtool: refused: " << t.Error << '\n';
        return kNotFound;
    }
    ctx.out << "driver=" << t.Target->Driver << '\n'
            << "database=" << t.Target->Catalog << '\n'
            << "host=" << t.Target->Host << '\n'
            << "port=" << (t.Target->Port > 0 ? QString::number(t.Target->Port) : QString()) << '\n'
            << "user=" << t.Target->User << '\n'
            << "password=" << (t.Target->Password.isEmpty() ? QString() : QStringLiteral("***")) << '\n';
    return kOk;
}

int DbCompact(const QStringList& args, Context& ctx)
{
    if (args.size() != 1)
        return UsageError(ctx, QStringLiteral("db compact FILE"));
    // Checked before compacting so that a missing path exits 1 and a failed compaction exits 3.
    if (!QFileInfo(args[0]).isFile()) {
        ctx.err << "ovtool: " << args[0] << ": no such file\n";
        return kNotFound;
    }
    if (!foundation::CompactAccessDatabase(args[0], QString())) {
        ctx.err << "ovtool: " << args[0]
                << ": not compacted (in use, not a database, or the disk failed); unchanged\n";
        return kFailed;
    }
    return kOk;
}

// ---- db servers / db databases -------------------------------------------------------------------

int DbServers(const QStringList& args, Context& ctx)
{
    if (!args.isEmpty())
        return UsageError(ctx, QStringLiteral("db servers"));
    // One server per line; an empty list prints nothing and still exits 0.
    for (const QString& server : dl::ListServers())
        ctx.out << server << '\n';
    return kOk;
}

const QString kDatabasesUsage =
    QStringLiteral("db databases --server S (--account U --password-stdin | --windows-auth)");

int DbDatabases(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    const bool passwordStdin = TakeFlag(args, QStringLiteral("--password-stdin"));
    ServerOptions o = TakeServerOptions(args, false);
    // Needs a server and no database, and either an account with --password-stdin or Windows
    // authentication alone. Example: "--windows-auth --password-stdin" and "--account U" without
    // --password-stdin are both refused.
    if (o.Bad || !args.isEmpty() || !o.Server || o.Database ||
        !((o.Account && passwordStdin && !o.WindowsAuth) || (!o.Account && !passwordStdin && o.WindowsAuth)))
        return UsageError(ctx, kDatabasesUsage);
    // Database stays empty, and the password stays empty until the line below fills it for the
    // account case.
    dl::TLoginValues v{*o.Server, QString(), o.Account.value_or(QString()), QString(), o.WindowsAuth};
    if (passwordStdin) {
        const auto line = ReadStdinLine();
        if (!line)
            return UsageError(ctx, kDatabasesUsage, QStringLiteral("no password on standard input"));
        v.Password = *line;
    }
    const dl::TDatabaseList list = dl::ListDatabases(v, DatabaseSettings());
    // A failure exits 3 with the server name in front of the error.
    if (!list.Ok) {
        ctx.err << "ovtool: " << *o.Server << ": " << list.Error << '\n';
        return kFailed;
    }
    for (const QString& name : list.Names)
        ctx.out << name << '\n';
    return kOk;
}

// ---- db login / db import-settings ---------------------------------------------------------------

// The dialog's values from the stored set, the server options and standard input.
struct LoginInput
{
    // The credential set used for the database: the stored one, or the one built from the server
    // options.
    dl::TLoginValues Values;
    // The operator name from --user; UserPassword is the operator's password from standard input.
    QString User;
    QString UserPassword;
};

std::optional<LoginInput> ReadLoginInput(Context& ctx, const ServerOptions& o, const dl::TLoginValues& stored,
                                         const QString& user, const QString& usage)
{
    // The server options are all or nothing: once any is given, server, database and exactly one
    // of account and Windows authentication are required.
    if (o.AnyServer() && (!o.Server || !o.Database || o.Account.has_value() == o.WindowsAuth)) {
        UsageError(ctx, usage);
        return std::nullopt;
    }
    // Starts from the stored set, which is kept unchanged when no server options are given.
    LoginInput in{stored, user, {}};
    if (o.AnyServer()) {
        // The whole stored set is replaced; its password stays empty for Windows authentication.
        in.Values = {*o.Server, *o.Database, o.Account.value_or(QString()), QString(), o.WindowsAuth};
        if (o.Account) {
            // The account password is read before the operator password, so the lines on standard
            // input must come in that order.
            const auto line = ReadStdinLine();
            if (!line) {
                UsageError(ctx, usage, QStringLiteral("no account password on standard input"));
                return std::nullopt;
            }
            in.Values.Password = *line;
        }
    }
    // The operator password is read in every case, which is why the verbs require
    // --password-stdin.
    const auto line = ReadStdinLine();
    if (!line) {
        UsageError(ctx, usage, QStringLiteral("no operator password on standard input"));
        return std::nullopt;
    }
    in.UserPassword = *line;
    return in;
}

// The dialog's OK up to the operator check; the code to end with when it failed.
std::optional<int> ConfirmForVerb(Context& ctx, dl::TQcDatabase& db, const LoginInput& in,
                                  const dl::TDesktopDatabase& desktop, dl::TLoginUse use,
                                  const QString& product, int* mask = nullptr)
{
    // The local check runs before any connection; a problem exits 1 with its own message.
    if (const auto problem = dl::CheckLoginValues(in.Values, in.User, in.UserPassword, desktop.Present()))
        return Message(ctx, problem->Message, kNotFound);
    // db stays open after this call; the callers close it with CloseShared once they have used it.
    const dl::TLoginOutcome outcome =
        dl::ConfirmLogin(db, in.Values, desktop, in.User, in.UserPassword, use, product);
    switch (outcome.Status) {
    case dl::TLoginOutcome::TStatus::Accepted:
        // Only db login asks for the profile mask.
        if (mask)
            *mask = outcome.ProfileMask;
        return std::nullopt;
    case dl::TLoginOutcome::TStatus::ConnectFailed:
        // The technical detail, when present, goes on its own line before the program's message; a
        // failed connection exits 3.
        if (!outcome.Detail.isEmpty())
            ctx.err << "ovtool: " << outcome.Detail << '\n';
        return Message(ctx, outcome.Message, kFailed);
    case dl::TLoginOutcome::TStatus::Refused:
    // Both a refusal and a missing authorisation fall through to exit 1.
    case dl::TLoginOutcome::TStatus::NotAuthorized:
        break;
    }
    return Message(ctx, outcome.Message, kNotFound);
}

const QString kLoginUsage = QStringLiteral(
    "db login NAME --user OP --password-stdin [--server S --database D (--account U | --windows-auth)]");

int DbLogin(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    bool bad = false;
    const bool passwordStdin = TakeFlag(args, QStringLiteral("--password-stdin"));
    const auto user = TakeOption(args, QStringLiteral("--user"), &bad);
    ServerOptions o = TakeServerOptions(args, false);
    // --password-stdin is mandatory because ReadLoginInput always reads the operator password.
    if (bad || o.Bad || args.size() != 1 || !user || !passwordStdin)
        return UsageError(ctx, kLoginUsage);
    Registry registry;
    const int index = registry.Find(args[0]);
    if (index < 0)
        return NotFound(ctx, args[0]);
    const tr::TConduitRec& rec = registry.List.Transformers()[index];
    // Refused before standard input is read, so no secret is consumed for such a Transformer.
    if (rec.DoNotUseQCHarborDatabase) {
        ctx.err << "ovtool: \"" << rec.DisplayName << "\" does not use the QC database\n";
        return kNotFound;
    }
    // The Transformer's stored upload set is the default when no server options are given.
    const auto in = ReadLoginInput(ctx, o, dl::UploadValues(rec), *user, kLoginUsage);
    // ReadLoginInput has already printed the usage message.
    if (!in)
        return kUsage;
    // Only a warning; the verb goes on and the server options reach the login check.
    if (registry.Desktop.Present() && o.AnyServer())
        ctx.err
            << "ovtool: the QC product's desktop database is installed; the server options are not used\n";
    const QString product = tr::ReadQcHarborProduct().Product;
    dl::TQcDatabase db(DatabaseSettings());
    // Placeholder only: reaching the output line means ConfirmForVerb accepted the login and
    // overwrote it.
    int mask = -1;
    if (const auto failed =
            ConfirmForVerb(ctx, db, *in, registry.Desktop, dl::TLoginUse::Login, product, &mask))
        return *failed;
    // Closed right after the check; nothing below uses the database.
    db.CloseShared();
    dl::TQcLogin login(registry.List);
    login.Desktop = registry.Desktop;
    // A write failure exits 3; the mask is printed only after the set has been saved.
    if (!login.AcceptLogin(index, in->Values, in->User, in->UserPassword)) {
        ctx.err << "ovtool: " << rec.DefinitionFile << ": cannot be written; nothing was saved\n";
        return kFailed;
    }
    ctx.out << "ProfileMask=" << mask << '\n';
    return kOk;
}

const QString kImportSetUsage =
    QStringLiteral("db import-settings set NAME --user OP --options TEXT --password-stdin "
                   "[--server S --database D (--account U | --windows-auth)]");

int DbImportSettingsSet(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    bool bad = false;
    const bool passwordStdin = TakeFlag(args, QStringLiteral("--password-stdin"));
    const auto user = TakeOption(args, QStringLiteral("--user"), &bad);
    const auto optionsText = TakeOption(args, QStringLiteral("--options"), &bad);
    ServerOptions o = TakeServerOptions(args, false);
    if (bad || o.Bad || args.size() != 1 || !user || !optionsText || !passwordStdin)
        return UsageError(ctx, kImportSetUsage);
    // Parsed before the registry is loaded and before standard input is read, so malformed options
    // cost neither.
    dl::TImportSettings options = dl::TImportSettings::Parse(*optionsText);
    if (!options.Valid)
        return UsageError(ctx, kImportSetUsage,
                          QStringLiteral("the options are not in the stored form "
                                         "(decimal|run length|five 0/1 options|delete|days)"));
    Registry registry;
    const int index = registry.Find(args[0]);
    if (index < 0)
        return NotFound(ctx, args[0]);
    const tr::TConduitRec& rec = registry.List.Transformers()[index];
    // The Transformer's stored import set is the default here, not its upload set.
    const auto in = ReadLoginInput(ctx, o, dl::ImportValues(rec), *user, kImportSetUsage);
    if (!in)
        return kUsage;
    if (registry.Desktop.Present() && o.AnyServer())
        ctx.err
            << "ovtool: the QC product's desktop database is installed; the server options are not used\n";
    // Read once and used both for the product name in the check and for InstallPath when writing.
    const tr::TQcHarborProduct product = tr::ReadQcHarborProduct();
    dl::TQcDatabase db(DatabaseSettings());
    if (const auto failed =
            ConfirmForVerb(ctx, db, *in, registry.Desktop, dl::TLoginUse::Import, product.Product))
        return *failed;
    // A database without the Version row cannot create lots or disable the rules.
    const auto version = dl::HasVersionRow(db);
    // Three cases: with the row present the options are kept; without it both options are forced
    // off; when the check cannot answer, the options are kept and a warning is printed.
    if (version && !*version) {
        options.CreateNewLots = false;
        options.DisableRules = false;
    } else if (!version) {
        ctx.err << "ovtool: the QC database has no misc table; the options are kept as given\n";
    }
    // The database first: when it refuses the settings, no definition file has changed.
    const dl::TWriteResult written = dl::WriteImportSettings(db, options, product.InstallPath);
    // Closed before the result is checked, so the connection is closed on both paths.
    db.CloseShared();
    if (!written.Ok) {
        ctx.err << "ovtool: " << written.Error << '\n';
        // The error detail goes first, then the localised message, and the exit code is 3.
        return Message(ctx,
                       OV_TR("rsImportErrorUpdateSettings", "Import error - Cannot update import settings."),
                       kFailed);
    }
    dl::TQcLogin login(registry.List);
    login.Desktop = registry.Desktop;
    // The item's indices in the Transformer list; its first entry is the Transformer whose device
    // is updated below.
    const QList<int> item = dl::ItemOf(registry.List.Transformers(), index);
    QString failedName;
    // failedName is filled with the name whose definition file could not be written.
    if (!login.AcceptImportSelection(item, in->Values, in->User, options, &failedName)) {
        ctx.err << "ovtool: the settings of \"" << failedName << "\" cannot be written\n";
        return kFailed;
    }
    // Printed after the adjustment made for a missing Version row, so the output shows what was
    // stored.
    ctx.out << "options=" << options.Format() << '\n';
    // A bidirectional Transformer's device imports with the new set too.
    const dl::TBidirectionalUpdate device = dl::UpdateBidirectionalDevice(
        registry.List.Transformers()[item.first()], in->Values, registry.Desktop, devices::ServiceEndpoint());
    // Any note from the device update goes to standard error whatever its status.
    if (!device.Note().isEmpty())
        ctx.err << device.Note() << '\n';
    // Only a failed device update turns the exit code into 3, although the settings above are
    // already saved.
    return device.Status == dl::TBidirectionalUpdate::TStatus::Failed ? kFailed : kOk;
}

int DbImportSettingsShow(const QStringList& args, Context& ctx)
{
    if (args.size() != 1)
        return UsageError(ctx, QStringLiteral("db import-settings show NAME"));
    Registry registry;
    const int index = registry.Find(args[0]);
    if (index < 0)
        return NotFound(ctx, args[0]);
    const tr::TConduitRec& rec = registry.List.Transformers()[index];
    // An empty stored text also parses as invalid, and is then reported quietly as valid=0.
    const dl::TImportSettings options = dl::TImportSettings::Parse(rec.ImportSettings);
    // The warning appears only for a non-empty text that no longer parses; it does not change the
    // exit code.
    if (!options.Valid && !rec.ImportSettings.isEmpty())
        ctx.err << "ovtool: the stored import settings of \"" << rec.DisplayName
                << "\" no longer decode (server, database or account changed); not configured\n";
    const bool desktop = registry.Desktop.Present();
    // With a desktop database, server and account print empty and the database line shows the
    // desktop's product.
    ctx.out << "server=" << (desktop ? QString() : rec.QCHarborServerImport) << '\n'
            << "database=" << (desktop ? registry.Desktop.Product : rec.QCHarborDatabaseImport) << '\n'
            << "account="
            << (desktop || rec.UseWindowsAuthenticationImport ? QString() : rec.QCHarborIDImport) << '\n'
            << "windows-auth=" << (!desktop && rec.UseWindowsAuthenticationImport ? 1 : 0) << '\n'
            << "user=" << rec.QCHarborUserIDImport << '\n'
            << "options=" << (options.Valid ? options.Format() : QString()) << '\n'
            << "valid=" << (options.Valid ? 1 : 0) << '\n';
    return kOk;
}

} // namespace

// Each entry pairs a verb name with its usage text, a one-line description and its handler; the
// usage constants above are shared with the handlers' own usage errors.
QList<VerbInfo> DbVerbs()
{
    return {
        {QStringLiteral("db connstr"), kConnstrUsage,
         QStringLiteral("prints connection-string form A, B or C of a credential set"), &DbConnstr},
        {QStringLiteral("db key"), kKeyUsage, QStringLiteral("prints the connection key of a credential set"),
         &DbKey},
        {QStringLiteral("db translate"), QStringLiteral("db translate"),
         QStringLiteral(
             "reads a connection string on stdin; prints the connection it opens (exit 1: refused)"),
         &DbTranslate},
        {QStringLiteral("db compact"), QStringLiteral("db compact FILE"),
         QStringLiteral("compacts a database file (exit 1 no such file, 3 failed and unchanged)"),
         &DbCompact},
        {QStringLiteral("db servers"), QStringLiteral("db servers"),
         QStringLiteral("the database servers the FreeTDS configuration names"), &DbServers},
        {QStringLiteral("db databases"), kDatabasesUsage,
         QStringLiteral("the QC databases of a server (ORVANE_*, QCDAO*)"), &DbDatabases},
        {QStringLiteral("db login"), kLoginUsage,
         QStringLiteral("the operator login of a Transformer; saves its upload set, prints ProfileMask="),
         &DbLogin},
        {QStringLiteral("db import-settings set"), kImportSetUsage,
         QStringLiteral("selects the import database and options of a Transformer's item"),
         &DbImportSettingsSet},
        {QStringLiteral("db import-settings show"), QStringLiteral("db import-settings show NAME"),
         QStringLiteral("a Transformer's import database and options (no password)"), &DbImportSettingsShow},
    };
}

} // namespace ov::tool
