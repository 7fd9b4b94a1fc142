#pragma once
// TForm_Main: the Transformation Manager's main window (window name Form_Main).
//
// A Transformer selector and the commands Go, Stop, Watch, Configure and Exit; a date panel whose
// choices become the run's date range; the Notes page and the Errors page (shown once a run reports
// errors); a status bar with progress, version, server and database; the menus; and the tray icon
// with its hint window. The window is the run engine's view (TRunView): the engine writes notes and
// sets the busy state through it.
//
// Window states: start-up (2) until the Transformer list is built with at least one Transformer,
// idle (0), running (1) during runs and watching. SetWindowState applies the enabling rules of
// main_rules.h. Commands whose windows this program does not have yet are not shown at all.
//
// Closing (Exit, the tray menu's Exit, closing the window) asks first while a run or watching is in
// progress and, on Yes, stops them; the window stays until the stop has finished. ExitUnattended
// (SIGTERM) does the same without asking and closes once everything has stopped. On close the kept
// keys of ovctm.ini are saved (SaveMainSettings) and ExitFinished is emitted.
//
// Nothing here waits on the window thread: runs are driven by the engine's events.

#include "delivery/db_worker.h"
#include "delivery/qc_login.h"
#include "engine/end_of_run.h"
#include "engine/run_view.h"
#include "engine/transformation_run.h"
#include "engine/ui/main_rules.h"
#include "engine/watched_folders.h"
#include "foundation/prompter.h"
#include "transformer/main_settings.h"
#include "transformer/transformer_registry.h"
#include "transformer/ui/config_form.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QActionGroup;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSystemTrayIcon;
class QTabWidget;
class QTimeEdit;

namespace ov::acquisition_manager::ui {
class TForm_DAMgr;
}

namespace ov::engine::ui {

class THintWindow;

class TForm_Main : public QMainWindow, public TWatchView, public TEndOfRunView
{
    Q_OBJECT

public:
    struct TStartOptions
    {
        transformer::TSwitches Switches;
        bool WatchAtStart = false; // "/STARTUP" with watching at start-up on
    };

    explicit TForm_Main(const TStartOptions& options, QWidget* parent = nullptr);
    ~TForm_Main() override;

    // Messages and questions; the message dialog when none is set. Not owned.
    void SetPrompter(foundation::TPrompter* prompter);
    foundation::TPrompter& Prompter();
    // Replaces the file and folder dialogs of manual runs (tests, unattended use).
    using InputChooser = std::function<std::optional<QString>(bool folder, const QString& preset)>;
    void SetInputChooser(InputChooser chooser) { inputChooser_ = std::move(chooser); }
    // What the Watched Folder cycle uses for delivery, e-mail and cleaning (not owned; nullptr:
    // the unconfigured services). Kept when the engine is made anew.
    void SetWatchServices(TWatchServices* services);

    // TRunView
    void AddNote(const QString& text) override;
    QString LastNote() const override;
    void BeginRun(bool silentWatching) override;
    void SetBusy(bool busy) override;
    std::optional<QString> ChooseInputFile(const QString& title, const QString& preset) override;
    std::optional<QString> ChooseInputFolder(const QString& title, const QString& preset) override;

    // TWatchView
    void ReplaceLastNote(const QString& text) override;
    void BeginCheck(bool silentWatching) override;
    void RestoreWindow() override;

    // TEndOfRunView
    void AddError(const QString& text) override;
    void TrimErrors() override;
    void ShowErrorsPage() override;
    void RestoreMainWindow() override;
    void Beep() override;
    void StopProgress() override;

    void SetWindowState(TWindowState state);
    TWindowState WindowState() const { return state_; }
    // Trims or clears a page at the start of a run (main_rules.h TrimmedNotes).
    void TrimNotes(QPlainTextEdit* page);

    // The commands, as the buttons and menus run them.
    void Go();
    void Stop();
    void Watch();
    void Reprocess();
    // Configure: the configuration editor of the selected Transformer (in silent watching once the
    // engine has paused). A second Configure brings the open editor to the front.
    void Configure();
    // Opens the configuration editor of a listed Transformer (Configure, the auto-learn OK); false
    // when it cannot be opened. When it closes, a run waiting for it is repeated.
    bool OpenConfigurationEditor(int index);
    transformer::ui::TForm_Configuration* ConfigurationEditor() const { return configForm_; }
    // Where the editor's messages go (tests); the window's own prompter when not set.
    void SetConfigurationPrompter(foundation::TPrompter* prompter) { configPrompter_ = prompter; }
    // Upload (or Import): stops a run or watching first, then, after the Zentiq Online database
    // check, opens the delivery dialog in its transfer mode.
    void Deliver();
    // The delivery dialog in mode 0 (Download Database) or 1 (Download Lab Setup / Code Lists).
    void OpenDownload(int mode);
    // Whether import into the QC database is available (delivery/import_component.h): at first
    // show and when the program leaves online mode; the Import command, automatic import and the
    // output folders' Imported_Files follow it.
    void CheckImportComponent();
    bool ImportAvailable() const { return importAvailable_; }
    void RequestExit();
    // SIGTERM and the like: stops what runs without asking and closes when it has stopped.
    void ExitUnattended();
    // A second start of the program: restores the window and brings it to the front.
    void RestoreFromSecondStart();

    // The delivery mode toggle ("Use with Zentiq Online"); `fromRestore` skips the question.
    void SetUseWithZentiqOnline(bool on, bool fromRestore = false);
    // The Zentiq Online database check before Go, Watch, Configure and Upload: false when the
    // command must not be carried out.
    bool ZentiqOnlineDatabaseReady();

    // The tray icon: shown when watching starts; removed when the window returns to idle from a
    // run or watch, and at exit. Harmless where there is no system tray.
    void ShowTrayIcon();
    void RemoveTrayIcon(bool keepWhenServicePresent);
    bool TrayIconShown() const;

    // Selects an item of the language menu (by file name); false when it is not a language file.
    bool SelectLanguage(const QString& fileName);

    // "%s Login" (Transformer menu): the login dialog for the selected Transformer; true on OK.
    bool OpenLogin();
    // Options > Settings: the settings window.
    void OpenSettings();
    // After the import set of an item was saved: a bidirectional device follows it.
    void UpdateBidirectionalDevice(const QList<int>& indexes);
    // The QC database login of the Transformers and the database thread of the windows.
    delivery::TQcLogin& QcLogin() { return *qcLogin_; }
    delivery::TDbWorker& DbWorker() { return *dbWorker_; }

    // The Data Acquisition Manager window: created hidden at first show when the service program
    // is present; nullptr otherwise.
    acquisition_manager::ui::TForm_DAMgr* DataAcquisitionManager() const { return damgr_; }
    void ShowDataAcquisitionManager();

    transformer::TTransformerRegistry& Registry() { return registry_; }
    TTransformationRun& Run() { return *run_; }
    TEndOfRun& EndOfRun() { return *endOfRun_; }
    TWatchedFolderCycle& Cycle() { return *cycle_; }
    const transformer::TMainSettings& Settings() const { return settings_; }
    bool Watching() const { return watching_; }
    bool SilentWatching() const { return silentWatching_; }
    bool FirstActivationDone() const { return firstActivated_; }

    // Controls, for tests and screenshots.
    QComboBox* Selector() const { return selector_; }
    QPushButton* GoButton() const { return go_; }
    QPushButton* StopButton() const { return stop_; }
    QPushButton* WatchButton() const { return watch_; }
    QPushButton* ConfigureButton() const { return configure_; }
    QPushButton* ExitButton() const { return exit_; }
    QPushButton* DeliveryButton() const { return delivery_; }
    QPushButton* ReprocessButton() const { return reprocess_; }
    QGroupBox* BeginGroup() const { return beginGroup_; }
    QGroupBox* EndGroup() const { return endGroup_; }
    QDateEdit* BeginDate() const { return beginDate_; }
    QDateEdit* EndDate() const { return endDate_; }
    QTimeEdit* BeginTime() const { return beginTime_; }
    QTimeEdit* EndTime() const { return endTime_; }
    QTabWidget* Pages() const { return pages_; }
    QPlainTextEdit* NotesPage() const { return notes_; }
    QPlainTextEdit* ErrorsPage() const { return errors_; }
    bool ErrorsPageVisible() const;
    QLabel* VersionLabel() const { return version_; }
    QLabel* ServerLabel() const { return server_; }
    QLabel* DatabaseLabel() const { return database_; }
    QProgressBar* Progress() const { return progress_; }
    QAction* Action(const QString& objectName) const;
    QMenu* Menu(const QString& objectName) const;

    // The date range the panel gives a run (empty ends: the first or last point in the files).
    std::optional<QDateTime> RunStart() const;
    std::optional<QDateTime> RunEnd() const;

Q_SIGNALS:
    // The window has closed through the exit procedure; the program may end.
    void ExitFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildActions();
    void BuildMenus();
    void BuildCentre();
    void BuildStatusBar();
    void BuildTray();
    void FirstShow();
    void FirstActivation();
    void BuildLanguageMenu();
    void RefreshOwnTexts();
    void RefreshDeliveryControls();
    void RefreshSelectorDetails();
    void OnSelectionChanged(int index);
    void OnListRebuilt();
    void OnSelectorActivated(int index);
    void OnRadioChanged(QGroupBox* group);
    void OnDateChanged(bool beginChanged);
    void MakeEngine();
    void OnRunFinished(TRunOutcome outcome);
    void OnConfigurationEditorClosed(int index);
    void OnWatchingChanged(bool on);
    void ApplyWatchSettings();
    void ApplyDateGroup(QGroupBox* group);
    void SetStartDateDefault(int value);
    void ShowAbout();
    void OpenReferenceGuide();
    void OpenHelpContents();
    void OnTrayActivated(int reason);
    void UpdateTrayMenu();
    void ShowHintAtCursor();
    bool CanClose();
    void OnClose();
    void MinimiseWindow();
    int SelectedIndex() const;
    const transformer::TConduitRec* SelectedTransformer() const;
    bool ServicePresent() const;
    void CreateDataAcquisitionManager();
    void OnDeviceTrayChanged();
    QStringList DeviceHintLines() const;

    TStartOptions options_;
    QString programFolder_;
    transformer::TMainSettings settings_;
    transformer::TQcHarborProduct product_;
    transformer::TTransformerRegistry registry_;
    std::unique_ptr<foundation::TPrompter> dialogPrompter_;
    foundation::TPrompter* prompter_ = nullptr;
    InputChooser inputChooser_;
    std::unique_ptr<TTransformationRun> run_;
    std::unique_ptr<TEndOfRun> endOfRun_;
    QPointer<transformer::ui::TForm_Configuration> configForm_;
    foundation::TPrompter* configPrompter_ = nullptr;
    std::unique_ptr<TWatchedFolderCycle> cycle_;
    TWatchServices* watchServices_ = nullptr;
    std::unique_ptr<delivery::TDbWorker> dbWorker_;
    std::unique_ptr<delivery::TQcLogin> qcLogin_;

    TWindowState state_ = TWindowState::Startup;
    bool watching_ = false;
    bool importAvailable_ = false;
    bool silentWatching_ = false;
    bool firstShown_ = false;
    bool firstActivated_ = false;
    bool closing_ = false;
    bool unattendedExit_ = false;
    bool exitFinished_ = false;
    bool fillingSelector_ = false;
    bool adjustingDates_ = false;
    QString specificDateCaption_;

    QComboBox* selector_ = nullptr;
    QPushButton* go_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* watch_ = nullptr;
    QPushButton* configure_ = nullptr;
    QPushButton* exit_ = nullptr;
    QPushButton* delivery_ = nullptr;
    QPushButton* reprocess_ = nullptr;
    QPushButton* printErrors_ = nullptr;
    QGroupBox* beginGroup_ = nullptr;
    QGroupBox* endGroup_ = nullptr;
    QDateEdit* beginDate_ = nullptr;
    QDateEdit* endDate_ = nullptr;
    QTimeEdit* beginTime_ = nullptr;
    QTimeEdit* endTime_ = nullptr;
    QTabWidget* pages_ = nullptr;
    QWidget* notesTab_ = nullptr;
    QWidget* errorsTab_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QPlainTextEdit* errors_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* server_ = nullptr;
    QLabel* database_ = nullptr;

    QMenu* fileMenu_ = nullptr;
    QMenu* transformerMenu_ = nullptr;
    QMenu* optionsMenu_ = nullptr;
    QMenu* startDateMenu_ = nullptr;
    QMenu* languageMenu_ = nullptr;
    QMenu* logsMenu_ = nullptr;
    QMenu* toolsMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QActionGroup* startDateGroup_ = nullptr;
    QActionGroup* languageGroup_ = nullptr;

    QSystemTrayIcon* tray_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    THintWindow* hint_ = nullptr;
    acquisition_manager::ui::TForm_DAMgr* damgr_ = nullptr;
};

} // namespace ov::engine::ui
