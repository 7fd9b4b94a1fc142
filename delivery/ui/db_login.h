#pragma once
// TForm_DBLogin: the QC database login dialog (window Form_DBLogin, caption "%s Database Login"
// with the QC product name). Three uses:
//   - Login: for a Transformer, on its upload set; OK saves the set and logs the Transformer in;
//   - Import: "Select Database and Settings" for a Transformer's import set, with the "Import
//     Settings" group; OK requires the profile bit 0x1000 and leaves the saving to the caller;
//   - Embedded: inside another window, without the Transformer group and without OK and Cancel.
//
// Groups: "SQL Server Database" (hidden with the desktop database) with account, password, server
// and database drop-downs and "Connect using Windows Authentication" (which hides account and
// password), and two small buttons that fold the group to two read-only lines; "Operator" with
// the user drop-down and the user password; "Transformer:"; "Import Settings".
//
// The lists fill in the database thread (TDbWorker): servers when the dialog opens, databases when
// the database box is entered (once until server, account or password change), operators when the
// user box is entered (the 'default' operator is never offered). In the import use a database
// without the Version row disables and clears "Create new Lots if necessary" and "Disable all rules
// violation". While the database thread works the dialog shows a busy state: OK is disabled and
// the cursor waits. Errors while filling leave the lists as far as they got.
//
// OK runs the checks of CheckLoginValues in their order (the message, then the focus on the
// field), shows "Connecting to Database ......" and confirms the login in the database thread.

#include "delivery/db_worker.h"
#include "delivery/import_settings.h"
#include "delivery/qc_login.h"
#include "foundation/prompter.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class QWidget;

namespace ov::delivery::ui {

class TForm_DBLogin : public QDialog
{
public:
    TForm_DBLogin(TLoginUse use, TQcLogin& login, TDbWorker& worker, QWidget* parent = nullptr);
    ~TForm_DBLogin() override;

    // Messages; the message dialog when none is set. Not owned.
    void SetPrompter(foundation::TPrompter* prompter);

    // Fills the dialog from the Transformer's set (upload for the login, import for the import use;
    // the operator password always empty) and starts the server list. False for an invalid index.
    bool Prepare(int transformerIndex);
    // The embedded use: fills from the given values.
    void PrepareEmbedded(const TLoginValues& values, const QString& user);

    TLoginValues Values() const;
    QString User() const;
    QString UserPassword() const;
    TImportSettings ImportOptions() const;
    // The profile mask of the accepted login (-1 before).
    int ProfileMask() const { return profileMask_; }
    bool Busy() const { return busyJobs_ > 0; }

    // Controls, for tests and screenshots.
    QLineEdit* AccountEdit() const { return account_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QComboBox* ServerBox() const { return server_; }
    QComboBox* DatabaseBox() const { return database_; }
    QCheckBox* WindowsAuthBox() const { return windowsAuth_; }
    QComboBox* UserBox() const { return user_; }
    QLineEdit* UserPasswordEdit() const { return userPassword_; }
    QGroupBox* ServerGroup() const { return serverGroup_; }
    QGroupBox* TransformerGroup() const { return transformerGroup_; }
    QGroupBox* ImportGroup() const { return importGroup_; }
    QCheckBox* CreateNewLotsBox() const { return createLots_; }
    QCheckBox* DisableRulesBox() const { return disableRules_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    QLabel* StatusLabel() const { return status_; }

    // The list fills (also run by entering the boxes).
    void FillDatabaseList();
    void FillUserList();

    void accept() override;
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Build();
    void FillServerList();
    // The busy state while database jobs of this dialog are queued or running.
    void BeginJob();
    void EndJob();
    void ApplyBusy();
    void ApplyWindowsAuthentication();
    void SetFolded(bool folded);
    void ServerValuesChanged();
    void ApplyVersion(std::optional<bool> hasVersion);
    void Focus(TLoginField field);
    void Confirmed(const TLoginOutcome& outcome, std::optional<bool> hasVersion);
    foundation::TPrompter& Prompt();

    TLoginUse use_;
    TQcLogin& login_;
    TDbWorker& worker_;
    foundation::TPrompter* prompter_ = nullptr;
    std::unique_ptr<foundation::TPrompter> dialogPrompter_;
    int index_ = -1;
    int profileMask_ = -1;
    int busyJobs_ = 0;
    bool databaseListFilled_ = false;
    bool userListFilled_ = false;
    QString storedUser_;

    QGroupBox* serverGroup_ = nullptr;
    QWidget* unfolded_ = nullptr;
    QWidget* folded_ = nullptr;
    QLabel* accountLabel_ = nullptr;
    QLineEdit* account_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLineEdit* password_ = nullptr;
    QComboBox* server_ = nullptr;
    QComboBox* database_ = nullptr;
    QCheckBox* windowsAuth_ = nullptr;
    QLineEdit* foldedServer_ = nullptr;
    QLineEdit* foldedDatabase_ = nullptr;
    QToolButton* fold_ = nullptr;
    QToolButton* unfold_ = nullptr;
    QGroupBox* operatorGroup_ = nullptr;
    QComboBox* user_ = nullptr;
    QLineEdit* userPassword_ = nullptr;
    QGroupBox* transformerGroup_ = nullptr;
    QLabel* transformerName_ = nullptr;
    QGroupBox* importGroup_ = nullptr;
    QComboBox* decimalPoint_ = nullptr;
    QSpinBox* runLength_ = nullptr;
    QCheckBox* createLots_ = nullptr;
    QCheckBox* createTests_ = nullptr;
    QCheckBox* sortFiles_ = nullptr;
    QCheckBox* redundantFilter_ = nullptr;
    QCheckBox* disableRules_ = nullptr;
    QCheckBox* deleteRejections_ = nullptr;
    QSpinBox* days_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// EnsureQcLogin for the window thread: the database work runs in the database thread while the
// window waits (painted, taking no input); when the automatic login fails the login dialog opens.
// True when the Transformer may use the QC database now.
bool EnsureQcLogin(TQcLogin& login, TDbWorker& worker, int transformerIndex, QWidget* parent,
                   foundation::TPrompter* prompter = nullptr);

} // namespace ov::delivery::ui
