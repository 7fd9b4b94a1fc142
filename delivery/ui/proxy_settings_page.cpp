/*
 * Builds the proxy page's controls, loads the proxy keys of the main settings into them and, on
 * Apply, checks them and writes them back. Load fills the edits while loading_ is set, so their
 * change signals do not mark the page as changed, and then clears the flag. After that, each edit
 * or toggle goes through Edited to SetChanged, which emits ChangedStateChanged only when the flag
 * actually flips. Apply checks the fields only while the box is checked, puts the trimmed text
 * back into the edits, writes all five keys, and clears the flag only when every write succeeded.
 */
#include "delivery/ui/proxy_settings_page.h"

#include "foundation/ini_manager.h"
#include "foundation/ini_values.h"
#include "foundation/locale_ids.h"
#include "foundation/localisation.h"
#include "foundation/obscure.h"
#include "foundation/program_folder.h"
#include "foundation/str_funcs.h"
#include "foundation/ui/message_dialog.h"
#include "transformer/main_settings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ov::delivery::ui {
namespace {

QLineEdit* MakeEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

// The buddy ties the label's accelerator to its edit. Refuse later reads this same label through
// FieldName to name the field in its message.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, QLineEdit* buddy)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->setBuddy(buddy);
    return label;
}

// The label's text as a field name: without the accelerator marker and the closing ":".
QString FieldName(const QLabel* label)
{
    // Example: the caption "Proxy Server Name:" becomes "Proxy Server Name". The final trim drops
    // any space that stood before the colon.
    QString text = label->text().trimmed();
    text.remove(QLatin1Char('&'));
    if (text.endsWith(QLatin1Char(':')))
        text.chop(1);
    return text.trimmed();
}

} // namespace

TProxySettingsPage::TProxySettingsPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TabSheet_ProxySettings"));

    authenticated_ = new QCheckBox(OV_DESIGN_TEXT("Form_Settings_CheckBox_AuthenticatedProxy_Caption",
                                                  "My Network Requires Authenticated Proxy"),
                                   this);
    authenticated_->setObjectName(QStringLiteral("CheckBox_AuthenticatedProxy"));

    group_ = new QGroupBox(
        OV_DESIGN_TEXT("Form_Settings_GroupBox_AuthenticatedProxy_Caption", "Configure Authenticated Proxy"),
        this);
    group_->setObjectName(QStringLiteral("GroupBox_AuthenticatedProxy"));
    serverName_ = MakeEdit(group_, "Edit_ProxyServerName");
    serverPort_ = MakeEdit(group_, "Edit_ProxyServerPort");
    userName_ = MakeEdit(group_, "Edit_ProxyUserName");
    password_ = MakeEdit(group_, "Edit_ProxyPassword");
    password_->setEchoMode(QLineEdit::Password);
    serverNameLabel_ = MakeLabel(
        group_, "Label_ProxyServerName",
        OV_DESIGN_TEXT("Form_Settings_Label_ProxyServerName_Caption", "Proxy Server Name:"), serverName_);
    serverPortLabel_ = MakeLabel(
        group_, "Label_ProxyServerPort",
        OV_DESIGN_TEXT("Form_Settings_Label_ProxyServerPort_Caption", "Proxy Server Port:"), serverPort_);
    userNameLabel_ =
        MakeLabel(group_, "Label_ProxyUserName",
                  OV_DESIGN_TEXT("Form_Settings_Label_ProxyUserName_Caption", "Proxy User Name:"), userName_);
    passwordLabel_ =
        MakeLabel(group_, "Label_ProxyPassword",
                  OV_DESIGN_TEXT("Form_Settings_Label_ProxyPassword_Caption", "Proxy Password:"), password_);

    auto* form = new QFormLayout(group_);
    form->addRow(serverNameLabel_, serverName_);
    form->addRow(serverPortLabel_, serverPort_);
    form->addRow(userNameLabel_, userName_);
    form->addRow(passwordLabel_, password_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(authenticated_);
    layout->addWidget(group_);
    layout->addStretch(1);
    // Hidden to match the checkbox, which starts unchecked. Load and the toggled handler keep the
    // two in step afterwards.
    group_->setVisible(false);

    // Toggling counts as an edit too, so Load's setChecked goes through the same loading_ guard as
    // the text edits.
    connect(authenticated_, &QCheckBox::toggled, this, [this](bool on) {
        group_->setVisible(on);
        Edited();
    });
    for (QLineEdit* edit : {serverName_, serverPort_, userName_, password_})
        connect(edit, &QLineEdit::textChanged, this, &TProxySettingsPage::Edited);
}

TProxySettingsPage::~TProxySettingsPage() = default;

QString TProxySettingsPage::Caption()
{
    return OV_TR("Form_Settings_TabSheet_ProxySettings_Caption", "Proxy Settings");
}

QString TProxySettingsPage::Folder() const
{
    // An empty folder_ means SetProgramFolder was never called, or was called with an empty
    // string.
    return folder_.isEmpty() ? foundation::ProgramFolder() : folder_;
}

void TProxySettingsPage::Load()
{
    // Reads the settings with default switches and the user's locale. Only the five proxy fields
    // of the result are used.
    const transformer::TMainSettings s =
        transformer::ReadMainSettings(Folder(), transformer::TSwitches{}, foundation::UserLocaleId());
    // The setters below fire textChanged and toggled synchronously. loading_ stays set across all
    // of them so Edited ignores those signals.
    loading_ = true;
    authenticated_->setChecked(s.AuthenticatedProxy);
    group_->setVisible(s.AuthenticatedProxy);
    serverName_->setText(s.ProxyServerName);
    serverPort_->setText(s.ProxyServerPort);
    userName_->setText(s.ProxyUserName);
    password_->setText(s.ProxyPassword);
    loading_ = false;
    // Cleared after the setters, so a page that had unsaved edits becomes unchanged and the window
    // is notified once.
    SetChanged(false);
}

void TProxySettingsPage::Edited()
{
    if (!loading_)
        SetChanged(true);
}

void TProxySettingsPage::SetChanged(bool changed)
{
    // Emitting only on a real flip means typing several characters sends one notification, not one
    // per keystroke.
    if (changed_ == changed)
        return;
    changed_ = changed;
    Q_EMIT ChangedStateChanged(changed_);
}

bool TProxySettingsPage::Refuse(QLabel* label, QLineEdit* edit)
{
    // For the port this gives "Invalid Proxy Server Port.". The method always returns false so
    // Apply can return its result directly.
    const QString message = foundation::FormatArgs(OV_TR("rsInvalid", "Invalid %s."), {FieldName(label)});
    if (prompter_)
        prompter_->ShowError(message);
    else
        foundation::ui::ShowError(message);
    edit->setFocus();
    return false;
}

bool TProxySettingsPage::Apply()
{
    // With no edit since the last Load or successful Apply there is nothing to write, and that
    // counts as success.
    if (!changed_)
        return true;
    const bool on = authenticated_->isChecked();
    const QString name = serverName_->text().trimmed();
    const QString port = serverPort_->text().trimmed();
    const QString user = userName_->text().trimmed();
    const QString password = password_->text().trimmed();
    // With the box unchecked nothing is validated: blank or malformed values are still written as
    // typed (trimmed).
    if (on) {
        if (name.isEmpty())
            return Refuse(serverNameLabel_, serverName_);
        // The port must parse as an integer from 1 to 65535. "8080" passes, while "0", "70000" or
        // text that ParseInteger does not accept are refused.
        const auto number = foundation::ParseInteger(port);
        if (!number || *number < 1 || *number > 65535)
            return Refuse(serverPortLabel_, serverPort_);
        if (user.isEmpty())
            return Refuse(userNameLabel_, userName_);
        if (password.isEmpty())
            return Refuse(passwordLabel_, password_);
    }

    // The edits now show exactly what will be written. loading_ keeps these setText calls from
    // marking the page changed again.
    loading_ = true;
    serverName_->setText(name);
    serverPort_->setText(port);
    userName_->setText(user);
    password_->setText(password);
    loading_ = false;

    foundation::TINIManager ini(transformer::MainSettingsFile(Folder()));
    ini.Access = foundation::FileAccess::Secret;
    const QString section = QStringLiteral("Main");
    // Each write is attempted even after an earlier one failed, because ok stands on the right of
    // &&. Any failure then leads to the single error below.
    bool ok = ini.WriteBool(section, QStringLiteral("AUTHENTICATED_PROXY"), on);
    ok = ini.WriteString(section, QStringLiteral("PROXY_SERVER_NAME"), name) && ok;
    ok = ini.WriteString(section, QStringLiteral("PROXY_SERVER_PORT"), port) && ok;
    ok = ini.WriteString(section, QStringLiteral("PROXY_USER_NAME"), user) && ok;
    // Only the password goes through ObscureText; every other key is stored as plain trimmed text.
    ok = ini.WriteString(section, QStringLiteral("PROXY_PASSWORD"), foundation::ObscureText(password)) && ok;
    if (!ok) {
        const QString message = OV_TR("rsCannotSaveFile", "Cannot save file.");
        if (prompter_)
            prompter_->ShowError(message);
        else
            foundation::ui::ShowError(message);
        // On failure the changed flag stays set, so the page stays dirty and Apply can be tried
        // again.
        return false;
    }
    SetChanged(false);
    return true;
}

} // namespace ov::delivery::ui
