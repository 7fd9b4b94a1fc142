// The reference import component through its C interface: file and line imports on real SQLite
// files, the import options, rejections, transactions, the delivery id, refused strings and a
// locked database.

#include "tests/tools/import_component/import_component_fixture.h"

#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using ov::test::kGoodLine;
using ov::test::SqliteExec;
using ov::test::SqliteValue;

// Each test gets its own temporary folder holding an empty "install" folder for the loaded
// component and a newly created import database. It also gets one instance connected to that
// database, which TearDown destroys.
class ImportComponentTest : public ::testing::Test
{
protected:
    // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body. Every test can
    // therefore count on a loaded component, an existing database and a connected c_.
    void SetUp() override
    {
        ov::test::EnsureCoreApplication();
        ASSERT_TRUE(dir_.isValid());
        install_ = dir_.filePath(QStringLiteral("install"));
        ASSERT_TRUE(QDir().mkpath(install_));
        // The component is given install_ as its folder; the locked-database test writes
        // ComponentForImport.ini there before it creates a second instance.
        component_ = std::make_unique<ov::test::TLoadedComponent>(install_);
        ASSERT_TRUE(component_->Loaded());
        // The file has this name but is an SQLite database: CreateImportDatabase builds it, and
        // SqliteValue and the QSQLITE driver read it.
        db_ = dir_.filePath(QStringLiteral("QCDAO.MDB"));
        QString error;
        ASSERT_TRUE(ov::test::CreateImportDatabase(db_, &error)) << error.toStdString();
        c_ = component_->Create();
        ASSERT_NE(c_, nullptr);
        // 0 means the connection string was accepted; on failure the instance's LastError text is
        // printed with the assertion.
        ASSERT_EQ(component_->SetConnectionString(c_, FormB(db_).c_str()), 0) << component_->LastError(c_);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp failed, possibly before Create, so a null handle is
        // skipped.
        if (c_ != nullptr)
            component_->Destroy(c_);
    }

    // Puts the file path, unchanged, after "Data Source=" between the fixed keys of this accepted
    // form; InstancesAreIndependent and the locked-database test reuse it for other instances.
    static std::string FormB(const QString& file)
    {
        return QString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + file +
                       QStringLiteral(";Jet OLEDB:Database Password=pw"))
            .toStdString();
    }
    // Bytes are written as given, with no text-mode conversion, so the BOM and the CR, CR LF and
    // LF line ends reach the component unchanged. The QFile closes, and so flushes, when it leaves
    // scope before the caller uses the path. A failed open is only an EXPECT, so the path is still
    // returned.
    QString WriteFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // The where text is pasted in as raw SQL; for example, Count("QCResult", "Value2 = 101") runs
    // "select count(*) from QCResult where Value2 = 101". An empty where counts the whole table.
    qint64 Count(const QString& table, const QString& where = {})
    {
        return SqliteValue(db_, QStringLiteral("select count(*) from ") + table +
                                    (where.isEmpty() ? QString() : QStringLiteral(" where ") + where))
            .toLongLong();
    }
    // The report of a line import; "<raised>" and the kind when raised.
    std::string Line(const std::string& line)
    {
        // A null report means the call raised. The result then starts with "<raised>" followed by
        // the LastError text, and the tests match its kind line with rfind(..., 0) == 0, which
        // holds only for a prefix.
        char* report = component_->StringImport(c_, line.c_str());
        if (report == nullptr)
            return "<raised>" + std::string(component_->LastError(c_));
        // The text is copied before FreeText hands the component's buffer back, because the copy
        // is used afterwards.
        std::string text(report);
        component_->FreeText(report);
        return text;
    }

    // Members are destroyed in reverse order: after TearDown has destroyed c_, the component is
    // unloaded, and the temporary folder with its files is removed last.
    QTemporaryDir dir_;
    QString install_;
    QString db_;
    std::unique_ptr<ov::test::TLoadedComponent> component_;
    // Null until Create succeeds in SetUp.
    ov_import* c_ = nullptr;
};

// SetDeliveryId and Delivered are pointers that may be null; the delivery test calls them without
// checking, relying on this test.
TEST_F(ImportComponentTest, ReportsItsVersionAndOptionalMembers)
{
    EXPECT_EQ(component_->Version(), 1);
    EXPECT_NE(component_->SetDeliveryId, nullptr);
    EXPECT_NE(component_->Delivered, nullptr);
}

// One line, one outcome: stored, or rejected with the reason's id.
TEST_F(ImportComponentTest, LineOutcomes)
{
    // Line imports raise ArgumentError until this flag is set, as LineImportMustBeOn shows.
    ASSERT_EQ(component_->SetLineImport(c_, 1), 0);
    struct Case
    {
        const char* line;
        int errorId; // 0: stored
    };
    // The eight cases after the letters case each raise, in turn, one of the numeric codes after
    // the level by one, and expect ids 5 to 12 in the same order. A field after the value must be
    // empty or a number, so "abc" there counts as a bad value, like "1e5".
    const Case cases[] = {
        {kGoodLine, 0},
        {"Point|20240301080600|1|2|7|1001|2001|31|101|1005|11|1|tech1|||7,5|", 14}, // decimal comma with "."
        {"Point|20240301080600|1|2|7|1001|2001|31|101|1005|11|1|tech1|||7.5|",
         13},                                                                     // Gen reagent, no such test
        {"Point|20241301080500|1|1|7|1001|2001|31|101|41|11|1|tech1|||98.5|", 2}, // a 13th month
        {"Point|20240230080500|1|1|7|1001|2001|31|101|41|11|1|tech1|||98.5|", 2}, // 30 February
        {"Point|20240301080500|1|4|7|1001|2001|31|101|41|11|1|tech1|||98.5|", 3}, // lot has 3 levels
        {"Point|20240301080500|1|0|7|1001|2001|31|101|41|11|1|tech1|||98.5|", 3},
        {"Point|20240301080500|1|1|7|1001|2OO1|31|101|41|11|1|tech1|||98.5|", 4}, // letters in a code
        {"Point|20240301080500|1|1|8|1001|2001|31|101|41|11|1|tech1|||98.5|", 5},
        {"Point|20240301080500|1|1|7|1002|2001|31|101|41|11|1|tech1|||98.5|", 6},
        {"Point|20240301080500|1|1|7|1001|2002|31|101|41|11|1|tech1|||98.5|", 7},
        {"Point|20240301080500|1|1|7|1001|2001|32|101|41|11|1|tech1|||98.5|", 8},
        {"Point|20240301080500|1|1|7|1001|2001|31|102|41|11|1|tech1|||98.5|", 9},
        {"Point|20240301080500|1|1|7|1001|2001|31|101|42|11|1|tech1|||98.5|", 10},
        {"Point|20240301080500|1|1|7|1001|2001|31|101|41|12|1|tech1|||98.5|", 11},
        {"Point|20240301080500|1|1|7|1001|2001|31|101|41|11|2|tech1|||98.5|", 12},
        {"Point|20240301080500|1|1|7|1001|2001|31|101|41|11|1|tech1|||1e5|", 14},
        {"Point|20240301080500|1|1|7|1001|2001|31|101|41|11|1|tech1|||98.5|abc|", 14},
        {"Point|20240301080500|1|1|7|1001|2001|31|101|41|11|1|tech1|", 1}, // short line
        {"Result|20240301080500|1|1|7|1001|2001|31|101|41|11|1|tech1|||98.5|", 1},
    };
    // The database is new, so each stored case adds one QCResult row and each rejection adds one
    // RejectionLog row; the totals are checked after the loop.
    int stored = 0;
    int rejected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string report = Line(c.line);
        if (c.errorId == 0) {
            EXPECT_EQ(report, c.line);
            ++stored;
        } else {
            // Every rejection gives this same report; the reason is found only in RejectionLog.
            EXPECT_EQ(report, "Invalid Point - See Rejection Log");
            ++rejected;
            // The newest row is the one with the highest RejectionLogID, so this relies on ids
            // growing with each insert.
            EXPECT_EQ(
                SqliteValue(db_, QStringLiteral(
                                     "select ErrorID from RejectionLog order by RejectionLogID desc limit 1"))
                    .toInt(),
                c.errorId);
            // ErrorString is the id, a dash, then the line as given; the 13th-month case expects
            // "2-Point|20241301080500|...".
            EXPECT_EQ(
                SqliteValue(db_,
                            QStringLiteral(
                                "select ErrorString from RejectionLog order by RejectionLogID desc limit 1"))
                    .toString(),
                QString::number(c.errorId) + QLatin1Char('-') + QString::fromLatin1(c.line));
            // Line imports record the fixed name "StringImport"; file imports record the file's
            // full path instead.
            EXPECT_EQ(SqliteValue(
                          db_, QStringLiteral(
                                   "select FileName from RejectionLog order by RejectionLogID desc limit 1"))
                          .toString(),
                      QStringLiteral("StringImport"));
        }
    }
    EXPECT_EQ(Count(QStringLiteral("QCResult")), stored);
    EXPECT_EQ(Count(QStringLiteral("RejectionLog")), rejected);
    // Every id used has its description.
    EXPECT_EQ(Count(QStringLiteral("RejectionLog"),
                    QStringLiteral("ErrorID not in (select ErrorID from ErrorDescription)")),
              0);
    // The stored row, field by field.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
    {
        db.setDatabaseName(db_);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // The q.value indexes below follow this column order; columns 4 and 6 to 11 are not
        // checked.
        ASSERT_TRUE(q.exec(
            QStringLiteral("select FileName, RecordType, ResultDate, Level, LabID, LotID, AnalyteID, "
                           "MethodID, InstrumentID, ReagentID, UnitID, TemperatureID, Operator, Comments, "
                           "Value1, Value2, Line from QCResult")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("StringImport"));
        EXPECT_EQ(q.value(1).toString(), QStringLiteral("Point"));
        // The compact 20240301080500 of the line is stored as "2024-03-01 08:05:00".
        EXPECT_EQ(q.value(2).toString(), QStringLiteral("2024-03-01 08:05:00"));
        EXPECT_EQ(q.value(3).toInt(), 1);
        EXPECT_EQ(q.value(5).toString(), QStringLiteral("1001"));
        EXPECT_EQ(q.value(12).toString(), QStringLiteral("tech1"));
        EXPECT_EQ(q.value(13).toString(), QStringLiteral("after maintenance"));
        EXPECT_DOUBLE_EQ(q.value(14).toDouble(), 98.5);
        EXPECT_TRUE(q.value(15).isNull());
        EXPECT_EQ(q.value(16).toString(), QString::fromLatin1(kGoodLine));
        db.close();
    }
    // The handle must be released before removeDatabase, otherwise Qt warns that the connection is
    // still in use.
    db = {};
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

// Without SetLineImport the import raises ArgumentError and writes no result.
TEST_F(ImportComponentTest, LineImportMustBeOn)
{
    EXPECT_EQ(Line(kGoodLine).rfind("<raised>ArgumentError\n", 0), 0u);
    EXPECT_EQ(Count(QStringLiteral("QCResult")), 0);
}

// A file of mixed lines: a byte-order mark, CR-only and CR LF line ends, blank lines, a rejected
// line with the file's full path, the comment of field 14 when field 13 is empty.
TEST_F(ImportComponentTest, FileImportStoresAndRejectsLineByLine)
{
    // The BOM and the CR-only end belong to the first line and the CR LF to the second. The blank
    // and spaces-only lines are skipped without a rejection, since two identical imports below
    // leave only two RejectionLog rows. The lot 9999 line is rejected with id 6, and the last
    // line, which has no line end, is stored.
    const QString path =
        WriteFile(QStringLiteral("good.txt"),
                  "\xEF\xBB\xBFPoint|20240301080500|1|1|7|1001|2001|31|101|41|11|1|tech1||from 14|98.5|\r"
                  "Point|20240301080600|1|2|7|1001|2001|31|101|41|11|1|tech1|||99.5|101|\r\n"
                  "\r\n   \n"
                  "Point|20240301080700|1|1|7|9999|2001|31|101|41|11|1|tech1|||98.5|\n"
                  "Point|20240301080800|1|1|7|1001|2001|31|101|41|11|1|tech1|||98.6|");
    // The import returns 1 although one line was rejected; rejected lines do not fail the file.
    EXPECT_EQ(component_->FileImport(c_, path.toUtf8().constData(), 1), 1) << component_->LastError(c_);
    EXPECT_EQ(Count(QStringLiteral("QCResult")), 3);
    // The like pattern shows the stored line starts with "Point", so the BOM was removed; the
    // comment is taken from field 14 because field 13 is empty.
    EXPECT_EQ(
        Count(QStringLiteral("QCResult"), QStringLiteral("Comments = 'from 14' and Line like 'Point|%'")), 1);
    EXPECT_EQ(Count(QStringLiteral("QCResult"), QStringLiteral("Value2 = 101")), 1);
    // The file's full path, not just its name, is the FileName of results and rejections.
    EXPECT_EQ(Count(QStringLiteral("QCResult"), QStringLiteral("FileName = '%1'").arg(path)), 3);
    EXPECT_EQ(
        Count(QStringLiteral("RejectionLog"), QStringLiteral("FileName = '%1' and ErrorID = 6").arg(path)),
        1);
    // The redundant data filter skips the points already stored; the rejection comes again.
    EXPECT_EQ(component_->DesktopFileImport(c_, path.toUtf8().constData()), 1) << component_->LastError(c_);
    EXPECT_EQ(Count(QStringLiteral("QCResult")), 3);
    EXPECT_EQ(Count(QStringLiteral("RejectionLog")), 2);
    // Without the filter (and without the column at all) they are stored again.
    ASSERT_TRUE(SqliteExec(db_, QStringLiteral("alter table ImportExportSetting drop column RDFFlag")));
    EXPECT_EQ(component_->FileImport(c_, path.toUtf8().constData(), 1), 1);
    EXPECT_EQ(Count(QStringLiteral("QCResult")), 3); // no column: the default, on
    ASSERT_TRUE(
        SqliteExec(db_, QStringLiteral("alter table ImportExportSetting add column RDFFlag integer")));
    // The added column is null in the existing row, so it is set to 0 explicitly; then all three
    // points are stored a second time, 3 + 3 = 6.
    ASSERT_TRUE(SqliteExec(db_, QStringLiteral("update ImportExportSetting set RDFFlag = 0")));
    EXPECT_EQ(component_->FileImport(c_, path.toUtf8().constData(), 1), 1);
    EXPECT_EQ(Count(QStringLiteral("QCResult")), 6);
}

// The first row of ImportExportSetting counts: its decimal point and whether lots and tests are
// created; a later row does not.
TEST_F(ImportComponentTest, OptionsOfTheFirstRow)
{
    ASSERT_EQ(component_->SetLineImport(c_, 1), 0);
    const std::string newLot = "Point|20240301080500|1|2|7|L-77|2001|31|101|1003|11|1|tech1|||7,25|";
    EXPECT_EQ(Line(newLot), "Invalid Point - See Rejection Log");
    ASSERT_TRUE(SqliteExec(db_, QStringLiteral("insert into ImportExportSetting (DecimalPoint, CreateNewLot, "
                                               "CreateNewTest) values ('.', 0, 0)")));
    ASSERT_TRUE(SqliteExec(
        db_, QStringLiteral(
                 "update ImportExportSetting set DecimalPoint = ',', CreateNewLot = 1, CreateNewTest = 1 "
                 "where ImportExportSettingID = 1")));
    EXPECT_EQ(Line(newLot), newLot);
    EXPECT_EQ(Count(QStringLiteral("Lot"), QStringLiteral("LotID = 'L-77'")), 1);
    EXPECT_EQ(Count(QStringLiteral("Test"), QStringLiteral("ReagentID = 1003 and TestID = 2")), 1);
    EXPECT_DOUBLE_EQ(SqliteValue(db_, QStringLiteral("select Value1 from QCResult")).toDouble(), 7.25);
    // With "," a "." is not a decimal point.
    EXPECT_EQ(Line("Point|20240301080600|1|2|7|L-77|2001|31|101|1003|11|1|tech1|||7.25|"),
              "Invalid Point - See Rejection Log");
}

// A database error rolls the whole file back, its rejections included, and is raised.
TEST_F(ImportComponentTest, DatabaseErrorRollsTheFileBack)
{
    // The trigger makes every QCResult insert fail with "no more results", and it stays for the
    // rest of the test.
    ASSERT_TRUE(SqliteExec(db_, QStringLiteral("create trigger no_more before insert on QCResult "
                                               "begin select raise(abort, 'no more results'); end")));
    // The rejected line comes first, so its RejectionLog row is written before the failing insert
    // and has to vanish with the rollback.
    const QString path = WriteFile(QStringLiteral("mixed.txt"),
                                   "Point|20240301080700|1|1|7|9999|2001|31|101|41|11|1|tech1|||98.5|\r\n" +
                                       QByteArray(kGoodLine) + "\r\n");
    // -1 is the raised outcome, unlike the 0 given for a file that cannot be read.
    EXPECT_EQ(component_->FileImport(c_, path.toUtf8().constData(), 1), -1);
    const std::string error = component_->LastError(c_);
    EXPECT_EQ(error.rfind("DatabaseError\n", 0), 0u) << error;
    // SQLite's message is carried in the error text after the kind line.
    EXPECT_NE(error.find("no more results"), std::string::npos) << error;
    EXPECT_EQ(Count(QStringLiteral("RejectionLog")), 0);
    // The instance stays usable after the failure; the line import meets the same trigger and
    // raises DatabaseError too.
    ASSERT_EQ(component_->SetLineImport(c_, 1), 0);
    EXPECT_EQ(Line(kGoodLine).rfind("<raised>DatabaseError\n", 0), 0u);
}

TEST_F(ImportComponentTest, FileGoneOrFlagNotOneIsNotImported)
{
    const QString gone = dir_.filePath(QStringLiteral("gone.txt"));
    // A file that does not exist gives 0 and a FileError, not -1.
    EXPECT_EQ(component_->FileImport(c_, gone.toUtf8().constData(), 1), 0);
    EXPECT_EQ(std::string(component_->LastError(c_)).rfind("FileError\n", 0), 0u);
    const QString path = WriteFile(QStringLiteral("good.txt"), kGoodLine);
    // A flag of 0 gives -1, and nothing is stored even though the file is good.
    EXPECT_EQ(component_->FileImport(c_, path.toUtf8().constData(), 0), -1);
    EXPECT_EQ(Count(QStringLiteral("QCResult")), 0);
}

// A recorded delivery id makes the next import of it a no-op reported as success.
TEST_F(ImportComponentTest, DeliveryIdMakesTheImportHappenOnce)
{
    const QString path = WriteFile(QStringLiteral("good.txt"), kGoodLine);
    // The filter is off, so a repeat import would store the line again; only the delivery id can
    // make the repeat a no-op.
    ASSERT_TRUE(SqliteExec(db_, QStringLiteral("update ImportExportSetting set RDFFlag = 0")));
    // An id that was never recorded reports 0.
    EXPECT_EQ(component_->Delivered(c_, "d-1"), 0);
    ASSERT_EQ(component_->SetDeliveryId(c_, "d-1"), 0);
    // This successful import records the id, so Delivered turns to 1.
    EXPECT_EQ(component_->FileImport(c_, path.toUtf8().constData(), 1), 1);
    EXPECT_EQ(component_->Delivered(c_, "d-1"), 1);
    ASSERT_EQ(component_->SetDeliveryId(c_, "d-1"), 0);
    // The repeat with the recorded id returns 1 but stores nothing, leaving one row.
    EXPECT_EQ(component_->FileImport(c_, path.toUtf8().constData(), 1), 1);
    EXPECT_EQ(Count(QStringLiteral("QCResult")), 1);
    // The id is used once: the next import without an id imports.
    EXPECT_EQ(component_->FileImport(c_, path.toUtf8().constData(), 1), 1);
    EXPECT_EQ(Count(QStringLiteral("QCResult")), 2);
    // An id recorded by a rolled-back import is not recorded.
    ASSERT_TRUE(SqliteExec(db_, QStringLiteral("create trigger no_more before insert on QCResult "
                                               "begin select raise(abort, 'no more results'); end")));
    // The trigger makes this import roll back, and d-2 stays unrecorded along with it.
    ASSERT_EQ(component_->SetDeliveryId(c_, "d-2"), 0);
    EXPECT_EQ(component_->FileImport(c_, path.toUtf8().constData(), 1), -1);
    EXPECT_EQ(component_->Delivered(c_, "d-2"), 0);
}

// Only the keys of the suite's forms; a desktop database that does not exist is never created.
TEST_F(ImportComponentTest, RefusedConnectionStrings)
{
    // Each string has a key or value outside the accepted forms, or is empty; every one is refused
    // with -1 and ArgumentError.
    for (const char* s :
         {"Driver=/tmp/evil.so;Data Source=x", "DSN=qc;Uid=a;Pwd=b",
          "Initial Catalog=qc;Data Source=host;Integrated Security=false;;User ID=a;Password=b;Foo=1",
          "Initial Catalog=qc;Data Source=host;Integrated Security=maybe", ""}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(component_->SetConnectionString(c_, s), -1);
        EXPECT_EQ(std::string(component_->LastError(c_)).rfind("ArgumentError\n", 0), 0u);
    }
    // The folder "missing" does not exist, yet this desktop form (empty Initial Catalog,
    // Integrated Security=true) is accepted; the failure comes only at the import.
    const QString missing = dir_.filePath(QStringLiteral("missing/QCDAO.MDB"));
    ASSERT_EQ(
        component_->SetConnectionString(
            c_,
            ("Initial Catalog=;Data Source=" + missing.toStdString() + ";Integrated Security=true;").c_str()),
        0);
    const QString path = WriteFile(QStringLiteral("good.txt"), kGoodLine);
    // Connecting fails with -1 and ConnectionError, and the database file is not created along the
    // way.
    EXPECT_EQ(component_->FileImport(c_, path.toUtf8().constData(), 1), -1);
    EXPECT_EQ(std::string(component_->LastError(c_)).rfind("ConnectionError\n", 0), 0u);
    EXPECT_FALSE(QFile::exists(missing));
}

// Two instances in one process keep to their own databases.
TEST_F(ImportComponentTest, InstancesAreIndependent)
{
    // A second database, separate from db_, for the second instance.
    const QString other = dir_.filePath(QStringLiteral("other.mdb"));
    ASSERT_TRUE(ov::test::CreateImportDatabase(other));
    ov_import* second = component_->Create();
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(component_->SetConnectionString(second, FormB(other).c_str()), 0);
    const QString path = WriteFile(QStringLiteral("good.txt"), kGoodLine);
    EXPECT_EQ(component_->FileImport(second, path.toUtf8().constData(), 1), 1);
    // The failed import sets an error on c_ only; the second instance's LastError stays empty.
    EXPECT_EQ(component_->FileImport(c_, "/nonexistent/file", 1), 0);
    EXPECT_STREQ(component_->LastError(second), "");
    // Destroyed here, because TearDown destroys only c_.
    component_->Destroy(second);
    // Its one result is in the other database, and db_ has none.
    EXPECT_EQ(SqliteValue(other, QStringLiteral("select count(*) from QCResult")).toInt(), 1);
    EXPECT_EQ(Count(QStringLiteral("QCResult")), 0);
}

// A database locked by another program is waited for, up to BUSY_TIME_OUT, then raised.
TEST_F(ImportComponentTest, LockedDatabaseIsWaitedForThenRaised)
{
    {
        // The braces close the ini file before the instance below is created, so the setting is
        // written before that instance exists.
        QFile ini(install_ + QStringLiteral("/ComponentForImport.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Database]\r\nBUSY_TIME_OUT=1\r\n");
    }
    ov_import* c = component_->Create();
    ASSERT_EQ(component_->SetConnectionString(c, FormB(db_).c_str()), 0);
    const QString path = WriteFile(QStringLiteral("good.txt"), kGoodLine);
    // This first import connects the instance and stores the line before the lock is taken.
    ASSERT_EQ(component_->FileImport(c, path.toUtf8().constData(), 1), 1); // connected
    {
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        locker.setDatabaseName(db_);
        ASSERT_TRUE(locker.open());
        QSqlQuery q(locker);
        // An exclusive transaction keeps every other connection from reading or writing the file
        // until the rollback.
        ASSERT_TRUE(q.exec(QStringLiteral("begin exclusive")));
        // The import waits for the lock up to the BUSY_TIME_OUT set above, then fails with
        // DatabaseError.
        EXPECT_EQ(component_->FileImport(c, path.toUtf8().constData(), 1), -1);
        EXPECT_EQ(std::string(component_->LastError(c)).rfind("DatabaseError\n", 0), 0u)
            << component_->LastError(c);
        ASSERT_TRUE(q.exec(QStringLiteral("rollback")));
        locker.close();
    }
    // The locker connection is removed only after its handle has gone out of scope with the
    // braces.
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    EXPECT_EQ(component_->FileImport(c, path.toUtf8().constData(), 1), 1) << component_->LastError(c);
    // Still 1: the locked import stored nothing, and the redundant data filter, on by default,
    // skipped the repeat.
    EXPECT_EQ(Count(QStringLiteral("QCResult")), 1);
    // TearDown destroys only c_, so this instance is destroyed here.
    component_->Destroy(c);
}

// A line longer than the limit is rejected (cut), the lines around it still count.
TEST_F(ImportComponentTest, OverlongLineIsRejected)
{
    // 3 << 20 puts 3,145,728 'x' bytes on one line between two good lines.
    QByteArray bytes = QByteArray(kGoodLine) + "\n" + QByteArray(3 << 20, 'x') + "\n" +
                       "Point|20240301080800|1|1|7|1001|2001|31|101|41|11|1|tech1|||98.6|\n";
    const QString path = WriteFile(QStringLiteral("long.txt"), bytes);
    EXPECT_EQ(component_->FileImport(c_, path.toUtf8().constData(), 1), 1) << component_->LastError(c_);
    EXPECT_EQ(Count(QStringLiteral("QCResult")), 2);
    // ErrorString is "1-" plus the line cut to 4000 characters, so its length is 4002.
    EXPECT_EQ(
        Count(QStringLiteral("RejectionLog"), QStringLiteral("ErrorID = 1 and length(ErrorString) = 4002")),
        1);
}

} // namespace
