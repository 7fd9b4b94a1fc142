// The data monitor's engine against real SQLite files and real folders: the runs, the marks, the
// output files, the re-filter, the refusals, cancelling and the schedule.

#include "data_monitor/data_monitor_engine.h"
#include "tests/data_monitor/dm_test_support.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

using namespace ov::test;
using namespace ov::test::monitor;

namespace {

class TLines : public dm::IDataMonitorView
{
public:
    void ClearLines() override { Lines.clear(); }
    void AddLine(const QString& line) override
    {
        Lines.append(line);
        All.append(line);
    }
    QStringList Lines; // of the last run
    QStringList All;   // since the start
};

// A program folder, an output folder and an engine on them.
struct Monitor
{
    QTemporaryDir home;
    QTemporaryDir out;
    TLines view;
    dm::TDataMonitorEnvironment env;
    std::unique_ptr<dm::TDataMonitorEngine> engine;
    dm::TDataMonitorSettings settings;
    QDateTime fixedNow;

    Monitor()
    {
        EnsureCoreApplication();
        settings.DataSource = dm::DataSourceKind::Access;
        settings.AccessDbFile = home.filePath(L("source.db"));
        settings.OutputPath = out.path();
        env.ProgramFolder = home.path();
        env.BusyLimitMs = 300;
        env.BusyStepMs = 50;
        env.SettleMs = 0;
    }

    QString Source() const { return settings.AccessDbFile; }

    dm::TDataMonitorEngine& Engine()
    {
        if (!engine) {
            if (fixedNow.isValid())
                env.Now = [this] { return fixedNow; };
            engine = std::make_unique<dm::TDataMonitorEngine>(view, env);
        }
        return *engine;
    }

    // Saves the settings, loads everything as the program does and runs once.
    bool Run()
    {
        WriteSettings(home.path(), settings);
        auto& e = Engine();
        e.LoadConfiguration();
        bool finished = false;
        bool ok = false;
        const auto c = QObject::connect(&e, &dm::TDataMonitorEngine::RunFinished, [&](bool result) {
            finished = true;
            ok = result;
        });
        e.RunOnce(false);
        EXPECT_TRUE(WaitFor([&] { return finished; }, 60000));
        QObject::disconnect(c);
        return ok;
    }

    dm::TMarks Marks() const
    {
        auto store = dm::ConfigurationStore(dm::TDataMonitorFiles(home.path()));
        return dm::ReadMarks(store);
    }
    dm::TLastFound LastFound() const
    {
        auto store = dm::ConfigurationStore(dm::TDataMonitorFiles(home.path()));
        return dm::ReadLastFound(store);
    }
    void SetDateMark(const QDateTime& t)
    {
        auto store = dm::ConfigurationStore(dm::TDataMonitorFiles(home.path()));
        dm::WriteDateMark(store, t);
        ASSERT_TRUE(store.Save());
    }
    QStringList OutputFiles() const { return Entries(out.path()); }
};

QDateTime At(const char* text)
{
    return QDateTime::fromString(L(text), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

const QString kSamples = L("create table samples(id integer, name text, taken text)");

} // namespace

// QSQLITE would bind a date-time as "2024-03-15T10:00:00.000", which sorts above the text time
// "2024-03-15 11:00:00": the rows later on the mark's day must still come.
TEST(DataMonitorEngine, SqliteTextTimesGiveTheRowsOfTheMarksDay)
{
    Monitor m;
    ASSERT_TRUE(
        SqliteExec(m.Source(), {kSamples, L("insert into samples values (1, 'a', '2024-03-15 09:00:00')"),
                                L("insert into samples values (2, 'b', '2024-03-15 11:00:00')"),
                                L("insert into samples values (3, 'c', '2024-03-15T12:30:00')"),
                                L("insert into samples values (4, 'd', '2024-03-16 08:00:00')")}));
    WriteQuery(m.home.path(), L("id,\r\nname"), L("samples"), L("taken > ?"), L("taken"), L("DateTime"));
    m.SetDateMark(At("2024-03-15 10:00:00"));

    ASSERT_TRUE(m.Run()) << m.view.Lines.join(L("\n")).toStdString();
    EXPECT_EQ(m.view.Lines.last(), L("3 new data record(s) have been retrieved and saved to output path."));
    ASSERT_EQ(m.OutputFiles().size(), 1);
    const QString name = m.OutputFiles().first();
    EXPECT_TRUE(QRegularExpression(L("^LKDM__\\d{14}\\.txt$")).match(name).hasMatch()) << name.toStdString();
    bool wellFormed = false;
    EXPECT_EQ(OutputLines(m.out.filePath(name), &wellFormed), (QStringList{L("2|b"), L("3|c"), L("4|d")}));
    EXPECT_TRUE(wellFormed);
    EXPECT_EQ(m.Marks().Date, At("2024-03-16 08:00:00"));
    EXPECT_EQ(m.LastFound().Number, 3);
    EXPECT_EQ(m.Engine().LastOutcome(), dm::RunOutcome::Completed);

    // Nothing new: no file, the mark stays; the last result is reported first.
    ASSERT_TRUE(m.Run());
    EXPECT_TRUE(m.view.Lines.first().startsWith(L("Last data found: 3 data record(s) retrieved at ")));
    EXPECT_TRUE(m.view.Lines.contains(L("No new data records were found.")));
    EXPECT_EQ(m.OutputFiles().size(), 1);
    EXPECT_EQ(m.Marks().Date, At("2024-03-16 08:00:00"));
    // The source was opened read-only: nothing beside it was created.
    EXPECT_EQ(Entries(m.home.path()).filter(L("source.db")), QStringList{L("source.db")});
}

// A date mark of none binds as day 0: the first run finds every row.
TEST(DataMonitorEngine, NoMarkFindsEveryRow)
{
    Monitor m;
    ASSERT_TRUE(
        SqliteExec(m.Source(), {kSamples, L("insert into samples values (1, 'a', '1990-01-01 00:00:00')"),
                                L("insert into samples values (2, 'b', '2030-01-01 00:00:00')")}));
    WriteQuery(m.home.path(), L("id, name"), L("samples"), L("taken > ?"), L("taken"), L("DateTime"));
    ASSERT_TRUE(m.Run());
    ASSERT_EQ(m.OutputFiles().size(), 1);
    EXPECT_EQ(OutputLines(m.out.filePath(m.OutputFiles().first())), (QStringList{L("1|a"), L("2|b")}));
}

// The re-filter keeps records at exactly a midnight mark and drops records at a mark with a time
// of day; db_do_not_filter_again turns it off.
TEST(DataMonitorEngine, RefilterAtMidnightAndAtATimeOfDay)
{
    struct Case
    {
        const char* mark;
        bool noRefilterFile;
        QStringList ids;
    };
    const QList<Case> cases{
        {"2024-03-15 00:00:00", false, {L("2"), L("3"), L("4")}},
        {"2024-03-15 10:00:00", false, {L("4")}},
        {"2024-03-15 10:00:00", true, {L("1"), L("2"), L("3"), L("4")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mark);
        Monitor m;
        ASSERT_TRUE(
            SqliteExec(m.Source(), {kSamples, L("insert into samples values (1, 'a', '2024-03-14 12:00:00')"),
                                    L("insert into samples values (2, 'b', '2024-03-15 00:00:00')"),
                                    L("insert into samples values (3, 'c', '2024-03-15 10:00:00')"),
                                    L("insert into samples values (4, 'd', '2024-03-15 11:00:00')")}));
        // The where part lets every row through: only the re-filter decides.
        WriteQuery(m.home.path(), L("id"), L("samples"), L("? is not null"), L("taken"), L("DateTime"));
        m.SetDateMark(At(c.mark));
        if (c.noRefilterFile) {
            ASSERT_TRUE(QFile(m.home.filePath(L("db_do_not_filter_again"))).open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(m.Run());
        ASSERT_EQ(m.OutputFiles().size(), 1);
        EXPECT_EQ(OutputLines(m.out.filePath(m.OutputFiles().first())), c.ids);
    }
}

// The marks of the other types, the fields' text and the lines that are dropped.
TEST(DataMonitorEngine, MarksByTypeAndLineText)
{
    struct Case
    {
        const char* type;
        QStringList statements;
        QStringList lines;
        std::function<void(const dm::TMarks&)> mark;
    };
    const QList<Case> cases{
        // Negative integers never move the mark above 0.
        {"Integer",
         {L("create table t(v integer, a text)"), L("insert into t values (-5, 'x')"),
          L("insert into t values (-2, 'y')")},
         {L("x"), L("y")},
         [](const dm::TMarks& marks) { EXPECT_EQ(marks.Integer, 0); }},
        // Numbers in the plain form whatever the locale; the mark is the largest value.
        {"Double",
         {L("create table t(v real, a real)"), L("insert into t values (1.5, 98.5)"),
          L("insert into t values (7.25, -0.125)")},
         {L("98.5"), L("-0.125")},
         [](const dm::TMarks& marks) { EXPECT_DOUBLE_EQ(marks.Double, 7.25); }},
        // Line breaks and "|" inside a field become one blank each; a line of one empty field is
        // dropped, two empty fields give "|".
        {"String",
         {L("create table t(v text, a text, b text)"), L("insert into t values ('b', 'x\r\ny\rz\nw|v', 'q')"),
          L("insert into t values ('C', '', null)"), L("insert into t values ('a', 'only', null)")},
         {L("x y z w v|q"), L("|"), L("only|")},
         [](const dm::TMarks& marks) { EXPECT_EQ(marks.String, L("b")); }},
        // NULL and unreadable comparators are written but give no mark.
        {"DateTime",
         {L("create table t(v text, a text)"), L("insert into t values (null, 'n')"),
          L("insert into t values ('garbage', 'g')"), L("insert into t values ('2024-05-01 00:00:00', 'd')")},
         {L("n"), L("g"), L("d")},
         [](const dm::TMarks& marks) { EXPECT_EQ(marks.Date, QDateTime(QDate(2024, 5, 1), QTime(0, 0))); }},
        // A type text in the wrong case binds nothing and moves no mark.
        {"datetime",
         {L("create table t(v text, a text)"), L("insert into t values ('2024-01-01 00:00:00', 'x')")},
         {L("x")},
         [](const dm::TMarks& marks) { EXPECT_TRUE(dm::IsNoDate(marks.Date)); }},
    };
    const QLocale old;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Monitor m;
        ASSERT_TRUE(SqliteExec(m.Source(), c.statements));
        // The bad-case type is supplied in a ready-made Query section (the editor would not write it).
        const QString type = QString::fromUtf8(c.type);
        const QString where = type == L("datetime")   ? QString()
                              : type == L("DateTime") ? L(" WHERE ? is not null")
                                                      : L(" WHERE v > ?");
        const QString sql = L("SELECT a") + (c.statements.first().contains(L(" b ")) ? L(", b") : QString()) +
                            L(", v as Comparator FROM t") + where;
        QFile query(dm::TDataMonitorFiles(m.home.path()).QueryConfiguration());
        ASSERT_TRUE(query.open(QIODevice::WriteOnly));
        query.write("[Query]\r\nPARAMETERNAME=Comparator\r\nPARAMETERDISPLAYNAME=v\r\nPARAMETERTYPE=" +
                    QByteArray(c.type) + "\r\nSQL=" + sql.toUtf8() + "\r\n");
        query.close();
        if (QString::fromUtf8(c.type) == L("Integer") || QString::fromUtf8(c.type) == L("Double")) {
            // A mark below every value.
            auto store = dm::ConfigurationStore(dm::TDataMonitorFiles(m.home.path()));
            store.WriteString(dm::kMainSection, L("LAST_RETRIEVED_INTEGER"), L("-100"));
            store.WriteString(dm::kMainSection, L("LAST_RETRIEVED_DOUBLE"), L("-100"));
            ASSERT_TRUE(store.Save());
        }
        ASSERT_TRUE(m.Run()) << m.view.Lines.join(L("\n")).toStdString();
        ASSERT_EQ(m.OutputFiles().size(), 1);
        EXPECT_EQ(OutputLines(m.out.filePath(m.OutputFiles().first())), c.lines);
        c.mark(m.Marks());
    }
    QLocale::setDefault(old);
}

TEST(DataMonitorEngine, OnlyTheComparatorColumnGivesNoLines)
{
    Monitor m;
    ASSERT_TRUE(SqliteExec(m.Source(), {L("create table t(v integer)"), L("insert into t values (5)")}));
    WriteQuery(m.home.path(), L("v as x"), L("t"), L("v > ?"), L("v"), L("Integer"));
    // "SELECT v as x, v as Comparator": make the select list the comparator only.
    QFile query(dm::TDataMonitorFiles(m.home.path()).QueryConfiguration());
    ASSERT_TRUE(query.open(QIODevice::WriteOnly));
    query.write("[Query]\r\nPARAMETERNAME=Comparator\r\nPARAMETERTYPE=Integer\r\n"
                "SQL=SELECT v as comparator FROM t WHERE v > ?\r\n");
    query.close();
    ASSERT_TRUE(m.Run());
    EXPECT_EQ(m.view.Lines.last(), L("No new data records were found."));
    EXPECT_TRUE(m.OutputFiles().isEmpty());
    EXPECT_EQ(m.Marks().Integer, 0);
}

// Refused settings, queries and sources: the message, no output, no mark.
TEST(DataMonitorEngine, RefusalsAndFailures)
{
    struct Case
    {
        const char* name;
        std::function<void(Monitor&)> prepare;
        QStringList expected; // the last lines
        dm::RunOutcome outcome;
    };
    const auto goodQuery = [](Monitor& m) {
        WriteQuery(m.home.path(), L("id"), L("samples"), L("taken > ?"), L("taken"), L("DateTime"));
    };
    const auto rawQuery = [](Monitor& m, const QByteArray& sql) {
        QFile query(dm::TDataMonitorFiles(m.home.path()).QueryConfiguration());
        ASSERT_TRUE(query.open(QIODevice::WriteOnly));
        query.write("[Query]\r\nPARAMETERNAME=Comparator\r\nPARAMETERTYPE=Integer\r\nSQL=" + sql + "\r\n");
    };
    const QList<Case> cases{
        {"missing output path",
         [&](Monitor& m) {
             goodQuery(m);
             m.settings.OutputPath = m.out.filePath(L("missing"));
         },
         {L("Invalid Output Path or Output Path does not exist.")},
         dm::RunOutcome::ValidationFailed},
        {"root as output path",
         [&](Monitor& m) {
             goodQuery(m);
             m.settings.OutputPath = L("/");
         },
         {L("Invalid Output Path or Output Path does not exist.")},
         dm::RunOutcome::ValidationFailed},
        {"missing database file",
         [&](Monitor& m) {
             goodQuery(m);
             m.settings.AccessDbFile = m.home.filePath(L("none.db"));
         },
         {L("Access database file does not exist.")},
         dm::RunOutcome::ValidationFailed},
        {"not a database",
         [&](Monitor& m) {
             goodQuery(m);
             QFile f(m.Source());
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(4096, 'x'));
         },
         {L("Cannot connect to database.")},
         dm::RunOutcome::Failed},
        {"no query configuration",
         [](Monitor&) {},
         {L("The selected Data Source requires a Query Configuration file, which could not be found.")},
         dm::RunOutcome::Failed},
        {"not a select",
         [&](Monitor& m) { rawQuery(m, "delete from samples"); },
         {L("Invalid query defined in Query Configuration file.")},
         dm::RunOutcome::Failed},
        {"a second statement",
         [&](Monitor& m) { rawQuery(m, "SELECT id FROM samples; DELETE FROM samples"); },
         {L("Invalid query defined in Query Configuration file.")},
         dm::RunOutcome::Failed},
        {"select into",
         [&](Monitor& m) { rawQuery(m, "SELECT id INTO copy FROM samples"); },
         {L("Invalid query defined in Query Configuration file.")},
         dm::RunOutcome::Failed},
        {"query error",
         [&](Monitor& m) { rawQuery(m, "SELECT nothing FROM nowhere WHERE x > ?"); },
         {L("Query error.")},
         dm::RunOutcome::Failed},
        {"folder is the output",
         [&](Monitor& m) {
             m.settings.DataSource = dm::DataSourceKind::FileFolder;
             m.settings.FileFolder = m.out.path() + L("/");
         },
         {L("Output Path and File Folder must be different.")},
         dm::RunOutcome::ValidationFailed},
        {"missing folder",
         [&](Monitor& m) {
             m.settings.DataSource = dm::DataSourceKind::FileFolder;
             m.settings.FileFolder = m.home.filePath(L("nothing"));
         },
         {L("Invalid File Folder or File Folder does not exist.")},
         dm::RunOutcome::ValidationFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Monitor m;
        ASSERT_TRUE(SqliteExec(m.Source(),
                               {kSamples, L("insert into samples values (1, 'a', '2024-01-01 00:00:00')")}));
        c.prepare(m);
        EXPECT_FALSE(m.Run());
        EXPECT_EQ(m.Engine().LastOutcome(), c.outcome);
        ASSERT_GE(m.view.Lines.size(), c.expected.size() + 1);
        const int at = m.view.Lines.indexOf(c.expected.first());
        EXPECT_GE(at, 1) << m.view.Lines.join(L("\n")).toStdString();
        EXPECT_TRUE(m.view.Lines.at(0).startsWith(L("Processing ")));
        EXPECT_TRUE(m.OutputFiles().isEmpty());
        EXPECT_EQ(m.LastFound().Number, 0);
    }
}

// Two runs within one second: the second file takes the 18-digit name, the third adds "-1".
TEST(DataMonitorEngine, ATakenOutputNameGoesOnToTheNext)
{
    Monitor m;
    m.fixedNow = At("2024-05-06 07:08:09").addMSecs(42);
    ASSERT_TRUE(SqliteExec(m.Source(), {L("create table t(v integer, a text)")}));
    WriteQuery(m.home.path(), L("a"), L("t"), L("v > ?"), L("v"), L("Integer"));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(SqliteExec(m.Source(), {QStringLiteral("insert into t values (%1, 'r%1')").arg(i)}));
        ASSERT_TRUE(m.Run());
    }
    EXPECT_EQ(m.OutputFiles(),
              (QStringList{L("LKDM_202405060708090042-1.txt"), L("LKDM_202405060708090042.txt"),
                           L("LKDM__20240506070809.txt")}));
    EXPECT_EQ(OutputLines(m.out.filePath(L("LKDM_202405060708090042-1.txt"))), QStringList{L("r3")});
    EXPECT_EQ(AllEntries(m.out.path()).size(), 3); // no hidden leftovers
}

// Stop in the middle of the walk: "Process canceled.", monitoring ends, nothing is written and the
// mark stays.
TEST(DataMonitorEngine, StopDuringTheWalkCancels)
{
    Monitor m;
    ASSERT_TRUE(SqliteExec(
        m.Source(), {L("create table t(v integer, a text)"),
                     L("with recursive n(i) as (select 1 union all select i + 1 from n where i < 1500000) "
                       "insert into t select i, 'row ' || i from n")}));
    WriteQuery(m.home.path(), L("a, v * 2 as w"), L("t"), L("v > ?"), L("v"), L("Integer"));
    WriteSettings(m.home.path(), m.settings);
    auto& e = m.Engine();
    e.LoadConfiguration();
    bool finished = false;
    QObject::connect(&e, &dm::TDataMonitorEngine::RunFinished, [&] { finished = true; });
    e.Start();
    // The hidden output file exists once the walk has written lines.
    ASSERT_TRUE(WaitFor([&] { return !AllEntries(m.out.path()).isEmpty() || finished; }));
    ASSERT_FALSE(finished) << "the walk ended before Stop";
    EXPECT_EQ(e.State(), dm::MonitorState::Processing);
    e.Stop();
    ASSERT_TRUE(WaitFor([&] { return finished; }));
    EXPECT_EQ(e.LastOutcome(), dm::RunOutcome::Cancelled);
    EXPECT_EQ(m.view.Lines.mid(m.view.Lines.size() - 2),
              (QStringList{L("Process canceled."), L("Data Monitor stopped.")}));
    EXPECT_EQ(e.State(), dm::MonitorState::Idle);
    EXPECT_FALSE(e.IsMonitoring());
    EXPECT_TRUE(WaitFor([&] { return AllEntries(m.out.path()).isEmpty(); }, 5000));
    EXPECT_EQ(m.Marks().Integer, 0);
}

// Start, a scheduled run one second after the end of the first, Stop between runs.
TEST(DataMonitorEngine, ScheduleRepeatsUntilStop)
{
    Monitor m;
    m.settings.ScheduleValue = 1;
    m.settings.ScheduleUnit = dm::ScheduleTimeUnit::Seconds;
    ASSERT_TRUE(SqliteExec(m.Source(),
                           {L("create table t(v integer, a text)"), L("insert into t values (1, 'one')")}));
    WriteQuery(m.home.path(), L("a"), L("t"), L("v > ?"), L("v"), L("Integer"));
    WriteSettings(m.home.path(), m.settings);
    auto& e = m.Engine();
    e.LoadConfiguration();
    int runs = 0;
    QObject::connect(&e, &dm::TDataMonitorEngine::RunFinished, [&] { ++runs; });
    e.Start();
    ASSERT_TRUE(WaitFor([&] { return runs == 1; }));
    EXPECT_EQ(e.State(), dm::MonitorState::Running);
    EXPECT_TRUE(m.view.Lines.last().startsWith(L("The next data process will start at ")));
    ASSERT_TRUE(SqliteExec(m.Source(), {L("insert into t values (2, 'two')")}));
    ASSERT_TRUE(WaitFor([&] { return m.OutputFiles().size() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return runs >= 2 && e.State() == dm::MonitorState::Running; }));
    e.Stop();
    EXPECT_EQ(m.view.Lines.last(), L("Data Monitor stopped."));
    EXPECT_EQ(e.State(), dm::MonitorState::Idle);
    const int after = runs;
    // No further runs once stopped (the interval is one second).
    QElapsedTimer t;
    t.start();
    WaitFor([&] { return t.elapsed() > 1500; }, 3000);
    EXPECT_EQ(runs, after);
    EXPECT_EQ(m.Marks().Integer, 2);
}

// ---- File Folder ----------------------------------------------------------------------------

namespace {

void WriteFileAt(const QString& path, const QByteArray& bytes, qint64 sec, long nsec)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

// Copy mode: files modified within the same second as the mark are still copied once; a changed
// file is copied again under a new name; nothing is overwritten.
TEST(DataMonitorEngine, FolderCopyKeepsFilesOfTheMarksSecond)
{
    Monitor m;
    QTemporaryDir source;
    m.settings.DataSource = dm::DataSourceKind::FileFolder;
    m.settings.FileFolder = source.path();
    m.settings.FileFilter = L("*.txt");
    m.settings.FileCopy = true;
    const qint64 t0 = 1710000000; // an even second
    WriteFileAt(source.filePath(L("a.txt")), "A", t0, 500000000);
    WriteFileAt(source.filePath(L("b.txt")), "B", t0, 500000000);
    WriteFileAt(source.filePath(L("skip.dat")), "S", t0, 0);
    ASSERT_TRUE(m.Run()) << m.view.Lines.join(L("\n")).toStdString();
    EXPECT_EQ(m.view.Lines.last(), L("2 data file(s) have been copied to output path."));
    EXPECT_EQ(m.OutputFiles(), (QStringList{L("a.txt"), L("b.txt")}));
    EXPECT_EQ(m.Marks().Date, QDateTime::fromSecsSinceEpoch(t0));

    // Another file of the same instant arrives later: it is new; the copied ones are not.
    WriteFileAt(source.filePath(L("c.txt")), "C", t0, 500000000);
    WriteFileAt(source.filePath(L("d.txt")), "D", t0, 100000000); // older than the mark
    ASSERT_TRUE(m.Run());
    EXPECT_EQ(m.view.Lines.last(), L("1 data file(s) have been copied to output path."));
    EXPECT_EQ(m.OutputFiles(), (QStringList{L("a.txt"), L("b.txt"), L("c.txt")}));

    ASSERT_TRUE(m.Run());
    EXPECT_EQ(m.view.Lines.last(), L("No new data files were found."));

    // a.txt changes: copied again, beside the first copy.
    WriteFileAt(source.filePath(L("a.txt")), "A2", t0 + 10, 0);
    ASSERT_TRUE(m.Run());
    const QStringList files = m.OutputFiles();
    ASSERT_EQ(files.size(), 4);
    const QString again = files.filter(QRegularExpression(L("^a_LKDM_\\d{14}\\.txt$"))).value(0);
    ASSERT_FALSE(again.isEmpty()) << files.join(L(" ")).toStdString();
    EXPECT_EQ(ReadAll(m.out.filePath(again)), "A2");
    EXPECT_EQ(ReadAll(m.out.filePath(L("a.txt"))), "A");
    EXPECT_EQ(AllEntries(source.path()).size(), 5); // copies leave the sources
}

// Move mode: every matching file moves (a taken name goes on to the next), a busy file is left for
// the next run, hidden files are not taken.
TEST(DataMonitorEngine, FolderMoveTakesEverythingButBusyFiles)
{
    Monitor m;
    QTemporaryDir source;
    m.settings.DataSource = dm::DataSourceKind::FileFolder;
    m.settings.FileFolder = source.path();
    WriteFileAt(source.filePath(L("x.txt")), "new x", 1710000000, 0);
    WriteFileAt(source.filePath(L("Résumé ü.txt")), "accented", 1710000002, 0);
    WriteFileAt(source.filePath(L(".hidden")), "h", 1710000000, 0);
    WriteFileAt(m.out.filePath(L("x.txt")), "old x", 1700000000, 0);
    QFile busy(source.filePath(L("busy.txt")));
    ASSERT_TRUE(busy.open(QIODevice::WriteOnly));
    busy.write("partial");
    busy.flush();

    ASSERT_TRUE(m.Run()) << m.view.Lines.join(L("\n")).toStdString();
    EXPECT_TRUE(m.view.Lines.contains(L("File still in use, left for the next run: ") +
                                      source.filePath(L("busy.txt"))))
        << m.view.Lines.join(L("\n")).toStdString();
    EXPECT_EQ(m.view.Lines.last(), L("2 data file(s) have been retrieved and saved to output path."));
    EXPECT_EQ(AllEntries(source.path()), (QStringList{L(".hidden"), L("busy.txt")}));
    EXPECT_EQ(ReadAll(m.out.filePath(L("x.txt"))), "old x");
    EXPECT_EQ(ReadAll(m.out.filePath(L("Résumé ü.txt"))), "accented");
    const QStringList moved = m.OutputFiles().filter(QRegularExpression(L("^x_LKDM_\\d{14}\\.txt$")));
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(ReadAll(m.out.filePath(moved.first())), "new x");

    busy.write(" done");
    busy.close();
    ASSERT_TRUE(m.Run());
    EXPECT_EQ(m.view.Lines.last(), L("1 data file(s) have been retrieved and saved to output path."));
    EXPECT_EQ(ReadAll(m.out.filePath(L("busy.txt"))), "partial done");
    EXPECT_EQ(m.LastFound().Number, 1);
}

// 10,000 files in one run, moved without a loss.
TEST(DataMonitorEngine, FolderMoveOfTenThousandFiles)
{
    Monitor m;
    QTemporaryDir source;
    m.settings.DataSource = dm::DataSourceKind::FileFolder;
    m.settings.FileFolder = source.path();
    for (int i = 0; i < 10000; ++i) {
        QFile f(source.filePath(QStringLiteral("r%1.txt").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(i));
    }
    ASSERT_TRUE(m.Run()) << m.view.Lines.join(L("\n")).toStdString();
    EXPECT_EQ(m.view.Lines.last(), L("10000 data file(s) have been retrieved and saved to output path."));
    EXPECT_TRUE(AllEntries(source.path()).isEmpty());
    EXPECT_EQ(m.OutputFiles().size(), 10000);
    EXPECT_EQ(ReadAll(m.out.filePath(L("r9999.txt"))), "9999");
}

// A source folder on another file system (tmpfs): each file is copied complete under a hidden
// name, renamed in, and only then removed from the source.
TEST(DataMonitorEngine, FolderMoveAcrossFileSystems)
{
    if (!QFileInfo(L("/dev/shm")).isDir())
        GTEST_SKIP() << "no /dev/shm";
    Monitor m;
    QTemporaryDir source(L("/dev/shm/dm_test_XXXXXX"));
    ASSERT_TRUE(source.isValid());
    struct stat a = {};
    struct stat b = {};
    ASSERT_EQ(::stat(QFile::encodeName(source.path()).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(m.out.path()).constData(), &b), 0);
    if (a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm is on the file system of the output folder";
    m.settings.DataSource = dm::DataSourceKind::FileFolder;
    m.settings.FileFolder = source.path();
    WriteFileAt(source.filePath(L("far.txt")), QByteArray(300000, 'f'), 1710000000, 0);
    WriteFileAt(m.out.filePath(L("far.txt")), "taken", 1700000000, 0);
    ASSERT_TRUE(m.Run()) << m.view.Lines.join(L("\n")).toStdString();
    EXPECT_TRUE(AllEntries(source.path()).isEmpty());
    EXPECT_EQ(ReadAll(m.out.filePath(L("far.txt"))), "taken");
    const QStringList moved = m.OutputFiles().filter(QRegularExpression(L("^far_LKDM_\\d{14}\\.txt$")));
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(ReadAll(m.out.filePath(moved.first())), QByteArray(300000, 'f'));
    EXPECT_EQ(AllEntries(m.out.path()).size(), 2); // no hidden copy left
}
