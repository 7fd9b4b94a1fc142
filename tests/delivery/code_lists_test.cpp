// The local online database LK_QCDAO: the import of lab setup and code-list files (the element
// rules, bound values, one transaction per import) on real SQLite files, and the downloads of the
// database, the lab setup and the code lists against the reference online server, hostile server
// included.

#include "delivery/code_list_import.h"
#include "delivery/download_run.h"
#include "foundation/ini_manager.h"
#include "tests/delivery/delivery_fixtures.h"
#include "tests/delivery/reference_server.h"
#include "tests/support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <optional>

using namespace ov::delivery;
using ov::test::MakeQcDatabase;
using ov::test::ReadAll;
using ov::test::TempProgramFolder;
using ov::test::TReferenceServer;
using ov::test::TSqlScript;
using ov::test::WaitFor;

namespace {

// Converts UTF-8 text to QString; used for every string literal in this file.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// The rows of a statement, each as its values joined by ",".
QStringList Rows(const QString& file, const QString& statement)
{
    QStringList rows;
    // A named connection, added and removed per call, keeps these reads apart from any other open
    // connection.
    const QString name = L("rows_reader");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(L("QSQLITE"), name);
        db.setDatabaseName(file);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(statement))
            << statement.toStdString() << ": " << q.lastError().text().toStdString();
        while (q.next()) {
            QStringList values;
            for (int i = 0; i < q.record().count(); ++i)
                values.append(q.value(i).toString());
            rows.append(values.join(QLatin1Char(',')));
        }
        // The query and the database handle are released before removeDatabase; Qt warns when a
        // connection is removed while still in use.
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// The form encoding of a value as the journal keeps it.
QString FormEncoded(const QString& value)
{
    QString out;
    // Letters and digits pass through. Every other Latin-1 byte becomes %XX in upper-case hex, so
    // '.' gives %2E and '_' gives %5F.
    for (const char c : value.toLatin1()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += QLatin1Char(c);
        else
            out += QStringLiteral("%%1").arg(uchar(c), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

// SHA-256 of a file's bytes, used to show that a database stayed byte-identical.
QByteArray Sha(const QString& file)
{
    return QCryptographicHash::hash(ReadAll(file), QCryptographicHash::Sha256);
}

// Fixture that creates a fresh program folder and a new QC database in it for each test. Import
// runs ImportXmlFiles on that database with an optional stop callback.
class CodeListImport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ov::test::EnsureCoreApplication();
        db_ = MakeQcDatabase(home_.File(L("LK_QCDAO")));
    }

    // Writes the XML text into the program folder and returns its path.
    QString Xml(const QString& name, const QByteArray& text) const { return home_.Write(name, text); }

    TImportResult Import(const QStringList& files, const std::function<bool()>& stop = {})
    {
        return ImportXmlFiles(db_, files, stop);
    }

    TempProgramFolder home_;
    // Path of the database under test. AnImportIsOneTransaction points it at a new file for each
    // case.
    QString db_;
};

TEST_F(CodeListImport, AnElementClearsItsTablesOncePerFile)
{
    // An old row that the first import must remove.
    TSqlScript::OnSqlite(db_, {L("insert into Analyte values (99, 'old', '0', 1)")});
    // Element names match regardless of case, and the root name plays no part: AA under R and aa
    // under Other both fill Analyte.
    const QString first = Xml(L("a.xml"), R"(<R><AA id="1" n="A" f="0"/><AA id="2" n="B" f="1"/></R>)");
    const QString second = Xml(L("b.xml"), R"(<Other><aa id="3" n="C" f="0"/></Other>)");
    // The file gives no language, yet each row gets LanguageID 1.
    TImportResult r = Import({first});
    EXPECT_EQ(r.Outcome, TImportOutcome::Committed) << r.Error.toStdString();
    EXPECT_EQ(Rows(db_, L("select AnalyteID, Name, Flag, LanguageID from Analyte order by 1")),
              QStringList({L("1,A,0,1"), L("2,B,1,1")}));
    // Each file's first AA element clears Analyte, so after both files only id 3 remains. Rows
    // still counts all three inserted rows.
    r = Import({first, second});
    EXPECT_EQ(r.Outcome, TImportOutcome::Committed);
    EXPECT_EQ(Rows(db_, L("select AnalyteID from Analyte")), QStringList({L("3")}));
    EXPECT_EQ(r.Rows, 3);
}

TEST_F(CodeListImport, TestsAndPlaceholdersFollowTheCoverageRules)
{
    // The database refuses the LabLotTest row of test 500.
    TSqlScript::OnSqlite(db_, {L("create trigger refuse before insert on LabLotTest when new.TestID = 500 "
                                 "begin select raise(abort, 'refused'); end")});
    const QString file = Xml(L("lab.xml"), R"(<LabSetup>
  <ET k="10|Chem|12|500" v="1|Glucose|40|mmol/L|20|Hexokinase|30|Reagent A|50|37 C"/>
  <ET k="11|Immuno|12|501" v="2|Sodium|40|mmol/L|21|ISE|30|Reagent A|50|37 C"/>
  <EI k="10|Chem" v="12"/>
  <EI k="11|Immuno" v="12"/>
  <EI k="13|Haem" v="14"/>
  <EL k="L100" v="Lot info|3"/>
  <LN k="12"/>
</LabSetup>)");
    const TImportResult r = Import({file});
    ASSERT_EQ(r.Outcome, TImportOutcome::Committed) << r.Error.toStdString();
    // Test rows of both ET (the first one's LabLotTest failed), then the placeholders numbered from 1
    // (the covered EI row counts a number too).
    EXPECT_EQ(
        Rows(db_, L("select TestID, AnalyteID, InstrumentID, MethodID, ReagentID, TemperatureID, UnitID, "
                    "EnteredDate from Test order by rowid")),
        QStringList(
            {L("500,1,10,20,30,50,40,2000-01-01 00:00:00"), L("501,2,11,21,30,50,40,2000-01-01 00:00:00"),
             L("1,-1,10,-1,-1,-1,-1,2000-01-01 00:00:00"), L("2,-1,13,-1,-1,-1,-1,2000-01-01 00:00:00")}));
    // LabLotTest ids count from 0 in insert order. The refused row of test 500 takes no id, and
    // the info joins analyte, method, instrument, reagent, unit and temperature with '|'.
    EXPECT_EQ(Rows(db_, L("select LabLotTestID, LabID, LotID, TestID, LabLotTestInfo, Status from LabLotTest "
                          "order by rowid")),
              QStringList({L("0,12,0,501,Sodium|ISE|Immuno|Reagent A|mmol/L|37 C,1"),
                           L("1,12,0,1,|Chem||||,1"), L("2,14,0,2,|Haem||||,1")}));
    // EL gives one LabLot row with LabID 0, its info and level count split at '|'.
    EXPECT_EQ(Rows(db_, L("select LabID, LotID, LabLotInfo, Levels, Status from LabLot")),
              QStringList({L("0,L100,Lot info,3,1")}));
    // LN adds its lab with an empty name.
    EXPECT_EQ(Rows(db_, L("select LabID, LabName from Lab")), QStringList({L("12,")}));
    // Only the refused LabLotTest insert is counted, under ET; the import itself still commits.
    EXPECT_EQ(r.Failures, (TFailureCounters{{L("ET"), 1}}));
}

TEST_F(CodeListImport, ResponsesGuidesAndValidLists)
{
    const QString file = Xml(L("cl.xml"), R"(<CL>
  <VRI id="10"><A id="1"><M id="20"><R id="30" Resp="5|High|7|Low|9"/><R id="31" Resp="7|Low"/></M></A></VRI>
  <MGI id="10"><A id="1"><M id="20"><R id="1|2" rt="30|50"/><R id="3|4" rt="31|51"/></M></A></MGI>
  <VM k="1" v="20|21"/><VU k="1" v="40"/>
  <AL id="L100" nl="Lot 100|3"/>
</CL>)");
    const TImportResult r = Import({file});
    ASSERT_EQ(r.Outcome, TImportOutcome::Committed) << r.Error.toStdString();
    // Resp alternates response id and text, so the trailing 9 without text adds nothing.
    // SQResponse holds 7 once although two R elements name it.
    EXPECT_EQ(Rows(db_, L("select LanguageID, ResponseID, ResponseText from SQResponse order by rowid")),
              QStringList({L("1,5,High"), L("1,7,Low")}));
    // Responses of each reagent are numbered from 1 in their order. Analyte, method and instrument
    // come from the enclosing A, M and VRI ids.
    EXPECT_EQ(Rows(db_, L("select AnalyteID, MethodID, InstrumentID, ReagentID, Sequence, ResponseID from "
                          "ValidSQResponse order by rowid")),
              QStringList({L("1,20,10,30,1,5"), L("1,20,10,30,2,7"), L("1,20,10,31,1,7")}));
    // Each R splits id into two columns and rt into the reagent and a last column; one column
    // stays empty.
    EXPECT_EQ(Rows(db_, L("select * from MethodGuide order by rowid")),
              QStringList({L("1,20,10,,30,1,2,50"), L("1,20,10,,31,3,4,51")}));
    // VM and VU give one row per value in v.
    EXPECT_EQ(Rows(db_, L("select * from MethodForAnalyte")), QStringList({L("1,20"), L("1,21")}));
    EXPECT_EQ(Rows(db_, L("select * from ValidUnitsForAnalyte")), QStringList({L("1,40")}));
    EXPECT_EQ(Rows(db_, L("select LotID, MasterLotFlag, LotName, Levels, MatrixName from Lot")),
              QStringList({L("L100,0,Lot 100,3,0")}));
    EXPECT_TRUE(r.Failures.isEmpty());
}

// Server data can neither add rows nor change statements: values are bound, and an item the
// tables keep as a number must be an integer.
TEST_F(CodeListImport, HostileValuesWriteNothingOrStayText)
{
    struct Case
    {
        const char* element;
        const char* failure; // the counter that records it; empty: the element is written
    };
    // Each case puts SQL text into a key or value. Where a field must be an integer, the element
    // fails and is counted; text fields are stored as written.
    const Case cases[] = {
        {R"(<ET k="10|Chem|12|1); delete from Analyte; --" v="1|a|2|b|3|c|4|d|5|e"/>)", "ET"},
        {R"(<ET k="10|Chem|12 or 1=1|7" v="1|a|2|b|3|c|4|d|5|e"/>)", "ET"},
        {R"(<ET k="10|Chem|12" v="1|a|2|b|3|c|4|d|5|e"/>)", "ET"},
        {R"(<EI k="0); drop table Lab; --|x" v="12"/>)", "EI"},
        {R"(<EI k="10|x" v="12); delete from Test; --"/>)", "EI"},
        {R"(<EL k="L1" v="info|3); drop table Lab; --"/>)", "EL"},
        {R"(<VRI id="1"><A id="1"><M id="1"><R id="1" Resp="5); delete from Analyte; --|t"/></M></A></VRI>)",
         "VRI"},
        {R"(<LN k="1'); delete from Analyte; --"/>)", ""},
        {R"(<AA id="7" n="O'Brien'); drop table Lab; --" f="0"/>)", ""},
    };
    for (const Case& c : cases) {
        // Resets the tables before each case, so counts and rows refer to that case only.
        TSqlScript::OnSqlite(db_,
                             {L("delete from Analyte"), L("insert into Analyte values (1, 'keep', '0', 1)"),
                              L("delete from Test"), L("delete from LabLotTest"), L("delete from LabLot")});
        const QString file = Xml(L("h.xml"), QByteArray("<R>") + c.element + "</R>");
        const TImportResult r = Import({file});
        ASSERT_EQ(r.Outcome, TImportOutcome::Committed) << c.element;
        // A counted failure must write no row at all.
        if (*c.failure) {
            EXPECT_EQ(r.Failures, (TFailureCounters{{L(c.failure), 1}})) << c.element;
            EXPECT_EQ(r.Rows, 0) << c.element;
        } else {
            EXPECT_TRUE(r.Failures.isEmpty()) << c.element;
        }
        // After every case the Lab table still exists and Test is still empty.
        EXPECT_EQ(Rows(db_, L("select count(*) from sqlite_master where name = 'Lab'")),
                  QStringList({L("1")}));
        EXPECT_EQ(Rows(db_, L("select count(*) from Test")).value(0), L("0")) << c.element;
    }
    // Only the last AA case is left, since AA clears the table first. Quote and statement text are
    // kept as data.
    EXPECT_EQ(Rows(db_, L("select Name from Analyte")), QStringList({L("O'Brien'); drop table Lab; --")}));
    // LN's key is stored as the text of LabID.
    EXPECT_EQ(Rows(db_, L("select LabID from Lab")), QStringList({L("1'); delete from Analyte; --")}));
}

// A file that does not load, a failed clear or Stop rolls the whole import back.
TEST_F(CodeListImport, AnImportIsOneTransaction)
{
    const QString good =
        Xml(L("good.xml"), R"(<R><AA id="1" n="new" f="0"/><AU id="40" n="mmol/L" f="0"/></R>)");
    const QString guide =
        Xml(L("guide.xml"), R"(<R><MGI id="1"><A id="1"><M id="1"><R id="1|2" rt="3|4"/></M></A></MGI></R>)");
    struct Case
    {
        const char* name;
        QByteArray second;     // the second file's text
        const char* statement; // run on the database first
        TImportOutcome outcome;
        int stopAfter; // > 0: stop is true from its nth question on
    };
    // The DOCTYPE case declares an entity; the file is refused, not expanded.
    const Case cases[] = {
        {"broken XML", "<R><AA id=\"2\" n=\"x\" f=\"0\"/><AA", nullptr, TImportOutcome::Failed, 0},
        {"DOCTYPE", "<!DOCTYPE R [<!ENTITY e \"x\">]><R><AA id=\"2\" n=\"&e;\" f=\"0\"/></R>", nullptr,
         TImportOutcome::Failed, 0},
        {"no root", "", nullptr, TImportOutcome::Failed, 0},
        {"failed clear", {}, "drop table MethodGuide", TImportOutcome::Failed, 0},
        {"stop", {}, nullptr, TImportOutcome::Stopped, 2},
    };
    for (const Case& c : cases) {
        // Each case gets its own database, named after the case's index.
        db_ = MakeQcDatabase(home_.File(L("db_") + QString::number(&c - cases)));
        TSqlScript::OnSqlite(db_, {L("insert into Analyte values (9, 'old', '0', 1)")});
        if (c.statement)
            TSqlScript::OnSqlite(db_, {L(c.statement)});
        // A null second means the valid guide file, so the failure comes from the statement or
        // from stop.
        const QString second = c.second.isNull() ? guide : Xml(L("second.xml"), c.second);
        int asked = 0;
        // stop returns true from its stopAfter-th call on; with stopAfter 0 it never does.
        const TImportResult r =
            Import({good, second}, [&] { return c.stopAfter > 0 && ++asked >= c.stopAfter; });
        EXPECT_EQ(r.Outcome, c.outcome) << c.name;
        // Whatever ends the import, the first file's writes are gone: the old analyte remains and
        // Unit is empty.
        EXPECT_EQ(Rows(db_, L("select AnalyteID, Name from Analyte")), QStringList({L("9,old")})) << c.name;
        EXPECT_EQ(Rows(db_, L("select count(*) from Unit")), QStringList({L("0")})) << c.name;
    }
    // An oversized file does not load either.
    QFile big(home_.File(L("big.xml")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // resize extends the file with zero bytes to one byte over kMaxOnlineXmlSize, so it fails on
    // size alone.
    ASSERT_TRUE(big.resize(kMaxOnlineXmlSize + 1));
    big.close();
    EXPECT_EQ(Import({good, big.fileName()}).Outcome, TImportOutcome::Failed);
}

TEST_F(CodeListImport, DownloadedDatabasesAreChecked)
{
    // The fixture's database passes the check.
    EXPECT_TRUE(CheckOnlineDatabaseFile(db_));
    const QByteArray valid = ReadAll(db_);
    // A SQLite file that has only an Analyte table.
    QString incomplete = home_.File(L("incomplete"));
    TSqlScript::OnSqlite(incomplete, {L("create table Analyte (AnalyteID integer)")});
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"garbage", "<html>Not Found</html>"},
        {"empty", ""},
        {"truncated", valid.left(valid.size() / 2)},
        {"damaged page", valid.left(4096) + QByteArray(valid.size() - 4096, '\x5A')},
        {"without the tables", ReadAll(incomplete)},
    };
    // Each candidate must be refused and a reason filled in.
    for (const Case& c : cases) {
        const QString file = home_.Write(L("candidate"), c.bytes);
        QString why;
        EXPECT_FALSE(CheckOnlineDatabaseFile(file, &why)) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
    }
}

TEST(CodeListNames, SectionsFilesAndAnnouncedNames)
{
    ov::transformer::TMainSettings s;
    s.ZrtWebUrl = L(" http://a/b] ");
    s.ZrtWebServerName = L("srv");
    s.ZrtWebDatabaseName = L("db ");
    // The section upper-cases and joins URL, server and database name, with ']' replaced by '_'.
    // With all three empty it is Dummy.
    EXPECT_EQ(LastDownloadSection(s), L("HTTP://A/B_ SRVDB"));
    s.ZrtWebUrl = L("http://a]/");
    s.ZrtWebDatabaseName = L("db");
    EXPECT_EQ(LastDownloadSection(s), L("HTTP://A_/SRVDB"));
    s.ZrtWebUrl.clear();
    s.ZrtWebServerName.clear();
    s.ZrtWebDatabaseName.clear();
    EXPECT_EQ(LastDownloadSection(s), L("Dummy"));
    // Names join server, database and language with '_'. Entry 6 has no language part.
    EXPECT_EQ(CodeListFileNames(L("S"), L("D"), L("en")).value(0), L("S_D_en_ACodes.xml"));
    EXPECT_EQ(CodeListFileNames(L("S"), L("D"), L("en")).value(6), L("S_D_LotList.xml"));
    // Letters, digits, '_', '-' and '.' make plain names. Empty or dot names, slashes, blanks, a
    // newline, '%' and non-ASCII are refused.
    for (const char* name : {"LabSetup_0_ab.xml", "a-b_c.XML", "x"})
        EXPECT_TRUE(IsPlainFileName(L(name))) << name;
    for (const char* name : {"", ".", "..", "../x", "a/b", "a b", "ovctm.ini\n", "a%2f", "\xC3\xA9.xml"})
        EXPECT_FALSE(IsPlainFileName(L(name))) << name;
}

// ---- against the reference online server -------------------------------------------------------

class TLogView : public TDeliveryView
{
public:
    // Collects each log line of a run, in order; tests compare the whole list.
    void AddLog(const QString& line) override { Lines.append(line); }
    // Records each positive maximum and passes every call to OnProgress, which a test uses to stop
    // a run at a chosen point.
    void SetProgress(int position, int maximum) override
    {
        if (maximum > 0)
            Maxima.append(maximum);
        if (OnProgress)
            OnProgress(position, maximum);
    }
    QStringList Lines;
    QList<int> Maxima;
    std::function<void(int, int)> OnProgress;
};

// Fixture that starts the reference server and points the settings at it with the test account. It
// seeds ovctm.ini with a MAIN key that downloads must leave untouched.
class CodeListDownload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ov::test::EnsureCoreApplication();
        ASSERT_TRUE(server_.Start()) << server_.Error().toStdString();
        settings_.ZrtWebUrl = server_.Url();
        settings_.ZrtWebServerPassword = L(ov::test::kAccountPassword);
        settings_.ZrtWebUserName = L("labuser");
        settings_.WebUserPassword = L(ov::test::kOperatorPassword);
        // ViewConfig makes an import error add a line with the reason, as
        // FailedCodeListsImportNothingAndRecordNothing checks.
        settings_.ViewConfig = true;
        home_.Write(L("ovctm.ini"), "[MAIN]\r\nLAST_TRANSFORMER=x\r\n");
    }

    // Starts one download with start, runs during while it goes, and waits up to 60000 ms for
    // Finished. Now is fixed so the recorded time is known, and the result stays empty if Finished
    // never came.
    std::optional<bool> Run(const std::function<bool(TOnlineDownload&)>& start,
                            const std::function<void(TOnlineDownload&)>& during = {})
    {
        TOnlineDownload run(settings_, home_.Path(), view_);
        run.Now = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); };
        std::optional<bool> ended;
        QObject::connect(&run, &TOnlineDownload::Finished, [&](bool ok) { ended = ok; });
        // Cleared per run, so replaced_ shows only this run's DatabaseReplaced signal.
        replaced_ = false;
        QObject::connect(&run, &TOnlineDownload::DatabaseReplaced, [&] { replaced_ = true; });
        EXPECT_TRUE(start(run));
        if (during)
            during(run);
        EXPECT_TRUE(WaitFor([&] { return ended.has_value(); }, 60000));
        return ended;
    }

    // method and path (or action) of the requests after the first `from`.
    QStringList Requests(qsizetype from = 0) const
    {
        QStringList requests;
        const QList<QJsonObject> journal = server_.Journal();
        // Action entries show the action and any TempFile value; download entries show method and
        // path.
        for (qsizetype i = from; i < journal.size(); ++i) {
            const QJsonObject& e = journal[i];
            if (e.value(L("kind")).toString() == L("action")) {
                QString text = L("action ") + e.value(L("action")).toString();
                for (const QJsonValue& field : e.value(L("fields")).toArray())
                    if (field.toArray().at(0).toString() == L("TempFile"))
                        text += L(" TempFile=") + field.toArray().at(1).toString();
                requests.append(text);
            } else {
                requests.append(e.value(L("method")).toString() + L(" ") + e.value(L("path")).toString());
            }
        }
        return requests;
    }

    // Reads a key from ovctm.ini under the section LastDownloadSection gives for the current
    // settings.
    QString Stored(const char* key) const
    {
        ov::foundation::TINIManager ini(home_.File(L("ovctm.ini")));
        return ini.ReadString(LastDownloadSection(settings_), L(key));
    }

    TempProgramFolder home_;
    TReferenceServer server_;
    ov::transformer::TMainSettings settings_;
    TLogView view_;
    bool replaced_ = false;
};

TEST_F(CodeListDownload, TheDatabaseIsDownloadedCheckedAndReplacedWhole)
{
    ASSERT_EQ(Run([](TOnlineDownload& d) { return d.StartDatabase(); }), std::optional<bool>(true));
    EXPECT_EQ(view_.Lines,
              QStringList({L("Connecting to WEB server ..."), L("Connection is successful."),
                           L("Downloading Database ..."), L("Download completed successfully.")}));
    // A Check action, then one GET of the database file.
    EXPECT_EQ(Requests(), QStringList({L("action Check"), L("GET /WebConnect/scdb/LK_QCDAO.txt")}));
    EXPECT_TRUE(replaced_);
    const QString db = home_.File(L("LK_QCDAO"));
    EXPECT_TRUE(CheckOnlineDatabaseFile(db));
    // Only the database and the ini remain; the download leaves no temporary file.
    EXPECT_EQ(QDir(home_.Path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({L("LK_QCDAO"), L("ovctm.ini")}));

    // A hostile or broken server: the old file stays byte-identical.
    const QByteArray before = Sha(db);
    const QString served = server_.FilesFolder() + L("/WebConnect/scdb/LK_QCDAO.txt");
    QFile::remove(served);
    struct Case
    {
        const char* name;
        QByteArray bytes; // null: not there (404, and the ".fad" retry too)
    };
    const Case cases[] = {
        {"garbage", "<html><body>Welcome</body></html>"},
        {"a SQLite file without the tables", {}},
        {"missing", QByteArray()},
    };
    for (const Case& c : cases) {
        view_.Lines.clear();
        QFile::remove(served);
        // This case builds a real SQLite file without the needed tables at the served path. The
        // other cases write bytes or leave the path empty.
        if (QByteArray(c.name) == "a SQLite file without the tables") {
            TSqlScript::OnSqlite(served, {L("create table Lab (LabID integer)")});
        } else if (!c.bytes.isNull()) {
            server_.WriteFile(L("WebConnect/scdb/LK_QCDAO.txt"), c.bytes);
        }
        // Journal size before the run, so Requests shows this run's requests only.
        const qsizetype from = server_.Journal().size();
        ASSERT_EQ(Run([](TOnlineDownload& d) { return d.StartDatabase(); }), std::optional<bool>(false))
            << c.name;
        EXPECT_EQ(view_.Lines.mid(0, 4),
                  QStringList({L("Connecting to WEB server ..."), L("Connection is successful."),
                               L("Downloading Database ..."), L("Cannot download database file.")}))
            << c.name;
        EXPECT_FALSE(replaced_);
        EXPECT_EQ(Sha(db), before) << c.name;
        EXPECT_EQ(QDir(home_.Path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList({L("LK_QCDAO"), L("ovctm.ini")}));
        // For a missing file the client asks once more, for the same path with .fad, before
        // failing.
        if (c.bytes.isNull() && QByteArray(c.name) == "missing") {
            EXPECT_EQ(Requests(from), QStringList({L("action Check"), L("GET /WebConnect/scdb/LK_QCDAO.txt"),
                                                   L("GET /WebConnect/scdb/LK_QCDAO.txt.fad")}));
        }
    }
}

TEST_F(CodeListDownload, LabSetupAndCodeListsAreImportedRecordedAndCompacted)
{
    // An old analyte that the code-list import replaces.
    TSqlScript::OnSqlite(MakeQcDatabase(home_.File(L("LK_QCDAO"))),
                         {L("insert into Analyte values (99, 'old', '0', 1)")});
    ASSERT_EQ(Run([](TOnlineDownload& d) { return d.StartLabSetupCodeLists(true, true); }),
              std::optional<bool>(true));
    EXPECT_EQ(view_.Lines, QStringList({L("Connecting to WEB server ..."), L("Downloading Lab Setup ..."),
                                        L("Download completed successfully."), L("Importing Lab Setup ..."),
                                        L("Import completed successfully."), L("Downloading Code Lists ..."),
                                        L("Download completed successfully."), L("Importing Code Lists ..."),
                                        L("Import completed successfully."), L("Compacting database ..."),
                                        L("Compact database successfully.")}));
    EXPECT_EQ(view_.Maxima.value(0), 2);
    EXPECT_EQ(view_.Maxima.last(), 12);
    const QStringList requests = Requests();
    // 15 requests: the LabSetup action, a GET of the announced file, DeleteLabSetup naming it, the
    // CodeList action and 11 list GETs.
    ASSERT_EQ(requests.size(), 15);
    EXPECT_EQ(requests[0], L("action LabSetup"));
    // The announced file name is the part of the GET path after /WebConnect/.
    const QString name = requests[1].mid(int(qstrlen("GET /WebConnect/")));
    EXPECT_TRUE(name.startsWith(L("LabSetup_0_"))) << requests[1].toStdString();
    // DeleteLabSetup names the file form-encoded, as FormEncoded builds it.
    EXPECT_EQ(requests[2], L("action DeleteLabSetup TempFile=") + FormEncoded(name));
    EXPECT_EQ(requests[3], L("action CodeList"));
    const QStringList lists = CodeListFileNames(L("ZRTOSQL"), L("ORVANE_ZENTIQ"), L("en"));
    for (int n = 0; n < 11; ++n)
        EXPECT_EQ(requests[4 + n], L("GET /WebConnect/Codelists/") + lists[n]);
    const QString db = home_.File(L("LK_QCDAO"));
    EXPECT_EQ(Rows(db, L("select AnalyteID, Name from Analyte order by 1")),
              QStringList({L("1,Glucose"), L("2,Sodium")}));
    EXPECT_EQ(Rows(db, L("select LabID from Lab")), QStringList({L("12")}));
    EXPECT_EQ(Rows(db, L("select ResponseID, ResponseText from SQResponse")),
              QStringList({L("5,High"), L("7,Low")}));
    // Both times are recorded, and the code-list time equals the fixed Now set in Run.
    EXPECT_EQ(Stored("LAST_DOWNLOAD_LABSETUP").isEmpty(), false);
    EXPECT_EQ(Stored("LAST_DOWNLOAD_CODELIST").isEmpty(), false);
    EXPECT_EQ(ReadLastDownload(home_.Path(), settings_, L("LAST_DOWNLOAD_CODELIST")),
              QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    // Nothing left behind: no temporary file, no work file of the compaction.
    EXPECT_EQ(QDir(home_.Path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({L("LK_QCDAO"), L("ovctm.ini")}));
}

// A download larger than its limit fails (and is not written), also through the ".fad" retry.
TEST_F(CodeListDownload, DownloadsLargerThanTheLimitFail)
{
    // The file and its .fad have the same size, so the retry meets the limit too.
    server_.WriteFile(L("big.xml"), QByteArray(5000, 'x'));
    server_.WriteFile(L("big.xml.fad"), QByteArray(5000, 'x'));
    TIECommunicate client(OnlineSettingsFrom(settings_));
    std::optional<bool> complete;
    QObject::connect(&client, &TIECommunicate::Downloaded, [&](bool ok) { complete = ok; });
    const QString destination = home_.File(L("big.xml"));
    // A limit of 4999 against 5000 bytes fails and writes no file. A limit of 5000 succeeds, so a
    // download exactly at the limit passes.
    client.DownloadFile(server_.Url() + L("big.xml"), destination, 4999);
    ASSERT_TRUE(WaitFor([&] { return complete.has_value(); }, 30000));
    EXPECT_EQ(complete, std::optional<bool>(false));
    EXPECT_TRUE(client.LastDownloadError().contains(L("larger than 4999 bytes")))
        << client.LastDownloadError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(destination));
    complete.reset();
    client.DownloadFile(server_.Url() + L("big.xml"), destination, 5000);
    ASSERT_TRUE(WaitFor([&] { return complete.has_value(); }, 30000));
    EXPECT_EQ(complete, std::optional<bool>(true));
    EXPECT_EQ(QFileInfo(destination).size(), 5000);
}

// Refusals end the step with the server's message; diagnostic mode adds the raw answer unless it
// begins with "MC;".
TEST_F(CodeListDownload, RefusalsAndRawAnswers)
{
    MakeQcDatabase(home_.File(L("LK_QCDAO")));
    settings_.DebugInternet = true;
    // CodeList is answered once with EE;Locked; LabSetup is always answered MC; with a message.
    server_.SetFaults(
        R"([{"match": {"kind": "action", "action": "CodeList"}, "answer": "EE;Locked", "times": 1},
                         {"match": {"kind": "action", "action": "LabSetup"}, "answer": "MC;Maintenance"}])");
    // Code lists alone: the text after EE; is logged, then the raw answer, because DebugInternet
    // is on.
    EXPECT_EQ(Run([](TOnlineDownload& d) { return d.StartLabSetupCodeLists(false, true); }),
              std::optional<bool>(false));
    EXPECT_EQ(view_.Lines, QStringList({L("Connecting to WEB server ..."), L("Locked"), L("EE;Locked")}));
    view_.Lines.clear();
    // Lab setup first: MC; maps to a fixed maintenance line, no raw answer is added and no time is
    // stored.
    EXPECT_EQ(Run([](TOnlineDownload& d) { return d.StartLabSetupCodeLists(true, true); }),
              std::optional<bool>(false));
    EXPECT_EQ(view_.Lines,
              QStringList({L("Connecting to WEB server ..."),
                           L("Zentiq Online is currently in maintenance. Please try again later.")}));
    EXPECT_TRUE(Stored("LAST_DOWNLOAD_LABSETUP").isEmpty());
}

// A hostile announced name fails the step before any further request; the settings stay.
TEST_F(CodeListDownload, AnnouncedLabSetupNamesMustBePlain)
{
    MakeQcDatabase(home_.File(L("LK_QCDAO")));
    const QByteArray ini = ReadAll(home_.File(L("ovctm.ini")));
    for (const char* name : {"ovctm.ini/", "../x", "..", ".", "a b.xml", "%2e%2e", "LK_QCDAO/x"}) {
        // The LabSetup action is answered with FN; followed by the name under test.
        server_.SetFaults(
            QByteArray(R"([{"match": {"kind": "action", "action": "LabSetup"}, "answer": "FN;)") + name +
            R"("}])");
        view_.Lines.clear();
        const qsizetype from = server_.Journal().size();
        EXPECT_EQ(Run([](TOnlineDownload& d) { return d.StartLabSetupCodeLists(true, true); }),
                  std::optional<bool>(false));
        EXPECT_EQ(view_.Lines, QStringList({L("Connecting to WEB server ..."),
                                            L("The server announced an invalid lab setup file name.")}))
            << name;
        // Only the LabSetup action is made: no GET and no delete follow a refused name.
        EXPECT_EQ(Requests(from), QStringList({L("action LabSetup")})) << name;
        EXPECT_EQ(ReadAll(home_.File(L("ovctm.ini"))), ini);
    }
    // A plain name is only a URL and the TempFile value: "ovctm.ini" is fetched from the server's
    // folder and lands in the fixed temporary file, never over the settings.
    server_.SetFaults(R"([{"match": {"kind": "action", "action": "LabSetup"}, "answer": "FN;ovctm.ini"}])");
    server_.WriteFile(L("WebConnect/ovctm.ini"), "<LabSetup><LN k=\"77\"/></LabSetup>");
    view_.Lines.clear();
    const qsizetype from = server_.Journal().size();
    // Lab setup only: the plain name ovctm.ini is fetched from the server and imported, then
    // deleted there.
    EXPECT_EQ(Run([](TOnlineDownload& d) { return d.StartLabSetupCodeLists(true, false); }),
              std::optional<bool>(true));
    EXPECT_EQ(Requests(from), QStringList({L("action LabSetup"), L("GET /WebConnect/ovctm.ini"),
                                           L("action DeleteLabSetup TempFile=ovctm%2Eini")}));
    ov::foundation::TINIManager settings(home_.File(L("ovctm.ini")));
    // The local settings file is unchanged, and the lab comes from the served file.
    EXPECT_EQ(settings.ReadString(L("MAIN"), L("LAST_TRANSFORMER")), L("x"));
    EXPECT_EQ(Rows(home_.File(L("LK_QCDAO")), L("select LabID from Lab")), QStringList({L("77")}));
}

TEST_F(CodeListDownload, FailedCodeListsImportNothingAndRecordNothing)
{
    const QString db = MakeQcDatabase(home_.File(L("LK_QCDAO")));
    TSqlScript::OnSqlite(db, {L("insert into Analyte values (99, 'old', '0', 1)")});
    const QStringList lists = CodeListFileNames(L("ZRTOSQL"), L("ORVANE_ZENTIQ"), L("en"));
    const QByteArray before = Sha(db);

    // File 8 is missing (and its ".fad"): files 1 to 7 stay until the next attempt.
    server_.SetFaults(QByteArray(R"([{"match": {"kind": "download", "path": "/WebConnect/Codelists/)") +
                      lists[7].toLatin1() + R"("}, "status": 404},
        {"match": {"kind": "download", "path": "/WebConnect/Codelists/)" +
                      lists[7].toLatin1() + R"(.fad"}, "status": 404}])");
    // The eighth list and its .fad return 404.
    EXPECT_EQ(Run([](TOnlineDownload& d) { return d.StartLabSetupCodeLists(false, true); }),
              std::optional<bool>(false));
    EXPECT_EQ(view_.Lines, QStringList({L("Connecting to WEB server ..."), L("Downloading Code Lists ..."),
                                        L("Cannot download code list files.")}));
    // The seven lists fetched before the failure stay as _temp_CL_1 to _temp_CL_7.
    for (int n = 1; n <= 11; ++n)
        EXPECT_EQ(QFileInfo::exists(home_.File(L("_temp_CL_") + QString::number(n))), n <= 7) << n;
    EXPECT_EQ(Sha(db), before);
    EXPECT_TRUE(Stored("LAST_DOWNLOAD_CODELIST").isEmpty());

    // A broken file 11: the import is rolled back, nothing recorded, no compaction.
    server_.SetFaults("[]");
    // The eleventh list ends in the middle of an element.
    server_.WriteFile(L("WebConnect/Codelists/") + lists[10], "<Responses><VRI id=\"1\">");
    view_.Lines.clear();
    EXPECT_EQ(Run([](TOnlineDownload& d) { return d.StartLabSetupCodeLists(false, true); }),
              std::optional<bool>(false));
    ASSERT_EQ(view_.Lines.size(), 6);
    EXPECT_EQ(view_.Lines.mid(0, 5),
              QStringList({L("Connecting to WEB server ..."), L("Downloading Code Lists ..."),
                           L("Download completed successfully."), L("Importing Code Lists ..."),
                           L("Import error.")}));
    // VIEW_CONFIG adds why.
    EXPECT_TRUE(view_.Lines[5].startsWith(L("_temp_CL_11 is not well formed")))
        << view_.Lines[5].toStdString();
    EXPECT_EQ(Rows(db, L("select AnalyteID from Analyte")), QStringList({L("99")}));
    EXPECT_TRUE(Stored("LAST_DOWNLOAD_CODELIST").isEmpty());
    // After the failed import every temporary list file is removed.
    for (int n = 1; n <= 11; ++n)
        EXPECT_FALSE(QFileInfo::exists(home_.File(L("_temp_CL_") + QString::number(n)))) << n;
}

TEST_F(CodeListDownload, StopEndsTheRunWithUserCanceled)
{
    const QString db = MakeQcDatabase(home_.File(L("LK_QCDAO")));
    TSqlScript::OnSqlite(db, {L("insert into Analyte values (99, 'old', '0', 1)")});
    const QStringList lists = CodeListFileNames(L("ZRTOSQL"), L("ORVANE_ZENTIQ"), L("en"));

    // During a download.
    server_.SetFaults(QByteArray(R"([{"match": {"kind": "download", "path": "/WebConnect/Codelists/)") +
                      lists[4].toLatin1() + R"("}, "delay": 20}])");
    const qsizetype from = server_.Journal().size();
    EXPECT_EQ(Run([](TOnlineDownload& d) { return d.StartLabSetupCodeLists(false, true); },
                  [&](TOnlineDownload& d) {
                      // Calls Stop once five requests are in the journal, while the run is still
                      // going.
                      ASSERT_TRUE(WaitFor([&] { return Requests(from).size() >= 5; }, 30000));
                      d.Stop();
                  }),
              std::optional<bool>(false));
    EXPECT_EQ(view_.Lines.last(), L("User Canceled."));
    // A stopped run does not compact the database.
    EXPECT_FALSE(view_.Lines.contains(L("Compacting database ...")));

    // During the import: a first file of many rows.
    server_.SetFaults("[]");
    QByteArray many = "<Codes>";
    // 60000 AA elements keep the first list's import busy long enough to stop it midway.
    for (int i = 0; i < 60000; ++i)
        many += "<AA id=\"" + QByteArray::number(i) + "\" n=\"Analyte\" f=\"0\"/>";
    server_.WriteFile(L("WebConnect/Codelists/") + lists[0], many + "</Codes>");
    view_.Lines.clear();
    std::optional<bool> ended;
    {
        TOnlineDownload run(settings_, home_.Path(), view_);
        // Calls Stop from the progress callback at position 2 of maximum 12, so the run ends
        // inside the import.
        view_.OnProgress = [&run](int position, int maximum) {
            if (maximum == 12 && position >= 2)
                run.Stop();
        };
        QObject::connect(&run, &TOnlineDownload::Finished, [&](bool ok) { ended = ok; });
        ASSERT_TRUE(run.StartLabSetupCodeLists(false, true));
        ASSERT_TRUE(WaitFor([&] { return ended.has_value(); }, 60000));
        // Clears the callback before run leaves scope, since the callback holds a reference to
        // run.
        view_.OnProgress = nullptr;
    }
    EXPECT_EQ(ended, std::optional<bool>(false));
    EXPECT_EQ(view_.Lines, QStringList({L("Connecting to WEB server ..."), L("Downloading Code Lists ..."),
                                        L("Download completed successfully."), L("Importing Code Lists ..."),
                                        L("User Canceled.")}));
    // The stopped import is rolled back: only the old analyte remains and no time is stored.
    EXPECT_EQ(Rows(db, L("select AnalyteID from Analyte")), QStringList({L("99")}));
    EXPECT_TRUE(Stored("LAST_DOWNLOAD_CODELIST").isEmpty());
}

} // namespace
