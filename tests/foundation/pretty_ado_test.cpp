/*
 * Tests a connection layer that accepts Jet and SQL Server style connection strings and opens them
 * through Qt SQL drivers: SQLite files named in Jet strings, and PostgreSQL through QPSQL and,
 * when present, QODBC. The helpers build a Jet string for a file and a RejectionLog table of four
 * dated rows. The tests then open TAdoConnection and run TAdoQuery statements with positional
 * parameters, and check that TPrettyADO keeps one connection and empties its parameter queue on
 * every outcome. The PostgreSQL test starts a throwaway server and is skipped when none is
 * installed. The compaction tests check that a database file is replaced only by a complete,
 * smaller copy.
 */
#include "foundation/compact_database.h"
#include "foundation/pretty_ado.h"
#include "foundation/sql_dialect.h"
#include "tests/support/pg_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlRecord>
#include <QTemporaryDir>

using namespace ov::foundation;

namespace {

// Short converter from a UTF-8 literal to QString, used for every text in this file.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

QString Jet(const QString& file)
{
    // The password entry is left empty. The SQLite file is still found through Data Source, so the
    // layer takes that entry as the file path.
    return L("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + file + L(";Jet OLEDB:Database Password=");
}

// A SQLite file with a table of dates.
QString MakeDatabase(const QTemporaryDir& dir)
{
    const QString file = dir.filePath(L("qc.db"));
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)); // an empty file is a valid empty SQLite database
    }
    TAdoConnection c;
    EXPECT_TRUE(OpenConnection(c, Jet(file))) << c.LastError().toStdString();
    TAdoQuery q(c);
    EXPECT_TRUE(
        ExecuteStatement(q, L("create table RejectionLog (EnteredDate text, FileName text, ErrorID integer, "
                              "Amount real)")));
    // The four timestamps straddle 5 March: one second before it, midnight, 10:00, and midnight of
    // the 6th. A query for that whole day therefore counts 2, and a query for "on or after 5 March
    // 00:00" counts 3.
    for (const char* d :
         {"2024-03-04 23:59:59", "2024-03-05 00:00:00", "2024-03-05 10:00:00", "2024-03-06 00:00:00"})
        EXPECT_TRUE(ExecuteStatement(q, L("insert into RejectionLog values (?, 'f', 1, 1.5)"), {L(d)}));
    return file;
}

// Steps through the result set to count rows, so the rows are used up afterwards.
int Count(TAdoQuery& q)
{
    int n = 0;
    while (q.Rows().next())
        ++n;
    return n;
}

} // namespace

TEST(PrettyAdo, SqliteStatementsWithPositionalParametersAndDates)
{
    ov::test::EnsureCoreApplication();
    QTemporaryDir dir;
    const QString file = MakeDatabase(dir);
    TAdoConnection c;
    ASSERT_TRUE(OpenConnection(c, Jet(file)));
    EXPECT_EQ(c.ConnectionString(), Jet(file));
    TAdoQuery q(c);
    // Dates bound as parameters compare with stored dates of the same day.
    ASSERT_TRUE(OpenQuery(
        q, L("select * from RejectionLog where EnteredDate >= ? and EnteredDate <= ?"),
        {QDateTime(QDate(2024, 3, 5), QTime(0, 0)), QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59, 999))}));
    // The bounds 00:00 and 23:59:59.999 on 5 March take the midnight and 10:00 rows. The row from
    // the 4th and the row at midnight on the 6th fall outside, giving 2.
    EXPECT_EQ(Count(q), 2);
    // Jet date literals are understood.
    ASSERT_TRUE(ExecuteStatement(q, L("insert into RejectionLog values (#1/1/2000#, ?, ?, ?)"),
                                 {L("g"), qint64(7), 2.25}));
    ASSERT_TRUE(OpenQuery(q, L("select EnteredDate, ErrorID, Amount from RejectionLog where FileName = ?"),
                          {L("g")}));
    ASSERT_TRUE(q.Rows().next());
    // The #1/1/2000# literal is stored in the same "yyyy-MM-dd hh:mm:ss" text form as the rows
    // MakeDatabase inserts.
    EXPECT_EQ(q.Rows().value(0).toString(), L("2000-01-01 00:00:00"));
    EXPECT_EQ(q.Rows().value(1).toInt(), 7);
    EXPECT_DOUBLE_EQ(q.Rows().value(2).toDouble(), 2.25);

    // A failing statement leaves the query closed with the provider's message.
    EXPECT_FALSE(OpenQuery(q, L("select * from NoSuchTable")));
    EXPECT_FALSE(q.IsOpen());
    EXPECT_TRUE(q.LastError().contains(L("NoSuchTable"), Qt::CaseInsensitive)) << q.LastError().toStdString();
}

TEST(PrettyAdo, OpeningRefusesMissingAndForeignFiles)
{
    ov::test::EnsureCoreApplication();
    QTemporaryDir dir;
    TAdoConnection c;
    const QString missing = dir.filePath(L("QCDAO.MDB"));
    // Opening fails when the file is missing, and no empty database is created in its place.
    EXPECT_FALSE(OpenConnection(c, Jet(missing)));
    EXPECT_FALSE(QFile::exists(missing)); // never created
    EXPECT_FALSE(c.LastError().isEmpty());

    const QString text = dir.filePath(L("text.mdb"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    // A 4096-byte file of 'x' is rejected with a message naming the format, and the connection
    // stays closed.
    EXPECT_FALSE(OpenConnection(c, Jet(text)));
    EXPECT_TRUE(c.LastError().contains(L("not a SQLite database"))) << c.LastError().toStdString();
    EXPECT_FALSE(c.IsOpen());

    // A Driver entry that names a library path is refused, and the message mentions Driver.
    EXPECT_FALSE(OpenConnection(c, L("Driver=/tmp/x.so;Data Source=a")));
    EXPECT_TRUE(c.LastError().contains(L("Driver")));
}

TEST(PrettyAdo, TPrettyAdoKeepsOneConnectionAndItsParameters)
{
    ov::test::EnsureCoreApplication();
    QTemporaryDir dir;
    const QString file = MakeDatabase(dir);
    TPrettyADO ado;
    EXPECT_TRUE(ado.ConnectionString().isEmpty());
    EXPECT_TRUE(ado.LastError().isEmpty());
    ado.SetConnectionString(Jet(file));
    ASSERT_TRUE(ado.Connect());
    // The same text keeps the connection; a different one drops it.
    ado.SetConnectionString(Jet(file));
    EXPECT_TRUE(ado.Connected());
    // Any change to the text drops the connection, even one trailing character. The original text
    // is set again afterwards for the parameter query.
    ado.SetConnectionString(Jet(file) + L("x"));
    EXPECT_FALSE(ado.Connected());
    ado.SetConnectionString(Jet(file));

    // Parameters fill the ? marks in the order they are added. Three rows are on or after 5 March
    // 00:00, and all of them have ErrorID 1, Amount 1.5 and FileName 'f', so the count is 3.
    // Comparing with = is exact here because 1.5 is exactly representable.
    ado.AddParameter(QDateTime(QDate(2024, 3, 5), QTime(0, 0)), TParamType::DateTime);
    ado.AddParameter(1, TParamType::Integer);
    ado.AddParameter(1.5, TParamType::Float);
    ado.AddParameter(L("f"), TParamType::WideText);
    ASSERT_TRUE(
        ado.OpenQuery(L("select count(*) from RejectionLog where EnteredDate >= ? and ErrorID = ? and "
                        "Amount = ? and FileName = ?")))
        << ado.LastError().toStdString();
    // A successful query uses up every queued parameter.
    EXPECT_EQ(ado.PendingParameters(), 0);
    ASSERT_TRUE(ado.DataSet().next());
    EXPECT_EQ(ado.DataSet().value(0).toInt(), 3);

    // A failing query: the provider's message, no parameters left over.
    ado.AddParameter(1, TParamType::Integer);
    EXPECT_FALSE(ado.OpenQuery(L("select * from Missing where x = ?")));
    EXPECT_TRUE(ado.LastError().contains(L("Missing"))) << ado.LastError().toStdString();
    // A failed query also empties the queue, so a stale parameter cannot shift into the next
    // statement. The following successful query clears LastError.
    EXPECT_EQ(ado.PendingParameters(), 0);
    EXPECT_TRUE(ado.OpenQuery(L("select 1")));
    EXPECT_TRUE(ado.LastError().isEmpty());

    // A connection that cannot be made clears the parameters too.
    ado.SetConnectionString(Jet(dir.filePath(L("none.mdb"))));
    ado.AddParameter(1, TParamType::Integer);
    // The file does not exist, so connecting fails, and the queued parameter is still discarded.
    EXPECT_FALSE(ado.Connect());
    EXPECT_EQ(ado.PendingParameters(), 0);
    EXPECT_FALSE(ado.LastError().isEmpty());
}

TEST(PrettyAdo, PostgreSqlThroughQpsqlAndOdbc)
{
    ov::test::EnsureCoreApplication();
    ov::test::TPostgresServer pg;
    // The test is skipped only when the server software is missing. Any other start failure fails
    // the test.
    if (!pg.Start()) {
        if (pg.Missing())
            GTEST_SKIP() << pg.WhyNot().toStdString();
        FAIL() << pg.WhyNot().toStdString();
    }
    const QString os = ov::test::TPostgresServer::OsUser();
    // The password holds ';' and braces, so the quoting of connection values is exercised.
    ASSERT_TRUE(pg.Exec(L("create role qc login password 'p;w{x}'"))) << pg.WhyNot().toStdString();
    // This role is named after the operating-system user so that the peer login further down can
    // succeed.
    ASSERT_TRUE(pg.Exec(L("create role \"") + os + L("\" login"))) << pg.WhyNot().toStdString();
    ASSERT_TRUE(pg.Exec(L("create database \"ORVANE_QC\" owner qc"))) << pg.WhyNot().toStdString();
    ASSERT_TRUE(pg.Exec(L("grant connect on database \"ORVANE_QC\" to \"") + os + L("\"")));

    // Data Source carries host and port separated by a comma.
    const QString server = pg.Host() + L(",") + QString::number(pg.Port());
    // QuoteConnectionValue wraps the password so that its ';' is not taken as the end of the
    // entry.
    const QString login = L("Provider=SQLOLEDB.1;Password=") + QuoteConnectionValue(L("p;w{x}")) +
                          L(";User ID=qc;Initial Catalog=ORVANE_QC;Data Source=") + server;
    TDatabaseSettings psql;
    // ServerDriver chooses the Qt driver for the SQL Server style string, so the same text opens
    // PostgreSQL and the dialect reports PostgreSQL.
    psql.ServerDriver = L("QPSQL");
    {
        TAdoConnection c(psql);
        ASSERT_TRUE(OpenConnection(c, login)) << c.LastError().toStdString();
        EXPECT_EQ(c.Dialect(), TSqlDialect::PostgreSQL);
        TAdoQuery q(c);
        ASSERT_TRUE(
            ExecuteStatement(q, L("create table RejectionLog (EnteredDate timestamp, FileName text)")));
        // The Jet-style date literal is also accepted in the PostgreSQL dialect.
        ASSERT_TRUE(
            ExecuteStatement(q, L("insert into RejectionLog values (#3/5/2024 10:00:00#, ?)"), {L("a")}));
        ASSERT_TRUE(OpenQuery(q, L("select FileName from RejectionLog where EnteredDate >= ?"),
                              {QDateTime(QDate(2024, 3, 5), QTime(0, 0))}));
        EXPECT_EQ(Count(q), 1);
        // Names are folded by the server; columns are found whatever their case.
        EXPECT_GE(TableColumns(c.Database(), L("RejectionLog")).indexOf(L("FileName")), 0);
        EXPECT_TRUE(TableColumns(c.Database(), L("NoSuchTable")).isEmpty());
    }
    {
        TAdoConnection c(psql);
        QString wrong = login;
        // The only change is an unknown user, and that must make the connection fail with a
        // message.
        wrong.replace(L("User ID=qc"), L("User ID=nobody"));
        EXPECT_FALSE(OpenConnection(c, wrong));
        EXPECT_FALSE(c.LastError().isEmpty());
    }
    {
        // Operating-system authentication: a peer login through the socket folder.
        TAdoConnection c(psql);
        // No user or password is given. Data Source names the socket folder, and Integrated
        // Security asks for the operating-system login.
        const QString peer = L("Initial Catalog=ORVANE_QC;Data Source=") + pg.SocketFolder() + L(",") +
                             QString::number(pg.Port()) + L(";Integrated Security=true;");
        EXPECT_TRUE(OpenConnection(c, peer)) << c.LastError().toStdString();
    }
    if (QSqlDatabase::isDriverAvailable(L("QODBC"))) {
        // These settings name the Qt ODBC driver and the ODBC driver to use. The table written
        // through QPSQL above is read back through this path.
        TAdoConnection c(TDatabaseSettings{L("QODBC"), L("PostgreSQL Unicode")});
        // The string contains an empty ";;" entry and a false Integrated Security with explicit
        // credentials, and both must still parse.
        const QString formB = L("Initial Catalog=ORVANE_QC;Data Source=") + server +
                              L(";Integrated Security=false;;User ID=qc;Password=") +
                              QuoteConnectionValue(L("p;w{x}"));
        ASSERT_TRUE(OpenConnection(c, formB)) << c.LastError().toStdString();
        TAdoQuery q(c);
        ASSERT_TRUE(OpenQuery(q, L("select FileName from RejectionLog where FileName = ?"), {L("a")}));
        EXPECT_EQ(Count(q), 1);
    }
}

TEST(CompactDatabase, ReplacesTheFileOnlyWithACompleteCompactedCopy)
{
    ov::test::EnsureCoreApplication();
    QTemporaryDir dir;
    const QString file = MakeDatabase(dir);
    {
        TAdoConnection c;
        ASSERT_TRUE(OpenConnection(c, Jet(file)));
        TAdoQuery q(c);
        ASSERT_TRUE(ExecuteStatement(q, L("create table Big (x text)")));
        // 200 rows of 2000 characters each, about 400 KB, are inserted and then deleted, which
        // leaves free space for compaction to remove.
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(ExecuteStatement(q, L("insert into Big values (?)"),
                                         {QString(2000, QLatin1Char('a' + i % 26))}));
        ASSERT_TRUE(ExecuteStatement(q, L("delete from Big")));
    }
    // These narrow permissions are checked again after compaction, to confirm that the replacement
    // file keeps them.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    // A work file left by an interrupted run does not matter.
    QFile stale(CompactWorkFile(file));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("junk");
    stale.close();

    const qint64 before = QFileInfo(file).size();
    // The second argument is free text here, and compaction succeeds with "ignored" as its value.
    ASSERT_TRUE(CompactAccessDatabase(file, L("ignored")));
    EXPECT_LT(QFileInfo(file).size(), before);
    EXPECT_FALSE(QFile::exists(CompactWorkFile(file)));
    const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                     QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                     QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The mask keeps only the nine owner, group and other bits, so the separate user flags do not
    // affect the comparison.
    EXPECT_EQ(QFile::permissions(file) & all,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    TAdoConnection c;
    ASSERT_TRUE(OpenConnection(c, Jet(file)));
    TAdoQuery q(c);
    ASSERT_TRUE(OpenQuery(q, L("select count(*) from RejectionLog")));
    ASSERT_TRUE(q.Rows().next());
    // All four rows from MakeDatabase survive the compaction.
    EXPECT_EQ(q.Rows().value(0).toInt(), 4);
}

TEST(CompactDatabase, LeavesBusyMissingAndForeignFilesAlone)
{
    ov::test::EnsureCoreApplication();
    QTemporaryDir dir;
    EXPECT_FALSE(CompactAccessDatabase(dir.filePath(L("none.mdb")), {}));

    const QString file = MakeDatabase(dir);
    const QByteArray bytes = ov::test::ReadAll(file);
    {
        // Another connection holds the database open.
        TAdoConnection other;
        ASSERT_TRUE(OpenConnection(other, Jet(file)));
        QElapsedTimer timer;
        timer.start();
        // While another connection holds the file, compaction must refuse within ten seconds and
        // leave every byte as it was.
        EXPECT_FALSE(CompactAccessDatabase(file, {}));
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_EQ(ov::test::ReadAll(file), bytes);
    }
    const QString text = dir.filePath(L("text.mdb"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(5000, 'x'));
    f.close();
    // A file that is not a database is refused untouched, and no work file is left beside it.
    EXPECT_FALSE(CompactAccessDatabase(text, {}));
    EXPECT_EQ(ov::test::ReadAll(text), QByteArray(5000, 'x'));
    EXPECT_FALSE(QFile::exists(CompactWorkFile(text)));
}
