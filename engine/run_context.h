#pragma once
// The data of one transformation run: what was asked for (TRunRequest), where its files lie and
// how far it got (TRunContext), and how it ended (TRunOutcome).
//
// A run converts one input, a data file or a folder of data files, with one Transformer. The
// engine hands the run parameters to the Transformer's two programs, the Grabber and then the
// Formatter, through the TXML document, and the programs report through the run log. The files
// the engine and the programs exchange are:
//   OVTMTemp.log, OVTMTemp.stop   in the TXML document's folder when the Transformer's `local_log`
//                                 is "Y", else in the output folder
//   check_grabber.tmp, check_formatter.tmp
//                                 completion markers in the program folder, "ok" once a stage
//                                 program has ended
//   start_grabber.bat, start_formatter.bat
//                                 never written; leftovers of older installations are deleted
//                                 with the other exchange files

#include "transformer/conduit_rec.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace ov::engine {

enum class TRunMode {
    Manual = 0,        // the Go command
    WatchedFolder = 1, // a Watched Folder cycle
    Reprocess = 2,     // Reprocess of a set-aside input
};

enum class TRunStage {
    Idle,
    Preparing, // checks, input choice, parameters
    Grabber,   // the Grabber program runs
    Formatter, // the Formatter program runs
    Ending,    // the end-of-run handling reads the log
};

enum class TRunOutcome {
    Completed,
    CompletedWithErrors, // the log has errors
    NeedsConfiguration,  // the log names codes that need configuration
    PartialRun,          // a silent Watched Folder run that transformed only part of its data
    Stopped,             // Stop, or a stop file left by the Grabber
    NotRun,              // a check failed, the input was not chosen, or a program could not start
};

struct TRunRequest
{
    TRunMode Mode = TRunMode::Manual;
    // The input file or folder; empty asks for it (manual runs).
    QString Input;
    // Command-line runs: the input is `Input` whatever `infile_ask` says, and nothing is asked.
    bool NeverAsk = false;
    // The chosen date range; empty for "First Point in File(s)" / "Last Point in File(s)".
    // Watched Folder runs always pass the whole file.
    std::optional<QDateTime> Start;
    std::optional<QDateTime> End;
    // WATCH_FOLDER_SILENT_MODE of the main settings (used by Watched Folder runs only).
    bool WatchFolderSilentMode = false;
    // Import into the QC database is available, so `Imported_Files` must be usable too.
    bool ImportAvailable = false;
};

struct TExchangePaths
{
    QString LogPath;
    QString StopPath;
    QString GrabberBatch;
    QString GrabberMarker;
    QString FormatterBatch;
    QString FormatterMarker;
};

// What the end-of-run handling read from the run log; reset at the start of each run.
struct TRunLogResult
{
    bool Interpreted = false;
    bool ErrorsSeen = false;         // an `EE;` line
    bool NeedsConfiguration = false; // a `TV;`, `EE;` or `EM;` line
    bool MissingGens = false;
    QStringList Tabs;        // tabs to configure, one per `TV;`/`EM;` line, in log order
    QString OutputFileName;  // the run's output file name (names the saved log)
    QStringList NoDataFiles; // `ND;` inputs
};

struct TRunContext
{
    int TransformerIndex = -1;
    transformer::TConduitRec
        Transformer; // the record the run was started with (tabs refreshed by translation)
    TRunMode Mode = TRunMode::Manual;
    bool WatchFolderSilentMode = false; // the request's WATCH_FOLDER_SILENT_MODE
    QString Input;
    QString OutputFolder; // ends with "/"
    TExchangePaths Paths;
    QString DocumentPath; // what the programs receive: the TXML file, or its decompressed copy
    QString GrabberType;  // `grabber_type` upper-cased
    QString FormatterType;
    bool Running = false;
    bool StopRequested = false;
    QStringList FolderFiles; // folder input: the names of its files
    TRunLogResult Log;       // filled by the end-of-run handling
};

inline constexpr char kRunLogName[] = "OVTMTemp.log";
inline constexpr char kStopFileName[] = "OVTMTemp.stop";

// The folder with a trailing "/" (unchanged when it has one; empty stays empty).
QString WithTrailingSlash(const QString& folder);

// The pre-run checks of a run, shared by a run and the Watched Folder cycle: the output folder
// exists and holds (or can be given) "Uploaded_Files", and "Imported_Files" when
// `importAvailable`; the Formatter program exists; the Grabber program, when named, exists.
// Returns the message of the first check that fails, empty when all pass; `outputFolderFault`,
// when given, tells whether the output folder check was the one that failed.
QString PreRunProblem(const transformer::TConduitRec& transformer, const QString& outputFolder,
                      bool importAvailable, bool* outputFolderFault = nullptr);

// The exchange paths of a run of this Transformer, the markers in `programFolder`.
TExchangePaths ExchangePathsFor(const transformer::TConduitRec& transformer, const QString& programFolder);

// A run date as the document carries it: month/day/year, and with `withTime` "_" and the time
// ("03/01/2024_08:00:00").
QString FormatRunDate(const QDateTime& dateTime, bool withTime);

// The reverse, for "MM/DD/YYYY" and "MM/DD/YYYY_hh:mm:ss"; a date without time takes
// `defaultTime`. Nothing for anything else.
std::optional<QDateTime> ParseRunDate(const QString& text, QTime defaultTime = QTime(0, 0));

// True when the stage kind (`grabber_type`, `formatter_type`) names a stage: "EXE" or "DLL",
// letter case ignored.
bool IsStageKind(const QString& kind);

} // namespace ov::engine
