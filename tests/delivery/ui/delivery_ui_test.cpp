// The login dialog, the Internet Options page and the settings window on the offscreen platform,
// with QC databases on SQLite files. Screenshots go to <build>/screenshots.

#include "delivery/ui/db_login.h"
#include "delivery/ui/internet_options.h"
#include "delivery/ui/proxy_settings_page.h"
#include "delivery/ui/user_settings.h"
#include "foundation/ini_manager.h"
#include "foundation/obscure.h"
#include "foundation/prompter.h"
#include "foundation/ui/translate_form.h"
#include "tests/delivery/delivery_fixtures.h"
#include "tests/support/test_support.h"
#include "transformer/connection_key.h"
#include "transformer/definition_file.h"
#include "transformer/main_settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

using namespace ov::delivery;
using namespace ov::delivery::ui;
using ov::foundation::TScriptedPrompter;
using ov::test::TSqlScript;
using ov::test::WaitFor;

namespace {

// Converts a UTF-8 C string to QString; the short name keeps the many literals in the tests
// readable.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// mkpath also succeeds when the folder exists. grab renders the widget even on the offscreen
// platform. The save result is ignored, so a failed screenshot never fails a test.
void SaveScreenshot(QWidget* window, const QString& name)
{
    QDir().mkpath(QStringLiteral(OV_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(OV_SCREENSHOT_DIR "/") + name);
}

// Keeps only the texts, so assertions compare the sequence of messages; the kinds are checked
// separately where they matter.
QStringList Texts(const QList<ov::foundation::TPrompt>& prompts)
{
    QStringList texts;
    for (const auto& p : prompts)
        texts.append(p.Text);
    return texts;
}

// The fixture writes a program folder with a definition file, LKTRANS.INI and a SQLite QC
// database. It then wires the registry, the login, the settings, the worker and the scripted
// prompter together. The UI under test reads and writes through these members.
class DeliveryUiTest : public ::testing::Test
{
protected:
    // argc and argv are static because QApplication keeps references to them for its whole life.
    // The platform is set before construction so no display is needed. One application is made and
    // never deleted, so every test in the binary shares it.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "delivery_ui_test";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }

    // Two Transformers sharing the output folder /lab/out, one of its own; a desktop QC database
    // with the operators anna (may set import settings) and ben.
    void SetUp() override
    {
        // A and B share the output folder /lab/out, which is why the settings page later shows
        // them as the single item "Alpha / Beta". C has its own folder and AutoPost=1.
        const QString txml = ov::test::WriteTxml(home, L("t/a.txml"), L("Chem"));
        definition = home.Write(
            L("d.ini"),
            ov::test::IniText(
                {{L("A"), {L("Displayname=Alpha"), L("TXMLFile=") + txml, L("OutputPath=/lab/out")}},
                 {L("B"), {L("Displayname=Beta"), L("TXMLFile=") + txml, L("OutputPath=/lab/out")}},
                 {L("C"),
                  {L("Displayname=Gamma"), L("TXMLFile=") + txml, L("OutputPath=/lab/g"),
                   L("AutoPost=1")}}}));
        // LKTRANS.INI points at the definition file, so LoadTransformerList finds the three
        // Transformers A, B and C in that order.
        home.Write(L("LKTRANS.INI"), ov::test::IniText({{L("E"), {L("INIFile=") + definition}}}));
        // anna gets the mask 4096|3 and ben gets 1. The import test expects ben to be refused
        // Import Settings and anna accepted, and the desktop login test expects ben's ProfileMask
        // to read back as 1.
        database = ov::test::MakeQcDatabase(home.File(L("qc/QCDAO.MDB")),
                                            {{L("anna"), L("pw1"), 4096 | 3}, {L("ben"), L("pw2"), 1}});
        // No folders are created on disk, device sync does nothing, and every message goes to the
        // scripted prompter, which records it instead of showing it.
        registry.CreateBidirectionalFolders = false;
        registry.Hooks.SyncDevices = [](const QList<ov::transformer::TConduitRec>&) {};
        registry.Prompter = &prompts;
        registry.LoadTransformerList();
        login.Prompter = &prompts;
        // Read only after the files above exist. Tests that rewrite ovctm.ini call
        // ReadMainSettings again themselves.
        settings = ov::transformer::ReadMainSettings(home.Path(), {}, ov::foundation::UserLocaleId());
    }

    // Points the login at the SQLite database made in SetUp. Tests that skip this call go through
    // the server login fields instead.
    void UseDesktopDatabase() { login.Desktop = {database, {}, L("Zentiq Real Time")}; }

    // Holds pointers to fixture members, so the context must not outlive the fixture. The pages
    // write through them, which is how the online test sees settings.ZrtWebUrl change.
    TSettingsContext Context()
    {
        TSettingsContext c;
        c.ProgramFolder = home.Path();
        c.Settings = &settings;
        c.Login = &login;
        c.Worker = &worker;
        c.Prompter = &prompts;
        return c;
    }

    // Presses OK and waits for the dialog's answer; true when it closed with OK.
    static bool PressOk(TForm_DBLogin& dialog)
    {
        // accept can start work in the background, so this waits up to 20 seconds for Busy to
        // clear before reading the result. The WaitFor result is ignored, so a timeout shows up as
        // a false return.
        dialog.accept();
        WaitFor([&] { return !dialog.Busy(); }, 20000);
        return dialog.result() == QDialog::Accepted;
    }

    ov::test::TempProgramFolder home;
    QString definition;
    QString database;
    TScriptedPrompter prompts;
    ov::transformer::TTransformerRegistry registry;
    ov::transformer::TMainSettings settings;
    // registry is declared before login, so it is already constructed when login takes it.
    TQcLogin login{registry};
    // Servers in these tests refuse at once (127.0.0.1 port 1).
    TDbWorker worker{ov::foundation::TDatabaseSettings{L("QPSQL"), {}}};
};

} // namespace

// Each OK press is expected to report only the first empty field, in a fixed order, and to put the
// focus on that field.
TEST_F(DeliveryUiTest, LoginChecksComeInOrderWithTheFocusOnTheField)
{
    TForm_DBLogin dialog(TLoginUse::Login, login, worker);
    dialog.SetPrompter(&prompts);
    ASSERT_TRUE(dialog.Prepare(0));
    dialog.show();
    WaitFor([&] { return !dialog.Busy(); }, 20000);
    EXPECT_EQ(dialog.windowTitle(), L("Zentiq Real Time Database Login"));
    EXPECT_TRUE(dialog.ServerGroup()->isVisible());
    EXPECT_FALSE(dialog.ImportGroup()->isVisible());
    EXPECT_TRUE(dialog.TransformerGroup()->isVisible());

    // fill is run before the press, message is the one prompt expected, and focus is the widget
    // that should hold the focus afterwards.
    struct Step
    {
        std::function<void()> fill;
        const char* message;
        QWidget* focus;
    };
    // The fills accumulate: each step completes one more field, so the next check in the order is
    // the one that fails.
    const QList<Step> steps{
        {[] {}, "Please input a SQL Server ID.", dialog.AccountEdit()},
        {[&] { dialog.AccountEdit()->setText(L("sa")); }, "Please input a SQL Server Password.",
         dialog.PasswordEdit()},
        {[&] { dialog.PasswordEdit()->setText(L("pw")); }, "Please select a SQL Server Name.",
         dialog.ServerBox()},
        {[&] { dialog.ServerBox()->setEditText(L("127.0.0.1,1")); }, "Please select a SQL Database Name.",
         dialog.DatabaseBox()},
        {[&] { dialog.DatabaseBox()->setEditText(L("QC")); }, "Please select a User Name.", dialog.UserBox()},
        {[&] {
             dialog.UserBox()->addItem(L("anna"));
             dialog.UserBox()->setCurrentIndex(0);
         },
         "Please input a User Password.", dialog.UserPasswordEdit()},
    };
    for (const Step& step : steps) {
        step.fill();
        // Waits for any work the new value started, then clears the record so Asked holds only
        // what this accept reports.
        WaitFor([&] { return !dialog.Busy(); }, 20000);
        prompts.Asked.clear();
        dialog.accept();
        // ASSERT rather than EXPECT, because the next line reads Asked[0].
        ASSERT_EQ(Texts(prompts.Asked), QStringList{L(step.message)});
        EXPECT_EQ(prompts.Asked[0].Kind, ov::foundation::MessageKind::Error);
        EXPECT_EQ(dialog.focusWidget(), step.focus) << step.message;
        // A failed check leaves the dialog open.
        EXPECT_TRUE(dialog.isVisible());
    }
    // Windows authentication hides account and password and skips their checks.
    dialog.WindowsAuthBox()->setChecked(true);
    EXPECT_FALSE(dialog.AccountEdit()->isVisible());
    EXPECT_FALSE(dialog.PasswordEdit()->isVisible());
    SaveScreenshot(&dialog, L("db_login_server.png"));
    // Embedded in another window: no Transformer, no OK and Cancel.
    TForm_DBLogin embedded(TLoginUse::Embedded, login, worker);
    // The embedded form takes its server values and the operator from the caller, and Values and
    // User are expected to return them unchanged.
    embedded.PrepareEmbedded({L("srv"), L("QC"), L("sa"), L("pw"), false}, L("anna"));
    embedded.show();
    EXPECT_FALSE(embedded.OkButton()->isVisible());
    EXPECT_FALSE(embedded.CancelButton()->isVisible());
    EXPECT_FALSE(embedded.TransformerGroup()->isVisible());
    EXPECT_EQ(embedded.Values().Database, L("QC"));
    EXPECT_EQ(embedded.User(), L("anna"));
    // Lets any background work finish before the dialogs are destroyed at the end of the test.
    WaitFor([&] { return !embedded.Busy(); }, 20000);
    // Every designed text has its localisation key.
    TForm_DBLogin fresh(TLoginUse::Import, login, worker);
    // Uses a fresh Import dialog without Prepare. The second call runs only to build the failure
    // message.
    EXPECT_TRUE(ov::foundation::ui::UnregisteredFormTexts(&fresh).isEmpty())
        << ov::foundation::ui::UnregisteredFormTexts(&fresh).join(L("\n")).toStdString();
}

TEST_F(DeliveryUiTest, LoginWithTheDesktopDatabaseSavesTheOperator)
{
    UseDesktopDatabase();
    TForm_DBLogin dialog(TLoginUse::Login, login, worker);
    dialog.SetPrompter(&prompts);
    ASSERT_TRUE(dialog.Prepare(0));
    dialog.show();
    EXPECT_FALSE(dialog.ServerGroup()->isVisible());
    // The user list: every operator but 'default'.
    dialog.FillUserList();
    ASSERT_TRUE(WaitFor([&] { return !dialog.Busy(); }, 20000));
    QStringList users;
    for (int i = 0; i < dialog.UserBox()->count(); ++i)
        users.append(dialog.UserBox()->itemText(i));
    EXPECT_EQ(users, (QStringList{L("anna"), L("ben")}));

    dialog.UserBox()->setCurrentIndex(dialog.UserBox()->findText(L("ben")));
    dialog.UserPasswordEdit()->setText(L("wrong"));
    // A wrong password must keep the dialog open and leave Transformer A logged out.
    EXPECT_FALSE(PressOk(dialog));
    EXPECT_EQ(Texts(prompts.Asked), QStringList{L("Invalid User Password")});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(registry.Transformers()[0].LoggedIn);

    dialog.UserPasswordEdit()->setText(L("pw2"));
    SaveScreenshot(&dialog, L("db_login_desktop.png"));
    ASSERT_TRUE(PressOk(dialog));
    // 1 is ben's mask from SetUp.
    EXPECT_EQ(dialog.ProfileMask(), 1);
    EXPECT_TRUE(registry.Transformers()[0].LoggedIn);
    EXPECT_EQ(registry.Transformers()[0].LoginPassword, L("pw2"));
    // The operator is stored under QCHarborUserID in section A of the definition file on disk, not
    // only in memory.
    EXPECT_EQ(ov::transformer::TDefinitionFile::Read(definition).ReadString(L("A"), L("QCHarborUserID")),
              L("ben"));
}

TEST_F(DeliveryUiTest, ImportUseNeedsTheImportBitAndTheVersionRow)
{
    UseDesktopDatabase();
    // Empties the misc table, so the database has no Version row.
    TSqlScript::OnSqlite(database, {L("delete from misc")});
    TForm_DBLogin dialog(TLoginUse::Import, login, worker);
    dialog.SetPrompter(&prompts);
    ASSERT_TRUE(dialog.Prepare(0));
    dialog.show();
    EXPECT_TRUE(dialog.ImportGroup()->isVisible());
    dialog.CreateNewLotsBox()->setChecked(true);
    dialog.DisableRulesBox()->setChecked(true);
    dialog.FillUserList();
    ASSERT_TRUE(WaitFor([&] { return !dialog.Busy(); }, 20000));
    // No Version row: these two options are off and cannot be chosen.
    EXPECT_FALSE(dialog.CreateNewLotsBox()->isChecked());
    EXPECT_FALSE(dialog.CreateNewLotsBox()->isEnabled());
    EXPECT_FALSE(dialog.DisableRulesBox()->isChecked());
    EXPECT_FALSE(dialog.DisableRulesBox()->isEnabled());

    dialog.UserBox()->setCurrentIndex(dialog.UserBox()->findText(L("ben")));
    dialog.UserPasswordEdit()->setText(L("pw2"));
    EXPECT_FALSE(PressOk(dialog));
    EXPECT_EQ(Texts(prompts.Asked), QStringList{L("User ben is not authorized to perform Import Settings.")});
    prompts.Asked.clear();
    dialog.UserBox()->setCurrentIndex(dialog.UserBox()->findText(L("anna")));
    dialog.UserPasswordEdit()->setText(L("pw1"));
    SaveScreenshot(&dialog, L("db_login_import.png"));
    ASSERT_TRUE(PressOk(dialog));
    EXPECT_TRUE(prompts.Asked.isEmpty());
    // The exact format string is compared. The Select Database test expects the same string to
    // reach the registry.
    EXPECT_EQ(dialog.ImportOptions().Format(), L(".|15|0|0|1|1|0|1|60"));
}

TEST_F(DeliveryUiTest, OnlineApplyWithAutoPostAndNoUrlSavesNothing)
{
    // Online use is switched on with an empty URL and server name, so Apply must refuse.
    home.Write(L("ovctm.ini"),
               "[MAIN]\r\nUSE_WITH_ZENTIQ_ONLINE=1\r\nZRT_WEB_URL=\r\nZRT_WEB_SERVER_NAME=\r\n");
    settings = ov::transformer::ReadMainSettings(home.Path(), {}, ov::foundation::UserLocaleId());
    settings.UseWithZentiqOnline = true;
    // Byte-for-byte snapshots show that the refused Apply writes nothing to either file.
    const QByteArray before = ov::test::ReadAll(home.File(L("ovctm.ini")));
    const QByteArray definitionBefore = ov::test::ReadAll(definition);
    TForm_Settings window(Context());
    window.show();
    TForm_InternetOptions* page = window.InternetOptionsPage();
    EXPECT_EQ(window.Pages()->tabText(0), L("Internet Options"));
    EXPECT_FALSE(window.ApplyButton()->isEnabled());
    // Three Transformers give two items, because A and B share an output folder.
    ASSERT_EQ(page->ItemList()->count(), 2);
    EXPECT_EQ(page->ItemList()->item(0)->text(), L("Alpha / Beta"));
    // Checked because C has AutoPost=1.
    EXPECT_EQ(page->ItemList()->item(1)->checkState(), Qt::Checked); // Gamma's AutoPost
    page->ItemList()->item(0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(window.ApplyButton()->isEnabled());
    page->UserNameEdit()->setText(L("op"));
    // Fails because the URL and the server database are still empty, even though the user name is
    // set.
    EXPECT_FALSE(window.ApplyCurrentPage());
    EXPECT_EQ(Texts(prompts.Asked),
              QStringList{L("Please configure Zentiq Online URL and Zentiq Online Server Database.")});
    EXPECT_EQ(ov::test::ReadAll(home.File(L("ovctm.ini"))), before);
    EXPECT_EQ(ov::test::ReadAll(definition), definitionBefore);
    EXPECT_TRUE(window.ApplyButton()->isEnabled());
    SaveScreenshot(&window, L("settings_internet_options.png"));
    for (QWidget* form : {static_cast<QWidget*>(&window), static_cast<QWidget*>(page)})
        EXPECT_TRUE(ov::foundation::ui::UnregisteredFormTexts(form).isEmpty())
            << ov::foundation::ui::UnregisteredFormTexts(form).join(L("\n")).toStdString();

    // Complete: the item's AutoPost goes to both Transformers, the online keys to ovctm.ini.
    prompts.Asked.clear();
    for (QLineEdit* edit :
         {page->UrlEdit(), page->ServerIdEdit(), page->ServerPasswordEdit(), page->ServerNameEdit(),
          page->DatabaseNameEdit(), page->UserNameEdit(), page->UserPasswordEdit()}) {
        // Each value is "v" plus the edit's object name, which is how "vEdit_URL" and
        // "vEdit_UserPassword" arise in the checks below.
        edit->setText(L("v") + edit->objectName());
        // setText does not emit textEdited, so the signal is sent by hand to mark the page changed
        // the way typing would.
        Q_EMIT edit->textEdited(edit->text());
    }
    // On failure, the recorded prompts are printed to show why Apply refused.
    ASSERT_TRUE(window.ApplyCurrentPage()) << Texts(prompts.Asked).join(L("; ")).toStdString();
    EXPECT_FALSE(window.ApplyButton()->isEnabled());
    const auto def = ov::transformer::TDefinitionFile::Read(definition);
    EXPECT_EQ(def.ReadString(L("A"), L("AutoPost")), L("1"));
    EXPECT_EQ(def.ReadString(L("B"), L("AutoPost")), L("1"));
    const ov::foundation::TINIManager ini(home.File(L("ovctm.ini")));
    EXPECT_EQ(ini.ReadString(L("MAIN"), L("ZRT_WEB_URL")), L("vEdit_URL"));
    // No URL section or Windows authentication was chosen, so these two keys are expected with the
    // values UserDefined and N.
    EXPECT_EQ(ini.ReadString(L("MAIN"), L("ZRT_WEB_URL_SECTION")), L("UserDefined"));
    EXPECT_EQ(ini.ReadString(L("MAIN"), L("ZRT_WEB_USE_WINDOWS_AUTHENTICATION")), L("N"));
    // The password is stored obscured: RevealText recovers it, while the raw file bytes must not
    // contain the plain text.
    EXPECT_EQ(ov::foundation::RevealText(ini.ReadString(L("MAIN"), L("WEB_USER_PASSWORD"))),
              L("vEdit_UserPassword"));
    EXPECT_FALSE(ov::test::ReadAll(home.File(L("ovctm.ini"))).contains("vEdit_UserPassword"));
    // The in-memory settings reached through Context are updated as well.
    EXPECT_EQ(settings.ZrtWebUrl, L("vEdit_URL"));
}

TEST_F(DeliveryUiTest, ImportModeSelectsDatabaseAndSettingsForTheItem)
{
    UseDesktopDatabase();
    TSettingsContext context = Context();
    QList<int> saved;
    // Records the indexes reported through ImportSelectionSaved.
    context.ImportSelectionSaved = [&](const QList<int>& indexes) { saved = indexes; };
    // Replaces the modal login with a scripted one that picks anna, enters her password and
    // presses OK.
    context.RunLoginDialog = [&](TForm_DBLogin& dialog) {
        dialog.show();
        dialog.FillUserList();
        WaitFor([&] { return !dialog.Busy(); }, 20000);
        dialog.UserBox()->setCurrentIndex(dialog.UserBox()->findText(L("anna")));
        dialog.UserPasswordEdit()->setText(L("pw1"));
        return PressOk(dialog);
    };
    TForm_Settings window(context);
    window.show();
    TForm_InternetOptions* page = window.InternetOptionsPage();
    EXPECT_EQ(window.Pages()->tabText(0), L("Import Options"));
    EXPECT_EQ(page->AutoPostGroup()->title(), L("Configure Auto Import"));
    EXPECT_EQ(page->UrlGroup()->title(), L("Configure Zentiq Real Time Database Login"));
    EXPECT_FALSE(page->DatabaseGroup()->isVisible()); // the desktop database
    EXPECT_TRUE(page->SelectDatabaseButton()->isVisible());
    page->ItemList()->setCurrentRow(0);
    page->SelectDatabaseAndSettings();
    EXPECT_TRUE(prompts.Asked.isEmpty()) << Texts(prompts.Asked).join(L("; ")).toStdString();
    // 0 and 1 are A and B, the two Transformers behind the first item.
    EXPECT_EQ(saved, (QList<int>{0, 1}));
    // The SQL concatenates the two columns, so "151" means RunLength 15 and SortImportFileFlag 1.
    EXPECT_EQ(TSqlScript::ValueOnSqlite(database,
                                        L("select RunLength || SortImportFileFlag from ImportExportSetting")),
              QVariant(L("151")));
    // A fresh registry that reads from the database shows the values were persisted, not just held
    // in memory.
    ov::transformer::TTransformerRegistry reread;
    reread.CreateBidirectionalFolders = false;
    reread.DesktopDatabasePath = database;
    reread.Hooks.SyncDevices = [](const QList<ov::transformer::TConduitRec>&) {};
    reread.LoadTransformerList();
    for (int i : {0, 1}) {
        EXPECT_EQ(reread.Transformers()[i].QCHarborUserIDImport, L("anna"));
        EXPECT_EQ(reread.Transformers()[i].ImportSettings, L(".|15|0|0|1|1|0|1|60"));
    }
    // Gamma was not selected, so it has no import operator.
    EXPECT_TRUE(reread.Transformers()[2].QCHarborUserIDImport.isEmpty());
    EXPECT_EQ(page->ImportOptionsList()->count(), 8);
    SaveScreenshot(&window, L("settings_import_options.png"));
}

TEST_F(DeliveryUiTest, EnsureQcLoginLogsInAutomaticallyOrOpensTheDialog)
{
    UseDesktopDatabase();
    // Stores anna and her password as the login for Transformer 0.
    ASSERT_TRUE(login.AcceptLogin(0, {}, L("anna"), L("pw1")));
    // Only the logged-in flag is cleared; the remembered password stays, so the next call can log
    // in without a dialog.
    login.SetLoggedIn(0, false);
    // The remembered operator password: no dialog.
    EXPECT_TRUE(EnsureQcLogin(login, worker, 0, nullptr, &prompts));
    EXPECT_TRUE(registry.Transformers()[0].LoggedIn);

    // Forgotten: the dialog opens with the stored operator and logs in on OK.
    login.ClearLogins();
    bool dialogShown = false;
    // EnsureQcLogin blocks in the modal dialog's event loop, and this zero-delay timer runs inside
    // that loop to fill and accept the dialog. A failing ASSERT here only leaves the lambda, which
    // is why dialogShown is checked afterwards.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<TForm_DBLogin*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        dialogShown = true;
        EXPECT_EQ(dialog->User(), L("anna"));
        dialog->UserPasswordEdit()->setText(L("pw1"));
        dialog->accept();
    });
    EXPECT_TRUE(EnsureQcLogin(login, worker, 0, nullptr, &prompts));
    EXPECT_TRUE(dialogShown);
    EXPECT_TRUE(registry.Transformers()[0].LoggedIn);

    // Online mode without the local online database.
    login.OnlineMode = true;
    login.OnlineDatabaseFile = home.File(L("LK_QCDAO"));
    // LK_QCDAO is never written, so the online database is missing and login must fail with that
    // one message.
    EXPECT_FALSE(EnsureQcLogin(login, worker, 0, nullptr, &prompts));
    EXPECT_EQ(Texts(prompts.Asked), QStringList{L("Unable to connect to Zentiq Real Time Online database.")});
}

TEST_F(DeliveryUiTest, SettingsPagesByNumberAndLeavingAChangedPage)
{
    // Without Transformers only the proxy page is shown; any page number opens it.
    {
        ov::transformer::TTransformerRegistry empty;
        TQcLogin noTransformers(empty);
        TSettingsContext context = Context();
        context.Login = &noTransformers;
        TForm_Settings window(context);
        EXPECT_EQ(window.InternetOptionsPage(), nullptr);
        ASSERT_EQ(window.Pages()->count(), 1);
        EXPECT_EQ(window.Pages()->tabText(0), L("Proxy Settings"));
        window.ShowPage(0);
        // 7 is the proxy page's number; any request lands there when it is the only page.
        EXPECT_EQ(window.CurrentPageNumber(), 7);
    }

    home.Write(L("ovctm.ini"), "[MAIN]\r\nAUTHENTICATED_PROXY=0\r\n");
    TForm_Settings window(Context());
    window.show();
    ASSERT_EQ(window.Pages()->count(), 2);
    // An unknown number such as 9 is expected to open the proxy page.
    window.ShowPage(9);
    EXPECT_EQ(window.CurrentPageNumber(), 7);
    window.ShowPage(0);
    // Page 0 opens the Internet Options page, whose number is 2.
    EXPECT_EQ(window.CurrentPageNumber(), 2);

    // A change on the proxy page, then leaving it: Cancel stays, No restores the stored values.
    window.ShowPage(7);
    TProxySettingsPage* proxy = window.ProxyPage();
    proxy->AuthenticatedProxyBox()->setChecked(true);
    proxy->ServerNameEdit()->setText(L("proxy.lab"));
    EXPECT_TRUE(window.ApplyButton()->isEnabled());
    // The answers are used in order, one per attempt to leave: Cancel keeps the page, and No
    // discards the change.
    prompts.Answers = {ov::foundation::DialogAnswer::Cancel, ov::foundation::DialogAnswer::No};
    window.ShowPage(2);
    EXPECT_EQ(window.CurrentPageNumber(), 7);
    EXPECT_TRUE(window.ApplyButton()->isEnabled());
    window.ShowPage(2);
    EXPECT_EQ(window.CurrentPageNumber(), 2);
    EXPECT_FALSE(window.ApplyButton()->isEnabled());
    EXPECT_FALSE(proxy->AuthenticatedProxyBox()->isChecked());
    EXPECT_EQ(proxy->ServerNameEdit()->text(), L(""));
    // One prompt for each of the two attempts to leave.
    EXPECT_EQ(prompts.Asked.size(), 2);

    // Yes applies; a refused value keeps the window on the page. A valid proxy reaches the file
    // and the main program's settings.
    window.ShowPage(7);
    proxy->AuthenticatedProxyBox()->setChecked(true);
    proxy->ServerNameEdit()->setText(L("proxy.lab"));
    proxy->ServerPortEdit()->setText(L("80a"));
    proxy->UserNameEdit()->setText(L("me"));
    proxy->PasswordEdit()->setText(L("pw"));
    prompts.Asked.clear();
    // With Yes, leaving applies the page. Port "80a" is refused, so the second prompt is the port
    // error and the window stays on page 7.
    prompts.Answers = {ov::foundation::DialogAnswer::Yes};
    window.ShowPage(2);
    EXPECT_EQ(window.CurrentPageNumber(), 7);
    ASSERT_EQ(prompts.Asked.size(), 2);
    EXPECT_EQ(prompts.Asked[1].Text, L("Invalid Proxy Server Port."));
    proxy->ServerPortEdit()->setText(L("3128"));
    ASSERT_TRUE(window.ApplyCurrentPage());
    EXPECT_FALSE(window.ApplyButton()->isEnabled());
    EXPECT_TRUE(settings.AuthenticatedProxy);
    EXPECT_EQ(settings.ProxyServerPort, L("3128"));
    EXPECT_EQ(settings.ProxyPassword, L("pw"));
    const ov::foundation::TINIManager ini(home.File(L("ovctm.ini")));
    EXPECT_EQ(ini.ReadString(L("MAIN"), L("PROXY_SERVER_NAME")), L("proxy.lab"));
    // The stored proxy password must differ from the plain text.
    EXPECT_NE(ini.ReadString(L("MAIN"), L("PROXY_PASSWORD")), L("pw"));
}
