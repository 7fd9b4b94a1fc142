#pragma once
// The "Proxy Settings" page of the settings window (Form_Settings): whether the network needs an
// authenticated proxy, and that proxy. Keys AUTHENTICATED_PROXY, PROXY_SERVER_NAME,
// PROXY_SERVER_PORT, PROXY_USER_NAME and PROXY_PASSWORD (password text form) of ovctm.ini, read
// through transformer/main_settings.h.
//
// The group "Configure Authenticated Proxy" is shown only while "My Network Requires Authenticated
// Proxy" is checked. Any edit sets the changed flag (loading does not). Apply: when nothing changed,
// done; when the box is checked, server name, user name and password must not be blank and the port
// must be a port number (1-65535); each failure shows "Invalid %s." with the field's label and puts
// the focus there. Then the trimmed values are shown and written (the file stays private to the
// suite). The page's controls carry the window's names, so the settings window translates them
// with its own texts (Form_Settings_<control>_Caption).

#include "foundation/prompter.h"

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace ov::delivery::ui {

class TProxySettingsPage : public QWidget
{
    Q_OBJECT

public:
    explicit TProxySettingsPage(QWidget* parent = nullptr);
    ~TProxySettingsPage() override;

    // The page's caption in the current language ("Proxy Settings").
    static QString Caption();

    // The program folder whose ovctm.ini is read and written; ProgramFolder() when not set.
    void SetProgramFolder(const QString& folder) { folder_ = folder; }
    // Where messages go; the message dialog when not set.
    void SetPrompter(foundation::TPrompter* prompter) { prompter_ = prompter; }

    void Load();
    bool Apply();
    bool Changed() const { return changed_; }

    QCheckBox* AuthenticatedProxyBox() const { return authenticated_; }
    QGroupBox* ProxyGroup() const { return group_; }
    QLineEdit* ServerNameEdit() const { return serverName_; }
    QLineEdit* ServerPortEdit() const { return serverPort_; }
    QLineEdit* UserNameEdit() const { return userName_; }
    QLineEdit* PasswordEdit() const { return password_; }

Q_SIGNALS:
    // The changed flag went on or off (the window enables "&Apply" with it).
    void ChangedStateChanged(bool changed);

private:
    QString Folder() const;
    void SetChanged(bool changed);
    void Edited();
    bool Refuse(QLabel* label, QLineEdit* edit);

    QString folder_;
    foundation::TPrompter* prompter_ = nullptr;
    bool loading_ = false;
    bool changed_ = false;
    QCheckBox* authenticated_ = nullptr;
    QGroupBox* group_ = nullptr;
    QLabel* serverNameLabel_ = nullptr;
    QLabel* serverPortLabel_ = nullptr;
    QLabel* userNameLabel_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLineEdit* serverName_ = nullptr;
    QLineEdit* serverPort_ = nullptr;
    QLineEdit* userName_ = nullptr;
    QLineEdit* password_ = nullptr;
};

} // namespace ov::delivery::ui
