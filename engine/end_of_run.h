#pragma once
// TEndOfRun: what happens when a transformation run has ended. It installs itself as the run
// engine's end-of-run handler, reads the run log (engine/run_log.h), collects the missing
// configuration (engine/missing_config.h), decides the outcome and calls FinishRun exactly once.
// What it read is stored in the engine's LogResult() before FinishRun, where the Watched Folder
// cycle finds it (output file name, ND inputs).
//
// A run is *silent* when it is a Watched Folder run, WATCH_FOLDER_SILENT_MODE is on and the
// Transformer's TXML document has the `silent_mode` attribute. Silent runs never ask.
//
// After a run that completed (success):
//   1. the log is interpreted: fully, or only its errors while the configuration editor is open;
//      the Errors page is trimmed first;
//   2. when nothing needs configuration and the Transformer has Gen support (`is_VE` not "N"), the
//      Gen file GENPLACER_GDB_1 is taken: while the configuration editor is open its sections only
//      count as missing Gens and the file is deleted; otherwise it is renamed and loaded;
//   3. the outcome, in this order:
//      errors seen          "Data Transformation completed with errors.", the Errors page shown,
//                           the main window restored, a beep; silent: PartialRun, otherwise
//                           CompletedWithErrors
//      needs configuration  silent: "Silent Mode used to transform partial data.", PartialRun;
//                           otherwise the auto-learn question for tabs (help context 10000)
//      no missing Gens      Completed
//      missing Gens         silent: as for configuration; otherwise the auto-learn question for
//                           Gens (help context 10001)
// A run that did not complete (a failed check, no input) or has no Transformer finishes NotRun.
//
// The auto-learn question goes through the prompter (the desktop passes the message dialog's
// TDialogPrompter). OK opens the configuration editor through the OpenConfigurationEditor hook;
// the run then finishes NeedsConfiguration and PendingRepeat() says which run to repeat when the
// editor closes (ConfigurationEditorClosed). Cancel, or an editor that cannot be opened, adds
// "Required configuration was not completed.  No output file was created." (for Gens the renamed
// Gen file is deleted, the Gen list cleared and the note is "Required Gen configuration was not
// completed.  No output file was created."), finishes NeedsConfiguration and then forgets the
// missing configuration. While the editor is open no question is asked: such a run adds the note
// and finishes NeedsConfiguration, leaving the editor's missing configuration alone.
//
// Everything runs on the engine's thread; the question may open a modal dialog.

#include "engine/missing_config.h"
#include "engine/run_context.h"
#include "engine/run_log.h"
#include "engine/run_view.h"
#include "foundation/prompter.h"

#include <QString>

#include <functional>
#include <optional>

namespace ov::engine {

class TTransformationRun;

inline constexpr int kAutoLearnHelpContext = 10000;
inline constexpr int kAutoLearnGensHelpContext = 10001;

// What the end-of-run handling shows besides notes. The main window implements it; the defaults
// do nothing but the Errors page, which every implementation must provide.
class TEndOfRunView
{
public:
    virtual ~TEndOfRunView();
    // One line on the Errors page.
    virtual void AddError(const QString& text) = 0;
    // Before interpreting: the main window clears the Errors page, except during silent watching
    // and reprocessing.
    virtual void TrimErrors();
    // Shows and selects the Errors page.
    virtual void ShowErrorsPage();
    virtual void RestoreMainWindow();
    // The information sound.
    virtual void Beep();
    virtual void StopProgress();
    // Stops the waiting timers and the Watched Folder start delay (before an auto-learn question).
    virtual void StopWaiting();
};

// Errors kept in a list (and handed to an optional sink): the command line and tests.
class TErrorsList : public TEndOfRunView
{
public:
    using Sink = std::function<void(const QString& error)>;
    explicit TErrorsList(Sink sink = {});

    void AddError(const QString& text) override;
    void TrimErrors() override;
    void ShowErrorsPage() override;
    void Beep() override;

    QStringList Errors;
    int ErrorsPageShown = 0;
    int Beeps = 0;

private:
    Sink sink_;
};

enum class TConfigurationKind {
    Tabs, // the configuration editor of the mapping tabs
    Gens, // the Gen configuration window
};

struct TEndOfRunHooks
{
    // Opens the editor for the Transformer; false when it cannot be opened. Unset: false.
    std::function<bool(TConfigurationKind kind, int transformerIndex)> OpenConfigurationEditor;
    // True while the configuration editor is open. Unset: false.
    std::function<bool()> ConfigurationEditorOpen;
};

// The run to repeat once the configuration editor closes: in silent watching as a reprocess run
// when the engine is idle, otherwise at once with the same input.
struct TRepeatRun
{
    TConfigurationKind Kind = TConfigurationKind::Tabs;
    int TransformerIndex = -1;
    QString Input;
    TRunMode Mode = TRunMode::Manual;
    bool SilentWatching = false; // the Transformer waits for configuration during silent watching
};

// True for a silent run (see above).
bool IsSilentRun(const TRunContext& context);

class TEndOfRun
{
public:
    // Installs itself as `run`'s end-of-run handler. Notes go to `notes` (the engine's view),
    // errors and pages to `view`, questions to `prompter`; all must outlive this object.
    TEndOfRun(TTransformationRun& run, TRunView& notes, TEndOfRunView& view, foundation::TPrompter& prompter);
    ~TEndOfRun();
    TEndOfRun(const TEndOfRun&) = delete;
    TEndOfRun& operator=(const TEndOfRun&) = delete;

    void SetHooks(TEndOfRunHooks hooks) { hooks_ = std::move(hooks); }
    // The help file of the auto-learn questions' Help button.
    void SetHelpFile(const QString& helpFile) { helpFile_ = helpFile; }

    // The engine's end-of-run handler.
    void EndOfRun(bool success);

    // The missing configuration of the last interpreted run (for the configuration editor and the
    // Gen configuration window, which may mark Gens configured).
    const TMissingKeyList& MissingKeys() const { return missingKeys_; }
    // The configuration editor removes the keys it has saved.
    TMissingKeyList& MissingKeys() { return missingKeys_; }
    TMissingGenList& MissingGens() { return missingGens_; }
    // Forgets the missing keys and Gens. Every full interpretation starts new lists anyway; never
    // call it while the configuration editor works on them.
    void ForgetMissingConfiguration();

    // The run waiting for the configuration editor, if any.
    const std::optional<TRepeatRun>& PendingRepeat() const { return pendingRepeat_; }
    // The editor has closed: forgets the missing keys and returns the run to repeat.
    std::optional<TRepeatRun> ConfigurationEditorClosed();

    // The question texts (exactly as the dialogs show them).
    static QString AutoLearnQuestion(const QString& tabCaptions);
    static QString AutoLearnGensQuestion();

private:
    class Output;
    void AutoLearn(TConfigurationKind kind, const QString& tabCaptions);
    bool EditorOpen() const;
    void Finish(TRunOutcome outcome);

    TTransformationRun& run_;
    TRunView& notes_;
    TEndOfRunView& view_;
    foundation::TPrompter& prompter_;
    TEndOfRunHooks hooks_;
    QString helpFile_;
    TMissingKeyList missingKeys_;
    TMissingGenList missingGens_;
    std::optional<TRepeatRun> pendingRepeat_;
};

} // namespace ov::engine
