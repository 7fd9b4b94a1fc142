/*
 * Implements the database login dialog for three uses. Login is modal and saves the login; Import
 * is modal and also shows the import options; Embedded has no OK or Cancel and cannot be closed.
 * Prepare or PrepareEmbedded fills the fields from stored values, and the database and operator
 * lists are fetched only when their boxes get focus, marked stale whenever the server values
 * change. All database work is posted to worker_ as a job that receives a TQcDatabase plus a
 * handler that gets its result back here, and BeginJob/EndJob count these jobs so OK stays
 * disabled while any runs. accept checks the values, posts ConfirmLogin and finishes in Confirmed.
 */
#include "delivery/ui/db_login.h"

#include "delivery/credential_store.h"
#include "delivery/server_lists.h"
#include "foundation/localisation.h"
#include "foundation/str_funcs.h"
#include "foundation/ui/message_dialog.h"
#include "foundation/ui/translate_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace ov::delivery::ui {
namespace {

using foundation::ui::kTagNoTranslate;
using foundation::ui::SetTag;

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, QWidget* buddy = nullptr)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& caption)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// Replaces the items of a box, keeping the text shown (and the item of that text, when listed).
void SetItems(QComboBox* box, const QStringList& items)
{
    // Signals are blocked while the box is refilled, so clearing it does not fire editTextChanged
    // and make the lists stale. MatchFixedString compares case-insensitively: shown text "srv1"
    // with items "", "SRV1" selects "SRV1". With no match an editable box keeps the typed text and
    // a fixed box shows nothing.
    const QString current = box->currentText();
    const QSignalBlocker block(box);
    box->clear();
    box->addItems(items);
    const int at = box->findText(current, Qt::MatchFixedString);
    if (at >= 0)
        box->setCurrentIndex(at);
    else if (box->isEditable())
        box->setEditText(current);
    else
        box->setCurrentIndex(-1);
}

} // namespace

TForm_DBLogin::TForm_DBLogin(TLoginUse use, TQcLogin& login, TDbWorker& worker, QWidget* parent)
    : QDialog(parent), use_(use), login_(login), worker_(worker)
{
    setObjectName(QStringLiteral("Form_DBLogin"));
    // An Embedded copy is not modal, so it does not block the window that holds it.
    setModal(use != TLoginUse::Embedded);
    Build();
    setWindowTitle(OV_DESIGN_TEXT("Form_DBLogin_Form_DBLogin_Caption", "Database Login"));
    foundation::ui::TranslateForm(this);
    if (use == TLoginUse::Embedded)
        foundation::ui::MarkEmbeddedForm(this);
}

TForm_DBLogin::~TForm_DBLogin() = default;

void TForm_DBLogin::Build()
{
    // SQL Server Database
    serverGroup_ =
        new QGroupBox(OV_DESIGN_TEXT("Form_DBLogin_GroupBox_SQLServer_Caption", "SQL Server Database"), this);
    serverGroup_->setObjectName(QStringLiteral("GroupBox_SQLServer"));
    // unfolded_ holds every server field, and folded_ only read-only copies of the server and
    // database names. SetFolded swaps the two panels together with the fold and unfold buttons, so
    // one pair is visible at a time.
    unfolded_ = new QWidget(serverGroup_);
    unfolded_->setObjectName(QStringLiteral("Panel_Unfolded"));
    account_ = new QLineEdit(unfolded_);
    account_->setObjectName(QStringLiteral("Edit_ServerID"));
    password_ = new QLineEdit(unfolded_);
    password_->setObjectName(QStringLiteral("Edit_ServerPwd"));
    password_->setEchoMode(QLineEdit::Password);
    server_ = new QComboBox(unfolded_);
    server_->setObjectName(QStringLiteral("ComboBox_ServerName"));
    server_->setEditable(true);
    server_->setMinimumWidth(220);
    SetTag(server_, kTagNoTranslate); // server and database names, not texts
    database_ = new QComboBox(unfolded_);
    database_->setObjectName(QStringLiteral("ComboBox_DatabaseName"));
    database_->setEditable(true);
    SetTag(database_, kTagNoTranslate);
    windowsAuth_ = MakeCheck(unfolded_, "CheckBox_WindowsAuthentication",
                             OV_DESIGN_TEXT("Form_DBLogin_CheckBox_WindowsAuthentication_Caption",
                                            "Connect using Windows Authentication"));
    accountLabel_ =
        MakeLabel(unfolded_, "Label_ServerID",
                  OV_DESIGN_TEXT("Form_DBLogin_Label_ServerID_Caption", "SQL Server ID:"), account_);
    passwordLabel_ =
        MakeLabel(unfolded_, "Label_ServerPwd",
                  OV_DESIGN_TEXT("Form_DBLogin_Label_ServerPwd_Caption", "SQL Server Pwd:"), password_);
    fold_ = new QToolButton(serverGroup_);
    fold_->setObjectName(QStringLiteral("SpeedButton_Fold"));
    fold_->setArrowType(Qt::UpArrow);
    fold_->setToolTip(OV_DESIGN_TEXT("Form_DBLogin_SpeedButton_Fold_Hint", "Show server and database only"));
    auto* grid = new QGridLayout(unfolded_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(accountLabel_, 0, 0);
    grid->addWidget(account_, 0, 1);
    grid->addWidget(passwordLabel_, 1, 0);
    grid->addWidget(password_, 1, 1);
    grid->addWidget(MakeLabel(unfolded_, "Label_ServerName",
                              OV_DESIGN_TEXT("Form_DBLogin_Label_ServerName_Caption", "SQL Server Name:"),
                              server_),
                    2, 0);
    grid->addWidget(server_, 2, 1);
    grid->addWidget(MakeLabel(unfolded_, "Label_DatabaseName",
                              OV_DESIGN_TEXT("Form_DBLogin_Label_DatabaseName_Caption", "Database Name:"),
                              database_),
                    3, 0);
    grid->addWidget(database_, 3, 1);
    grid->addWidget(windowsAuth_, 4, 0, 1, 2);

    folded_ = new QWidget(serverGroup_);
    folded_->setObjectName(QStringLiteral("Panel_Folded"));
    foldedServer_ = new QLineEdit(folded_);
    foldedServer_->setObjectName(QStringLiteral("Edit_FoldedServer"));
    foldedServer_->setReadOnly(true);
    foldedDatabase_ = new QLineEdit(folded_);
    foldedDatabase_->setObjectName(QStringLiteral("Edit_FoldedDatabase"));
    foldedDatabase_->setReadOnly(true);
    unfold_ = new QToolButton(serverGroup_);
    unfold_->setObjectName(QStringLiteral("SpeedButton_Unfold"));
    unfold_->setArrowType(Qt::DownArrow);
    unfold_->setToolTip(OV_DESIGN_TEXT("Form_DBLogin_SpeedButton_Unfold_Hint", "Show all server settings"));
    auto* foldedLayout = new QVBoxLayout(folded_);
    foldedLayout->setContentsMargins(0, 0, 0, 0);
    foldedLayout->addWidget(foldedServer_);
    foldedLayout->addWidget(foldedDatabase_);
    folded_->setVisible(false);
    unfold_->setVisible(false);
    auto* serverLayout = new QHBoxLayout(serverGroup_);
    auto* serverColumn = new QVBoxLayout;
    serverColumn->addWidget(unfolded_);
    serverColumn->addWidget(folded_);
    serverLayout->addLayout(serverColumn, 1);
    auto* foldColumn = new QVBoxLayout;
    foldColumn->addWidget(fold_);
    foldColumn->addWidget(unfold_);
    foldColumn->addStretch(1);
    serverLayout->addLayout(foldColumn);

    // Operator
    operatorGroup_ =
        new QGroupBox(OV_DESIGN_TEXT("Form_DBLogin_GroupBox_Operator_Caption", "Operator"), this);
    operatorGroup_->setObjectName(QStringLiteral("GroupBox_Operator"));
    user_ = new QComboBox(operatorGroup_);
    user_->setObjectName(QStringLiteral("ComboBox_UserName"));
    SetTag(user_, kTagNoTranslate); // operator names, not texts
    userPassword_ = new QLineEdit(operatorGroup_);
    userPassword_->setObjectName(QStringLiteral("Edit_UserPassword"));
    userPassword_->setEchoMode(QLineEdit::Password);
    auto* operatorGrid = new QGridLayout(operatorGroup_);
    operatorGrid->addWidget(MakeLabel(operatorGroup_, "Label_UserName",
                                      OV_DESIGN_TEXT("Form_DBLogin_Label_UserName_Caption", "User Name:"),
                                      user_),
                            0, 0);
    operatorGrid->addWidget(user_, 0, 1);
    operatorGrid->addWidget(
        MakeLabel(operatorGroup_, "Label_UserPassword",
                  OV_DESIGN_TEXT("Form_DBLogin_Label_UserPassword_Caption", "User Password:"), userPassword_),
        1, 0);
    operatorGrid->addWidget(userPassword_, 1, 1);

    // Transformer
    transformerGroup_ =
        new QGroupBox(OV_DESIGN_TEXT("Form_DBLogin_GroupBox_Transformer_Caption", "Transformer:"), this);
    transformerGroup_->setObjectName(QStringLiteral("GroupBox_Transformer"));
    transformerName_ = new QLabel(transformerGroup_);
    transformerName_->setObjectName(QStringLiteral("Label_TransformerName"));
    SetTag(transformerName_, kTagNoTranslate);
    (new QVBoxLayout(transformerGroup_))->addWidget(transformerName_);

    // Import Settings
    importGroup_ = new QGroupBox(
        OV_DESIGN_TEXT("Form_DBLogin_GroupBox_ImportSettings_Caption", "Import Settings"), this);
    importGroup_->setObjectName(QStringLiteral("GroupBox_ImportSettings"));
    decimalPoint_ = new QComboBox(importGroup_);
    decimalPoint_->setObjectName(QStringLiteral("ComboBox_DecimalPoint"));
    decimalPoint_->addItems({QStringLiteral("."), QStringLiteral(",")});
    SetTag(decimalPoint_, kTagNoTranslate);
    runLength_ = new QSpinBox(importGroup_);
    runLength_->setObjectName(QStringLiteral("SpinEdit_RunLength"));
    // Run length is in minutes, 0..1440; the retention days below range over 0..180.
    runLength_->setRange(0, 1440);
    createLots_ = MakeCheck(
        importGroup_, "CheckBox_CreateNewLots",
        OV_DESIGN_TEXT("Form_DBLogin_CheckBox_CreateNewLots_Caption", "Create new Lots if necessary"));
    createTests_ = MakeCheck(
        importGroup_, "CheckBox_CreateNewTests",
        OV_DESIGN_TEXT("Form_DBLogin_CheckBox_CreateNewTests_Caption", "Create new Tests if necessary"));
    sortFiles_ =
        MakeCheck(importGroup_, "CheckBox_SortImportFiles",
                  OV_DESIGN_TEXT("Form_DBLogin_CheckBox_SortImportFiles_Caption", "Sort import files"));
    redundantFilter_ = MakeCheck(
        importGroup_, "CheckBox_RedundantDataFilter",
        OV_DESIGN_TEXT("Form_DBLogin_CheckBox_RedundantDataFilter_Caption", "Redundant data filter"));
    disableRules_ = MakeCheck(
        importGroup_, "CheckBox_DisableRules",
        OV_DESIGN_TEXT("Form_DBLogin_CheckBox_DisableRules_Caption", "Disable all rules violation"));
    deleteRejections_ = MakeCheck(importGroup_, "CheckBox_DeleteRejections",
                                  OV_DESIGN_TEXT("Form_DBLogin_CheckBox_DeleteRejections_Caption",
                                                 "Delete rejection log records after"));
    days_ = new QSpinBox(importGroup_);
    days_->setObjectName(QStringLiteral("SpinEdit_Days"));
    days_->setRange(0, 180);
    auto* importGrid = new QGridLayout(importGroup_);
    importGrid->addWidget(
        MakeLabel(importGroup_, "Label_DecimalPoint",
                  OV_DESIGN_TEXT("Form_DBLogin_Label_DecimalPoint_Caption", "Decimal point:"), decimalPoint_),
        0, 0);
    importGrid->addWidget(decimalPoint_, 0, 1);
    importGrid->addWidget(MakeLabel(importGroup_, "Label_RunLength",
                                    OV_DESIGN_TEXT("Form_DBLogin_Label_RunLength_Caption", "Run Length:"),
                                    runLength_),
                          1, 0);
    importGrid->addWidget(runLength_, 1, 1);
    importGrid->addWidget(MakeLabel(importGroup_, "Label_Minutes",
                                    OV_DESIGN_TEXT("Form_DBLogin_Label_Minutes_Caption", "Minute(s)")),
                          1, 2);
    int row = 2;
    // Each of these five boxes takes a full row, starting at row 2 below the decimal point and run
    // length. The rejection box then shares the last row with its day count and label.
    for (QCheckBox* box : {createLots_, createTests_, sortFiles_, redundantFilter_, disableRules_})
        importGrid->addWidget(box, row++, 0, 1, 3);
    importGrid->addWidget(deleteRejections_, row, 0);
    importGrid->addWidget(days_, row, 1);
    importGrid->addWidget(
        MakeLabel(importGroup_, "Label_Days", OV_DESIGN_TEXT("Form_DBLogin_Label_Days_Caption", "day(s)")),
        row, 2);
    // The import options are shown only for the Import use.
    importGroup_->setVisible(use_ == TLoginUse::Import);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("Label_Status"));
    SetTag(status_, kTagNoTranslate);

    ok_ = new QPushButton(OV_DESIGN_TEXT("Form_DBLogin_BitBtn_OK_Caption", "&OK"), this);
    ok_->setObjectName(QStringLiteral("BitBtn_OK"));
    ok_->setDefault(true);
    cancel_ = new QPushButton(OV_DESIGN_TEXT("Form_DBLogin_BitBtn_Cancel_Caption", "&Cancel"), this);
    cancel_->setObjectName(QStringLiteral("BitBtn_Cancel"));
    connect(ok_, &QPushButton::clicked, this, &TForm_DBLogin::accept);
    connect(cancel_, &QPushButton::clicked, this, &TForm_DBLogin::reject);
    // An Embedded dialog shows neither the buttons nor the transformer name, and its accept and
    // reject do nothing.
    const bool embedded = use_ == TLoginUse::Embedded;
    ok_->setVisible(!embedded);
    cancel_->setVisible(!embedded);
    transformerGroup_->setVisible(!embedded);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(transformerGroup_);
    layout->addWidget(serverGroup_);
    layout->addWidget(operatorGroup_);
    layout->addWidget(importGroup_);
    layout->addLayout(buttons);
    if (embedded)
        layout->setContentsMargins(0, 0, 0, 0);

    // Switching authentication shows or hides the account and password fields and also makes both
    // lists stale, since another login may see other databases.
    connect(windowsAuth_, &QCheckBox::toggled, this, [this] {
        ApplyWindowsAuthentication();
        ServerValuesChanged();
    });
    // textEdited fires only on typing, not on setText, so loading the fields does not reset the
    // lists. The server box's editTextChanged does fire on programmatic changes, which is why
    // PrepareEmbedded blocks that box's signals.
    connect(account_, &QLineEdit::textEdited, this, [this] { ServerValuesChanged(); });
    connect(password_, &QLineEdit::textEdited, this, [this] { ServerValuesChanged(); });
    connect(server_, &QComboBox::editTextChanged, this, [this] { ServerValuesChanged(); });
    // A different database changes only which operators exist, not the database list.
    connect(database_, &QComboBox::editTextChanged, this, [this] { userListFilled_ = false; });
    connect(fold_, &QToolButton::clicked, this, [this] { SetFolded(true); });
    connect(unfold_, &QToolButton::clicked, this, [this] { SetFolded(false); });
    // The filter sees focus arriving at these two boxes and fills their lists then; see
    // eventFilter.
    database_->installEventFilter(this);
    user_->installEventFilter(this);
}

void TForm_DBLogin::SetPrompter(foundation::TPrompter* prompter)
{
    prompter_ = prompter;
}

// A prompter given to SetPrompter takes precedence and is not owned here. Otherwise a dialog
// prompter is made on first use and kept as long as the dialog.
foundation::TPrompter& TForm_DBLogin::Prompt()
{
    if (prompter_)
        return *prompter_;
    if (!dialogPrompter_)
        dialogPrompter_ = std::make_unique<foundation::ui::TDialogPrompter>(this);
    return *dialogPrompter_;
}

bool TForm_DBLogin::Prepare(int transformerIndex)
{
    // An index the registry does not know leaves the dialog untouched and returns false, so
    // EnsureQcLogin never shows it.
    const transformer::TConduitRec* rec = login_.Registry().Transformer(transformerIndex);
    if (!rec)
        return false;
    index_ = transformerIndex;
    transformerName_->setText(rec->DisplayName);
    const bool import = use_ == TLoginUse::Import;
    // Import takes the transformer's import login and import operator, and every other use takes
    // the upload ones.
    PrepareEmbedded(import ? ImportValues(*rec) : UploadValues(*rec),
                    import ? rec->QCHarborUserIDImport : rec->QCHarborUserID);
    if (import) {
        // Options that cannot be read show the defaults.
        const TImportSettings o = TImportSettings::Parse(rec->ImportSettings);
        // Any decimal point other than "," selects the "." item.
        decimalPoint_->setCurrentIndex(o.DecimalPoint == QLatin1String(",") ? 1 : 0);
        runLength_->setValue(o.RunLength);
        createLots_->setChecked(o.CreateNewLots);
        createTests_->setChecked(o.CreateNewTests);
        sortFiles_->setChecked(o.SortImportFiles);
        redundantFilter_->setChecked(o.RedundantDataFilter);
        disableRules_->setChecked(o.DisableRules);
        deleteRejections_->setChecked(o.DeleteRejections);
        days_->setValue(o.RetentionDays);
    }
    return true;
}

void TForm_DBLogin::PrepareEmbedded(const TLoginValues& values, const QString& user)
{
    setWindowTitle(
        foundation::FormatArgs(OV_TR("rsDatabaseLogin", "%s Database Login"), {login_.ProductName}));
    // Blocking both boxes keeps setEditText from marking the lists stale while the stored values
    // are loaded.
    const QSignalBlocker blockServer(server_);
    const QSignalBlocker blockDatabase(database_);
    account_->setText(values.Account);
    // A password stored under another server or account no longer decodes: it is asked again.
    password_->setText(SecretDecodes(values.Password) ? values.Password : QString());
    server_->setEditText(values.Server);
    database_->setEditText(values.Database);
    // setChecked emits toggled only when the state changes, so ApplyWindowsAuthentication is
    // called again below to match the fields in every case.
    windowsAuth_->setChecked(values.WindowsAuthentication);
    storedUser_ = user;
    user_->clear();
    // Only the stored operator is listed until FillUserList fetches the whole list.
    if (!user.isEmpty())
        user_->addItem(user);
    userPassword_->clear();
    const bool desktop = login_.Desktop.Present();
    serverGroup_->setVisible(!desktop);
    // With a desktop database the server settings are hidden and the database box holds just the
    // desktop product. It is marked filled so that focus never asks a server, and
    // ServerValuesChanged leaves it alone in this case.
    if (desktop) {
        database_->clear();
        database_->addItem(login_.Desktop.Product);
        databaseListFilled_ = true;
    }
    ApplyWindowsAuthentication();
    // Servers are fetched only without a desktop database. Focus then goes to the operator box
    // when no operator is stored, else straight to the operator password.
    if (!desktop)
        FillServerList();
    (user.isEmpty() ? static_cast<QWidget*>(user_) : static_cast<QWidget*>(userPassword_))->setFocus();
    adjustSize();
}

TLoginValues TForm_DBLogin::Values() const
{
    // Every field except the server password is trimmed, so spaces that belong to a password are
    // kept.
    return {server_->currentText().trimmed(), database_->currentText().trimmed(), account_->text().trimmed(),
            password_->text(), windowsAuth_->isChecked()};
}

QString TForm_DBLogin::User() const
{
    return user_->currentText();
}

QString TForm_DBLogin::UserPassword() const
{
    return userPassword_->text();
}

TImportSettings TForm_DBLogin::ImportOptions() const
{
    TImportSettings o;
    o.DecimalPoint = decimalPoint_->currentText();
    o.RunLength = runLength_->value();
    o.CreateNewLots = createLots_->isChecked();
    o.CreateNewTests = createTests_->isChecked();
    o.SortImportFiles = sortFiles_->isChecked();
    o.RedundantDataFilter = redundantFilter_->isChecked();
    o.DisableRules = disableRules_->isChecked();
    o.DeleteRejections = deleteRejections_->isChecked();
    o.RetentionDays = days_->value();
    o.Valid = true;
    return o;
}

void TForm_DBLogin::ApplyWindowsAuthentication()
{
    const bool hide = windowsAuth_->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(accountLabel_), static_cast<QWidget*>(account_),
                       static_cast<QWidget*>(passwordLabel_), static_cast<QWidget*>(password_)})
        w->setVisible(!hide);
}

// The read-only copies are refreshed on every fold and unfold, so they show what was typed last.
void TForm_DBLogin::SetFolded(bool folded)
{
    foldedServer_->setText(server_->currentText());
    foldedDatabase_->setText(database_->currentText());
    unfolded_->setVisible(!folded);
    folded_->setVisible(folded);
    fold_->setVisible(!folded);
    unfold_->setVisible(folded);
    adjustSize();
}

void TForm_DBLogin::ServerValuesChanged()
{
    if (login_.Desktop.Present())
        return;
    // The typed database name stays because the box is editable; only its list is emptied, and
    // both lists are fetched again on their next focus.
    databaseListFilled_ = false;
    userListFilled_ = false;
    SetItems(database_, {});
}

void TForm_DBLogin::BeginJob()
{
    ++busyJobs_;
    ApplyBusy();
}

void TForm_DBLogin::EndJob()
{
    // The count lets overlapping jobs, such as the server list and a database list, keep OK
    // disabled until the last one ends. qMax keeps an extra EndJob from driving it below zero.
    busyJobs_ = qMax(0, busyJobs_ - 1);
    ApplyBusy();
}

void TForm_DBLogin::ApplyBusy()
{
    // The values stay editable; only OK waits for the database thread.
    const bool on = busyJobs_ > 0;
    ok_->setEnabled(!on);
    if (on)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void TForm_DBLogin::FillServerList()
{
    BeginJob();
    // This job ignores the database it receives. The empty first item lets the server box show no
    // choice.
    worker_.Post<QStringList>(
        this, [](TQcDatabase&) { return ListServers(); },
        [this](QStringList servers) {
            servers.prepend(QString());
            SetItems(server_, servers);
            EndJob();
        });
}

void TForm_DBLogin::FillDatabaseList()
{
    if (databaseListFilled_)
        return;
    // The flag is set before posting, so further focus changes while the job runs post nothing.
    // The values are copied now, so later edits do not reach the running job.
    databaseListFilled_ = true;
    BeginJob();
    const TLoginValues values = Values();
    worker_.Post<TDatabaseList>(
        this, [values](TQcDatabase& db) { return ListDatabases(values, db.Settings()); },
        [this](TDatabaseList list) {
            // A server that cannot be asked leaves only the empty entry.
            QStringList items{QString()};
            items += list.Names;
            SetItems(database_, items);
            EndJob();
        });
}

void TForm_DBLogin::FillUserList()
{
    if (userListFilled_)
        return;
    // Without a connection from FormA no job is posted and the flag stays false, so the next focus
    // tries again.
    const auto formA = FormA(Values(), login_.Desktop);
    if (!formA)
        return;
    userListFilled_ = true;
    BeginJob();
    const bool import = use_ == TLoginUse::Import;
    using Result = std::pair<std::optional<QStringList>, std::optional<bool>>;
    worker_.Post<Result>(
        this,
        [connection = *formA, import](TQcDatabase& db) -> Result {
            // A failed shared connection yields two empty results, so the operator list and the
            // option boxes stay as they were. The version row is read only for Import.
            if (!db.OpenShared(connection))
                return {std::nullopt, std::nullopt};
            return {ListOperators(db), import ? HasVersionRow(db) : std::nullopt};
        },
        [this](Result result) {
            if (result.first) {
                const QSignalBlocker block(user_);
                user_->clear();
                user_->addItems(*result.first);
                // When the stored operator is not in the list, findText gives -1 and no operator
                // is selected.
                user_->setCurrentIndex(user_->findText(storedUser_, Qt::MatchFixedString));
            }
            ApplyVersion(result.second);
            EndJob();
        });
}

void TForm_DBLogin::ApplyVersion(std::optional<bool> hasVersion)
{
    // An unknown result changes nothing. Without a version row, "Create new Lots" and "Disable all
    // rules violation" are disabled and unchecked; with one they are enabled again.
    if (use_ != TLoginUse::Import || !hasVersion)
        return;
    createLots_->setEnabled(*hasVersion);
    disableRules_->setEnabled(*hasVersion);
    if (!*hasVersion) {
        createLots_->setChecked(false);
        disableRules_->setChecked(false);
    }
}

bool TForm_DBLogin::eventFilter(QObject* watched, QEvent* event)
{
    // Focus, not a click, starts the fill, so tabbing into a box also fetches its list; the event
    // is always passed on afterwards.
    if (event->type() == QEvent::FocusIn) {
        if (watched == database_)
            FillDatabaseList();
        else if (watched == user_)
            FillUserList();
    }
    return QDialog::eventFilter(watched, event);
}

// Moves focus to the widget of a field reported by CheckLoginValues.
void TForm_DBLogin::Focus(TLoginField field)
{
    switch (field) {
    case TLoginField::Account:
        account_->setFocus();
        break;
    case TLoginField::Password:
        password_->setFocus();
        break;
    case TLoginField::Server:
        server_->setFocus();
        break;
    case TLoginField::Database:
        database_->setFocus();
        break;
    case TLoginField::User:
        user_->setFocus();
        break;
    case TLoginField::UserPassword:
        userPassword_->setFocus();
        break;
    }
}

void TForm_DBLogin::accept()
{
    // OK does nothing in an Embedded dialog or while Busy(); ApplyBusy also keeps the button
    // disabled then.
    if (use_ == TLoginUse::Embedded || Busy())
        return;
    const TLoginValues values = Values();
    const QString user = User();
    const QString userPassword = UserPassword();
    // A problem found without connecting is shown and its field focused; no connection is tried.
    if (const auto problem = CheckLoginValues(values, user, userPassword, login_.Desktop.Present())) {
        Prompt().ShowError(problem->Message);
        Focus(problem->Field);
        return;
    }
    status_->setText(OV_TR("rsConnectingToDatabaseDots", "Connecting to Database ......"));
    BeginJob();
    // The job runs on the database thread, so it gets copies of everything it needs instead of
    // reading the dialog's members.
    const TDesktopDatabase desktop = login_.Desktop;
    const QString product = login_.ProductName;
    const TLoginUse use = use_;
    using Result = std::pair<TLoginOutcome, std::optional<bool>>;
    worker_.Post<Result>(
        this,
        [=](TQcDatabase& db) -> Result {
            TLoginOutcome outcome = ConfirmLogin(db, values, desktop, user, userPassword, use, product);
            std::optional<bool> version;
            // The version row is read only after an accepted Import login, on the same database
            // object the login used.
            if (outcome.Accepted() && use == TLoginUse::Import)
                version = HasVersionRow(db);
            return {outcome, version};
        },
        [this](Result result) {
            // EndJob comes first so that OK is enabled again even when Confirmed returns early.
            EndJob();
            status_->clear();
            Confirmed(result.first, result.second);
        });
}

void TForm_DBLogin::Confirmed(const TLoginOutcome& outcome, std::optional<bool> hasVersion)
{
    // isVisible is false once reject or a close has hidden the dialog; the late result then brings
    // neither a message nor a state change.
    if (!isVisible())
        return; // cancelled meanwhile
    if (!outcome.Accepted()) {
        // Only a failed connection in the Login use clears the transformer's logged-in state;
        // other refusals leave it as it was.
        if (outcome.Status == TLoginOutcome::TStatus::ConnectFailed && use_ == TLoginUse::Login)
            login_.SetLoggedIn(index_, false);
        Prompt().ShowError(outcome.Message);
        return;
    }
    profileMask_ = outcome.ProfileMask;
    // In the Login use the login must be saved before the dialog closes, and a failure keeps it
    // open with a message. The other uses only apply the version result that the job read.
    if (use_ == TLoginUse::Login) {
        if (!login_.AcceptLogin(index_, Values(), User(), UserPassword())) {
            Prompt().ShowError(foundation::FormatArgs(
                OV_TR("rsCannotSaveDatabaseLogin", "The database login of %s could not be saved."),
                {transformerName_->text()}));
            return;
        }
    } else {
        ApplyVersion(hasVersion);
    }
    QDialog::accept();
}

void TForm_DBLogin::reject()
{
    // The Embedded copy ignores Escape and Cancel, and closeEvent ignores a window close too, so
    // it stays as long as the window that holds it.
    if (use_ == TLoginUse::Embedded)
        return;
    QDialog::reject();
}

void TForm_DBLogin::closeEvent(QCloseEvent* event)
{
    if (use_ == TLoginUse::Embedded) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool EnsureQcLogin(TQcLogin& login, TDbWorker& worker, int transformerIndex, QWidget* parent,
                   foundation::TPrompter* prompter)
{
    // run blocks until the worker has run the job and returns its bool. openDialog builds a new
    // modal Login dialog for each call and counts only a prepared and accepted one.
    const auto run = [&worker](const TQcLogin::TDatabaseJob& job) { return worker.RunAndWait<bool>(job); };
    const auto openDialog = [&](int index) {
        TForm_DBLogin dialog(TLoginUse::Login, login, worker, parent);
        dialog.SetPrompter(prompter);
        return dialog.Prepare(index) && dialog.exec() == QDialog::Accepted;
    };
    return login.EnsureQcLogin(transformerIndex, run, openDialog);
}

} // namespace ov::delivery::ui
