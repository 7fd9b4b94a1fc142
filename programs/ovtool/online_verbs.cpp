// ovtool online ...: the online server client over the program folder's ovctm.ini, as the main
// program uses it. The request verbs print the interpreted message as their first line (for an
// upload the payload, for an FN answer the announced name) and exit 0 on success, 3 when there was
// no usable answer (no connection, an unknown answer, cancelled or timed out) and 1 for every other
// failure. No password, clear or obscured, is ever printed.

#include "programs/ovtool/ovtool.h"

#include "delivery/ie_communicate.h"
#include "delivery/online_settings.h"
#include "foundation/ini_values.h"
#include "foundation/locale_ids.h"
#include "foundation/localisation.h"
#include "foundation/prompter.h"
#include "transformer/main_settings.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <functional>

namespace ov::tool {
namespace {

using delivery::TAnswerKind;
using delivery::TIECommunicate;

// Same values as kNotFound and kFailed, named here for what the online verbs mean by them.
constexpr int kRefused = 1;
constexpr int kNoAnswer = 3;

// Removes "--name VALUE" from args. False (with a usage message) when the value is missing.
bool TakeOption(QStringList& args, const QString& name, QString& value, bool& given)
{
    // Only the first occurrence is taken; when the option is absent, value is left untouched, so
    // the caller's default survives (the upload token stays "-1").
    const qsizetype at = args.indexOf(name);
    given = at >= 0;
    if (!given)
        return true;
    // A trailing "--timeout" with no value makes the caller report a usage error.
    if (at + 1 >= args.size())
        return false;
    value = args[at + 1];
    // Name and value are removed together so that only positional arguments remain.
    args.remove(at, 2);
    return true;
}

// --timeout S: a positive number of seconds; 0 when not given, -1 when invalid.
int TakeTimeout(QStringList& args)
{
    QString text;
    bool given = false;
    if (!TakeOption(args, QStringLiteral("--timeout"), text, given))
        return -1;
    if (!given)
        return 0;
    const auto seconds = foundation::ParseInteger(text);
    // Accepts 1 to 1000000: "30" gives 30, while "0", "-5" or "abc" give -1; the upper bound keeps
    // the later conversion to milliseconds within int.
    return seconds && *seconds > 0 && *seconds <= 1000000 ? *seconds : -1;
}

// The main settings and the online settings derived from them, read together once per verb.
struct Online
{
    transformer::TMainSettings Main;
    delivery::TOnlineSettings Settings;
};

Online LoadOnline()
{
    // The request language is that of the main program.
    foundation::Texts().Initialise(QStringLiteral("ovctm"), foundation::UserLocaleId());
    Online o;
    // Default switches, so the settings are read as the main program reads them when started
    // without switches.
    o.Main = transformer::ReadMainSettings(transformer::TSwitches{});
    o.Settings = delivery::OnlineSettingsFrom(o.Main);
    return o;
}

// Wraps the online client for a console: its prompts and notes go to standard error, and each
// request is waited for in a local event loop. The lambdas keep a reference to ctx, so a Client
// must not outlive it.
class Client
{
public:
    // prompter_ is declared before client_, so it is built first and client_ receives the address
    // of a finished object; reordering the members would break that.
    Client(const delivery::TOnlineSettings& settings, Context& ctx, int timeoutSeconds)
        : prompter_([&ctx](const QString& line) { ctx.err << "ovtool: " << line << '\n'; }),
          client_(settings, &prompter_), debug_(settings.DebugInternet)
    {
        client_.Notes = [&ctx](const QString& note) { ctx.err << "ovtool: note: " << note << '\n'; };
        // Zero leaves the client's own timeout in place; 30 seconds becomes 30000 ms.
        if (timeoutSeconds > 0)
            client_.SetTimeOut(timeoutSeconds * 1000);
    }

    TIECommunicate& Get() { return client_; }

    // Sends a request and runs the event loop until its answer; Ctrl-C or SIGTERM cancel it.
    QString Ask(const std::function<void()>& send)
    {
        // Stays empty if the loop ends without an Answered signal.
        QString answer;
        bool done = false;
        QEventLoop loop;
        // Using the loop as the context object drops the connection when the loop is destroyed at
        // return, so repeated calls do not pile up handlers.
        QObject::connect(&client_, &TIECommunicate::Answered, &loop, [&](const QString& a) {
            answer = a;
            done = true;
            loop.quit();
        });
        Wait(loop, send, done);
        return answer;
    }

    bool Download(const QString& url, const QString& destination)
    {
        bool complete = false;
        bool done = false;
        QEventLoop loop;
        // Same pattern as Ask, with the boolean result of the download instead of an answer text.
        QObject::connect(&client_, &TIECommunicate::Downloaded, &loop, [&](bool ok) {
            complete = ok;
            done = true;
            loop.quit();
        });
        Wait(
            loop, [&] { client_.DownloadFile(url, destination); }, done);
        return complete;
    }

    // Prints the interpreted answer; the exit code.
    int Report(Context& ctx, const QString& purpose, const QString& answer)
    {
        // The purpose, such as "Check" or "StandardFile", selects how the raw answer is
        // interpreted.
        const delivery::TAnswer a = client_.InterpretAnswer(purpose, answer);
        ctx.out << a.Message << '\n';
        // Diagnostic mode shows the server's raw answer, as the delivery dialog does.
        if (debug_ && !answer.startsWith(QLatin1String("MC;")))
            ctx.out << "answer: " << answer << '\n';
        if (a.Success)
            return kOk;
        // Success gives 0, NoUsableAnswer 3, and any other unsuccessful kind 1.
        return a.Kind == TAnswerKind::NoUsableAnswer ? kNoAnswer : kRefused;
    }

private:
    void Wait(QEventLoop& loop, const std::function<void()>& start, const bool& done)
    {
        // The guard is in place before start() runs, so a Ctrl-C during sending is held too; both
        // the first and later signals ask the client to cancel, and the previous handlers return
        // when the guard goes out of scope.
        TInterruptGuard guard;
        guard.Poll([this] { client_.Cancel(); }, [this] { client_.Cancel(); });
        start();
        // The answer may arrive inside start() already; entering exec() then would wait for a
        // signal that has already been emitted.
        if (!done)
            loop.exec();
    }

    foundation::TUnattendedPrompter prompter_;
    TIECommunicate client_;
    bool debug_ = false;
};

// Works offline: no settings are read and no connection is made. Standard input is read to its end
// and trimmed, so a trailing newline does not change the result, and the exit code is 0 or 1,
// never 3.
int OnlineInterpret(const QStringList& args, Context& ctx)
{
    if (args.size() != 1)
        return UsageError(ctx, QStringLiteral("online interpret PURPOSE"));
    foundation::Texts().Initialise(QStringLiteral("ovctm"), foundation::UserLocaleId());
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return UsageError(ctx, QStringLiteral("online interpret PURPOSE"),
                          QStringLiteral("cannot read stdin"));
    const QString answer = QString::fromUtf8(in.readAll()).trimmed();
    const delivery::TAnswer a = delivery::InterpretOnlineAnswer(args[0], answer);
    ctx.out << (a.Success ? "success" : "failure") << '\n' << a.Message << '\n';
    return a.Success ? kOk : kRefused;
}

int OnlineCheck(const QStringList& argsIn, Context& ctx)
{
    const QString usage = QStringLiteral("online check [--timeout S]");
    QStringList args = argsIn;
    // The timeout is taken out first, so "--timeout 5" alone leaves args empty and passes the
    // check.
    const int timeout = TakeTimeout(args);
    if (timeout < 0 || !args.isEmpty())
        return UsageError(ctx, usage);
    const Online o = LoadOnline();
    // Incomplete settings are refused before any connection is attempted.
    if (RefuseIncompleteOnlineSettings(o.Settings, ctx))
        return kRefused;
    Client client(o.Settings, ctx, timeout);
    const QString answer = client.Ask([&] { client.Get().SendAction(QStringLiteral("Check")); });
    return client.Report(ctx, QStringLiteral("Check"), answer);
}

int OnlineAction(const QStringList& argsIn, Context& ctx)
{
    const QString usage = QStringLiteral("online action ACTION [--temp-file NAME] [--timeout S]");
    QStringList args = argsIn;
    const int timeout = TakeTimeout(args);
    QString tempFile;
    bool given = false;
    // The options are removed first, leaving exactly the ACTION; without --temp-file, tempFile
    // stays empty.
    if (timeout < 0 || !TakeOption(args, QStringLiteral("--temp-file"), tempFile, given) || args.size() != 1)
        return UsageError(ctx, usage);
    const QString action = args[0];
    const Online o = LoadOnline();
    if (RefuseIncompleteOnlineSettings(o.Settings, ctx))
        return kRefused;
    Client client(o.Settings, ctx, timeout);
    const QString answer = client.Ask([&] { client.Get().SendAction(action, tempFile); });
    return client.Report(ctx, action, answer);
}

int OnlineUpload(const QStringList& argsIn, Context& ctx)
{
    const QString usage = QStringLiteral("online upload FILE [--token T] [--timeout S]");
    QStringList args = argsIn;
    const int timeout = TakeTimeout(args);
    QString token = QStringLiteral("-1");
    bool given = false;
    if (timeout < 0 || !TakeOption(args, QStringLiteral("--token"), token, given) || args.size() != 1)
        return UsageError(ctx, usage);
    // The file is checked before the settings are loaded, so an unreadable file exits 2 even when
    // the settings are incomplete.
    const QString file = QFileInfo(args[0]).absoluteFilePath();
    if (!CheckReadable(ctx, file))
        return kUsage;
    const Online o = LoadOnline();
    if (RefuseIncompleteOnlineSettings(o.Settings, ctx))
        return kRefused;
    Client client(o.Settings, ctx, timeout);
    const QString answer = client.Ask([&] { client.Get().UploadFile(file, token); });
    return client.Report(ctx, QStringLiteral("StandardFile"), answer);
}

int OnlineTransformer(const QStringList& argsIn, Context& ctx)
{
    const QString usage = QStringLiteral("online transformer ID [--suffix S]");
    QStringList args = argsIn;
    QString suffix;
    bool given = false;
    if (!TakeOption(args, QStringLiteral("--suffix"), suffix, given) || args.size() != 1)
        return UsageError(ctx, usage);
    const QString id = args[0];
    const Online o = LoadOnline();
    // This verb takes no timeout and does not check that the settings are complete before asking.
    Client client(o.Settings, ctx, 0);
    const QString answer = client.Ask([&] { client.Get().SendTransformerRequest(id, suffix); });
    return client.Report(ctx, QStringLiteral("DownloadTransformer"), answer);
}

int OnlineDownload(const QStringList& argsIn, Context& ctx)
{
    const QString usage = QStringLiteral("online download URL DEST [--timeout S]");
    // Without URL and DEST: the lab setup and the code lists.
    if (argsIn.isEmpty() || argsIn.contains(QLatin1String("--labsetup")) ||
        argsIn.contains(QLatin1String("--codelists")))
        return OnlineDownloadLists(argsIn, ctx);
    QStringList args = argsIn;
    const int timeout = TakeTimeout(args);
    if (timeout < 0 || args.size() != 2)
        return UsageError(ctx, usage);
    const QString destination = QFileInfo(args[1]).absoluteFilePath();
    const Online o = LoadOnline();
    // Unlike check, action and upload, no settings completeness check precedes the download.
    Client client(o.Settings, ctx, timeout);
    if (client.Download(args[0], destination))
        return kOk;
    // Every failed download exits 3, with the client's last download error as the reason.
    ctx.err << "ovtool: download failed: " << client.Get().LastDownloadError() << '\n';
    return kNoAnswer;
}

} // namespace

bool RefuseIncompleteOnlineSettings(const delivery::TOnlineSettings& settings, Context& ctx)
{
    // True means refused, so callers write `if (RefuseIncompleteOnlineSettings(...)) return
    // kRefused;`.
    if (delivery::OnlineSettingsComplete(settings))
        return false;
    ctx.err << "ovtool: "
            << OV_TR("rsPleaseConfigureZRTWEB",
                     "Please configure Zentiq Online URL and Zentiq Online Server Database.")
            << '\n';
    return true;
}

QList<VerbInfo> OnlineVerbs()
{
    // Each name is matched word by word by main, and the usage text is what UsageError and --help
    // show.
    return {
        {QStringLiteral("online interpret"), QStringLiteral("online interpret PURPOSE"),
         QStringLiteral("an online server answer on stdin: prints success or failure, then the message"),
         &OnlineInterpret},
        {QStringLiteral("online check"), QStringLiteral("online check [--timeout S]"),
         QStringLiteral("tests the connection to the online server"), &OnlineCheck},
        {QStringLiteral("online action"),
         QStringLiteral("online action ACTION [--temp-file NAME] [--timeout S]"),
         QStringLiteral("sends one action (CodeList, LabSetup, DeleteLabSetup, ...) to the online server"),
         &OnlineAction},
        {QStringLiteral("online upload"), QStringLiteral("online upload FILE [--token T] [--timeout S]"),
         QStringLiteral("uploads one standard-format file; prints the next batch token"), &OnlineUpload},
        {QStringLiteral("online transformer"), QStringLiteral("online transformer ID [--suffix S]"),
         QStringLiteral("asks the Transformer download page about a Transformer"), &OnlineTransformer},
        {QStringLiteral("online download"),
         QStringLiteral(
             "online download [--labsetup] [--codelists] | online download URL DEST [--timeout S]"),
         QStringLiteral(
             "downloads the lab setup and code lists into LK_QCDAO (no option: both); with URL and "
             "DEST one file (\".fad\" retry), DEST replaced only when complete"),
         &OnlineDownload},
    };
}

} // namespace ov::tool
