// ovtool transform: runs one Transformer on a file or folder without windows, through the same
// run engine as the main window and the Watched Folders.

#include "programs/ovtool/ovtool.h"

#include "engine/end_of_run.h"
#include "engine/run_context.h"
#include "engine/run_log.h"
#include "engine/run_view.h"
#include "engine/transformation_run.h"
#include "foundation/prompter.h"
#include "transformer/conduit_rec.h"
#include "transformer/transformer_registry.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace ov::tool {
namespace {

using engine::TRunOutcome;
using transformer::TConduitRec;

// Exit codes of `transform`.
enum TransformExit : int {
    // kCouldNotRun is also what Transform returns for an unknown Transformer name and for any
    // outcome the switch at its end does not map, including NotRun.
    kCompleted = 0,
    kCouldNotRun = 2,
    kCompletedWithErrors = 3,
    kNeedsConfiguration = 4,
    kStopped = 5,
};

// The listed Transformer with this display name (letter case ignored) and its index in selector
// order. Loading the list creates the folders of bidirectional Transformers, as the main program
// does; it leaves the device records alone.
std::optional<std::pair<int, TConduitRec>> FindTransformer(const QString& displayName)
{
    // A fresh registry is built on each call, and the no-op SyncDevices hook is what keeps
    // LoadTransformerList from touching the device records.
    transformer::TTransformerRegistry registry;
    registry.Hooks.SyncDevices = [](const QList<TConduitRec>&) {};
    registry.LoadTransformerList();
    const QList<TConduitRec>& listed = registry.Transformers();
    // The first matching name wins, and its index in Transformers() is what is passed on to
    // StartRun and to the log subject.
    for (int i = 0; i < listed.size(); ++i) {
        if (listed[i].DisplayName.compare(displayName, Qt::CaseInsensitive) == 0)
            return std::make_pair(i, listed[i]);
    }
    return std::nullopt;
}

// Takes "--name VALUE" out of args; false when the option is there without a value.
bool TakeOption(QStringList& args, const QString& name, std::optional<QString>& value)
{
    // Only the first occurrence is taken. "a --from d" becomes "a" with the value d, and "a
    // --from" returns false. A repeated option stays in args and makes the caller's size check
    // fail.
    const qsizetype i = args.indexOf(name);
    if (i < 0)
        return true;
    if (i + 1 >= args.size())
        return false;
    value = args[i + 1];
    args.remove(i, 2);
    return true;
}

// Each line of a text with its prefix ("note: ", "error: "): one output line per line of text.
void PrintPrefixed(Context& ctx, const char* prefix, const QString& text)
{
    // A text "a\nb" prints "note: a" and "note: b"; a trailing newline adds a line holding only
    // the prefix.
    for (const QString& line : text.split(QLatin1Char('\n')))
        ctx.out << prefix << line << '\n';
    ctx.out.flush();
}

// Every missing key as "missing: " tab, a tab character and key.
void PrintMissingKeys(Context& ctx, const engine::TMissingKeyList& keys)
{
    for (const engine::TMissingKey& key : keys.Keys())
        ctx.out << "missing: " << key.Tab << '\t' << key.Key << '\n';
    ctx.out.flush();
}

// Sends the notes and errors of InterpretLog to standard output line by line; it keeps a
// reference, so ctx must outlive it.
class TPrintedLog : public engine::TLogOutput
{
public:
    explicit TPrintedLog(Context& ctx) : ctx_(ctx) {}
    void AddNote(const QString& text) override { PrintPrefixed(ctx_, "note: ", text); }
    void AddError(const QString& text) override { PrintPrefixed(ctx_, "error: ", text); }

private:
    Context& ctx_;
};

int RunLog(const QStringList& argsIn, Context& ctx)
{
    const QString usage = QStringLiteral("runlog FILE [--transformer NAME]");
    QStringList args = argsIn;
    std::optional<QString> name;
    if (!TakeOption(args, QStringLiteral("--transformer"), name) || args.size() != 1)
        return UsageError(ctx, usage);

    engine::TLogSubject subject;
    // Without --transformer the subject keeps its defaults; with it, the index, output folder,
    // text conversion flag and tab names and captions come from the listed record.
    if (name) {
        const auto found = FindTransformer(*name);
        if (!found) {
            ctx.err << "ovtool: no listed Transformer named \"" << *name << "\"\n";
            return kNotFound;
        }
        const TConduitRec& rec = found->second;
        subject.TransformerIndex = found->first;
        // An empty OutputPath leaves OutputFolder unset; otherwise the path is made absolute and
        // given a trailing slash.
        if (!rec.OutputPath.isEmpty())
            subject.OutputFolder = engine::WithTrailingSlash(QFileInfo(rec.OutputPath).absoluteFilePath());
        subject.Utf8ToAnsi = rec.Utf8ToAnsi;
        subject.TabNames = rec.TabNames;
        subject.TabCaptions = rec.TabCaptions;
    }

    QFile file(args[0]);
    // Opening and closing only checks that the path is a readable file, so a bad path exits with
    // kUsage before InterpretLog sees it.
    if (!QFileInfo(args[0]).isFile() || !file.open(QIODevice::ReadOnly)) {
        ctx.err << "ovtool: cannot read " << args[0] << '\n';
        return kUsage;
    }
    file.close();

    TPrintedLog output(ctx);
    engine::TMissingKeyList keys;
    engine::TRunLogResult result;
    engine::TLogReadOptions options;
    options.Viewer = true;
    // Missing keys are gathered while notes and errors print, and they are printed afterwards; the
    // verb returns kOk whatever the log holds.
    engine::InterpretLog(subject, args[0], options, output, keys, result);
    PrintMissingKeys(ctx, keys);
    return kOk;
}

int Transform(const QStringList& argsIn, Context& ctx)
{
    const QString usage = QStringLiteral(
        "transform DISPLAY_NAME INPUT [--from MM/DD/YYYY[_hh:mm:ss]] [--to MM/DD/YYYY[_hh:mm:ss]]");
    QStringList args = argsIn;
    std::optional<QString> fromText;
    std::optional<QString> toText;
    if (!TakeOption(args, QStringLiteral("--from"), fromText) ||
        !TakeOption(args, QStringLiteral("--to"), toText) || args.size() != 2)
        return UsageError(ctx, usage);

    engine::TRunRequest request;
    request.Mode = engine::TRunMode::Manual;
    request.Input = args[1];
    request.NeverAsk = true;
    if (fromText) {
        // --from is parsed with 00:00:00 and --to with 23:59:59 as the time argument. Both are
        // checked before the registry is loaded, so a bad date is a usage error.
        request.Start = engine::ParseRunDate(*fromText, QTime(0, 0, 0));
        if (!request.Start)
            return UsageError(ctx, usage, QStringLiteral("--from: not a date: ") + *fromText);
    }
    if (toText) {
        request.End = engine::ParseRunDate(*toText, QTime(23, 59, 59));
        if (!request.End)
            return UsageError(ctx, usage, QStringLiteral("--to: not a date: ") + *toText);
    }

    const auto found = FindTransformer(args[0]);
    if (!found) {
        ctx.err << "ovtool: no listed Transformer named \"" << args[0] << "\"\n";
        return kCouldNotRun;
    }

    // Notes and errors of the run both go to standard output with their prefixes; prompter lines
    // go to standard error.
    engine::TNotesList view([&ctx](const QString& note) { PrintPrefixed(ctx, "note: ", note); });
    engine::TErrorsList errors([&ctx](const QString& error) { PrintPrefixed(ctx, "error: ", error); });
    // No one to answer the auto-learn question: it takes Cancel, and the run ends needing
    // configuration.
    foundation::TUnattendedPrompter prompter([&ctx](const QString& line) {
        ctx.err << line << '\n';
        ctx.err.flush();
    });
    engine::TTransformationRun run(view, prompter);
    engine::TEndOfRun endOfRun(run, view, errors, prompter);
    // The missing keys are printed when the run reaches its before-cleanup step, whatever the
    // outcome.
    run.SetBeforeCleanupHandler([&](TRunOutcome) { PrintMissingKeys(ctx, endOfRun.MissingKeys()); });

    std::optional<TRunOutcome> outcome;
    QEventLoop loop;
    // The outcome arrives through RunFinished, which also ends the local event loop.
    QObject::connect(&run, &engine::TTransformationRun::RunFinished, &loop, [&](TRunOutcome o) {
        outcome = o;
        loop.quit();
    });

    TInterruptGuard guard;
    // As in watch, the first interrupt asks the run to stop and a later one kills its stage
    // program.
    guard.Poll([&] { run.Stop(); }, [&] { run.KillStage(); });

    run.StartRun(found->first, found->second, request);
    // StartRun may finish before it returns; exec is then skipped, because a quit() already called
    // would not end a loop started afterwards.
    if (!outcome)
        loop.exec();

    // A loop that ended without RunFinished counts as NotRun. PartialRun shares exit 4 with
    // NeedsConfiguration.
    switch (outcome.value_or(TRunOutcome::NotRun)) {
    case TRunOutcome::Completed:
        return kCompleted;
    case TRunOutcome::CompletedWithErrors:
        return kCompletedWithErrors;
    case TRunOutcome::NeedsConfiguration:
    case TRunOutcome::PartialRun:
        return kNeedsConfiguration;
    case TRunOutcome::Stopped:
        return kStopped;
    case TRunOutcome::NotRun:
        break;
    }
    return kCouldNotRun;
}

} // namespace

QList<VerbInfo> TransformVerbs()
{
    return {
        {QStringLiteral("transform"),
         QStringLiteral("transform NAME INPUT [--from MM/DD/YYYY[_hh:mm:ss]] [--to ...]"),
         QStringLiteral("runs a Transformer on a file or folder (exit 0 done, 3 with errors, "
                        "4 needs configuration, 5 stopped, 2 could not run)"),
         Transform},
        {QStringLiteral("runlog"), QStringLiteral("runlog FILE [--transformer NAME]"),
         QStringLiteral("a saved run log as notes, errors and missing configuration"), RunLog},
    };
}

} // namespace ov::tool
