#pragma once
// TForm_DAMgr: the "Data Acquisition Manager" window (window Form_DAMgr), the user's handle on the
// data acquisition service. The main window creates it hidden when it first shows and the service
// program is present, and runs its start steps at its first activation, so that the status
// refresh, the tray image and the lost-connection notices work whether the window is shown or not.
//
// Start steps (also when the window is shown): read the settings and the transmission-mode file,
// create `DeviceLogs`, load the device list (a damaged `DevCfg` gives a read-only grid), show the
// Exception log and watch `DeviceLogs`, ask the service's state (in a worker), and when it runs
// with devices start the refresh cycle (device_monitor.h).
//
// Nothing here waits on the window thread: status replies come from the asynchronous channel
// client, service control runs in a worker thread, Test Ping in a thread of its own. While a
// query or command is under way the window is busy: the device menu, the grid, the refresh
// spinner, the log tabs and "Close" are disabled, the settings and log panels hidden and "Please
// wait ..." shown in blue; closing is refused then.
//
// Closing (Close or the window frame) while editing asks rsSaveModified; when the close goes ahead
// `Panel_Grid_Height` and a changed `REFRESH_SERVICE_SECOND` are written and the window hides; the
// background refresh goes on.

#include "acquisition_manager/device_monitor.h"
#include "acquisition_manager/service_manager.h"
#include "acquisition_manager/transmission_modes.h"
#include "devices/device_sync.h"
#include "foundation/prompter.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QFileSystemWatcher;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;
class QThread;

namespace ov::devices {
class TServiceClient;
}

namespace ov::acquisition_manager::ui {

class TDeviceEditor;

// What the window needs of the main program. Empty functions give: no Transformers, not online,
// import not available, not watching, no mail, notices off.
struct TDAMgrHooks
{
    std::function<QList<devices::DeviceTransformer>()> Transformers;
    std::function<bool()> OnlineMode;
    std::function<bool()> ImportAvailable;
    std::function<bool()> Watching;
    // Whether a Transformer watches this folder now (Captured Files is refused then); gives the
    // Transformer's name.
    std::function<std::optional<QString>(const QString& folder)> WatchingFolder;
    std::function<void(const QString& subject, const QString& body)> SendMail;
    std::function<double()> ConnectionLostMinutes;
    // A bidirectional device without import settings: the import settings dialog opens.
    std::function<void(int device)> OpenImportSettings;
    bool UseLogLevel = false;
};

// The three tray images of the device states (image 1 all connected, 2 waiting, 3 attempting),
// drawn on the main window's icon; MainIcon gives `mainIcon`.
QIcon TrayIconFor(TrayImage image, const QIcon& mainIcon);

class TForm_DAMgr : public QMainWindow
{
    Q_OBJECT

public:
    explicit TForm_DAMgr(TDAMgrHooks hooks, QWidget* parent = nullptr);
    ~TForm_DAMgr() override;

    void SetPrompter(foundation::TPrompter* prompter) { prompter_ = prompter; }
    foundation::TPrompter& Prompter();
    // Replaces the service manager (tests; the pid-file or systemd manager by default).
    void SetServiceManager(std::shared_ptr<TServiceManager> manager) { manager_ = std::move(manager); }
    // The clock of the refresh cycle (tests); a steady clock by default.
    TDeviceMonitor& Monitor() { return monitor_; }

    // The start steps (hidden at the main window's first activation, and when shown).
    void RunStartSteps();
    // The menu entry: shows the window (restored, back on the screen) and runs the start steps.
    void ShowFromMenu();

    // The service's state as last asked; NotInstalled until known.
    ServiceState State() const { return state_; }
    bool Busy() const { return busy_; }
    bool Editing() const { return editing_; }
    // Whether the devices decide the tray (the service runs and devices exist).
    bool DevicesShown() const;
    TrayImage ShownTrayImage() const { return monitor_.ShownImage(); }
    QStringList TrayHintLines() const;

    // Commands, as the menus run them.
    void Add();
    void Modify();
    bool Save();
    void CancelEdit();
    void Delete();
    void LoadDefaults();
    void PingSettings();
    void Connect();
    void Disconnect();
    void ConnectAll();
    void DisconnectAll();
    void RefreshStatus();
    void InstallService();
    void UninstallService();
    void StartService();
    void StopService();

    int SelectedRow() const;
    void SelectRow(int row);
    const QList<TDeviceDisplay>& Devices() const { return monitor_.Devices(); }

    QTableWidget* Grid() const { return grid_; }
    TDeviceEditor* Editor() const { return editor_; }
    QAction* Action(const QString& objectName) const;
    QLabel* StatusLabel() const { return status_; }
    QTabWidget* LogTabs() const { return logTabs_; }
    QListWidget* ExceptionFiles() const { return exceptionFiles_; }
    QPlainTextEdit* ExceptionView() const { return exceptionView_; }
    QListWidget* DeviceLogFiles() const { return deviceFiles_; }
    QPlainTextEdit* DeviceLogView() const { return deviceView_; }
    QListWidget* CapturedFileList() const { return capturedFiles_; }
    QPlainTextEdit* CapturedFileView() const { return capturedView_; }

Q_SIGNALS:
    // The tray image or the tray hint lines may have changed.
    void TrayChanged();
    // A service query or command has finished (tests wait for it).
    void ServiceStateKnown();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildActions();
    void BuildWindow();
    void ReadSettings();
    void LoadDevices(int selectNumber = 0);
    void FillGrid();
    void UpdateGridStates();
    void ShowSelected();
    void UpdateMenus();
    void SetBusy(bool busy);
    void SetEditing(bool editing);
    void ShowServiceState();
    void QueryServiceState();
    void RunServiceCall(std::function<bool(TServiceManager&, QString*)> call, bool thenQuery = true);
    void ArmTimer();
    void OnTimer();
    void OnReply(const QByteArray& command, const QByteArray& reply);
    void OnRequestFailed(const QByteArray& command, const QString& reason);
    void SendCommand(const QByteArray& command);
    void ApplyCycleActivity();
    void ReloadLogLists();
    void ShowLogFile(QListWidget* list, QPlainTextEdit* view, const QString& folder, bool incremental);
    void OnLogsChanged();
    void ShowCapturedFile();
    void DeleteSelectedFiles();
    QString DeviceLogsFolder() const;
    QString SelectedDeviceLogFolder() const;
    QString SelectedCaptureFolder() const;
    const TDeviceDisplay* SelectedDevice() const;
    // The Connect refusals of a device (bidirectional devices); nothing when "T:" may go.
    std::optional<QString> ConnectRefusalFor(const TDeviceDisplay& device);
    // Deletes a device with its logs (asking first while captures wait); false when it stays.
    bool DeleteDeviceFor(int number);
    bool ConfirmClose();
    void WriteClosingSettings();

    TDAMgrHooks hooks_;
    foundation::TPrompter* prompter_ = nullptr;
    std::unique_ptr<foundation::TPrompter> dialogPrompter_;
    std::shared_ptr<TServiceManager> manager_;
    devices::TServiceClient* client_ = nullptr;
    TDeviceMonitor monitor_;
    QTimer timer_;
    TModeFile modes_;
    QList<devices::DeviceTransformer> transformers_;
    ServiceState state_ = ServiceState::NotInstalled;
    bool stateKnown_ = false;
    bool busy_ = false;
    bool editing_ = false;
    bool adding_ = false;
    bool readOnly_ = false;
    bool started_ = false;
    int refreshSeconds_ = 5;
    int storedRefreshSeconds_ = 5;
    bool compress_ = true;
    QString statusText_;
    QThread* worker_ = nullptr;
    int exceptionLines_ = 0;
    QString exceptionShown_;
    bool exceptionPending_ = false;

    QTableWidget* grid_ = nullptr;
    TDeviceEditor* editor_ = nullptr;
    QWidget* settingsPanel_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* info_ = nullptr;
    QSpinBox* refresh_ = nullptr;
    QPushButton* close_ = nullptr;
    QTabWidget* logTabs_ = nullptr;
    QListWidget* exceptionFiles_ = nullptr;
    QPlainTextEdit* exceptionView_ = nullptr;
    QListWidget* deviceFiles_ = nullptr;
    QPlainTextEdit* deviceView_ = nullptr;
    QListWidget* capturedFiles_ = nullptr;
    QPlainTextEdit* capturedView_ = nullptr;
    QMenu* deviceMenu_ = nullptr;
    QMenu* serviceMenu_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer logTimer_;
};

} // namespace ov::acquisition_manager::ui
