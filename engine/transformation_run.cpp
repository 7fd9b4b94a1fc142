/*
 * Drives one transformation run at a time through the stages Idle, Preparing, Grabber, Formatter,
 * Ending and back to Idle. StartRun resets the context. Prepare then checks the Transformer, reads
 * the TXML attributes, chooses the input, writes the run parameters into the document under its
 * lock and starts the first stage as a QProcess. When a process ends, the stage's completion
 * marker is written and the run either starts the Formatter, completes, or cleans up after a stop.
 * Completion and failure go to endOfRun_ when set, and the run stays in Ending until FinishRun is
 * called; FinishRun and CleanupAfterStop delete the exchange files and the decompressed copy and
 * emit RunFinished.
 */
#include "engine/transformation_run.h"

#include "foundation/file_related.h"
#include "foundation/localisation.h"
#include "foundation/program_folder.h"
#include "foundation/str_funcs.h"
#include "transformer/txml_document.h"
#include "transformer/txml_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace ov::engine {
namespace {

using foundation::FormatArgs;

// Sets a root attribute, adding it when the document lacks it.
void SetAttribute(pugi::xml_node root, const char* name, const QString& value)
{
    // An existing attribute is overwritten in place; a missing one is appended after the root's
    // other attributes.
    pugi::xml_attribute attribute = root.attribute(name);
    if (!attribute)
        attribute = root.append_attribute(name);
    // Values are always written as UTF-8.
    attribute.set_value(value.toUtf8().constData());
}

QString Attribute(pugi::xml_node root, const char* name)
{
    // A missing attribute reads as an empty string.
    return QString::fromUtf8(root.attribute(name).value());
}

void RemoveFile(const QString& path)
{
    // Empty paths are skipped, and a failed removal, such as of an absent file, is ignored.
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace

TTransformationRun::TTransformationRun(TRunView& view, foundation::TPrompter& prompter, QObject* parent)
    : QObject(parent), view_(view), prompter_(prompter)
{
}

TTransformationRun::~TTransformationRun()
{
    // Disconnecting first keeps the process's finished signal from calling back into this object
    // while it is destroyed; then the process is killed and awaited for up to five seconds.
    if (process_) {
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(5000);
    }
}

void TTransformationRun::Note(const QString& text)
{
    view_.AddNote(text);
}

void TTransformationRun::Report(const QString& message)
{
    // Only a run the user started at the desk may wait on a message box; Watched Folder and
    // reprocess runs go on unattended, so their messages become notes.
    if (context_.Mode == TRunMode::Manual)
        prompter_.ShowError(message);
    else
        Note(message);
}

bool TTransformationRun::StartRun(int transformerIndex, const transformer::TConduitRec& transformer,
                                  const TRunRequest& request)
{
    // One run at a time: a call during a run returns false and leaves that run untouched.
    if (stage_ != TRunStage::Idle)
        return false;
    stage_ = TRunStage::Preparing;
    // The whole previous context, its log results included, is discarded.
    context_ = TRunContext{};
    context_.TransformerIndex = transformerIndex;
    context_.Transformer = transformer;
    // When the record has no decompressed name, one is derived from the TXML file, so
    // WriteRunDocument and DeleteDecompressedCopy have a path to use.
    if (context_.Transformer.DecompressedTxmlFile.isEmpty() && !transformer.TxmlFile.isEmpty())
        context_.Transformer.DecompressedTxmlFile = foundation::DecompressedName(transformer.TxmlFile);
    context_.Mode = request.Mode;
    context_.WatchFolderSilentMode = request.WatchFolderSilentMode;
    watchingOn_ = false;

    if (!Prepare(request)) {
        // Prepare may have ended the run already, through CleanupAfterStop or a failed stage
        // start, which move the stage out of Preparing; only a run still in Preparing is ended
        // here as not run, so no run is ended twice.
        if (stage_ == TRunStage::Preparing)
            EndWithoutResults();
        return false;
    }
    return true;
}

bool TTransformationRun::Prepare(const TRunRequest& request)
{
    const transformer::TConduitRec& rec = context_.Transformer;
    const bool watched = request.Mode == TRunMode::WatchedFolder;
    // Silent watching needs all three: a Watched Folder run, the main setting on, and the
    // Transformer's own silent mode.
    view_.BeginRun(watched && request.WatchFolderSilentMode && rec.SilentMode);

    // A program folder set on this object overrides the installation's program folder.
    const QString programFolder = programFolder_.isEmpty() ? foundation::ProgramFolder() : programFolder_;
    // A relative output path is made absolute against the current directory, because the programs
    // run in their own working folder.
    context_.OutputFolder =
        WithTrailingSlash(rec.OutputPath.isEmpty() || QFileInfo(rec.OutputPath).isAbsolute()
                              ? rec.OutputPath
                              : QFileInfo(rec.OutputPath).absoluteFilePath());
    context_.Paths = ExchangePathsFor(rec, programFolder);

    if (!CheckTransformer(request))
        return false;

    transformer::TXmlDocument document;
    // The document is loaded here only to read attributes; it is written later, under its lock, by
    // WriteRunDocument.
    if (!transformer::LoadDocument(document, rec.TxmlFile, QStringLiteral("CONFIG"))) {
        Report(foundation::Lookup(OV_TEXT("rsInvalidFile", "Corrupted TXML Configuration File for this Data Transformer: %s"),
                  {rec.DisplayName}));
        return false;
    }
    const pugi::xml_node root = document.Root();
    // Values are upper-cased, so "y" and "p" work and the stage kinds match IsStageKind.
    const QString infileAsk = Attribute(root, "infile_ask").toUpper();
    const QString infile = Attribute(root, "infile");
    context_.GrabberType = Attribute(root, "grabber_type").toUpper();
    context_.FormatterType = Attribute(root, "formatter_type").toUpper();
    document.Deactivate();

    if (!ChooseInput(request, infileAsk, infile))
        return false;
    // CleanupAfterStop returns the stage to Idle, so StartRun does not end this run a second time.
    if (context_.StopRequested) {
        // Stop was pressed while the input dialog was open.
        CleanupAfterStop();
        return false;
    }

    // The busy state starts only once an input is chosen, so a cancelled dialog never shows it.
    context_.Running = true;
    view_.SetBusy(true);

    if (!WriteRunDocument(request, programFolder))
        return false;

    // Exchange files left by an earlier run, a stop file among them, are removed before any
    // program starts, so they cannot end or confuse this run.
    DeleteExchangeFiles();
    Note(foundation::Lookup(OV_TEXT("rsPleaseWaitWhileWeWork", "Please wait while your data is transformed...")));

    // The Grabber runs first when present; otherwise the Formatter runs alone; with neither, the
    // run ends as not run.
    if (StageExists(TRunStage::Grabber))
        return StartStage(TRunStage::Grabber);
    if (StageExists(TRunStage::Formatter))
        return StartStage(TRunStage::Formatter);
    Note(foundation::Lookup(OV_TEXT("rsNoInstructions", "Transformer has no instructions.")));
    return false;
}

bool TTransformationRun::CheckTransformer(const TRunRequest& request)
{
    bool outputFolderFault = false;
    // Only the message of the first failing check is reported.
    const QString problem = PreRunProblem(context_.Transformer, context_.OutputFolder,
                                          request.ImportAvailable, &outputFolderFault);
    if (problem.isEmpty())
        return true;
    Report(problem);
    // Settings open only in manual runs and only for an output folder fault.
    if (outputFolderFault && request.Mode == TRunMode::Manual)
        view_.OpenSettings(context_.TransformerIndex);
    return false;
}

bool TTransformationRun::ChooseInput(const TRunRequest& request, const QString& infileAsk,
                                     const QString& infile)
{
    const transformer::TConduitRec& rec = context_.Transformer;
    const QString noFiles = foundation::Lookup(OV_TEXT("rsNoDataFileToProcess", "No data files to process."));
    const QFileInfo given(request.Input);
    QString input;

    if (request.Mode == TRunMode::WatchedFolder) {
        // Folder input in a Watched Folder needs a delay of at least one second, that is 1/60 of a
        // minute.
        if (infileAsk == QLatin1String("P") && rec.DelayMinutes < 1.0 / 60.0) {
            Note(foundation::Lookup(OV_TEXT("rsInvalidDelayTimeFor", "Invalid delay time for \"%s\"."), {rec.DisplayName}));
            return false;
        }
        // Watched Folder runs take the request's input as given, without a check here.
        input = request.Input;
    } else if (!request.Input.isEmpty() &&
               (given.isFile() || (infileAsk == QLatin1String("P") && given.isDir()))) {
        // An existing file, or an existing folder when the document asks for a folder, is used
        // without a dialog.
        input = request.Input;
    } else if (request.NeverAsk) {
        // Command-line runs never show a dialog: a file is taken, a folder only when it holds
        // files, and anything else is reported.
        if (given.isFile()) {
            input = request.Input;
        } else if (!request.Input.isEmpty() && given.isDir()) {
            if (!foundation::HasFiles(request.Input)) {
                Note(noFiles);
                return false;
            }
            input = request.Input;
        } else {
            Report(foundation::Lookup(OV_TEXT("rsInputNotFound", "Cannot find the input \"%s\"."), {request.Input}));
            return false;
        }
    } else if (infileAsk == QLatin1String("Y")) {
        // "Y" asks for a file, with the document's infile as the preset.
        const auto chosen = view_.ChooseInputFile(
            foundation::Lookup(OV_TEXT("rsGoOpenDialogTitle", "Select the file to transform...")), infile);
        // Cancelling, or choosing nothing, ends the run without a message.
        if (!chosen || chosen->isEmpty())
            return false;
        input = *chosen;
    } else if (infileAsk == QLatin1String("P")) {
        const auto chosen = view_.ChooseInputFolder(
            foundation::Lookup(OV_TEXT("rsSelectConvertDirctory", "Select directory to transform...")), infile);
        if (!chosen || chosen->isEmpty())
            return false;
        if (!foundation::HasFiles(*chosen)) {
            Note(noFiles);
            return false;
        }
        input = *chosen;
    } else {
        // Any other infile_ask value uses the document's infile as is, even when it is empty.
        input = infile;
    }

    // The programs run in their own folder: a relative path would name another file there.
    context_.Input =
        input.isEmpty() || QFileInfo(input).isAbsolute() ? input : QFileInfo(input).absoluteFilePath();
    // For a folder input only the file names of its "*.*" matches are kept.
    if (QFileInfo(input).isDir()) {
        for (const QString& path : foundation::ListFiles(input, QStringLiteral("*.*")))
            context_.FolderFiles.append(QFileInfo(path).fileName());
    }
    return true;
}

bool TTransformationRun::WriteRunDocument(const TRunRequest& request, const QString& programFolder)
{
    transformer::TConduitRec& rec = context_.Transformer;
    const QString cannotSave = foundation::Lookup(OV_TEXT("rsCannotSaveFile", "Cannot save file."));

    const bool watched = request.Mode == TRunMode::WatchedFolder;
    transformer::TTranslatedTabs tabs{rec.TabNames, rec.TabCaptions, false};
    bool translated = false;
    // Under the document's lock, on the document as it is now: a configuration editor or another
    // writer that saved a moment ago keeps its change.
    const auto written = transformer::WriteTxmlLocked(rec.TxmlFile, [&](transformer::TXmlDocument& document) {
        pugi::xml_node root = document.Root();
        // The chosen input and the output folder, with its trailing slash, become the programs'
        // parameters.
        SetAttribute(root, "infile", context_.Input);
        SetAttribute(root, "outfile", context_.OutputFolder);
        // Watched Folder runs always write empty dates so the whole file is taken; a missing bound
        // is written empty too.
        SetAttribute(root, "date_start",
                     !watched && request.Start ? FormatRunDate(*request.Start, rec.StartEndIncludeTime)
                                               : QString());
        SetAttribute(root, "date_end",
                     !watched && request.End ? FormatRunDate(*request.End, rec.StartEndIncludeTime)
                                             : QString());
        // silent_mode is rewritten only when the document already has it, and is "Y" only for a
        // silent Watched Folder run.
        if (root.attribute("silent_mode"))
            SetAttribute(root, "silent_mode",
                         watched && request.WatchFolderSilentMode ? QStringLiteral("Y")
                                                                  : QStringLiteral("N"));
        // A write_ND of "N" is turned to "Y" unless the Transformer is a production tool.
        if (Attribute(root, "write_ND").trimmed() == QLatin1String("N") && !rec.IsProductionTool)
            SetAttribute(root, "write_ND", QStringLiteral("Y"));
        // Only an existing start_end_include_time is forced to "Y"; the dates above follow the
        // record's StartEndIncludeTime instead.
        if (root.attribute("start_end_include_time"))
            SetAttribute(root, "start_end_include_time", QStringLiteral("Y"));

        // A language code set on this object overrides the current interface language.
        const QString language = languageCode_.isEmpty() ? foundation::Texts().LanguageCode() : languageCode_;
        translated = translator_.TranslateDocument(
            root, language, transformer::TransformerTxmlrPath(rec.FormatterPath),
            WithTrailingSlash(programFolder) + QStringLiteral("ovctm.txmlr"), tabs);
        // The callback always reports a change, so the parameters are written on every run even
        // when no value differs.
        return transformer::TTxmlChange::Changed;
    });
    if (written != transformer::TTxmlWriteResult::Saved) {
        Report(cannotSave);
        return false;
    }
    // Only a successful translation refreshes the record's tab lists, which later supply the
    // captions of the tab note.
    if (translated) {
        rec.TabNames = tabs.TabNames;
        rec.TabCaptions = tabs.TabCaptions;
    }

    // With CanEnc the programs read the TXML file itself; otherwise they get a decompressed copy
    // written now from the document just saved.
    if (rec.CanEnc) {
        context_.DocumentPath = rec.TxmlFile;
    } else {
        context_.DocumentPath = rec.DecompressedTxmlFile;
        // A stale copy would hand the programs the previous run's parameters: a copy that cannot
        // be written ends the run.
        if (context_.DocumentPath.isEmpty() || foundation::SamePath(context_.DocumentPath, rec.TxmlFile) ||
            !transformer::WriteDecompressedCopy(rec.TxmlFile, context_.DocumentPath)) {
            Report(cannotSave);
            return false;
        }
    }
    return true;
}

bool TTransformationRun::StageExists(TRunStage stage) const
{
    // A stage exists only with an EXE or DLL kind and a program path; if either is missing, the
    // stage is skipped.
    if (stage == TRunStage::Grabber)
        return IsStageKind(context_.GrabberType) && !context_.Transformer.GrabberPath.isEmpty();
    return IsStageKind(context_.FormatterType) && !context_.Transformer.FormatterPath.isEmpty();
}

QString TTransformationRun::StageProgram(TRunStage stage) const
{
    return stage == TRunStage::Grabber ? context_.Transformer.GrabberPath
                                       : context_.Transformer.FormatterPath;
}

bool TTransformationRun::StartStage(TRunStage stage)
{
    // A process already running means a stage is active; it is left alone and the call reports
    // success.
    if (process_)
        return true;
    const QString& name = context_.Transformer.DisplayName;
    const bool grabber = stage == TRunStage::Grabber;
    if (grabber) {
        Note(foundation::Lookup(OV_TEXT("rsStartGrabber", "Running Data Transformer Grabber [%s]..."), {name}));
    } else {
        Note(foundation::Lookup(OV_TEXT("rsStartFormatter", "Running Data Transformer Formatter [%s]..."), {name}));
        const QFileInfo input(context_.Input);
        // A folder input is shown with its whole path, a file input by its name only.
        Note(foundation::Lookup(OV_TEXT("rsTransformingFile", "Transforming [%s] ..."),
                {input.isDir() ? context_.Input : input.fileName()}));
    }
    // Set before the folder check, so OnStageFailedToStart names the right program.
    stage_ = stage;

    const QFileInfo program(StageProgram(stage));
    const QString folder = program.absolutePath();
    // A missing program folder fails at once, before any process is made; the null argument skips
    // the process bookkeeping there.
    if (!QFileInfo(folder).isDir()) {
        OnStageFailedToStart(nullptr);
        return false;
    }

    auto* process = new QProcess(this);
    process->setProgram(program.absoluteFilePath());
    // The document path is the programs' only argument, and all three standard streams go to the
    // null device.
    process->setArguments({context_.DocumentPath});
    process->setWorkingDirectory(folder);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Captured in the parent; if the child's parent has already changed before prctl took effect,
    // the child exits with 127 instead of living on.
    const pid_t parent = ::getpid();
    // PR_SET_PDEATHSIG has the kernel send the child SIGKILL when its parent dies.
    process->setChildProcessModifier([parent] {
        // Runs in the child between fork and exec: only async-signal-safe calls.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });
    // The handlers compare the process with process_, so signals from an older process are
    // ignored.
    connect(process, &QProcess::finished, this,
            [this, process](int, QProcess::ExitStatus) { OnStageEnded(process); });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        // Qt may report this from inside start(); go on from the event loop either way.
        QTimer::singleShot(0, this, [this, guard = QPointer<QProcess>(process)] {
            if (guard)
                OnStageFailedToStart(guard);
        });
    });
    // Stored before start(), so a failure reported from inside start() still finds this process as
    // the current one.
    process_ = process;
    processStage_ = stage;
    process->start();
    // Emitted even when start() fails; that failure arrives later through the event loop.
    Q_EMIT StageStarted(stage);
    return true;
}

void TTransformationRun::OnStageFailedToStart(QProcess* process)
{
    if (process) {
        // A process that is no longer current is ignored.
        if (process != process_)
            return;
        process_ = nullptr;
        process->deleteLater();
    }
    const bool grabber = stage_ == TRunStage::Grabber;
    const QString& name = context_.Transformer.DisplayName;
    Note(grabber
             ? foundation::Lookup(OV_TEXT("rsCannotStartGrabber", "Could not start the Data Transformer Grabber [%s]."),
                  {name})
             : foundation::Lookup(OV_TEXT("rsCannotStartFormatter", "Could not start the Data Transformer Formatter [%s]."),
                  {name}));
    // A stop asked for in the meantime ends the run as Stopped rather than as not run.
    if (context_.StopRequested)
        CleanupAfterStop();
    else
        EndWithoutResults();
}

void TTransformationRun::OnStageEnded(QProcess* process)
{
    if (process != process_)
        return;
    // Cleared first so StartStage can start the Formatter from here; deleteLater because this runs
    // from the process's own signal.
    process_ = nullptr;
    process->deleteLater();
    const TRunStage stage = processStage_;
    processStage_ = TRunStage::Idle;

    // The completion marker, as the start scripts of the programs always left it.
    QFile marker(stage == TRunStage::Grabber ? context_.Paths.GrabberMarker : context_.Paths.FormatterMarker);
    // The marker is written whatever the exit code or status, which are not examined.
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        marker.write("ok\r\n");
    marker.close();

    // A stop asked for by the user takes precedence over anything the stage left behind.
    if (context_.StopRequested) {
        CleanupAfterStop();
        return;
    }
    if (stage == TRunStage::Grabber) {
        // The stop file is checked only after the Grabber, never after the Formatter.
        if (QFileInfo::exists(context_.Paths.StopPath)) {
            // The Grabber asks to end the run: no Formatter, no results.
            context_.StopRequested = true;
            Note(foundation::Lookup(OV_TEXT("rsStoppingTheConduit", "Stopping the Data Transformer...")));
            Q_EMIT StopRequested();
            CleanupAfterStop();
            return;
        }
        Note(foundation::Lookup(OV_TEXT("rsGrabberCompleted", "Data Transformer Grabber completed.")));
        // Without a Formatter, the Grabber's end completes the run.
        if (StageExists(TRunStage::Formatter)) {
            StartStage(TRunStage::Formatter);
            return;
        }
        Note(foundation::Lookup(OV_TEXT("rsDataConvertCompleted", "Data Transformation completed.")));
        CompleteRun();
        return;
    }
    Note(foundation::Lookup(OV_TEXT("rsFormatterCompleted", "Data Transformer Formatter completed.")));
    Note(foundation::Lookup(OV_TEXT("rsDataConvertCompleted", "Data Transformation completed.")));
    CompleteRun();
}

void TTransformationRun::CompleteRun()
{
    stage_ = TRunStage::Ending;
    // endOfRun_ receives true for a completed run and decides the outcome; the stage stays Ending
    // until FinishRun is called.
    if (endOfRun_)
        endOfRun_(true);
    else
        FinishRun(TRunOutcome::Completed);
}

void TTransformationRun::EndWithoutResults()
{
    stage_ = TRunStage::Ending;
    if (endOfRun_)
        endOfRun_(false);
    else
        FinishRun(TRunOutcome::NotRun);
}

void TTransformationRun::FinishRun(TRunOutcome outcome)
{
    // Outside Ending this does nothing, so a late or repeated call cannot emit RunFinished twice.
    if (stage_ != TRunStage::Ending)
        return;
    // beforeCleanup_ runs while the log and the other exchange files still exist.
    if (beforeCleanup_)
        beforeCleanup_(outcome);
    DeleteExchangeFiles();
    context_.FolderFiles.clear();
    DeleteDecompressedCopy();
    context_.Running = false;
    view_.SetBusy(false);
    stage_ = TRunStage::Idle;
    Q_EMIT RunFinished(outcome);
}

void TTransformationRun::Stop(bool watchingOn)
{
    // Once set during a run, the flag stays on until the run is cleaned up.
    watchingOn_ = watchingOn_ || watchingOn;
    if (!context_.StopRequested) {
        context_.StopRequested = true;
        Note(foundation::Lookup(OV_TEXT("rsStoppingTheConduit", "Stopping the Data Transformer...")));
        Q_EMIT StopRequested();
    }
    // While a program runs, a stop only leaves an empty stop file for it; the run ends when the
    // process ends and OnStageEnded sees StopRequested.
    if (process_) {
        QFile stop(context_.Paths.StopPath);
        if (stop.open(QIODevice::WriteOnly | QIODevice::Truncate))
            stop.close();
        return;
    }
    // With no run in progress, a stop adds the cancel notes and resets the flags so the next run
    // starts clean.
    if (stage_ == TRunStage::Idle) {
        AddCancelNotes();
        view_.SetBusy(false);
        DeleteDecompressedCopy();
        context_.StopRequested = false;
        watchingOn_ = false;
    }
    // Preparing (a dialog is open) or Ending (the end-of-run handling runs): the request is seen
    // there.
}

void TTransformationRun::KillStage()
{
    if (!process_)
        return;
    if (!context_.StopRequested) {
        context_.StopRequested = true;
        Note(foundation::Lookup(OV_TEXT("rsStoppingTheConduit", "Stopping the Data Transformer...")));
        Q_EMIT StopRequested();
    }
    // Unlike Stop, this kills the process; OnStageEnded then cleans up as after a stop.
    process_->kill();
}

void TTransformationRun::AddCancelNotes()
{
    const QString canceled = foundation::Lookup(OV_TEXT("rsUserCanceled", "User Canceled."));
    const QString watching = foundation::Lookup(OV_TEXT("rsCancelWatchedFolder", "Watching stopped."));
    const QString last = view_.LastNote();
    // Keeps repeated stops from repeating the cancel notes.
    if (last == canceled || last == watching)
        return;
    Note(canceled);
    if (watchingOn_)
        Note(watching);
}

void TTransformationRun::CleanupAfterStop()
{
    // Unlike FinishRun, neither beforeCleanup_ nor endOfRun_ is called, and the outcome is always
    // Stopped.
    stage_ = TRunStage::Ending;
    view_.SetBusy(false);
    AddCancelNotes();
    DeleteDecompressedCopy();
    // The log and the stop file would otherwise wait in the output folder, where delivery takes
    // every file, until the next run.
    DeleteExchangeFiles();
    context_.FolderFiles.clear();
    context_.Running = false;
    watchingOn_ = false;
    stage_ = TRunStage::Idle;
    Q_EMIT RunFinished(TRunOutcome::Stopped);
}

void TTransformationRun::DeleteExchangeFiles() const
{
    // The batch files are deleted too, though a run never writes them.
    const TExchangePaths& p = context_.Paths;
    for (const QString& path :
         {p.StopPath, p.LogPath, p.GrabberBatch, p.FormatterBatch, p.GrabberMarker, p.FormatterMarker})
        RemoveFile(path);
}

void TTransformationRun::DeleteDecompressedCopy() const
{
    const transformer::TConduitRec& rec = context_.Transformer;
    // Nothing is deleted when the programs use the TXML file itself or when the copy's path is the
    // TXML file, so the configuration file is never removed.
    if (rec.CanEnc || rec.DecompressedTxmlFile.isEmpty() ||
        foundation::SamePath(rec.DecompressedTxmlFile, rec.TxmlFile))
        return;
    RemoveFile(rec.DecompressedTxmlFile);
}

} // namespace ov::engine
