#pragma once
// TTransformationRun: the engine of one transformation run at a time. It prepares the run (checks,
// input choice, run parameters written into the TXML document, the decompressed copy), starts the
// Transformer's Grabber and then its Formatter, lets the user stop the run through the stop file,
// and hands the finished run to the end-of-run handling.
//
// Stage programs run directly (no shell, so no path can change the command), with one argument,
// the document path, their own folder as working directory, no input and their output discarded.
// A stage ends when its process ends; the engine then writes the stage's completion marker, as
// the programs' start scripts always did, and goes on at once. What the programs see is unchanged:
// the document, the run log they append to, and OVTMTemp.stop, whose presence asks them to end
// early (a Grabber that leaves it behind makes the engine skip the Formatter). A stage program
// never outlives the process that started it: it receives SIGKILL when the starting thread ends.
//
// Everything runs on the thread that owns the object, driven by its event loop; StartRun returns
// as soon as the first stage program has started (or the run has ended during preparation).
//
// Ending: when the Formatter has completed, or when preparation failed, the end-of-run handler is
// called with success true or false while the run log still exists; it interprets the log and
// must call FinishRun exactly once, at once or later (after a dialog, say). Without a handler the
// engine finishes by itself (Completed / NotRun). FinishRun deletes the exchange files and the
// decompressed copy and emits RunFinished with the outcome. A stopped run skips the handler and
// emits RunFinished(Stopped) after the cleanup. RunFinished is emitted once per StartRun, when
// the engine is idle again, so a Watched Folder cycle may start the next run from it.

#include "engine/run_context.h"
#include "engine/run_view.h"
#include "foundation/prompter.h"
#include "transformer/conduit_rec.h"
#include "transformer/txml_translate.h"

#include <QObject>
#include <QPointer>
#include <QProcess>

#include <functional>

namespace ov::engine {

class TTransformationRun : public QObject
{
    Q_OBJECT

public:
    using EndOfRunHandler = std::function<void(bool success)>;
    // Called by FinishRun while the run log still exists, before the exchange files are deleted
    // (a Watched Folder cycle files its input and saves the log there).
    using BeforeCleanupHandler = std::function<void(TRunOutcome outcome)>;

    // The view and prompter must outlive the engine.
    TTransformationRun(TRunView& view, foundation::TPrompter& prompter, QObject* parent = nullptr);
    ~TTransformationRun() override;

    void SetEndOfRunHandler(EndOfRunHandler handler) { endOfRun_ = std::move(handler); }
    void SetBeforeCleanupHandler(BeforeCleanupHandler handler) { beforeCleanup_ = std::move(handler); }
    // The language the document's captions are translated into; empty (the default) takes the
    // current language of the program's texts at each run.
    void SetLanguageCode(const QString& code) { languageCode_ = code; }
    // The program folder that holds the completion markers and the common `ovctm.txmlr`; empty
    // (the default) takes ProgramFolder() at each run.
    void SetProgramFolder(const QString& folder) { programFolder_ = folder; }

    // Starts a run of `transformer` (`transformerIndex` is its index in the Transformer list,
    // kept in the context for the owner). Returns true when a stage program has started; false
    // when the run ended during preparation (the end-of-run handling has then run, unless a run
    // was already in progress, in which case nothing happens at all).
    bool StartRun(int transformerIndex, const transformer::TConduitRec& transformer,
                  const TRunRequest& request);

    // The Stop command. The first press of a run adds "Stopping the Data Transformer..."; while a
    // stage program runs, every press (re)creates the stop file and the run is cleaned up when the
    // program ends. When no run is in progress the cancel notes are added at once. `watchingOn`
    // adds "Watching stopped." to the cancel notes.
    void Stop(bool watchingOn = false);

    // Ends the running stage program at once (SIGKILL) and stops the run: for a program that does
    // not honour the stop file (the command line's second Ctrl-C).
    void KillStage();

    // Ends the run after the end-of-run handling; see above. Ignored when no run is ending.
    void FinishRun(TRunOutcome outcome);

    bool IsRunning() const { return stage_ != TRunStage::Idle; }
    TRunStage Stage() const { return stage_; }
    const TRunContext& Context() const { return context_; }
    // The end-of-run handling stores what it read from the log here.
    TRunLogResult& LogResult() { return context_.Log; }

Q_SIGNALS:
    void StageStarted(ov::engine::TRunStage stage);
    // The first Stop of a run (the Watched Folder monitors and a delivery in progress stop too).
    void StopRequested();
    void RunFinished(ov::engine::TRunOutcome outcome);

private:
    bool Prepare(const TRunRequest& request);
    bool CheckTransformer(const TRunRequest& request);
    bool ChooseInput(const TRunRequest& request, const QString& infileAsk, const QString& infile);
    bool WriteRunDocument(const TRunRequest& request, const QString& programFolder);
    bool StageExists(TRunStage stage) const;
    bool StartStage(TRunStage stage);
    void OnStageEnded(QProcess* process);
    void OnStageFailedToStart(QProcess* process);
    void CompleteRun();
    void EndWithoutResults();
    void CleanupAfterStop();
    void AddCancelNotes();
    void Report(const QString& message);
    void Note(const QString& text);
    void DeleteExchangeFiles() const;
    void DeleteDecompressedCopy() const;
    QString StageProgram(TRunStage stage) const;

    TRunView& view_;
    foundation::TPrompter& prompter_;
    EndOfRunHandler endOfRun_;
    BeforeCleanupHandler beforeCleanup_;
    QString languageCode_;
    QString programFolder_;
    transformer::TTxmlTranslator translator_;

    TRunStage stage_ = TRunStage::Idle;
    TRunContext context_;
    bool watchingOn_ = false;
    QPointer<QProcess> process_;
    TRunStage processStage_ = TRunStage::Idle;
};

} // namespace ov::engine
