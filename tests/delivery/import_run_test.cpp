// ImportFile and its journal with the real helper and the reference component: on a SQLite desktop
// database and on a private PostgreSQL server; the settling of an import under way when the program
// died; the purge with an injected clock; the rejection count; the diagnostic file.

#include "delivery/delivery_journal.h"
#include "delivery/import_database.h"
#include "delivery/import_run.h"
#include "tests/support/pg_server.h"
#include "tests/support/test_support.h"
#include "tests/tools/import_component/import_component_fixture.h"
#include "tools/qc_schema/qc_schema.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace ov::delivery;

// L converts UTF-8 literals to QString for paths, settings and expected log lines.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// TListLog keeps every log line in order, so the tests can compare the whole log at once.
class TListLog : public TDeliveryView
{
public:
    void AddLog(const QString& line) override { Lines.append(line); }
    QStringList Lines;
};

// The third line differs from the second in a single field value. Importing all three yields two
// QCResult rows and one rejection, as the tests below expect.
const QByteArray kTwoGoodOneBad = "Point|20240301080500|1|1|7|1001|2001|31|101|41|11|1|tech1|||98.5|\r\n"
                                  "Point|20240301080600|1|2|7|1001|2001|31|101|41|11|1|tech1|||99.5|\r\n"
                                  "Point|20240301080700|1|2|7|1001|2001|31|101|41|11|9|tech1|||99.5|\r\n";

class ImportRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ov::test::EnsureCoreApplication();
        install_ = home_.File(L("qc"));
        ASSERT_TRUE(QDir().mkpath(install_));
        ::chmod(QFile::encodeName(install_).constData(), 0755);
        component_ = std::make_unique<ov::test::TLoadedComponent>(install_);
        ::chmod(QFile::encodeName(install_ + L("/ComponentForImport.so")).constData(), 0755);
        db_ = home_.File(L("QCDAO.MDB"));
        QString error;
        ASSERT_TRUE(ov::test::CreateImportDatabase(db_, &error)) << error.toStdString();
        out_ = home_.File(L("out"));
        QDir().mkpath(out_);
        rec_.DisplayName = L("Sample");
        rec_.OutputPath = out_;
        // The options are pipe-separated and parsed by TImportSettings::Parse. The eighth field
        // switches the rejection purge on and the ninth gives its day count (see
        // PurgeWithAnInjectedClock).
        rec_.ImportSettings = L(".|15|0|0|1|1|0|1|60");
        env_.Listed = {rec_};
        env_.Main.StandardFormatFirstLines = {L("Point|"), L("Summary|")};
        env_.Desktop.Path = db_;
        env_.Desktop.Product = L("P");
        env_.InstallFolder = install_;
        env_.ProgramFolder = home_.Path();
        env_.HostPath = L(OV_IMPORT_HOST);
        env_.TimeOutSeconds = 30;
    }

    // Rows counts rows straight from the database file, independent of any session's connection.
    qint64 Rows(const char* table)
    {
        return ov::test::SqliteValue(db_, L("select count(*) from ") + L(table)).toLongLong();
    }

    ov::test::TempProgramFolder home_;
    QString install_, db_, out_;
    std::unique_ptr<ov::test::TLoadedComponent> component_;
    ov::transformer::TConduitRec rec_;
    TImportEnvironment env_;
};

TEST_F(ImportRunTest, ImportsAndCountsOnlyThisFilesRejections)
{
    // Rejections of other files (the service's line imports) and of excluded kinds do not count.
    ASSERT_TRUE(ov::test::SqliteExec(
        db_, L("insert into RejectionLog (FileName, ErrorID) values ('StringImport', 5)")));
    // The entries 12 and 7 are excluded from the count; the stray "x" does not stop the list from
    // being read.
    env_.Main.RejectionNotNotification = L("12,x,7");
    const QString file =
        home_.Write(L("out/a.txt"),
                    kTwoGoodOneBad + "Point|20241301080700|1|2|7|1001|2001|31|101|41|11|1|tech1|||1|\r\n");
    TImportSession session(env_);
    TListLog log;
    const TImportFileResult r = session.ImportFile(0, file, &log, false);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.NewRejections, 1); // the 13th month; the unknown temperature (12) is excluded
    EXPECT_EQ(log.Lines,
              (QStringList{L("Importing a.txt ..."),
                           L("Import completed successfully with 1 rejection log. (Database: P)")}));
    EXPECT_EQ(session.SessionRejections(), 1);
    // After success the file sits in Imported_Files, and neither journal file remains.
    EXPECT_TRUE(QFile::exists(out_ + L("/Imported_Files/a.txt")));
    EXPECT_FALSE(QFile::exists(out_ + L("/.import_journal")));
    EXPECT_FALSE(QFile::exists(out_ + L("/.delivery_journal")));
    EXPECT_EQ(Rows("QCResult"), 2);
}

// Killed between the component's commit and the move: the next run moves the file, unimported.
TEST_F(ImportRunTest, KilledBeforeTheMoveIsMovedWithoutImportingAgain)
{
    const QString file = home_.Write(L("out/a.txt"), kTwoGoodOneBad);
    {
        TImportSession session(env_);
        // A hook that returns false stands for dying after the component committed but before the
        // move. ImportFile fails and the file stays, yet its two rows are already stored.
        session.AfterImportHook = [](const QString&) { return false; };
        TListLog log;
        EXPECT_FALSE(session.ImportFile(0, file, &log, false).Ok);
    }
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(Rows("QCResult"), 2);
    TImportSession session(env_);
    TListLog log;
    // The next run recognises the committed file, moves it, writes no log line and adds no rows.
    EXPECT_TRUE(session.ImportFolder(0, out_, &log, false, {}));
    EXPECT_TRUE(log.Lines.isEmpty()) << log.Lines.join(L("\n")).toStdString();
    EXPECT_TRUE(QFile::exists(out_ + L("/Imported_Files/a.txt")));
    EXPECT_EQ(Rows("QCResult"), 2);
}

// An import under way when the program died: settled with the component's record of the id.
TEST_F(ImportRunTest, ImportUnderWaySettledWithTheComponent)
{
    ASSERT_TRUE(ov::test::SqliteExec(db_, L("update ImportExportSetting set RDFFlag = 0")));
    const QString a = home_.Write(L("out/a.txt"), kTwoGoodOneBad);
    const QString b = home_.Write(L("out/b.txt"), kTwoGoodOneBad);
    // The SHA-256 from IdentifyFile, in hex, is the file identity the journal records.
    const auto sha = [](const QString& path) { return IdentifyFile(path)->Sha256.toHex(); };
    // a: the component committed (its id is recorded); b: it did not.
    home_.Write(L("out/.import_journal"),
                "pending id-a " + sha(a) + " a.txt\npending id-b " + sha(b) + " b.txt\n");
    // Recording id-a in ImportDelivery stands for the component having committed a.
    ASSERT_TRUE(ov::test::SqliteExec(db_, L("insert into ImportDelivery (DeliveryID) values ('id-a')")));
    TImportSession session(env_);
    TListLog log;
    // a is moved without a new import, while b is imported afresh. That gives two QCResult rows
    // and two ImportDelivery ids (id-a and b's new one).
    EXPECT_TRUE(session.ImportFolder(0, out_, &log, false, {}));
    EXPECT_EQ(log.Lines,
              (QStringList{L("Importing b.txt ..."),
                           L("Import completed successfully with 1 rejection log. (Database: P)")}));
    EXPECT_EQ(QDir(out_ + L("/Imported_Files")).entryList(QDir::Files),
              (QStringList{L("a.txt"), L("b.txt")}));
    EXPECT_EQ(Rows("QCResult"), 2);
    EXPECT_EQ(Rows("ImportDelivery"), 2);
}

TEST_F(ImportRunTest, PurgeWithAnInjectedClock)
{
    // A fixed "now" of 2024-03-10 15:30 makes the cut-offs exact.
    const QDateTime now(QDate(2024, 3, 10), QTime(15, 30));
    // The four rows sit around midnight. With N = 2 the limit is 03-09 00:00, and the rows at
    // 23:59:59 and 00:00:00 go, leaving 2; so a row exactly at the limit is removed. With N = 0 or
    // 1 the limit is 03-10 00:00, and only the 09:00 row is left.
    for (const char* entered :
         {"2024-03-08 23:59:59", "2024-03-09 00:00:00", "2024-03-09 00:00:01", "2024-03-10 09:00:00"})
        ASSERT_TRUE(ov::test::SqliteExec(
            db_, L("insert into RejectionLog (EnteredDate, FileName, ErrorID) values ('%1', 'x', 1)")
                     .arg(L(entered))));
    QString error;
    TQcDatabase db;
    ASSERT_TRUE(db.OpenShared(L("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + db_));
    struct Case
    {
        const char* options;
        qint64 left;
    };
    // Option 8 off: nothing; N = 2: up to yesterday 00:00; N = 0 and N = 1 alike: up to today 00:00.
    for (const Case& c : {Case{".|15|0|0|1|1|0|0|0", 4}, Case{".|15|0|0|1|1|0|1|2", 2},
                          Case{".|15|0|0|1|1|0|1|0", 1}, Case{".|15|0|0|1|1|0|1|1", 1}}) {
        SCOPED_TRACE(c.options);
        const TImportSettings options = TImportSettings::Parse(L(c.options));
        ASSERT_TRUE(options.Valid);
        EXPECT_TRUE(PurgeOldRejections(db, options, now));
        // The shared connection is closed before counting and reopened for the next case.
        db.CloseShared();
        EXPECT_EQ(Rows("RejectionLog"), c.left);
        ASSERT_TRUE(db.OpenShared(L("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + db_));
    }
    EXPECT_EQ(PurgeLimit(TImportSettings::Parse(L(".|15|0|0|1|1|0|1|0")), now),
              QDateTime(QDate(2024, 3, 10), QTime(0, 0)));
}

TEST_F(ImportRunTest, DiagnosticFileIsRedactedAndPrivate)
{
    // DebugInternet turns on the diagnostic file lk_debug_tmp.txt in the program folder. It must
    // show the connection string line without the desktop password.
    env_.Main.DebugInternet = true;
    env_.Desktop.Password = L("desk-secret-9");
    const QString file = home_.Write(L("out/a.txt"), kTwoGoodOneBad);
    TImportSession session(env_);
    TListLog log;
    ASSERT_TRUE(session.ImportFile(0, file, &log, false).Ok) << log.Lines.join(L("\n")).toStdString();
    const QString diag = home_.File(L("lk_debug_tmp.txt"));
    const QByteArray text = ov::test::ReadAll(diag);
    EXPECT_TRUE(text.contains("Calling Import DLL started ......")) << text.toStdString();
    EXPECT_TRUE(text.contains("Connection String - ")) << text.toStdString();
    EXPECT_FALSE(text.contains("desk-secret-9")) << text.toStdString();
    // The file must be neither readable nor writable by others, nor writable by its group.
    EXPECT_EQ(QFileInfo(diag).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::WriteGroup),
              QFile::Permissions());
}

TEST_F(ImportRunTest, NotConfiguredAndInvalidOptions)
{
    struct Case
    {
        const char* options;
        bool configured;
    };
    // A "," as the first field is also accepted. Out-of-range second (1441) or ninth (181) fields,
    // an empty string and a string of eight fields are all rejected.
    for (const Case& c :
         {Case{",|15|1|1|1|1|0|1|60", true}, Case{".|1441|0|0|1|1|0|1|60", false},
          Case{".|15|0|0|1|1|0|1|181", false}, Case{"", false}, Case{".|15|0|0|1|1|0|1", false}}) {
        SCOPED_TRACE(c.options);
        rec_.ImportSettings = L(c.options);
        EXPECT_EQ(ImportConfigured(rec_, env_.Desktop), c.configured);
    }
    // Without the desktop database the import server set must be complete.
    rec_.ImportSettings = L(".|15|0|0|1|1|0|1|60");
    // Without a desktop database, the import server fields of the record are needed, and rec_
    // leaves them empty.
    EXPECT_FALSE(ImportConfigured(rec_, TDesktopDatabase{}));
    env_.Listed = {rec_};
    // A listed record with invalid options makes ImportFile log the configuration message, fail,
    // and leave the file in place.
    env_.Listed[0].ImportSettings = L(".|1441|0|0|1|1|0|1|60");
    const QString file = home_.Write(L("out/a.txt"), kTwoGoodOneBad);
    TImportSession session(env_);
    TListLog log;
    EXPECT_FALSE(session.ImportFile(0, file, &log, false).Ok);
    EXPECT_EQ(log.Lines,
              QStringList{L("Import Database or Import Settings have not been configured correctly.")});
    EXPECT_TRUE(QFile::exists(file));
}

// The import on a server database: PostgreSQL through form B, the label server - database.
TEST_F(ImportRunTest, ImportsIntoPostgreSQL)
{
    ov::test::TPostgresServer pg;
    // The test is skipped only when PostgreSQL is not installed. Any other start failure fails it.
    if (!pg.Start()) {
        if (pg.Missing())
            GTEST_SKIP() << pg.WhyNot().toStdString();
        FAIL() << pg.WhyNot().toStdString();
    }
    ASSERT_TRUE(pg.Exec(L("create role qc login password 'pg-pw-77'")));
    ASSERT_TRUE(pg.Exec(L("create database qcdb owner qc")));
    {
        // The schema is built through a separately named connection. It is closed inside this
        // scope and removed after it, so no handle to it remains while the session opens its own.
        QSqlDatabase db = QSqlDatabase::addDatabase(L("QPSQL"), L("pg_setup"));
        db.setHostName(pg.Host());
        db.setPort(pg.Port());
        db.setDatabaseName(L("qcdb"));
        db.setUserName(L("qc"));
        db.setPassword(L("pg-pw-77"));
        ASSERT_TRUE(db.open());
        QString error;
        ASSERT_TRUE(ov::tools::CreateQcSchema(db, true, &error)) << error.toStdString();
        QSqlQuery q(db);
        // The reference rows use the ids that appear in kTwoGoodOneBad's lines, so the two good
        // lines find their lab, lot, analyte and test.
        for (const char* s :
             {"insert into Lab (LabID, LabName) values (7, 'Lab 7')",
              "insert into Lot (LotID, LotName, Levels) values ('1001', 'Lot', 3)",
              "insert into Analyte (AnalyteID) values (2001)", "insert into Method (MethodID) values (31)",
              "insert into Instrument (InstrumentID) values (101)",
              "insert into Reagent (ReagentID) values (41)", "insert into Unit (UnitID) values (11)",
              "insert into Temperature (TemperatureID) values (1)",
              "insert into Test (TestID, AnalyteID, InstrumentID, MethodID, ReagentID, TemperatureID, "
              "UnitID) "
              "values (1, 2001, 101, 31, 41, 1, 11)"})
            ASSERT_TRUE(q.exec(L(s))) << s;
        db.close();
    }
    QSqlDatabase::removeDatabase(L("pg_setup"));
    // The ini file beside the library sets SERVER_DRIVER to QPSQL, the same driver given to the
    // environment below.
    home_.Write(L("qc/ComponentForImport.ini"), "[Database]\r\nSERVER_DRIVER=QPSQL\r\n");
    // Clearing Desktop makes the session use the listed record's import server fields. The server
    // is given as "host,port".
    env_.Desktop = {};
    env_.DatabaseSettings.ServerDriver = L("QPSQL");
    env_.Listed[0].QCHarborServerImport = QStringLiteral("%1,%2").arg(pg.Host()).arg(pg.Port());
    env_.Listed[0].QCHarborDatabaseImport = L("qcdb");
    env_.Listed[0].QCHarborIDImport = L("qc");
    env_.Listed[0].QCHarborPasswordImport = L("pg-pw-77");
    const QString file = home_.Write(L("out/a.txt"), kTwoGoodOneBad);
    TImportSession session(env_);
    TListLog log;
    ASSERT_TRUE(session.ImportFile(0, file, &log, false).Ok) << log.Lines.join(L("\n")).toStdString();
    // On a server database the log label reads "host,port - database" in place of the desktop
    // product name.
    EXPECT_EQ(log.Lines.value(1),
              QStringLiteral("Import completed successfully with 1 rejection log. (Database: %1,%2 - qcdb)")
                  .arg(pg.Host())
                  .arg(pg.Port()));
}

} // namespace
