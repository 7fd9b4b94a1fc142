// The Email Notification and Rejection Options pages without widgets: Load, Apply, the changed
// flag, the Test Send; the rejection descriptions file and Get.

#include "delivery/email_page.h"
#include "delivery/rejection_descriptions.h"
#include "delivery/rejection_page.h"

#include "foundation/ini_manager.h"
#include "foundation/obscure.h"
#include "foundation/zlib_container.h"
#include "tests/delivery/smtp_test_server.h"
#include "tests/support/test_support.h"
#include "transformer/main_settings.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using namespace ov::delivery;
using namespace ov::test;

namespace {

// Each test gets a fresh temporary program folder. Value reads one key of section "Main" from the
// main settings file inside it.
class MailPagesTest : public ::testing::Test
{
protected:
    void SetUp() override { EnsureCoreApplication(); }

    QString Ini() const { return ov::transformer::MainSettingsFile(home.Path()); }
    QString Value(const char* key) const
    {
        return ov::foundation::TINIManager(Ini()).ReadString(QStringLiteral("Main"), QLatin1String(key));
    }

    TempProgramFolder home;
};

// Builds numbered "n=Rejection n" lines from 1 to count, each ended with CRLF. For example, 2
// gives "1=Rejection 1\r\n2=Rejection 2\r\n".
QByteArray DescriptionLines(int count)
{
    QByteArray text;
    for (int i = 1; i <= count; ++i)
        text += QByteArray::number(i) + "=Rejection " + QByteArray::number(i) + "\r\n";
    return text;
}

} // namespace

// "0.01" is refused and "0.02" accepted, which places the lower bound between them. A comma is
// taken as the decimal mark and stored as a dot. Empty, letters, a negative value and "1x5" are
// refused.
TEST_F(MailPagesTest, EmailPageAppliesTheConnectionLostMinutes)
{
    struct
    {
        const char* minutes;
        bool accepted;
        const char* stored;
    } const cases[] = {
        {"0.01", false, nullptr}, {"0.02", true, "0.02"}, {"0,5", true, "0.5"},    {"", false, nullptr},
        {"abc", false, nullptr},  {"-3", false, nullptr}, {"1x5", false, nullptr}, {"90", true, "90"},
    };
    TEmailNotificationPage page(home.Path());
    for (const auto& c : cases) {
        // Load restores Values from the file each round, so a refused value from the previous
        // round does not carry over.
        page.Load();
        page.Values.ConnectionLost = true;
        page.Values.ConnectionLostMinutes = QString::fromLatin1(c.minutes);
        const auto problem = page.Apply();
        EXPECT_EQ(!problem, c.accepted) << c.minutes;
        if (problem) {
            EXPECT_EQ(problem->Field, TEmailField::ConnectionLostMinutes);
            EXPECT_EQ(problem->Message, QStringLiteral("Invalid minutes."));
            // A refused Apply writes nothing, so the page still reports unsaved changes. A
            // successful Apply clears the flag.
            EXPECT_TRUE(page.Changed());
        } else {
            EXPECT_EQ(Value("EMAIL_NOTIFICATION_FOR_CONNECTION_LOST_TIME"), QLatin1String(c.stored))
                << c.minutes;
            EXPECT_FALSE(page.Changed());
        }
    }
    page.Load();
    page.Values.ConnectionLost = false;
    // With the notification off, the stored minutes are "0", so the minutes key alone carries the
    // on/off state.
    ASSERT_FALSE(page.Apply());
    EXPECT_EQ(Value("EMAIL_NOTIFICATION_FOR_CONNECTION_LOST_TIME"), QStringLiteral("0"));
    // "," written by another program reads too.
    ov::foundation::TINIManager(Ini()).WriteString(
        QStringLiteral("Main"), QStringLiteral("EMAIL_NOTIFICATION_FOR_CONNECTION_LOST_TIME"),
        QStringLiteral("2,5"));
    // The nonzero "2,5" reads back as on, with the minutes shown as "2.5".
    page.Load();
    EXPECT_TRUE(page.Values.ConnectionLost);
    EXPECT_EQ(page.Values.ConnectionLostMinutes, QStringLiteral("2.5"));
}

TEST_F(MailPagesTest, EmailPageSavesEveryFieldAndWritesNothingWhenUnchanged)
{
    TEmailNotificationPage page(home.Path());
    page.Load();
    EXPECT_FALSE(page.Changed());
    page.Values.SmtpServerAddress = QStringLiteral("  smtp.lab.example ");
    page.Values.SenderAddress = QStringLiteral("qc@lab.example ");
    // The recipients split into four lines: a, an empty line, the padded b, and c after a CRLF.
    // The empty line keeps its place.
    page.Values.Recipients = QStringLiteral(" a@lab.example\n\n  b@lab.example  \r\nc@lab.example");
    page.Values.RequireAuthentication = true;
    page.Values.AccountName = QStringLiteral(" lab ");
    page.Values.Password = QStringLiteral("pa55word");
    page.Values.ForAutoPost = false;
    EXPECT_TRUE(page.Changed());
    ASSERT_FALSE(page.Apply());
    EXPECT_FALSE(page.Changed());
    EXPECT_EQ(Value("SMTP_SERVER_ADDRESS"), QStringLiteral("smtp.lab.example"));
    EXPECT_EQ(Value("EMAIL_SENDER_ADDRESS"), QStringLiteral("qc@lab.example"));
    EXPECT_EQ(Value("SMTP_SERVER_USER_NAME"), QStringLiteral("lab"));
    EXPECT_EQ(Value("SMTP_SERVER_REQUIRE_AUTHETICATION"), QStringLiteral("1"));
    EXPECT_EQ(Value("EMAIL_NOTIFICATION_FOR_AUTO_POST"), QStringLiteral("0"));
    // Four lines give EMAIL_RECIPIENT_NUMBER 4. The empty second line is stored as an empty
    // ADDRESS2, so b lands in ADDRESS3.
    EXPECT_EQ(Value("EMAIL_RECIPIENT_NUMBER"), QStringLiteral("4"));
    EXPECT_EQ(Value("EMAIL_RECIPIENT_ADDRESS2"), QString());
    EXPECT_EQ(Value("EMAIL_RECIPIENT_ADDRESS3"), QStringLiteral("b@lab.example"));
    // The password never in clear.
    EXPECT_FALSE(ReadAll(Ini()).contains("pa55word"));
    EXPECT_EQ(ov::foundation::RevealText(Value("SMTP_SERVER_PASSWORD")), QStringLiteral("pa55word"));
    EXPECT_TRUE(ov::foundation::IsPrivateToSuite(Ini()));

    const ov::transformer::TMainSettings main =
        ov::transformer::ReadMainSettings(home.Path(), {}, ov::foundation::TLocaleId{});
    // ReadMainSettings keeps the empty entry in place, so positions match the numbered keys.
    EXPECT_EQ(main.EmailRecipientAddresses,
              (QStringList{"a@lab.example", "", "b@lab.example", "c@lab.example"}));

    // Unchanged: the file is not touched.
    const QByteArray before = ReadAll(Ini());
    const QDateTime modified = QFileInfo(Ini()).lastModified();
    TEmailNotificationPage again(home.Path());
    again.Load();
    EXPECT_FALSE(again.Changed());
    ASSERT_FALSE(again.Apply());
    EXPECT_EQ(ReadAll(Ini()), before);
    EXPECT_EQ(QFileInfo(Ini()).lastModified(), modified);

    // Fewer recipients: the keys beyond go; more than 1000 lines are refused.
    again.Values.Recipients = QStringLiteral("z@lab.example");
    ASSERT_FALSE(again.Apply());
    EXPECT_EQ(Value("EMAIL_RECIPIENT_NUMBER"), QStringLiteral("1"));
    EXPECT_FALSE(ov::foundation::TINIManager(Ini()).ValueExists(QStringLiteral("Main"),
                                                                QStringLiteral("EMAIL_RECIPIENT_ADDRESS3")));
    QStringList many;
    // Exactly 1000 lines are accepted, the last stored as ADDRESS1000. A 1001st line is refused
    // with the Recipients field, and the stored count stays 1000.
    for (int i = 0; i < 1000; ++i)
        many.append(QStringLiteral("r%1@lab.example").arg(i));
    again.Values.Recipients = many.join(QLatin1Char('\n'));
    ASSERT_FALSE(again.Apply());
    EXPECT_EQ(Value("EMAIL_RECIPIENT_ADDRESS1000"), QStringLiteral("r999@lab.example"));
    again.Values.Recipients += QStringLiteral("\nextra@lab.example");
    const auto problem = again.Apply();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->Field, TEmailField::Recipients);
    EXPECT_EQ(Value("EMAIL_RECIPIENT_NUMBER"), QStringLiteral("1000"));
}

// The steps build on each other. Each lambda repairs the field the previous step failed on and
// leaves the next one wrong, so the checks must run in this order: server address, then account
// name and password when authentication is on, then sender, then missing recipients, then an
// invalid recipient.
TEST_F(MailPagesTest, TestSendChecksInOrderThenReportsBySignal)
{
    TEmailNotificationPage page(home.Path());
    page.Load();
    struct
    {
        std::function<void(TEmailPageValues&)> change;
        TEmailField field;
        const char* message;
    } const steps[] = {
        {[](TEmailPageValues&) {}, TEmailField::SmtpServerAddress, "Invalid SMTP Server Address."},
        {[](TEmailPageValues& v) {
             v.SmtpServerAddress = QStringLiteral("127.0.0.1");
             v.RequireAuthentication = true;
         },
         TEmailField::AccountName, "Please input Account Name."},
        {[](TEmailPageValues& v) { v.AccountName = QStringLiteral("lab"); }, TEmailField::Password,
         "Please input Password."},
        {[](TEmailPageValues& v) {
             v.Password = QStringLiteral("pw");
             v.SenderAddress = QStringLiteral("qc.lab.example");
         },
         TEmailField::SenderAddress, "Invalid Sender Email Address."},
        {[](TEmailPageValues& v) {
             v.SenderAddress = QStringLiteral("qc@lab.example");
             v.Recipients = QStringLiteral("\n  \n");
         },
         TEmailField::Recipients, "Please input Recipient Email Address."},
        {[](TEmailPageValues& v) { v.Recipients = QStringLiteral("a@lab.example\n@lab.example"); },
         TEmailField::Recipients, "Invalid Recipient Email Address."},
    };
    for (const auto& step : steps) {
        step.change(page.Values);
        const auto problem = page.StartTestSend();
        ASSERT_TRUE(problem) << step.message;
        EXPECT_EQ(problem->Field, step.field) << step.message;
        EXPECT_EQ(problem->Message, QString::fromLatin1(step.message));
        // A failed check never starts a send.
        EXPECT_FALSE(page.TestSendRunning());
    }

    // The page's own values are used, not the stored ones; an empty line is skipped.
    SmtpTestServer server({.Account = QStringLiteral("lab:pw")});
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    // Only the server's port comes from the file. Values is cleared and filled below with the
    // rest.
    ov::foundation::TINIManager(Ini()).WriteString(QStringLiteral("Main"), QStringLiteral("SMTP_SERVER_PORT"),
                                                   QString::number(server.Port()));
    page.Load();
    page.Values = {};
    page.Values.SmtpServerAddress = QStringLiteral("127.0.0.1");
    page.Values.SenderAddress = QStringLiteral("qc@lab.example");
    page.Values.Recipients = QStringLiteral("a@lab.example\n\nb@lab.example");
    page.Values.RequireAuthentication = true;
    page.Values.AccountName = QStringLiteral("lab");
    // The first round uses the wrong password and the second the right one. A connection is made
    // per round and dropped after it, so the earlier lambda never writes to a finished variable
    // that has gone out of scope.
    for (const auto& [password, result, message] :
         {std::tuple{"bad", TSendResult::AuthenticationFailed, "Authentication failed."},
          std::tuple{"pw", TSendResult::Sent, "Email was sent successfully."}}) {
        page.Values.Password = QString::fromLatin1(password);
        std::optional<std::pair<TSendResult, QString>> finished;
        const auto connection =
            QObject::connect(&page, &TEmailNotificationPage::TestSendFinished,
                             [&](TSendResult r, const QString& m) { finished.emplace(r, m); });
        // StartTestSend reports no problem and returns while the send still runs. The result
        // arrives only through TestSendFinished.
        ASSERT_FALSE(page.StartTestSend());
        EXPECT_TRUE(page.TestSendRunning());
        ASSERT_TRUE(WaitFor([&] { return finished.has_value(); }));
        QObject::disconnect(connection);
        EXPECT_EQ(finished->first, result);
        EXPECT_EQ(finished->second, QString::fromLatin1(message));
        EXPECT_FALSE(page.TestSendRunning());
    }
    // The two messages both come from the second round, one per recipient, with the empty line
    // between them skipped.
    ASSERT_TRUE(server.WaitForMessages(2));
    const auto messages = server.Messages();
    EXPECT_EQ(messages[0].Header("Subject"), QByteArray("From Lumi Link - Test"));
    EXPECT_EQ(messages[1].Envelope.value(QStringLiteral("rcpt_tos")).toArray().first().toString(),
              QStringLiteral("b@lab.example"));
    EXPECT_EQ(messages[0].Body(), QStringLiteral("This is a test.\r\n"));
    // With the wrong password, only one authentication attempt reaches the server, so the run
    // stops at the first failure instead of trying b.
    EXPECT_EQ(server.Count(QStringLiteral("auth lab failed")), 1); // stopped at the first failure
    // A Test Send stores nothing, so the edited Values still count as unsaved.
    EXPECT_TRUE(page.Changed());                                   // the Test Send saves nothing
}

// Both compressed and plain files are read. More than 1000 lines, an empty file or only unusable
// lines give no list at all.
TEST_F(MailPagesTest, RejectionDescriptionsFileLimitsAndForms)
{
    const QString file = RejectionDescriptionsFile(home.Path());
    struct
    {
        const char* name;
        QByteArray bytes;
        int items; // -1: no list
    } const cases[] = {
        {"1000 lines, compressed", ov::foundation::Deflate(DescriptionLines(1000)), 1000},
        {"1000 lines, plain", DescriptionLines(1000), 1000},
        {"1001 lines", ov::foundation::Deflate(DescriptionLines(1001)), -1},
        {"empty", QByteArray(), -1},
        {"only junk lines", "no number here\r\n=x\r\nabc=def\r\n", -1},
        {"mixed", " 7 = Seven \r\nx=y\r\n12=Twelve=12\r\n-3=Minus", 3},
    };
    for (const auto& c : cases) {
        home.Write(QStringLiteral("ovctmrjd.ini"), c.bytes);
        // The second argument lists numbers that are not notified. Here 12 is one of them, so its
        // item has Notify false while 7 has it true.
        const auto items = ReadRejectionDescriptions(file, QStringLiteral("12, 1"));
        EXPECT_EQ(items ? int(items->size()) : -1, c.items) << c.name;
    }
    // The list is also read without a blank after the comma.
    const auto mixed = ReadRejectionDescriptions(file, QStringLiteral("12,1"));
    ASSERT_TRUE(mixed);
    EXPECT_EQ((*mixed)[0].Number, 7);
    EXPECT_EQ((*mixed)[0].Description, QStringLiteral("Seven"));
    EXPECT_TRUE((*mixed)[0].Notify);
    EXPECT_EQ((*mixed)[1].Description, QStringLiteral("Twelve=12"));
    EXPECT_FALSE((*mixed)[1].Notify);
    EXPECT_EQ((*mixed)[2].Number, -3);

    // Random bytes: no crash, whatever they hold.
    QRandomGenerator random(27);
    for (int round = 0; round < 50; ++round) {
        QByteArray bytes(int(random.bounded(1, 5000)), Qt::Uninitialized);
        for (char& b : bytes)
            b = char(random.bounded(256));
        home.Write(QStringLiteral("ovctmrjd.ini"), round % 2 ? ov::foundation::Deflate(bytes) : bytes);
        (void)ReadRejectionDescriptions(file, QString());
    }
    // A missing file gives no list.
    QFile::remove(file);
    EXPECT_FALSE(ReadRejectionDescriptions(file, QString()));
}

TEST_F(MailPagesTest, RejectionPageSavesTheChoiceAndGetFillsTheList)
{
    TRejectionOptionsPage page(home.Path());
    page.Load();
    // Before a Get there are no items, only the choice to fetch them.
    EXPECT_FALSE(page.Values.Items); // only "Get Rejection Descriptions"

    // Get from a QC database (SQLite here).
    {
        // The connection is named and used only inside this block. Qt's removeDatabase needs every
        // QSqlDatabase and QSqlQuery on that connection to be gone first.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("qc"));
        db.setDatabaseName(home.File(QStringLiteral("qc.sqlite")));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(
            q.exec(QStringLiteral("create table ErrorDescription (ErrorID integer, ErrorDescription text)")));
        ASSERT_TRUE(q.exec(QStringLiteral("insert into ErrorDescription values (20, 'Lot expired'), "
                                          "(3, 'Unknown test'), (11, 'Line\nbreak')")));
        const TGetResult got = page.GetDescriptions(db);
        ASSERT_TRUE(got.Ok) << got.Message.toStdString();
        EXPECT_EQ(got.Count, 3);
        QSqlQuery bad(db);
        // After the table is dropped, Get fails, and the file written by the earlier Get must stay
        // as it was.
        ASSERT_TRUE(bad.exec(QStringLiteral("drop table ErrorDescription")));
        EXPECT_FALSE(GetRejectionDescriptions(db, RejectionDescriptionsFile(home.Path())).Ok);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("qc"));
    // The file is compressed, in ErrorID order, and survived the failed Get.
    const QByteArray stored = ReadAll(RejectionDescriptionsFile(home.Path()));
    EXPECT_TRUE(ov::foundation::HasZlibHeader(stored));
    EXPECT_EQ(*ov::foundation::Inflate(stored),
              QByteArray("3=Unknown test\r\n11=Line break\r\n20=Lot expired\r\n"));
    ASSERT_TRUE(page.Values.Items);
    ASSERT_EQ(page.Values.Items->size(), 3);
    // Filling the list by Get does not count as a change to save.
    EXPECT_FALSE(page.Changed());

    // Only item 11 is notified, so REJECTION_NOT_NOTIFICATION holds the others, "3,20".
    page.SelectNone();
    (*page.Values.Items)[1].Notify = true;
    EXPECT_TRUE(page.Changed());
    ASSERT_FALSE(page.Apply());
    EXPECT_EQ(Value("REJECTION_NOT_NOTIFICATION"), QStringLiteral("3,20"));
    // Load option 0 stores the default of 30 days.
    EXPECT_EQ(Value("REJECTION_LOAD_OPTION"), QStringLiteral("0"));
    EXPECT_EQ(Value("REJECTION_LOAD_DEFAULT_DAYS"), QStringLiteral("30"));

    // Advanced: days checked; Default stores 30 days and the function off.
    page.Values.LoadOption = 1;
    page.Values.DefaultDays = QStringLiteral("366");
    const auto problem = page.Apply();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->Message, QStringLiteral("Invalid Default Days to Load."));
    page.Values.DefaultDays = QStringLiteral("45");
    page.Values.UseFunction = true;
    ASSERT_FALSE(page.Apply());
    EXPECT_EQ(Value("REJECTION_LOAD_DEFAULT_DAYS"), QStringLiteral("45"));
    EXPECT_EQ(Value("REJECTION_LOAD_USE_FUNCTION"), QStringLiteral("1"));
    page.Values.LoadOption = 0;
    ASSERT_FALSE(page.Apply());
    EXPECT_EQ(Value("REJECTION_LOAD_DEFAULT_DAYS"), QStringLiteral("30"));
    EXPECT_EQ(Value("REJECTION_LOAD_USE_FUNCTION"), QStringLiteral("0"));

    // A fresh page reads the notify choice back. Apply then finds no change and leaves the file's
    // bytes untouched.
    TRejectionOptionsPage again(home.Path());
    again.Load();
    ASSERT_TRUE(again.Values.Items);
    EXPECT_FALSE((*again.Values.Items)[0].Notify);
    EXPECT_TRUE((*again.Values.Items)[1].Notify);
    const QByteArray before = ReadAll(Ini());
    ASSERT_FALSE(again.Apply());
    EXPECT_EQ(ReadAll(Ini()), before);
}
