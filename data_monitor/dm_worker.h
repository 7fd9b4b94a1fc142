#pragma once
// The work of one data monitor run, done away from the window: connecting, querying and walking
// the records of a database, or taking the new files of a folder. It runs in the engine's worker
// thread (data_monitor_engine.h), which owns the database connection; the cancel flag is the only
// thing shared with the window's thread. Results carry outcomes and values, never texts for the
// user: the engine words them.

#include "data_monitor/dm_settings.h"
#include "data_monitor/query_config.h"
#include "foundation/connection_string.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace ov::foundation {
class TPrettyADO;
}

namespace ov::data_monitor {

// Set by Stop in the window's thread, looked at by the worker between records and files; Wait is a
// pause that ends at once when the flag is set.
class TCancelFlag
{
public:
    void Reset();
    void Cancel();
    bool Cancelled() const { return cancelled_.load(); }
    // Waits up to `ms`; false when cancelled (before or meanwhile).
    bool Wait(int ms);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
};

enum class JobOutcome {
    Done,
    ConnectFailed,        // Error: the connection's error text
    NoQueryConfiguration, // no query configuration file
    InvalidQuery,         // not a single reading SELECT
    QueryFailed,          // Error: the server's error text
    WalkFailed,           // Error: what failed while reading the records
    OutputFailed,         // Error: why the output file could not be written
    Cancelled,
    CopyFailed,   // Path: the source
    MoveFailed,   // Path: the source
    RemoveDenied, // Path: the source, moved but still there
};

struct TDatabaseJob
{
    QString ConnectionString;
    bool UserWritten = false;
    foundation::TDatabaseSettings Database;
    TQueryConfiguration Query;
    TMarks Marks;
    bool Refilter = false;
    QString OutputPath;
    bool KeepConnection = false;
    std::function<QDateTime()> Now;
};

// The largest comparator value of a run (only the one of the comparator type is used).
struct TLargest
{
    qint64 Integer = 0;
    double Double = 0;
    QDateTime Date = DayZero();
    QString String;
};

struct TDatabaseResult
{
    JobOutcome Outcome = JobOutcome::Done;
    QString Error;
    qint64 Lines = 0;
    QString OutputFile;
    TLargest Largest;
};

struct TFolderJob
{
    QString Folder;
    QString Filter;
    QString OutputPath;
    bool Copy = false;
    TMarks Marks;
    std::function<QDateTime()> Now;
    int BusyLimitMs = 30000; // a file still busy after this waits for the next run
    int BusyStepMs = 500;
    int SettleMs = 1000; // where no writer can be seen: unchanged for this long
    // A file left for the next run (called in the worker thread).
    std::function<void(const QString& path)> LeftBusy;
};

struct TFolderResult
{
    JobOutcome Outcome = JobOutcome::Done;
    QString Path;
    qint64 Count = 0;
    // Copy mode: the new exact mark (Valid when it moves).
    TFileMark Mark;
};

// A file of the source folder.
struct TSourceFile
{
    QString Path;
    QString Name;
    qint64 ModifiedNs = 0;
    qint64 CreatedNs = 0;
};
// The files of the folder matching the filter (not folders, not hidden names), oldest creation
// first (ties by name).
QList<TSourceFile> ListSourceFiles(const QString& folder, const QString& filter);

class TDataMonitorWorker
{
public:
    TDataMonitorWorker();
    ~TDataMonitorWorker();

    TDatabaseResult RunDatabase(const TDatabaseJob& job, TCancelFlag& cancel);
    TFolderResult RunFolder(const TFolderJob& job, TCancelFlag& cancel);
    // Closes the data set and the connection.
    void Disconnect();
    bool Connected() const;

private:
    std::unique_ptr<foundation::TPrettyADO> ado_;
    foundation::TDatabaseSettings adoSettings_;
};

} // namespace ov::data_monitor
