// ovtool db and secret verbs, run as a separate program on a temporary program folder, against
// SQLite QC databases and a private PostgreSQL server.

#include "foundation/compact_database.h"
#include "foundation/file_io.h"
#include "foundation/ini_manager.h"
#include "foundation/ini_manager2.h"
#include "foundation/obscure.h"
#include "foundation/zlib_container.h"
#include "tests/delivery/delivery_fixtures.h"
#include "tests/support/line_server.h"
#include "tests/support/test_support.h"
#include "transformer/definition_file.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using namespace ov::test;

namespace {

// Shorthand that turns UTF-8 literal text into a QString; every argument, key and path below goes
// through it.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// Runs the ovtool binary under test with the given arguments and feeds input on standard input;
// 60000 is passed as the run limit, and the result carries the exit code, stdout and stderr.
ProcessResult Ovtool(const QStringList& args, const QByteArray& input = {})
{
    return RunProcess(QStringLiteral(OVTOOL_PATH), args, {}, 60000, input);
}

// Splits output into lines and drops empty ones, so a trailing newline or blank line never counts
// as an item.
QStringList Lines(const QByteArray& out)
{
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Alpha and Beta share an output folder; the QC product's desktop database when asked for.
struct Folder
{
    // The temporary program folder that every file below is written into and that the tool runs
    // against.
    TempProgramFolder home;
    // Path of d.ini, whose sections A and B the tests read back to check what login and
    // import-settings stored.
    QString definition;
    // Path of the desktop QC database; it stays empty when the folder is built without one.
    QString database;

    explicit Folder(bool desktop)
    {
        EnsureCoreApplication();
        // Both sections point at the same txml file and the same output path, so A and B differ
        // only by display name.
        const QString txml = WriteTxml(home, L("t/a.txml"), L("Chem"));
        definition = home.Write(
            L("d.ini"),
            IniText({{L("A"), {L("Displayname=Alpha"), L("TXMLFile=") + txml, L("OutputPath=/lab/out")}},
                     {L("B"), {L("Displayname=Beta"), L("TXMLFile=") + txml, L("OutputPath=/lab/out")}}}));
        home.Write(L("LKTRANS.INI"), IniText({{L("E"), {L("INIFile=") + definition}}}));
        if (desktop) {
            // Two users: anna with mask 4096 + 1, which login later prints as ProfileMask=4097,
            // and ben with mask 2, who is refused Import Settings.
            database = MakeQcDatabase(home.File(L("qc/QCDAO.MDB")),
                                      {{L("anna"), L("pw1"), 4096 + 1}, {L("ben"), L("pw2"), 2}});
            // registry.ini points the MDB path at the qc folder holding QCDAO.MDB and the install
            // path at /opt/qc, which later shows up as the start of the stored import folder
            // /opt/qc/InstrumentImport/.
            home.Write(L("registry.ini"), "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane Laboratories\\QC Harbor]\r\n"
                                          "Product=QC Desk\r\nZentiqInstallPath=/opt/qc\r\nZentiqMDBPath=" +
                                              home.File(L("qc")).toUtf8() + "\r\n");
        }
    }
};

} // namespace

TEST(OvtoolDb, ConnectionStringsKeysAndTranslation)
{
    TempProgramFolder home;
    // The password comes on stdin, and because it holds a semicolon the output wraps it as {p;w}
    // so it cannot split the connection string.
    ProcessResult r = Ovtool({L("db"), L("connstr"), L("A"), L("--server"), L("srv"), L("--database"),
                              L("QC"), L("--account"), L("sa"), L("--password-stdin")},
                             "p;w\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Provider=SQLOLEDB.1;Password={p;w};User ID=sa;Initial Catalog=QC;Data Source=srv\n");
    r = Ovtool({L("db"), L("connstr"), L("B"), L("--server"), L("srv"), L("--database"), L("QC"),
                L("--windows-auth")});
    // With --windows-auth the string gets Integrated Security and no user or password.
    EXPECT_EQ(r.out, "Initial Catalog=QC;Data Source=srv;Integrated Security=true;\n");
    // With --desktop the file path becomes Data Source and Initial Catalog stays empty; this is
    // the same form the bidirectional test expects as formC.
    r = Ovtool({L("db"), L("connstr"), L("C"), L("--desktop"), L("/qc/QCDAO.MDB")});
    EXPECT_EQ(r.out, "Initial Catalog=;Data Source=/qc/QCDAO.MDB;Integrated Security=true;\n");
    // Each of these must be a usage error with exit 2: no source at all, item D, a desktop path
    // together with a server, a server without an account or --windows-auth, an account together
    // with --windows-auth, and key with no options.
    for (const QStringList& bad :
         {QStringList{L("db"), L("connstr"), L("A")},
          {L("db"), L("connstr"), L("D"), L("--desktop"), L("x")},
          {L("db"), L("connstr"), L("A"), L("--desktop"), L("x"), L("--server"), L("s")},
          {L("db"), L("connstr"), L("A"), L("--server"), L("s"), L("--database"), L("d")},
          {L("db"), L("connstr"), L("A"), L("--server"), L("s"), L("--database"), L("d"), L("--account"),
           L("a"), L("--windows-auth")},
          {L("db"), L("key")}})
        EXPECT_EQ(Ovtool(bad).exitCode, 2) << bad.join(L(" ")).toStdString();
    // The key joins account, server and database in upper case with the space removed, so sa, my
    // srv and QC give SAMYSRVQC; with --windows-auth there is no account part, which gives
    // MYSRVQC.
    r = Ovtool(
        {L("db"), L("key"), L("--server"), L("my srv"), L("--database"), L("QC"), L("--account"), L("sa")});
    EXPECT_EQ(r.out, "SAMYSRVQC\n");
    r = Ovtool(
        {L("db"), L("key"), L("--server"), L("my srv"), L("--database"), L("QC"), L("--windows-auth")});
    EXPECT_EQ(r.out, "MYSRVQC\n");

    // Data Source srv,1433 splits into host srv and port 1433, the empty ;; segment is skipped,
    // and the password prints only as ***.
    r = Ovtool({L("db"), L("translate")},
               "Initial Catalog=QC;Data Source=srv,1433;Integrated Security=false;;User ID=sa;Password=pw\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Lines(r.out), (QStringList{L("driver=QODBC"), L("database=QC"), L("host=srv"), L("port=1433"),
                                         L("user=sa"), L("password=***")}));
    // The plain password must not leak anywhere in the output.
    EXPECT_FALSE(r.out.contains("pw"));
    // SERVER_DRIVER in ovctm.ini replaces the QODBC driver; with SSPI and no port, user or
    // password, those fields print empty.
    home.Write(L("ovctm.ini"), "[Database]\r\nSERVER_DRIVER=QPSQL\r\n");
    r = Ovtool({L("db"), L("translate")},
               "Provider=SQLOLEDB.1;Initial Catalog=QC;Data Source=h;Integrated Security=SSPI");
    EXPECT_EQ(Lines(r.out), (QStringList{L("driver=QPSQL"), L("database=QC"), L("host=h"), L("port="),
                                         L("user="), L("password=")}));
    // A connection string that carries a Driver key is refused with exit 1, and the message must
    // name that key.
    r = Ovtool({L("db"), L("translate")}, "Driver=/tmp/evil.so;Data Source=srv;Initial Catalog=QC\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Driver")) << r.err.toStdString();
}

TEST(OvtoolDb, CompactSurvivesBeingKilled)
{
    Folder f(false);
    // Fills a table with 40000 random 1000-byte blobs and then deletes every even rowid, which
    // leaves 20000 rows and many free pages for compaction to reclaim.
    const QString file = f.home.File(L("LK_QCDAO"));
    TSqlScript::OnSqlite(file,
                         {L("create table t (x blob)"),
                          L("with recursive c(n) as (select 1 union all select n + 1 from c where n < 40000) "
                            "insert into t select randomblob(1000) from c"),
                          L("delete from t where rowid % 2 = 0")});
    // Bytes before compaction; after the kill the file must either equal them or be a smaller,
    // valid database.
    const QByteArray before = ReadAll(file);
    // The work file written next to the database while compacting; its appearance marks the moment
    // to kill the process.
    const QString work = ov::foundation::CompactWorkFile(file);

    QProcess compact;
    compact.start(QStringLiteral(OVTOOL_PATH), {L("db"), L("compact"), file});
    ASSERT_TRUE(compact.waitForStarted());
    // Waits until the work file exists or the process has already ended, then sends SIGKILL so the
    // run stops midway with no chance to clean up.
    const bool sawWork =
        WaitFor([&] { return QFileInfo::exists(work) || compact.state() == QProcess::NotRunning; }, 30000, 1);
    ASSERT_TRUE(sawWork);
    ::kill(pid_t(compact.processId()), SIGKILL);
    compact.waitForFinished();
    // Killed before the rename the database is untouched; after it, complete and compacted.
    const QByteArray after = ReadAll(file);
    // Changed bytes mean the rename had already happened, so the file must be smaller and pass
    // integrity_check; in both cases all 20000 rows remain.
    if (after != before) {
        EXPECT_LT(after.size(), before.size());
        EXPECT_EQ(TSqlScript::ValueOnSqlite(file, L("pragma integrity_check")).toString(), L("ok"));
    }
    EXPECT_EQ(TSqlScript::ValueOnSqlite(file, L("select count(*) from t")).toInt(), 20000);

    // The next run removes what the killed one left and compacts.
    ProcessResult r = Ovtool({L("db"), L("compact"), file});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // A clean run removes the leftover work file and leaves the database smaller than the
    // original, with the same row count.
    EXPECT_FALSE(QFileInfo::exists(work));
    EXPECT_LT(QFileInfo(file).size(), before.size());
    EXPECT_EQ(TSqlScript::ValueOnSqlite(file, L("select count(*) from t")).toInt(), 20000);

    // A missing file exits 1; a 3000-byte text file that is not a database exits 3 and keeps its
    // bytes unchanged.
    EXPECT_EQ(Ovtool({L("db"), L("compact"), f.home.File(L("none"))}).exitCode, 1);
    const QString text = f.home.Write(L("text.mdb"), QByteArray(3000, 'z'));
    EXPECT_EQ(Ovtool({L("db"), L("compact"), text}).exitCode, 3);
    EXPECT_EQ(ReadAll(text), QByteArray(3000, 'z'));
}

TEST(OvtoolDb, SecretSetStoresTheObscuredFormPrivately)
{
    TempProgramFolder home;
    // The file starts with a comment line and an existing key, and both must survive the write.
    const QString plain = home.Write(L("ovctm.ini"), "; kept\r\n[MAIN]\r\nZRT_WEB_URL=http://x/\r\n");
    // The secret arrives on stdin ending in CRLF; the line ending is dropped but the inner space
    // is kept, so RevealText gives back exactly s3 cret.
    ProcessResult r = Ovtool({L("secret"), L("set"), plain, L("MAIN"), L("WEB_USER_PASSWORD"), L("--stdin")},
                             "s3 cret\r\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray text = ReadAll(plain);
    // The new key is appended after the existing content and holds the obscured form, not the
    // plain text.
    EXPECT_TRUE(text.startsWith("; kept\r\n[MAIN]\r\nZRT_WEB_URL=http://x/\r\nWEB_USER_PASSWORD="));
    EXPECT_FALSE(text.contains("s3 cret"));
    EXPECT_EQ(ov::foundation::RevealText(
                  ov::foundation::TINIManager(plain).ReadString(L("MAIN"), L("WEB_USER_PASSWORD"))),
              L("s3 cret"));
    // Setting a secret also makes the file private, which IsPrivateToSuite checks.
    EXPECT_TRUE(ov::foundation::IsPrivateToSuite(plain));

    // DevCfg saved through TINIManager2 is a packed container, and setting a secret in it must
    // keep it compressed.
    ov::foundation::TINIManager2 packed(home.File(L("DevCfg")));
    packed.WriteString(L("1"), L("DeviceName"), L("A"));
    ASSERT_TRUE(packed.Save());
    r = Ovtool({L("secret"), L("set"), packed.FileName(), L("1"), L("Pwd"), L("--stdin")}, "x\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    bool compressed = false;
    ov::foundation::UnpackContainer(ReadAll(packed.FileName()), &compressed);
    EXPECT_TRUE(compressed);
    EXPECT_EQ(ov::foundation::RevealText(
                  ov::foundation::TINIManager2(packed.FileName()).ReadString(L("1"), L("Pwd"))),
              L("x"));
    // A secret given on the command line is refused with 2, and so is --stdin with nothing on
    // stdin.
    EXPECT_EQ(Ovtool({L("secret"), L("set"), plain, L("MAIN"), L("K"), L("value")}).exitCode, 2);
    EXPECT_EQ(Ovtool({L("secret"), L("set"), plain, L("MAIN"), L("K"), L("--stdin")}).exitCode, 2);
}

TEST(OvtoolDb, LoginAndImportSettingsWithTheDesktopDatabase)
{
    Folder f(true);
    // A servers file with one LabSrv entry; FREETDSCONF points at it for this single run and is
    // unset right after so later runs do not inherit it.
    const QString servers = f.home.Write(L("freetds.conf"), "[global]\n[LabSrv]\nhost = 127.0.0.1\n");
    qputenv("FREETDSCONF", QFile::encodeName(servers));
    ProcessResult r = Ovtool({L("db"), L("servers")});
    qunsetenv("FREETDSCONF");
    EXPECT_EQ(r.out, "LabSrv\n");

    // The item is matched regardless of case (alpha for Alpha), and each failed login prints its
    // own message on stderr.
    r = Ovtool({L("db"), L("login"), L("alpha"), L("--user"), L("anna"), L("--password-stdin")}, "bad\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Invalid User Password\n");
    r = Ovtool({L("db"), L("login"), L("alpha"), L("--user"), L("carl"), L("--password-stdin")}, "x\n");
    EXPECT_EQ(r.err, "Invalid User Name.\n");
    r = Ovtool({L("db"), L("login"), L("alpha"), L("--user"), L("anna"), L("--password-stdin")}, "\n");
    EXPECT_EQ(r.err, "Please input a User Password.\n");
    // An unknown item exits 1, while leaving out --password-stdin is a usage error with exit 2.
    EXPECT_EQ(Ovtool({L("db"), L("login"), L("Nope"), L("--user"), L("anna"), L("--password-stdin")}, "pw1\n")
                  .exitCode,
              1);
    EXPECT_EQ(Ovtool({L("db"), L("login"), L("Alpha"), L("--user"), L("anna")}).exitCode, 2);
    // A good login prints anna's mask, 4096 + 1 = 4097, and stores her user ID in section A, while
    // pw1 must not appear in the definition.
    r = Ovtool({L("db"), L("login"), L("alpha"), L("--user"), L("anna"), L("--password-stdin")}, "pw1\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "ProfileMask=4097\n");
    EXPECT_EQ(ov::transformer::TDefinitionFile::Read(f.definition).ReadString(L("A"), L("QCHarborUserID")),
              L("anna"));
    EXPECT_FALSE(ReadAll(f.definition).contains("pw1"));

    // Import settings for the item Alpha / Beta; ben lacks the import bit.
    r = Ovtool({L("db"), L("import-settings"), L("set"), L("Beta"), L("--user"), L("ben"), L("--options"),
                L(",|30|1|1|1|1|1|1|90"), L("--password-stdin")},
               "pw2\n");
    // ben, with mask 2, is refused with exit 1 and a message that names him.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "User ben is not authorized to perform Import Settings.\n");
    // A 9 in the third field is rejected as a usage error with exit 2.
    EXPECT_EQ(Ovtool({L("db"), L("import-settings"), L("set"), L("Beta"), L("--user"), L("anna"),
                      L("--options"), L(",|30|9|1|1|1|1|1|90"), L("--password-stdin")},
                     "pw1\n")
                  .exitCode,
              2);
    // Without the Version row options 3 and 7 are cleared.
    TSqlScript::OnSqlite(f.database, {L("delete from misc")});
    // With misc emptied, fields 3 and 7 of ,|30|1|1|1|1|1|1|90 are forced to 0, giving
    // ,|30|0|1|1|1|0|1|90.
    r = Ovtool({L("db"), L("import-settings"), L("set"), L("Beta"), L("--user"), L("anna"), L("--options"),
                L(",|30|1|1|1|1|1|1|90"), L("--password-stdin")},
               "pw1\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "options=,|30|0|1|1|1|0|1|90\n");
    // The stored row concatenates to "," then 30, CreateNewLot 0, Disable_Rules 0, DataRetention
    // 90, and the install path /opt/qc followed by InstrumentImport/.
    EXPECT_EQ(TSqlScript::ValueOnSqlite(f.database,
                                        L("select DecimalPoint || RunLength || CreateNewLot || "
                                          "Disable_Rules || DataRetention || StandardFormatImportFolder "
                                          "from ImportExportSetting")),
              QVariant(L(",300090/opt/qc/InstrumentImport/")));
    // Bad input leaves every file as it was: a database without ImportExportSetting, a QCDAO.MDB that
    // is not a database.
    const QByteArray saved = ReadAll(f.definition);
    // With ImportExportSetting dropped the update fails with exit 3, and the import error is the
    // last line.
    TSqlScript::OnSqlite(f.database, {L("drop table ImportExportSetting")});
    r = Ovtool({L("db"), L("import-settings"), L("set"), L("Beta"), L("--user"), L("anna"), L("--options"),
                L(".|15|0|0|1|1|0|1|60"), L("--password-stdin")},
               "pw1\n");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.endsWith("Import error - Cannot update import settings.\n")) << r.err.toStdString();
    EXPECT_EQ(ReadAll(f.definition), saved);
    // Keeps the real database bytes so they can be restored after the text-file case.
    const QByteArray database = ReadAll(f.database);
    // Text in place of QCDAO.MDB makes login exit 3 with the SQLite error, ending with the
    // connection message.
    f.home.Write(L("qc/QCDAO.MDB"), "not a database, just text");
    r = Ovtool({L("db"), L("login"), L("Beta"), L("--user"), L("anna"), L("--password-stdin")}, "pw1\n");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.contains("not a SQLite database")) << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith("Unable to connect to QC Desk database.\n")) << r.err.toStdString();
    EXPECT_EQ(ReadAll(f.definition), saved);
    // Restores the database so the show runs below read the settings stored earlier.
    f.home.Write(L("qc/QCDAO.MDB"), database);

    // Alpha and Beta share an output folder, so both show the settings that were set through Beta.
    for (const char* name : {"Alpha", "Beta"}) {
        r = Ovtool({L("db"), L("import-settings"), L("show"), L(name)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(Lines(r.out),
                  (QStringList{L("server="), L("database=QC Desk"), L("account="), L("windows-auth=0"),
                               L("user=anna"), L("options=,|30|0|1|1|1|0|1|90"), L("valid=1")}));
    }
}

TEST(OvtoolDb, LoginAndListsOnAServer)
{
    Folder f(false);
    TPostgresServer pg;
    // When the server cannot start, the test skips only if PostgreSQL is missing and fails
    // otherwise.
    if (!pg.Start()) {
        if (pg.Missing())
            GTEST_SKIP() << pg.WhyNot().toStdString();
        FAIL() << pg.WhyNot().toStdString();
    }
    // Role qc is the account the tool connects with; the QC database created for it holds user
    // anna with mask 4096.
    ASSERT_TRUE(pg.Exec(L("create role qc login password 'pw'"))) << pg.WhyNot().toStdString();
    ASSERT_TRUE(MakeQcDatabaseOnPostgres(pg, L("ORVANE_LAB"), L("qc"), {{L("anna"), L("pw1"), 4096}}))
        << pg.WhyNot().toStdString();
    // QPSQL makes the tool use the PostgreSQL driver instead of QODBC.
    f.home.Write(L("ovctm.ini"), "[Database]\r\nSERVER_DRIVER=QPSQL\r\n");
    // The server address in host,port form, split the same way as in the translate case.
    const QString server = pg.Host() + L(",") + QString::number(pg.Port());

    ProcessResult r = Ovtool(
        {L("db"), L("databases"), L("--server"), server, L("--account"), L("qc"), L("--password-stdin")},
        "pw\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "ORVANE_LAB\n");
    // Nothing listens on port 1, so listing databases there fails to connect and exits 3.
    EXPECT_EQ(Ovtool({L("db"), L("databases"), L("--server"), pg.Host() + L(",1"), L("--account"), L("qc"),
                      L("--password-stdin")},
                     "pw\n")
                  .exitCode,
              3);

    const QStringList serverOptions{L("--server"),   server,         L("--database"),
                                    L("ORVANE_LAB"), L("--account"), L("qc")};
    // Stdin carries two lines, the account password first and then the user's; a wrong account
    // password fails with exit 3 and is not echoed on stderr.
    r = Ovtool(QStringList{L("db"), L("login"), L("Alpha"), L("--user"), L("anna"), L("--password-stdin")} +
                   serverOptions,
               "wrong\npw1\n");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.endsWith("Unable to connect to Zentiq Real Time database.\n")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("wrong"));
    r = Ovtool(QStringList{L("db"), L("login"), L("Alpha"), L("--user"), L("anna"), L("--password-stdin")} +
                   serverOptions,
               "pw\npw1\n");
    // With both passwords right, login prints 4096 and stores the server and account in section A,
    // but not the account password in plain QCHarborPassword=pw form.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "ProfileMask=4096\n");
    const auto def = ov::transformer::TDefinitionFile::Read(f.definition);
    EXPECT_EQ(def.ReadString(L("A"), L("QCHarborServer")), server);
    EXPECT_EQ(def.ReadString(L("A"), L("QCHarborID")), L("qc"));
    EXPECT_FALSE(ReadAll(f.definition).contains("QCHarborPassword=pw\r"));

    // The stored set logs in without the server options (the account password is stored).
    r = Ovtool({L("db"), L("login"), L("Alpha"), L("--user"), L("anna"), L("--password-stdin")}, "pw1\n");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

    // The settings are set through Alpha, yet show lists them for Beta too, along with the stored
    // server, database and account.
    r = Ovtool(QStringList{L("db"), L("import-settings"), L("set"), L("Alpha"), L("--user"), L("anna"),
                           L("--options"), L(".|15|0|0|1|1|0|1|60"), L("--password-stdin")} +
                   serverOptions,
               "pw\npw1\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = Ovtool({L("db"), L("import-settings"), L("show"), L("Beta")});
    EXPECT_EQ(Lines(r.out), (QStringList{L("server=") + server, L("database=ORVANE_LAB"), L("account=qc"),
                                         L("windows-auth=0"), L("user=anna"),
                                         L("options=.|15|0|0|1|1|0|1|60"), L("valid=1")}));
}

TEST(OvtoolDb, ImportSettingsReachTheBidirectionalDevice)
{
    Folder f(true);
    // A second txml with BDMode HQ, added as section H (display name Host) after the existing
    // sections of d.ini.
    const QString bd = WriteTxml(f.home, L("t/bd.txml"), L("Host"), L("1.0"), {{L("BDMode"), L("HQ")}});
    f.home.Write(L("d.ini"),
                 ReadAll(f.definition) + IniText({{L("H"), {L("Displayname=Host"), L("TXMLFile=") + bd}}}));
    // DevCfg section 3 has TransformerBDMode HQ, matching Host's txml, and is where
    // ImportConnectionString is expected to land.
    ov::foundation::TINIManager2 devCfg(f.home.File(L("DevCfg")));
    devCfg.WriteString(L("3"), L("DeviceName"), L("Analyser"));
    devCfg.WriteString(L("3"), L("CaptureDirectory"), f.home.File(L("t/bdWatch")));
    devCfg.WriteString(L("3"), L("TransformerBDMode"), L("HQ"));
    ASSERT_TRUE(devCfg.Save());
    // The expected desktop connection string, in the same form db connstr --desktop prints.
    const QString formC = L("Initial Catalog=;Data Source=") + f.database + L(";Integrated Security=true;");
    const QStringList set{L("db"),
                          L("import-settings"),
                          L("set"),
                          L("Host"),
                          L("--user"),
                          L("anna"),
                          L("--options"),
                          L(".|15|0|0|1|1|0|1|60"),
                          L("--password-stdin")};
    {
        // TLineServer listens on the port written as MasterComm Port in ovctm.ini; it ends with
        // this block, so later runs find nothing listening.
        TLineServer service;
        f.home.Write(L("ovctm.ini"), "[MasterComm]\r\nPort=" + QByteArray::number(service.Port()) + "\r\n");
        ProcessResult r = Ovtool(set, "pw1\n");
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("sent to the acquisition service")) << r.err.toStdString();
        // The notes on stderr report the sending but must not contain the database path.
        EXPECT_FALSE(r.err.contains(f.database.toUtf8())) << "no connection string in the notes";
        // Exactly one line reaches the service: C:3: followed by the string, where 3 is the DevCfg
        // section.
        ASSERT_TRUE(WaitFor([&] { return service.Lines().size() == 1; }, 10000));
        EXPECT_EQ(service.Lines()[0], "C:3:" + formC.toUtf8());
        EXPECT_EQ(
            ov::foundation::TINIManager2(devCfg.FileName()).ReadString(L("3"), L("ImportConnectionString")),
            formC);
        EXPECT_TRUE(ov::foundation::IsPrivateToSuite(devCfg.FileName()));
        // The same string again: nothing to send.
        r = Ovtool(set, "pw1\n");
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // An unchanged string opens no new connection, so the count stays at 1.
        EXPECT_EQ(service.Connections(), 1);
    }
    // A changed string while the service does not listen: DevCfg only, with a note.
    ov::foundation::TINIManager2 changed(devCfg.FileName());
    // Storing old makes the next run see a changed string while no service listens.
    changed.WriteString(L("3"), L("ImportConnectionString"), L("old"));
    ASSERT_TRUE(changed.Save());
    ProcessResult r = Ovtool(set, "pw1\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The run still exits 0 and notes that the string goes out when the device next connects;
    // DevCfg already holds the new string.
    EXPECT_TRUE(r.err.contains("when the device is next connected")) << r.err.toStdString();
    EXPECT_EQ(ov::foundation::TINIManager2(devCfg.FileName()).ReadString(L("3"), L("ImportConnectionString")),
              formC);
}
