// The mail queue: one mail per recipient on a worker thread, results by signal, a bounded end;
// and the Watched Folder cycle's mail services over it.

#include "delivery/mail_queue.h"
#include "delivery/watch_mail.h"

#include "tests/delivery/smtp_test_server.h"
#include "tests/support/test_support.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace ov::delivery;
using namespace ov::test;

namespace {

// Builds settings for a loopback server on the given port with a 10-second timeout and a fixed
// sender.
class MailQueueTest : public ::testing::Test
{
protected:
    void SetUp() override { EnsureCoreApplication(); }

    static TMailSettings Settings(int port, const QStringList& recipients)
    {
        TMailSettings s;
        s.Server.Host = QStringLiteral("127.0.0.1");
        s.Server.Port = port;
        s.Server.TimeoutSeconds = 10;
        s.Sender = QStringLiteral("qc@lab.example");
        s.Recipients = recipients;
        return s;
    }
};

} // namespace

TEST_F(MailQueueTest, ThousandRecipientLinesWithBlanksAndJunk)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    QStringList lines;
    QStringList good;
    for (int i = 0; i < 1000; ++i) {
        // Every 20 lines hold one good padded address, three empty lines, one blank-only line, two
        // addresses broken in different ways, and thirteen with a blank plus CRLF and an SMTP
        // command. Over 1000 lines that makes 50 good, 200 blank and 750 bad.
        switch (i % 20) {
        case 0:
            good.append(QStringLiteral("ward%1@lab.example").arg(i));
            lines.append(QStringLiteral("  ") + good.last() + QStringLiteral(" "));
            break;
        case 1:
        case 2:
        case 3:
            lines.append(QString());
            break;
        case 4:
            lines.append(QStringLiteral("   "));
            break;
        case 5:
            lines.append(QStringLiteral("@lab.example"));
            break;
        case 6:
            lines.append(QStringLiteral("no-at-sign"));
            break;
        default:
            lines.append(QStringLiteral("a b%1@c\r\nRSET").arg(i));
        }
    }
    TMailQueue queue;
    QList<TMailOutcome> outcomes;
    QObject::connect(&queue, &TMailQueue::MailDone, [&](const TMailOutcome& o) { outcomes.append(o); });
    const QList<TMail> queued =
        queue.Notify(Settings(server.Port(), lines), QStringLiteral("Subject"), QStringLiteral("Body"));
    // Blank lines are skipped. The 750 bad lines are still queued, and each must end in a failure
    // with a reason.
    ASSERT_EQ(queued.size(), 1000 - 200); // the 200 blank lines get nothing
    // Up to 120 seconds are allowed for all 800 outcomes.
    ASSERT_TRUE(WaitFor([&] { return outcomes.size() == queued.size(); }, 120000));
    QStringList sent;
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        // Outcomes arrive in the same order the mails were queued.
        EXPECT_EQ(outcomes[i].Recipient, queued[i].Recipient); // in list order
        if (outcomes[i].Result == TSendResult::Sent)
            sent.append(outcomes[i].Recipient);
        else
            EXPECT_FALSE(outcomes[i].Reason.isEmpty());
    }
    EXPECT_EQ(sent, good);
    // The server sees one connection per good address, and the injected RSET never reaches it.
    EXPECT_EQ(server.Count(QStringLiteral("connect")), good.size()); // junk never dialled
    EXPECT_EQ(server.Count(QStringLiteral("rset")), 0);
    EXPECT_EQ(queue.Pending(), 0);
}

TEST_F(MailQueueTest, NotifyNeverWaitsAndShutdownEndsAStalledServerInTime)
{
    // The server never answers.
    SmtpTestServer server({.Mode = QStringLiteral("silent")});
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    TMailSettings settings =
        Settings(server.Port(), {QStringLiteral("a@lab.example"), QStringLiteral("b@lab.example")});
    // A 600-second timeout means only Shutdown can end the stalled first mail.
    settings.Server.TimeoutSeconds = 600;
    TMailQueue queue;
    int done = 0;
    QObject::connect(&queue, &TMailQueue::MailDone, [&] { ++done; });
    EXPECT_EQ(queue.Notify(settings, QStringLiteral("S"), QStringLiteral("B")).size(), 2);
    EXPECT_EQ(queue.Notify(settings, QStringLiteral("S2"), QStringLiteral("B")).size(), 2);
    // Notify returns at once: all four mails are pending while the first one hangs.
    EXPECT_EQ(queue.Pending(), 4); // returned while the server holds the first mail
    ASSERT_TRUE(WaitFor([&] { return server.Count(QStringLiteral("connect")) == 1; }));

    QElapsedTimer timer;
    timer.start();
    // Shutdown(300) must finish well within 5 seconds. It returns every mail not sent in queue
    // order, including the stalled one, and reports none of them through MailDone.
    const QList<TMail> unsent = queue.Shutdown(300);
    EXPECT_LT(timer.elapsed(), 5000); // the stalled mail was stopped, not waited for
    ASSERT_EQ(unsent.size(), 4);
    EXPECT_EQ(unsent[0].Recipient, QStringLiteral("a@lab.example"));
    EXPECT_EQ(unsent[3].Subject, QStringLiteral("S2"));
    // After Shutdown, Notify queues nothing.
    EXPECT_TRUE(queue.Notify(settings, QStringLiteral("late"), QStringLiteral("B")).isEmpty());
    EXPECT_EQ(done, 0);
}

// An empty host, an empty recipient list or only empty recipient lines all queue nothing.
TEST_F(MailQueueTest, NothingIsQueuedWithoutSettings)
{
    TMailQueue queue;
    TMailSettings settings = Settings(25, {QStringLiteral("a@b.c")});
    settings.Server.Host.clear();
    EXPECT_TRUE(queue.Notify(settings, QStringLiteral("S"), QStringLiteral("B")).isEmpty());
    settings = Settings(25, {});
    EXPECT_TRUE(queue.Notify(settings, QStringLiteral("S"), QStringLiteral("B")).isEmpty());
    settings = Settings(25, {QString(), QString()});
    EXPECT_TRUE(queue.Notify(settings, QStringLiteral("S"), QStringLiteral("B")).isEmpty());
}

TEST_F(MailQueueTest, WatchServicesNoteFailuresOnceAndMissingSettingsOncePerSubject)
{
    ov::engine::TNotesList view;
    TMailQueue queue;
    TMailSettings settings; // nothing configured
    TMailWatchServices services(view, queue, [&] { return settings; });

    // Without settings, each subject is noted once, so the repeated subject adds no second note.
    services.SendMail(QStringLiteral("From Lumi Link - Watched Folder"), QStringLiteral("body"));
    services.SendMail(QStringLiteral("From Lumi Link - Watched Folder"), QStringLiteral("body"));
    services.SendMail(QStringLiteral("Other"), QStringLiteral("body"));
    EXPECT_EQ(view.Notes,
              (QStringList{"E-mail is not configured yet: \"From Lumi Link - Watched Folder\" was not sent.",
                           "E-mail is not configured yet: \"Other\" was not sent."}));
    EXPECT_EQ(services.MailsQueued, 0);

    // Nothing listens on ClosedLoopbackPort, so the good address fails to connect. The address
    // "junk" fails without connecting, and its note names the recipient address as the cause.
    settings = Settings(ClosedLoopbackPort(), {QStringLiteral("ward@lab.example"), QStringLiteral("junk")});
    settings.Server.Password = QStringLiteral("never-shown");
    view.Notes.clear();
    services.SendMail(QStringLiteral("From Lumi Link - Watched Folder"), QStringLiteral("body"));
    EXPECT_EQ(services.MailsQueued, 2);
    ASSERT_TRUE(WaitFor([&] { return view.Notes.size() == 2; }));
    EXPECT_TRUE(view.Notes[0].startsWith(
        QStringLiteral("E-mail \"From Lumi Link - Watched Folder\" to ward@lab.example was not sent: ")))
        << view.Notes[0].toStdString();
    EXPECT_TRUE(view.Notes[1].startsWith(QStringLiteral(
        "E-mail \"From Lumi Link - Watched Folder\" to junk was not sent: the recipient address")))
        << view.Notes[1].toStdString();
    // The notes never contain the server password.
    EXPECT_FALSE(view.Notes.join(QString()).contains(QStringLiteral("never-shown")));
    // Shutdown adds no further notes.
    services.Shutdown(1000);
    EXPECT_EQ(view.Notes.size(), 2);
}
