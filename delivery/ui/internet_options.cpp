/*
 * A settings page that works in two modes chosen by the main settings' online flag: posting
 * transformed files to an online service, or importing them into the database. Both modes use one
 * checkable row per output-folder item for automatic post or import. Load fills the widgets from
 * the main settings and the Transformer registry under loading_, so changes it makes are not
 * counted as user edits. Apply writes the changed AutoPost flags to each Transformer's definition
 * file and, when online fields were edited, writes the MAIN section of the main settings file. In
 * import mode the button opens TForm_DBLogin in its import use, writes the chosen settings to the
 * database in the database thread, then saves the selection for the row's Transformers. Load must
 * run before Apply or the button, since both read the item and entry lists it builds.
 */
#include "delivery/ui/internet_options.h"

#include "delivery/online_settings.h"
#include "delivery/ui/db_login.h"
#include "foundation/ini_manager.h"
#include "foundation/ini_manager2.h"
#include "foundation/localisation.h"
#include "foundation/obscure.h"
#include "foundation/str_funcs.h"
#include "foundation/ui/message_dialog.h"
#include "foundation/ui/translate_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ov::delivery::ui {
namespace {

using foundation::ui::kTagNoTranslate;
using foundation::ui::SetTag;

// The section name saved when the last combo item ("User Defined", at index entries_.size()) is
// chosen. Load compares it case-insensitively to pick that item again.
const QString kUserDefined = QStringLiteral("UserDefined");

// Creates a named label. A buddy lets the label's mnemonic move focus to that field.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, QWidget* buddy = nullptr)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

// With password set, the typed text is masked by Password echo mode.
QLineEdit* MakeEdit(QWidget* parent, const char* name, bool password = false)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

} // namespace

// Build runs before TranslateForm so the controls it handles already exist. The fields stay empty
// until Load.
TForm_InternetOptions::TForm_InternetOptions(TSettingsContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context))
{
    setObjectName(QStringLiteral("Form_InternetOptions"));
    Build();
    foundation::ui::TranslateForm(this);
    // A page of the settings window with texts of its own.
    foundation::ui::MarkEmbeddedForm(this);
}

TForm_InternetOptions::~TForm_InternetOptions() = default;

// Builds four groups that both modes share. Load later retitles them and shows or hides parts of
// them, so Build uses the online captions only. All edits that concern online settings go through
// onlineEdit.
void TForm_InternetOptions::Build()
{
    urlGroup_ = new QGroupBox(
        OV_DESIGN_TEXT("Form_InternetOptions_GroupBox_URL_Caption", "Configure Zentiq Online URL"), this);
    urlGroup_->setObjectName(QStringLiteral("GroupBox_URL"));
    entry_ = new QComboBox(urlGroup_);
    entry_->setObjectName(QStringLiteral("ComboBox_URLEntry"));
    SetTag(entry_, kTagNoTranslate); // entry names come from the entry file
    url_ = MakeEdit(urlGroup_, "Edit_URL");
    urlLabel_ =
        MakeLabel(urlGroup_, "Label_URL",
                  OV_DESIGN_TEXT("Form_InternetOptions_Label_URL_Caption", "Zentiq Online URL:"), url_);
    selectDatabase_ = new QPushButton(
        OV_DESIGN_TEXT("Form_InternetOptions_Button_SelectDatabase_Caption", "Select Database and Settings"),
        urlGroup_);
    selectDatabase_->setObjectName(QStringLiteral("Button_SelectDatabase"));
    // The entry combo and the button each span both columns, under the label and edit row.
    auto* urlGrid = new QGridLayout(urlGroup_);
    urlGrid->addWidget(entry_, 0, 0, 1, 2);
    urlGrid->addWidget(urlLabel_, 1, 0);
    urlGrid->addWidget(url_, 1, 1);
    urlGrid->addWidget(selectDatabase_, 2, 0, 1, 2, Qt::AlignLeft);

    databaseGroup_ = new QGroupBox(OV_DESIGN_TEXT("Form_InternetOptions_GroupBox_ServerDatabase_Caption",
                                                  "Zentiq Online Server Database"),
                                   this);
    databaseGroup_->setObjectName(QStringLiteral("GroupBox_ServerDatabase"));
    serverId_ = MakeEdit(databaseGroup_, "Edit_ServerID");
    serverPassword_ = MakeEdit(databaseGroup_, "Edit_ServerPassword", true);
    serverName_ = MakeEdit(databaseGroup_, "Edit_ServerName");
    databaseName_ = MakeEdit(databaseGroup_, "Edit_DatabaseName");
    windowsAuth_ = new QCheckBox(OV_DESIGN_TEXT("Form_InternetOptions_CheckBox_WindowsAuthentication_Caption",
                                                "Connect using Windows Authentication"),
                                 databaseGroup_);
    windowsAuth_->setObjectName(QStringLiteral("CheckBox_WindowsAuthentication"));
    serverIdLabel_ =
        MakeLabel(databaseGroup_, "Label_ServerID",
                  OV_DESIGN_TEXT("Form_InternetOptions_Label_ServerID_Caption", "Server ID:"), serverId_);
    serverPasswordLabel_ =
        MakeLabel(databaseGroup_, "Label_ServerPassword",
                  OV_DESIGN_TEXT("Form_InternetOptions_Label_ServerPassword_Caption", "Server Password:"),
                  serverPassword_);
    auto* dbGrid = new QGridLayout(databaseGroup_);
    dbGrid->addWidget(serverIdLabel_, 0, 0);
    dbGrid->addWidget(serverId_, 0, 1);
    dbGrid->addWidget(serverPasswordLabel_, 1, 0);
    dbGrid->addWidget(serverPassword_, 1, 1);
    dbGrid->addWidget(
        MakeLabel(databaseGroup_, "Label_ServerName",
                  OV_DESIGN_TEXT("Form_InternetOptions_Label_ServerName_Caption", "Server Name:"),
                  serverName_),
        2, 0);
    dbGrid->addWidget(serverName_, 2, 1);
    dbGrid->addWidget(
        MakeLabel(databaseGroup_, "Label_DatabaseName",
                  OV_DESIGN_TEXT("Form_InternetOptions_Label_DatabaseName_Caption", "Database Name:"),
                  databaseName_),
        3, 0);
    dbGrid->addWidget(databaseName_, 3, 1);
    dbGrid->addWidget(windowsAuth_, 4, 0, 1, 2);

    operatorGroup_ =
        new QGroupBox(OV_DESIGN_TEXT("Form_InternetOptions_GroupBox_Operator_Caption", "Operator"), this);
    operatorGroup_->setObjectName(QStringLiteral("GroupBox_Operator"));
    operatorFields_ = new QWidget(operatorGroup_);
    userName_ = MakeEdit(operatorFields_, "Edit_UserName");
    userPassword_ = MakeEdit(operatorFields_, "Edit_UserPassword", true);
    auto* opGrid = new QGridLayout(operatorFields_);
    opGrid->setContentsMargins(0, 0, 0, 0);
    opGrid->addWidget(MakeLabel(operatorFields_, "Label_UserName",
                                OV_DESIGN_TEXT("Form_InternetOptions_Label_UserName_Caption", "User Name:"),
                                userName_),
                      0, 0);
    opGrid->addWidget(userName_, 0, 1);
    opGrid->addWidget(
        MakeLabel(operatorFields_, "Label_UserPassword",
                  OV_DESIGN_TEXT("Form_InternetOptions_Label_UserPassword_Caption", "User Password:"),
                  userPassword_),
        1, 0);
    opGrid->addWidget(userPassword_, 1, 1);
    importOptions_ = new QListWidget(operatorGroup_);
    importOptions_->setObjectName(QStringLiteral("CheckListBox_ImportOptions"));
    importOptions_->setSelectionMode(QAbstractItemView::NoSelection);
    importOptions_->setFocusPolicy(Qt::NoFocus);
    auto* opLayout = new QVBoxLayout(operatorGroup_);
    opLayout->addWidget(operatorFields_);
    opLayout->addWidget(importOptions_);

    autoPostGroup_ = new QGroupBox(
        OV_DESIGN_TEXT("Form_InternetOptions_GroupBox_AutoPost_Caption", "Configure Auto Post"), this);
    autoPostGroup_->setObjectName(QStringLiteral("GroupBox_AutoPost"));
    items_ = new QListWidget(autoPostGroup_);
    items_->setObjectName(QStringLiteral("CheckListBox_AutoPost"));
    autoPostLabel_ =
        MakeLabel(autoPostGroup_, "Label_AutoPost",
                  OV_DESIGN_TEXT("Form_InternetOptions_Label_AutoPost_Caption",
                                 "Auto post transformed files to Zentiq Online for Watched Folder"),
                  items_);
    timeOut_ = new QSpinBox(autoPostGroup_);
    timeOut_->setObjectName(QStringLiteral("SpinEdit_TimeOut"));
    // Values outside 1 to 10000 seconds are clamped by the spin box when Load sets them.
    timeOut_->setRange(1, 10000);
    timeOutLabel_ = MakeLabel(autoPostGroup_, "Label_TimeOut",
                              OV_DESIGN_TEXT("Form_InternetOptions_Label_TimeOut_Caption",
                                             "time out (second) for trying to post files "),
                              timeOut_);
    auto* apLayout = new QGridLayout(autoPostGroup_);
    apLayout->addWidget(autoPostLabel_, 0, 0, 1, 2);
    apLayout->addWidget(items_, 1, 0, 1, 2);
    apLayout->addWidget(timeOutLabel_, 2, 0);
    apLayout->addWidget(timeOut_, 2, 1, Qt::AlignLeft);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(urlGroup_);
    layout->addWidget(databaseGroup_);
    layout->addWidget(operatorGroup_);
    layout->addWidget(autoPostGroup_, 1);

    // Counts as an online edit only when not loading. toggled and valueChanged also fire for
    // changes made by code, such as Load's setChecked or setValue, and those must not mark the
    // page changed.
    const auto onlineEdit = [this] {
        if (loading_)
            return;
        onlineChanged_ = true;
        SetChanged(true);
    };
    // textEdited fires only for typing, not for setText, so EntryChosen's field copies are counted
    // through the activated handler instead.
    for (QLineEdit* edit :
         {url_, serverId_, serverPassword_, serverName_, databaseName_, userName_, userPassword_})
        connect(edit, &QLineEdit::textEdited, this, onlineEdit);
    // Online with Windows authentication, both ID and password are hidden. In import mode (not
    // online) the ID field stays visible, because it shows either the ID or the authentication
    // caption, and the password is always hidden. Example: import mode with the box on gives ID
    // visible, password hidden.
    connect(windowsAuth_, &QCheckBox::toggled, this, [this, onlineEdit](bool on) {
        serverIdLabel_->setVisible(!on || !OnlineMode());
        serverId_->setVisible(!on || !OnlineMode());
        serverPasswordLabel_->setVisible(!on && OnlineMode());
        serverPassword_->setVisible(!on && OnlineMode());
        onlineEdit();
    });
    connect(timeOut_, &QSpinBox::valueChanged, this, onlineEdit);
    // A chosen entry overwrites the fields, then counts as an online edit, even for "User
    // Defined", which keeps the fields.
    connect(entry_, &QComboBox::activated, this, [this, onlineEdit](int index) {
        EntryChosen(index);
        onlineEdit();
    });
    // itemChanged also fires while Load adds the rows and sets their check states, hence the
    // guard.
    connect(items_, &QListWidget::itemChanged, this, [this] {
        if (!loading_)
            SetChanged(true);
    });
    // In import mode the current row decides which Transformer's import login and settings the
    // groups show.
    connect(items_, &QListWidget::currentRowChanged, this, [this] {
        if (!OnlineMode())
            ShowImportItem();
    });
    connect(selectDatabase_, &QPushButton::clicked, this, &TForm_InternetOptions::SelectDatabaseAndSettings);
}

// Uses the context's prompter when one is set. Otherwise it creates a dialog prompter once, on
// first use, and keeps it for the page's lifetime.
foundation::TPrompter& TForm_InternetOptions::Prompt()
{
    if (context_.Prompter)
        return *context_.Prompter;
    if (!dialogPrompter_)
        dialogPrompter_ = std::make_unique<foundation::ui::TDialogPrompter>(this);
    return *dialogPrompter_;
}

// The registry's list. Each row of items_ refers to it through the Indexes of its item in
// itemList_.
const QList<transformer::TConduitRec>& TForm_InternetOptions::Transformers() const
{
    return context_.Login->Registry().Transformers();
}

bool TForm_InternetOptions::OnlineMode() const
{
    return context_.Settings->UseWithZentiqOnline;
}

// Emits ChangedChanged only when the state actually flips, so repeated calls with the same value
// stay silent.
void TForm_InternetOptions::SetChanged(bool changed)
{
    if (changed_ == changed)
        return;
    changed_ = changed;
    Q_EMIT ChangedChanged(changed);
}

// Runs entirely under loading_, so the handlers connected in Build do not count any of these
// widget changes as edits.
void TForm_InternetOptions::Load()
{
    loading_ = true;
    const transformer::TMainSettings& s = *context_.Settings;
    const bool online = OnlineMode();

    // Each row's check comes from the first Transformer of its item. A row grouping several
    // Transformers shows only the first one's AutoPost flag.
    itemList_ = OutputFolderItems(Transformers());
    items_->clear();
    for (const TOutputFolderItem& item : itemList_) {
        auto* row = new QListWidgetItem(item.Text, items_);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(Transformers()[item.Indexes.first()].AutoPost ? Qt::Checked : Qt::Unchecked);
    }

    entry_->setVisible(online);
    urlLabel_->setVisible(online);
    url_->setVisible(online);
    selectDatabase_->setVisible(!online);
    operatorFields_->setVisible(online);
    importOptions_->setVisible(!online);
    timeOutLabel_->setVisible(online);
    timeOut_->setVisible(online);
    // In import mode these fields only display the current row's login, so they are read-only.
    for (QLineEdit* edit : {serverId_, serverName_, databaseName_})
        edit->setReadOnly(!online);
    windowsAuth_->setVisible(online);

    if (online) {
        // The designed captions are the online ones.
        entries_ = transformer::ReadOnlineUrlEntries(transformer::OnlineUrlEntryFile(context_.ProgramFolder));
        // Local entry names are read from the same entry file, in the section named by the
        // language code under the key "<entry section>Name". A blank value falls back to the
        // entry's own name.
        foundation::TINIManager2 names(transformer::OnlineUrlEntryFile(context_.ProgramFolder));
        const QString language = foundation::Texts().LanguageCode();
        entry_->clear();
        for (const transformer::TOnlineUrlEntry& e : entries_) {
            const QString localName =
                names.ReadString(language, e.Section + QStringLiteral("Name")).trimmed();
            entry_->addItem(localName.isEmpty() ? e.Name : localName);
        }
        entry_->addItem(OV_TR("rsUserDefined", "User Defined"));
        // Choosing the entry: a case-insensitive match on the saved section, where the last match
        // wins. Failing that, "User Defined" if the saved section is UserDefined or a URL is
        // saved. Failing that, the entry chosen for the user's locale, and "User Defined" when
        // none fits. Example: entries A and B, saved section "b", gives index 1. No matching
        // section but a saved URL gives index 2.
        int chosen = -1;
        for (qsizetype i = 0; i < entries_.size(); ++i) {
            if (entries_[i].Section.compare(s.ZrtWebUrlSection, Qt::CaseInsensitive) == 0)
                chosen = int(i);
        }
        if (chosen < 0 &&
            (s.ZrtWebUrlSection.compare(kUserDefined, Qt::CaseInsensitive) == 0 || s.HasZrtWebUrl))
            chosen = int(entries_.size());
        if (chosen < 0) {
            const qsizetype byLanguage =
                transformer::ChooseOnlineUrlEntry(entries_, foundation::UserLocaleId());
            chosen = byLanguage < 0 ? int(entries_.size()) : int(byLanguage);
        }
        entry_->setCurrentIndex(chosen);
        // The fields take the saved values, not the chosen entry's, so values changed by hand
        // survive a reload.
        url_->setText(s.ZrtWebUrl);
        serverId_->setText(s.ZrtWebServerId);
        serverPassword_->setText(s.ZrtWebServerPassword);
        serverName_->setText(s.ZrtWebServerName);
        databaseName_->setText(s.ZrtWebDatabaseName);
        // Saved as the text "Y" or "N". Anything other than a case-insensitive "Y" leaves the box
        // unchecked.
        windowsAuth_->setChecked(
            s.ZrtWebUseWindowsAuthentication.compare(QLatin1String("Y"), Qt::CaseInsensitive) == 0);
        userName_->setText(s.ZrtWebUserName);
        userPassword_->setText(s.WebUserPassword);
        timeOut_->setValue(s.ZrtWebTimeOut);
        urlGroup_->setVisible(true);
        databaseGroup_->setVisible(true);
        operatorGroup_->setVisible(true);
    } else {
        // Import mode reuses the online groups under import titles. The URL group holds the
        // database login, and the operator group holds the import settings list.
        autoPostGroup_->setTitle(OV_TR("rsConfigureAutoImport", "Configure Auto Import"));
        autoPostLabel_->setText(
            OV_TR("rsAutoImportTransformedFiles", "Auto import transformed files for Watched Folder"));
        urlGroup_->setTitle(foundation::FormatArgs(
            OV_TR("rsConfigureDatabaseLogin", "Configure %s Database Login"), {context_.Login->ProductName}));
        databaseGroup_->setTitle(OV_TR("rsServerDatabase", "Server Database"));
        operatorGroup_->setTitle(OV_TR("rsImportSettings", "Import Settings"));
        // Selects the first row so the groups show its login. With no rows, ShowImportItem hides
        // the groups.
        if (items_->count() > 0)
            items_->setCurrentRow(0);
        ShowImportItem();
    }
    // Applied here as well, because toggled does not fire when setChecked leaves the state
    // unchanged, and in import mode it is never called.
    const bool auth = windowsAuth_->isChecked();
    serverIdLabel_->setVisible(!auth || !online);
    serverId_->setVisible(!auth || !online);
    serverPasswordLabel_->setVisible(!auth && online);
    serverPassword_->setVisible(!auth && online);
    // Whatever was just loaded counts as unchanged.
    loading_ = false;
    onlineChanged_ = false;
    SetChanged(false);
}

// An index of -1 is also ignored. Otherwise it copies the entry's fields and clears Windows
// authentication; setText here does not emit textEdited.
void TForm_InternetOptions::EntryChosen(int index)
{
    if (index < 0 || index >= entries_.size())
        return; // "User Defined" keeps the fields
    const transformer::TOnlineUrlEntry& e = entries_[index];
    url_->setText(e.Url);
    serverId_->setText(e.ServerId);
    serverPassword_->setText(e.ServerPassword);
    serverName_->setText(e.ServerName);
    databaseName_->setText(e.DatabaseName);
    windowsAuth_->setChecked(false);
}

// Shows the current row's import login, read from the first Transformer of its item. The database
// group is hidden when a desktop database is present.
void TForm_InternetOptions::ShowImportItem()
{
    const int row = items_->currentRow();
    const bool hasItem = row >= 0 && row < itemList_.size();
    const bool desktop = context_.Login->Desktop.Present();
    urlGroup_->setVisible(hasItem);
    databaseGroup_->setVisible(hasItem && !desktop);
    operatorGroup_->setVisible(hasItem);
    importOptions_->clear();
    if (!hasItem)
        return;
    const transformer::TConduitRec& rec = Transformers()[itemList_[row].Indexes.first()];
    // With Windows authentication for import, the ID field shows the checkbox caption instead of
    // an ID.
    serverId_->setText(rec.UseWindowsAuthenticationImport
                           ? OV_TR("Form_DBLogin_CheckBox_WindowsAuthentication_Caption",
                                   "Connect using Windows Authentication")
                           : rec.QCHarborIDImport);
    serverName_->setText(rec.QCHarborServerImport);
    databaseName_->setText(rec.QCHarborDatabaseImport);

    // Rebuilds the read-only list from the stored import settings string: decimal point and run
    // length as plain rows, then one checked or unchecked row per option.
    const TImportSettings o = TImportSettings::Parse(rec.ImportSettings);
    const auto text = [](const QString& label, const QString& value) -> QString {
        return label + QLatin1Char(' ') + value;
    };
    importOptions_->addItem(
        text(OV_TR("Form_DBLogin_Label_DecimalPoint_Caption", "Decimal point:"), o.DecimalPoint));
    importOptions_->addItem(text(OV_TR("Form_DBLogin_Label_RunLength_Caption", "Run Length:"),
                                 QString::number(o.RunLength) + QLatin1Char(' ') +
                                     OV_TR("Form_DBLogin_Label_Minutes_Caption", "Minute(s)")));
    // The last option's caption includes the retention days. Example: 30 gives "Delete rejection
    // log records after 30 day(s)".
    const QList<QPair<QString, bool>> checks{
        {OV_TR("Form_DBLogin_CheckBox_CreateNewLots_Caption", "Create new Lots if necessary"),
         o.CreateNewLots},
        {OV_TR("Form_DBLogin_CheckBox_CreateNewTests_Caption", "Create new Tests if necessary"),
         o.CreateNewTests},
        {OV_TR("Form_DBLogin_CheckBox_SortImportFiles_Caption", "Sort import files"), o.SortImportFiles},
        {OV_TR("Form_DBLogin_CheckBox_RedundantDataFilter_Caption", "Redundant data filter"),
         o.RedundantDataFilter},
        {OV_TR("Form_DBLogin_CheckBox_DisableRules_Caption", "Disable all rules violation"), o.DisableRules},
        {text(OV_TR("Form_DBLogin_CheckBox_DeleteRejections_Caption", "Delete rejection log records after"),
              QString::number(o.RetentionDays) + QLatin1Char(' ') +
                  OV_TR("Form_DBLogin_Label_Days_Caption", "day(s)")),
         o.DeleteRejections}};
    for (const auto& [caption, on] : checks) {
        auto* item = new QListWidgetItem(caption, importOptions_);
        item->setFlags(Qt::ItemIsEnabled); // shown, not edited here
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}

// Returns true without writing anything when nothing changed. The steps run in order: the check,
// then the auto-post flags, then the main settings. A failure returns false with the earlier
// writes kept and changed_ still true, so a later Apply writes again.
bool TForm_InternetOptions::Apply()
{
    if (!changed_)
        return true;
    const bool online = OnlineMode();
    bool anyChecked = false;
    for (int i = 0; i < items_->count(); ++i)
        anyChecked = anyChecked || items_->item(i)->checkState() == Qt::Checked;
    TOnlineSettings entered;
    entered.Url = url_->text();
    entered.ServerName = serverName_->text();
    entered.DatabaseName = databaseName_->text();
    entered.ServerId = serverId_->text();
    entered.ServerPassword = serverPassword_->text();
    entered.UserName = userName_->text();
    entered.UserPassword = userPassword_->text();
    entered.UseWindowsAuthentication = windowsAuth_->isChecked();
    // The online settings must be complete only when some row posts automatically.
    if (online && anyChecked && !OnlineSettingsComplete(entered)) {
        Prompt().ShowError(OV_TR("rsPleaseConfigureZRTWEB",
                                 "Please configure Zentiq Online URL and Zentiq Online Server Database."));
        return false;
    }

    transformer::TTransformerRegistry& registry = context_.Login->Registry();
    // Bounded by both the list rows and itemList_, so a row with no item is skipped.
    for (int i = 0; i < items_->count() && i < itemList_.size(); ++i) {
        const bool on = items_->item(i)->checkState() == Qt::Checked;
        // Only rows whose check differs from the first Transformer's flag are written.
        if (Transformers()[itemList_[i].Indexes.first()].AutoPost == on)
            continue;
        // Every Transformer of the row gets its own definition file write. The in-memory flag
        // changes only after its write succeeds.
        for (int index : itemList_[i].Indexes) {
            transformer::TConduitRec* rec = registry.Transformer(index);
            foundation::TINIManager ini(rec->DefinitionFile);
            ini.Access = foundation::FileAccess::Secret;
            if (!ini.WriteString(rec->SectionName, QStringLiteral("AutoPost"),
                                 on ? QStringLiteral("1") : QStringLiteral("0"))) {
                Prompt().ShowError(foundation::FormatArgs(
                    OV_TR("rsCannotSaveSettingsFile", "The settings could not be saved to %s."),
                    {rec->DefinitionFile}));
                return false;
            }
            rec->AutoPost = on;
        }
    }

    // The main settings file is written only in online mode and only after an online field was
    // edited.
    if (online && onlineChanged_) {
        transformer::TMainSettings& s = *context_.Settings;
        const int entry = entry_->currentIndex();
        // An entry index outside entries_, such as "User Defined", is saved as the UserDefined
        // section.
        const QString section =
            entry >= 0 && entry < entries_.size() ? entries_[entry].Section : kUserDefined;
        const QString windows = windowsAuth_->isChecked() ? QStringLiteral("Y") : QStringLiteral("N");
        // Text values are trimmed, but passwords are not. The file gets ObscureText of each
        // password, while the in-memory settings below keep the entered text.
        const QList<QPair<QString, QString>> keys{
            {QStringLiteral("ZRT_WEB_URL"), url_->text().trimmed()},
            {QStringLiteral("ZRT_WEB_URL_SECTION"), section},
            {QStringLiteral("ZRT_WEB_SERVER_ID"), serverId_->text().trimmed()},
            {QStringLiteral("ZRT_WEB_SERVER_PASSWORD"), foundation::ObscureText(serverPassword_->text())},
            {QStringLiteral("ZRT_WEB_SERVER_NAME"), serverName_->text().trimmed()},
            {QStringLiteral("ZRT_WEB_DATABASE_NAME"), databaseName_->text().trimmed()},
            {QStringLiteral("ZRT_WEB_USER_NAME"), userName_->text().trimmed()},
            {QStringLiteral("WEB_USER_PASSWORD"), foundation::ObscureText(userPassword_->text())},
            {QStringLiteral("ZRT_WEB_USE_WINDOWS_AUTHENTICATION"), windows},
            {QStringLiteral("ZRT_WEB_TIME_OUT"), QString::number(timeOut_->value())}};
        const QString file = transformer::MainSettingsFile(context_.ProgramFolder);
        foundation::TINIManager ini(file);
        ini.Access = foundation::FileAccess::Secret;
        // All keys go under MAIN in one WriteChanges call. The in-memory settings change only if
        // it succeeds.
        QList<foundation::TIniChange> changes;
        for (const auto& [key, value] : keys)
            changes.append({QStringLiteral("MAIN"), key, value});
        if (!ini.WriteChanges(changes)) {
            Prompt().ShowError(foundation::FormatArgs(
                OV_TR("rsCannotSaveSettingsFile", "The settings could not be saved to %s."), {file}));
            return false;
        }
        s.ZrtWebUrl = url_->text().trimmed();
        // Marks the URL as saved, so a later Load with no matching section picks "User Defined"
        // even for an empty URL.
        s.HasZrtWebUrl = true;
        s.ZrtWebUrlSection = section;
        s.ZrtWebServerId = serverId_->text().trimmed();
        s.ZrtWebServerPassword = serverPassword_->text();
        s.ZrtWebServerName = serverName_->text().trimmed();
        s.ZrtWebDatabaseName = databaseName_->text().trimmed();
        s.ZrtWebUserName = userName_->text().trimmed();
        s.WebUserPassword = userPassword_->text();
        s.ZrtWebUseWindowsAuthentication = windows;
        s.ZrtWebTimeOut = timeOut_->value();
        if (context_.UrlChanged)
            context_.UrlChanged(s.ZrtWebUrl);
    }
    onlineChanged_ = false;
    SetChanged(false);
    return true;
}

// Needs a current row. The dialog is prepared from the row's first Transformer, and nothing
// happens when Prepare fails or the dialog is not accepted.
void TForm_InternetOptions::SelectDatabaseAndSettings()
{
    const int row = items_->currentRow();
    if (row < 0 || row >= itemList_.size())
        return;
    const QList<int> indexes = itemList_[row].Indexes;
    TQcLogin& login = *context_.Login;
    TForm_DBLogin dialog(TLoginUse::Import, login, *context_.Worker, this);
    dialog.SetPrompter(context_.Prompter);
    if (!dialog.Prepare(indexes.first()))
        return;
    // RunLoginDialog, when set, runs the dialog in place of exec and reports acceptance.
    const bool ok =
        context_.RunLoginDialog ? context_.RunLoginDialog(dialog) : dialog.exec() == QDialog::Accepted;
    if (!ok)
        return;
    const TLoginValues values = dialog.Values();
    const QString user = dialog.User();
    const TImportSettings options = dialog.ImportOptions();
    // The database first: when it refuses the settings, no definition file changes.
    const QString installFolder = login.InstallFolder;
    // RunAndWait blocks under a wait cursor. The lambda takes the options and install folder by
    // value, so the database thread reads no dialog state, and it closes the shared connection
    // after the write.
    setCursor(Qt::WaitCursor);
    const TWriteResult written =
        context_.Worker->RunAndWait<TWriteResult>([options, installFolder](TQcDatabase& db) {
            TWriteResult result = WriteImportSettings(db, options, installFolder);
            db.CloseShared();
            return result;
        });
    unsetCursor();
    // On failure no definition file has been touched yet.
    if (!written.Ok) {
        Prompt().ShowError(
            OV_TR("rsImportErrorUpdateSettings", "Import error - Cannot update import settings."));
        return;
    }
    QString failed;
    // Saves the login, user and options for every Transformer of the row. On failure, failed names
    // the one that could not be saved, for the message.
    if (!login.AcceptImportSelection(indexes, values, user, options, &failed)) {
        Prompt().ShowError(foundation::FormatArgs(
            OV_TR("rsCannotSaveDatabaseLogin", "The database login of %s could not be saved."), {failed}));
        return;
    }
    // Refreshes the shown settings, then reports the saved indexes to the optional callback.
    ShowImportItem();
    if (context_.ImportSelectionSaved)
        context_.ImportSelectionSaved(indexes);
}

} // namespace ov::delivery::ui
