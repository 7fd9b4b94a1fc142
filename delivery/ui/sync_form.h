#pragma once
// TForm_Sync: the delivery dialog (window Form_Sync), opened modally by the main window.
//
// Modes: 0 Download Database, 1 Download Lab Setup / Code Lists, 2 the transfer of transformed data
// (upload in online mode, import otherwise), 3 Download Transformers, 4 Install From Disk. This
// program has modes 0 to 2; modes 3 and 4 come with the Transformer download.
//
// Modes 0 and 1 (online mode, delivery/download_run.h): the caption is the command's
// (TSyncContext::Caption without "&"); the top panel shows ZRT_WEB_URL with "Test Connect" and
// "Settings"; mode 1 adds the check boxes "Download Lab Setup" and "Download Code Lists" (both
// checked at open), each with the label "(Last download: %s)" (the stored date-time in the short
// format of the locale, nothing when none is stored); no item lists. Test Connect is enabled when
// the online settings are complete; Go in mode 0 when Test Connect is and LK_QCDAO does not exist,
// in mode 1 when Test Connect is, LK_QCDAO exists and a check box is checked. Go runs the download;
// its log lines go to the log, the import's progress to the progress bar (maximum 2 for the lab
// setup, 12 for the code lists), which then replaces the busy animation. After a new database the
// owner's DatabaseReplaced hook runs.
//
// Mode 2: the caption is the command's ("Upload Transformed Data" / "Import Transformed Data");
// a top panel with the server (ZRT_WEB_URL), "Test Connect" and "Settings"; the check list of
// items, one per output folder that exists and holds waiting files (delivery/upload_run.h
// DeliveryItems; "A / B" for Transformers sharing a folder; all checked at open; pop-up commands
// "Select All" and "Select None"); the waiting file names of the selected item; the read-only log;
// at the bottom "Go", "Close", a "Stop" shown only while busy, a busy animation and a progress bar.
//
// In import mode the server line is "Server - %s; Database - %s" with the import server and
// database of the selected item's first Transformer, or "Database - %s" with the QC product's name
// when its desktop database is used.
//
// Test Connect is enabled in online mode when the online settings are complete
// (OnlineSettingsComplete), in import mode when the import component is available; Go when Test
// Connect is and an item is checked.
//
// Online mode: Go runs UploadSelected (TUploadSelected) over the checked items; Test Connect sends
// "Check" and logs the interpreted answer (in diagnostic mode also the raw one unless it begins
// with "MC;"). Import mode (delivery/import_run.h): Go runs ImportSelected over the checked items
// and Test Connect TestImportConnections over all items, both in a thread of their own (the log
// lines come back in order); Stop ends the import in progress (its helper is killed). After an
// import run that added rejections, the information rsRejectionPopupAfterManualImport is shown.
// While either is busy: Test Connect, Settings and the lists are disabled, Go and Close are hidden,
// Stop is shown, the cursor shows "busy" and the window refuses to close (also by Escape). Stop
// cancels the request in progress. Nothing waits on the window's thread. After Go the items are
// built again (check marks kept for folders still listed). Settings opens the settings window
// through the owner's hook; afterwards the items, the server line and the enabling are refreshed.

#include "delivery/download_run.h"
#include "delivery/import_run.h"
#include "delivery/upload_run.h"
#include "foundation/prompter.h"
#include "transformer/conduit_rec.h"
#include "transformer/main_settings.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace ov::delivery::ui {

enum class TSyncMode {
    DownloadDatabase = 0,
    DownloadLabSetup = 1,
    Transfer = 2, // Upload (or Import) Transformed Data
    DownloadTransformers = 3,
    InstallFromDisk = 4,
};

// What the dialog gets from its owner.
struct TSyncContext
{
    // The current main settings, asked again after Settings.
    std::function<transformer::TMainSettings()> Settings;
    // The listed Transformers in selector order.
    std::function<QList<transformer::TConduitRec>()> Transformers;
    // Whether import into the QC database is available; false when not set.
    std::function<bool()> ImportAvailable;
    // The import helper; empty: beside this program (tests).
    QString ImportHostPath;
    // Opens the settings window on its Internet Options page; the Settings button is hidden
    // without it.
    std::function<void()> OpenSettings;
    // The online client's messages; the message dialog when not set.
    foundation::TPrompter* Prompter = nullptr;
    // Modes 0 and 1: the command's caption ("&" removed); the program folder (LK_QCDAO, ovctm.ini;
    // foundation::ProgramFolder() when empty); called after a download replaced LK_QCDAO.
    QString Caption;
    QString ProgramFolder;
    std::function<void()> DatabaseReplaced;
};

class TForm_Sync : public QDialog
{
    Q_OBJECT

public:
    // Modes 0 to 2 are offered by this program.
    TForm_Sync(TSyncMode mode, TSyncContext context, QWidget* parent = nullptr);
    ~TForm_Sync() override;

    TSyncMode Mode() const { return mode_; }
    bool Busy() const { return busy_; }

    // The commands, as the buttons run them.
    void Go();
    void Stop();
    void TestConnect();
    void OpenSettings();
    void SelectAll();
    void SelectNone();
    // Builds the items anew from the current Transformers (check marks kept).
    void RebuildItems();

    // The log's lines.
    QStringList LogLines() const;
    // The manual run (tests set its hook).
    TUploadSelected& Upload() { return *upload_; }

    QLabel* ServerLabel() const { return server_; }
    QPushButton* TestConnectButton() const { return testConnect_; }
    QPushButton* SettingsButton() const { return settingsButton_; }
    QListWidget* ItemsList() const { return items_; }
    QListWidget* FilesList() const { return files_; }
    QPlainTextEdit* LogView() const { return log_; }
    QPushButton* GoButton() const { return go_; }
    QPushButton* CloseButton() const { return close_; }
    QPushButton* StopButton() const { return stop_; }
    QProgressBar* BusyAnimation() const { return animation_; }
    QProgressBar* ProgressBar() const { return progress_; }
    QCheckBox* LabSetupBox() const { return labSetupBox_; }
    QCheckBox* CodeListsBox() const { return codeListsBox_; }
    QLabel* LastLabSetupLabel() const { return lastLabSetup_; }
    QLabel* LastCodeListLabel() const { return lastCodeList_; }

Q_SIGNALS:
    // Go has ended (`endedNormally`: not stopped and nothing failed).
    void RunFinished(bool endedNormally);

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class TLog;
    struct TImportWork;

    void Build();
    void ReadSettings();
    void Refresh();
    void ShowFiles();
    void SetRunning(bool busy);
    void AddLog(const QString& line);
    QList<TDeliveryItem> CheckedItems() const;
    bool ImportMode() const { return mode_ == TSyncMode::Transfer && !settings_.UseWithZentiqOnline; }
    bool DownloadMode() const
    {
        return mode_ == TSyncMode::DownloadDatabase || mode_ == TSyncMode::DownloadLabSetup;
    }
    QString Folder() const;
    void ShowLastDownloads();
    void ShowImportServer(int row);
    // Runs `work` with a session in a thread; `finished` on this thread afterwards.
    void
    StartImportWork(std::function<bool(TImportSession&, TDeliveryView&, const std::function<bool()>&)> work,
                    std::function<void(bool ok, qint64 rejections)> finished);

    TSyncMode mode_;
    TSyncContext context_;
    std::unique_ptr<foundation::TPrompter> dialogPrompter_;
    std::unique_ptr<TLog> logView_;
    std::unique_ptr<TUploadSelected> upload_;
    std::unique_ptr<TIECommunicate> check_;
    std::unique_ptr<TOnlineDownload> download_;
    std::shared_ptr<TImportWork> import_;
    transformer::TMainSettings settings_;
    TDesktopDatabase desktop_;
    QList<TDeliveryItem> itemList_;
    bool busy_ = false;
    bool filling_ = false;

    QLabel* server_ = nullptr;
    QPushButton* testConnect_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    QListWidget* items_ = nullptr;
    QListWidget* files_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QPushButton* go_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* stop_ = nullptr;
    QProgressBar* animation_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QWidget* lists_ = nullptr;
    QWidget* boxes_ = nullptr;
    QCheckBox* labSetupBox_ = nullptr;
    QCheckBox* codeListsBox_ = nullptr;
    QLabel* lastLabSetup_ = nullptr;
    QLabel* lastCodeList_ = nullptr;
};

} // namespace ov::delivery::ui
