// The data monitor's engine against a PostgreSQL server the test starts on loopback: "SQL
// Database" through QPSQL in a read-only session, and "Other Database" through psqlODBC with a DSN
// of a temporary odbc.ini.

#include "data_monitor/data_monitor_engine.h"
#include "tests/data_monitor/dm_test_support.h"
#include "tests/support/pg_server.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace ov::test;
using namespace ov::test::monitor;

namespace {

// Keeps only what AddLine received since the last ClearLines, so the list RunOnce returns holds
// the lines of one run and not those of earlier engines.
class TLines : public dm::IDataMonitorView
{
public:
    void ClearLines() override { Lines.clear(); }
    void AddLine(const QString& line) override { Lines.append(line); }
    QStringList Lines;
};

// Runs once in the program folder `home` as Start does; the lines of the run.
QStringList RunOnce(const QString& home, bool* ok)
{
    // A new engine on each call reads the settings and the query file from `home` anew, so a test
    // can rewrite either between calls; `ok` must point at a bool that outlives the call.
    TLines view;
    dm::TDataMonitorEnvironment env;
    env.ProgramFolder = home;
    dm::TDataMonitorEngine engine(view, env);
    engine.LoadConfiguration();
    bool finished = false;
    // Connected before RunOnce so the finish signal cannot be missed.
    QObject::connect(&engine, &dm::TDataMonitorEngine::RunFinished, [&](bool result) {
        finished = true;
        *ok = result;
    });
    engine.RunOnce(false);
    // If the wait times out, the test fails but the lines gathered so far are still returned and
    // *ok keeps its earlier value.
    EXPECT_TRUE(WaitFor([&] { return finished; }));
    return view.Lines;
}

// Start either sets ready or stops early; GTEST_SKIP, FAIL and ASSERT return only from Start, so
// each test checks ready itself.
struct Server
{
    TPostgresServer pg;
    bool ready = false;

    void Start()
    {
        EnsureCoreApplication();
        // A server that cannot be found on the machine skips the test; any other failure to start
        // fails it.
        if (!pg.Start()) {
            if (pg.Missing())
                GTEST_SKIP() << pg.WhyNot().toStdString();
            FAIL() << pg.WhyNot().toStdString();
        }
        // The password holds ';' and '}', which separate attributes and close braced values in
        // ODBC connection strings, so both tests check that it reaches the server intact.
        ASSERT_TRUE(pg.Exec(L("create role lab login password 'p;w}x'"))) << pg.WhyNot().toStdString();
        ASSERT_TRUE(pg.Exec(L("create database lab owner lab")));
        // Run in the database lab and given to the role lab, so the monitor's login can read the
        // table and can reach the sequence that a later query tries to write.
        ASSERT_TRUE(
            pg.Exec(L("create table results(id integer, analyte text, value numeric(6,2), taken timestamp); "
                      "insert into results values (1, 'GLU', 98.50, '2024-03-15 09:00:00'), "
                      "(2, 'NA', 140.00, '2024-03-15 11:00:00'), (3, 'K', 4.10, '2024-03-16 08:00:00'); "
                      "create sequence counter; alter table results owner to lab; "
                      "alter sequence counter owner to lab"),
                    L("lab")))
            << pg.WhyNot().toStdString();
        ready = true;
    }
};

} // namespace

TEST(DataMonitorPostgres, SqlDatabaseThroughQpsqlReadOnly)
{
    Server s;
    s.Start();
    // A skip or failure inside Start only returned from Start, so the test ends here.
    if (!s.ready)
        return;
    TempProgramFolder home;
    QTemporaryDir out;
    home.Write(L("LKDataMonitor_Config.ini"), "[Main]\r\nSERVER_DRIVER=QPSQL\r\n");
    dm::TDataMonitorSettings settings;
    settings.DataSource = dm::DataSourceKind::Sql;
    // Host and port are joined by a comma in ServerName.
    settings.ServerName = s.pg.Host() + L(",") + QString::number(s.pg.Port());
    settings.DatabaseName = L("lab");
    settings.ServerId = L("lab");
    settings.ServerPassword = L("p;w}x");
    settings.OutputPath = out.path();
    WriteSettings(home.Path(), settings);
    WriteQuery(home.Path(), L("id, analyte, value"), L("results"), L("taken > ?"), L("taken"), L("DateTime"));
    {
        auto store = dm::ConfigurationStore(dm::TDataMonitorFiles(home.Path()));
        // With the mark at 10:00 on 15 March, rows 2 (11:00) and 3 (16 March) pass taken > ? and
        // row 1 (09:00) does not; numeric values print as 140 and 4.1, and the mark then moves to
        // the largest taken, 16 March 08:00.
        dm::WriteDateMark(store, QDateTime(QDate(2024, 3, 15), QTime(10, 0)));
        ASSERT_TRUE(store.Save());
    }
    bool ok = false;
    QStringList lines = RunOnce(home.Path(), &ok);
    ASSERT_TRUE(ok) << lines.join(L("\n")).toStdString();
    QStringList files = Entries(out.path());
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(OutputLines(out.filePath(files.first())), (QStringList{L("2|NA|140"), L("3|K|4.1")}));
    {
        auto store = dm::ConfigurationStore(dm::TDataMonitorFiles(home.Path()));
        EXPECT_EQ(dm::ReadMarks(store).Date, QDateTime(QDate(2024, 3, 16), QTime(8, 0)));
    }

    // The session only reads: a statement that would write fails, and the password is in no line.
    {
        auto store = dm::ConfigurationStore(dm::TDataMonitorFiles(home.Path()));
        // Clears the date mark, so the rows pass taken > ? and setval is evaluated.
        dm::WriteDateMark(store, QDateTime());
        ASSERT_TRUE(store.Save());
    }
    // setval writes to the sequence, so in the read-only session the server rejects the query, and
    // its message, which contains "read-only", is expected among the lines.
    home.Write(L("LKDataMonitor_QueryConfig"),
               "[Query]\r\nPARAMETERNAME=Comparator\r\nPARAMETERTYPE=DateTime\r\n"
               "SQL=SELECT id, setval('counter', 99) as Comparator FROM results WHERE taken > ?\r\n");
    lines = RunOnce(home.Path(), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(lines.contains(L("Query error."))) << lines.join(L("\n")).toStdString();
    EXPECT_TRUE(lines.join(L("\n")).contains(L("read-only"))) << lines.join(L("\n")).toStdString();

    // The wrong password must fail to connect without showing up in any line; the output folder
    // still holds only the first run's file.
    settings.ServerPassword = L("wrong;secret");
    WriteSettings(home.Path(), settings);
    lines = RunOnce(home.Path(), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(lines.contains(L("Cannot connect to database.")));
    EXPECT_FALSE(lines.join(L("\n")).contains(L("wrong;secret")));
    EXPECT_EQ(Entries(out.path()).size(), 1);
}

TEST(DataMonitorPostgres, OtherDatabaseThroughADsn)
{
    // The test skips where this driver library or the QODBC plugin is absent.
    const QString driver = L("/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so");
    if (!QFile::exists(driver) || !QSqlDatabase::isDriverAvailable(L("QODBC")))
        GTEST_SKIP() << "psqlODBC or QODBC is not installed";
    Server s;
    s.Start();
    if (!s.ready)
        return;
    QTemporaryDir odbc;
    {
        QFile inst(odbc.filePath(L("odbcinst.ini")));
        ASSERT_TRUE(inst.open(QIODevice::WriteOnly));
        inst.write("[PostgreSQL Unicode]\nDriver=" + driver.toUtf8() + "\n");
        QFile ini(odbc.filePath(L("odbc.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[labdsn]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" +
                  QByteArray::number(s.pg.Port()) + "\nDatabase=lab\n");
    }
    // unixODBC finds odbcinst.ini in the folder named by ODBCSYSINI and the DSN in the file named
    // by ODBCINI; the old values are kept to be put back at the end.
    const QByteArray oldSys = qgetenv("ODBCSYSINI");
    const QByteArray oldIni = qgetenv("ODBCINI");
    qputenv("ODBCSYSINI", QFile::encodeName(odbc.path()));
    qputenv("ODBCINI", QFile::encodeName(odbc.filePath(L("odbc.ini"))));

    TempProgramFolder home;
    QTemporaryDir out;
    dm::TDataMonitorSettings settings;
    settings.DataSource = dm::DataSourceKind::Other;
    settings.SystemDsn = L("labdsn");
    settings.DsnUserId = L("lab");
    settings.DsnPassword = L("p;w}x");
    settings.OutputPath = out.path();
    WriteSettings(home.Path(), settings);
    // No integer mark has been written, so all three ids pass id > ? and each line holds analyte
    // and value.
    WriteQuery(home.Path(), L("analyte,\r\nvalue"), L("results"), L("id > ?"), L("id"), L("Integer"));
    bool ok = false;
    QStringList lines = RunOnce(home.Path(), &ok);
    EXPECT_TRUE(ok) << lines.join(L("\n")).toStdString();
    const QStringList files = Entries(out.path());
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(L("^LKDM__\\d{14}\\.txt$")).match(files.first()).hasMatch());
    bool wellFormed = false;
    EXPECT_EQ(OutputLines(out.filePath(files.first()), &wellFormed),
              (QStringList{L("GLU|98.5"), L("NA|140"), L("K|4.1")}));
    EXPECT_TRUE(wellFormed);

    // A user-written string: [uid] and [pwd] quoted; a driver path is refused.
    settings.UseSystemDsn = false;
    // With UseSystemDsn off, this text is used as the whole connection string, with [uid] and
    // [pwd] filled in from DsnUserId and DsnPassword; the first run moved the integer mark to 3,
    // so no row is new.
    settings.SystemDsn = L("DSN=labdsn;UID=[uid];PWD=[pwd]");
    WriteSettings(home.Path(), settings);
    lines = RunOnce(home.Path(), &ok);
    EXPECT_TRUE(ok) << lines.join(L("\n")).toStdString();
    EXPECT_TRUE(lines.contains(L("No new data records were found."))) << lines.join(L("\n")).toStdString();
    // A string that names a driver library by path is refused, so the run ends with "Cannot
    // connect to database."
    settings.SystemDsn = L("Driver=") + driver + L(";Server=127.0.0.1;UID=[uid];PWD=[pwd]");
    WriteSettings(home.Path(), settings);
    lines = RunOnce(home.Path(), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(lines.contains(L("Cannot connect to database.")));

    // A variable whose saved value was empty is unset rather than set to an empty value.
    for (const auto& [name, old] : {std::pair{"ODBCSYSINI", oldSys}, std::pair{"ODBCINI", oldIni}}) {
        if (old.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, old);
    }
}
