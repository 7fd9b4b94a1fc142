// ovtool import, qcdb create, deliver in import mode and the import of ovtool watch, with the
// reference import component installed as the QC product (registry.ini naming its folder and
// QCDAO.MDB) and the sample Transformer in a temporary program folder.

#include "foundation/ini_manager.h"
#include "tests/delivery/smtp_test_server.h"
#include "tests/support/pg_server.h"
#include "tests/support/test_support.h"
#include "tests/tools/import_component/import_component_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace ov::test;

namespace {

QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// Only plain files are listed, sorted by name, so the Imported_Files folder never appears in
// Files(tm).
QStringList Files(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Two points that import, one of an unknown lot, one with a 13th month.
const QByteArray kGood =
    "Point|20240301080500|1|1|7|1001|2001|31|101|41|11|1|tech1|after maintenance||98.5|\r\n"
    "Point|20240301080600|1|1|7|1001|2002|32|101|42|11|1|tech1|||185|\r\n"
    "Point|20240301081000|1|2|7|1003|2001|31|101|41|11|1|tech2|||251.0|\r\n"
    "Point|20241301081000|1|2|7|1001|2001|31|101|41|11|1|tech2|||251.0|\r\n";

// Each test starts from a fresh sample install, a QC database seeded with one operator, one lab,
// one lot, one unit and two tests, and saved import settings for "Sample ASTM".
class OvtoolImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureCoreApplication();
        // install.sh fills the temporary folder; its TM folder is where the tests put files to
        // import and where Imported_Files is made.
        const auto r = RunProcess(L("bash"), {L(OV_SAMPLE_PACKAGE "/install.sh"), home.Path()});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        tm = home.File(L("TM"));
        install = home.File(L("qc"));
        ASSERT_TRUE(QDir().mkpath(install));
        ASSERT_TRUE(QDir().mkpath(home.File(L("mdb"))));
        ::chmod(QFile::encodeName(install).constData(), 0755);
        // Copies the reference component into the qc folder; registry.ini, written next, names
        // that folder and the mdb folder.
        InstallComponent(L(OV_IMPORT_COMPONENT));
        home.Write(L("registry.ini"), ("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane Laboratories\\QC Harbor]\r\n"
                                       "Product=P\r\nZentiqInstallPath=" +
                                       install + "\r\nZentiqMDBPath=" + home.File(L("mdb")) + "\r\n")
                                          .toUtf8());
        db = home.File(L("mdb/QCDAO.MDB"));
        // Creates the database at the path the registry names; the inserts below then fill it
        // directly through SQLite.
        ProcessResult c = Ovtool({L("qcdb"), L("create"), db});
        ASSERT_EQ(c.exitCode, 0) << c.err.toStdString();
        // Only lot 1001 is seeded, so the kGood point naming lot 1003 fails its lot lookup.
        for (const char* s : {
                 "insert into OperatorProfile (Operator, Password, Name, ProfileMask) values ('anna', 'pw1', "
                 "'Anna', 4096)",
                 "insert into Lab (LabID, LabName) values (7, 'Lab 7')",
                 "insert into Lot (LotID, LotName, Levels) values ('1001', 'Lot 1001', 3)",
                 "insert into Analyte (AnalyteID, Name) values (2001, 'Glucose'), (2002, 'Sodium')",
                 "insert into Method (MethodID, Name) values (31, 'M31'), (32, 'M32')",
                 "insert into Instrument (InstrumentID, Name) values (101, 'Analyser')",
                 "insert into Reagent (ReagentID, Name) values (41, 'R41'), (42, 'R42')",
                 "insert into Unit (UnitID, Name) values (11, 'mg/dL')",
                 "insert into Temperature (TemperatureID, Name) values (1, '37 C')",
                 "insert into Test (TestID, AnalyteID, InstrumentID, MethodID, ReagentID, TemperatureID, "
                 "UnitID) "
                 "values (1, 2001, 101, 31, 41, 1, 11), (2, 2002, 101, 32, 42, 1, 11)",
             })
            ASSERT_TRUE(SqliteExec(db, L(s))) << s;
        // Saves the import settings as operator anna, with her password on standard input; the 15
        // in the option string is the value read back later as RunLength.
        c = Ovtool({L("db"), L("import-settings"), L("set"), L("Sample ASTM"), L("--user"), L("anna"),
                    L("--options"), L(".|15|0|0|1|1|0|1|60"), L("--password-stdin")},
                   "pw1\n");
        ASSERT_EQ(c.exitCode, 0) << c.err.toStdString();
    }

    void InstallComponent(const QString& library)
    {
        const QString target = install + L("/ComponentForImport.so");
        // QFile::copy does not overwrite, so the old library is removed first so that a test can
        // swap components between runs.
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(library, target));
        ::chmod(QFile::encodeName(target).constData(), 0755);
    }

    ProcessResult Ovtool(const QStringList& args, const QByteArray& input = {})
    {
        return RunProcess(L(OVTOOL_PATH), args, {}, 90000, input);
    }

    qint64 Rows(const char* table)
    {
        // Counts rows of a table by reading the QC database directly, independent of ovtool.
        return SqliteValue(db, L("select count(*) from ") + L(table)).toLongLong();
    }

    TempProgramFolder home;
    QString tm;
    QString install;
    QString db;
};

TEST_F(OvtoolImportTest, ChecksTheComponent)
{
    ProcessResult r = Ovtool({L("import"), L("check-component")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // check-component prints the full path of the library it found.
    EXPECT_EQ(r.out, "available: " + (install + L("/ComponentForImport.so")).toUtf8() + "\n");
    // This library reports interface version 2, so the check fails with exit 1 and gives the
    // reason.
    InstallComponent(L(OV_TEST_COMPONENTS_DIR "/version/ComponentForImport.so"));
    r = Ovtool({L("import"), L("check-component")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.startsWith("not available: the library has interface version 2"))
        << r.out.toStdString();
}

TEST_F(OvtoolImportTest, ImportsFilesIntoImportedFiles)
{
    const QString good = home.Write(L("TM/good.txt"), kGood);
    ProcessResult r = Ovtool({L("import"), L("file"), L("Sample ASTM"), good});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    // Of the four points, two are stored and two rejected, counted as "2 rejection log"; the file
    // then moves to Imported_Files.
    EXPECT_EQ(r.out,
              "Importing good.txt ...\nImport completed successfully with 2 rejection log. (Database: P)\n");
    EXPECT_EQ(Files(tm + L("/Imported_Files")), QStringList{L("good.txt")});
    EXPECT_EQ(Rows("QCResult"), 2);
    EXPECT_EQ(Rows("RejectionLog"), 2);
    // The settings were written into the database.
    EXPECT_EQ(SqliteValue(db, L("select RunLength from ImportExportSetting")).toInt(), 15);

    // A file that is not in the standard format is moved unimported.
    const QString odd = home.Write(L("TM/odd.txt"), "hello\r\n");
    r = Ovtool({L("import"), L("file"), L("Sample ASTM"), odd});
    EXPECT_EQ(r.exitCode, 0);
    // An unrecognised file still ends with exit 0 and is moved, with "Invalid file." as its only
    // result.
    EXPECT_EQ(r.out, "Importing odd.txt ...\nInvalid file.\n");
    EXPECT_TRUE(QFile::exists(tm + L("/Imported_Files/odd.txt")));
}

// "Cannot move file." leaves the file; the next call moves it without importing it again.
TEST_F(OvtoolImportTest, CannotMoveThenMovedWithoutImportingAgain)
{
    const QString good = home.Write(L("TM/good.txt"), kGood);
    // A plain file named Imported_Files stops the folder from being created, so the move fails
    // after a successful import.
    home.Write(L("TM/Imported_Files"), "a file where the folder should be");
    ProcessResult r = Ovtool({L("import"), L("file"), L("Sample ASTM"), good});
    // Exit 3 even though the data was stored: the move failure alone decides the code.
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out,
              "Importing good.txt ...\nImport completed successfully with 2 rejection log. (Database: P)\n"
              "Cannot move file.\n");
    EXPECT_TRUE(QFile::exists(good));
    EXPECT_EQ(Rows("QCResult"), 2);
    ASSERT_TRUE(QFile::remove(tm + L("/Imported_Files")));
    // Once the blocking file is gone, the same call prints nothing and moves the file, and both
    // row counts stay at 2, which shows the data was not imported twice.
    r = Ovtool({L("import"), L("file"), L("Sample ASTM"), good});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(QFile::exists(good));
    EXPECT_EQ(Files(tm + L("/Imported_Files")), QStringList{L("good.txt")});
    EXPECT_EQ(Rows("QCResult"), 2);
    EXPECT_EQ(Rows("RejectionLog"), 2);
}

// A component that crashes or hangs: the file stays, exit 3, within the time-out.
TEST_F(OvtoolImportTest, CrashingOrHangingComponent)
{
    ov::foundation::TINIManager ini(home.File(L("ovctm.ini")));
    // A 2-second import time-out, as the expected hang message states; the 20 s elapsed limit
    // below checks that it is kept.
    ASSERT_TRUE(ini.WriteString(L("Main"), L("IMPORT_TIME_OUT"), L("2")));
    const QString good = home.Write(L("TM/good.txt"), kGood);
    // Each case pairs a test-component folder name with the exact standard output expected.
    struct Case
    {
        const char* kind;
        const char* out;
    };
    // After the crash the outcome is open; a component that cannot tell imports again, with a note.
    for (const Case& c :
         {Case{"crash", "Importing good.txt ...\n"
                        "Import error. - DLL - the import component ended unexpectedly\n"},
          Case{"hang", "good.txt was perhaps imported before the program ended; it is imported again "
                       "(possible duplicate).\nImporting good.txt ...\n"
                       "Import error. - DLL - the import component did not answer within 2 seconds\n"}}) {
        SCOPED_TRACE(c.kind);
        InstallComponent(L(OV_TEST_COMPONENTS_DIR "/") + L(c.kind) + L("/ComponentForImport.so"));
        QElapsedTimer clock;
        clock.start();
        const ProcessResult r = Ovtool({L("import"), L("file"), L("Sample ASTM"), good});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.out, QByteArray(c.out));
        // The file stays in TM after each failure, so the second case imports the same file again.
        EXPECT_TRUE(QFile::exists(good));
        EXPECT_LT(clock.elapsed(), 20000);
    }
}

TEST_F(OvtoolImportTest, DeliverAndTestConnect)
{
    home.Write(L("TM/good.txt"), kGood);
    ProcessResult r = Ovtool({L("deliver"), L("--test")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // deliver --test only connects, printing each transformer's name in brackets.
    EXPECT_EQ(r.out, "[Sample ASTM]\nConnecting to Database ...\nConnection is successful.\n");
    r = Ovtool({L("deliver")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "[Sample ASTM]\nImporting good.txt ...\n"
                     "Import completed successfully with 2 rejection log. (Database: P)\n");
    EXPECT_TRUE(r.err.contains("one or more values were rejected"));
    // deliver imports everything in TM; the rejection warning goes to standard error, and TM is
    // left without files, since Imported_Files is a folder.
    EXPECT_EQ(Files(tm), QStringList());
}

TEST_F(OvtoolImportTest, LineImport)
{
    // A connection string whose data source is the seeded database file.
    const QByteArray formB = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + db.toUtf8() + "\n";
    const QString line = L("Point|20240301080500|1|1|7|1001|2001|31|101|41|11|1|tech1|||98.5|");
    ProcessResult r = Ovtool({L("import"), L("line"), L("--connection-stdin"), line}, formB);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // A line that imports is echoed back on standard output.
    EXPECT_EQ(r.out, line.toUtf8() + "\n");
    r = Ovtool({L("import"), L("line"), L("--connection-stdin"), L("Point|1|")}, formB);
    // A point with too few fields is rejected with a pointer to the rejection log.
    EXPECT_EQ(r.out, "Invalid Point - See Rejection Log\n");
    // A string naming a Driver library is refused with exit 1 and no output.
    r = Ovtool({L("import"), L("line"), L("--connection-stdin"), line},
               "Driver=/tmp/evil.so;Data Source=x\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.isEmpty());
    r = Ovtool({L("import"), L("line"), L("--connection-stdin"), line},
               "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + home.File(L("none.mdb")).toUtf8() + "\n");
    // A data source that does not exist gives exit 3 and is not created as a side effect.
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_FALSE(QFile::exists(home.File(L("none.mdb"))));
}

// qcdb create on a server: a form B string on standard input, the seed included.
TEST_F(OvtoolImportTest, CreatesAQcDatabaseOnAServer)
{
    TPostgresServer pg;
    // A missing PostgreSQL install skips the test; any other start failure fails it.
    if (!pg.Start()) {
        if (pg.Missing())
            GTEST_SKIP() << pg.WhyNot().toStdString();
        FAIL() << pg.WhyNot().toStdString();
    }
    ASSERT_TRUE(pg.Exec(L("create role qc login password 'pg-pw-5'")));
    ASSERT_TRUE(pg.Exec(L("create database qcdb owner qc")));
    ov::foundation::TINIManager ini(home.File(L("ovctm.ini")));
    // QPSQL is Qt's PostgreSQL driver name.
    ASSERT_TRUE(ini.WriteString(L("Database"), L("SERVER_DRIVER"), L("QPSQL")));
    // Data Source carries host and port separated by a comma; the empty field between ";;" is part
    // of the tested input.
    const QByteArray formB =
        QStringLiteral("Initial Catalog=qcdb;Data Source=%1,%2;Integrated Security=false;;"
                       "User ID=qc;Password=pg-pw-5\n")
            .arg(pg.Host())
            .arg(pg.Port())
            .toUtf8();
    ProcessResult r = Ovtool({L("qcdb"), L("create"), L("--connection-stdin")}, formB);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The password from standard input must never show up in error output.
    EXPECT_FALSE(r.err.contains("pg-pw-5"));
    // Created once: a second time the tables exist.
    r = Ovtool({L("qcdb"), L("create"), L("--connection-stdin")}, formB);
    EXPECT_EQ(r.exitCode, 3);
    // Here a Driver string gives exit 3, while import line refuses one with exit 1.
    EXPECT_EQ(Ovtool({L("qcdb"), L("create"), L("--connection-stdin")}, "Driver=/tmp/x.so;Data Source=h\n")
                  .exitCode,
              3);
}

TEST_F(OvtoolImportTest, WatchImportsEachOutput)
{
    // The SMTP test server collects the mails that automatic import sends; the settings below
    // point sender and one recipient at it.
    SmtpTestServer smtp;
    ASSERT_TRUE(smtp.Start()) << smtp.Error().toStdString();
    {
        ov::foundation::TINIManager ini(home.File(L("ovctm.ini")));
        ASSERT_TRUE(ini.WriteString(L("MAIN"), L("SMTP_SERVER_ADDRESS"), L("127.0.0.1")));
        ASSERT_TRUE(ini.WriteString(L("MAIN"), L("SMTP_SERVER_PORT"), QString::number(smtp.Port())));
        ASSERT_TRUE(ini.WriteString(L("MAIN"), L("EMAIL_SENDER_ADDRESS"), L("qc@lab.example")));
        ASSERT_TRUE(ini.WriteString(L("MAIN"), L("EMAIL_RECIPIENT_NUMBER"), L("1")));
        ASSERT_TRUE(ini.WriteString(L("MAIN"), L("EMAIL_RECIPIENT_ADDRESS1"), L("ward@lab.example")));
    }
    const QString watch = home.File(L("watch"));
    QDir().mkpath(watch);
    // The transformer's definition file turns on its watched folder and AutoPost.
    ov::foundation::TINIManager def(home.File(L("Transformers/SampleASTM/SampleASTM.ini")));
    ASSERT_TRUE(def.WriteString(L("SampleASTM"), L("WatchedFolderPath"), watch));
    ASSERT_TRUE(def.WriteString(L("SampleASTM"), L("EnableWatchedFolderPath"), L("1")));
    ASSERT_TRUE(def.WriteString(L("SampleASTM"), L("AutoPost"), L("1")));
    // The notes on standard output; standard error may hold a crashing component's last words.
    QProcess process;
    process.start(L(OVTOOL_PATH), {L("watch")});
    ASSERT_TRUE(process.waitForStarted());
    QByteArray out;
    // Appends whatever output is ready and returns the whole of it, for both the checks and the
    // failure messages.
    const auto read = [&] { return out += process.readAll(); };
    const QString hidden = watch + L("/.good.txt");
    // The file gets its final name only by a rename after its contents are complete.
    ASSERT_TRUE(QFile::copy(DataPath(L("sample_transformer/good.txt")), hidden));
    ASSERT_TRUE(QFile::rename(hidden, watch + L("/good.txt")));
    // The transformer's output carries a second .txt, so the imported file is good.txt.txt.
    ASSERT_TRUE(WaitFor([&] { return Files(tm + L("/Imported_Files")) == QStringList{L("good.txt.txt")}; }))
        << read().toStdString();
    ASSERT_TRUE(WaitFor([&] {
        return ReadAll(watch + L("/Transform_Logs/good.txt.log")).contains("Import completed successfully");
    }));
    EXPECT_GE(Rows("QCResult"), 1);
    // The run log ends with the import message.
    const QByteArray log = ReadAll(watch + L("/Transform_Logs/good.txt.log"));
    EXPECT_TRUE(log.trimmed().split('\n').last().startsWith("Import completed successfully"))
        << log.toStdString();
    // Lot 1002 is not in the database: the rejection notice, once.
    ASSERT_TRUE(smtp.WaitForMessages(1)) << read().toStdString();

    // A component that crashes: the output stays, automatic import goes off, one failure mail.
    InstallComponent(L(OV_TEST_COMPONENTS_DIR "/crash/ComponentForImport.so"));
    const QString hidden2 = watch + L("/.next.txt");
    ASSERT_TRUE(QFile::copy(DataPath(L("sample_transformer/good.txt")), hidden2));
    ASSERT_TRUE(QFile::rename(hidden2, watch + L("/next.txt")));
    // After the crash, watch reports that automatic delivery is off; this message is the signal to
    // go on.
    ASSERT_TRUE(WaitFor([&] { return read().contains("stays off until watching starts again."); }))
        << out.toStdString();
    // The second mail is the re-import notice after the crash.
    ASSERT_TRUE(smtp.WaitForMessages(2));
    ::kill(pid_t(process.processId()), SIGTERM);
    // SIGTERM ends watch; up to 30 s is allowed for it to finish.
    ASSERT_TRUE(process.waitForFinished(30000));
    read();
    EXPECT_TRUE(out.contains(
        "Importing good.txt.txt ...\nImport completed successfully with 1 rejection log. (Database: P)"))
        << out.toStdString();
    EXPECT_TRUE(out.contains(
        "Importing next.txt.txt ...\nImport error. - DLL - the import component ended unexpectedly\n"
        "Automatic delivery of \"Sample ASTM\" stays off until watching starts again."))
        << out.toStdString();
    // The output that failed to import is the only file left in TM.
    EXPECT_EQ(Files(tm), QStringList{L("next.txt.txt")});
    // Mails arrive in order: the rejection notice first, the re-import notice second.
    const auto messages = smtp.Messages();
    ASSERT_EQ(messages.size(), 2);
    for (const auto& m : messages)
        EXPECT_EQ(m.Header("Subject"), QByteArray("From Lumi Link - Auto Import"));
    EXPECT_TRUE(messages[0].Body().startsWith(
        L("Auto import has detected that you have rejection logs for Transformer Sample ASTM.")))
        << messages[0].Body().toStdString();
    EXPECT_TRUE(messages[1].Body().startsWith(
        L("Auto import has detected that you have data need to be re-import for Transformer Sample ASTM.")))
        << messages[1].Body().toStdString();
}

} // namespace
