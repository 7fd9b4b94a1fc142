#pragma once
// The "Email Notification" page of the Settings window without its widgets: what the page shows,
// Load, Apply, the changed flag, and the Test Send.
//
// Load shows the stored values of ovctm.ini (Main). Apply checks and saves the page: with
// "Email Notification when connection has been lost for (minutes):" checked, the minutes (written
// with "." or ",") must be more than 1/60 (one second), else "Invalid minutes."; unchecked stores
// 0. Text fields are trimmed; the recipients are the trimmed lines of the box, empty lines
// included (they never receive mail), at most 1000. When nothing changed nothing is written;
// otherwise every key of the page is written in one replacement of the file, the password in its
// obscured form. The minutes are written with ".".
//
// The Test Send checks the page in this order, the first failure naming its field:
// SMTP server address not empty ("Invalid %s."); with authentication, account name and password
// not empty ("Please input %s."); a valid sender ("Invalid %s."); at least one non-empty recipient
// line ("Please input %s."); every non-empty recipient valid ("Invalid %s."). Valid addresses are
// the strict ones of mail_message.h. Then, with the page's current values (the port, time-out and
// TLS keys as stored), a worker thread sends the test mail to each recipient in turn and stops at
// the first that is not sent; TestSendFinished reports the result on the page's thread:
// "Email was sent successfully.", "Unable to send Email." or "Authentication failed.".
// The changed flag is not touched by the Test Send.

#include "delivery/mail_settings.h"
#include "delivery/smtp_client.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <optional>
#include <thread>

namespace ov::delivery {

enum class TEmailField {
    SmtpServerAddress,
    SenderAddress,
    Recipients,
    RequireAuthentication,
    AccountName,
    Password,
    ForWatchedFolder,
    ForAutoPost,
    ConnectionLost,
    ConnectionLostMinutes,
};

// A check that failed: the field to focus and the message to show.
struct TEmailPageProblem
{
    TEmailField Field = TEmailField::SmtpServerAddress;
    QString Message;
};

struct TEmailPageValues
{
    QString SmtpServerAddress;
    QString SenderAddress;
    QString Recipients; // the multi-line box, one address per line
    bool RequireAuthentication = false;
    QString AccountName;
    QString Password;
    bool ForWatchedFolder = true;
    bool ForAutoPost = true;
    bool ConnectionLost = false;   // the box is checked
    QString ConnectionLostMinutes; // the number field

    bool operator==(const TEmailPageValues&) const = default;
};

// The page's field captions (localised), without a trailing ":".
QString EmailFieldCaption(TEmailField field);

class TEmailNotificationPage : public QObject
{
    Q_OBJECT

public:
    explicit TEmailNotificationPage(const QString& programFolder, QObject* parent = nullptr);
    ~TEmailNotificationPage() override;

    // What the page shows; the window edits it.
    TEmailPageValues Values;

    void Load();
    bool Changed() const { return Values != loaded_; }
    // Nothing when saved (or nothing changed); else the problem, and nothing is written.
    std::optional<TEmailPageProblem> Apply();

    // "Email notification for Auto Post", or "... for Auto Import" when not in online mode.
    static QString AutoPostCaption(bool onlineMode);

    // The checks of the Test Send; nothing when they pass.
    std::optional<TEmailPageProblem> CheckTestSend() const;
    // Checks and, when they pass, starts sending (the window stays disabled until
    // TestSendFinished). A Test Send already running gives nothing and starts nothing.
    std::optional<TEmailPageProblem> StartTestSend();
    bool TestSendRunning() const { return testRunning_; }
    // Why the last Test Send failed (for logs and the command line; never a password).
    QString TestSendReason() const { return testReason_; }
    // The text the Test Send reports for a result.
    static QString TestSendMessage(TSendResult result);

Q_SIGNALS:
    void TestSendFinished(ov::delivery::TSendResult result, const QString& message);

private:
    QString programFolder_;
    TEmailPageValues loaded_;
    TSmtpServer storedServer_; // port, time-out, TLS keys: not on the page
    bool testRunning_ = false;
    QString testReason_;
    std::atomic_bool abort_{false};
    std::thread worker_;
};

} // namespace ov::delivery
