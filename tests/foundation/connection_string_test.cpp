/*
 * Tests the connection-string layer: ODBC-style quoting and parsing of key=value pairs, splitting
 * a Data Source into host and port, and translating Jet, SQLOLEDB, plain server and DSN forms into
 * a driver target whose shape depends on the database settings. It also covers refused keys,
 * default settings when no settings file exists, and how Jet date literals and bound dates are
 * rewritten for each SQL dialect.
 */
#include "foundation/connection_string.h"
#include "foundation/sql_dialect.h"

#include <gtest/gtest.h>

#include <QDateTime>

using namespace ov::foundation;

namespace {

QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// Default settings, which the settings-file test shows to be QODBC with the FreeTDS ODBC driver.
TDatabaseSettings Odbc()
{
    return {};
}

// Same as the defaults but with QPSQL, so server forms translate to separate host, port and
// credential fields instead of an ODBC string.
TDatabaseSettings Psql()
{
    TDatabaseSettings s;
    s.ServerDriver = QStringLiteral("QPSQL");
    return s;
}

} // namespace

TEST(ConnectionString, QuotingFollowsTheOdbcRule)
{
    // A value is braced when it holds a semicolon, a brace, a double quote or a leading or
    // trailing space, and inside braces each closing brace is doubled, so "{braced}" becomes "{" +
    // "{braced}}" + "}"; inner spaces and "=" need no braces.
    const struct
    {
        const char* value;
        const char* written;
    } cases[] = {
        {"secret", "secret"},
        {"", ""},
        {"x;Data Source=evil", "{x;Data Source=evil}"},
        {"a}b", "{a}}b}"},
        {"{braced}", "{{braced}}}"},
        {" lead", "{ lead}"},
        {"trail ", "{trail }"},
        {"in side", "in side"},
        {"\"quoted\"", "{\"quoted\"}"},
        {"p=w", "p=w"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuoteConnectionValue(L(c.value)), L(c.written)) << c.value;
        // Whatever is written reads back as the value.
        const TParsedConnection parsed =
            ParseConnectionString(FormatConnectionPair(L("Password"), L(c.value)) + L(";User ID=u"));
        ASSERT_TRUE(parsed.Ok()) << c.value << ": " << parsed.Error.toStdString();
        // Keys match case-insensitively, so "password" finds the pair written as "Password".
        EXPECT_EQ(parsed.Value(L("password")).value_or(L("?")), L(c.value));
        EXPECT_EQ(parsed.Value(L("User ID")).value_or(L("?")), L("u"));
    }
    // Carriage returns, line feeds and NUL cannot be written at all, whereas semicolons and braces
    // can be quoted.
    EXPECT_FALSE(IsConnectionValueAllowed(L("a\rb")));
    EXPECT_FALSE(IsConnectionValueAllowed(L("a\nb")));
    EXPECT_FALSE(IsConnectionValueAllowed(QString(QChar(0))));
    EXPECT_TRUE(IsConnectionValueAllowed(L("a;b{c}")));
}

TEST(ConnectionString, ParsingReadsTheFormsAndRefusesBrokenText)
{
    // The empty segment between ";;" is skipped, leaving five pairs.
    const TParsedConnection b = ParseConnectionString(
        L("Initial Catalog=QC;Data Source=srv;Integrated Security=false;;User ID=sa;Password=pw"));
    ASSERT_TRUE(b.Ok());
    ASSERT_EQ(b.Pairs.size(), 5);
    EXPECT_EQ(b.Value(L("integrated security")).value(), L("false"));

    // Single and double quotes are also accepted on input, and a doubled single quote inside
    // single quotes reads as one.
    const TParsedConnection quoted = ParseConnectionString(L("Password='it''s';User ID=\"a;b\""));
    ASSERT_TRUE(quoted.Ok());
    EXPECT_EQ(quoted.Value(L("Password")).value(), L("it's"));
    EXPECT_EQ(quoted.Value(L("User ID")).value(), L("a;b"));

    // Refused: an unclosed brace, text after a closing brace, a key with no "=", an empty key, one
    // key twice differing only in case, and a line break.
    for (const char* bad :
         {"Password={open", "Password={a}b", "novalue;User ID=u", "=x", "a=1;A=2", "a=1\nb=2"})
        EXPECT_FALSE(ParseConnectionString(L(bad)).Ok()) << bad;
}

TEST(ConnectionString, DataSourceGivesHostAndPort)
{
    const struct
    {
        const char* text;
        const char* host;
        int port;
    } good[] = {{"srv", "srv", -1},
                {"srv,1433", "srv", 1433},
                {"srv:5432", "srv", 5432},
                {" 10.0.0.1 , 99 ", "10.0.0.1", 99},
                {"host\\INSTANCE", "host\\INSTANCE", -1},
                {"/tmp/sock,5433", "/tmp/sock", 5433}};
    for (const auto& c : good) {
        const auto hp = ParseDataSource(L(c.text));
        ASSERT_TRUE(hp) << c.text;
        EXPECT_EQ(hp->Host, L(c.host));
        EXPECT_EQ(hp->Port, c.port);
    }
    // An empty host, port 0, port 70000, a non-numeric port and a separator with nothing after it
    // are rejected.
    for (const char* bad : {"", ",1433", "srv,0", "srv,70000", "srv:x1", "srv,"})
        EXPECT_FALSE(ParseDataSource(L(bad))) << bad;
}

TEST(ConnectionString, TranslatesEveryForm)
{
    const struct
    {
        const char* text;
        TDatabaseSettings settings;
        const char* driver;
        const char* databaseName;
        const char* host;
        int port;
        const char* user;
        const char* password;
        bool osAuth;
    } cases[] = {
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/qc/QCDAO.MDB;Jet OLEDB:Database Password=pw", Odbc(),
         "QSQLITE", "/qc/QCDAO.MDB", "", -1, "", "", false},
        {"Provider=SQLOLEDB.1;Initial Catalog=QC;Data Source=srv,1500;Integrated Security=SSPI", Psql(),
         "QPSQL", "QC", "srv", 1500, "", "", true},
        {"Provider=SQLOLEDB.1;Password=p;w;User ID=sa;Initial Catalog=QC;Data Source=srv", Psql(), nullptr,
         nullptr, nullptr, 0, nullptr, nullptr, false},
        {"Provider=SQLOLEDB.1;Password={p;w};User ID=sa;Initial Catalog=QC;Data Source=srv", Psql(), "QPSQL",
         "QC", "srv", -1, "sa", "p;w", false},
        {"Initial Catalog=QC;Data Source=srv:1433;Integrated Security=false;;User ID=sa;Password=pw", Odbc(),
         "QODBC", "DRIVER={FreeTDS};SERVER=srv;PORT=1433;DATABASE=QC;UID=sa;PWD=pw;", "srv", 1433, "sa", "pw",
         false},
        {"Initial Catalog=QC;Data Source=srv;Integrated Security=true;", Odbc(), "QODBC",
         "DRIVER={FreeTDS};SERVER=srv;DATABASE=QC;Trusted_Connection=Yes;", "srv", -1, "", "", true},
        {"Initial Catalog=QC;Data Source=srv;Integrated Security=false;User ID=sa;Password={x;Data "
         "Source=evil}",
         Odbc(), "QODBC", "DRIVER={FreeTDS};SERVER=srv;DATABASE=QC;UID=sa;PWD={x;Data Source=evil};", "srv",
         -1, "sa", "x;Data Source=evil", false},
        {"Initial Catalog=;Data Source=/qc/QCDAO.MDB;Integrated Security=true;", Odbc(), "QSQLITE",
         "/qc/QCDAO.MDB", "", -1, "", "", false},
        {"DSN=LabData;Uid=reader;Pwd=pw", Odbc(), "QODBC", "DSN=LabData;UID=reader;PWD=pw;", "", -1, "reader",
         "pw", false},
    };
    for (const auto& c : cases) {
        const TTranslation t = TranslateConnectionString(L(c.text), c.settings);
        // A null driver marks a row whose translation must fail.
        if (!c.driver) {
            EXPECT_FALSE(t.Target) << c.text;
            continue;
        }
        ASSERT_TRUE(t.Target) << c.text << ": " << t.Error.toStdString();
        EXPECT_EQ(t.Target->Driver, L(c.driver)) << c.text;
        EXPECT_EQ(t.Target->DatabaseName, L(c.databaseName)) << c.text;
        EXPECT_EQ(t.Target->Host, L(c.host)) << c.text;
        EXPECT_EQ(t.Target->Port, c.port) << c.text;
        EXPECT_EQ(t.Target->User, L(c.user)) << c.text;
        EXPECT_EQ(t.Target->Password, L(c.password)) << c.text;
        EXPECT_EQ(t.Target->OsAuthentication, c.osAuth) << c.text;
    }
}

TEST(ConnectionString, RefusesKeysTheFormsDoNotUse)
{
    // Each text uses a key or value outside the accepted forms, such as a driver path, FILEDSN,
    // SAVEFILE, Encrypt, a user on Jet, the MSDASQL provider, an unknown boolean, a missing or
    // repeated Data Source, a password ending in .dsn, or nothing at all.
    for (const char* text : {
             "Driver=/tmp/evil.so;Data Source=srv;Initial Catalog=QC",
             "DSN=x;Driver={FreeTDS}",
             "FILEDSN=/tmp/x.dsn",
             "SAVEFILE=/tmp/out;DSN=x",
             "Initial Catalog=QC;Data Source=srv;Integrated Security=true;Encrypt=no",
             "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/x;User ID=a",
             "Provider=MSDASQL;Data Source=x",
             "Initial Catalog=QC;Data Source=srv;Integrated Security=maybe",
             "Initial Catalog=QC;Integrated Security=true",
             "Data Source=srv;Data Source=evil;Initial Catalog=QC",
             "Initial Catalog=QC;Data Source=srv;User ID=a;Password=b.dsn",
             "",
         })
        EXPECT_FALSE(TranslateConnectionString(L(text), Odbc()).Target) << text;
}

TEST(ConnectionString, DatabaseSettingsComeFromTheMainSettingsFile)
{
    // A missing settings file falls back to QODBC with FreeTDS.
    const TDatabaseSettings none = ReadDatabaseSettings(L("/nonexistent/ovctm.ini"));
    EXPECT_EQ(none.ServerDriver, L("QODBC"));
    EXPECT_EQ(none.OdbcDriver, L("FreeTDS"));
    // A PostgreSQL ODBC driver name in the settings selects the PostgreSQL dialect while keeping
    // the ODBC connection string.
    const TTranslation pg = ServerTarget(L("h"), L("d"), L("u"), L("p"), false,
                                         TDatabaseSettings{L("QODBC"), L("PostgreSQL Unicode")});
    ASSERT_TRUE(pg.Target);
    EXPECT_EQ(pg.Target->Dialect, TSqlDialect::PostgreSQL);
    EXPECT_EQ(pg.Target->DatabaseName, L("DRIVER={PostgreSQL Unicode};SERVER=h;DATABASE=d;UID=u;PWD=p;"));
}

TEST(SqlDialect, JetDatesBecomeTheServersOwn)
{
    // The quoted '#1/1/2000#' is left alone inside its string literal, while bare literals become
    // quoted ISO text for SQLite, with midnight added when no time is given.
    const QString stmt =
        L("insert into lot (a, d, t) values ('#1/1/2000#', #1/1/2000#, #12/31/1999 23:59:58#)");
    EXPECT_EQ(
        RewriteJetDates(stmt, TSqlDialect::SQLite),
        L("insert into lot (a, d, t) values ('#1/1/2000#', '2000-01-01 00:00:00', '1999-12-31 23:59:58')"));
    // An impossible date such as 2/30 and a "#" that starts no date literal are kept as written.
    EXPECT_EQ(RewriteJetDates(L("x = #2/30/2000# or #temp"), TSqlDialect::PostgreSQL),
              L("x = #2/30/2000# or #temp"));
    EXPECT_EQ(RewriteJetDates(L("d=#1/1/2000#"), TSqlDialect::SqlServer), L("d={ts '2000-01-01 00:00:00'}"));
    EXPECT_EQ(BindValue(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)), TSqlDialect::SQLite).toString(),
              L("2024-03-05 07:08:09"));
    // Milliseconds appear only when nonzero, and PostgreSQL receives the QDateTime itself rather
    // than text.
    EXPECT_EQ(BindValue(QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59, 999)), TSqlDialect::SQLite).toString(),
              L("2024-03-05 23:59:59.999"));
    EXPECT_EQ(BindValue(QDateTime(QDate(2024, 3, 5), QTime(0, 0)), TSqlDialect::PostgreSQL).metaType().id(),
              QMetaType::QDateTime);
}
