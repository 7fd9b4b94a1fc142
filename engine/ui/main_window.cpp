/*
 * Main window: it builds its actions, menus, selector, date panel, note pages, status bar and tray
 * icon, and serves as the view and prompter holder for the run engine. Go, Watch, Stop and
 * Reprocess pass the user's choice to TTransformationRun or to the Watched Folder cycle. Their
 * RunFinished and WatchingChanged signals bring the window back to Idle or Startup through
 * SetWindowState, which applies EnablingFor. The Transformer registry owns the list and the
 * selection and calls back through hooks to refill the selector. Settings are read in the
 * constructor, kept in settings_ as the user changes them, and saved on close.
 */
#include "engine/ui/main_window.h"

#include "acquisition_manager/ui/damgr_form.h"
#include "delivery/bidirectional_import.h"
#include "delivery/import_run.h"
#include "delivery/mail_settings.h"
#include "delivery/ui/db_login.h"
#include "delivery/ui/sync_form.h"
#include "delivery/ui/user_settings.h"
#include "engine/ui/tray_hint.h"
#include "foundation/connection_string.h"
#include "foundation/ini_manager.h"
#include "foundation/locale_ids.h"
#include "foundation/localisation.h"
#include "foundation/program_folder.h"
#include "foundation/str_funcs.h"
#include "foundation/ui/control_funcs.h"
#include "foundation/ui/help_context.h"
#include "foundation/ui/load_defaults_picker.h"
#include "foundation/ui/message_dialog.h"
#include "foundation/ui/translate_form.h"
#include "transformer/device_reload.h"
#include "transformer/txml_summary.h"
#include "transformer/ui/conduit_dialog.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimeEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace ov::engine::ui {
namespace {

using foundation::ui::kTagNoTranslate;
using foundation::ui::SetTag;

constexpr int kSpecificDate = 0; // item 0 of both date groups; item 1 is the file's first/last point

// The program's icon: drawn, so that the window, the tray and the About window share it without
// image files.
QIcon ProgramIcon()
{
    // One pixmap per size lets QIcon pick the nearest size for the title bar, the tray and the
    // About window, instead of scaling a single image.
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, 0, size);
        gradient.setColorAt(0, QColor(0x2F, 0x80, 0xC9));
        gradient.setColorAt(1, QColor(0x15, 0x4A, 0x86));
        QPainterPath path;
        // The corner radius scales with the size: 3.2 at 16 px, 12.8 at 64 px.
        path.addRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 5.0, size / 5.0);
        painter.fillPath(path, gradient);
        // The pen is never thinner than 1.5, so the arrows still show at 16 px; at 48 px it is 4.
        painter.setPen(QPen(Qt::white, std::max(1.5, size / 12.0), Qt::SolidLine, Qt::RoundCap));
        // Two arrows: data going in and coming out transformed.
        const double m = size * 0.22;
        const double mid = size / 2.0;
        // The first shaft and its head point right, and the second pair points left. At 32 px, m
        // is 7.04 and the shafts run at y 11.52 and y 20.48.
        painter.drawLine(QPointF(m, mid - size * 0.14), QPointF(size - m, mid - size * 0.14));
        painter.drawLine(QPointF(size - m - size * 0.12, mid - size * 0.26),
                         QPointF(size - m, mid - size * 0.14));
        painter.drawLine(QPointF(m, mid + size * 0.14), QPointF(size - m, mid + size * 0.14));
        painter.drawLine(QPointF(m + size * 0.12, mid + size * 0.26), QPointF(m, mid + size * 0.14));
        // The painter is ended before the pixmap is handed to the icon, so all drawing is finished
        // when it is copied in.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPushButton* MakeCommand(QWidget* parent, const char* name, const QString& caption,
                         QStyle::StandardPixmap pixmap)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(parent->style()->standardIcon(pixmap));
    button->setMinimumHeight(30);
    // Without this a focused button could become the default button and take the Enter key.
    button->setAutoDefault(false);
    return button;
}

QDateEdit* MakeDatePicker(QWidget* parent, const char* name)
{
    auto* picker = new QDateEdit(parent);
    picker->setObjectName(QString::fromLatin1(name));
    picker->setCalendarPopup(true);
    // The range is the one shared with the date rules, from kFirstPickerDate to kLastPickerDate.
    picker->setDateRange(kFirstPickerDate, kLastPickerDate);
    return picker;
}

QTimeEdit* MakeTimePicker(QWidget* parent, const char* name)
{
    auto* picker = new QTimeEdit(parent);
    picker->setObjectName(QString::fromLatin1(name));
    // A 24-hour clock with seconds, since RunStart and RunEnd use the time to the second.
    picker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    return picker;
}

QRadioButton* Item(QGroupBox* group, int index)
{
    // QList::value returns null for an index out of range instead of failing.
    return foundation::ui::RadioGroupItems(group).value(index);
}

int Checked(QGroupBox* group)
{
    // Returns -1 when no item is checked; callers clamp that to 0 with std::max.
    const auto items = foundation::ui::RadioGroupItems(group);
    for (int i = 0; i < items.size(); ++i)
        if (items[i]->isChecked())
            return i;
    return -1;
}

// The About window (Form_About).
void ShowAboutWindow(QWidget* parent, const QIcon& icon)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("Form_About"));
    dialog.setWindowTitle(OV_DESIGN_TEXT("Form_About_Form_About_Caption", "About"));
    auto* image = new QLabel(&dialog);
    image->setPixmap(icon.pixmap(64, 64));
    auto* product = new QLabel(&dialog);
    product->setObjectName(QStringLiteral("Label_Product"));
    // The product and version labels are filled after the form's translation from the program's
    // own texts, so the translation must not touch them.
    SetTag(product, kTagNoTranslate);
    QFont big = product->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    product->setFont(big);
    auto* version = new QLabel(&dialog);
    version->setObjectName(QStringLiteral("Label_Version"));
    SetTag(version, kTagNoTranslate);
    auto* copyright = new QLabel(OV_DESIGN_TEXT("Form_About_Label_Copyright_Caption",
                                                "Copyright (C) Orvane Laboratories. All rights reserved."),
                                 &dialog);
    copyright->setObjectName(QStringLiteral("Label_Copyright"));
    auto* ok = new QPushButton(OV_DESIGN_TEXT("Form_About_BitBtn_OK_Caption", "&OK"), &dialog);
    ok->setObjectName(QStringLiteral("BitBtn_OK"));
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto* texts = new QVBoxLayout;
    texts->addWidget(product);
    texts->addWidget(version);
    texts->addSpacing(8);
    texts->addWidget(copyright);
    auto* top = new QHBoxLayout;
    top->addWidget(image, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // Translation runs before the product and version texts are set, so it cannot overwrite them.
    foundation::ui::TranslateForm(&dialog);
    product->setText(OV_TR("rsTransformationManager", "Orvane Lumilink(TM)"));
    version->setText(foundation::Lookup(OV_TEXT("rsVersion", "Version %s"), {QStringLiteral(OV_VERSION)}));
    // The dialog lives on the stack: exec blocks until OK or close, and its child widgets go with
    // it on return.
    dialog.exec();
}

} // namespace

TForm_Main::TForm_Main(const TStartOptions& options, QWidget* parent)
    : QMainWindow(parent), options_(options), programFolder_(foundation::ProgramFolder())
{
    setObjectName(QStringLiteral("Form_Main"));
    setWindowIcon(ProgramIcon());
    // The prompter exists before MakeEngine, which passes *prompter_ to the engine, the end-of-run
    // handling and the cycle.
    dialogPrompter_ = std::make_unique<foundation::ui::TDialogPrompter>(this);
    prompter_ = dialogPrompter_.get();
    // At this point settings_ still holds defaults and the registry is empty; ApplyWatchSettings
    // is called again below once the settings are read.
    MakeEngine();
    hint_ = new THintWindow(this);

    BuildActions();
    BuildMenus();
    BuildCentre();
    BuildStatusBar();
    BuildTray();
    setWindowTitle(OV_DESIGN_TEXT("Form_Main_Form_Main_Caption", "Orvane Lumilink(TM)"));

    // The registry hooks are set only after the widgets exist, because OnListRebuilt and
    // OnSelectionChanged fill the selector and the pages.
    registry_.Prompter = prompter_;
    qcLogin_ = std::make_unique<delivery::TQcLogin>(registry_);
    qcLogin_->Prompter = prompter_;
    registry_.Hooks.ListRebuilt = [this](const QList<transformer::TConduitRec>&) { OnListRebuilt(); };
    registry_.Hooks.SelectionChanged = [this](int index) { OnSelectionChanged(index); };
    registry_.Hooks.CheckOutputFolders = &TWatchedFolderCycle::CheckOutputFolders;

    // Localise, then lock the commands until the Transformer list is built.
    foundation::ui::TranslateForm(this);
    QApplication::setApplicationDisplayName(OV_TR("rsTransformationManager", "Orvane Lumilink(TM)"));
    // Startup locks every command but Exit until LoadTransformerList in FirstShow rebuilds a
    // non-empty list and OnListRebuilt moves to Idle.
    SetWindowState(TWindowState::Startup);
    // The Errors page stays hidden until ShowErrorsPage makes it visible.
    pages_->setTabVisible(pages_->indexOf(errorsTab_), false);
    RefreshOwnTexts();

    QDir().mkpath(transformer::DefaultOutputFolder(programFolder_));
    settings_ = transformer::ReadMainSettings(programFolder_, options_.Switches, foundation::UserLocaleId());
    transformer::CreateStartFolders(programFolder_, settings_);
    dbWorker_ = std::make_unique<delivery::TDbWorker>(
        foundation::ReadDatabaseSettings(transformer::MainSettingsFile(programFolder_)));
    qcLogin_->OnlineMode = settings_.UseWithZentiqOnline;
    qcLogin_->OnlineDatabaseFile = transformer::OnlineDatabaseFile(programFolder_);
    // This second call hands the cycle the settings just read.
    ApplyWatchSettings();
    (settings_.StartDateDefault == 1 ? Action(QStringLiteral("Action_CurrentDate"))
                                     : Action(QStringLiteral("Action_FirstDayOfMonth")))
        ->setChecked(true);
    Action(QStringLiteral("Action_UseWithZentiqOnline"))->setChecked(settings_.UseWithZentiqOnline);
    const QTime now = QTime::currentTime();
    // Both time pickers start at the current time; RunStart and RunEnd use them only for a
    // Transformer whose range includes time.
    beginTime_->setTime(now);
    endTime_->setTime(now);
    registry_.LastTransformer = settings_.LastTransformer;
    registry_.FirstArgument = options_.Switches.FirstArgument;
    resize(820, 560);
}

// The Watched Folder cycle and the end-of-run handling hold references to run_, so they are
// destroyed before it.
TForm_Main::~TForm_Main()
{
    // The engine's view is this window: end watching and a run before the window's parts go.
    cycle_.reset();
    endOfRun_.reset();
    run_.reset();
}

void TForm_Main::MakeEngine()
{
    // The cycle and the end-of-run handling refer to the current engine, so they are released
    // before run_ is replaced.
    cycle_.reset();
    endOfRun_.reset();
    // Assigning the new engine destroys the previous one; the connection below is made for the new
    // object only.
    run_ = std::make_unique<TTransformationRun>(*this, *prompter_, this);
    connect(run_.get(), &TTransformationRun::RunFinished, this, &TForm_Main::OnRunFinished);
    endOfRun_ = std::make_unique<TEndOfRun>(*run_, *this, *this, *prompter_);
    endOfRun_->SetHelpFile(foundation::Texts().HelpFile());
    TEndOfRunHooks hooks;
    // The Gen configuration window is not part of this program yet.
    hooks.OpenConfigurationEditor = [this](TConfigurationKind kind, int index) {
        // Only a Tabs configuration is opened; any other kind returns false at once.
        return kind == TConfigurationKind::Tabs && OpenConfigurationEditor(index);
    };
    // configForm_ becomes null when the editor is closed or deleted, which is how the handling
    // learns it is shut.
    hooks.ConfigurationEditorOpen = [this] { return !configForm_.isNull(); };
    endOfRun_->SetHooks(hooks);
    cycle_ = std::make_unique<TWatchedFolderCycle>(*run_, *this, *prompter_);
    cycle_->SetEndOfRun(endOfRun_.get());
    cycle_->SetServices(watchServices_);
    connect(cycle_.get(), &TWatchedFolderCycle::WatchingChanged, this, &TForm_Main::OnWatchingChanged);
    // If the editor opens, the cycle is told it is open; if it fails, the cycle hears of a close
    // with nothing to repeat.
    connect(cycle_.get(), &TWatchedFolderCycle::ConfigureRequested, this, [this](int index) {
        if (OpenConfigurationEditor(index))
            cycle_->ConfigurationEditorOpened();
        else
            cycle_->ConfigurationEditorClosed(false);
    });
    connect(cycle_.get(), &TWatchedFolderCycle::ReprocessEnabledChanged, this, [this](bool enabled) {
        reprocess_->setEnabled(enabled);
        Action(QStringLiteral("Action_Reprocess"))->setEnabled(enabled);
    });
    // A new cycle starts without settings or list, so both are handed over here.
    ApplyWatchSettings();
    cycle_->SetTransformers(registry_.Transformers());
}

void TForm_Main::SetWatchServices(TWatchServices* services)
{
    // The services are kept so that MakeEngine can give them to any later cycle.
    watchServices_ = services;
    if (cycle_)
        cycle_->SetServices(services);
}

void TForm_Main::ApplyWatchSettings()
{
    if (!cycle_)
        return;
    // The watch settings are rebuilt from settings_ each time. BeforeWatching makes watching pass
    // the same online-database check as Go.
    TWatchSettings watch = WatchSettingsFrom(settings_);
    watch.ImportAvailable = importAvailable_;
    watch.BeforeWatching = [this] { return ZentiqOnlineDatabaseReady(); };
    cycle_->SetSettings(watch);
}

void TForm_Main::SetPrompter(foundation::TPrompter* prompter)
{
    // A null prompter brings back the window's own dialog prompter.
    prompter_ = prompter ? prompter : dialogPrompter_.get();
    registry_.Prompter = prompter_;
    qcLogin_->Prompter = prompter_;
    // The engine keeps its prompter for its life; a new one means a new engine (only while idle).
    if (!run_->IsRunning())
        MakeEngine();
}

foundation::TPrompter& TForm_Main::Prompter()
{
    return *prompter_;
}

// ---- building ---------------------------------------------------------------------------------

void TForm_Main::BuildActions()
{
    // Name, caption and shortcut of each action; an empty caption marks an action whose text the
    // window sets itself.
    struct Def
    {
        const char* Name;
        QString Caption;
        QString Shortcut;
    };
    const QList<Def> defs = {
        {"Action_Go", OV_DESIGN_TEXT("Form_Main_Action_Go_Caption", "&Go"), QStringLiteral("F5")},
        {"Action_Stop", OV_DESIGN_TEXT("Form_Main_Action_Stop_Caption", "&Stop"), QStringLiteral("Esc")},
        {"Action_Watch", OV_DESIGN_TEXT("Form_Main_Action_Watch_Caption", "&Watch"), {}},
        {"Action_Reprocess", OV_DESIGN_TEXT("Form_Main_Action_Reprocess_Caption", "&Reprocess"), {}},
        {"Action_DataAcquisitionManager",
         OV_DESIGN_TEXT("Form_Main_Action_DataAcquisitionManager_Caption", "Data &Acquisition Manager"),
         {}},
        {"Action_DownloadDatabase",
         OV_DESIGN_TEXT("Form_Main_Action_DownloadDatabase_Caption", "&Download Database"),
         {}},
        {"Action_DownloadLabSetup",
         OV_DESIGN_TEXT("Form_Main_Action_DownloadLabSetup_Caption", "Download &Lab Setup / Code Lists"),
         {}},
        {"Action_Delivery", {}, {}},
        {"Action_Exit", OV_DESIGN_TEXT("Form_Main_Action_Exit_Caption", "E&xit"), QStringLiteral("Alt+F4")},
        {"Action_CopyTransformer",
         OV_DESIGN_TEXT("Form_Main_Action_CopyTransformer_Caption", "&Copy this Transformer"),
         {}},
        {"Action_EditTransformer",
         OV_DESIGN_TEXT("Form_Main_Action_EditTransformer_Caption", "&Edit this Transformer"),
         {}},
        {"Action_DeleteTransformer",
         OV_DESIGN_TEXT("Form_Main_Action_DeleteTransformer_Caption", "&Delete this Transformer"),
         {}},
        {"Action_ConfigureTransformer",
         OV_DESIGN_TEXT("Form_Main_Action_ConfigureTransformer_Caption", "Con&figure this Transformer"),
         {}},
        {"Action_MigrateSettings",
         OV_DESIGN_TEXT("Form_Main_Action_MigrateSettings_Caption",
                        "&Migrate Settings from Previous Version"),
         {}},
        {"Action_Login", {}, {}},
        {"Action_Settings", OV_DESIGN_TEXT("Form_Main_Action_Settings_Caption", "&Settings"), {}},
        {"Action_FirstDayOfMonth",
         OV_DESIGN_TEXT("Form_Main_Action_FirstDayOfMonth_Caption", "&First Day of Current Month"),
         {}},
        {"Action_CurrentDate", OV_DESIGN_TEXT("Form_Main_Action_CurrentDate_Caption", "&Current Date"), {}},
        {"Action_UseWithZentiqOnline",
         OV_DESIGN_TEXT("Form_Main_Action_UseWithZentiqOnline_Caption", "Use with &Zentiq Online"),
         {}},
        {"Action_WatchedFolderLogs",
         OV_DESIGN_TEXT("Form_Main_Action_WatchedFolderLogs_Caption", "&Watched Folder Logs"),
         {}},
        {"Action_FindText", OV_DESIGN_TEXT("Form_Main_Action_FindText_Caption", "&Find Text in Files"), {}},
        {"Action_RejectionLogs",
         OV_DESIGN_TEXT("Form_Main_Action_RejectionLogs_Caption", "&Rejection Logs"),
         {}},
        {"Action_CreateBackup",
         OV_DESIGN_TEXT("Form_Main_Action_CreateBackup_Caption", "&Create a Backup"),
         {}},
        {"Action_RestoreBackup",
         OV_DESIGN_TEXT("Form_Main_Action_RestoreBackup_Caption", "&Restore from Backup"),
         {}},
        {"Action_HelpContents", OV_DESIGN_TEXT("Form_Main_Action_HelpContents_Caption", "&Contents"),
         QStringLiteral("F1")},
        {"Action_KeywordSearch",
         OV_DESIGN_TEXT("Form_Main_Action_KeywordSearch_Caption", "&Keyword Search"),
         {}},
        {"Action_ReferenceGuide",
         OV_DESIGN_TEXT("Form_Main_Action_ReferenceGuide_Caption", "&Reference Guide"),
         {}},
        {"Action_About", OV_DESIGN_TEXT("Form_Main_Action_About_Caption", "&About"), {}},
        {"Action_TrayRestore", OV_DESIGN_TEXT("Form_Main_Action_TrayRestore_Caption", "&Restore"), {}},
        {"Action_TrayMinimize", OV_DESIGN_TEXT("Form_Main_Action_TrayMinimize_Caption", "&Minimize"), {}},
        {"Action_TrayDataAcquisitionManager",
         OV_DESIGN_TEXT("Form_Main_Action_TrayDataAcquisitionManager_Caption", "Data &Acquisition Manager"),
         {}},
        {"Action_TrayExit", OV_DESIGN_TEXT("Form_Main_Action_TrayExit_Caption", "E&xit"), {}},
    };
    // Each action is parented to the window and found later by its object name through Action().
    for (const Def& def : defs) {
        auto* action = new QAction(def.Caption, this);
        action->setObjectName(QString::fromLatin1(def.Name));
        if (!def.Shortcut.isEmpty())
            action->setShortcut(QKeySequence(def.Shortcut));
        // Captions the window builds itself (delivery mode, product name).
        if (def.Caption.isEmpty())
            SetTag(action, kTagNoTranslate);
    }

    // The windows behind these commands are not part of this program yet: the commands stay out
    // of sight rather than do nothing. (Delivery follows the delivery mode.)
    for (const char* name :
         {"Action_DataAcquisitionManager", "Action_DownloadDatabase", "Action_DownloadLabSetup",
          "Action_Delivery", "Action_MigrateSettings", "Action_WatchedFolderLogs", "Action_FindText",
          "Action_RejectionLogs", "Action_CreateBackup", "Action_RestoreBackup",
          "Action_TrayDataAcquisitionManager"})
        // (The Data Acquisition Manager's entries show once its window exists.)
        Action(QString::fromLatin1(name))->setVisible(false);

    // A QActionGroup is exclusive by default, so the two start-date choices behave as radio items.
    startDateGroup_ = new QActionGroup(this);
    for (const char* name : {"Action_FirstDayOfMonth", "Action_CurrentDate"}) {
        QAction* action = Action(QString::fromLatin1(name));
        action->setCheckable(true);
        startDateGroup_->addAction(action);
    }
    Action(QStringLiteral("Action_UseWithZentiqOnline"))->setCheckable(true);
    Action(QStringLiteral("Action_Go"))->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    Action(QStringLiteral("Action_Stop"))->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    Action(QStringLiteral("Action_Exit"))->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

    connect(Action(QStringLiteral("Action_Go")), &QAction::triggered, this, &TForm_Main::Go);
    connect(Action(QStringLiteral("Action_ConfigureTransformer")), &QAction::triggered, this,
            &TForm_Main::Configure);
    connect(Action(QStringLiteral("Action_Stop")), &QAction::triggered, this, &TForm_Main::Stop);
    connect(Action(QStringLiteral("Action_Delivery")), &QAction::triggered, this, &TForm_Main::Deliver);
    // Mode 0 opens the database download and mode 1 the lab setup download (see OpenDownload).
    connect(Action(QStringLiteral("Action_DownloadDatabase")), &QAction::triggered, this,
            [this] { OpenDownload(0); });
    connect(Action(QStringLiteral("Action_DownloadLabSetup")), &QAction::triggered, this,
            [this] { OpenDownload(1); });
    connect(Action(QStringLiteral("Action_Exit")), &QAction::triggered, this, &TForm_Main::RequestExit);
    connect(Action(QStringLiteral("Action_TrayExit")), &QAction::triggered, this, &TForm_Main::RequestExit);
    connect(Action(QStringLiteral("Action_TrayRestore")), &QAction::triggered, this,
            &TForm_Main::RestoreWindow);
    connect(Action(QStringLiteral("Action_TrayMinimize")), &QAction::triggered, this,
            &TForm_Main::MinimiseWindow);
    connect(Action(QStringLiteral("Action_CopyTransformer")), &QAction::triggered, this,
            [this] { transformer::ui::ExecuteCopyTransformer(registry_, SelectedIndex(), this); });
    connect(Action(QStringLiteral("Action_EditTransformer")), &QAction::triggered, this,
            [this] { transformer::ui::ExecuteEditTransformer(registry_, SelectedIndex(), this); });
    connect(Action(QStringLiteral("Action_DeleteTransformer")), &QAction::triggered, this,
            [this] { transformer::ui::ExecuteDeleteTransformer(registry_, SelectedIndex(), this); });
    connect(Action(QStringLiteral("Action_Login")), &QAction::triggered, this, [this] { OpenLogin(); });
    connect(Action(QStringLiteral("Action_Settings")), &QAction::triggered, this, &TForm_Main::OpenSettings);
    connect(Action(QStringLiteral("Action_FirstDayOfMonth")), &QAction::triggered, this,
            [this] { SetStartDateDefault(0); });
    connect(Action(QStringLiteral("Action_CurrentDate")), &QAction::triggered, this,
            [this] { SetStartDateDefault(1); });
    connect(Action(QStringLiteral("Action_UseWithZentiqOnline")), &QAction::triggered, this,
            [this](bool on) { SetUseWithZentiqOnline(on); });
    connect(Action(QStringLiteral("Action_HelpContents")), &QAction::triggered, this,
            &TForm_Main::OpenHelpContents);
    // Keyword Search opens the same help contents as Contents.
    connect(Action(QStringLiteral("Action_KeywordSearch")), &QAction::triggered, this,
            &TForm_Main::OpenHelpContents);
    connect(Action(QStringLiteral("Action_ReferenceGuide")), &QAction::triggered, this,
            &TForm_Main::OpenReferenceGuide);
    connect(Action(QStringLiteral("Action_About")), &QAction::triggered, this, &TForm_Main::ShowAbout);
    connect(Action(QStringLiteral("Action_DataAcquisitionManager")), &QAction::triggered, this,
            &TForm_Main::ShowDataAcquisitionManager);
    connect(Action(QStringLiteral("Action_TrayDataAcquisitionManager")), &QAction::triggered, this,
            &TForm_Main::ShowDataAcquisitionManager);
}

void TForm_Main::BuildMenus()
{
    // A null parent puts the menu on the menu bar; otherwise it becomes a submenu.
    auto addMenu = [this](QMenu* parentMenu, const char* name, const QString& title) {
        QMenu* menu = parentMenu ? parentMenu->addMenu(title) : menuBar()->addMenu(title);
        menu->setObjectName(QString::fromLatin1(name));
        return menu;
    };
    auto add = [this](QMenu* menu, const char* name) { menu->addAction(Action(QString::fromLatin1(name))); };

    fileMenu_ = addMenu(nullptr, "Menu_File", OV_DESIGN_TEXT("Form_Main_Menu_File_Caption", "&File"));
    for (const char* name : {"Action_Go", "Action_Stop", "Action_Watch", "Action_Reprocess"})
        add(fileMenu_, name);
    fileMenu_->addSeparator();
    for (const char* name : {"Action_DataAcquisitionManager", "Action_DownloadDatabase",
                             "Action_DownloadLabSetup", "Action_Delivery"})
        add(fileMenu_, name);
    fileMenu_->addSeparator();
    add(fileMenu_, "Action_Exit");

    transformerMenu_ = addMenu(nullptr, "Menu_Transformer",
                               OV_DESIGN_TEXT("Form_Main_Menu_Transformer_Caption", "&Transformer"));
    for (const char* name : {"Action_CopyTransformer", "Action_EditTransformer", "Action_DeleteTransformer"})
        add(transformerMenu_, name);
    transformerMenu_->addSeparator();
    for (const char* name : {"Action_ConfigureTransformer", "Action_MigrateSettings", "Action_Login"})
        add(transformerMenu_, name);

    optionsMenu_ =
        addMenu(nullptr, "Menu_Options", OV_DESIGN_TEXT("Form_Main_Menu_Options_Caption", "&Options"));
    add(optionsMenu_, "Action_Settings");
    startDateMenu_ = addMenu(
        optionsMenu_, "Menu_StartDateDefault",
        OV_DESIGN_TEXT("Form_Main_Menu_StartDateDefault_Caption", "Specific 'Beginning Date' defaults to"));
    add(startDateMenu_, "Action_FirstDayOfMonth");
    add(startDateMenu_, "Action_CurrentDate");
    languageMenu_ = addMenu(optionsMenu_, "Menu_SelectLanguage",
                            OV_DESIGN_TEXT("Form_Main_Menu_SelectLanguage_Caption", "Select &Language"));
    optionsMenu_->addSeparator();
    add(optionsMenu_, "Action_UseWithZentiqOnline");

    logsMenu_ = addMenu(nullptr, "Menu_Logs", OV_DESIGN_TEXT("Form_Main_Menu_Logs_Caption", "&Logs"));
    for (const char* name : {"Action_WatchedFolderLogs", "Action_FindText", "Action_RejectionLogs"})
        add(logsMenu_, name);
    toolsMenu_ = addMenu(nullptr, "Menu_Tools", OV_DESIGN_TEXT("Form_Main_Menu_Tools_Caption", "T&ools"));
    add(toolsMenu_, "Action_CreateBackup");
    add(toolsMenu_, "Action_RestoreBackup");
    // Menus whose every item waits for its window stay hidden.
    logsMenu_->menuAction()->setVisible(false);
    toolsMenu_->menuAction()->setVisible(false);

    helpMenu_ = addMenu(nullptr, "Menu_Help", OV_DESIGN_TEXT("Form_Main_Menu_Help_Caption", "&Help"));
    for (const char* name : {"Action_HelpContents", "Action_KeywordSearch", "Action_ReferenceGuide"})
        add(helpMenu_, name);
    helpMenu_->addSeparator();
    add(helpMenu_, "Action_About");

    // The group is filled by BuildLanguageMenu on the first show, once the language files are
    // known.
    languageGroup_ = new QActionGroup(this);
    languageGroup_->setExclusive(true);
}

void TForm_Main::BuildCentre()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Panel_Client"));

    // The tool bar: the selector and the commands.
    auto* selectorLabel =
        new QLabel(OV_DESIGN_TEXT("Form_Main_Label_Transformer_Caption", "&Transformer:"), central);
    selectorLabel->setObjectName(QStringLiteral("Label_Transformer"));
    selector_ = new QComboBox(central);
    selector_->setObjectName(QStringLiteral("ComboBox_Transformer"));
    selector_->setMinimumWidth(240);
    // With a minimum of 28 characters the combo keeps a usable width whatever the display names
    // are.
    selector_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    selector_->setMinimumContentsLength(28);
    // Display names and the hint are built here, not translated.
    SetTag(selector_, kTagNoTranslate);
    selectorLabel->setBuddy(selector_);
    // The Transformer's details stay readable for a while.
    selector_->setToolTipDuration(60000);
    // activated fires only for a user's choice, not for setCurrentIndex, and OnSelectorActivated
    // also checks fillingSelector_.
    connect(selector_, &QComboBox::activated, this, &TForm_Main::OnSelectorActivated);

    go_ = MakeCommand(central, "Button_Go", OV_DESIGN_TEXT("Form_Main_Button_Go_Caption", "Go"),
                      QStyle::SP_MediaPlay);
    stop_ = MakeCommand(central, "Button_Stop", OV_DESIGN_TEXT("Form_Main_Button_Stop_Caption", "Stop"),
                        QStyle::SP_MediaStop);
    watch_ = MakeCommand(central, "Button_Watch", OV_DESIGN_TEXT("Form_Main_Button_Watch_Caption", "Watch"),
                         QStyle::SP_FileDialogContentsView);
    configure_ = MakeCommand(central, "Button_Configure",
                             OV_DESIGN_TEXT("Form_Main_Button_Configure_Caption", "Configure"),
                             QStyle::SP_FileDialogDetailedView);
    exit_ = MakeCommand(central, "Button_Exit", OV_DESIGN_TEXT("Form_Main_Button_Exit_Caption", "Exit"),
                        QStyle::SP_DialogCloseButton);
    go_->setToolTip(
        OV_DESIGN_TEXT("Form_Main_Button_Go_Hint", "Transform data with the selected Transformer"));
    stop_->setToolTip(OV_DESIGN_TEXT("Form_Main_Button_Stop_Hint", "Stop the run or the watching"));
    exit_->setToolTip(OV_DESIGN_TEXT("Form_Main_Button_Exit_Hint", "Close the program"));
    connect(go_, &QPushButton::clicked, this, &TForm_Main::Go);
    connect(stop_, &QPushButton::clicked, this, &TForm_Main::Stop);
    connect(exit_, &QPushButton::clicked, this, &TForm_Main::RequestExit);
    connect(watch_, &QPushButton::clicked, this, &TForm_Main::Watch);
    connect(configure_, &QPushButton::clicked, this, &TForm_Main::Configure);

    auto* toolBar = new QFrame(central);
    toolBar->setObjectName(QStringLiteral("Panel_ToolBar"));
    toolBar->setFrameShape(QFrame::StyledPanel);
    auto* toolRow = new QHBoxLayout(toolBar);
    toolRow->setContentsMargins(8, 6, 8, 6);
    toolRow->addWidget(selectorLabel);
    toolRow->addWidget(selector_, 1);
    toolRow->addSpacing(12);
    for (QPushButton* button : {go_, stop_, watch_, configure_})
        toolRow->addWidget(button);
    toolRow->addSpacing(12);
    toolRow->addWidget(exit_);

    // The date panel.
    beginGroup_ = foundation::ui::MakeRadioGroup(
        central, QStringLiteral("RadioGroup_BeginDate"),
        OV_DESIGN_TEXT("Form_Main_RadioGroup_BeginDate_Caption", "Beginning Date"),
        {OV_DESIGN_TEXT("Form_Main_RadioGroup_BeginDate_0", "Specific Date"),
         OV_DESIGN_TEXT("Form_Main_RadioGroup_BeginDate_1", "First Point in File(s)")});
    endGroup_ = foundation::ui::MakeRadioGroup(
        central, QStringLiteral("RadioGroup_EndDate"),
        OV_DESIGN_TEXT("Form_Main_RadioGroup_EndDate_Caption", "Ending Date"),
        {OV_DESIGN_TEXT("Form_Main_RadioGroup_EndDate_0", "Specific Date"),
         OV_DESIGN_TEXT("Form_Main_RadioGroup_EndDate_1", "Last Point in File(s)")});
    // The caption is kept before ApplyDateGroup blanks the item, so it can be put back when the
    // picker is hidden or the language changes.
    specificDateCaption_ = Item(beginGroup_, kSpecificDate)->text();
    beginDate_ = MakeDatePicker(beginGroup_, "DateTimePicker_Begin");
    endDate_ = MakeDatePicker(endGroup_, "DateTimePicker_End");
    beginTime_ = MakeTimePicker(beginGroup_, "DateTimePicker_BeginTime");
    endTime_ = MakeTimePicker(endGroup_, "DateTimePicker_EndTime");
    // For each group the first item leaves the grid and, with its date and time pickers, fills a
    // new row placed at cell 0,0.
    for (auto [group, date, time] :
         {std::tuple{beginGroup_, beginDate_, beginTime_}, std::tuple{endGroup_, endDate_, endTime_}}) {
        // The pickers stand right beside the first item, whose caption they replace.
        auto* grid = static_cast<QGridLayout*>(group->layout());
        QRadioButton* specific = Item(group, kSpecificDate);
        grid->removeWidget(specific);
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(specific);
        row->addWidget(date);
        row->addWidget(time);
        row->addStretch(1);
        grid->addLayout(row, 0, 0);
        // The pickers stay hidden until ApplyDateGroup shows them for a checked Specific Date.
        date->setVisible(false);
        time->setVisible(false);
        QGroupBox* owner = group;
        for (QRadioButton* radio : foundation::ui::RadioGroupItems(group))
            connect(radio, &QRadioButton::toggled, this, [this, owner](bool on) {
                if (on)
                    OnRadioChanged(owner);
            });
    }
    // The flag tells OnDateChanged which end moved, and so which end KeepDatesInOrder may move.
    connect(beginDate_, &QDateEdit::dateChanged, this, [this] { OnDateChanged(true); });
    connect(endDate_, &QDateEdit::dateChanged, this, [this] { OnDateChanged(false); });

    // The caption is set by RefreshOwnTexts: Upload in online mode, Import otherwise.
    delivery_ = MakeCommand(central, "Button_Delivery", {}, QStyle::SP_ArrowUp);
    // Its caption follows the delivery mode.
    SetTag(delivery_, kTagNoTranslate);
    reprocess_ = MakeCommand(central, "Button_Reprocess",
                             OV_DESIGN_TEXT("Form_Main_Button_Reprocess_Caption", "Reprocess"),
                             QStyle::SP_BrowserReload);
    delivery_->setVisible(false);
    // Only the cycle enables Reprocess, through ReprocessEnabledChanged.
    reprocess_->setEnabled(false);
    connect(delivery_, &QPushButton::clicked, this, &TForm_Main::Deliver);
    connect(reprocess_, &QPushButton::clicked, this, &TForm_Main::Reprocess);

    auto* datePanel = new QHBoxLayout;
    datePanel->addWidget(beginGroup_, 1);
    datePanel->addWidget(endGroup_, 1);
    auto* sideButtons = new QVBoxLayout;
    sideButtons->addWidget(delivery_);
    sideButtons->addWidget(reprocess_);
    sideButtons->addStretch(1);
    datePanel->addLayout(sideButtons);

    // The pages.
    pages_ = new QTabWidget(central);
    pages_->setObjectName(QStringLiteral("PageControl_Main"));
    pages_->setDocumentMode(true);
    notesTab_ = new QWidget;
    notesTab_->setObjectName(QStringLiteral("TabSheet_Notes"));
    notes_ = new QPlainTextEdit(notesTab_);
    notes_->setObjectName(QStringLiteral("Memo_Notes"));
    notes_->setReadOnly(true);
    notes_->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* notesLayout = new QVBoxLayout(notesTab_);
    notesLayout->setContentsMargins(0, 4, 0, 0);
    notesLayout->addWidget(notes_);
    errorsTab_ = new QWidget;
    errorsTab_->setObjectName(QStringLiteral("TabSheet_Errors"));
    errors_ = new QPlainTextEdit(errorsTab_);
    errors_->setObjectName(QStringLiteral("Memo_Errors"));
    errors_->setReadOnly(true);
    errors_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Errors are drawn in a red text colour to set them apart from the notes.
    QPalette errorPalette = errors_->palette();
    errorPalette.setColor(QPalette::Text, QColor(0xB0, 0x00, 0x20));
    errors_->setPalette(errorPalette);
    printErrors_ = new QPushButton(OV_DESIGN_TEXT("Form_Main_Button_PrintErrors_Caption", "&Print Error Log"),
                                   errorsTab_);
    printErrors_->setObjectName(QStringLiteral("Button_PrintErrors"));
    // The print dialog is not part of this program yet.
    printErrors_->setVisible(false);
    auto* errorsLayout = new QVBoxLayout(errorsTab_);
    errorsLayout->setContentsMargins(0, 4, 0, 0);
    errorsLayout->addWidget(errors_);
    errorsLayout->addWidget(printErrors_, 0, Qt::AlignRight);
    pages_->addTab(notesTab_, OV_DESIGN_TEXT("Form_Main_TabSheet_Notes_Caption", "Notes"));
    pages_->addTab(errorsTab_, OV_DESIGN_TEXT("Form_Main_TabSheet_Errors_Caption", "Errors"));

    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(8, 8, 8, 4);
    layout->setSpacing(8);
    layout->addWidget(toolBar);
    layout->addLayout(datePanel);
    layout->addWidget(pages_, 1);
    setCentralWidget(central);
}

void TForm_Main::BuildStatusBar()
{
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("ProgressBar"));
    // A range of 0..1 at value 0 shows an empty bar; SetWindowState switches to 0..0, a busy
    // indicator, while Running.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(160);
    progress_->setMaximumHeight(14);
    version_ = new QLabel(this);
    version_->setObjectName(QStringLiteral("Label_Version"));
    server_ = new QLabel(this);
    server_->setObjectName(QStringLiteral("Label_Server"));
    database_ = new QLabel(this);
    database_->setObjectName(QStringLiteral("Label_Database"));
    for (QLabel* label : {version_, server_, database_}) {
        SetTag(label, kTagNoTranslate);
        label->setContentsMargins(8, 0, 8, 0);
    }
    statusBar()->addWidget(progress_);
    statusBar()->addWidget(version_);
    // Server and database each take a stretch of 1, so they share the width left after the bar and
    // version.
    statusBar()->addWidget(server_, 1);
    statusBar()->addWidget(database_, 1);
}

void TForm_Main::BuildTray()
{
    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName(QStringLiteral("PopupMenu_Tray"));
    for (const char* name :
         {"Action_TrayRestore", "Action_TrayMinimize", "Action_TrayDataAcquisitionManager"})
        trayMenu_->addAction(Action(QString::fromLatin1(name)));
    trayMenu_->addSeparator();
    trayMenu_->addAction(Action(QStringLiteral("Action_TrayExit")));
    // Restore and Minimise are re-enabled each time the menu opens, following the window's current
    // state.
    connect(trayMenu_, &QMenu::aboutToShow, this, &TForm_Main::UpdateTrayMenu);
}

// ---- start ------------------------------------------------------------------------------------

void TForm_Main::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only the first show runs the start steps; later shows (restoring from the tray, say) do
    // nothing more.
    if (firstShown_)
        return;
    firstShown_ = true;
    FirstShow();
    // Where the platform never activates the window (no display), the first turn of the event loop
    // after the first show counts as the first activation.
    QTimer::singleShot(0, this, [this] {
        if (!firstActivated_)
            FirstActivation();
    });
}

void TForm_Main::FirstShow()
{
    foundation::ui::TranslateForm(this);
    foundation::ui::SetPickerFormat(beginDate_, QStringLiteral("4DIGIT"));
    foundation::ui::SetPickerFormat(endDate_, QStringLiteral("4DIGIT"));
    BuildLanguageMenu();
    // The product is read before RefreshOwnTexts, since the login caption and the server label's
    // visibility depend on it.
    product_ = transformer::ReadQcHarborProduct();
    registry_.DesktopDatabasePath = product_.DatabaseFile;
    qcLogin_->Desktop = delivery::DesktopDatabaseOf(product_);
    qcLogin_->ProductName = product_.Product;
    qcLogin_->InstallFolder = product_.InstallPath;
    RefreshOwnTexts();
    transformer::MergeOldRegistries(programFolder_);
    // Loading calls the ListRebuilt hook, so OnListRebuilt fills the selector and moves the window
    // from Startup to Idle when the list is not empty.
    registry_.LoadTransformerList();
    // The import check reads the Transformer list, so it runs only after the list has been loaded.
    CheckImportComponent();
    CreateDataAcquisitionManager();

    const QDate today = QDate::currentDate();
    // The flag keeps OnDateChanged quiet while both dates are set. Without it, setting the begin
    // date to today while the end picker still held its default date would move the end date and
    // beep.
    adjustingDates_ = true;
    beginDate_->setDate(DefaultBeginDate(settings_.StartDateDefault, today));
    endDate_->setDate(today);
    adjustingDates_ = false;
    // Any stored index other than 0 selects item 1, the file's first or last point.
    const int beginIndex = settings_.RgStartDateIndex == kSpecificDate ? 0 : 1;
    const int endIndex = settings_.RgEndDateIndex == kSpecificDate ? 0 : 1;
    Item(beginGroup_, beginIndex)->setChecked(true);
    Item(endGroup_, endIndex)->setChecked(true);
    ApplyDateGroup(beginGroup_);
    ApplyDateGroup(endGroup_);
    pages_->setCurrentWidget(notesTab_);

    if (options_.WatchAtStart) {
        // Watching starts here once the Watched Folder cycle is part of the program.
        if (watch_->isEnabled() && !watch_->isHidden())
            watch_->click();
        // The window is minimised to the tray only when a tray icon is shown and Reprocess is not
        // available.
        if (TrayIconShown() && !(reprocess_->isEnabled() && !reprocess_->isHidden()))
            QTimer::singleShot(50, this, &TForm_Main::MinimiseWindow);
    } else {
        selector_->setFocus();
    }
}

void TForm_Main::FirstActivation()
{
    firstActivated_ = true;
    // The start steps run while the window is still hidden: the status refresh, the tray image
    // and the lost-connection notices work from here on.
    if (damgr_)
        damgr_->RunStartSteps();
}

void TForm_Main::CreateDataAcquisitionManager()
{
    // The manager is made at most once, and only when the service's executable is found.
    if (damgr_ || !ServicePresent())
        return;
    acquisition_manager::ui::TDAMgrHooks hooks;
    hooks.Transformers = [this] {
        QList<devices::DeviceTransformer> list;
        for (const transformer::TConduitRec& r : registry_.Transformers())
            list.append(transformer::DeviceTransformerOf(r));
        return list;
    };
    hooks.OnlineMode = [this] { return settings_.UseWithZentiqOnline; };
    hooks.ImportAvailable = [this] { return importAvailable_; };
    hooks.Watching = [this] { return watching_; };
    // The function returns the display name of a Watched Folder Transformer whose folder matches
    // `folder`. It returns nothing when not watching or when the key is empty.
    hooks.WatchingFolder = [this](const QString& folder) -> std::optional<QString> {
        if (!watching_)
            return std::nullopt;
        const QString key = devices::FolderMatchKey(folder);
        for (const transformer::TConduitRec& r : registry_.Transformers())
            if (r.WatchedFolderEnabled && !key.isEmpty() &&
                devices::FolderMatchKey(r.WatchedFolderPath) == key)
                return r.DisplayName;
        return std::nullopt;
    };
    hooks.SendMail = [this](const QString& subject, const QString& body) {
        if (watchServices_)
            watchServices_->SendMail(subject, body);
    };
    hooks.ConnectionLostMinutes = [this] {
        return delivery::ReadMailSettings(programFolder_).ConnectionLostMinutes;
    };
    hooks.OpenImportSettings = [this](int) { OpenSettings(); };
    hooks.UseLogLevel = settings_.UseLogLevel || options_.Switches.UseLogLevel;
    damgr_ = new acquisition_manager::ui::TForm_DAMgr(std::move(hooks), this);
    // The manager is a child of this window but shows as a window of its own.
    damgr_->setWindowFlag(Qt::Window);
    damgr_->SetPrompter(&Prompter());
    connect(damgr_, &acquisition_manager::ui::TForm_DAMgr::TrayChanged, this,
            &TForm_Main::OnDeviceTrayChanged);
    // These entries were hidden in BuildActions and become visible only now that the manager
    // exists.
    Action(QStringLiteral("Action_DataAcquisitionManager"))->setVisible(true);
    Action(QStringLiteral("Action_TrayDataAcquisitionManager"))->setVisible(true);
}

void TForm_Main::ShowDataAcquisitionManager()
{
    if (damgr_)
        damgr_->ShowFromMenu();
}

QStringList TForm_Main::DeviceHintLines() const
{
    return damgr_ ? damgr_->TrayHintLines() : QStringList();
}

void TForm_Main::OnDeviceTrayChanged()
{
    if (!damgr_)
        return;
    // While devices are shown the tray icon is forced on, with the manager's image combined with
    // the window icon.
    if (damgr_->DevicesShown()) {
        ShowTrayIcon();
        if (tray_)
            tray_->setIcon(acquisition_manager::ui::TrayIconFor(damgr_->ShownTrayImage(), windowIcon()));
    } else {
        // The service is stopped or has no devices: the main icon while watching, else no icon.
        if (tray_)
            tray_->setIcon(windowIcon());
        // The icon is removed only when no watching needs it; false removes it even if the service
        // is present.
        if (!watching_ && TrayIconShown())
            RemoveTrayIcon(false);
    }
    if (tray_)
        tray_->setToolTip(THintWindow::HintLines(watching_, DeviceHintLines()).join(QLatin1Char('\n')));
}

void TForm_Main::BuildLanguageMenu()
{
    // The menu is rebuilt from scratch: old actions are deleted, so repeated calls do not pile up
    // entries.
    for (QAction* action : languageGroup_->actions()) {
        languageGroup_->removeAction(action);
        delete action;
    }
    const QString current = foundation::Texts().CurrentFileName();
    for (const foundation::TLanguageFile& file : foundation::Texts().Languages()) {
        auto* action =
            new QAction(file.DisplayName.isEmpty() ? file.FileName : file.DisplayName, languageMenu_);
        // Actions are numbered in order, so the first is Action_Language_0.
        action->setObjectName(QStringLiteral("Action_Language_") +
                              QString::number(languageGroup_->actions().size()));
        SetTag(action, kTagNoTranslate);
        action->setCheckable(true);
        // The current language is matched by file name, letter case ignored.
        action->setChecked(file.FileName.compare(current, Qt::CaseInsensitive) == 0);
        action->setData(file.FileName);
        languageGroup_->addAction(action);
        languageMenu_->addAction(action);
        // The file name is captured by value, because the loop's reference does not outlive the
        // loop.
        const QString fileName = file.FileName;
        connect(action, &QAction::triggered, this, [this, fileName] { SelectLanguage(fileName); });
    }
    languageMenu_->menuAction()->setVisible(foundation::Texts().LanguageMenuVisible());
}

void TForm_Main::RefreshOwnTexts()
{
    version_->setText(foundation::Lookup(OV_TEXT("rsVersion", "Version %s"), {QStringLiteral(OV_VERSION)}));
    Action(QStringLiteral("Action_Login"))->setText(transformer::LoginMenuCaption(product_));
    const bool online = settings_.UseWithZentiqOnline;
    // Both the button and the menu entry follow the mode: Upload texts online, Import texts
    // otherwise.
    delivery_->setText(online ? OV_TR("rsUpload", "Upload") : OV_TR("rsImport", "Import"));
    Action(QStringLiteral("Action_Delivery"))
        ->setText(online ? OV_TR("rsUploadTransformedData", "Upload Transformed Data")
                         : OV_TR("rsImportTransformedData", "Import Transformed Data"));
    // Help items only where there is something to open.
    const bool help = QFileInfo(foundation::Texts().HelpFile()).isFile();
    Action(QStringLiteral("Action_HelpContents"))->setVisible(help);
    Action(QStringLiteral("Action_KeywordSearch"))->setVisible(help);
    // The Reference Guide entry shows only when ReferenceGuideFile finds an existing file.
    Action(QStringLiteral("Action_ReferenceGuide"))
        ->setVisible(!ReferenceGuideFile(programFolder_, OV_TR("REFERENCE_FILE_NAME", ""),
                                         foundation::Texts().LanguageCode())
                          .isEmpty());
    RefreshDeliveryControls();
    RefreshSelectorDetails();
}

void TForm_Main::CheckImportComponent()
{
    // In online mode import is never available, whatever the environment reports.
    importAvailable_ =
        !settings_.UseWithZentiqOnline &&
        delivery::ImportAvailable(delivery::ImportEnvironmentOf(registry_.Transformers(), settings_));
    // The cycle and the delivery controls are updated at once, because both depend on
    // importAvailable_.
    ApplyWatchSettings();
    RefreshDeliveryControls();
}

void TForm_Main::RefreshDeliveryControls()
{
    // Upload in Zentiq Online mode while the local database exists; import when the import
    // component is available. The download windows are not part of this program yet: their
    // commands stay hidden.
    const bool shown = settings_.UseWithZentiqOnline
                           ? QFileInfo::exists(transformer::OnlineDatabaseFile(programFolder_))
                           : importAvailable_;
    Action(QStringLiteral("Action_Delivery"))->setVisible(shown);
    delivery_->setVisible(shown);
    // Download Database while LK_QCDAO is missing, Download Lab Setup / Code Lists while it exists;
    // neither in import mode.
    const bool online = settings_.UseWithZentiqOnline;
    // In online mode exactly one download entry shows, chosen by whether the database file exists;
    // in import mode neither shows.
    const bool exists = QFileInfo::exists(transformer::OnlineDatabaseFile(programFolder_));
    Action(QStringLiteral("Action_DownloadDatabase"))->setVisible(online && !exists);
    Action(QStringLiteral("Action_DownloadLabSetup"))->setVisible(online && exists);
}

void TForm_Main::OpenDownload(int mode)
{
    const QString name =
        mode == 0 ? QStringLiteral("Action_DownloadDatabase") : QStringLiteral("Action_DownloadLabSetup");
    // The guard ignores a call while the file menu or the command is disabled, for example a
    // deferred call from ZentiqOnlineDatabaseReady.
    if (!fileMenu_->isEnabled() || !Action(name)->isEnabled())
        return;
    delivery::ui::TSyncContext context;
    context.Settings = [this] { return settings_; };
    context.Transformers = [this] { return registry_.Transformers(); };
    context.Prompter = prompter_;
    context.OpenSettings = [this] { OpenSettings(); };
    context.Caption = Action(name)->text();
    context.ProgramFolder = programFolder_;
    // A new database: every Transformer logs in again.
    context.DatabaseReplaced = [this] { qcLogin_->ClearLogins(); };
    // The import writes LK_QCDAO and compaction replaces it: the shared connection lets go of it
    // before and after.
    dbWorker_->Post(
        this, [](delivery::TQcDatabase& db) { db.CloseShared(); }, [] {});
    delivery::ui::TForm_Sync dialog(mode == 0 ? delivery::ui::TSyncMode::DownloadDatabase
                                              : delivery::ui::TSyncMode::DownloadLabSetup,
                                    context, this);
    dialog.exec();
    dbWorker_->Post(
        this, [](delivery::TQcDatabase& db) { db.CloseShared(); }, [] {});
    RefreshDeliveryControls();
    RefreshSelectorDetails();
    // The current state is reapplied so that controls refreshed above, such as Delivery, get the
    // right enabling.
    SetWindowState(state_);
}

// ---- the selector -----------------------------------------------------------------------------

int TForm_Main::SelectedIndex() const
{
    return registry_.SelectedIndex();
}

const transformer::TConduitRec* TForm_Main::SelectedTransformer() const
{
    return registry_.Selected();
}

void TForm_Main::OnListRebuilt()
{
    // fillingSelector_ keeps OnSelectorActivated from treating the refill as a user's choice.
    fillingSelector_ = true;
    selector_->clear();
    selector_->addItems(registry_.SelectorItems());
    selector_->setMaxVisibleItems(registry_.DropDownCount());
    fillingSelector_ = false;
    // The cycle works on the rebuilt list from now on.
    cycle_->SetTransformers(registry_.Transformers());
    // An empty list locks the window in Startup, and the first list after start-up opens it to
    // Idle. Otherwise the current state is reapplied, so a Running window stays Running.
    if (registry_.Transformers().isEmpty()) {
        SetWindowState(TWindowState::Startup);
    } else if (state_ == TWindowState::Startup) {
        SetWindowState(TWindowState::Idle);
    } else {
        SetWindowState(state_);
    }
}

void TForm_Main::OnSelectorActivated(int index)
{
    // The selection changes only through the registry, which calls back SelectionChanged and so
    // OnSelectionChanged.
    if (!fillingSelector_ && index != registry_.SelectedIndex())
        registry_.Select(index);
}

void TForm_Main::OnSelectionChanged(int index)
{
    fillingSelector_ = true;
    // The flag guards the programmatic change of the combo's current item.
    selector_->setCurrentIndex(index);
    fillingSelector_ = false;
    if (const transformer::TConduitRec* rec = SelectedTransformer())
        settings_.LastTransformer = rec->DisplayName;
    RefreshSelectorDetails();
    // In silent watching notes and errors carry over between runs. Otherwise a new Transformer
    // starts with clean pages and a hidden Errors page.
    if (!silentWatching_) {
        notes_->clear();
        errors_->clear();
        endOfRun_->ForgetMissingConfiguration();
        pages_->setTabVisible(pages_->indexOf(errorsTab_), false);
    }
}

void TForm_Main::RefreshSelectorDetails()
{
    const transformer::TConduitRec* rec = SelectedTransformer();
    setWindowTitle(rec ? foundation::Lookup(OV_TEXT("rsMainCaption", "Orvane Lumilink(TM) - %s"), {rec->DisplayName})
                       : OV_TR("rsTransformationManager", "Orvane Lumilink(TM)"));
    selector_->setToolTip(rec ? SelectorHint(*rec) : QString());

    // Server and database: the import connection's once logged in, "Zentiq Real Time Online" in
    // Zentiq Online mode.
    const bool usesDatabase = rec && !rec->DoNotUseQCHarborDatabase;
    const bool online = settings_.UseWithZentiqOnline;
    QString serverText;
    QString databaseText;
    // Online mode wins over a login. Without either, both labels are left blank.
    if (rec && online) {
        databaseText = OV_TR("rsXQDatabaseName", "Zentiq Real Time Online");
    } else if (rec && rec->LoggedIn) {
        serverText = rec->QCHarborServerImport;
        databaseText = rec->QCHarborDatabaseImport;
    }
    server_->setText(serverText.isEmpty() ? QString()
                                          : foundation::Lookup(OV_TEXT("rsServerInfo", "Server - %s"), {serverText}));
    database_->setText(
        databaseText.isEmpty() ? QString() : foundation::Lookup(OV_TEXT("rsDatabaseInfo", "Database - %s"), {databaseText}));
    // The server label shows only for a Transformer that uses the database, outside online mode,
    // and when the product has no desktop database.
    server_->setVisible(usesDatabase && !online && !product_.HasDesktopDatabase());
    database_->setVisible(usesDatabase);
    Action(QStringLiteral("Action_Login"))->setVisible(usesDatabase && !online);
    Action(QStringLiteral("Action_Settings"))->setVisible(!registry_.Transformers().isEmpty());

    // The time pickers depend on the selected Transformer's StartEndIncludeTime, so both groups
    // are reapplied.
    ApplyDateGroup(beginGroup_);
    ApplyDateGroup(endGroup_);
}

// ---- window state -----------------------------------------------------------------------------

void TForm_Main::SetWindowState(TWindowState state)
{
    state_ = state;
    // Logs depend on a listed Transformer, so the list's emptiness is passed along with the state.
    const TCommandEnabling e = EnablingFor(state, silentWatching_, !registry_.Transformers().isEmpty());
    go_->setEnabled(e.Go);
    watch_->setEnabled(e.Watch);
    exit_->setEnabled(e.Exit);
    stop_->setEnabled(e.Stop);
    configure_->setEnabled(e.Configure);
    Action(QStringLiteral("Action_ConfigureTransformer"))->setEnabled(e.Configure);
    selector_->setEnabled(e.Selector);
    beginGroup_->setEnabled(e.DateControls);
    endGroup_->setEnabled(e.DateControls);
    Action(QStringLiteral("Action_Go"))->setEnabled(e.Go);
    Action(QStringLiteral("Action_Watch"))->setEnabled(e.Watch);
    Action(QStringLiteral("Action_Exit"))->setEnabled(e.Exit);
    Action(QStringLiteral("Action_Stop"))->setEnabled(e.Stop);
    // Delivery follows FileMenu rather than Go, so it stays usable while running; Deliver stops
    // the run first.
    delivery_->setEnabled(e.FileMenu);
    Action(QStringLiteral("Action_Delivery"))->setEnabled(e.FileMenu);
    Action(QStringLiteral("Action_DownloadDatabase"))->setEnabled(e.Downloads);
    Action(QStringLiteral("Action_DownloadLabSetup"))->setEnabled(e.Downloads);
    Action(QStringLiteral("Action_FindText"))->setEnabled(e.FindText);
    transformerMenu_->setEnabled(e.TransformerMenu);
    optionsMenu_->setEnabled(e.OptionsMenu);
    helpMenu_->setEnabled(e.HelpMenu);
    toolsMenu_->setEnabled(e.ToolsMenu);
    fileMenu_->setEnabled(e.FileMenu);
    logsMenu_->setEnabled(e.LogsMenu);
    // The menu bar entries follow their menus, so a disabled menu cannot be opened.
    for (QMenu* menu : {transformerMenu_, optionsMenu_, helpMenu_, toolsMenu_, fileMenu_, logsMenu_})
        menu->menuAction()->setEnabled(menu->isEnabled());
    if (state == TWindowState::Running) {
        // A 0..0 range shows the busy indicator for as long as the state is Running.
        progress_->setRange(0, 0);
    } else {
        progress_->setRange(0, 1);
        progress_->setValue(0);
    }
}

void TForm_Main::SetBusy(bool busy)
{
    if (busy) {
        SetWindowState(TWindowState::Running);
    } else if (!watching_) {
        SetWindowState(registry_.Transformers().isEmpty() ? TWindowState::Startup : TWindowState::Idle);
    }
}

// ---- notes ------------------------------------------------------------------------------------

void TForm_Main::AddNote(const QString& text)
{
    notes_->appendPlainText(text);
}

QString TForm_Main::LastNote() const
{
    const QTextBlock last = notes_->document()->lastBlock();
    // An empty document still has one empty block, so emptiness is checked to return a null
    // string.
    return notes_->document()->isEmpty() ? QString() : last.text();
}

void TForm_Main::AddError(const QString& text)
{
    errors_->appendPlainText(text);
}

void TForm_Main::TrimErrors()
{
    // Errors are trimmed by the same rule as the notes.
    TrimNotes(errors_);
}

void TForm_Main::ShowErrorsPage()
{
    pages_->setTabVisible(pages_->indexOf(errorsTab_), true);
    pages_->setCurrentWidget(errorsTab_);
}

void TForm_Main::RestoreMainWindow()
{
    // Unattended work must not pull the window up while the user is elsewhere: only a minimised
    // or hidden window comes back.
    if (isMinimized() || isHidden())
        RestoreWindow();
}

void TForm_Main::Beep()
{
    QApplication::beep();
}

void TForm_Main::StopProgress()
{
    progress_->setRange(0, 1);
    progress_->setValue(0);
}

bool TForm_Main::ErrorsPageVisible() const
{
    return pages_->isTabVisible(pages_->indexOf(errorsTab_));
}

void TForm_Main::ReplaceLastNote(const QString& text)
{
    if (notes_->document()->isEmpty()) {
        AddNote(text);
        return;
    }
    // The cursor selects the last block from its start to its end, and insertText replaces that
    // selection. Only the last line changes.
    QTextCursor cursor(notes_->document()->lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(text);
}

void TForm_Main::BeginCheck(bool silentWatching)
{
    BeginRun(silentWatching);
}

void TForm_Main::TrimNotes(QPlainTextEdit* page)
{
    const QStringList lines = page->toPlainText().split(QLatin1Char('\n'));
    // The Notes page is kept only in silent watching or while the cycle reprocesses; otherwise it
    // is cleared.
    const bool keep = silentWatching_ || (cycle_ && cycle_->IsReprocessing());
    // An empty page is passed as no lines, since splitting empty text gives one empty line.
    const QStringList kept = TrimmedNotes(page->document()->isEmpty() ? QStringList() : lines, keep);
    // When the page is kept and nothing was cut, it is left untouched. When it is not kept, the
    // empty result clears it; for example 5 lines give 0.
    if (kept.size() == lines.size() && keep)
        return;
    page->setPlainText(kept.join(QLatin1Char('\n')));
    // The cursor is moved to the end so later appended lines stay in view.
    page->moveCursor(QTextCursor::End);
}

void TForm_Main::BeginRun(bool silentWatching)
{
    pages_->setCurrentWidget(notesTab_);
    // Silent watching leaves the Errors page as it is across runs.
    if (!silentWatching)
        pages_->setTabVisible(pages_->indexOf(errorsTab_), false);
    TrimNotes(notes_);
    TrimNotes(errors_);
}

std::optional<QString> TForm_Main::ChooseInputFile(const QString& title, const QString& preset)
{
    // inputChooser_ replaces the dialogs when set; its first argument is true for a folder, and
    // nullopt means cancelled.
    if (inputChooser_)
        return inputChooser_(false, preset);
    const QString chosen = QFileDialog::getOpenFileName(this, title, preset);
    // The dialog returns an empty name when cancelled, which becomes nullopt.
    return chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen);
}

std::optional<QString> TForm_Main::ChooseInputFolder(const QString& title, const QString& preset)
{
    if (inputChooser_)
        return inputChooser_(true, preset);
    const QString chosen = foundation::ui::BrowseForFolder(this, preset, title);
    return chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen);
}

// ---- dates ------------------------------------------------------------------------------------

void TForm_Main::OnRadioChanged(QGroupBox* group)
{
    ApplyDateGroup(group);
    (group == beginGroup_ ? settings_.RgStartDateIndex : settings_.RgEndDateIndex) =
        std::max(0, Checked(group));
}

void TForm_Main::ApplyDateGroup(QGroupBox* group)
{
    QRadioButton* specific = Item(group, kSpecificDate);
    const bool on = specific->isChecked();
    // "Specific Date": the picker takes the caption's place.
    specific->setText(on ? QString() : specificDateCaption_);
    const transformer::TConduitRec* rec = SelectedTransformer();
    const bool withTime = rec && rec->StartEndIncludeTime;
    QDateEdit* date = group == beginGroup_ ? beginDate_ : endDate_;
    QTimeEdit* time = group == beginGroup_ ? beginTime_ : endTime_;
    date->setVisible(on);
    // The time picker shows only when the selected Transformer's range includes time.
    time->setVisible(on && withTime);
}

void TForm_Main::OnDateChanged(bool beginChanged)
{
    // setDate below fires dateChanged again, and the flag stops that second pass.
    if (adjustingDates_)
        return;
    QDate begin = beginDate_->date();
    QDate end = endDate_->date();
    // With a begin date of the 15th and the end set to the 10th, beginChanged is false, so the
    // begin date becomes the 10th too.
    if (!KeepDatesInOrder(begin, end, beginChanged))
        return;
    adjustingDates_ = true;
    beginDate_->setDate(begin);
    endDate_->setDate(end);
    adjustingDates_ = false;
    QGroupBox* moved = beginChanged ? endGroup_ : beginGroup_;
    // The beep marks a visible change only; a date moved behind "First/Last Point in File(s)"
    // moves silently.
    if (Item(moved, kSpecificDate)->isChecked())
        QApplication::beep();
}

void TForm_Main::SetStartDateDefault(int value)
{
    // The choice is stored in settings_, which OnClose saves; the begin picker is not changed now.
    settings_.StartDateDefault = value;
    Action(value == 1 ? QStringLiteral("Action_CurrentDate") : QStringLiteral("Action_FirstDayOfMonth"))
        ->setChecked(true);
}

std::optional<QDateTime> TForm_Main::RunStart() const
{
    // No value means the first point in the file(s).
    if (!Item(beginGroup_, kSpecificDate)->isChecked())
        return std::nullopt;
    const transformer::TConduitRec* rec = SelectedTransformer();
    // Without time the start is midnight and RunEnd's end is 23:59:59, so a date range covers
    // whole days.
    const QTime time = rec && rec->StartEndIncludeTime ? beginTime_->time() : QTime(0, 0, 0);
    return QDateTime(beginDate_->date(), time);
}

std::optional<QDateTime> TForm_Main::RunEnd() const
{
    if (!Item(endGroup_, kSpecificDate)->isChecked())
        return std::nullopt;
    const transformer::TConduitRec* rec = SelectedTransformer();
    const QTime time = rec && rec->StartEndIncludeTime ? endTime_->time() : QTime(23, 59, 59);
    return QDateTime(endDate_->date(), time);
}

// ---- commands ---------------------------------------------------------------------------------

void TForm_Main::Go()
{
    const transformer::TConduitRec* rec = SelectedTransformer();
    // Go does nothing outside Idle, without a selection, or when online mode still needs its
    // database.
    if (state_ != TWindowState::Idle || !rec || !ZentiqOnlineDatabaseReady())
        return;
    TRunRequest request;
    request.Mode = TRunMode::Manual;
    request.Start = RunStart();
    request.End = RunEnd();
    request.WatchFolderSilentMode = settings_.WatchFolderSilentMode;
    // Import into the QC database joins the program with the import component.
    request.ImportAvailable = importAvailable_;
    // The engine is given a local copy of the selected record, not the registry's own entry.
    const transformer::TConduitRec copy = *rec;
    run_->StartRun(SelectedIndex(), copy, request);
}

void TForm_Main::Configure()
{
    // A second Configure brings the open editor to the front instead of opening another.
    if (configForm_) {
        configForm_->raise();
        configForm_->activateWindow();
        return;
    }
    const int index = SelectedIndex();
    if (index < 0 || !configure_->isEnabled() || !ZentiqOnlineDatabaseReady())
        return;
    if (silentWatching_) {
        // The editor opens once the engine has paused (ConfigureRequested).
        cycle_->RequestConfigure(index, QString());
        return;
    }
    OpenConfigurationEditor(index);
}

bool TForm_Main::OpenConfigurationEditor(int index)
{
    const transformer::TConduitRec* rec = registry_.Transformer(index);
    if (!rec)
        return false;
    if (configForm_)
        return configForm_->Editor().TxmlFile() == rec->TxmlFile;

    transformer::TConfigEditorHooks hooks;
    hooks.MissingKeys = [this, index] {
        QList<transformer::TEditorMissingKey> keys;
        // Only the missing keys recorded for this Transformer's index are handed to the editor.
        for (const TMissingKey& key : endOfRun_->MissingKeys().Keys()) {
            if (key.TransformerIndex != index)
                continue;
            transformer::TEditorMissingKey entry{key.Tab, key.Key, key.Message, {}};
            for (const TTVData& detail : key.Details)
                entry.Details.append(detail.Text);
            keys.append(entry);
        }
        return keys;
    };
    hooks.RemoveMissingKeys = [this, index](const QString& tab, const std::optional<QString>& parent) {
        endOfRun_->MissingKeys().Remove(index, tab, parent);
    };
    hooks.ReloadBidirectionalDevice = [this, index] {
        const auto device = transformer::BidirectionalDeviceOf(registry_, index);
        if (!device)
            return;
        // Reaching the service may take its time-outs: the database thread sends the command.
        const int number = *device;
        const devices::TServiceEndpoint endpoint = devices::ServiceEndpoint();
        // The first lambda runs on the database thread; the second runs back on this window with
        // its result, and a failed send adds a note.
        dbWorker_->Post<bool>(
            this,
            [number, endpoint](delivery::TQcDatabase&) {
                return transformer::SendReloadTxml(number, endpoint);
            },
            [this, number](bool sent) {
                if (!sent)
                    AddNote(transformer::ReloadTxmlFailedNote(number));
            });
    };

    transformer::ui::TConfigurationFormOptions options;
    options.ViewConfig = settings_.ViewConfig;
    options.HelpFile = transformer::TransformerHelpFile(rec->HelpPath, foundation::Texts().LanguageCode());
    // A help path that names no existing file is cleared.
    if (!QFileInfo(options.HelpFile).isFile())
        options.HelpFile.clear();
    options.Editor.LotSource = rec->LoginLotSource;
    options.MissingGensRemain = [this] { return endOfRun_->MissingGens().AnyUnconfigured(); };
    options.PickDefaults = [](QWidget* parent, const QStringList& sections) {
        return foundation::ui::PickLoadDefaultsSection(parent, sections);
    };
    options.Prompter = configPrompter_;

    auto* form = new transformer::ui::TForm_Configuration(std::move(hooks), std::move(options), this);
    // When Open fails the form is deleted at once and the caller sees false.
    if (!form->Open(*rec)) {
        delete form;
        return false;
    }
    configForm_ = form;
    form->Closed = [this, index] { OnConfigurationEditorClosed(index); };
    form->showMaximized();
    return true;
}

void TForm_Main::OnConfigurationEditorClosed(int index)
{
    // deleteLater leaves the deletion to the event loop, outside the form's own Closed callback.
    if (configForm_)
        configForm_->deleteLater();
    configForm_ = nullptr;
    // The saved configuration changes what the list knows of the document (tabs, instruments).
    if (transformer::TConduitRec* listed = registry_.Transformer(index))
        listed->ApplySummary(transformer::ReadTxmlSummary(listed->TxmlFile));
    const std::optional<TRepeatRun> repeat = endOfRun_->ConfigurationEditorClosed();
    // While watching, or for a repeat of a non-manual run, the cycle decides what follows; it is
    // told whether a repeat is wanted.
    if (cycle_->IsWatching() || (repeat && repeat->Mode != TRunMode::Manual)) {
        cycle_->ConfigurationEditorClosed(repeat.has_value());
        return;
    }
    const transformer::TConduitRec* rec = repeat ? registry_.Transformer(repeat->TransformerIndex) : nullptr;
    // A manual repeat runs only when it exists, its Transformer is still listed and the window is
    // Idle.
    if (!rec || state_ != TWindowState::Idle)
        return;
    // The same input again, at once.
    TRunRequest request;
    request.Mode = TRunMode::Manual;
    request.Input = repeat->Input;
    // NeverAsk reuses the recorded input without asking for it again.
    request.NeverAsk = true;
    request.Start = RunStart();
    request.End = RunEnd();
    request.WatchFolderSilentMode = settings_.WatchFolderSilentMode;
    request.ImportAvailable = importAvailable_;
    const transformer::TConduitRec copy = *rec;
    run_->StartRun(repeat->TransformerIndex, copy, request);
}

void TForm_Main::Stop()
{
    if (!stop_->isEnabled())
        return;
    // While watching, Stop goes to the cycle; otherwise it goes to the engine, with false for
    // `watchingOn`.
    if (watching_)
        cycle_->Stop();
    else
        run_->Stop(false);
}

void TForm_Main::Watch()
{
    if (state_ != TWindowState::Idle || registry_.Transformers().isEmpty())
        return;
    // Settings are reapplied first, so the cycle starts with the current import availability and
    // settings.
    ApplyWatchSettings();
    cycle_->StartWatching();
}

void TForm_Main::Reprocess()
{
    if (!reprocess_->isEnabled() || !ZentiqOnlineDatabaseReady())
        return;
    cycle_->Reprocess();
}

void TForm_Main::Deliver()
{
    if (!fileMenu_->isEnabled() || !Action(QStringLiteral("Action_Delivery"))->isVisible())
        return;
    if (stop_->isEnabled()) {
        Stop();
        // A run stops in its own time: the command goes on only once nothing runs.
        if (stop_->isEnabled())
            return;
    }
    if (!ZentiqOnlineDatabaseReady())
        return;
    delivery::ui::TSyncContext context;
    context.Settings = [this] { return settings_; };
    context.Transformers = [this] { return registry_.Transformers(); };
    context.Prompter = prompter_;
    context.ImportAvailable = [this] { return importAvailable_; };
    // The settings window opens on its Internet Options page, its first.
    context.OpenSettings = [this] { OpenSettings(); };
    delivery::ui::TForm_Sync dialog(delivery::ui::TSyncMode::Transfer, context, this);
    dialog.exec();
    RefreshDeliveryControls();
    SetWindowState(state_);
}

void TForm_Main::OnWatchingChanged(bool on)
{
    watching_ = on;
    // Silent watching holds only while watching is on.
    silentWatching_ = on && cycle_->IsSilentWatching();
    if (on) {
        ShowTrayIcon();
        SetWindowState(TWindowState::Running);
    } else if (!run_->IsRunning()) {
        SetWindowState(registry_.Transformers().isEmpty() ? TWindowState::Startup : TWindowState::Idle);
        RemoveTrayIcon(true);
        if (unattendedExit_)
            QTimer::singleShot(0, this, [this] {
                if (!stop_->isEnabled())
                    close();
            });
    }
    if (tray_)
        tray_->setToolTip(THintWindow::HintLines(watching_, DeviceHintLines()).join(QLatin1Char('\n')));
    OnDeviceTrayChanged();
}

void TForm_Main::OnRunFinished(TRunOutcome)
{
    // While watching, the cycle keeps the window Running and the tray icon shown.
    if (!watching_) {
        SetWindowState(registry_.Transformers().isEmpty() ? TWindowState::Startup : TWindowState::Idle);
        RemoveTrayIcon(true);
    }
    if (unattendedExit_)
        QTimer::singleShot(0, this, [this] {
            if (!stop_->isEnabled())
                close();
        });
}

bool TForm_Main::ZentiqOnlineDatabaseReady()
{
    // The check passes when online mode is off or its database file exists.
    if (!settings_.UseWithZentiqOnline || QFileInfo::exists(transformer::OnlineDatabaseFile(programFolder_)))
        return true;
    // Yes opens the download window; the command itself is not carried out.
    if (Prompter().ConfirmYesNo(OV_TR("rsDownloadDatabaseForZentiqOnline",
                                      "You cannot use Zentiq Online before you download the database. "
                                      "Download the database now?")))
        QTimer::singleShot(0, this, [this] { OpenDownload(0); });
    return false;
}

void TForm_Main::SetUseWithZentiqOnline(bool on, bool fromRestore)
{
    QAction* toggle = Action(QStringLiteral("Action_UseWithZentiqOnline"));
    const QString current = transformer::OnlineDatabaseFile(programFolder_);
    const QString previous = transformer::PreviousOnlineDatabaseFile(programFolder_);
    // Turning online mode off with a current database sets the file aside as the previous one;
    // turning it on brings the previous one back when no current file exists.
    if (!on && QFileInfo::exists(current)) {
        if (!fromRestore &&
            !Prompter().ConfirmYesNo(OV_TR(
                "rsConfirmNotUseOnline", "You have already connected to Zentiq Online successfully.  Are you "
                                         "sure that you do not want to use with Zentiq Online?"))) {
            // The action's own toggle had already unchecked it, so it is checked again to match
            // the unchanged mode.
            toggle->setChecked(true);
            return;
        }
        // The older set-aside copy goes only once the current file can take its place.
        const QString spare = previous + QStringLiteral(".replacing");
        QFile::remove(spare);
        const bool hadPrevious = QFileInfo::exists(previous);
        // With both files present, the previous file becomes the ".replacing" spare, then the
        // current file becomes the previous one, then the spare is removed. If the second rename
        // fails, the spare is renamed back.
        if (hadPrevious && !QFile::rename(previous, spare)) {
            Prompter().ShowError(foundation::Lookup(OV_TEXT("rsCannotRename", "Cannot rename \"%s\"."), {previous}));
            toggle->setChecked(true);
            return;
        }
        if (!QFile::rename(current, previous)) {
            if (hadPrevious)
                QFile::rename(spare, previous);
            Prompter().ShowError(foundation::Lookup(OV_TEXT("rsCannotRename", "Cannot rename \"%s\"."), {current}));
            toggle->setChecked(true);
            return;
        }
        QFile::remove(spare);
    } else if (on && !QFileInfo::exists(current) && QFileInfo::exists(previous)) {
        QFile::rename(previous, current);
    }
    foundation::TINIManager ini(transformer::MainSettingsFile(programFolder_));
    // The mode is written at once, not at close, to the main settings file opened with Secret
    // access.
    ini.Access = foundation::FileAccess::Secret;
    ini.WriteBool(QStringLiteral("Main"), QStringLiteral("USE_WITH_ZENTIQ_ONLINE"), on);
    settings_.UseWithZentiqOnline = on;
    toggle->setChecked(on);
    qcLogin_->OnlineMode = on;
    // Logins are cleared because the connection depends on the mode.
    qcLogin_->ClearLogins();
    // Leaving online mode checks the import component again; online mode has no import.
    CheckImportComponent();
    RefreshOwnTexts();
}

// ---- database login and settings -------------------------------------------------------------

bool TForm_Main::OpenLogin()
{
    const int index = SelectedIndex();
    const transformer::TConduitRec* rec = SelectedTransformer();
    // No login exists for a Transformer without the database, nor in online mode.
    if (!rec || rec->DoNotUseQCHarborDatabase || settings_.UseWithZentiqOnline)
        return false;
    delivery::ui::TForm_DBLogin dialog(delivery::TLoginUse::Login, *qcLogin_, *dbWorker_, this);
    dialog.SetPrompter(prompter_);
    // A failed Prepare means no dialog is shown and false is returned.
    if (!dialog.Prepare(index))
        return false;
    const bool ok = dialog.exec() == QDialog::Accepted;
    RefreshSelectorDetails();
    return ok;
}

void TForm_Main::OpenSettings()
{
    delivery::ui::TSettingsContext context;
    context.ProgramFolder = programFolder_;
    context.Settings = &settings_;
    context.Login = qcLogin_.get();
    context.Worker = dbWorker_.get();
    context.Prompter = prompter_;
    // Saving the import selection passes its indexes on to UpdateBidirectionalDevice.
    context.ImportSelectionSaved = [this](const QList<int>& indexes) { UpdateBidirectionalDevice(indexes); };
    delivery::ui::TForm_Settings window(context, this);
    window.exec();
    RefreshSelectorDetails();
}

void TForm_Main::UpdateBidirectionalDevice(const QList<int>& indexes)
{
    const transformer::TConduitRec* rec =
        indexes.isEmpty() ? nullptr : registry_.Transformer(indexes.first());
    if (!rec || !rec->IsBidirectional())
        return;
    // Writing DevCfg and reaching the service (up to 2 seconds) happen in the database thread.
    const transformer::TConduitRec first = *rec;
    const delivery::TLoginValues values = delivery::ImportValues(first);
    const delivery::TDesktopDatabase desktop = qcLogin_->Desktop;
    const devices::TServiceEndpoint endpoint = devices::ServiceEndpoint();
    // RunAndWait blocks this thread until the worker is done, so the wait cursor covers the whole
    // update.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const delivery::TBidirectionalUpdate update = dbWorker_->RunAndWait<delivery::TBidirectionalUpdate>(
        [first, values, desktop, endpoint](delivery::TQcDatabase&) {
            return delivery::UpdateBidirectionalDevice(first, values, desktop, endpoint);
        });
    QApplication::restoreOverrideCursor();
    // A failure is shown as an error; any other non-empty note goes to the Notes page.
    if (update.Status == delivery::TBidirectionalUpdate::TStatus::Failed)
        Prompter().ShowError(update.Note());
    else if (!update.Note().isEmpty())
        AddNote(update.Note());
}

// ---- language ---------------------------------------------------------------------------------

bool TForm_Main::SelectLanguage(const QString& fileName)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The blanked "Specific Date" items get their captions back for the translation.
    Item(beginGroup_, kSpecificDate)->setText(specificDateCaption_);
    Item(endGroup_, kSpecificDate)->setText(specificDateCaption_);
    const bool ok = foundation::ui::SelectLanguage(fileName, this);
    if (ok) {
        // The translated caption is read back from the item, to be reused when ApplyDateGroup
        // restores it.
        specificDateCaption_ = Item(beginGroup_, kSpecificDate)->text();
        QApplication::setApplicationDisplayName(OV_TR("rsTransformationManager", "Orvane Lumilink(TM)"));
        RefreshOwnTexts();
        // The notes are cleared because the lines already written remain in the previous language.
        notes_->clear();
        for (QAction* action : languageGroup_->actions())
            action->setChecked(action->data().toString().compare(fileName, Qt::CaseInsensitive) == 0);
    }
    // The captions are blanked again whether or not the language changed.
    ApplyDateGroup(beginGroup_);
    ApplyDateGroup(endGroup_);
    QApplication::restoreOverrideCursor();
    return ok;
}

// ---- help -------------------------------------------------------------------------------------

void TForm_Main::OpenHelpContents()
{
    // Topic 0 opens the help file's contents.
    foundation::ui::OpenHelpTopic(foundation::Texts().HelpFile(), 0);
}

void TForm_Main::OpenReferenceGuide()
{
    const QString file = ReferenceGuideFile(programFolder_, OV_TR("REFERENCE_FILE_NAME", ""),
                                            foundation::Texts().LanguageCode());
    if (!file.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

void TForm_Main::ShowAbout()
{
    ShowAboutWindow(this, windowIcon());
}

// ---- tray -------------------------------------------------------------------------------------

// The service's executable beside this program (the packaged layout) or in the program folder;
// which one may be run with privileges is the service manager's choice.
bool TForm_Main::ServicePresent() const
{
    const QString beside = QFileInfo(foundation::ExecutablePath()).absolutePath();
    // The executable is looked for beside this program first, then in the program folder.
    return QFileInfo(QDir(beside).filePath(QStringLiteral("ovdamgrsvc"))).isFile() ||
           QFileInfo(QDir(programFolder_).filePath(QStringLiteral("ovdamgrsvc"))).isFile();
}

bool TForm_Main::TrayIconShown() const
{
    return tray_ && tray_->isVisible();
}

void TForm_Main::ShowTrayIcon()
{
    // Without a system tray no icon is made; tray_ stays null and every user checks for it.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // The icon is made once and then reused, shown and hidden.
    if (!tray_) {
        tray_ = new QSystemTrayIcon(windowIcon(), this);
        tray_->setObjectName(QStringLiteral("TrayIcon"));
        tray_->setContextMenu(trayMenu_);
        connect(tray_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { OnTrayActivated(int(reason)); });
    }
    tray_->setToolTip(THintWindow::HintLines(watching_, DeviceHintLines()).join(QLatin1Char('\n')));
    tray_->show();
}

void TForm_Main::RemoveTrayIcon(bool keepWhenServicePresent)
{
    // With `keepWhenServicePresent`, the icon stays as long as the service's executable exists.
    if (!tray_ || (keepWhenServicePresent && ServicePresent()))
        return;
    tray_->hide();
    hint_->hide();
    // A window hidden to the tray is restored when its icon goes, so the program never ends up out
    // of sight, unless the window is closing.
    if (isHidden() && !closing_)
        RestoreWindow();
}

void TForm_Main::OnTrayActivated(int reason)
{
    // A modal dialog of the program is open: the tray does nothing.
    if (QApplication::activeModalWidget())
        return;
    // A double click restores the window, a click toggles the hint, and the context menu closes
    // the hint.
    switch (QSystemTrayIcon::ActivationReason(reason)) {
    case QSystemTrayIcon::DoubleClick:
        hint_->hide();
        RestoreWindow();
        break;
    case QSystemTrayIcon::Trigger:
        // The tray of this desktop reports no hovering: a click shows the hint, a second closes it.
        if (hint_->isVisible())
            hint_->hide();
        else
            ShowHintAtCursor();
        break;
    case QSystemTrayIcon::Context:
        hint_->hide();
        break;
    default:
        break;
    }
}

void TForm_Main::ShowHintAtCursor()
{
    hint_->ShowAt(QCursor::pos(), watching_, DeviceHintLines());
}

void TForm_Main::UpdateTrayMenu()
{
    // A hidden window counts as minimised, so only Restore is enabled then.
    const bool minimised = isMinimized() || isHidden();
    Action(QStringLiteral("Action_TrayRestore"))->setEnabled(minimised);
    Action(QStringLiteral("Action_TrayMinimize"))->setEnabled(!minimised);
}

void TForm_Main::RestoreWindow()
{
    showNormal();
    raise();
    activateWindow();
}

void TForm_Main::MinimiseWindow()
{
    showMinimized();
}

void TForm_Main::RestoreFromSecondStart()
{
    RestoreWindow();
}

void TForm_Main::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The first activation after the first show runs the start steps once.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && firstShown_ && !firstActivated_)
        FirstActivation();
    // Minimised with the tray icon shown: the taskbar button goes, the tray brings the window back.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayIconShown())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized() && TrayIconShown())
                hide();
        });
}

// ---- exit -------------------------------------------------------------------------------------

void TForm_Main::RequestExit()
{
    close();
}

void TForm_Main::ExitUnattended()
{
    unattendedExit_ = true;
    // Once the exit has finished, only the flag is set.
    if (exitFinished_)
        return;
    close();
}

bool TForm_Main::CanClose()
{
    // The window cannot be closed between its first show and its first activation, except for an
    // unattended exit.
    if (!firstActivated_ && !unattendedExit_ && firstShown_)
        return false;
    // A Watched Folder check is picking its next input.
    if (cycle_ && cycle_->State() == TWatchState::Checking && !unattendedExit_)
        return false;
    // An enabled Stop means a run or watching is in progress.
    if (stop_->isEnabled()) {
        if (!unattendedExit_) {
            RestoreWindow();
            const QString question =
                watching_ ? OV_TR("rsConfirmExitWatching",
                                  "Are you sure that you want to exit while you are watching folders?")
                          : OV_TR("rsConfirmExitProcessing",
                                  "You are currently processing data, are you sure that you want to exit?");
            if (!Prompter().ConfirmYesNo(question))
                return false;
        }
        // Stop may end everything at once; if Stop stays enabled the close is refused.
        // OnRunFinished or OnWatchingChanged close the window later for an unattended exit.
        Stop();
        // The window stays until the stop has finished; the user exits again then (unattended:
        // the window closes by itself).
        if (stop_->isEnabled())
            return false;
    }
    return true;
}

void TForm_Main::OnClose()
{
    closing_ = true;
    endOfRun_->ForgetMissingConfiguration();
    if (const transformer::TConduitRec* rec = SelectedTransformer())
        settings_.LastTransformer = rec->DisplayName;
    else
        settings_.LastTransformer = selector_->currentText();
    settings_.RgStartDateIndex = std::max(0, Checked(beginGroup_));
    settings_.RgEndDateIndex = std::max(0, Checked(endGroup_));
    // A failed save only logs a warning; the close goes on.
    if (!transformer::SaveMainSettings(programFolder_, settings_))
        qWarning("ovctm: cannot write the main settings file");
    RemoveTrayIcon(false);
    hint_->hide();
    exitFinished_ = true;
    // ExitFinished runs after the close event has been accepted.
    QTimer::singleShot(0, this, &TForm_Main::ExitFinished);
}

void TForm_Main::closeEvent(QCloseEvent* event)
{
    // After OnClose, any later close event is accepted without asking.
    if (exitFinished_) {
        event->accept();
        return;
    }
    if (!CanClose()) {
        event->ignore();
        return;
    }
    OnClose();
    event->accept();
}

// ---- lookups ----------------------------------------------------------------------------------

QAction* TForm_Main::Action(const QString& objectName) const
{
    // findChild searches all descendants and returns null when no action has the name.
    return findChild<QAction*>(objectName);
}

QMenu* TForm_Main::Menu(const QString& objectName) const
{
    return findChild<QMenu*>(objectName);
}

} // namespace ov::engine::ui
