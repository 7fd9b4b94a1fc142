/*
 * Runs one job of the data monitor and returns its outcome. A database job binds the high-water
 * mark to the query, writes one line per row to an output file and tracks the largest comparator
 * value. A folder job copies or moves the files of a folder into the output path, oldest creation
 * first. Marks are never written here: RunDatabase returns the largest values and RunFolder a new
 * exact mark for the caller to store. A TCancelFlag is shared with the caller: Cancel from another
 * thread wakes any Wait, and both runs check it between rows or files. The database connection
 * object lives on between runs.
 */
#include "data_monitor/dm_worker.h"

#include "data_monitor/dm_connection.h"
#include "data_monitor/output_file.h"
#include "data_monitor/record_line.h"
#include "foundation/file_related.h"
#include "foundation/pretty_ado.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

namespace ov::data_monitor {
namespace {

qint64 Nanoseconds(const struct statx_timestamp& t)
{
    // Whole seconds times 10^9 plus the nanoseconds: tv_sec 2 and tv_nsec 5 give 2000000005.
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

qint64 ToNs(const QDateTime& t)
{
    // Milliseconds times 10^6, so a mark taken from a QDateTime has no part below a millisecond:
    // 1500 ms gives 1500000000 ns.
    return t.toMSecsSinceEpoch() * 1000000;
}

// The modification time of a file in nanoseconds; false when it is gone.
bool ModifiedNs(const QString& path, qint64* ns)
{
    // stat follows symbolic links; anything but a regular file counts as gone, and *ns is left
    // untouched then.
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// Busy means the wait limit ran out, Gone that the path is no longer a regular file.
enum class Readiness { Ready, Busy, Gone, Cancelled };

// Waits while another program still writes the file: checked every BusyStepMs, at most
// BusyLimitMs. Where no writer can be seen the file counts as complete once its modification time
// lies SettleMs back (and its size and time stayed the same between two looks).
Readiness WaitUntilReady(const QString& path, const TFolderJob& job, TCancelFlag& cancel)
{
    foundation::TFileReadiness readiness(0);
    QElapsedTimer waited;
    waited.start();
    // The state is checked once before the limit is tested, so a BusyLimitMs of 0 still gives one
    // look.
    while (true) {
        const foundation::TFileState state = readiness.Check(path);
        switch (state) {
        case foundation::TFileState::Ready:
            return Readiness::Ready;
        case foundation::TFileState::Gone:
        case foundation::TFileState::NotAFile:
            return Readiness::Gone;
        // Example: with SettleMs 2000 a settling file last modified 3 s ago counts as ready. Both
        // times are nanoseconds since the epoch on the system clock.
        case foundation::TFileState::Settling: {
            qint64 modified = 0;
            const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
            if (ModifiedNs(path, &modified) && now - modified >= qint64(job.SettleMs) * 1000000)
                return Readiness::Ready;
            break;
        }
        // A file still written or not yet readable is looked at again after the next step.
        case foundation::TFileState::Writing:
        case foundation::TFileState::Unreadable:
            break;
        }
        if (waited.elapsed() >= job.BusyLimitMs)
            return Readiness::Busy;
        // Wait returns false as soon as the flag is set, so a cancel cuts a wait short instead of
        // sitting out BusyStepMs.
        if (!cancel.Wait(job.BusyStepMs))
            return Readiness::Cancelled;
    }
}

// File names of the folder are told apart exactly, as the file system does.
bool SameName(const QString& a, const QString& b)
{
    // Case counts: "A.txt" and "a.txt" are different files, so one in the exact mark does not hide
    // the other.
    return a == b;
}

} // namespace

// ---- TCancelFlag -------------------------------------------------------------------------------

void TCancelFlag::Reset()
{
    // The flag stays set after Cancel until Reset, so every run after a cancel must be preceded by
    // Reset or it stops at once.
    std::lock_guard lock(mutex_);
    cancelled_ = false;
}

void TCancelFlag::Cancel()
{
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    // Notified after the lock is released; the predicate in Wait reads the flag under the same
    // mutex, so a cancel set just before a Wait is not missed.
    changed_.notify_all();
}

bool TCancelFlag::Wait(int ms)
{
    std::unique_lock lock(mutex_);
    // The predicate also covers spurious wake-ups; the result is true only when the whole time
    // passed uncancelled.
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return cancelled_.load(); });
    return !cancelled_.load();
}

// ---- Folder listing ----------------------------------------------------------------------------

QList<TSourceFile> ListSourceFiles(const QString& folder, const QString& filter)
{
    QList<TSourceFile> files;
    // A blank filter lists every file through the mask "*.*".
    const QString mask = filter.trimmed().isEmpty() ? QStringLiteral("*.*") : filter.trimmed();
    for (const QString& path : foundation::ListFiles(folder, mask)) {
        // Without a slash lastIndexOf gives -1, and the name is the whole path.
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        // Hidden names are files still being written by their makers (the suite's own writers
        // rename them in when complete).
        if (name.startsWith(QLatin1Char('.')))
            continue;
        struct statx sx = {};
        // Files that statx cannot read, or that are not regular files, are skipped.
        if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) !=
                0 ||
            !S_ISREG(sx.stx_mode))
            continue;
        TSourceFile f;
        f.Path = path;
        f.Name = name;
        f.ModifiedNs = Nanoseconds(sx.stx_mtime);
        // File systems that report no birth time fall back on the modification time, so such files
        // sort by that.
        f.CreatedNs = (sx.stx_mask & STATX_BTIME) ? Nanoseconds(sx.stx_btime) : f.ModifiedNs;
        files.append(f);
    }
    std::stable_sort(files.begin(), files.end(), [](const TSourceFile& a, const TSourceFile& b) {
        // Equal creation times fall back to the name, so the order does not depend on the listing.
        return a.CreatedNs != b.CreatedNs ? a.CreatedNs < b.CreatedNs : a.Name < b.Name;
    });
    return files;
}

// ---- TDataMonitorWorker ------------------------------------------------------------------------

TDataMonitorWorker::TDataMonitorWorker() = default;

TDataMonitorWorker::~TDataMonitorWorker()
{
    Disconnect();
}

void TDataMonitorWorker::Disconnect()
{
    // Before the first database run there is no connection object, and there is nothing to close.
    if (ado_) {
        ado_->CloseDataSet();
        ado_->Disconnect();
    }
}

bool TDataMonitorWorker::Connected() const
{
    return ado_ && ado_->Connected();
}

TDatabaseResult TDataMonitorWorker::RunDatabase(const TDatabaseJob& job, TCancelFlag& cancel)
{
    // A new connection object only when there is none or a driver changed; other changes reuse the
    // old one.
    if (!ado_ || adoSettings_.ServerDriver != job.Database.ServerDriver ||
        adoSettings_.OdbcDriver != job.Database.OdbcDriver) {
        ado_ = std::make_unique<foundation::TPrettyADO>(job.Database);
        adoSettings_ = job.Database;
    }
    foundation::TPrettyADO& ado = *ado_;
    // The source is only read: a read-only session, and rows read once from first to last.
    ado.ReadOnly = true;
    ado.ForwardOnly = true;
    // Compared with the old string before SetConnectionString, so the translator is rebuilt only
    // when the connection string changes.
    if (ado.ConnectionString() != job.ConnectionString)
        ado.Translator = DataMonitorTranslator(job.Database, job.UserWritten);
    ado.SetConnectionString(job.ConnectionString);

    TDatabaseResult result;
    // Every exit passes through here: the data set is always closed, and the connection stays open
    // only for a completed run with KeepConnection.
    const auto finish = [&](JobOutcome outcome, const QString& error = {}) {
        result.Outcome = outcome;
        result.Error = error;
        ado.CloseDataSet();
        // A failed run connects afresh next time.
        if (!job.KeepConnection || outcome != JobOutcome::Done)
            ado.Disconnect();
        return result;
    };

    // Connecting comes first, so a failed connection is reported even when the query configuration
    // is missing.
    if (!ado.Connect())
        return finish(JobOutcome::ConnectFailed, ado.LastError());
    if (!job.Query.Exists)
        return finish(JobOutcome::NoQueryConfiguration);
    if (!SingleReadingSelect(job.Query.Sql))
        return finish(JobOutcome::InvalidQuery);

    const QString comparator = job.Query.ParameterName;
    const ComparatorType type = job.Query.Type();
    // At most one parameter, typed by the comparator; no comparator name or an unknown type binds
    // none.
    if (!comparator.isEmpty()) {
        switch (type) {
        case ComparatorType::DateTime:
            // No mark binds day 0, so every row with a later date is found.
            ado.AddParameter(IsNoDate(job.Marks.Date) ? DayZero() : job.Marks.Date,
                             foundation::TParamType::DateTime);
            break;
        case ComparatorType::Double:
            ado.AddParameter(job.Marks.Double, foundation::TParamType::Float);
            break;
        case ComparatorType::Integer:
            ado.AddParameter(job.Marks.Integer, foundation::TParamType::Integer);
            break;
        case ComparatorType::String:
            // An empty mark is empty text, not NULL (which no value is greater than).
            ado.AddParameter(job.Marks.String.isNull() ? QStringLiteral("") : job.Marks.String,
                             foundation::TParamType::WideText);
            break;
        case ComparatorType::Unknown:
            break;
        }
    }
    if (!ado.OpenQuery(job.Query.Sql))
        return finish(JobOutcome::QueryFailed, ado.LastError());

    QSqlQuery& rows = ado.DataSet();
    const QSqlRecord record = rows.record();
    const int fields = record.count();
    const QString comparatorUpper = comparator.toUpper();
    int comparatorIndex = -1;
    QList<int> lineFields;
    // Fields match the comparator ignoring case and are left out of the line; with several matches
    // the last one is compared.
    for (int i = 0; i < fields; ++i) {
        if (!comparator.isEmpty() && record.fieldName(i).toUpper() == comparatorUpper)
            comparatorIndex = i;
        else
            lineFields.append(i);
    }
    const bool tracking = !comparator.isEmpty() && type != ComparatorType::Unknown;
    const bool refilter = job.Refilter && !comparator.isEmpty() && type == ComparatorType::DateTime;
    const QDateTime mark = IsNoDate(job.Marks.Date) ? DayZero() : job.Marks.Date;
    // With a mark at midnight a row exactly at the mark is kept, otherwise it is dropped: day 0 is
    // midnight, so the first run keeps rows dated day 0.
    const bool markAtMidnight = mark.time() == QTime(0, 0);

    TOutputFile output(job.OutputPath);
    TLineBuilder builder;
    TLargest& largest = result.Largest;
    while (true) {
        // Checked before every row is fetched, so a cancel stops within one row.
        if (cancel.Cancelled())
            return finish(JobOutcome::Cancelled);
        if (!rows.next())
            break;
        // Tested only once a row exists: an empty result with the field missing still ends as
        // Done.
        if (tracking && comparatorIndex < 0)
            return finish(JobOutcome::WalkFailed,
                          QStringLiteral("the field %1 is not in the result of the query").arg(comparator));
        const QVariant compared = tracking ? rows.value(comparatorIndex) : QVariant();
        // The comparator as a date-time, read once for the re-filter and the largest value.
        const std::optional<QDateTime> comparedTime =
            tracking && type == ComparatorType::DateTime ? ComparatorDateTime(compared) : std::nullopt;
        if (refilter) {
            // A value that cannot be read as a date-time is kept: better twice than never.
            if (comparedTime && (markAtMidnight ? *comparedTime < mark : *comparedTime <= mark))
                continue;
        }
        builder.Begin();
        for (int i : lineFields)
            builder.AddField(rows.value(i));
        // A row that yields no line writes nothing, but its comparator still counts for the
        // largest value below.
        if (auto line = builder.Take()) {
            if (!output.AddLine(*line))
                return finish(JobOutcome::OutputFailed, output.Error());
        }
        if (!tracking)
            continue;
        // A value replaces the largest only when strictly greater; strings are compared by code
        // unit, case counting.
        switch (type) {
        case ComparatorType::Integer:
            if (const auto v = ComparatorInteger(compared); v && *v > largest.Integer)
                largest.Integer = *v;
            break;
        case ComparatorType::DateTime:
            if (comparedTime && *comparedTime > largest.Date)
                largest.Date = *comparedTime;
            break;
        case ComparatorType::Double:
            if (const auto v = ComparatorDouble(compared); v && *v > largest.Double)
                largest.Double = *v;
            break;
        case ComparatorType::String:
            if (const auto v = ComparatorString(compared);
                v && v->compare(largest.String, Qt::CaseSensitive) > 0)
                largest.String = *v;
            break;
        case ComparatorType::Unknown:
            break;
        }
    }
    // A fetch error ends the walk like the last row, and is told apart here.
    if (rows.lastError().isValid())
        return finish(JobOutcome::WalkFailed, rows.lastError().text());
    result.Lines = output.Lines();
    // No lines, no output file: a run that finds nothing leaves OutputFile empty.
    if (result.Lines > 0) {
        const auto file = output.Finish(job.Now ? job.Now() : QDateTime::currentDateTime());
        if (!file)
            return finish(JobOutcome::OutputFailed, output.Error());
        result.OutputFile = *file;
    }
    return finish(JobOutcome::Done);
}

TFolderResult TDataMonitorWorker::RunFolder(const TFolderJob& job, TCancelFlag& cancel)
{
    TFolderResult result;
    // Whatever happens, the entries of the files placed so far reach the disk before the run
    // reports (and before a mark is saved).
    struct SyncAtEnd
    {
        const TFolderJob& Job;
        // Runs on every return, cancelled or failed ones too; the source folder is synced only
        // when moving, as only moving changes it.
        ~SyncAtEnd()
        {
            SyncFolder(Job.OutputPath);
            if (!Job.Copy)
                SyncFolder(Job.Folder);
        }
    } syncAtEnd{job};
    const auto now = [&job] { return job.Now ? job.Now() : QDateTime::currentDateTime(); };
    const QList<TSourceFile> files = ListSourceFiles(job.Folder, job.Filter);

    const TFileMark& exact = job.Marks.File;
    // Without an exact mark and without a date every file counts as new.
    const bool noMark = !exact.Valid && IsNoDate(job.Marks.Date);
    const qint64 markNs = exact.Valid ? exact.TimeNs : ToNs(job.Marks.Date);
    // Example: mark time T with names {a}: b at T is new, a at T is not, anything after T is new,
    // before it not. Without an exact mark a file exactly at T is not new.
    const auto isNew = [&](qint64 modified, const QString& name) {
        if (noMark || modified > markNs)
            return true;
        if (!exact.Valid || modified < markNs)
            return false;
        return std::none_of(exact.Names.begin(), exact.Names.end(),
                            [&name](const QString& n) { return SameName(n, name); });
    };

    struct Copied
    {
        qint64 Ns;
        QString Name;
    };
    QList<Copied> copied;
    qint64 earliestLeft = std::numeric_limits<qint64>::max();

    for (const TSourceFile& file : files) {
        if (cancel.Cancelled()) {
            result.Outcome = JobOutcome::Cancelled;
            return result;
        }
        // Only copying consults the mark; moving takes every file, since moved files leave the
        // folder.
        if (job.Copy && !isNew(file.ModifiedNs, file.Name))
            continue;
        const Readiness ready = WaitUntilReady(file.Path, job, cancel);
        if (ready == Readiness::Cancelled) {
            result.Outcome = JobOutcome::Cancelled;
            return result;
        }
        if (ready == Readiness::Gone)
            continue;
        if (ready == Readiness::Busy) {
            if (job.LeftBusy)
                job.LeftBusy(file.Path);
            // The earliest modification time among files left busy caps the new mark below.
            earliestLeft = qMin(earliestLeft, file.ModifiedNs);
            continue;
        }
        if (job.Copy) {
            // The writer may have changed the file while it was waited for.
            qint64 modified = file.ModifiedNs;
            if (!ModifiedNs(file.Path, &modified))
                continue;
            // A failed copy stops the run; files copied before it stay counted in Count, but no
            // mark is returned.
            if (PlaceCopy(file.Path, job.OutputPath, now(), nullptr) != PlaceResult::Placed) {
                result.Outcome = JobOutcome::CopyFailed;
                result.Path = file.Path;
                return result;
            }
            copied.append({modified, file.Name});
            ++result.Count;
        } else {
            const PlaceResult placed = PlaceMove(file.Path, job.OutputPath, now(), nullptr);
            if (placed == PlaceResult::Failed) {
                result.Outcome = JobOutcome::MoveFailed;
                result.Path = file.Path;
                return result;
            }
            if (placed == PlaceResult::SourceRemains) {
                result.Outcome = JobOutcome::RemoveDenied;
                result.Path = file.Path;
                return result;
            }
            ++result.Count;
        }
    }

    if (job.Copy && !copied.isEmpty()) {
        // The mark moves to the newest file copied, but never up to a file left for the next run:
        // that one must still count as new then.
        qint64 newest = std::numeric_limits<qint64>::min();
        // Example: copies at 5, 7 and 9 with a busy file at 8 give newest 7, so the busy file
        // stays new; with no copy before 8 there is no mark.
        for (const Copied& c : copied) {
            if (c.Ns < earliestLeft)
                newest = qMax(newest, c.Ns);
        }
        // The mark never moves back: a newest below the current mark yields none.
        if (newest != std::numeric_limits<qint64>::min() && (noMark || newest >= markNs)) {
            TFileMark mark;
            mark.Valid = true;
            mark.TimeNs = newest;
            // At the same time as the old exact mark its names are kept and the new ones added, so
            // none of them is copied again.
            if (exact.Valid && newest == exact.TimeNs)
                mark.Names = exact.Names;
            for (const Copied& c : copied) {
                if (c.Ns == newest && !mark.Names.contains(c.Name))
                    mark.Names.append(c.Name);
            }
            result.Mark = mark;
        }
    }
    return result;
}

} // namespace ov::data_monitor
