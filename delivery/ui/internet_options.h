#pragma once
// TForm_InternetOptions: the Internet Options page of the settings window (window
// Form_InternetOptions), with Load, Apply and a changed flag.
//
// Online mode (`USE_WITH_ZENTIQ_ONLINE`): the online server entry ("Configure Zentiq Online URL":
// the entries of `ZRToURLCfg` and "User Defined", "Zentiq Online URL:"), the online server database
// and its account, the operator, and "Configure Auto Post" with the output-folder items and the
// time-out. Choosing an entry other than "User Defined" fills URL, server ID, password, server and
// database from it and clears Windows authentication.
//
// Import mode: "Configure Auto Import" with the items; for the selected item, read-only, its import
// account (or the Windows-authentication caption), server and database and its import options, and
// the button "Select Database and Settings", which opens the login dialog in its import use for
// the item's first Transformer. On OK the options go into the database's ImportExportSetting row
// first (when that fails nothing is saved), then the import set and the options are saved for
// every Transformer of the item, and the Bidirectional hook runs for the item.
//
// Apply (online mode): when an item is checked, URL, server name, database, user name and user
// password must be set, and without Windows authentication server ID and password too; otherwise
// "Please configure Zentiq Online URL and Zentiq Online Server Database." and nothing is saved.
// Then each changed `AutoPost` goes to every Transformer of its item, and when an online field
// changed the `MAIN` keys of ovctm.ini are written (passwords in the password text form) in one
// replacement of the file, which stays private to the suite.

#include "delivery/db_worker.h"
#include "delivery/output_folder_items.h"
#include "delivery/qc_login.h"
#include "foundation/prompter.h"
#include "transformer/main_settings.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace ov::delivery::ui {

class TForm_DBLogin;

// What the settings pages of this subsystem work on; owned by the main window.
struct TSettingsContext
{
    QString ProgramFolder;
    transformer::TMainSettings* Settings = nullptr; // updated by Apply
    TQcLogin* Login = nullptr;                      // the registry, the desktop database, the product
    TDbWorker* Worker = nullptr;
    foundation::TPrompter* Prompter = nullptr; // the message dialog when null
    // The online server URL changed (an open delivery dialog shows the new one).
    std::function<void(const QString& url)> UrlChanged;
    // After the import set of an item was saved (bidirectional devices follow it).
    std::function<void(const QList<int>& indexes)> ImportSelectionSaved;
    // Runs the login dialog (tests replace it); the default shows it modally.
    std::function<bool(TForm_DBLogin& dialog)> RunLoginDialog;
};

class TForm_InternetOptions : public QWidget
{
    Q_OBJECT

public:
    explicit TForm_InternetOptions(TSettingsContext context, QWidget* parent = nullptr);
    ~TForm_InternetOptions() override;

    // Shows the stored values; the changed flag is cleared.
    void Load();
    // Checks and saves; true when saved (or nothing to save).
    bool Apply();
    bool Changed() const { return changed_; }
    bool OnlineMode() const;

    // The "Select Database and Settings" button's work for the selected item.
    void SelectDatabaseAndSettings();

    // Controls, for tests and screenshots.
    QComboBox* EntryBox() const { return entry_; }
    QLineEdit* UrlEdit() const { return url_; }
    QLineEdit* ServerIdEdit() const { return serverId_; }
    QLineEdit* ServerPasswordEdit() const { return serverPassword_; }
    QLineEdit* ServerNameEdit() const { return serverName_; }
    QLineEdit* DatabaseNameEdit() const { return databaseName_; }
    QCheckBox* WindowsAuthBox() const { return windowsAuth_; }
    QLineEdit* UserNameEdit() const { return userName_; }
    QLineEdit* UserPasswordEdit() const { return userPassword_; }
    QListWidget* ItemList() const { return items_; }
    QSpinBox* TimeOutBox() const { return timeOut_; }
    QPushButton* SelectDatabaseButton() const { return selectDatabase_; }
    QGroupBox* UrlGroup() const { return urlGroup_; }
    QGroupBox* DatabaseGroup() const { return databaseGroup_; }
    QGroupBox* OperatorGroup() const { return operatorGroup_; }
    QGroupBox* AutoPostGroup() const { return autoPostGroup_; }
    QListWidget* ImportOptionsList() const { return importOptions_; }

Q_SIGNALS:
    void ChangedChanged(bool changed);

private:
    void Build();
    void SetChanged(bool changed);
    void EntryChosen(int index);
    void ShowImportItem();
    foundation::TPrompter& Prompt();
    const QList<transformer::TConduitRec>& Transformers() const;

    TSettingsContext context_;
    std::unique_ptr<foundation::TPrompter> dialogPrompter_;
    QList<TOutputFolderItem> itemList_;
    QList<transformer::TOnlineUrlEntry> entries_;
    bool loading_ = false;
    bool changed_ = false;
    bool onlineChanged_ = false;

    QGroupBox* urlGroup_ = nullptr;
    QComboBox* entry_ = nullptr;
    QLabel* urlLabel_ = nullptr;
    QLineEdit* url_ = nullptr;
    QPushButton* selectDatabase_ = nullptr;
    QGroupBox* databaseGroup_ = nullptr;
    QLineEdit* serverId_ = nullptr;
    QLineEdit* serverPassword_ = nullptr;
    QLineEdit* serverName_ = nullptr;
    QLineEdit* databaseName_ = nullptr;
    QCheckBox* windowsAuth_ = nullptr;
    QLabel* serverIdLabel_ = nullptr;
    QLabel* serverPasswordLabel_ = nullptr;
    QGroupBox* operatorGroup_ = nullptr;
    QWidget* operatorFields_ = nullptr;
    QLineEdit* userName_ = nullptr;
    QLineEdit* userPassword_ = nullptr;
    QListWidget* importOptions_ = nullptr;
    QGroupBox* autoPostGroup_ = nullptr;
    QLabel* autoPostLabel_ = nullptr;
    QListWidget* items_ = nullptr;
    QLabel* timeOutLabel_ = nullptr;
    QSpinBox* timeOut_ = nullptr;
};

} // namespace ov::delivery::ui
