// The main window on the offscreen platform, with the sample Transformer's programs and a stand-in
// stage program (tests/engine/stage_helper.cpp) that waits for the stop file.

#include "engine/ui/main_window.h"

#include "acquisition_manager/ui/damgr_form.h"

#include "engine/ui/tray_hint.h"
#include "foundation/localisation.h"

#include "foundation/ini_manager.h"
#include "foundation/prompter.h"
#include "foundation/ui/translate_form.h"
#include "tests/support/test_support.h"
#include "transformer/main_settings.h"
#include "transformer/txml_document.h"
#include "transformer/ui/config_form.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>

using namespace ov::engine::ui;
using ov::foundation::DialogAnswer;
using ov::test::DataPath;
using ov::test::ReadAll;
using ov::test::TempProgramFolder;
using ov::test::WaitFor;

namespace {

// Display names written by AddTransformer; Select looks them up among the selector's items, so
// they must match the Displayname keys exactly.
const QString kSample = QStringLiteral("Sample ASTM");
const QString kWaiting = QStringLiteral("Waiting");

// The condition never holds, so this lasts the whole 50 given to WaitFor; tests call it after a
// run ends, before they read the notes or grab a screenshot.
void Settle()
{
    WaitFor([] { return false; }, 50);
}

// Joins a name to the sample package folder given at build time by OV_SAMPLE_PACKAGE.
QString Package(const QString& name)
{
    return QStringLiteral(OV_SAMPLE_PACKAGE "/") + name;
}

// The save result is not checked, so a screenshot that cannot be written does not fail a test.
void SaveScreenshot(QWidget* window, const QString& name)
{
    QDir().mkpath(QStringLiteral(OV_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(OV_SCREENSHOT_DIR "/") + name);
}

class MainWindowTest : public ::testing::Test
{
protected:
    // Runs once for the suite; the application object is created only if none exists and is never
    // deleted, so later suites in the same process reuse it.
    static void SetUpTestSuite()
    {
        // Kept static because QApplication holds on to argc and argv, which must stay valid for as
        // long as the application exists.
        static int argc = 1;
        static char name[] = "main_window_test";
        static char* argv[] = {name, nullptr};
        // The windows and the program under test never need a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The offscreen platform must be set before this point, since the platform is chosen when
        // the application is created.
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }

    // Each test's window is ended here, before the fixture's program folder is destroyed, so no
    // run still uses files in it.
    void TearDown() override
    {
        if (window) {
            // Whatever a test left running ends before the folder goes.
            window->ExitUnattended();
            // The wait's result is ignored: teardown goes on even if the run is still going after
            // the timeout.
            WaitFor([this] { return !window->Run().IsRunning(); });
            window.reset();
        }
        // Cleared so that the next test's stage program does not inherit the wait-stop mode set by
        // StartWaitingRun.
        qunsetenv("OV_STAGE_HELPER");
    }

    // One Transformer in its own folder of the program folder.
    void AddTransformer(const QString& section, const QString& displayName, const QString& grabber,
                        bool withTime = false, const QString& watchedFolder = {})
    {
        // Each Transformer lives in Transformers/<section>/ under the program folder, next to its
        // own ini file.
        const QString folder = home.Path() + QStringLiteral("/Transformers/") + section + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString txml = folder + QStringLiteral("sample_astm.txml");
        ASSERT_TRUE(QFile::copy(Package(QStringLiteral("sample_astm.txml")), txml));
        // Owner read and write, so that the document can be saved back below when the time
        // attribute is removed.
        QFile::setPermissions(txml, QFile::ReadOwner | QFile::WriteOwner);
        // The sample document asks for times; the other Transformers here do not.
        if (!withTime) {
            ov::transformer::TXmlDocument document;
            ASSERT_TRUE(ov::transformer::LoadDocument(document, txml, QStringLiteral("CONFIG")));
            document.Root().remove_attribute("start_end_include_time");
            ASSERT_TRUE(ov::transformer::SaveDocument(document, txml, true));
        }
        // The formatter file is copied without a check; only the TXML copy must succeed.
        QFile::copy(Package(QStringLiteral("sample_astm_formatter.txmlr")),
                    folder + QStringLiteral("sample_astm_formatter.txmlr"));
        const QString output = home.Path() + QStringLiteral("/TM");
        QDir().mkpath(output);
        const QString definition = folder + section + QStringLiteral(".ini");
        // The watched folder lines are added only when a folder is given, with the same CRLF
        // endings as the rest of the ini text.
        const QByteArray watched =
            watchedFolder.isEmpty() ? QByteArray()
                                    : QStringLiteral("WatchedFolderPath=%1\r\nEnableWatchedFolderPath=1\r\n")
                                          .arg(watchedFolder)
                                          .toUtf8();
        // The definition names the TXML file, the grabber, the formatter and the shared TM output
        // folder that the run tests look in.
        home.Write(
            QStringLiteral("Transformers/") + section + QLatin1Char('/') + section + QStringLiteral(".ini"),
            QStringLiteral("[%1]\r\nDisplayname=%2\r\nTXMLFile=%3\r\nGrabberPath=%4\r\nFormatterPath=%5\r\n"
                           "OutputPath=%6\r\n")
                    .arg(section, displayName, txml, grabber,
                         Package(QStringLiteral("sample_astm_formatter")), output)
                    .toUtf8() +
                watched);
        // The registry grows with each call and LKTRANS.INI is rewritten whole every time, so
        // after AddBoth it lists both SampleASTM and Waiting.
        registry += QStringLiteral("[%1]\r\nINIFile=%2\r\n").arg(section, definition).toUtf8();
        home.Write(QStringLiteral("LKTRANS.INI"), registry);
    }

    // A run of the Transformer whose stage waits until it is asked to stop.
    void StartWaitingRun()
    {
        // The Waiting Transformer's grabber is the stage helper program, which the environment
        // value below tells to wait for the stop file.
        AddBoth();
        Open();
        Select(kWaiting);
        // Set before Go, because the stage program started by the run reads it from its
        // environment.
        qputenv("OV_STAGE_HELPER", "wait-stop");
        // The input chooser set in Open returns this value when Go asks for a file, so it must be
        // set before the click.
        input = DataPath(QStringLiteral("sample_transformer/good.txt"));
        window->GoButton()->click();
        // A fatal assertion here returns only from this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        ASSERT_TRUE(window->Run().IsRunning());
    }

    void AddBoth()
    {
        AddTransformer(QStringLiteral("SampleASTM"), kSample, Package(QStringLiteral("sample_astm_grabber")));
        AddTransformer(QStringLiteral("Waiting"), kWaiting, QStringLiteral(OV_STAGE_HELPER));
    }

    // With watchAtStart the window starts watching at its first activation;
    // StartupWatchesAtFirstShow depends on it.
    void Open(bool watchAtStart = false)
    {
        TForm_Main::TStartOptions options;
        options.WatchAtStart = watchAtStart;
        window = std::make_unique<TForm_Main>(options);
        window->SetPrompter(&prompts);
        // The chooser reads input at call time, so tests can change the input between runs without
        // reopening the window.
        window->SetInputChooser([this](bool, const QString&) { return std::optional<QString>(input); });
        window->show();
        // Startup work happens at the first activation, so every check must wait until it is done.
        ASSERT_TRUE(WaitFor([this] { return window->FirstActivationDone(); }));
    }

    // Selects the way a user would; the display name must be among the selector's items or the
    // test stops.
    void Select(const QString& displayName)
    {
        const int index = window->Registry().SelectorItems().indexOf(displayName);
        ASSERT_GE(index, 0);
        // setCurrentIndex alone does not emit activated, which Qt emits only for user choices, so
        // the signal is sent by hand below.
        window->Selector()->setCurrentIndex(index);
        Q_EMIT window->Selector()->activated(index);
        // The registry must agree with the selector, or later runs would use another Transformer.
        ASSERT_EQ(window->Registry().SelectedIndex(), index);
    }

    // Go on a fixture capture and wait for the run to end.
    void Transform(const QString& capture)
    {
        input = DataPath(QStringLiteral("sample_transformer/") + capture);
        window->GoButton()->click();
        ASSERT_TRUE(WaitFor([this] { return !window->Run().IsRunning(); }));
        Settle();
    }

    // An empty notes page gives a list with one empty string, not an empty list.
    QStringList Notes() const { return window->NotesPage()->toPlainText().split(QLatin1Char('\n')); }

    // Each test gets its own program folder, which the window reads as its home.
    TempProgramFolder home;
    // Every registry section written so far, kept so that each AddTransformer can rewrite
    // LKTRANS.INI in full.
    QByteArray registry;
    QString input;
    // Holds the scripted answers, popped as questions come, and records each question asked, so
    // tests can check both.
    ov::foundation::TScriptedPrompter prompts;
    // Declared last, so it is destroyed before prompts and home, which it points at and uses.
    std::unique_ptr<TForm_Main> window;
};

// With no Transformers the window stays in Startup: only Exit is enabled, and exiting finishes
// without a question.
TEST_F(MainWindowTest, WithoutTransformersOnlyExitWorks)
{
    Open();
    EXPECT_EQ(window->WindowState(), TWindowState::Startup);
    EXPECT_TRUE(window->ExitButton()->isEnabled());
    EXPECT_FALSE(window->GoButton()->isEnabled());
    EXPECT_FALSE(window->StopButton()->isEnabled());
    EXPECT_FALSE(window->Selector()->isEnabled());
    EXPECT_FALSE(window->Menu(QStringLiteral("Menu_File"))->isEnabled());
    EXPECT_FALSE(window->Menu(QStringLiteral("Menu_Transformer"))->isEnabled());
    EXPECT_FALSE(window->Menu(QStringLiteral("Menu_Logs"))->isEnabled());
    // ExitFinished marks the end of the exit; the spy counts it so the test can wait for exactly
    // one.
    QSignalSpy finished(window.get(), &TForm_Main::ExitFinished);
    window->ExitButton()->click();
    EXPECT_TRUE(WaitFor([&] { return finished.count() == 1; }));
    EXPECT_TRUE(prompts.Asked.isEmpty());
}

// The ini chooses Sample ASTM and the first start-date item, so the window opens Idle on it with
// the date panel shown.
TEST_F(MainWindowTest, IdleWindowAndItsTexts)
{
    AddBoth();
    home.Write(QStringLiteral("ovctm.ini"),
               "[MAIN]\r\nLAST_TRANSFORMER=Sample ASTM\r\nRG_START_DATE_INDEX=0\r\n");
    Open();
    EXPECT_EQ(window->WindowState(), TWindowState::Idle);
    EXPECT_EQ(window->Selector()->currentText(), kSample);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvane Lumilink(TM) - Sample ASTM"));
    // Only the start of the tooltip is checked; the type and version come from the sample
    // document.
    EXPECT_TRUE(window->Selector()->toolTip().startsWith(QStringLiteral("Sample ASTM\n\nType: ")));
    for (QWidget* w :
         std::initializer_list<QWidget*>{window->GoButton(), window->ExitButton(), window->Selector(),
                                         window->BeginGroup(), window->EndGroup()})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_FALSE(window->StopButton()->isEnabled());
    EXPECT_TRUE(window->Action(QStringLiteral("Action_Go"))->isEnabled());
    EXPECT_FALSE(window->Action(QStringLiteral("Action_Stop"))->isEnabled());
    EXPECT_TRUE(window->Menu(QStringLiteral("Menu_Transformer"))->isEnabled());
    EXPECT_EQ(window->VersionLabel()->text(), QStringLiteral("Version " OV_VERSION));
    EXPECT_FALSE(window->ErrorsPageVisible());
    // Commands without their windows are not offered; the login and the settings window are.
    EXPECT_TRUE(window->Action(QStringLiteral("Action_Settings"))->isVisible());
    EXPECT_TRUE(window->Action(QStringLiteral("Action_Login"))->isVisible());
    EXPECT_EQ(window->Action(QStringLiteral("Action_Login"))->text(),
              QStringLiteral("Zentiq Real Time Login"));
    EXPECT_FALSE(window->Menu(QStringLiteral("Menu_Tools"))->menuAction()->isVisible());
    // Every designed text has its localisation key.
    TForm_Main fresh({});
    // A second window built with default options checks that every text from the form design has a
    // localisation key; the failure message lists those without one.
    EXPECT_TRUE(ov::foundation::ui::UnregisteredFormTexts(&fresh).isEmpty())
        << ov::foundation::ui::UnregisteredFormTexts(&fresh).join(QLatin1Char('\n')).toStdString();

    // "Specific Date" for the beginning: the picker takes the caption's place, no time picker for
    // a Transformer without start_end_include_time.
    const auto beginItems = ov::foundation::ui::RadioGroupItems(window->BeginGroup());
    // The first item is chosen, so its caption is empty while the date picker takes its place.
    EXPECT_TRUE(beginItems[0]->isChecked());
    EXPECT_TRUE(beginItems[0]->text().isEmpty());
    EXPECT_TRUE(window->BeginDate()->isVisibleTo(window.get()));
    EXPECT_FALSE(window->BeginTime()->isVisibleTo(window.get()));
    // Expected to be the first of the current month, as DefaultBeginDate gives for index 0.
    EXPECT_EQ(window->BeginDate()->date(),
              QDate(QDate::currentDate().year(), QDate::currentDate().month(), 1));
    EXPECT_FALSE(window->EndDate()->isVisibleTo(window.get()));
    EXPECT_EQ(ov::foundation::ui::RadioGroupItems(window->EndGroup())[0]->text(),
              QStringLiteral("Specific Date"));
    SaveScreenshot(window.get(), QStringLiteral("main_idle.png"));
}

// A TXML path as the first argument chooses its Transformer over the LAST_TRANSFORMER in the ini,
// here Waiting over Sample ASTM.
TEST_F(MainWindowTest, TxmlArgumentSelectsItsTransformer)
{
    AddBoth();
    home.Write(QStringLiteral("ovctm.ini"), "[MAIN]\r\nLAST_TRANSFORMER=Sample ASTM\r\n");
    TForm_Main::TStartOptions options;
    options.Switches.FirstArgument = home.Path() + QStringLiteral("/Transformers/Waiting/sample_astm.txml");
    window = std::make_unique<TForm_Main>(options);
    window->SetPrompter(&prompts);
    window->show();
    ASSERT_TRUE(WaitFor([this] { return window->FirstActivationDone(); }));
    EXPECT_EQ(window->Selector()->currentText(), kWaiting);
}

// Timed keeps start_end_include_time, SampleASTM does not; switching between them shows how the
// pickers and run times follow the Transformer.
TEST_F(MainWindowTest, DatePanelRules)
{
    AddTransformer(QStringLiteral("Timed"), QStringLiteral("Timed"),
                   Package(QStringLiteral("sample_astm_grabber")), true);
    AddTransformer(QStringLiteral("SampleASTM"), kSample, Package(QStringLiteral("sample_astm_grabber")));
    Open();
    const auto begin = ov::foundation::ui::RadioGroupItems(window->BeginGroup());
    const auto end = ov::foundation::ui::RadioGroupItems(window->EndGroup());
    // Both groups start on "Specific Date", so that the pickers are shown.
    begin[0]->setChecked(true);
    end[0]->setChecked(true);

    // The time pickers follow start_end_include_time, only while "Specific Date" is chosen.
    Select(QStringLiteral("Timed"));
    EXPECT_TRUE(window->BeginTime()->isVisibleTo(window.get()));
    EXPECT_TRUE(window->EndTime()->isVisibleTo(window.get()));
    end[1]->setChecked(true);
    EXPECT_FALSE(window->EndTime()->isVisibleTo(window.get()));
    EXPECT_FALSE(window->EndDate()->isVisibleTo(window.get()));
    EXPECT_EQ(end[0]->text(), QStringLiteral("Specific Date"));
    // With the second ending item chosen the run has no end.
    EXPECT_FALSE(window->RunEnd().has_value());
    window->BeginTime()->setTime(QTime(8, 30, 0));
    window->BeginDate()->setDate(QDate(2024, 3, 4));
    EXPECT_EQ(window->RunStart(), QDateTime(QDate(2024, 3, 4), QTime(8, 30, 0)));
    Select(kSample);
    EXPECT_FALSE(window->BeginTime()->isVisibleTo(window.get()));
    // Switching to a Transformer without times drops the chosen 8:30 and the start falls back to
    // midnight of the same date.
    EXPECT_EQ(window->RunStart(), QDateTime(QDate(2024, 3, 4), QTime(0, 0, 0)));

    // An ending date before the beginning moves the other date.
    end[0]->setChecked(true);
    window->EndDate()->setDate(QDate(2024, 3, 10));
    window->BeginDate()->setDate(QDate(2024, 3, 12));
    // Setting a beginning after the ending raises the ending to 12 March.
    EXPECT_EQ(window->EndDate()->date(), QDate(2024, 3, 12));
    window->EndDate()->setDate(QDate(2024, 3, 1));
    // An ending before the beginning lowers the beginning to 1 March.
    EXPECT_EQ(window->BeginDate()->date(), QDate(2024, 3, 1));
    // Without times, the run ends at 23:59:59 of the ending date.
    EXPECT_EQ(window->RunEnd(), QDateTime(QDate(2024, 3, 1), QTime(23, 59, 59)));
    EXPECT_EQ(window->BeginDate()->minimumDate(), QDate(1980, 1, 1));
    EXPECT_EQ(window->BeginDate()->maximumDate(), QDate(4999, 12, 31));

    // The choices and the Options default are kept at exit.
    window->Action(QStringLiteral("Action_CurrentDate"))->trigger();
    begin[1]->setChecked(true);
    QSignalSpy finished(window.get(), &TForm_Main::ExitFinished);
    window->RequestExit();
    ASSERT_TRUE(WaitFor([&] { return finished.count() == 1; }));
    ov::foundation::TINIManager ini(home.File(QStringLiteral("ovctm.ini")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("MAIN"), QStringLiteral("LAST_TRANSFORMER")), kSample);
    // The stored indices reflect the items chosen last: item 1 for the beginning, item 0 for the
    // ending.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("MAIN"), QStringLiteral("START_DATE_DEFAULT"), -1), 1);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("MAIN"), QStringLiteral("RG_START_DATE_INDEX"), -1), 1);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("MAIN"), QStringLiteral("RG_END_DATE_INDEX"), -1), 0);
}

// A good capture transforms and leaves no errors page; a malformed one shows the errors page;
// choosing another Transformer clears both pages.
TEST_F(MainWindowTest, GoTransformsAndShowsErrors)
{
    AddBoth();
    Open();
    Select(kSample);
    Transform(QStringLiteral("good.txt"));
    EXPECT_EQ(window->WindowState(), TWindowState::Idle);
    // The output file is named after the input with ".txt" added, in the shared TM folder.
    EXPECT_TRUE(QFileInfo(home.File(QStringLiteral("TM/good.txt.txt"))).isFile());
    EXPECT_TRUE(Notes().contains(QStringLiteral("Data Transformation completed.")))
        << Notes().join('\n').toStdString();
    EXPECT_FALSE(window->ErrorsPageVisible());

    Transform(QStringLiteral("malformed.txt"));
    EXPECT_TRUE(window->ErrorsPageVisible());
    EXPECT_FALSE(window->ErrorsPage()->toPlainText().isEmpty());
    // The errors tab is brought to the front only for the screenshot.
    window->Pages()->setCurrentIndex(1);
    SaveScreenshot(window.get(), QStringLiteral("main_errors.png"));

    // Another Transformer starts with clean pages.
    Select(kWaiting);
    EXPECT_FALSE(window->ErrorsPageVisible());
    EXPECT_TRUE(window->NotesPage()->toPlainText().isEmpty());
}

// While the waiting stage runs, Stop is the only way out: Go, Exit, the selector and the date
// panel are all off.
TEST_F(MainWindowTest, RunningStateAndStop)
{
    ASSERT_NO_FATAL_FAILURE(StartWaitingRun());
    EXPECT_EQ(window->WindowState(), TWindowState::Running);
    EXPECT_TRUE(window->StopButton()->isEnabled());
    EXPECT_TRUE(window->Action(QStringLiteral("Action_Stop"))->isEnabled());
    for (QWidget* w : std::initializer_list<QWidget*>{window->GoButton(), window->ExitButton(),
                                                      window->Selector(), window->BeginGroup()})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_FALSE(window->Menu(QStringLiteral("Menu_Transformer"))->isEnabled());
    EXPECT_TRUE(window->Menu(QStringLiteral("Menu_File"))->isEnabled());
    EXPECT_EQ(window->Progress()->maximum(), 0); // busy indicator
    Settle();
    SaveScreenshot(window.get(), QStringLiteral("main_running.png"));

    window->StopButton()->click();
    // Stop asks the stage to finish; the run must end and return the window to Idle.
    ASSERT_TRUE(WaitFor([this] { return !window->Run().IsRunning(); }));
    Settle();
    EXPECT_EQ(window->WindowState(), TWindowState::Idle);
    EXPECT_TRUE(window->GoButton()->isEnabled());
    EXPECT_TRUE(Notes().contains(QStringLiteral("Stopping the Data Transformer...")))
        << Notes().join('\n').toStdString();
}

// Exit during a run asks first: No keeps the run, Yes stops it but keeps the window, and only a
// later exit closes it.
TEST_F(MainWindowTest, ExitDuringRunAsksAndWaitsForTheStop)
{
    ASSERT_NO_FATAL_FAILURE(StartWaitingRun());
    QSignalSpy finished(window.get(), &TForm_Main::ExitFinished);

    prompts.Answers = {DialogAnswer::No};
    window->RequestExit();
    // One question for one RequestExit; its answer No is used up.
    ASSERT_EQ(prompts.Asked.size(), 1);
    EXPECT_EQ(prompts.Asked[0].Text,
              QStringLiteral("You are currently processing data, are you sure that you want to exit?"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Run().IsRunning());

    // Yes stops the run, and the window stays until the stop has finished.
    prompts.Answers = {DialogAnswer::Yes};
    window->RequestExit();
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(WaitFor([this] { return !window->Run().IsRunning(); }));
    Settle();
    // The stop has finished but the window has not exited; a Yes to the question only stops the
    // run.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(window->isVisible());
    window->RequestExit();
    EXPECT_TRUE(WaitFor([&] { return finished.count() == 1; }));
    // The third request found nothing running and closed without asking, so the count stays at 2.
    EXPECT_EQ(prompts.Asked.size(), 2);
}

// Unattended exit stops the run without a question and still stores the current Transformer in the
// ini.
TEST_F(MainWindowTest, UnattendedExitStopsWithoutAsking)
{
    ASSERT_NO_FATAL_FAILURE(StartWaitingRun());
    QSignalSpy finished(window.get(), &TForm_Main::ExitFinished);
    window->ExitUnattended();
    ASSERT_TRUE(WaitFor([&] { return finished.count() == 1; }));
    EXPECT_TRUE(prompts.Asked.isEmpty());
    EXPECT_FALSE(window->Run().IsRunning());
    ov::foundation::TINIManager ini(home.File(QStringLiteral("ovctm.ini")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("MAIN"), QStringLiteral("LAST_TRANSFORMER")), kWaiting);
}

// Turning the online mode on without LK_QCDAO blocks Go; turning it off sets LK_QCDAO aside as
// PREVIOUS_LK_QCDAO; turning it on again brings it back.
TEST_F(MainWindowTest, ZentiqOnlineModeAndItsDatabaseFile)
{
    AddBoth();
    Open();
    Select(kSample);
    QAction* toggle = window->Action(QStringLiteral("Action_UseWithZentiqOnline"));

    // On without the downloaded database: Go asks for the download and does not run.
    toggle->trigger();
    EXPECT_TRUE(window->Settings().UseWithZentiqOnline);
    EXPECT_EQ(window->DatabaseLabel()->text(), QStringLiteral("Database - Zentiq Real Time Online"));
    input = DataPath(QStringLiteral("sample_transformer/good.txt"));
    prompts.Answers = {DialogAnswer::No};
    window->GoButton()->click();
    EXPECT_FALSE(window->Run().IsRunning());
    ASSERT_EQ(prompts.Asked.size(), 1);
    // Answering No to the download question leaves no run and no output.
    EXPECT_TRUE(prompts.Asked[0].Text.startsWith(QStringLiteral("You cannot use Zentiq Online before")));
    EXPECT_FALSE(QFileInfo(home.File(QStringLiteral("TM/good.txt.txt"))).exists());

    // Off with the database: asked; No keeps the mode, Yes sets the file aside (replacing an older one).
    const QString current = home.Write(QStringLiteral("LK_QCDAO"), "new");
    // An older set-aside file is written first, so the test can see it replaced by the current
    // one.
    home.Write(QStringLiteral("PREVIOUS_LK_QCDAO"), "old");
    prompts.Answers = {DialogAnswer::No};
    toggle->trigger();
    // No leaves the toggle checked, the mode on and LK_QCDAO in place.
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(window->Settings().UseWithZentiqOnline);
    EXPECT_TRUE(QFileInfo::exists(current));
    prompts.Answers = {DialogAnswer::Yes};
    toggle->trigger();
    EXPECT_FALSE(window->Settings().UseWithZentiqOnline);
    EXPECT_FALSE(QFileInfo::exists(current));
    // The older set-aside contents "old" are replaced by the current file's "new".
    EXPECT_EQ(ReadAll(home.File(QStringLiteral("PREVIOUS_LK_QCDAO"))), QByteArray("new"));
    ov::foundation::TINIManager ini(home.File(QStringLiteral("ovctm.ini")));
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("Main"), QStringLiteral("USE_WITH_ZENTIQ_ONLINE"), true));

    // On again: the set-aside file comes back, nothing asked.
    const int asked = prompts.Asked.size();
    toggle->trigger();
    EXPECT_EQ(ReadAll(current), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(home.File(QStringLiteral("PREVIOUS_LK_QCDAO"))));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("Main"), QStringLiteral("USE_WITH_ZENTIQ_ONLINE"), false));
    EXPECT_EQ(prompts.Asked.size(), asked);
}

// The Upload command appears only in online mode with LK_QCDAO present; it stops watching before
// its dialog opens.
TEST_F(MainWindowTest, UploadStopsWatchingAndOpensTheDeliveryDialog)
{
    const QString watched = home.Path() + QStringLiteral("/watch");
    ASSERT_TRUE(QDir().mkpath(watched));
    AddTransformer(QStringLiteral("SampleASTM"), kSample, Package(QStringLiteral("sample_astm_grabber")),
                   false, watched);
    home.Write(QStringLiteral("ovctm.ini"), "[MAIN]\r\nUSE_WITH_ZENTIQ_ONLINE=1\r\n");
    // A transformed file in the output folder gives the dialog the one item it is expected to
    // list.
    home.Write(QStringLiteral("TM/x_std.txt"), "Point|1|\r\n");
    // Zentiq Online mode without the local database: no Upload.
    Open();
    EXPECT_FALSE(window->DeliveryButton()->isVisibleTo(window.get()));
    EXPECT_FALSE(window->Action(QStringLiteral("Action_Delivery"))->isVisible());
    // The window is closed and reopened so that LK_QCDAO, written next, is seen at startup.
    window.reset();

    home.Write(QStringLiteral("LK_QCDAO"), "db");
    Open();
    ASSERT_TRUE(window->DeliveryButton()->isVisibleTo(window.get()));
    EXPECT_EQ(window->DeliveryButton()->text(), QStringLiteral("Upload"));
    EXPECT_EQ(window->Action(QStringLiteral("Action_Delivery"))->text(),
              QStringLiteral("Upload Transformed Data"));
    window->WatchButton()->click();
    ASSERT_TRUE(window->Watching());
    // Watching is turned on and must reach Monitoring first, so the Upload below has a watch to
    // stop.
    ASSERT_TRUE(WaitFor([this] { return window->Cycle().State() == ov::engine::TWatchState::Monitoring; }));
    EXPECT_TRUE(window->DeliveryButton()->isEnabled());

    // Upload stops watching first, then shows the dialog with the output folder's item.
    QString seen;
    // The click opens a modal dialog that runs its own event loop, so this timer fires inside it,
    // records the dialog's name, title, single item and the watching flag, then closes it so the
    // click returns.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        auto* items = modal->findChild<QListWidget*>(QStringLiteral("CheckListBox_Items"));
        seen = modal->objectName() + QLatin1Char('|') + modal->windowTitle() + QLatin1Char('|') +
               (items && items->count() == 1 ? items->item(0)->text() : QString()) + QLatin1Char('|') +
               QString::number(window->Watching());
        modal->close();
    });
    poll.start(20);
    window->DeliveryButton()->click();
    poll.stop();
    // The last field 0 shows that watching had already stopped while the dialog was open.
    EXPECT_EQ(seen, QStringLiteral("Form_Sync|Upload Transformed Data|Sample ASTM|0"));
    EXPECT_FALSE(window->Watching());
    EXPECT_EQ(window->WindowState(), TWindowState::Idle);
}

// Import mode: the Import command only while the import component is available.
TEST_F(MainWindowTest, ImportCommandFollowsTheImportComponent)
{
    // Without the import component the Import command is not offered, even though a transformed
    // file exists.
    AddTransformer(QStringLiteral("SampleASTM"), kSample, Package(QStringLiteral("sample_astm_grabber")));
    home.Write(QStringLiteral("TM/x_std.txt"), "Point|1|\r\n");
    Open();
    EXPECT_FALSE(window->ImportAvailable());
    EXPECT_FALSE(window->DeliveryButton()->isVisibleTo(window.get()));
    window.reset();

    // The component is copied into an install folder whose path is written to registry.ini below.
    const QString install = home.Path() + QStringLiteral("/qc");
    ASSERT_TRUE(QDir().mkpath(install));
    // Directory and library both get mode 0755, so the window can read and load the component.
    ASSERT_EQ(::chmod(QFile::encodeName(install).constData(), 0755), 0);
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(OV_IMPORT_COMPONENT), install + QStringLiteral("/ComponentForImport.so")));
    ASSERT_EQ(
        ::chmod(QFile::encodeName(install + QStringLiteral("/ComponentForImport.so")).constData(), 0755), 0);
    // registry.ini carries the key that points the window at the install folder.
    home.Write(
        QStringLiteral("registry.ini"),
        ("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane Laboratories\\QC Harbor]\r\nProduct=P\r\nZentiqInstallPath=" +
         install + "\r\n")
            .toUtf8());
    Open();
    EXPECT_TRUE(window->ImportAvailable());
    ASSERT_TRUE(window->DeliveryButton()->isVisibleTo(window.get()));
    EXPECT_EQ(window->DeliveryButton()->text(), QStringLiteral("Import"));
    EXPECT_EQ(window->Action(QStringLiteral("Action_Delivery"))->text(),
              QStringLiteral("Import Transformed Data"));
}

// Outside silent watching, trimming clears the whole notes page and the last note, whatever the
// line count.
TEST_F(MainWindowTest, NotesAreClearedOutsideSilentWatching)
{
    AddBoth();
    Open();
    for (int i = 0; i < 500; ++i)
        window->AddNote(QString::number(i));
    // 500 notes would only be trimmed to 201 lines under silent watching; here the page ends
    // empty.
    window->TrimNotes(window->NotesPage());
    EXPECT_TRUE(window->NotesPage()->toPlainText().isEmpty());
    EXPECT_TRUE(window->LastNote().isEmpty());
    window->AddNote(QStringLiteral("last"));
    EXPECT_EQ(window->LastNote(), QStringLiteral("last"));
}

// Watching picks up a file dropped into the watched folder, transforms it, files it under
// Transformed_Files and stays in Running until Stop.
TEST_F(MainWindowTest, WatchTransformsADroppedFileUntilStopped)
{
    const QString watched = home.Path() + QStringLiteral("/watch");
    ASSERT_TRUE(QDir().mkpath(watched));
    AddTransformer(QStringLiteral("SampleASTM"), kSample, Package(QStringLiteral("sample_astm_grabber")),
                   false, watched);
    Open();
    EXPECT_TRUE(window->WatchButton()->isVisibleTo(window.get()));
    EXPECT_TRUE(window->WatchButton()->isEnabled());
    window->WatchButton()->click();
    ASSERT_TRUE(window->Watching()) << Notes().join('\n').toStdString();
    EXPECT_EQ(window->WindowState(), TWindowState::Running);
    EXPECT_TRUE(window->StopButton()->isEnabled());
    EXPECT_FALSE(window->GoButton()->isEnabled());
    EXPECT_FALSE(window->WatchButton()->isEnabled());

    // A file dropped into the Watched Folder is transformed and filed.
    ASSERT_TRUE(QFile::copy(DataPath(QStringLiteral("sample_transformer/good.txt")),
                            watched + QStringLiteral("/drop.txt")));
    // Both conditions are needed: the filed copy appears and the run it started has ended.
    ASSERT_TRUE(WaitFor([&] {
        return QDir(watched + QStringLiteral("/Transformed_Files")).entryList(QDir::Files).size() == 1 &&
               !window->Run().IsRunning();
    })) << Notes().join('\n').toStdString();
    // The dropped file is moved away, not left in the watched folder.
    EXPECT_FALSE(QFileInfo::exists(watched + QStringLiteral("/drop.txt")));
    EXPECT_FALSE(QDir(home.Path() + QStringLiteral("/TM")).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(window->Watching());
    EXPECT_EQ(window->WindowState(), TWindowState::Running);
    Settle();
    SaveScreenshot(window.get(), QStringLiteral("main_watching.png"));

    // Silent watching keeps the notes, trimmed above 400 lines.
    ASSERT_TRUE(window->SilentWatching());
    // The page is filled to 401 lines, one more than the trim threshold, then "last" is added.
    while (Notes().size() < 401)
        window->AddNote(QStringLiteral("note"));
    window->AddNote(QStringLiteral("last"));
    // With 402 lines, trimming removes 300 and adds the marker: 402 - 300 + 1 = 103.
    const int before = Notes().size();
    window->TrimNotes(window->NotesPage());
    EXPECT_EQ(Notes().size(), before - 300 + 1);
    EXPECT_EQ(Notes().first(), QStringLiteral("......"));
    EXPECT_EQ(Notes().last(), QStringLiteral("last"));

    // Exit while watching asks the watching question; No keeps watching.
    prompts.Answers = {DialogAnswer::No};
    // Exit while watching asks a different question than exit during a run.
    window->RequestExit();
    ASSERT_EQ(prompts.Asked.size(), 1);
    EXPECT_EQ(prompts.Asked[0].Text,
              QStringLiteral("Are you sure that you want to exit while you are watching folders?"));
    EXPECT_TRUE(window->Watching());

    // Stop ends watching and returns to Idle with a "Watching stopped." note.
    window->StopButton()->click();
    ASSERT_TRUE(WaitFor([this] { return !window->Watching(); }));
    EXPECT_EQ(window->WindowState(), TWindowState::Idle);
    EXPECT_TRUE(window->GoButton()->isEnabled());
    EXPECT_TRUE(Notes().contains(QStringLiteral("Watching stopped."))) << Notes().join('\n').toStdString();
}

// WatchAtStart starts watching at the first activation without a click.
TEST_F(MainWindowTest, StartupWatchesAtFirstShow)
{
    const QString watched = home.Path() + QStringLiteral("/watch");
    ASSERT_TRUE(QDir().mkpath(watched));
    AddTransformer(QStringLiteral("SampleASTM"), kSample, Package(QStringLiteral("sample_astm_grabber")),
                   false, watched);
    Open(true);
    EXPECT_TRUE(window->Watching());
    EXPECT_TRUE(window->StopButton()->isEnabled());
}

TEST_F(MainWindowTest, HintWindowClosesOnceTheCursorHasMoved)
{
    THintWindow hint;
    // The hint is placed 40 pixels right of the cursor; the true argument shows as the "Watching
    // Folders - On" line before the given analyser line.
    hint.ShowAt(QCursor::pos() + QPoint(40, 0), true, {QStringLiteral("Analyser 1 - Connected")});
    EXPECT_TRUE(hint.isVisible());
    SaveScreenshot(&hint, QStringLiteral("tray_hint.png"));
    const auto* text = hint.findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(),
              QStringLiteral("Orvane Lumilink(TM)\nWatching Folders - On\nAnalyser 1 - Connected"));
    // The hint must hide within 3 seconds, after exactly one check.
    EXPECT_TRUE(WaitFor([&] { return !hint.isVisible(); }, 3000));
    EXPECT_EQ(hint.Checks(), 1);
}

// Two resource files give two languages in the menu; choosing one retranslates the window's texts,
// the version label and the date captions.
TEST_F(MainWindowTest, LanguageChangeTranslatesTheWindowAndItsOwnTexts)
{
    AddBoth();
    // Each resource file holds a language name, its language ids and the translated texts used
    // below.
    home.Write(QStringLiteral("ovctm.en.resources"),
               "LANGUAGE_NAME=English\r\nRESOURCE_PRI_LANGUAGE_ID=9\r\nRESOURCE_SUB_LANGUAGE_ID=1\r\n"
               "Form_Main_Button_Go_Caption=Go\r\nForm_Main_RadioGroup_BeginDate_0=Specific Date\r\n"
               "Form_Main_RadioGroup_EndDate_0=Specific Date\r\nrsVersion=Version %s\r\n");
    home.Write(QStringLiteral("ovctm.de.resources"),
               "LANGUAGE_NAME=Deutsch\r\nRESOURCE_PRI_LANGUAGE_ID=7\r\nRESOURCE_SUB_LANGUAGE_ID=1\r\n"
               "Form_Main_Button_Go_Caption=Los\r\nForm_Main_RadioGroup_BeginDate_0=Bestimmtes Datum\r\n"
               "Form_Main_RadioGroup_EndDate_0=Bestimmtes Datum\r\nrsVersion=Fassung %s\r\n");
    home.Write(QStringLiteral("ovctm.ini"), "[MAIN]\r\nRG_START_DATE_INDEX=0\r\n");
    // The global texts are set up for the "ovctm" resources before the window is built, so its
    // language menu finds both files.
    ov::foundation::Texts().Initialise(QStringLiteral("ovctm"), ov::foundation::TLocaleId{});
    Open();
    QMenu* languages = window->Menu(QStringLiteral("Menu_SelectLanguage"));
    // One action for each resource file written above.
    ASSERT_EQ(languages->actions().size(), 2);
    EXPECT_TRUE(languages->menuAction()->isVisible());

    ASSERT_TRUE(window->SelectLanguage(QStringLiteral("ovctm.de.resources")));
    EXPECT_EQ(window->GoButton()->text(), QStringLiteral("Los"));
    EXPECT_EQ(window->VersionLabel()->text(), QStringLiteral("Fassung " OV_VERSION));
    // The chosen "Specific Date" keeps its picker in place of the caption; the other item reads
    // the new caption, and so does the first item once it is left.
    const auto begin = ov::foundation::ui::RadioGroupItems(window->BeginGroup());
    EXPECT_TRUE(begin[0]->text().isEmpty());
    EXPECT_EQ(ov::foundation::ui::RadioGroupItems(window->EndGroup())[0]->text(),
              QStringLiteral("Bestimmtes Datum"));
    // Leaving the first item brings back its caption, now in German.
    begin[1]->setChecked(true);
    EXPECT_EQ(begin[0]->text(), QStringLiteral("Bestimmtes Datum"));
    // Exactly one language action is checked, the one whose data names the German file.
    int checked = 0;
    for (QAction* action : languages->actions())
        checked += action->isChecked() && action->data().toString() == QStringLiteral("ovctm.de.resources");
    EXPECT_EQ(checked, 1);

    ASSERT_TRUE(window->SelectLanguage(QStringLiteral("ovctm.en.resources")));
    EXPECT_EQ(window->GoButton()->text(), QStringLiteral("Go"));
    EXPECT_EQ(begin[0]->text(), QStringLiteral("Specific Date"));
    // A resource name pointing above the program folder is refused.
    EXPECT_FALSE(window->SelectLanguage(QStringLiteral("../ovctm.xx.resources")));
}

} // namespace

// A run that meets an unmapped test asks; OK opens the configuration editor on its Tests tab with
// the key added; closing it unsaved asks twice and then repeats the run.
TEST_F(MainWindowTest, AutoLearnOpensTheTestsTabWithTheUnmappedKey)
{
    AddBoth();
    Open();
    Select(kSample);
    // The editor's questions go to their own prompter, so they are counted apart from the main
    // window's.
    ov::foundation::TScriptedPrompter editorPrompts;
    window->SetConfigurationPrompter(&editorPrompts);
    EXPECT_TRUE(window->ConfigureButton()->isVisible());
    EXPECT_TRUE(window->Action(QStringLiteral("Action_ConfigureTransformer"))->isVisible());

    // The run finds test TRIG of instrument 101;7 unmapped; OK opens the editor on the tests tab.
    prompts.Answers = {DialogAnswer::Ok};
    // The capture holds a test with no mapping, and the main prompter answers OK to the question
    // about it.
    Transform(QStringLiteral("needs_configuration.txt"));
    ASSERT_TRUE(WaitFor([this] { return window->ConfigurationEditor() != nullptr; }));
    ov::transformer::ui::TForm_Configuration* form = window->ConfigurationEditor();
    EXPECT_EQ(form->Pages()->tabText(form->Pages()->currentIndex()), QStringLiteral("Tests"));
    auto* grid = form->findChild<QTableWidget*>(QStringLiteral("Grid_QCHARBORTEST"));
    ASSERT_NE(grid, nullptr);
    // The grid holds three tests, GLU first and the unmapped TRIG last; the editor is marked
    // modified.
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("GLU"));
    EXPECT_EQ(grid->item(2, 0)->text(), QStringLiteral("TRIG"));
    EXPECT_TRUE(form->Editor().Modified());

    // Closing without saving asks twice (save? go on configuring?); then the run is repeated.
    editorPrompts.Answers = {DialogAnswer::No, DialogAnswer::No};
    // The two No answers are used up by the two questions on close.
    form->close();
    ASSERT_TRUE(WaitFor([this] { return window->ConfigurationEditor() == nullptr; }));
    ASSERT_EQ(editorPrompts.Asked.size(), 2);
    EXPECT_TRUE(editorPrompts.Asked[1].Text.startsWith(
        QStringLiteral("You still have codes that have not been configured.")));
    // The repeated run must end and ask the main prompter a second question before the checks go
    // on.
    ASSERT_TRUE(WaitFor([this] { return !window->Run().IsRunning() && prompts.Asked.size() >= 2; }));
    EXPECT_EQ(window->ConfigurationEditor(), nullptr); // the repeated run's question was cancelled
}

// Zentiq Online mode: Download Database while LK_QCDAO is missing (also offered by the database
// check before a command), Download Lab Setup / Code Lists while it exists; neither in import mode.
TEST_F(MainWindowTest, DownloadCommandsFollowTheLocalOnlineDatabase)
{
    // Without online mode in the ini neither download command is offered.
    AddTransformer(QStringLiteral("SampleASTM"), kSample, Package(QStringLiteral("sample_astm_grabber")));
    Open();
    EXPECT_FALSE(window->Action(QStringLiteral("Action_DownloadDatabase"))->isVisible());
    EXPECT_FALSE(window->Action(QStringLiteral("Action_DownloadLabSetup"))->isVisible());
    // Closed and reopened so that each ini or LK_QCDAO written next is read at startup.
    window.reset();

    home.Write(QStringLiteral("ovctm.ini"), "[MAIN]\r\nUSE_WITH_ZENTIQ_ONLINE=1\r\n");
    Open();
    EXPECT_TRUE(window->Action(QStringLiteral("Action_DownloadDatabase"))->isVisible());
    EXPECT_TRUE(window->Action(QStringLiteral("Action_DownloadDatabase"))->isEnabled());
    EXPECT_FALSE(window->Action(QStringLiteral("Action_DownloadLabSetup"))->isVisible());

    // Go without the database asks; Yes opens the download window in mode 0; Go is not run.
    QString seen;
    // Catches each modal dialog, records its name and title, and closes it, so that Go or a
    // command returns.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            seen = modal->objectName() + QLatin1Char('|') + modal->windowTitle();
            modal->close();
        }
    });
    poll.start(20);
    prompts.Answers = {ov::foundation::DialogAnswer::Yes};
    // Yes to the database question opens the download dialog, which the timer closes; Go then does
    // not run.
    window->GoButton()->click();
    ASSERT_TRUE(WaitFor([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(seen, QStringLiteral("Form_Sync|Download Database"));
    ASSERT_EQ(prompts.Asked.size(), 1);
    EXPECT_TRUE(prompts.Asked[0].Text.startsWith(QStringLiteral("You cannot use Zentiq Online before")));
    EXPECT_FALSE(window->Run().IsRunning());

    seen.clear();
    // The command opens the same download dialog directly.
    window->Action(QStringLiteral("Action_DownloadDatabase"))->trigger();
    EXPECT_EQ(seen, QStringLiteral("Form_Sync|Download Database"));
    // The timer is stopped while no dialog is expected and started again just before the next
    // command.
    poll.stop();
    window.reset();

    // With LK_QCDAO present, the download command is swapped for the lab setup one.
    home.Write(QStringLiteral("LK_QCDAO"), "db");
    Open();
    EXPECT_FALSE(window->Action(QStringLiteral("Action_DownloadDatabase"))->isVisible());
    EXPECT_TRUE(window->Action(QStringLiteral("Action_DownloadLabSetup"))->isVisible());
    poll.start(20);
    window->Action(QStringLiteral("Action_DownloadLabSetup"))->trigger();
    poll.stop();
    EXPECT_EQ(seen, QStringLiteral("Form_Sync|Download Lab Setup / Code Lists"));
}

// Without the service program no manager is built; with it, one is built hidden, its start steps
// run at the first activation, and the command shows it.
TEST_F(MainWindowTest, DataAcquisitionManagerIsCreatedHiddenWhenTheServiceIsPresent)
{
    Open();
    EXPECT_EQ(window->DataAcquisitionManager(), nullptr);
    EXPECT_FALSE(window->Action(QStringLiteral("Action_DataAcquisitionManager"))->isVisible());
    // Ended here, as TearDown would, because this test opens a second window before teardown.
    window->ExitUnattended();
    WaitFor([this] { return !window->Run().IsRunning(); });
    window.reset();

    // Any runnable file named ovdamgrsvc in the program folder counts as the service.
    const QString service = home.File(QStringLiteral("ovdamgrsvc"));
    // /bin/true exits at once, so the state asked of the service comes back without waiting.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), service));
    ASSERT_TRUE(QFile::setPermissions(service, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                   QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                   QFile::ExeOther));
    Open();
    auto* damgr = window->DataAcquisitionManager();
    ASSERT_NE(damgr, nullptr);
    EXPECT_EQ(damgr->objectName(), QStringLiteral("Form_DAMgr"));
    EXPECT_FALSE(damgr->isVisible());
    // The start steps ran hidden at the first activation: the service's state is asked.
    EXPECT_TRUE(WaitFor([damgr] { return !damgr->Busy(); }, 20000));
    // The command appears only once the manager exists and its start steps are done.
    EXPECT_TRUE(window->Action(QStringLiteral("Action_DataAcquisitionManager"))->isVisible());
    window->Action(QStringLiteral("Action_DataAcquisitionManager"))->trigger();
    EXPECT_TRUE(damgr->isVisible());
    // A freshly shown manager has no lines to give the tray hint.
    EXPECT_TRUE(damgr->TrayHintLines().isEmpty());
}
