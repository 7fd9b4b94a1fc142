/*
 * Decides what follows a finished transformation run. TEndOfRun hooks itself into the run engine
 * on construction and unhooks in its destructor. For each ended run it resets and fills the
 * engine's LogResult, checks the Gen file, then takes one outcome branch. Every path of EndOfRun
 * and AutoLearn calls Finish exactly once. AutoLearn may ask the prompter and open the
 * configuration editor; the run to repeat is kept in pendingRepeat_ until
 * ConfigurationEditorClosed hands it out. missingKeys_ and missingGens_ outlive the run so the
 * editor can work on them, which is why they are not rebuilt while the editor is open.
 */
#include "engine/end_of_run.h"

#include "engine/transformation_run.h"
#include "foundation/localisation.h"
#include "foundation/str_funcs.h"

#include <QFile>

namespace ov::engine {
namespace {

QString NotCompletedNote()
{
    return foundation::Lookup(OV_TEXT("rsUserStopAutoLearn",
                      "Required configuration was not completed.  No output file was created."));
}

QString GensNotCompletedNote()
{
    return foundation::Lookup(OV_TEXT("rsUserStopAutoLearnMissingGens",
                      "Required Gen configuration was not completed.  No output file was created."));
}

QString PartialNote()
{
    return foundation::Lookup(OV_TEXT("rsSilentModeTransformPartialData", "Silent Mode used to transform partial data."));
}

QString CancelLine()
{
    return foundation::Lookup(OV_TEXT("rsClickCancelToStopProcess", "Click \"Cancel\" to stop the Transformation process."));
}

} // namespace

// The defaults do nothing, so a view overrides only what it can show; AddError alone is required.
TEndOfRunView::~TEndOfRunView() = default;
void TEndOfRunView::TrimErrors() {}
void TEndOfRunView::ShowErrorsPage() {}
void TEndOfRunView::RestoreMainWindow() {}
void TEndOfRunView::Beep() {}
void TEndOfRunView::StopProgress() {}
void TEndOfRunView::StopWaiting() {}

TErrorsList::TErrorsList(Sink sink) : sink_(std::move(sink)) {}

void TErrorsList::AddError(const QString& text)
{
    Errors.append(text);
    // Errors keeps every line, and the optional sink sees each one as it arrives.
    if (sink_)
        sink_(text);
}

void TErrorsList::TrimErrors()
{
    Errors.clear();
}

void TErrorsList::ShowErrorsPage()
{
    // Counters only, so callers can check how often the page was shown or a beep sounded.
    ++ErrorsPageShown;
}

void TErrorsList::Beep()
{
    ++Beeps;
}

// Notes to the engine's view, errors to the end-of-run view.
class TEndOfRun::Output : public TLogOutput
{
public:
    // Lives only for one EndOfRun call and holds references to the two targets.
    Output(TRunView& notes, TEndOfRunView& view) : notes_(notes), view_(view) {}
    void AddNote(const QString& text) override { notes_.AddNote(text); }
    void AddError(const QString& text) override { view_.AddError(text); }

private:
    TRunView& notes_;
    TEndOfRunView& view_;
};

bool IsSilentRun(const TRunContext& context)
{
    // All three must hold: a watched-folder run with silent mode on, but a Transformer without
    // silent_mode, is not silent and can be asked.
    return context.Mode == TRunMode::WatchedFolder && context.WatchFolderSilentMode &&
           context.Transformer.SilentMode;
}

TEndOfRun::TEndOfRun(TTransformationRun& run, TRunView& notes, TEndOfRunView& view,
                     foundation::TPrompter& prompter)
    : run_(run), notes_(notes), view_(view), prompter_(prompter)
{
    // The destructor clears this handler, so the engine never calls into a destroyed object
    // through the captured this.
    run_.SetEndOfRunHandler([this](bool success) { EndOfRun(success); });
}

TEndOfRun::~TEndOfRun()
{
    run_.SetEndOfRunHandler({});
}

QString TEndOfRun::AutoLearnQuestion(const QString& tabCaptions)
{
    // Layout: intro line, blank line, tab captions, blank line, OK line, blank line, Cancel line.
    return foundation::Lookup(OV_TEXT("rsAutoLearnConfirm", "In order to transform your whole data file, some additional "
                                            "configuration is needed on the following tab(s):")) +
           QStringLiteral("\n\n") + tabCaptions + QStringLiteral("\n\n") +
           foundation::Lookup(OV_TEXT("rsClickOKToContinueConfigure", "Click \"Ok\" to configure and continue processing.")) +
           QStringLiteral("\n\n") + CancelLine();
}

QString TEndOfRun::AutoLearnGensQuestion()
{
    return foundation::Lookup(OV_TEXT("rsAutoLearnConfirmMissingGens", "Could not find required Gen configuration.")) +
           QStringLiteral("\n\n") +
           foundation::Lookup(OV_TEXT("rsClickOKToContinueConfigureGens",
                      "Click \"Ok\" to configure Gens and continue processing.")) +
           QStringLiteral("\n\n") + CancelLine();
}

bool TEndOfRun::EditorOpen() const
{
    // An unset hook counts as a closed editor.
    return hooks_.ConfigurationEditorOpen && hooks_.ConfigurationEditorOpen();
}

void TEndOfRun::ForgetMissingConfiguration()
{
    missingKeys_.Clear();
    missingGens_.Clear();
}

std::optional<TRepeatRun> TEndOfRun::ConfigurationEditorClosed()
{
    missingKeys_.Clear();
    std::optional<TRepeatRun> repeat;
    // Swap moves the pending run out and leaves pendingRepeat_ empty, so a second call returns
    // nothing; the Gen list is kept.
    repeat.swap(pendingRepeat_);
    return repeat;
}

void TEndOfRun::Finish(TRunOutcome outcome)
{
    run_.FinishRun(outcome);
}

void TEndOfRun::EndOfRun(bool success)
{
    const TRunContext& context = run_.Context();
    TRunLogResult& result = run_.LogResult();
    // Reset before any early return, so the Watched Folder cycle never reads the previous run's
    // result.
    result = TRunLogResult{};
    if (context.TransformerIndex < 0 || !success) {
        Finish(TRunOutcome::NotRun);
        return;
    }

    const bool silent = IsSilentRun(context);
    const bool editorOpen = EditorOpen();
    Output output(notes_, view_);

    view_.TrimErrors();
    if (editorOpen) {
        // The editor works on the missing keys of the run that opened it: leave them alone.
        InterpretErrorsOnly(context.Paths.LogPath, output, result);
    } else {
        // A full interpretation drops the previous pending repeat and Gen list before collecting
        // anew.
        pendingRepeat_.reset();
        missingGens_.Clear();
        InterpretLog(LogSubjectOf(context), context.Paths.LogPath, TLogReadOptions{}, output, missingKeys_,
                     result);
    }

    const transformer::TConduitRec& rec = context.Transformer;
    // Gens are checked only when no tabs need configuration and the Transformer's IsVE is anything
    // but "N".
    if (!result.NeedsConfiguration && rec.IsVE != QLatin1String("N")) {
        if (editorOpen) {
            const QString genFile = GenFilePath(rec.TxmlFile);
            // With the editor open the file's sections only count as missing Gens and the file is
            // deleted, leaving the editor's missingGens_ untouched.
            result.MissingGens = !ReadGenSections(genFile).isEmpty();
            QFile::remove(genFile);
        } else {
            missingGens_ = AdoptGenFile(rec.TxmlFile);
            // Records start unconfigured, so any section in the adopted file makes MissingGens
            // true.
            result.MissingGens = missingGens_.AnyUnconfigured();
        }
    }

    // Order decides: a run with errors and missing tabs finishes with errors (or PartialRun when
    // silent) and is never asked about configuration.
    if (result.ErrorsSeen) {
        notes_.AddNote(
            foundation::Lookup(OV_TEXT("rsDataConvertCompletedWithErrors", "Data Transformation completed with errors.")));
        view_.ShowErrorsPage();
        view_.RestoreMainWindow();
        view_.Beep();
        Finish(silent ? TRunOutcome::PartialRun : TRunOutcome::CompletedWithErrors);
        return;
    }
    if (result.NeedsConfiguration) {
        if (silent) {
            notes_.AddNote(PartialNote());
            Finish(TRunOutcome::PartialRun);
            return;
        }
        AutoLearn(TConfigurationKind::Tabs, TabCaptions(result.Tabs, rec.TabNames, rec.TabCaptions));
        return;
    }
    if (!result.MissingGens) {
        Finish(TRunOutcome::Completed);
        return;
    }
    if (silent) {
        notes_.AddNote(PartialNote());
        Finish(TRunOutcome::PartialRun);
        return;
    }
    AutoLearn(TConfigurationKind::Gens, {});
}

void TEndOfRun::AutoLearn(TConfigurationKind kind, const QString& tabCaptions)
{
    const TRunContext& context = run_.Context();
    const bool gens = kind == TConfigurationKind::Gens;
    // Progress, waiting timers and the window are settled before the question, which may be modal.
    view_.StopProgress();
    notes_.AddNote(gens ? foundation::Lookup(OV_TEXT("rsWaitingForConfig2", "Could not find required Gen configuration..."))
                        : foundation::Lookup(OV_TEXT("rsWaitingForConfig", "Could not find required configuration...")));
    view_.RestoreMainWindow();
    view_.StopWaiting();

    if (EditorOpen()) {
        // Only silent runs should take place while the editor is open. Should another one get
        // here, it must not ask for the editor again nor take the editor's missing configuration.
        notes_.AddNote(gens ? GensNotCompletedNote() : NotCompletedNote());
        Finish(TRunOutcome::NeedsConfiguration);
        return;
    }
    const bool ok =
        prompter_.ConfirmWithHelp(gens ? AutoLearnGensQuestion() : AutoLearnQuestion(tabCaptions),
                                  gens ? kAutoLearnGensHelpContext : kAutoLearnHelpContext, helpFile_);
    if (ok) {
        // Stored before calling the hook, so the editor it opens can already read PendingRepeat;
        // SilentWatching needs only watched-folder mode and the silent setting, not the
        // Transformer's attribute.
        pendingRepeat_ = TRepeatRun{kind, context.TransformerIndex, context.Input, context.Mode,
                                    context.Mode == TRunMode::WatchedFolder && context.WatchFolderSilentMode};
        if (hooks_.OpenConfigurationEditor &&
            hooks_.OpenConfigurationEditor(kind, context.TransformerIndex)) {
            Finish(TRunOutcome::NeedsConfiguration);
            return;
        }
        // An unset hook or an editor that cannot open leaves no repeat behind and falls through to
        // the not-completed notes.
        pendingRepeat_.reset();
    }

    if (gens) {
        // FilePath names the renamed file, or the original one when renaming failed.
        if (!missingGens_.FilePath.isEmpty())
            QFile::remove(missingGens_.FilePath);
        notes_.AddNote(GensNotCompletedNote());
    } else {
        notes_.AddNote(NotCompletedNote());
    }
    Finish(TRunOutcome::NeedsConfiguration);
    // Nothing waits for configuration any more. Forgotten only now, so that the owner's
    // before-cleanup handler still sees what was missing.
    ForgetMissingConfiguration();
}

} // namespace ov::engine
