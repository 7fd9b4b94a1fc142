/*
 * Runs the main window of the acquisition manager: a grid of configured devices, an editor panel
 * for one device, tabs of log and captured files, and menus that control a background service and
 * the devices it runs. Service install, start, stop and state queries go through RunServiceCall on
 * a worker thread, whose finish handler updates state_, the menus and the tray. A TDeviceMonitor
 * decides when to post status commands: ArmTimer starts a single-shot timer from its next wake,
 * and OnTimer, OnReply and OnRequestFailed report back to it. The editing_, busy_ and readOnly_
 * flags, together with the service state, decide through UpdateMenus which actions are enabled.
 * Showing the window queues RunStartSteps, which reads settings, loads devices, watches the log
 * folder and queries the service; closing only hides the window.
 */
#include "acquisition_manager/ui/damgr_form.h"

#include "acquisition_manager/connect_refusal.h"
#include "acquisition_manager/device_delete.h"
#include "acquisition_manager/load_defaults.h"
#include "acquisition_manager/log_view.h"
#include "acquisition_manager/ui/device_editor.h"
#include "acquisition_manager/ui/ping_settings.h"
#include "devices/device_paths.h"
#include "devices/device_record.h"
#include "devices/device_save.h"
#include "devices/qc_condition.h"
#include "devices/service_client.h"
#include "foundation/ini_manager.h"
#include "foundation/ini_manager2.h"
#include "foundation/localisation.h"
#include "foundation/program_folder.h"
#include "foundation/ui/control_funcs.h"
#include "foundation/ui/load_defaults_picker.h"
#include "foundation/ui/message_dialog.h"
#include "foundation/ui/translate_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

namespace ov::acquisition_manager::ui {
namespace {

using foundation::ui::kTagNoTranslate;
using foundation::ui::SetTag;

// Grid column where the delegate draws the status circle; UpdateGridStates stores the circle
// colour under Qt::UserRole in this column.
constexpr int kConnectedColumn = 1;
// Settings sections: ReadSettings reads Main for the refresh period, MasterComm for the
// connect-attempt timeout and the form section for the grid height; WriteClosingSettings writes
// back only Main and the form section.
const QString kMainSection = QStringLiteral("Main");
const QString kMasterComm = QStringLiteral("MasterComm");
const QString kFormSection = QStringLiteral("TForm_DAMgr");

// Maps a circle colour to a QColor; any value not listed yields an invalid QColor, which
// TConnectedDelegate treats as "draw no circle".
QColor ColourOf(CircleColour c)
{
    switch (c) {
    case CircleColour::Red:
        return Qt::red;
    case CircleColour::Green:
        return QColor(0, 170, 0);
    case CircleColour::Yellow:
        return QColor(230, 200, 0);
    default:
        return {};
    }
}

// Draws the "Connected" column: a filled circle for a device that counts as connected, centred,
// radius half the row height less 2, outlined white on the selected row and black elsewhere.
class TConnectedDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paints the normal cell first and then the circle over it. For example, a 24 px row gives
    // radius 24/2-2 = 10; a 4 px row gives 0, which is raised to 1.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        // Set by UpdateGridStates from the device's circle colour.
        const QColor colour = index.data(Qt::UserRole).value<QColor>();
        if (!colour.isValid())
            return;
        const int radius = std::max(1, option.rect.height() / 2 - 2);
        // save and restore keep the antialiasing, pen and brush from carrying over into cells
        // painted after this one.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen((option.state & QStyle::State_Selected) ? Qt::white : Qt::black);
        painter->setBrush(colour);
        painter->drawEllipse(option.rect.center(), radius, radius);
        painter->restore();
    }
};

// The save checks' questions through the window's prompter.
class TSavePrompts : public devices::DeviceSavePrompts
{
public:
    // Holds only a reference, so the prompter must outlive this object; Save creates it on the
    // stack just for the validation call.
    explicit TSavePrompts(foundation::TPrompter& prompter) : prompter_(prompter) {}
    // Called by ValidateDeviceForSave when a check needs the user's answer; the message key,
    // format and arguments are translated before asking, and the yes/no reply is returned.
    bool Confirm(const devices::DeviceMessage& question) override
    {
        return prompter_.ConfirmYesNo(
            foundation::Lookup(foundation::TText{question.Key, question.Format}, question.Args));
    }

private:
    foundation::TPrompter& prompter_;
};

// Same translation as TSavePrompts::Confirm, for messages that are only shown.
QString MessageText(const devices::DeviceMessage& m)
{
    return foundation::Lookup(foundation::TText{m.Key, m.Format}, m.Args);
}

} // namespace

// MainIcon returns the window icon unchanged; every other image paints that icon into a
// transparent 32x32 pixmap and adds a coloured dot.
QIcon TrayIconFor(TrayImage image, const QIcon& mainIcon)
{
    if (image == TrayImage::MainIcon)
        return mainIcon;
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    mainIcon.paint(&p, QRect(0, 0, 32, 32));
    // Image1 is green and Image2 yellow, the same colours ColourOf uses for grid circles; any
    // other image is red.
    const QColor colour = image == TrayImage::Image1   ? QColor(0, 170, 0)
                          : image == TrayImage::Image2 ? QColor(230, 200, 0)
                                                       : QColor(Qt::red);
    p.setPen(Qt::black);
    p.setBrush(colour);
    // Radius 8 around (23,23) spans pixels 15 to 31, so the dot fills the bottom-right corner of
    // the icon.
    p.drawEllipse(QPoint(23, 23), 8, 8);
    p.end();
    return QIcon(pixmap);
}

// The steps run in order: the service manager and client first, then the monitor callbacks and
// timers, then actions before widgets, since BuildWindow looks actions up by object name;
// TranslateForm runs last so every named widget exists.
TForm_DAMgr::TForm_DAMgr(TDAMgrHooks hooks, QWidget* parent) : QMainWindow(parent), hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("Form_DAMgr"));
    setWindowFlag(Qt::Window);
    // Held as shared_ptr so a worker thread in RunServiceCall can keep its own copy alive while
    // the call runs.
    manager_ = std::shared_ptr<TServiceManager>(CreateServiceManager(DefaultServiceLocation()));
    client_ = new devices::TServiceClient(devices::ServiceEndpoint(), this);
    connect(client_, &devices::TServiceClient::ReplyReceived, this, &TForm_DAMgr::OnReply);
    connect(client_, &devices::TServiceClient::RequestFailed, this, &TForm_DAMgr::OnRequestFailed);
    // Connection-loss mails from the monitor are passed to the SendMail hook; with no hook set
    // they are dropped.
    monitor_.SetMailer([this](const QString& subject, const QString& body) {
        if (hooks_.SendMail)
            hooks_.SendMail(subject, body);
    });
    // The monitor asks for its notice delay each time; without the hook the delay is 0.0 minutes.
    monitor_.SetNoticeDelay(
        [this] { return hooks_.ConnectionLostMinutes ? hooks_.ConnectionLostMinutes() : 0.0; });
    // Single-shot: ArmTimer restarts it after each wake with the wait the monitor asks for.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TForm_DAMgr::OnTimer);
    // Every watcher signal restarts this 200 ms timer, so a burst of file changes leads to a
    // single OnLogsChanged call 200 ms after the last one.
    logTimer_.setSingleShot(true);
    logTimer_.setInterval(200);
    connect(&logTimer_, &QTimer::timeout, this, &TForm_DAMgr::OnLogsChanged);

    // Must precede BuildWindow: menu filling calls Action() by name, and Action returns null for a
    // name not created here.
    BuildActions();
    BuildWindow();
    setWindowTitle(OV_DESIGN_TEXT("Form_DAMgr_Form_DAMgr_Caption", "Data Acquisition Manager"));
    foundation::ui::TranslateForm(this);
    resize(1100, 760);
}

TForm_DAMgr::~TForm_DAMgr()
{
    // Stopping the timer first keeps OnTimer from posting new status commands during teardown.
    timer_.stop();
    // Service calls end within their own limits.
    if (worker_)
        worker_->wait();
}

// An injected prompter_ takes precedence; otherwise a dialog prompter owned by the window is
// created on first use and reused.
foundation::TPrompter& TForm_DAMgr::Prompter()
{
    if (prompter_)
        return *prompter_;
    if (!dialogPrompter_)
        dialogPrompter_ = std::make_unique<foundation::ui::TDialogPrompter>(this);
    return *dialogPrompter_;
}

void TForm_DAMgr::BuildActions()
{
    // One row per action: object name, caption and the slot to connect, where null leaves the
    // action unconnected here.
    struct Def
    {
        const char* Name;
        QString Caption;
        void (TForm_DAMgr::*Slot)();
    };
    // Abort and Disconnect share the Disconnect slot, which chooses the abort or the disconnect
    // question from the device's Attempting state.
    const Def defs[] = {
        {"Action_Add", OV_DESIGN_TEXT("Form_DAMgr_Action_Add_Caption", "&Add"), &TForm_DAMgr::Add},
        {"Action_Modify", OV_DESIGN_TEXT("Form_DAMgr_Action_Modify_Caption", "&Modify"),
         &TForm_DAMgr::Modify},
        {"Action_Delete", OV_DESIGN_TEXT("Form_DAMgr_Action_Delete_Caption", "&Delete"),
         &TForm_DAMgr::Delete},
        {"Action_Save", OV_DESIGN_TEXT("Form_DAMgr_Action_Save_Caption", "&Save"), nullptr},
        {"Action_Cancel", OV_DESIGN_TEXT("Form_DAMgr_Action_Cancel_Caption", "&Cancel"),
         &TForm_DAMgr::CancelEdit},
        {"Action_LoadDefaults", OV_DESIGN_TEXT("Form_DAMgr_Action_LoadDefaults_Caption", "Load Defaults"),
         &TForm_DAMgr::LoadDefaults},
        {"Action_PingSettings", OV_DESIGN_TEXT("Form_DAMgr_Action_PingSettings_Caption", "Ping Settings"),
         &TForm_DAMgr::PingSettings},
        {"Action_Connect", OV_DESIGN_TEXT("Form_DAMgr_Action_Connect_Caption", "C&onnect"),
         &TForm_DAMgr::Connect},
        {"Action_Disconnect", OV_DESIGN_TEXT("Form_DAMgr_Action_Disconnect_Caption", "D&isconnect"),
         &TForm_DAMgr::Disconnect},
        {"Action_Abort", OV_DESIGN_TEXT("Form_DAMgr_Action_Abort_Caption", "A&bort"),
         &TForm_DAMgr::Disconnect},
        {"Action_ConnectAll", OV_DESIGN_TEXT("Form_DAMgr_Action_ConnectAll_Caption", "Connect All Devices"),
         &TForm_DAMgr::ConnectAll},
        {"Action_DisconnectAll",
         OV_DESIGN_TEXT("Form_DAMgr_Action_DisconnectAll_Caption", "Disconnect All Devices"),
         &TForm_DAMgr::DisconnectAll},
        {"Action_RefreshStatus", OV_DESIGN_TEXT("Form_DAMgr_Action_RefreshStatus_Caption", "&Refresh Status"),
         &TForm_DAMgr::RefreshStatus},
        {"Action_InstallService",
         OV_DESIGN_TEXT("Form_DAMgr_Action_InstallService_Caption", "Install Service"),
         &TForm_DAMgr::InstallService},
        {"Action_UninstallService",
         OV_DESIGN_TEXT("Form_DAMgr_Action_UninstallService_Caption", "Uninstall Service"),
         &TForm_DAMgr::UninstallService},
        {"Action_StartService", OV_DESIGN_TEXT("Form_DAMgr_Action_StartService_Caption", "Start Service"),
         &TForm_DAMgr::StartService},
        {"Action_StopService", OV_DESIGN_TEXT("Form_DAMgr_Action_StopService_Caption", "Stop Service"),
         &TForm_DAMgr::StopService},
        {"Action_CheckForUpdates",
         OV_DESIGN_TEXT("Form_DAMgr_Action_CheckForUpdates_Caption", "Check for Updates"), nullptr},
    };
    // Each action becomes a direct child of the window, which is how Action() finds it later.
    for (const Def& def : defs) {
        auto* action = new QAction(def.Caption, this);
        action->setObjectName(QString::fromLatin1(def.Name));
        if (def.Slot)
            connect(action, &QAction::triggered, this, def.Slot);
    }
    // Save returns bool and so cannot fill the void member-pointer field in the table; the lambda
    // connects it and discards the result.
    connect(Action(QStringLiteral("Action_Save")), &QAction::triggered, this, [this] { Save(); });
    // The service update dialog is not part of this program yet.
    Action(QStringLiteral("Action_CheckForUpdates"))->setVisible(false);
}

// Searches direct children only and returns null for an unknown name; callers dereference the
// result at once, so every name used elsewhere must appear in BuildActions.
QAction* TForm_DAMgr::Action(const QString& objectName) const
{
    return findChild<QAction*>(objectName, Qt::FindDirectChildrenOnly);
}

void TForm_DAMgr::BuildWindow()
{
    deviceMenu_ = menuBar()->addMenu(OV_DESIGN_TEXT("Form_DAMgr_Menu_Device_Caption", "&Device"));
    deviceMenu_->setObjectName(QStringLiteral("Menu_Device"));
    // An empty string in this list stands for a menu separator.
    for (const char* name :
         {"Action_Add", "Action_Modify", "Action_Delete", "", "Action_Save", "Action_Cancel",
          "Action_LoadDefaults", "Action_PingSettings", "", "Action_Connect", "Action_Disconnect",
          "Action_Abort", "Action_ConnectAll", "Action_DisconnectAll", "", "Action_RefreshStatus"}) {
        if (!*name)
            deviceMenu_->addSeparator();
        else
            deviceMenu_->addAction(Action(QString::fromLatin1(name)));
    }
    serviceMenu_ = menuBar()->addMenu(OV_DESIGN_TEXT("Form_DAMgr_Menu_Service_Caption", "&Service"));
    serviceMenu_->setObjectName(QStringLiteral("Menu_Service"));
    for (const char* name : {"Action_InstallService", "Action_UninstallService", "Action_StartService",
                             "Action_StopService", "Action_CheckForUpdates"})
        serviceMenu_->addAction(Action(QString::fromLatin1(name)));

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Panel_Main"));
    auto* layout = new QVBoxLayout(central);
    auto* statusRow = new QHBoxLayout;
    status_ = new QLabel(central);
    status_->setObjectName(QStringLiteral("Label_Status"));
    SetTag(status_, kTagNoTranslate);
    info_ = new QLabel(OV_DESIGN_TEXT("Form_DAMgr_Label_Info_Caption", "Please wait ..."), central);
    info_->setObjectName(QStringLiteral("Label_Info"));
    info_->setStyleSheet(QStringLiteral("color: blue"));
    info_->setVisible(false);
    statusRow->addWidget(status_, 1);
    statusRow->addWidget(info_);
    layout->addLayout(statusRow);

    auto* splitter = new QSplitter(Qt::Vertical, central);
    splitter->setObjectName(QStringLiteral("Splitter_Main"));
    // Eight columns, in the same order as the texts FillGrid writes per row.
    grid_ = new QTableWidget(0, 8, splitter);
    grid_->setObjectName(QStringLiteral("StringGrid_Devices"));
    grid_->setHorizontalHeaderLabels({OV_DESIGN_TEXT("Form_DAMgr_StringGrid_Devices_0", "Device"),
                                      OV_DESIGN_TEXT("Form_DAMgr_StringGrid_Devices_1", "Connected"),
                                      OV_DESIGN_TEXT("Form_DAMgr_StringGrid_Devices_2", "Type"),
                                      OV_DESIGN_TEXT("Form_DAMgr_StringGrid_Devices_3", "Transformer"),
                                      OV_DESIGN_TEXT("Form_DAMgr_StringGrid_Devices_4", "IP"),
                                      OV_DESIGN_TEXT("Form_DAMgr_StringGrid_Devices_5", "Port"),
                                      OV_DESIGN_TEXT("Form_DAMgr_StringGrid_Devices_6", "Mode"),
                                      OV_DESIGN_TEXT("Form_DAMgr_StringGrid_Devices_7", "Directory")});
    // One row at a time: SelectedRow takes the row of the first selected item, which with row
    // selection is the selected row.
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->verticalHeader()->setVisible(false);
    grid_->horizontalHeader()->setStretchLastSection(true);
    grid_->setItemDelegateForColumn(kConnectedColumn, new TConnectedDelegate(grid_));
    grid_->setMouseTracking(true);
    // While editing, a selection change leaves the editor alone so an edit in progress is not
    // overwritten.
    connect(grid_, &QTableWidget::itemSelectionChanged, this, [this] {
        if (!editing_)
            ShowSelected();
    });

    auto* scroll = new QScrollArea(splitter);
    scroll->setObjectName(QStringLiteral("ScrollBox_Settings"));
    scroll->setWidgetResizable(true);
    editor_ = new TDeviceEditor(scroll);
    scroll->setWidget(editor_);
    // Kept so SetBusy can hide the whole editor panel during a service call.
    settingsPanel_ = scroll;

    auto* logs = new QWidget(splitter);
    logs->setObjectName(QStringLiteral("Panel_Logs"));
    auto* logsLayout = new QVBoxLayout(logs);
    logsLayout->setContentsMargins(0, 0, 0, 0);
    logTabs_ = new QTabWidget(logs);
    logTabs_->setObjectName(QStringLiteral("PageControl_Logs"));
    // Builds one tab: a file list on the left, at most 240 px wide with multi-selection for
    // deleting, and a read-only, non-wrapping text view on the right; the new widgets are returned
    // through the reference parameters.
    auto makeTab = [this](const char* name, const QString& caption, QListWidget*& list,
                          QPlainTextEdit*& view) {
        auto* page = new QWidget(logTabs_);
        page->setObjectName(QString::fromLatin1(name));
        auto* h = new QHBoxLayout(page);
        list = new QListWidget(page);
        list->setObjectName(QString::fromLatin1(name) + QStringLiteral("_Files"));
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setMaximumWidth(240);
        SetTag(list, kTagNoTranslate);
        view = new QPlainTextEdit(page);
        view->setObjectName(QString::fromLatin1(name) + QStringLiteral("_View"));
        view->setReadOnly(true);
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        SetTag(view, kTagNoTranslate);
        h->addWidget(list);
        h->addWidget(view, 1);
        logTabs_->addTab(page, caption);
    };
    // Tab order is fixed: 0 Exception, 1 Device Logs, 2 Captured Files; the select-all and delete
    // handlers index their list arrays by this order, and the tab handler below tests index 0.
    makeTab("TabSheet_Exception", OV_DESIGN_TEXT("Form_DAMgr_TabSheet_Exception_Caption", "Exception"),
            exceptionFiles_, exceptionView_);
    makeTab("TabSheet_DeviceLogs", OV_DESIGN_TEXT("Form_DAMgr_TabSheet_DeviceLogs_Caption", "Device Logs"),
            deviceFiles_, deviceView_);
    makeTab("TabSheet_CapturedFiles",
            OV_DESIGN_TEXT("Form_DAMgr_TabSheet_CapturedFiles_Caption", "Captured Files"), capturedFiles_,
            capturedView_);
    logsLayout->addWidget(logTabs_, 1);
    auto* logButtons = new QHBoxLayout;
    auto addButton = [&](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, logs);
        b->setObjectName(QString::fromLatin1(name));
        logButtons->addWidget(b);
        return b;
    };
    QPushButton* selectAll =
        addButton("BitBtn_SelectAll", OV_DESIGN_TEXT("Form_DAMgr_BitBtn_SelectAll_Caption", "Select All"));
    QPushButton* deleteSelected =
        addButton("BitBtn_DeleteSelected",
                  OV_DESIGN_TEXT("Form_DAMgr_BitBtn_DeleteSelected_Caption", "Delete Selected"));
    QPushButton* reload =
        addButton("BitBtn_Reload", OV_DESIGN_TEXT("Form_DAMgr_BitBtn_Reload_Caption", "Reload"));
    logButtons->addStretch(1);
    logsLayout->addLayout(logButtons);
    // Picks the list of the current tab by index, relying on the tab order above.
    connect(selectAll, &QPushButton::clicked, this, [this] {
        QListWidget* lists[] = {exceptionFiles_, deviceFiles_, capturedFiles_};
        lists[logTabs_->currentIndex()]->selectAll();
    });
    connect(deleteSelected, &QPushButton::clicked, this, &TForm_DAMgr::DeleteSelectedFiles);
    connect(reload, &QPushButton::clicked, this, &TForm_DAMgr::ReloadLogLists);
    // Exception files are read from the logs folder itself, device log files from the selected
    // device's subfolder.
    connect(exceptionFiles_, &QListWidget::currentRowChanged, this,
            [this] { ShowLogFile(exceptionFiles_, exceptionView_, DeviceLogsFolder(), false); });
    connect(deviceFiles_, &QListWidget::currentRowChanged, this,
            [this] { ShowLogFile(deviceFiles_, deviceView_, SelectedDeviceLogFolder(), false); });
    connect(capturedFiles_, &QListWidget::currentRowChanged, this, &TForm_DAMgr::ShowCapturedFile);
    // When new exception lines arrived while another tab was showing, ShowLogFile sets
    // exceptionPending_; coming back to tab 0 scrolls the view to the end once and clears the
    // flag.
    connect(logTabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 0 && exceptionPending_) {
            exceptionPending_ = false;
            exceptionView_->verticalScrollBar()->setValue(exceptionView_->verticalScrollBar()->maximum());
        }
    });

    splitter->addWidget(grid_);
    splitter->addWidget(scroll);
    splitter->addWidget(logs);
    layout->addWidget(splitter, 1);

    auto* bottom = new QHBoxLayout;
    auto* every =
        new QLabel(OV_DESIGN_TEXT("Form_DAMgr_Label_Refresh_Caption", "Refresh status every"), central);
    every->setObjectName(QStringLiteral("Label_Refresh"));
    refresh_ = new QSpinBox(central);
    refresh_->setObjectName(QStringLiteral("SpinEdit_Refresh"));
    // Same 1 to 3600 second bounds as the values ReadSettings reads for the refresh period.
    refresh_->setRange(1, 3600);
    auto* seconds = new QLabel(OV_DESIGN_TEXT("Form_DAMgr_Label_Seconds_Caption", "second(s)"), central);
    seconds->setObjectName(QStringLiteral("Label_Seconds"));
    close_ = new QPushButton(OV_DESIGN_TEXT("Form_DAMgr_BitBtn_Close_Caption", "Close"), central);
    close_->setObjectName(QStringLiteral("BitBtn_Close"));
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    // Each change goes straight to refreshSeconds_ and the monitor's settings; the value reaches
    // the settings file only at close, and only if it differs from the stored one.
    connect(refresh_, &QSpinBox::valueChanged, this, [this](int value) {
        refreshSeconds_ = value;
        TMonitorSettings s = monitor_.Settings();
        s.RefreshSeconds = value;
        monitor_.SetSettings(s);
    });
    bottom->addWidget(every);
    bottom->addWidget(refresh_);
    bottom->addWidget(seconds);
    bottom->addStretch(1);
    bottom->addWidget(close_);
    layout->addLayout(bottom);
    setCentralWidget(central);

    watcher_ = new QFileSystemWatcher(this);
    // Both directory and file changes only restart logTimer_; the work happens in OnLogsChanged.
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { logTimer_.start(); });
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { logTimer_.start(); });
}

// ---- start steps ------------------------------------------------------------------------------

void TForm_DAMgr::ReadSettings()
{
    // Reads the refresh period and connect-attempt timeout, whose trailing arguments match the
    // spin box's 1 to 3600 range and a 2 to 60 range, and copies both into the monitor settings.
    foundation::TINIManager2 ini(foundation::MainSettingsPath());
    storedRefreshSeconds_ =
        ini.ReadInteger(kMainSection, QStringLiteral("REFRESH_SERVICE_SECOND"), 5, 1, 3600);
    refreshSeconds_ = storedRefreshSeconds_;
    TMonitorSettings s = monitor_.Settings();
    s.RefreshSeconds = refreshSeconds_;
    s.DeviceConnectAttemptTimeOut =
        ini.ReadInteger(kMasterComm, QStringLiteral("DeviceConnectAttemptTimeOut"), 10, 2, 60);
    monitor_.SetSettings(s);
    compress_ = devices::CompressDeviceConfig(ini);
    // The grid's minimum height is the stored height capped at 144: a stored 300 gives 144, a
    // stored 80 gives 80.
    const int gridHeight = ini.ReadInteger(kFormSection, QStringLiteral("Panel_Grid_Height"), 144, 40, 2000);
    grid_->setMinimumHeight(std::min(gridHeight, 144));
    // Signals are blocked so setting the spin box does not run its valueChanged handler, which
    // would write the same value into the monitor again.
    refresh_->blockSignals(true);
    refresh_->setValue(refreshSeconds_);
    refresh_->blockSignals(false);
    // Modes and transformers must be loaded before LoadDevices: it passes the block mode count
    // when reading devices, and FillGrid uses transformers_ for the grid texts.
    modes_ = ReadModeFile(ModeFilePath(), foundation::Texts().LanguageCode());
    editor_->SetModes(modes_);
    editor_->SetUseLogLevel(hooks_.UseLogLevel);
    transformers_ = hooks_.Transformers ? hooks_.Transformers() : QList<devices::DeviceTransformer>();
    editor_->SetTransformers(transformers_);
    // The logs folder is created here so RunStartSteps can add it to the file watcher, which
    // cannot watch a folder that does not exist.
    devices::CreateDirectoryPath(DeviceLogsFolder());
}

// Runs on every non-spontaneous show, re-reading settings and reloading devices each time; it is
// skipped while editing or busy so showing the window again does not discard an edit or interfere
// with a service call.
void TForm_DAMgr::RunStartSteps()
{
    if (editing_ || busy_)
        return;
    started_ = true;
    ReadSettings();
    LoadDevices();
    logTabs_->setCurrentIndex(0);
    // Checked first so the same folder is not added to the watcher twice.
    if (!watcher_->directories().contains(DeviceLogsFolder()))
        watcher_->addPath(DeviceLogsFolder());
    ReloadLogLists();
    QueryServiceState();
}

// Restores a minimized window and pulls back a window lying mostly off the screen. For example, on
// a screen spanning x 0 to 1919, a window whose right edge is at 50 moves to x 0, and one whose
// left edge is at 1800 moves to 1919+1-200 = 1720; the same rules apply vertically.
void TForm_DAMgr::ShowFromMenu()
{
    if (isMinimized())
        showNormal();
    // A window lying off the screen comes back.
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect s = screen->availableGeometry();
        QRect g = frameGeometry();
        if (g.right() < s.left() + 100)
            g.moveLeft(0);
        else if (g.left() > s.right() - 200)
            g.moveLeft(s.width() - 200);
        if (g.bottom() < s.top() + 100)
            g.moveTop(0);
        else if (g.top() > s.bottom() - 200)
            g.moveTop(s.height() - 200);
        move(g.topLeft());
    }
    show();
    raise();
    activateWindow();
}

// Only shows the program asks for (not ones from the window system) start the steps, and a zero
// timer lets the window appear before the slower loading runs.
void TForm_DAMgr::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        QTimer::singleShot(0, this, &TForm_DAMgr::RunStartSteps);
}

// Reloads the devices from the configuration file and selects the device numbered selectNumber,
// falling back to the first row when no number matches; with equal numbers the last match wins.
// Save passes the saved device's number so it stays selected.
void TForm_DAMgr::LoadDevices(int selectNumber)
{
    const QString path = devices::DevCfgPath();
    const devices::DevCfgState fileState = devices::CheckDevCfg(path);
    // A damaged or unreadable file makes the list read-only: UpdateMenus then disables Add, Modify
    // and Delete, and those slots return early.
    readOnly_ = fileState == devices::DevCfgState::Damaged || fileState == devices::DevCfgState::Unreadable;
    QList<TDeviceDisplay> list;
    // Each record starts with a default display state; live connection state comes later from
    // status replies.
    for (const devices::DeviceRecord& r :
         devices::ReadManagerDevices(path, int(modes_.BlockModeList().size()))) {
        TDeviceDisplay d;
        d.Record = r;
        list.append(d);
    }
    monitor_.SetDevices(list);
    FillGrid();
    int row = 0;
    for (int i = 0; i < Devices().size(); ++i)
        if (Devices()[i].Record.Number == selectNumber)
            row = i;
    // An empty list gives -1, which SelectRow turns into a cleared selection.
    SelectRow(Devices().isEmpty() ? -1 : row);
    ShowSelected();
    ApplyCycleActivity();
    // Lets the tray refresh its image and hint for the new list.
    Q_EMIT TrayChanged();
}

// Existing cells are reused and only missing ones created; column 1 gets empty text because its
// content is the delegate's circle.
void TForm_DAMgr::FillGrid()
{
    grid_->setRowCount(int(Devices().size()));
    for (int row = 0; row < Devices().size(); ++row) {
        const devices::DeviceRecord& r = Devices()[row].Record;
        const QStringList texts{r.DeviceName,   QString(),   TypeText(r), TransformerText(r, transformers_),
                                AddressText(r), PortText(r), ModeText(r), r.CaptureDirectory};
        for (int col = 0; col < texts.size(); ++col) {
            auto* item = grid_->item(row, col);
            if (!item) {
                item = new QTableWidgetItem;
                grid_->setItem(row, col, item);
            }
            item->setText(texts[col]);
        }
    }
    // Tooltips, circle colours and menu states are refreshed after every refill.
    UpdateGridStates();
}

void TForm_DAMgr::UpdateGridStates()
{
    // Bounded by both the device list and the grid rows, so a mismatch between the two never
    // indexes past either one.
    for (int row = 0; row < Devices().size() && row < grid_->rowCount(); ++row) {
        const TDeviceDisplay& d = Devices()[row];
        const QColor colour = ColourOf(CircleFor(d));
        for (int col = 0; col < grid_->columnCount(); ++col)
            if (QTableWidgetItem* item = grid_->item(row, col))
                item->setToolTip(RowHint(d));
        // The delegate reads this colour; an invalid colour means no circle.
        if (QTableWidgetItem* item = grid_->item(row, kConnectedColumn))
            item->setData(Qt::UserRole, colour);
    }
    // The delegate reads the colour from item data, so the viewport is repainted to show the new
    // circles.
    grid_->viewport()->update();
    // Connection states decide which device actions are enabled, so the menus are refreshed with
    // them.
    UpdateMenus();
}

int TForm_DAMgr::SelectedRow() const
{
    const QList<QTableWidgetItem*> items = grid_->selectedItems();
    // -1 when nothing is selected.
    return items.isEmpty() ? -1 : items.first()->row();
}

void TForm_DAMgr::SelectRow(int row)
{
    // Any row outside the grid, including -1, clears the selection instead.
    if (row < 0 || row >= grid_->rowCount()) {
        grid_->clearSelection();
        return;
    }
    grid_->selectRow(row);
}

// Returns a pointer into the device list, or null when no row is selected or the row has no
// device; it is read at once by its callers rather than kept.
const TDeviceDisplay* TForm_DAMgr::SelectedDevice() const
{
    const int row = SelectedRow();
    return row >= 0 && row < Devices().size() ? &Devices()[row] : nullptr;
}

// Fills the editor with the selected device and, for each transmission mode, the settings stored
// under the section named by the device number; with no selection the editor shows a blank new
// device numbered from an empty list. The editor is always left in view mode.
void TForm_DAMgr::ShowSelected()
{
    if (const TDeviceDisplay* d = SelectedDevice()) {
        foundation::TINIManager2 store(devices::DevCfgPath());
        QList<devices::DevCfgValue> values;
        for (const TTransmissionMode& m : modes_.Modes)
            values += ModeSettingsOf(m, &store, QString::number(d->Record.Number));
        editor_->Load(d->Record, values);
    } else {
        editor_->LoadNew(devices::NextDeviceNumber({}));
    }
    editor_->SetEditing(false);
    // The device log and captured lists depend on the selection, so they are refilled here; the
    // check skips this while the log lists have not been built yet.
    if (deviceFiles_) {
        deviceFiles_->clear();
        deviceFiles_->addItems(LogFiles(SelectedDeviceLogFolder()));
        deviceView_->clear();
        capturedFiles_->clear();
        capturedFiles_->addItems(CapturedFiles(SelectedCaptureFolder()));
        capturedView_->clear();
    }
    UpdateMenus();
}

// ---- enabling and busy state -------------------------------------------------------------------

bool TForm_DAMgr::DevicesShown() const
{
    // Gates both the refresh cycle and the tray hint: there is nothing to poll while the service
    // is not running or there are no devices.
    return state_ == ServiceState::Running && !Devices().isEmpty();
}

QStringList TForm_DAMgr::TrayHintLines() const
{
    return DevicesShown() ? acquisition_manager::TrayHintLines(Devices()) : QStringList();
}

// browsing means neither editing nor busy. Modify and Delete are barred for a device that counts
// as connected. Connect needs a running service and an unconnected device, Disconnect a connected
// device that is not attempting, and Abort a device that is attempting.
void TForm_DAMgr::UpdateMenus()
{
    const TDeviceDisplay* d = SelectedDevice();
    const bool running = state_ == ServiceState::Running;
    const bool browsing = !editing_ && !busy_;
    const bool connected = d && d->CountsConnected();
    auto set = [this](const char* name, bool on) { Action(QString::fromLatin1(name))->setEnabled(on); };
    set("Action_Add", browsing && !readOnly_);
    set("Action_Modify", browsing && !readOnly_ && d && !connected);
    set("Action_Delete", browsing && !readOnly_ && d && !connected);
    set("Action_Save", editing_);
    set("Action_Cancel", editing_);
    set("Action_LoadDefaults", editing_);
    set("Action_PingSettings", editing_ && editor_->TcpDevice());
    // Load Defaults is hidden for a bidirectional transformer and when the defaults file for the
    // current language has no sections, and otherwise only enabled while editing.
    Action(QStringLiteral("Action_LoadDefaults"))
        ->setVisible(!editor_->BidirectionalTransformer() &&
                     !DefaultDevCfgSections(
                          DefaultDevCfgPath(foundation::ProgramFolder(), foundation::Texts().LanguageCode()))
                          .isEmpty());
    set("Action_Connect", browsing && running && d && !connected);
    set("Action_Disconnect", browsing && running && connected && !d->Attempting());
    set("Action_Abort", browsing && running && d && d->Attempting());
    set("Action_ConnectAll", browsing && running && !Devices().isEmpty());
    set("Action_DisconnectAll", browsing && running && !Devices().isEmpty());
    set("Action_RefreshStatus", browsing && running && !Devices().isEmpty());
    // Before the first state query finishes, stateKnown_ is false, so Install stays off; Uninstall
    // and Start need a stopped service, and Stop a running one.
    const bool serviceMenu = !editing_ && !busy_;
    const bool installed = stateKnown_ && state_ != ServiceState::NotInstalled;
    set("Action_InstallService", serviceMenu && stateKnown_ && !installed);
    set("Action_UninstallService", serviceMenu && installed && state_ == ServiceState::Stopped);
    set("Action_StartService", serviceMenu && installed && state_ == ServiceState::Stopped);
    set("Action_StopService", serviceMenu && state_ == ServiceState::Running);
}

// During a service call, the editor and log panels are hidden and the "Please wait" label shown;
// the grid stays disabled afterwards if an edit is still open.
void TForm_DAMgr::SetBusy(bool busy)
{
    busy_ = busy;
    deviceMenu_->setEnabled(!busy);
    grid_->setEnabled(!busy && !editing_);
    refresh_->setEnabled(!busy);
    logTabs_->setEnabled(!busy);
    close_->setEnabled(!busy);
    settingsPanel_->setVisible(!busy);
    logTabs_->parentWidget()->setVisible(!busy);
    info_->setVisible(busy);
    UpdateMenus();
}

// While editing, the grid and service menu are locked so the selection and service state cannot
// change under the edit, and ApplyCycleActivity pauses the refresh cycle.
void TForm_DAMgr::SetEditing(bool editing)
{
    editing_ = editing;
    editor_->SetEditing(editing);
    grid_->setEnabled(!editing && !busy_);
    serviceMenu_->setEnabled(!editing);
    ApplyCycleActivity();
    UpdateMenus();
}

// ---- service state and control ----------------------------------------------------------------

void TForm_DAMgr::ShowServiceState()
{
    // The plain text is kept in statusText_ so later "Unable to connect" suffixes are appended to
    // it fresh each time rather than stacked onto the label's current text.
    QString text;
    QString colour;
    switch (state_) {
    case ServiceState::Running:
        text = OV_TR("rsServiceIsRunning", "Service is running");
        colour = QStringLiteral("green");
        break;
    case ServiceState::Stopped:
        text = OV_TR("rsServiceIsNotStarted", "Service is Installed, but is not Started");
        colour = QStringLiteral("red");
        break;
    case ServiceState::NotInstalled:
        text = OV_TR("rsServiceIsNotInstalled", "Service is not installed");
        colour = QStringLiteral("blue");
        break;
    default:
        text = OV_TR("rsServiceIsChanging", "Service is starting or stopping");
        colour = QStringLiteral("blue");
        break;
    }
    statusText_ = text;
    status_->setText(text);
    status_->setStyleSheet(QStringLiteral("color: ") + colour);
}

// Runs one service call at a time: a request made while a worker exists is dropped. The call runs
// on a new thread with its own copy of the manager pointer and a shared Result; the state is read
// afterwards when thenQuery is set or no call is given, and otherwise Result keeps its initial
// state.
void TForm_DAMgr::RunServiceCall(std::function<bool(TServiceManager&, QString*)> call, bool thenQuery)
{
    if (worker_)
        return;
    SetBusy(true);
    struct Result
    {
        bool Ok = true;
        QString Error;
        ServiceState State = ServiceState::NotInstalled;
    };
    auto result = std::make_shared<Result>();
    std::shared_ptr<TServiceManager> manager = manager_;
    worker_ = QThread::create([manager, call, result, thenQuery] {
        if (call)
            result->Ok = call(*manager, &result->Error);
        if (thenQuery || !call)
            result->State = manager->State();
    });
    // Runs on the window's thread once the worker ends. worker_ is cleared first so the next call
    // can start; deleteLater is used because the thread object is still delivering this signal.
    connect(worker_, &QThread::finished, this, [this, result] {
        worker_->deleteLater();
        worker_ = nullptr;
        state_ = result->State;
        stateKnown_ = true;
        SetBusy(false);
        ShowServiceState();
        // The service's own error text, when present, follows the general message on a new line.
        if (!result->Ok)
            Prompter().ShowError(
                OV_TR("rsUnableToManageDAService",
                      "The requested action was not successful.  You may need to use the 'Run as "
                      "administrator' "
                      "option for Lumilink in order to perform this operation.") +
                (result->Error.isEmpty() ? QString() : QStringLiteral("\n") + result->Error));
        // For any state but Running the monitor is told the service stopped and the grid states
        // are redrawn.
        if (state_ != ServiceState::Running) {
            monitor_.ServiceStopped();
            UpdateGridStates();
        }
        ApplyCycleActivity();
        UpdateMenus();
        Q_EMIT TrayChanged();
        // Emitted after every service call, queries included.
        Q_EMIT ServiceStateKnown();
    });
    worker_->start();
}

void TForm_DAMgr::QueryServiceState()
{
    // An empty call makes the worker only read the service state.
    RunServiceCall({}, true);
}

void TForm_DAMgr::InstallService()
{
    // The service executable must exist before an install is attempted.
    if (!QFileInfo(DefaultServiceLocation().Executable).isFile()) {
        Prompter().ShowError(OV_TR("rsCouldNotFindServiceFile", "Could not find Service file."));
        return;
    }
    RunServiceCall([](TServiceManager& m, QString* error) { return m.Install(error); });
}

void TForm_DAMgr::UninstallService()
{
    if (!Prompter().ConfirmYesNo(
            OV_TR("rsConfirmUninstallService", "Are you sure that you want to uninstall Service?")))
        return;
    RunServiceCall([](TServiceManager& m, QString* error) { return m.Uninstall(error); });
}

void TForm_DAMgr::StartService()
{
    RunServiceCall([](TServiceManager& m, QString* error) { return m.Start(error); });
}

void TForm_DAMgr::StopService()
{
    if (!Prompter().ConfirmYesNo(
            OV_TR("rsConfirmStopService", "Are you sure that you want to stop Service?")))
        return;
    RunServiceCall([](TServiceManager& m, QString* error) { return m.Stop(error); });
}

// ---- refresh cycle ----------------------------------------------------------------------------

void TForm_DAMgr::ApplyCycleActivity()
{
    // The cycle runs only while devices are shown and no edit is open; on turning off with the
    // service not running, the monitor is told the service stopped. The timer is re-armed in every
    // case.
    const bool active = DevicesShown() && !editing_;
    if (active != monitor_.Active()) {
        monitor_.SetActive(active);
        if (!active && state_ != ServiceState::Running)
            monitor_.ServiceStopped();
    }
    ArmTimer();
}

void TForm_DAMgr::ArmTimer()
{
    // A negative wake means the monitor wants none, so the timer stops.
    const qint64 next = monitor_.NextWakeMs();
    if (next < 0) {
        timer_.stop();
        return;
    }
    // The monitor's clock is the steady clock unless a test gave another; the wait is what is left.
    timer_.start(int(std::clamp<qint64>(next - monitor_.NowMs(), 0, 3600 * 1000)));
}

void TForm_DAMgr::OnTimer()
{
    // Each wake yields one action: post a status command with the monitor's reply timeout, refresh
    // the tray, or report that a reply is missing.
    switch (monitor_.Wake()) {
    case TDeviceMonitor::Action::SendStatus:
        client_->PostCommand("S:0", monitor_.Settings().ReplyTimeoutMs());
        break;
    case TDeviceMonitor::Action::ShowTrayImage:
        Q_EMIT TrayChanged();
        break;
    case TDeviceMonitor::Action::ReplyMissing:
        status_->setText(statusText_ + QStringLiteral(" - ") +
                         OV_TR("rsCannotConnectToService", "Unable to connect to Service"));
        break;
    case TDeviceMonitor::Action::None:
        break;
    }
    ArmTimer();
}

// Manual refresh is ignored while the cycle is off; StatusSent runs before posting so the monitor
// accepts the reply in OnReply.
void TForm_DAMgr::RefreshStatus()
{
    if (!monitor_.Active())
        return;
    monitor_.StatusSent();
    client_->PostCommand("S:0", monitor_.Settings().ReplyTimeoutMs());
    ArmTimer();
}

void TForm_DAMgr::OnReply(const QByteArray& command, const QByteArray& reply)
{
    // Only status replies the monitor is waiting for are handled; other commands' replies and late
    // replies are ignored.
    if (command != "S:0" || !monitor_.AwaitingReply())
        return;
    const TDeviceMonitor::TReplyOutcome outcome = monitor_.OnStatusReply(reply);
    // A reply the monitor rejects shows the connection suffix; an accepted one restores the plain
    // status text and redraws the grid.
    if (!outcome.Ok) {
        status_->setText(statusText_ + QStringLiteral(" - ") +
                         OV_TR("rsCannotConnectToService", "Unable to connect to Service"));
    } else {
        status_->setText(statusText_);
        UpdateGridStates();
    }
    Q_EMIT TrayChanged();
    ArmTimer();
}

void TForm_DAMgr::OnRequestFailed(const QByteArray& command, const QString&)
{
    // Only a failed status request counts against the service connection.
    if (command != "S:0")
        return;
    monitor_.OnStatusFailed();
    status_->setText(statusText_ + QStringLiteral(" - ") +
                     OV_TR("rsCannotConnectToService", "Unable to connect to Service"));
    ArmTimer();
}

// Posts the command without a reply timeout and then tells the monitor. Anything after the
// two-character prefix is parsed as the device number: "T:12" gives Connect for 12, "P:0"
// Disconnect for 0; any prefix other than "T:" counts as Disconnect.
void TForm_DAMgr::SendCommand(const QByteArray& command)
{
    client_->PostCommand(command);
    const bool connect = command.startsWith("T:");
    monitor_.CommandSent(connect ? TDeviceMonitor::CommandKind::Connect
                                 : TDeviceMonitor::CommandKind::Disconnect,
                         command.mid(2).toInt());
    // Re-armed so any change to the monitor's next wake takes effect.
    ArmTimer();
}

// ---- device commands --------------------------------------------------------------------------

void TForm_DAMgr::Connect()
{
    const TDeviceDisplay* d = SelectedDevice();
    if (!d || state_ != ServiceState::Running)
        return;
    // No value allows the connection; an empty string means refused with the message already
    // handled; a non-empty string is shown here.
    if (const std::optional<QString> refusal = ConnectRefusalFor(*d)) {
        if (!refusal->isEmpty())
            Prompter().ShowError(*refusal);
        return;
    }
    SendCommand("T:" + QByteArray::number(d->Record.Number));
}

// Gathers the conditions for the refusal check, including whether any other device number is
// bidirectional and counts as connected.
std::optional<QString> TForm_DAMgr::ConnectRefusalFor(const TDeviceDisplay& device)
{
    ConnectConditions c;
    c.Bidirectional = device.Bidirectional();
    c.HasImportConnectionString = !device.Record.ImportConnectionString.isEmpty();
    c.OnlineMode = hooks_.OnlineMode && hooks_.OnlineMode();
    c.ImportAvailable = hooks_.ImportAvailable && hooks_.ImportAvailable();
    for (const TDeviceDisplay& other : Devices())
        if (other.Record.Number != device.Record.Number && other.Bidirectional() && other.CountsConnected())
            c.OtherBidirectionalConnected = true;
    c.MultiThreadsMarker = devices::MultiThreadsMarkerExists();
    const std::optional<devices::DeviceMessage> refusal = ConnectRefusal(c);
    if (!refusal)
        return std::nullopt;
    // This refusal shows its message, closes the window (which only hides it) and opens the import
    // settings for the device; the number is copied first so the hook does not read through device
    // after closing.
    if (refusal->Key == QLatin1String("rsBDDeviceImportNotConfigured")) {
        const int number = device.Record.Number;
        Prompter().ShowError(MessageText(*refusal));
        close();
        if (hooks_.OpenImportSettings)
            hooks_.OpenImportSettings(number);
        return QString();
    }
    return MessageText(*refusal);
}

// Asks first only when captures are pending. The placeholders are filled in order: the first %s
// with the device name (or the number without a selection), %d with the pending count, and a
// second %s, if present, with the folder where deleted captures go.
bool TForm_DAMgr::DeleteDeviceFor(int number)
{
    const QString logs = DeviceLogsFolder();
    // One timestamp serves both the question and DeleteDevice, so the folder named to the user is
    // the one the deletion uses.
    const QDateTime now = QDateTime::currentDateTime();
    if (const int pending = PendingCaptures(logs, number); pending > 0) {
        const foundation::TText question = PendingCapturesQuestion();
        QString text = foundation::Lookup(question.Key, question.Default);
        const TDeviceDisplay* d = SelectedDevice();
        text.replace(text.indexOf(QLatin1String("%s")), 2,
                     d ? d->Record.DeviceName : QString::number(number));
        text.replace(text.indexOf(QLatin1String("%d")), 2, QString::number(pending));
        if (const qsizetype at = text.indexOf(QLatin1String("%s")); at >= 0)
            text.replace(at, 2, DeletedCapturesFolder(logs, number, now));
        if (!Prompter().ConfirmYesNo(text))
            return false;
    }
    // Removes the device from the configuration file using the compression setting and timestamp;
    // an error is shown and the caller skips reloading.
    const DeviceDeleteResult result = DeleteDevice(devices::DevCfgPath(), logs, number, compress_, now);
    if (!result.Ok) {
        Prompter().ShowError(result.Error);
        return false;
    }
    return true;
}

// Serves both Disconnect and Abort: an attempting device gets the abort question, any other the
// disconnect question, and both send "P:" with the device number.
void TForm_DAMgr::Disconnect()
{
    const TDeviceDisplay* d = SelectedDevice();
    if (!d)
        return;
    const QString question =
        d->Attempting() ? foundation::Lookup(
                              OV_TEXT("rsConfirmAbortConnect",
                                      "Are you sure that you want to abort attempt to connect to device %s?"),
                              {d->Record.DeviceName})
                        : foundation::Lookup(OV_TEXT("rsConfirmDisconnectDevice",
                                                     "Are you sure that you want to disconnect device %s?"),
                                             {d->Record.DeviceName});
    if (!Prompter().ConfirmYesNo(question))
        return;
    SendCommand("P:" + QByteArray::number(d->Record.Number));
}

// The all-devices form of the connect command, with 0 in place of a device number; it asks for no
// confirmation.
void TForm_DAMgr::ConnectAll()
{
    SendCommand("T:0");
}

void TForm_DAMgr::DisconnectAll()
{
    if (!Prompter().ConfirmYesNo(
            OV_TR("rsConfirmDisconnectAllDevices", "Are you sure that you want to disconnect all devices?")))
        return;
    SendCommand("P:0");
}

// ---- editing ----------------------------------------------------------------------------------

void TForm_DAMgr::Add()
{
    // Next number is computed from all current records; adding_ tells Save there was no previous
    // device to warn about.
    if (editing_ || readOnly_)
        return;
    QList<devices::DeviceRecord> records;
    for (const TDeviceDisplay& d : Devices())
        records.append(d.Record);
    editor_->LoadNew(devices::NextDeviceNumber(records));
    adding_ = true;
    SetEditing(true);
    editor_->NameEdit()->setFocus();
}

void TForm_DAMgr::Modify()
{
    const TDeviceDisplay* d = SelectedDevice();
    // The editor already shows this device from ShowSelected, so only the editing mode changes.
    if (!d || editing_ || readOnly_ || d->CountsConnected())
        return;
    adding_ = false;
    SetEditing(true);
}

// ShowSelected reloads the stored device, dropping any unsaved changes in the editor.
void TForm_DAMgr::CancelEdit()
{
    if (!editing_)
        return;
    adding_ = false;
    SetEditing(false);
    ShowSelected();
}

// Validates, checks the QC condition, writes the record and reloads; returns false whenever the
// edit stays open, which ConfirmClose relies on.
bool TForm_DAMgr::Save()
{
    if (!editing_)
        return false;
    devices::DeviceEditState state = editor_->State();
    devices::DeviceSaveContext context;
    // The edited device is left out by number so it is not checked against its own stored record.
    for (const TDeviceDisplay& d : Devices())
        if (d.Record.Number != state.Number)
            context.Devices.append(d.Record);
    context.Transformers = transformers_;
    // A restriction applies only for a non-raw mode whose block index resolves to a mode.
    if (!state.Mode.Raw)
        if (const TTransmissionMode* mode = modes_.ModeAt(state.Mode.BlockListIndex))
            context.Restriction = mode->Restriction;
    TSavePrompts prompts(Prompter());
    // Validation may ask yes/no questions through TSavePrompts; on failure the editor focuses the
    // field it names.
    const devices::DeviceSaveCheck check = devices::ValidateDeviceForSave(state, context, prompts);
    if (!check.Ok) {
        if (check.Error)
            Prompter().ShowError(MessageText(*check.Error));
        if (QWidget* w = editor_->FocusFor(check.Field))
            w->setFocus();
        return false;
    }
    // The QC checks apply only when the condition text was edited: a non-empty condition must
    // parse, and an empty one is allowed.
    if (editor_->ConditionEdited()) {
        if (!state.QCCondition.isEmpty()) {
            const devices::TQCCondition condition = devices::TQCCondition::Create(state.QCCondition);
            if (!condition.IsValid()) {
                Prompter().ShowError(
                    foundation::Lookup(OV_TEXT("rsInvalidQCConditionText", "Invalid QC Condition: %s"),
                                       {condition.Error()->Text()}));
                return false;
            }
        }
        // The grid is locked while editing, so the selection is still the device being modified.
        const TDeviceDisplay* old = SelectedDevice();
        if (!adding_ && old &&
            (!old->Record.QCConditionSummary.isEmpty() || !old->Record.QCConditionLines.isEmpty()))
            Prompter().ShowWarning(
                OV_TR("rsQCConditionLinesRemoved",
                      "The QC condition was changed by hand: its condition lines and summary are "
                      "removed."));
    }
    const devices::DeviceSaveOutcome outcome = devices::SaveDeviceRecord(
        devices::DevCfgPath(), state, compress_, devices::MultiThreadsMarkerExists(), transformers_);
    if (!outcome.Saved) {
        Prompter().ShowError(foundation::Lookup(
            OV_TEXT("rsCouldNotSaveDevices", "Could not save the device file %s."), {devices::DevCfgPath()}));
        return false;
    }
    // A notice from the write is shown but does not stop the save.
    if (outcome.Write.Notice)
        Prompter().ShowInformation(MessageText(*outcome.Write.Notice));
    // editing_ is cleared before LoadDevices so its selection and menu updates behave as when
    // browsing, including the editor reload in ShowSelected; SetEditing(false) then re-enables the
    // grid and service menu and resumes the cycle.
    adding_ = false;
    editing_ = false;
    editor_->SetEditing(false);
    LoadDevices(state.Number);
    SetEditing(false);
    return true;
}

void TForm_DAMgr::Delete()
{
    const TDeviceDisplay* d = SelectedDevice();
    // Deleting a device that counts as connected is refused, matching the disabled Delete action.
    if (!d || editing_ || readOnly_ || d->CountsConnected())
        return;
    const int number = d->Record.Number;
    if (!Prompter().ConfirmYesNo(foundation::Lookup(
            OV_TEXT("rsConfirmDeleteDevice", "Are you sure that you want to delete device %s?"),
            {d->Record.DeviceName})))
        return;
    if (!DeleteDeviceFor(number))
        return;
    // After a deletion the first row is selected.
    LoadDevices();
}

void TForm_DAMgr::LoadDefaults()
{
    if (!editing_)
        return;
    // The picker returns an empty section on cancel; defaults are merged into a copy of the editor
    // state and loaded back only when LoadDefaultsInto succeeds.
    const QString path = DefaultDevCfgPath(foundation::ProgramFolder(), foundation::Texts().LanguageCode());
    const QString section = foundation::ui::PickLoadDefaultsSection(this, DefaultDevCfgSections(path));
    if (section.isEmpty())
        return;
    devices::DeviceEditState state = editor_->State();
    if (LoadDefaultsInto(state, path, section, modes_))
        editor_->LoadState(state);
}

// The dialog gets the input and output hosts with their current ping interval and threshold;
// values go back to the editor only on accept and are written to file by a later Save.
void TForm_DAMgr::PingSettings()
{
    if (!editing_ || !editor_->TcpDevice())
        return;
    const devices::DeviceEditState s = editor_->State();
    TForm_PingSettings dialog(s.InTcp.Host, {editor_->InPingInterval, editor_->InPingThreshold}, s.UseOutput,
                              s.OutTcp.Host, {editor_->OutPingInterval, editor_->OutPingThreshold},
                              Prompter(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    editor_->InPingInterval = dialog.In().Interval;
    editor_->InPingThreshold = dialog.In().Threshold;
    editor_->OutPingInterval = dialog.Out().Interval;
    editor_->OutPingThreshold = dialog.Out().Threshold;
}

// ---- logs -------------------------------------------------------------------------------------

QString TForm_DAMgr::DeviceLogsFolder() const
{
    // For example, device 7's logs sit in the DeviceLogs subfolder "7"; with no selection the
    // device folder is empty.
    return QDir(foundation::ProgramFolder()).filePath(QStringLiteral("DeviceLogs"));
}

QString TForm_DAMgr::SelectedDeviceLogFolder() const
{
    const TDeviceDisplay* d = SelectedDevice();
    return d ? QDir(DeviceLogsFolder()).filePath(QString::number(d->Record.Number)) : QString();
}

QString TForm_DAMgr::SelectedCaptureFolder() const
{
    const TDeviceDisplay* d = SelectedDevice();
    return d ? d->Record.CaptureDirectory : QString();
}

void TForm_DAMgr::ReloadLogLists()
{
    // The current exception file is remembered by name and chosen again after the refill.
    const QString current =
        exceptionFiles_->currentItem() ? exceptionFiles_->currentItem()->text() : QString();
    // Signals are blocked so clearing and refilling do not show files from a half-built list; the
    // clear leaves no current row, so restoring one afterwards emits currentRowChanged and shows
    // the file.
    exceptionFiles_->blockSignals(true);
    exceptionFiles_->clear();
    exceptionFiles_->addItems(LogFiles(DeviceLogsFolder()));
    exceptionFiles_->blockSignals(false);
    const QList<QListWidgetItem*> found = exceptionFiles_->findItems(current, Qt::MatchExactly);
    if (!found.isEmpty())
        exceptionFiles_->setCurrentItem(found.first());
    else if (exceptionFiles_->count() > 0)
        exceptionFiles_->setCurrentRow(0);
    // Device and captured lists are refilled without keeping their selection, and their views are
    // not cleared here.
    deviceFiles_->clear();
    deviceFiles_->addItems(LogFiles(SelectedDeviceLogFolder()));
    capturedFiles_->clear();
    capturedFiles_->addItems(CapturedFiles(SelectedCaptureFolder()));
}

void TForm_DAMgr::ShowLogFile(QListWidget* list, QPlainTextEdit* view, const QString& folder,
                              bool incremental)
{
    QListWidgetItem* item = list->currentItem();
    if (!item) {
        view->clear();
        return;
    }
    const QString path = QDir(folder).filePath(item->text());
    if (list == exceptionFiles_) {
        if (!incremental || exceptionShown_ != path) {
            const QStringList lines = RenderLogFile(path);
            // A closing "\n " line ends every rendering; the append path strips it before adding
            // lines.
            view->setPlainText(lines.join(QLatin1Char('\n')) + QStringLiteral("\n "));
            exceptionLines_ = int(lines.size());
            exceptionShown_ = path;
        } else if (const QStringList all = RenderLogFile(path); all.size() < exceptionLines_) {
            // The file was replaced or cut: shown whole again.
            exceptionLines_ = 0;
            exceptionShown_.clear();
            ShowLogFile(list, view, folder, false);
            return;
        } else {
            const QStringList lines = all.mid(exceptionLines_);
            if (!lines.isEmpty()) {
                // Drop the closing blank line, add what is new and close again.
                QString text = view->toPlainText();
                if (text.endsWith(QStringLiteral("\n ")))
                    text.chop(2);
                view->setPlainText(text + QLatin1Char('\n') + lines.join(QLatin1Char('\n')) +
                                   QStringLiteral("\n "));
                exceptionLines_ += int(lines.size());
                if (logTabs_->currentIndex() != 0)
                    exceptionPending_ = true;
            }
        }
        // Watching the shown exception file lets appended lines arrive through OnLogsChanged.
        if (!watcher_->files().contains(path))
            watcher_->addPath(path);
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        return;
    }
    view->setPlainText(RenderLogFile(path).join(QLatin1Char('\n')) + QStringLiteral("\n "));
}

// Runs 200 ms after the last watcher signal. When today's log is still the first file in both the
// folder and the list, it is selected (which shows it through the row signal) or, if already
// selected, updated incrementally; any other change reloads all lists.
void TForm_DAMgr::OnLogsChanged()
{
    const QStringList files = LogFiles(DeviceLogsFolder());
    const bool todaysFirst = !files.isEmpty() && IsTodaysLogFile(files.first(), QDate::currentDate());
    if (todaysFirst && exceptionFiles_->count() > 0 && exceptionFiles_->item(0)->text() == files.first()) {
        if (exceptionFiles_->currentRow() != 0)
            exceptionFiles_->setCurrentRow(0);
        else
            ShowLogFile(exceptionFiles_, exceptionView_, DeviceLogsFolder(), true);
    } else {
        ReloadLogLists();
    }
    // The folder is added back whenever the watcher no longer lists it.
    if (!watcher_->directories().contains(DeviceLogsFolder()))
        watcher_->addPath(DeviceLogsFolder());
}

void TForm_DAMgr::ShowCapturedFile()
{
    QListWidgetItem* item = capturedFiles_->currentItem();
    if (!item) {
        capturedView_->clear();
        return;
    }
    const TDeviceDisplay* d = SelectedDevice();
    // Viewing is refused while a transformer watches this device's capture directory; the hook
    // returns that transformer's name.
    if (d && hooks_.WatchingFolder) {
        if (const std::optional<QString> watcher = hooks_.WatchingFolder(d->Record.CaptureDirectory)) {
            Prompter().ShowError(
                foundation::Lookup(OV_TEXT("rsWatchingCapturedFiles",
                                           "You may not view captured files while the transformer %s is "
                                           "watching the destination directory of this device."),
                                   {*watcher}));
            return;
        }
    }
    foundation::ui::ShowFileInMemo(QDir(SelectedCaptureFolder()).filePath(item->text()), capturedView_, true);
}

void TForm_DAMgr::DeleteSelectedFiles()
{
    // The current tab index picks both the list and its folder, relying on the fixed tab order.
    QListWidget* lists[] = {exceptionFiles_, deviceFiles_, capturedFiles_};
    const QString folders[] = {DeviceLogsFolder(), SelectedDeviceLogFolder(), SelectedCaptureFolder()};
    const int tab = logTabs_->currentIndex();
    const QList<QListWidgetItem*> selected = lists[tab]->selectedItems();
    if (selected.isEmpty())
        return;
    const QString question =
        selected.size() == 1
            ? foundation::Lookup(OV_TEXT("rsConfirmDeleteFile", "Delete file %s?"),
                                 {selected.first()->text()})
            : foundation::Lookup(OV_TEXT("rsConfirmDeleteFiles", "Delete %s selected files?"),
                                 {QString::number(selected.size())});
    if (!Prompter().ConfirmYesNo(question))
        return;
    // A failed removal is reported for that file and the rest are still tried; the lists are
    // reloaded afterwards.
    for (QListWidgetItem* item : selected) {
        if (!QFile::remove(QDir(folders[tab]).filePath(item->text())))
            Prompter().ShowError(foundation::Lookup(
                OV_TEXT("rsFileNotDeleted", "File %s was not deleted since it is in use by the Service."),
                {item->text()}));
    }
    ReloadLogLists();
}

// ---- closing ----------------------------------------------------------------------------------

bool TForm_DAMgr::ConfirmClose()
{
    // A disabled Close button means a service call is running, so closing is refused.
    if (!close_->isEnabled())
        return false;
    if (editing_) {
        // A reply of 6 saves first and keeps the window open if the save fails, 7 drops the edit,
        // and any other reply keeps the window open.
        switch (Prompter().ConfirmYesNoCancel(
            OV_TR("rsSaveModified", "You have made changes.  Would you like to save your changes?"))) {
        case 6:
            if (!Save())
                return false;
            break;
        case 7:
            CancelEdit();
            break;
        default:
            return false;
        }
    }
    return true;
}

void TForm_DAMgr::WriteClosingSettings()
{
    // The grid height is written on every close; the refresh period only when changed, and
    // storedRefreshSeconds_ is updated so the next close skips it.
    foundation::TINIManager ini(foundation::MainSettingsPath());
    ini.Access = foundation::FileAccess::Secret;
    ini.WriteInteger(kFormSection, QStringLiteral("Panel_Grid_Height"), grid_->height());
    if (refreshSeconds_ != storedRefreshSeconds_) {
        ini.WriteInteger(kMainSection, QStringLiteral("REFRESH_SERVICE_SECOND"), refreshSeconds_);
        storedRefreshSeconds_ = refreshSeconds_;
    }
}

void TForm_DAMgr::closeEvent(QCloseEvent* event)
{
    // Both outcomes ignore the event, so the window is never destroyed here.
    if (!ConfirmClose()) {
        event->ignore();
        return;
    }
    WriteClosingSettings();
    // The window only hides: the background refresh goes on.
    event->ignore();
    hide();
    // Re-arms the monitor's timer, since the cycle state does not depend on the window being
    // visible.
    ApplyCycleActivity();
}

} // namespace ov::acquisition_manager::ui
