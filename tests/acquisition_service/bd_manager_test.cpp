// TBDManager on a real TXML document and SQLite QC database, importing through the real
// ovimport-host with the reference component: the answers byte for byte, the capture text, the
// frames, duplicates, a locked database and a missing component.

#include "acquisition_service/bd_manager.h"
#include "devices/char_names.h"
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

using namespace ov::acquisition_service;

// Decodes a UTF-8 C string into a QString; the tests build their text literals with it.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// The TXML template, with %1 filled by WriteTXML. The tests use LOT123 as the enabled lot, LOTX as
// a lot the database rejects, LOTOFF as a disabled lot, and INSTG as the instrument whose results
// carry a Gen. Of the two ALIAS special cases, one value holds ";" and one does not.
constexpr char kTXML[] =
    "<?xml version=\"1.0\"?>\n"
    "<CONFIG BDMode=\"VIZUZO_1\">\n"
    " <QCHARBORLOT control_type=\"8\" key=\"LOT123\" code_value=\"45001;1;Y\"/>\n"
    " <QCHARBORLOT control_type=\"8\" key=\"LOTX\" code_value=\"99999;1;Y\"/>\n"
    " <QCHARBORLOT control_type=\"8\" key=\"LOTOFF\" code_value=\"45001;1;N\"/>\n"
    " <QCHARBORINST control_type=\"8\" key=\"INST01\" code_value=\"310;12;0;N;Y\"/>\n"
    " <QCHARBORINST control_type=\"8\" key=\"INSTG\" code_value=\"310;12;0;Y;Y\"/>\n"
    " <QCHARBORTEST control_type=\"8\" key=\"310;12;GLU -- mg/dL\" code_value=\"1001;27;15;6;5;0;Y\" "
    "is_qual=\"N\"/>\n"
    " <QCHARBORTEST control_type=\"8\" key=\"310;12;GLU\" code_value=\"1001;27;15;6;5;0;Y\" is_qual=\"N\"/>\n"
    " <SPECIALCASE control_type=\"8\" key=\"ALIAS;NA\" value=\"INST01;GLU\"/>\n"
    " <SPECIALCASE control_type=\"8\" key=\"ALIAS;K\" value=\"broken\"/>\n"
    "%1"
    "</CONFIG>\n";

// The header of the clean exchange: with kOrder, kResult and kComment it makes the message that
// imports and yields kPointLine.
constexpr char kHeader[] = "H|\\^&|||ANALYZER^1.0|||||||P|1|20240315103500";
constexpr char kOrder[] = "O|1|LOT123||^^^GLU|R";
constexpr char kResult[] = "R|1|^^^GLU|98.5|mg/dL||N||F||OPER1||20240315103000|INST01";
constexpr char kComment[] = "C|1|I|^Lot ok|G";
// The point line the import builds from kOrder, kResult and kComment under the TXML above; it is
// both the outcome's PointLine and the Line stored in QCResult.
constexpr char kPointLine[] = "Point|20240315103000|1|1|12|45001|1001|15|310|6|27|5|OPER1||Lot ok|98.5|";

// Joins records with CR and ends with one more, so {"H", "L"} gives "H\rL\r"; expected answers are
// written in the same form.
QString Message(const QStringList& records)
{
    return records.join(QLatin1Char('\r')) + QLatin1Char('\r');
}

// Builds an R record laid out like kResult; with the defaults, Result("^^^GLU", "98.5", "mg/dL")
// equals kResult, so each case changes only the field under test.
QString Result(const char* testField, const char* value, const char* units,
               const char* date = "20240315103000", const char* instrument = "INST01")
{
    return QStringLiteral("R|1|%1|%2|%3||N||F||OPER1||%4|%5")
        .arg(L(testField), L(value), L(units), L(date), L(instrument));
}

class BDManagerTest : public ::testing::Test
{
protected:
    // The install folder is made before the component fixture is given it, and the database and
    // TXML exist before any test calls Manager.
    void SetUp() override
    {
        ov::test::EnsureCoreApplication();
        install_ = home_.File(L("qc"));
        ASSERT_TRUE(QDir().mkpath(install_));
        ::chmod(QFile::encodeName(install_).constData(), 0755);
        // The fixture component gets the install folder; library_ names ComponentForImport.so in
        // that same folder, and Manager passes it to each TBDManager unless a test gives another
        // path.
        component_ = std::make_unique<ov::test::TLoadedComponent>(install_);
        library_ = install_ + L("/ComponentForImport.so");
        ::chmod(QFile::encodeName(library_).constData(), 0755);
        db_ = home_.File(L("QCDAO.MDB"));
        QString error;
        // Stops the test if the database could not be made, printing the reason left in error.
        ASSERT_TRUE(ov::test::CreateBidirectionalImportDatabase(db_, &error)) << error.toStdString();
        // A second test of the combination with reagent 1007.
        ASSERT_TRUE(ov::test::SqliteExec(
            db_, L("insert into Test (TestID, AnalyteID, InstrumentID, MethodID, ReagentID, TemperatureID, "
                   "UnitID) values (3, 1001, 310, 15, 1007, 5, 27)")));
        // The default TXML, with %1 left empty.
        txml_ = WriteTXML(L("bd.txml"), {});
        // Data Source is the SQLite file path and Initial Catalog is empty; Manager reads
        // connection_ at each call, so a test may replace it first, as the PostgreSQL test does.
        connection_ = L("Initial Catalog=;Data Source=%1;Integrated Security=true;").arg(db_);
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void, and this one returns the path.
    QString WriteTXML(const QString& name, const QString& extraRows)
    {
        const QString path = home_.File(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(L(kTXML).arg(extraRows).toUtf8());
        return path;
    }

    // timeOut is in seconds (Manager(1) gives "did not answer within 1 seconds"); an empty library
    // falls back to library_. Create takes txml_ and connection_ as they are at the call.
    std::unique_ptr<TBDManager> Manager(int timeOut = 30, const QString& library = {})
    {
        auto m = std::make_unique<TBDManager>(
            TBDOptions{library.isEmpty() ? library_ : library, L(OV_IMPORT_HOST), timeOut});
        m->Create(txml_, connection_);
        return m;
    }

    // Counts rows straight from the SQLite file through its own query, so the tests see what the
    // import wrote rather than what the manager reports.
    qint64 Rows(const char* table)
    {
        return ov::test::SqliteValue(db_, L("select count(*) from ") + L(table)).toLongLong();
    }

    ov::test::TempProgramFolder home_;
    QString install_, library_, db_, txml_, connection_;
    std::unique_ptr<ov::test::TLoadedComponent> component_;
};

TEST_F(BDManagerTest, TheExchangeImportsOnceAndAnswersByteForByte)
{
    auto m = Manager();
    ASSERT_TRUE(m->Ready()) << m->LastImportError().toStdString();
    // The BDMode attribute is VIZUZO_1, and the type reported is VIZUZO.
    EXPECT_EQ(m->BDType(), L("VIZUZO"));
    // After Create, a bdWatch folder exists under the program folder.
    EXPECT_TRUE(QFileInfo(home_.File(L("bdWatch"))).isDir());
    const QString message = Message({L(kHeader), L(kOrder), L(kResult), L(kComment), L("L|1|N")});
    const TBDProcessed first = m->Process(message);
    // The answer echoes every record and adds one status record, S|1|||||I^, just before the
    // terminator L.
    const QString expected =
        Message({L(kHeader), L(kOrder), L(kResult), L(kComment), L("S|1|||||I^"), L("L|1|N")});
    EXPECT_EQ(first.Answer, expected);
    // 158 = 46 (header) + 21 (order) + 58 (result) + 16 (comment) + 11 (status) + 6 (terminator),
    // each count including its CR.
    EXPECT_EQ(first.Answer.size(), 158);
    // Nothing is captured when every code in the message was mapped.
    EXPECT_TRUE(first.Capture.isEmpty());
    ASSERT_EQ(first.Outcomes.size(), 1);
    EXPECT_EQ(first.Outcomes[0].PointLine, L(kPointLine));
    EXPECT_EQ(Rows("QCResult"), 1);
    EXPECT_EQ(ov::test::SqliteValue(db_, L("select Line from QCResult")).toString(), L(kPointLine));

    // 158 bytes fit in one 240-byte frame: STX, frame number 1, the whole text, ETX, the
    // two-character checksum 41, then CR LF.
    const QList<QByteArray> one = TBDManager::AnswerFrames(first.Answer, false, 240);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0], "\x02"
                      "1" +
                          expected.toLatin1() +
                          "\x03"
                          "41\r\n");

    // With one frame per record, the six records give six frames numbered 1 to 6. Each ends in ETB
    // except the last, which ends in ETX; byte size-5 is that end mark, just before the checksum
    // and CR LF.
    const QList<QByteArray> perRecord = TBDManager::AnswerFrames(first.Answer, true, 240);
    ASSERT_EQ(perRecord.size(), 6);
    const char* sums[] = {"57", "1B", "FE", "D3", "6C", "09"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(perRecord[i].right(4), QByteArray(sums[i]) + "\r\n") << i;
        EXPECT_EQ(perRecord[i].at(perRecord[i].size() - 5), i < 5 ? '\x17' : '\x03') << i;
        EXPECT_EQ(perRecord[i].at(1), char('1' + i)) << i;
    }

    // The instrument sends the message again (no answer reached it): the same answer, no second row.
    EXPECT_EQ(m->Process(message).Answer, expected);
    EXPECT_EQ(Rows("QCResult"), 1);
    // A new manager (the service restarted) as well.
    EXPECT_EQ(Manager()->Process(message).Answer, expected);
    // The count staying at 1 shows a freshly created manager also treats the message as already
    // imported.
    EXPECT_EQ(Rows("QCResult"), 1);
}

TEST_F(BDManagerTest, ProblemsAnswerWithTheirWordsAndUnmappedCodesAreCaptured)
{
    auto m = Manager();
    ASSERT_TRUE(m->Ready()) << m->LastImportError().toStdString();
    const QString h = L(kHeader), o = L(kOrder), end = L("L|1|N");
    // Each case is a four-record message H, O, R, L, whose expected answer is the same records
    // with the status inserted before L.
    struct Case
    {
        const char* name;
        QStringList records;
        QString status;                 // the status record
        bool captured;                  // capture = the message's H, O, R, L
        const char* checksum = nullptr; // of the single answer frame
    };
    const QList<Case> cases{
        {"unmapped test",
         {h, L("O|1|LOT123||^^^XYZ|R"), Result("^^^XYZ", "4.2", "mmol/L"), end},
         L("S|1|||||P^UndefinedTest"),
         true,
         "75"},
        {"rejected by the database",
         {h, L("O|1|LOTX||^^^GLU|R"), L(kResult), end},
         L("S|1|||||R^Invalid Point - See Rejection Log"),
         false},
        {"February 29 of 2023",
         {h, o, Result("^^^GLU", "98.5", "mg/dL", "20230229103000"), end},
         L("S|1|||||P^InvalidDatetime"),
         false},
        {"a year before 2000",
         {h, o, Result("^^^GLU", "98.5", "mg/dL", "19991231103000"), end},
         L("S|1|||||P^InvalidDatetime"),
         false},
        {"a three-digit Gen is part of the code",
         {h, o, Result("^^^GLU^123", "98.5", "mg/dL"), end},
         L("S|1|||||P^UndefinedTest"),
         true},
        {"no value", {h, o, Result("^^^GLU", "", "mg/dL"), end}, L("S|1|||||P^InvalidResult"), false},
        {"unknown instrument",
         {h, o, Result("^^^GLU", "1", "mg/dL", "20240315103000", "OTHER"), end},
         L("S|1|||||P^UndefinedInstrument"),
         true},
        {"no instrument",
         {h, o, Result("^^^GLU", "1", "mg/dL", "20240315103000", ""), end},
         L("S|1|||||P^InvalidInstrument"),
         false},
        {"disabled lot and short result",
         {h, L("O|1|LOTOFF"), L("R|7|^^^GLU|1"), end},
         L("S|7|||||P^DisabledLot\\NotEnoughFieldsInLineR"),
         false},
        {"short order", {h, L("O|1"), L(kResult), end}, L("S|1|||||P^NotEnoughFieldsInLineO"), false},
        {"a special case without \";\" is not applied",
         {h, o, Result("^^^K", "1", "", "20240315103000", "ALIAS"), end},
         L("S|1|||||P^UndefinedInstrument"),
         true},
        {"unknown lot", {h, L("O|1|NOLOT"), L(kResult), end}, L("S|1|||||P^UndefinedLot"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TBDProcessed p = m->Process(Message(c.records));
        QStringList answer = c.records;
        // Index 3 is just before L because every case has exactly four records. The status takes
        // the R sequence number, so R|7 gives S|7.
        answer.insert(3, c.status);
        EXPECT_EQ(p.Answer, Message(answer));
        // A captured case keeps the whole message as sent; the others leave Capture empty.
        EXPECT_EQ(p.Capture, c.captured ? Message(c.records) : QString());
        // Only some cases pin the single frame's checksum; the rest check the text only.
        if (c.checksum) {
            EXPECT_EQ(TBDManager::AnswerFrames(p.Answer, false, 240).value(0).right(4),
                      QByteArray(c.checksum) + "\r\n");
        }
    }
    // No case imported. The one RejectionLog row comes from LOTX, the only case answered with R^.
    EXPECT_EQ(Rows("QCResult"), 0);
    EXPECT_EQ(Rows("RejectionLog"), 1);

    // A special case maps instrument ALIAS and test NA to INST01 and GLU; the operator's and the
    // comment's "|" (here a field delimiter of its own) become "/".
    const TBDProcessed special = m->Process(
        Message({L("H!\\^&"), L("O!1!LOT123"), L("R!2!^^^NA!7.5!!!N!!F!!OP|1!!20240315103000!ALIAS"),
                 L("C!1!I!^a|b"), L("L!1")}));
    EXPECT_TRUE(special.Answer.contains(L("S!2!!!!!I^"))) << special.Answer.toStdString();
    // This is the only QCResult row at this point, since every earlier case was refused.
    EXPECT_EQ(ov::test::SqliteValue(db_, L("select Line from QCResult")).toString(),
              L("Point|20240315103000|1|1|12|45001|1001|15|310|6|27|5|OP/1||a/b|7.5|"));
    // A value holding "|" cannot go into a point line.
    EXPECT_TRUE(m->Process(Message({L("H!\\^&"), L("O!1!LOT123"),
                                    L("R!3!^^^NA!7|5!!!N!!F!!OP!!20240315103000!ALIAS"), L("L!1")}))
                    .Answer.contains(L("S!3!!!!!P^InvalidResult")));
    // A Gen in component 5 for an instrument that uses Gens.
    m->Process(Message({h, o, Result("^^^GLU^7", "98.5", "mg/dL", "20240315103000", "INSTG"), end}));
    // Exactly one QCResult row carries ReagentID 1007, the Test row SetUp added for this
    // combination.
    EXPECT_EQ(ov::test::SqliteValue(db_, L("select count(*) from QCResult where ReagentID = 1007")).toInt(),
              1);
}

TEST_F(BDManagerTest, TheStructureIsCheckedBeforeAnything)
{
    auto m = Manager();
    ASSERT_TRUE(m->Ready());
    // The header put in the answer when the message has none usable; every structural answer below
    // ends in L|1|F.
    const QString made = L("H|\\^&|\r");
    struct Case
    {
        QString content, answer;
        const char* checksum = nullptr;
    };
    // When a usable header exists (the H then P case), it is echoed instead of the made one. A
    // message with no L keeps its records and gets S and L|1|F appended.
    const QList<Case> cases{
        {Message({L(kOrder), L(kResult), L("L|1|N")}), made + L("S|1|||||P^ExpectingLineH\rL|1|F\r"), "C7"},
        {Message({L(kHeader), L("P|1"), L("L|1|N")}), L(kHeader) + L("\rS|1|||||P^ExpectingLineO\rL|1|F\r"),
         "B0"},
        {QString(), made + L("S|1|||||P^ExpectingLineH\rL|1|F\r")},
        {L("\r\r\r"), made + L("S|1|||||P^ExpectingLineH\rL|1|F\r")},
        {L("H|\r"), made + L("S|1|||||P^InvalidMessageHeader\rL|1|F\r")},
        {L("H|^^&\r"), made + L("S|1|||||P^InvalidMessageHeader\rL|1|F\r")},
        {L("H|\\|^\r"), made + L("S|1|||||P^UndefinedComponentDelimiter\rL|1|F\r")},
        {Message({L(kHeader), L(kOrder), L(kResult)}),
         Message({L(kHeader), L(kOrder), L(kResult), L("S|1|||||P^ExpectingLineORCL"), L("L|1|F")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        const TBDProcessed p = m->Process(c.content);
        EXPECT_EQ(p.Answer, c.answer);
        // Structural problems are never captured.
        EXPECT_TRUE(p.Capture.isEmpty());
        if (c.checksum) {
            EXPECT_EQ(TBDManager::AnswerFrames(p.Answer, false, 240).value(0).right(4),
                      QByteArray(c.checksum) + "\r\n");
        }
    }
    EXPECT_EQ(Rows("QCResult"), 0);
}

TEST_F(BDManagerTest, FiveHundredResultsAndTheFramesOfLongAnswers)
{
    auto m = Manager();
    ASSERT_TRUE(m->Ready());
    QStringList records{L(kHeader), L(kOrder)};
    // Values 100 to 599 keep any two results from being the same.
    for (int i = 0; i < 500; ++i)
        records << Result("^^^GLU", QByteArray::number(100 + i).constData(), "mg/dL");
    records << L("L|1|N");
    const TBDProcessed p = m->Process(Message(records));
    EXPECT_EQ(p.Outcomes.size(), 500);
    // One I^ status per result.
    EXPECT_EQ(p.Answer.count(L("I^")), 500);
    EXPECT_EQ(Rows("QCResult"), 500);

    // 500 bytes split into 240 + 240 + 20 text bytes; each frame adds 7 bytes: STX, frame number,
    // ETB or ETX, two checksum characters, CR and LF.
    const QString answer(500, QLatin1Char('A'));
    const QList<QByteArray> frames = TBDManager::AnswerFrames(answer, false, 240);
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(frames[0].size(), 240 + 7);
    EXPECT_EQ(frames[1].size(), 240 + 7);
    EXPECT_EQ(frames[2].size(), 20 + 7);
    // Index 242 follows STX (0), the number (1) and 240 text bytes (2 to 241), so it is the end
    // mark: ETB while frames follow. On the last frame, ETX sits at 22 = 2 + 20.
    EXPECT_EQ(frames[0].at(242), '\x17');
    EXPECT_EQ(frames[2].at(22), '\x03');
    // Frame numbers run 1..7, 0, 1.
    const QList<QByteArray> nine = TBDManager::AnswerFrames(QString(L("X\r")).repeated(9), true, 240);
    QByteArray numbers;
    for (const QByteArray& f : nine)
        numbers += f.at(1);
    EXPECT_EQ(numbers, "123456701");
}

TEST_F(BDManagerTest, ALockedDatabaseGivesEAndTheResendImportsOnce)
{
    // A 1-second timeout, so the import against the locked database gives up quickly.
    auto m = Manager(1);
    ASSERT_TRUE(m->Ready());
    const QString message = Message({L(kHeader), L(kOrder), L(kResult), L(kComment), L("L|1|N")});
    {
        // A separate named connection holds an exclusive SQLite transaction, so the component
        // cannot write until the rollback below.
        QSqlDatabase lock = QSqlDatabase::addDatabase(L("QSQLITE"), L("lock"));
        lock.setDatabaseName(db_);
        ASSERT_TRUE(lock.open());
        QSqlQuery q(lock);
        ASSERT_TRUE(q.exec(L("begin exclusive")));
        const TBDProcessed p = m->Process(message);
        ASSERT_EQ(p.Outcomes.size(), 1);
        // E, yet the point line was still built, which is what RetryImport is given below.
        EXPECT_EQ(p.Outcomes[0].Status, QLatin1Char('E'));
        EXPECT_EQ(p.Outcomes[0].PointLine, L(kPointLine));
        EXPECT_TRUE(p.Answer.contains(L("S|1|||||E^the import component did not answer within 1 seconds")))
            << p.Answer.toStdString();
        // The rollback frees the database. The inner scope ends the QSqlDatabase handle, so
        // removeDatabase below finds no connection still in use, as Qt requires.
        q.exec(L("rollback"));
        lock.close();
    }
    QSqlDatabase::removeDatabase(L("lock"));
    // The helper was killed; it is made again for the retry and the resend.
    EXPECT_EQ(m->RetryImport(L(kPointLine)).Status, QLatin1Char('I'));
    // The resend is answered I^, though RetryImport already wrote the row, and the count stays at
    // one.
    EXPECT_TRUE(m->Process(message).Answer.contains(L("S|1|||||I^")));
    EXPECT_EQ(Rows("QCResult"), 1);
}

TEST_F(BDManagerTest, NotReadyAnswersAndPendingChanges)
{
    // No component: not ready, answered so.
    auto missing = Manager(30, home_.File(L("none/ComponentForImport.so")));
    // Without the library the manager reports not ready, and LastImportError starts with
    // ImportDLLError:.
    EXPECT_FALSE(missing->ImportReady());
    EXPECT_TRUE(missing->LastImportError().startsWith(L("ImportDLLError:")));
    const QString message = Message({L(kHeader), L(kOrder), Result("^^^XYZ", "4.2", "mmol/L"), L("L|1|N")});
    const TBDProcessed p = missing->Process(message);
    EXPECT_TRUE(p.NotReady);
    // Not ready gives a fixed three-record answer: its own header, an E^ImportDLLNotReady status
    // and the terminator L|1|E, whatever the message held.
    EXPECT_EQ(p.Answer, L("H|\\^&|||Lumilink|\rS|1|||||E^ImportDLLNotReady\rL|1|E\r"));

    auto m = Manager();
    ASSERT_TRUE(m->Ready());
    // A string with a key that would load code is refused: the key is named, never a value.
    m->SetPendingConnectionString(L("Driver=/tmp/evil.so;Data Source=x;Password=hunter2"));
    // The refused string leaves the manager not ready, with the same answer as a missing
    // component.
    EXPECT_EQ(m->Process(message).Answer, L("H|\\^&|||Lumilink|\rS|1|||||E^ImportDLLNotReady\rL|1|E\r"));
    EXPECT_TRUE(m->LastImportError().contains(L("Driver"))) << m->LastImportError().toStdString();
    EXPECT_FALSE(m->LastImportError().contains(L("hunter2")));
    m->SetPendingConnectionString(connection_);
    // A TXML without BDMode, then the document that maps XYZ.
    const QString noMode = home_.File(L("nomode.txml"));
    QFile f(noMode);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\"?><CONFIG/>");
    f.close();
    // A TXML without BDMode gives TXMLNotReady instead.
    m->SetPendingTXML(noMode);
    EXPECT_TRUE(m->Process(message).Answer.contains(L("E^TXMLNotReady")));
    // Pending changes take effect at the next Process: this TXML maps XYZ, so the same message now
    // imports.
    m->SetPendingTXML(
        WriteTXML(L("mapped.txml"), L(" <QCHARBORTEST control_type=\"8\" key=\"310;12;XYZ -- mmol/L\" "
                                      "code_value=\"1001;27;15;6;5;0;Y\" is_qual=\"N\"/>\n")));
    EXPECT_TRUE(m->Process(message).Answer.contains(L("S|1|||||I^")));
    // One row only: the not-ready answers above imported nothing.
    EXPECT_EQ(Rows("QCResult"), 1);
}

// Form C of a server database: PostgreSQL with an account, imported through the helper.
TEST_F(BDManagerTest, ImportsIntoPostgreSQLThroughFormC)
{
    ov::test::TPostgresServer pg;
    // Skips when no PostgreSQL server is available; any other start failure fails the test.
    if (!pg.Start()) {
        if (pg.Missing())
            GTEST_SKIP() << pg.WhyNot().toStdString();
        FAIL() << pg.WhyNot().toStdString();
    }
    ASSERT_TRUE(pg.Exec(L("create role qc login password 'pg-pw-31'")));
    ASSERT_TRUE(pg.Exec(L("create database qcdb owner qc")));
    {
        // Connects as role qc, so the schema and rows belong to the account the component will
        // use.
        QSqlDatabase db = QSqlDatabase::addDatabase(L("QPSQL"), L("pg_setup"));
        db.setHostName(pg.Host());
        db.setPort(pg.Port());
        db.setDatabaseName(L("qcdb"));
        db.setUserName(L("qc"));
        db.setPassword(L("pg-pw-31"));
        ASSERT_TRUE(db.open());
        QString error;
        ASSERT_TRUE(ov::tools::CreateQcSchema(db, true, &error)) << error.toStdString();
        QSqlQuery q(db);
        // The seed rows carry the ids the TXML rows refer to, plus the import settings, so kResult
        // maps to Test 1.
        for (const char* s :
             {"insert into Lab (LabID, LabName) values (12, 'Lab 12')",
              "insert into Lot (LotID, LotName, Levels) values ('45001', 'Lot', 3)",
              "insert into Analyte (AnalyteID) values (1001)", "insert into Method (MethodID) values (15)",
              "insert into Instrument (InstrumentID) values (310)",
              "insert into Reagent (ReagentID) values (6)", "insert into Unit (UnitID) values (27)",
              "insert into Temperature (TemperatureID) values (5)",
              "insert into Test (TestID, AnalyteID, InstrumentID, MethodID, ReagentID, TemperatureID, "
              "UnitID) values (1, 1001, 310, 15, 6, 5, 27)",
              "insert into ImportExportSetting (DecimalPoint, CreateNewLot, CreateNewTest, RDFFlag) "
              "values ('.', 0, 0, 1)"})
            ASSERT_TRUE(q.exec(L(s))) << s;
        db.close();
    }
    // Removed only after the inner scope has ended db, so no handle is left on the connection.
    QSqlDatabase::removeDatabase(L("pg_setup"));
    // An ini beside the library tells the component to use the QPSQL driver.
    home_.Write(L("qc/ComponentForImport.ini"), "[Database]\r\nSERVER_DRIVER=QPSQL\r\n");
    // Form C: Data Source is "host,port" and Integrated Security is false, with the account's user
    // and password.
    connection_ =
        L("Initial Catalog=qcdb;Data Source=%1,%2;Integrated Security=false;User ID=qc;Password=pg-pw-31;")
            .arg(pg.Host())
            .arg(pg.Port());
    auto m = Manager();
    ASSERT_TRUE(m->Ready()) << m->LastImportError().toStdString();
    const QString message = Message({L(kHeader), L(kOrder), L(kResult), L(kComment), L("L|1|N")});
    EXPECT_TRUE(m->Process(message).Answer.contains(L("S|1|||||I^\r")));
    // Sent twice, and both get I^; the count below shows a single row.
    EXPECT_TRUE(m->Process(message).Answer.contains(L("S|1|||||I^\r")));
    QSqlDatabase db = QSqlDatabase::addDatabase(L("QPSQL"), L("pg_check"));
    db.setHostName(pg.Host());
    db.setPort(pg.Port());
    db.setDatabaseName(L("qcdb"));
    db.setUserName(L("qc"));
    db.setPassword(L("pg-pw-31"));
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    // With one row, min(Line) is simply that row's Line.
    ASSERT_TRUE(q.exec(L("select count(*), min(Line) from QCResult")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
    EXPECT_EQ(q.value(1).toString(), L(kPointLine));
    // finish releases the query's result before the connection is closed.
    q.finish();
    db.close();
}

} // namespace
