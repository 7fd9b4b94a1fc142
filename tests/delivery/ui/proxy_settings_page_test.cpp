// The Proxy Settings page of the settings window, on the offscreen platform.

#include "delivery/ui/proxy_settings_page.h"
#include "foundation/file_io.h"
#include "foundation/obscure.h"
#include "foundation/prompter.h"
#include "foundation/ui/translate_form.h"
#include "tests/foundation/ui/ui_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using ov::delivery::ui::TProxySettingsPage;
using ov::foundation::TScriptedPrompter;
using ov::test::UiProgramFolder;

namespace {

// Decodes a UTF-8 literal into a QString; every expected text in this file goes through it so that
// QString comparisons use decoded text.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// Returns the whole file, or an empty array when it cannot be opened, so a missing ovctm.ini reads
// as empty text instead of failing the test.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The page in a window named as the settings window, as the window's page 7.
struct Host
{
    UiProgramFolder home;
    TScriptedPrompter prompts;
    QWidget window;
    TProxySettingsPage* page = nullptr;

    // The ini is written only when text is given, so a default Host starts with no ovctm.ini at
    // all; the refusal test relies on that to detect any write. The folder and prompter must be
    // set before Load, which reads the stored values from that folder.
    explicit Host(const QByteArray& ini = {})
    {
        if (!ini.isEmpty())
            home.Write(L("ovctm.ini"), ini);
        // UnregisteredFormTexts in the last test is run on this window, so this name is the form
        // the page's texts must be registered under.
        window.setObjectName(L("Form_Settings"));
        page = new TProxySettingsPage(&window);
        (new QVBoxLayout(&window))->addWidget(page);
        page->SetProgramFolder(home.Path());
        page->SetPrompter(&prompts);
        // The window is shown before Load because isVisible() on the proxy group is false while
        // any ancestor is hidden, and the tests assert on it.
        window.show();
        window.activateWindow();
        page->Load();
    }
    // Re-reads the file on every call, so each comparison sees what the latest Apply wrote; it
    // gives an empty string while the file is absent.
    QString Ini() const { return QString::fromUtf8(ReadFile(home.File(L("ovctm.ini")))); }
};

} // namespace

class ProxySettingsPageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void LoadShowsTheStoredValuesWithoutMarkingAChange()
    {
        // The password is stored in obscured form, so the edit showing "pw" proves that Load
        // reverses ObscureText.
        Host h("[MAIN]\r\nZRT_WEB_URL=http://x/\r\nAUTHENTICATED_PROXY=1\r\nPROXY_SERVER_NAME=proxy.lab\r\n"
               "PROXY_SERVER_PORT=3128\r\nPROXY_USER_NAME=me\r\nPROXY_PASSWORD=" +
               ov::foundation::ObscureText(L("pw")).toLatin1() + "\r\n");
        QVERIFY(h.page->AuthenticatedProxyBox()->isChecked());
        QVERIFY(h.page->ProxyGroup()->isVisible());
        QCOMPARE(h.page->ServerNameEdit()->text(), L("proxy.lab"));
        QCOMPARE(h.page->ServerPortEdit()->text(), L("3128"));
        QCOMPARE(h.page->UserNameEdit()->text(), L("me"));
        QCOMPARE(h.page->PasswordEdit()->text(), L("pw"));
        QCOMPARE(h.page->PasswordEdit()->echoMode(), QLineEdit::Password);
        QVERIFY(!h.page->Changed());

        QSignalSpy changed(h.page, &TProxySettingsPage::ChangedStateChanged);
        // One key press appends 9 to the port, giving "31289". It turns Changed from false to
        // true, and the signal is emitted exactly once for that change.
        QTest::keyClick(h.page->ServerPortEdit(), Qt::Key_9);
        QVERIFY(h.page->Changed());
        QCOMPARE(changed.size(), 1);
        h.page->AuthenticatedProxyBox()->setChecked(false);
        // Unchecking the box hides the group of proxy fields.
        QVERIFY(!h.page->ProxyGroup()->isVisible());
        // Reloading discards the unsaved edits: Changed is cleared and the port goes back to the
        // stored 3128.
        h.page->Load();
        QVERIFY(!h.page->Changed());
        QCOMPARE(h.page->ServerPortEdit()->text(), L("3128"));

        // mkpath comes first because saving an image does not create missing folders.
        QDir().mkpath(L(OV_SCREENSHOT_DIR));
        h.window.grab().save(L(OV_SCREENSHOT_DIR "/proxy_settings_page.png"));
    }

    void ApplyWithoutChangesWritesNothing()
    {
        Host h("[MAIN]\r\nX=1\r\n");
        const QString before = h.Ini();
        // With nothing changed, Apply still succeeds and leaves the file byte for byte as it was.
        QVERIFY(h.page->Apply());
        QCOMPARE(h.Ini(), before);
    }

    void ApplyRefusesInvalidFieldsOnlyWhenChecked()
    {
        Host h;
        h.page->AuthenticatedProxyBox()->setChecked(true);
        struct Case
        {
            const char* name;
            const char* port;
            const char* user;
            const char* password;
            const char* message;
            // Indexes the edits array below and names the widget that must hold focus after the
            // refusal.
            int field; // 0 name, 1 port, 2 user, 3 password
        };
        // Each case spoils exactly one field. Whitespace-only names and passwords count as
        // invalid, and the port is refused when it has letters, is empty, or is 70000, which is
        // outside the 16-bit port range.
        const Case cases[] = {
            {" ", "80", "u", "p", "Invalid Proxy Server Name.", 0},
            {"proxy", "80a", "u", "p", "Invalid Proxy Server Port.", 1},
            {"proxy", "", "u", "p", "Invalid Proxy Server Port.", 1},
            {"proxy", "70000", "u", "p", "Invalid Proxy Server Port.", 1},
            {"proxy", "80", "", "p", "Invalid Proxy User Name.", 2},
            {"proxy", "80", "u", "  ", "Invalid Proxy Password.", 3},
        };
        QLineEdit* edits[] = {h.page->ServerNameEdit(), h.page->ServerPortEdit(), h.page->UserNameEdit(),
                              h.page->PasswordEdit()};
        for (const Case& c : cases) {
            h.page->ServerNameEdit()->setText(L(c.name));
            h.page->ServerPortEdit()->setText(L(c.port));
            h.page->UserNameEdit()->setText(L(c.user));
            h.page->PasswordEdit()->setText(L(c.password));
            // Cleared before each Apply so that a size of 1 counts only this case's message.
            h.prompts.Asked.clear();
            QVERIFY(!h.page->Apply());
            QCOMPARE(h.prompts.Asked.size(), 1);
            QCOMPARE(h.prompts.Asked[0].Text, L(c.message));
            // QVERIFY2 puts the case's message into the failure text, which tells a focus
            // failure's case apart.
            QVERIFY2(h.window.focusWidget() == edits[c.field], c.message);
            // A refused Apply keeps the page marked as changed, so the edits stay pending.
            QVERIFY(h.page->Changed());
            QVERIFY(!QFile::exists(h.home.File(L("ovctm.ini"))));
        }
        // Unchecked: no field is checked.
        h.page->AuthenticatedProxyBox()->setChecked(false);
        h.prompts.Asked.clear();
        // The fields still hold the last case's blank password. This Apply succeeds and prompts
        // nothing, which shows that the field checks apply only while the box is checked.
        QVERIFY(h.page->Apply());
        QVERIFY(h.prompts.Asked.isEmpty());
        QVERIFY(h.Ini().contains(L("AUTHENTICATED_PROXY=0")));
    }

    void ApplyWritesTrimmedValuesAndThePasswordInTextForm()
    {
        Host h("[MAIN]\r\nZRT_WEB_URL=http://x/\r\n");
        h.page->AuthenticatedProxyBox()->setChecked(true);
        // The spaces must be trimmed. The "\r\n" right after each value in the checks below proves
        // that no trailing space reached the file, and the name edit itself shows the trimmed text
        // after Apply.
        h.page->ServerNameEdit()->setText(L(" proxy.lab "));
        h.page->ServerPortEdit()->setText(L("8081 "));
        h.page->UserNameEdit()->setText(L("me"));
        h.page->PasswordEdit()->setText(L("secret pw"));
        QVERIFY(h.page->Apply());
        QVERIFY(!h.page->Changed());
        QCOMPARE(h.page->ServerNameEdit()->text(), L("proxy.lab"));
        const QString ini = h.Ini();
        QVERIFY(ini.contains(L("ZRT_WEB_URL=http://x/")));
        QVERIFY(ini.contains(L("AUTHENTICATED_PROXY=1")));
        QVERIFY(ini.contains(L("PROXY_SERVER_NAME=proxy.lab\r\n")));
        QVERIFY(ini.contains(L("PROXY_SERVER_PORT=8081\r\n")));
        QVERIFY(ini.contains(L("PROXY_USER_NAME=me")));
        QVERIFY(ini.contains(L("PROXY_PASSWORD=") + ov::foundation::ObscureText(L("secret pw"))));
        // The plain password must not appear anywhere in the file, only its obscured form.
        QVERIFY(!ini.contains(L("secret pw")));
        QVERIFY(ov::foundation::IsPrivateToSuite(h.home.File(L("ovctm.ini"))));

        // What was written reads back the same.
        Host again(ReadFile(h.home.File(L("ovctm.ini"))));
        // A second Host loaded from the written bytes shows the plain password and the trimmed
        // port, so the stored values read back the same as they were entered.
        QCOMPARE(again.page->PasswordEdit()->text(), L("secret pw"));
        QCOMPARE(again.page->ServerPortEdit()->text(), L("8081"));
    }

    void EveryTextIsARegisteredKeyOfTheSettingsWindow()
    {
        Host h;
        // An empty list means every text on the page has a localisation key under the window's
        // name.
        QCOMPARE(ov::foundation::ui::UnregisteredFormTexts(&h.window), QStringList());
        QCOMPARE(TProxySettingsPage::Caption(), L("Proxy Settings"));
    }
};

int main(int argc, char** argv)
{
    // Widgets need a QApplication. qExec runs each private slot as a test function in declaration
    // order.
    QApplication app(argc, argv);
    ProxySettingsPageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "proxy_settings_page_test.moc"
