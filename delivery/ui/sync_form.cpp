/*
 * Runs one delivery job in a dialog, chosen by the mode and the settings: transfer of waiting
 * items (upload to the online server, or import into a database), download of the online database,
 * or download of the lab setup and code lists. The constructor fills in missing context callbacks,
 * builds and translates the controls, then ReadSettings sets the title and server line and
 * RebuildItems fills the checklist. Refresh recomputes which buttons can be used after every
 * change. Go and TestConnect start a download, upload, connection check or threaded import
 * session. SetRunning(true) locks the dialog, and each job's completion path calls
 * SetRunning(false).
 */
#include "delivery/ui/sync_form.h"

#include "delivery/ie_communicate.h"
#include "delivery/online_settings.h"
#include "engine/watch_items.h"
#include "foundation/localisation.h"
#include "foundation/program_folder.h"
#include "foundation/str_funcs.h"
#include "foundation/ui/message_dialog.h"
#include "foundation/ui/translate_form.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace ov::delivery::ui {
namespace {

// Auto-default is off so Enter triggers only Go, which Build makes the default button.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

// Captions are menu texts such as "&Download Database". Removing '&' gives the window title
// "Download Database".
QString WithoutAccelerator(QString text)
{
    text.remove(QLatin1Char('&'));
    return text;
}

} // namespace

// The run's lines go to the dialog's log; its progress to the progress bar.
class TForm_Sync::TLog : public TDeliveryView
{
public:
    explicit TLog(TForm_Sync& form) : form_(form) {}
    void AddLog(const QString& line) override { form_.AddLog(line); }
    // A maximum of zero or less hides the bar. The upper bound is kept at least 1, because
    // setRange(0, 0) would turn the bar into Qt's busy indicator. In download modes, the animation
    // is visible only while busy and with no counted progress: SetProgress(3, 10) hides it, and
    // SetProgress(0, 0) brings it back during a run.
    void SetProgress(int position, int maximum) override
    {
        form_.progress_->setVisible(maximum > 0);
        form_.progress_->setRange(0, std::max(maximum, 1));
        form_.progress_->setValue(position);
        // In the download modes the import's progress bar takes the busy animation's place.
        if (form_.DownloadMode())
            form_.animation_->setVisible(form_.busy_ && maximum <= 0);
    }

private:
    TForm_Sync& form_;
};

TForm_Sync::TForm_Sync(TSyncMode mode, TSyncContext context, QWidget* parent)
    : QDialog(parent), mode_(mode), context_(std::move(context)), logView_(std::make_unique<TLog>(*this))
{
    setObjectName(QStringLiteral("Form_Sync"));
    // The caption is the command's (ReadSettings); this one is the designed text.
    setWindowTitle(OV_DESIGN_TEXT("Form_Sync_Form_Sync_Caption", "Upload Transformed Data"));
    // When the caller gave no prompter, the dialog creates one it owns and points
    // context_.Prompter at it. Every later use can then take context_.Prompter without checking
    // it.
    if (!context_.Prompter) {
        dialogPrompter_ = std::make_unique<foundation::ui::TDialogPrompter>(this);
        context_.Prompter = dialogPrompter_.get();
    }
    // Defaults are the main settings read with default switches, and an empty Transformer list.
    // ReadSettings, RebuildItems and the runs call both callbacks unconditionally.
    if (!context_.Settings)
        context_.Settings = [] { return transformer::ReadMainSettings(transformer::TSwitches{}); };
    if (!context_.Transformers)
        context_.Transformers = [] { return QList<transformer::TConduitRec>(); };
    // The upload reports through logView_, which the initializer list has already created.
    upload_ = std::make_unique<TUploadSelected>(*logView_);
    // After an upload, the items are rebuilt so the file list shows what is still waiting in each
    // folder.
    connect(upload_.get(), &TUploadSelected::Finished, this, [this](bool normal) {
        SetRunning(false);
        RebuildItems();
        Q_EMIT RunFinished(normal);
    });
    // The order matters. TranslateForm runs on the finished controls, then ReadSettings replaces
    // the translated designed title with the command's caption. RebuildItems needs settings_ and
    // desktop_, which ReadSettings sets.
    Build();
    foundation::ui::TranslateForm(this);
    ReadSettings();
    RebuildItems();
    resize(560, 520);
}

void TForm_Sync::Build()
{
    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("Panel_Top"));
    server_ = new QLabel(top);
    server_->setObjectName(QStringLiteral("Label_Server"));
    server_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Tagged so TranslateForm leaves the URL or server text untouched.
    foundation::ui::SetTag(server_, foundation::ui::kTagNoTranslate);
    testConnect_ = MakeButton(top, "Button_TestConnect",
                              OV_DESIGN_TEXT("Form_Sync_Button_TestConnect_Caption", "Test Connect"));
    settingsButton_ =
        MakeButton(top, "Button_Settings", OV_DESIGN_TEXT("Form_Sync_Button_Settings_Caption", "Settings"));
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addWidget(server_, 1);
    topLayout->addWidget(testConnect_);
    topLayout->addWidget(settingsButton_);

    items_ = new QListWidget(this);
    items_->setObjectName(QStringLiteral("CheckListBox_Items"));
    // The Select All and Select None actions added below become the list's right-click menu.
    items_->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* selectAll = new QAction(OV_DESIGN_TEXT("Form_Sync_Action_SelectAll_Caption", "Select All"), items_);
    selectAll->setObjectName(QStringLiteral("Action_SelectAll"));
    auto* selectNone =
        new QAction(OV_DESIGN_TEXT("Form_Sync_Action_SelectNone_Caption", "Select None"), items_);
    selectNone->setObjectName(QStringLiteral("Action_SelectNone"));
    items_->addAction(selectAll);
    items_->addAction(selectNone);
    files_ = new QListWidget(this);
    files_->setObjectName(QStringLiteral("ListBox_Files"));
    // The file list is display-only: it shows the waiting files of the current item.
    files_->setSelectionMode(QAbstractItemView::NoSelection);
    auto* lists = new QSplitter(Qt::Horizontal, this);
    lists->setObjectName(QStringLiteral("Splitter_Items"));
    lists->addWidget(items_);
    lists->addWidget(files_);
    lists_ = lists;

    boxes_ = new QWidget(this);
    boxes_->setObjectName(QStringLiteral("Panel_Downloads"));
    labSetupBox_ =
        new QCheckBox(OV_DESIGN_TEXT("Form_Sync_CheckBox_LabSetup_Caption", "Download Lab Setup"), boxes_);
    labSetupBox_->setObjectName(QStringLiteral("CheckBox_LabSetup"));
    codeListsBox_ =
        new QCheckBox(OV_DESIGN_TEXT("Form_Sync_CheckBox_CodeLists_Caption", "Download Code Lists"), boxes_);
    codeListsBox_->setObjectName(QStringLiteral("CheckBox_CodeLists"));
    lastLabSetup_ = new QLabel(boxes_);
    lastLabSetup_->setObjectName(QStringLiteral("Label_LastLabSetup"));
    foundation::ui::SetTag(lastLabSetup_, foundation::ui::kTagNoTranslate);
    lastCodeList_ = new QLabel(boxes_);
    lastCodeList_->setObjectName(QStringLiteral("Label_LastCodeList"));
    foundation::ui::SetTag(lastCodeList_, foundation::ui::kTagNoTranslate);
    labSetupBox_->setChecked(true);
    codeListsBox_->setChecked(true);
    auto* boxLayout = new QGridLayout(boxes_);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(labSetupBox_, 0, 0);
    boxLayout->addWidget(lastLabSetup_, 0, 1);
    boxLayout->addWidget(codeListsBox_, 1, 0);
    boxLayout->addWidget(lastCodeList_, 1, 1);
    boxLayout->setColumnStretch(1, 1);

    log_ = new QPlainTextEdit(this);
    log_->setObjectName(QStringLiteral("Memo_Log"));
    log_->setReadOnly(true);
    foundation::ui::SetTag(log_, foundation::ui::kTagNoTranslate);

    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("Panel_Bottom"));
    animation_ = new QProgressBar(bottom);
    animation_->setObjectName(QStringLiteral("ProgressBar_Busy"));
    animation_->setRange(0, 0); // a marker that runs to and fro
    animation_->setTextVisible(false);
    animation_->setMaximumWidth(120);
    animation_->setVisible(false);
    progress_ = new QProgressBar(bottom);
    progress_->setObjectName(QStringLiteral("ProgressBar_Progress"));
    progress_->setVisible(false);
    go_ = MakeButton(bottom, "Button_Go", OV_DESIGN_TEXT("Form_Sync_Button_Go_Caption", "Go"));
    go_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    go_->setDefault(true);
    close_ = MakeButton(bottom, "Button_Close", OV_DESIGN_TEXT("Form_Sync_Button_Close_Caption", "Close"));
    stop_ = MakeButton(bottom, "Button_Stop", OV_DESIGN_TEXT("Form_Sync_Button_Stop_Caption", "Stop"));
    stop_->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    stop_->setVisible(false);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addWidget(animation_);
    bottomLayout->addWidget(progress_, 1);
    bottomLayout->addStretch();
    bottomLayout->addWidget(go_);
    bottomLayout->addWidget(stop_);
    bottomLayout->addWidget(close_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(top);
    layout->addWidget(boxes_);
    layout->addWidget(lists, 2);
    layout->addWidget(log_, 3);
    layout->addWidget(bottom);

    connect(testConnect_, &QPushButton::clicked, this, &TForm_Sync::TestConnect);
    connect(settingsButton_, &QPushButton::clicked, this, &TForm_Sync::OpenSettings);
    connect(go_, &QPushButton::clicked, this, &TForm_Sync::Go);
    connect(stop_, &QPushButton::clicked, this, &TForm_Sync::Stop);
    connect(close_, &QPushButton::clicked, this, &TForm_Sync::reject);
    connect(selectAll, &QAction::triggered, this, &TForm_Sync::SelectAll);
    connect(selectNone, &QAction::triggered, this, &TForm_Sync::SelectNone);
    // filling_ suppresses Refresh during RebuildItems, which calls Refresh once at its end.
    connect(items_, &QListWidget::itemChanged, this, [this] {
        if (!filling_)
            Refresh();
    });
    connect(items_, &QListWidget::currentRowChanged, this, [this] { ShowFiles(); });
    connect(labSetupBox_, &QCheckBox::toggled, this, [this] { Refresh(); });
    connect(codeListsBox_, &QCheckBox::toggled, this, [this] { Refresh(); });
    // The settings button appears only when the caller supplied OpenSettings. The item lists
    // appear only in Transfer mode and the download boxes only in DownloadLabSetup, so
    // DownloadDatabase shows neither.
    settingsButton_->setVisible(bool(context_.OpenSettings));
    lists_->setVisible(mode_ == TSyncMode::Transfer);
    boxes_->setVisible(mode_ == TSyncMode::DownloadLabSetup);
}

void TForm_Sync::ReadSettings()
{
    // The settings are read again on every call, including after OpenSettings.
    settings_ = context_.Settings();
    const bool online = settings_.UseWithZentiqOnline;
    // The download modes use the caller's caption, or the main menu command's text when it is
    // empty. They always show the online URL, whatever UseWithZentiqOnline says.
    if (DownloadMode()) {
        QString caption = context_.Caption;
        if (caption.isEmpty())
            caption = mode_ == TSyncMode::DownloadDatabase
                          ? OV_DESIGN_TEXT("Form_Main_Action_DownloadDatabase_Caption", "&Download Database")
                          : OV_DESIGN_TEXT("Form_Main_Action_DownloadLabSetup_Caption",
                                           "Download &Lab Setup / Code Lists");
        setWindowTitle(WithoutAccelerator(caption));
        server_->setText(settings_.ZrtWebUrl);
        ShowLastDownloads();
        return;
    }
    setWindowTitle(WithoutAccelerator(online ? OV_TR("rsUploadTransformedData", "Upload Transformed Data")
                                             : OV_TR("rsImportTransformedData", "Import Transformed Data")));
    // The desktop database is looked up only for import. ShowImportServer prefers it to the
    // per-item server whenever it is present.
    if (!online)
        desktop_ = ImportEnvironmentOf(context_.Transformers(), settings_).Desktop;
    server_->setText(online ? settings_.ZrtWebUrl : QString());
}

QString TForm_Sync::Folder() const
{
    return context_.ProgramFolder.isEmpty() ? foundation::ProgramFolder() : context_.ProgramFolder;
}

void TForm_Sync::ShowLastDownloads()
{
    // An invalid date, meaning no download has been recorded, leaves the label empty.
    const auto text = [this](const char* key) {
        const QDateTime when = ReadLastDownload(Folder(), settings_, QLatin1String(key));
        if (!when.isValid())
            return QString();
        return foundation::FormatArgs(OV_TR("rsLastDownload", "(Last download: %s)"),
                                      {QLocale().toString(when, QLocale::ShortFormat)});
    };
    lastLabSetup_->setText(text(kLastDownloadLabSetupKey));
    lastCodeList_->setText(text(kLastDownloadCodeListKey));
}

void TForm_Sync::RebuildItems()
{
    // Check states are remembered by folder, so an item keeps its check even when its row moves,
    // and folders not seen before start checked. Example: if folder B was unchecked at row 1 and
    // is now at row 0, row 0 comes back unchecked.
    QHash<QString, bool> checked;
    for (int row = 0; row < items_->count() && row < itemList_.size(); ++row)
        checked.insert(itemList_[row].Folder, items_->item(row)->checkState() == Qt::Checked);
    const int current = items_->currentRow();
    itemList_ = DeliveryItems(context_.Transformers());
    filling_ = true;
    items_->clear();
    for (const TDeliveryItem& item : itemList_) {
        auto* row = new QListWidgetItem(item.Text, items_);
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        row->setCheckState(checked.value(item.Folder, true) ? Qt::Checked : Qt::Unchecked);
    }
    filling_ = false;
    // The previous current row is clamped into the new list. With current 5 and three items it
    // becomes row 2; with current -1 (none) it becomes row 0.
    if (items_->count() > 0)
        items_->setCurrentRow(std::clamp(current, 0, int(items_->count()) - 1));
    ShowFiles();
    Refresh();
}

void TForm_Sync::ShowFiles()
{
    files_->clear();
    const int row = items_->currentRow();
    // This runs before the range check, so the server line is also updated when no row is current.
    if (ImportMode())
        ShowImportServer(row);
    if (row < 0 || row >= itemList_.size())
        return;
    for (const engine::TWaitingItem& file : engine::ListWaitingItems(itemList_[row].Folder))
        files_->addItem(QFileInfo(file.Path).fileName());
}

void TForm_Sync::ShowImportServer(int row)
{
    // The import set of the selected item's first Transformer; the QC product's name as the
    // database when its desktop database is used.
    const QList<transformer::TConduitRec> listed = context_.Transformers();
    QString text;
    // When a desktop database is present, it is shown for every item as "Database - <product>".
    // Otherwise the text comes from the first Transformer of the selected item, and an item
    // without a usable index leaves the line empty.
    if (desktop_.Present()) {
        text = foundation::FormatArgs(OV_TR("rsDatabaseInfo", "Database - %s"), {desktop_.Product});
    } else if (row >= 0 && row < itemList_.size() && !itemList_[row].Indexes.isEmpty() &&
               itemList_[row].Indexes.first() < listed.size()) {
        const TLoginValues values = ImportValues(listed[itemList_[row].Indexes.first()]);
        text = foundation::FormatArgs(OV_TR("rsServerInfo", "Server - %s"), {values.Server}) +
               QStringLiteral("; ") +
               foundation::FormatArgs(OV_TR("rsDatabaseInfo", "Database - %s"), {values.Database});
    }
    server_->setText(text);
}

QList<TDeliveryItem> TForm_Sync::CheckedItems() const
{
    QList<TDeliveryItem> items = itemList_;
    // The copy takes each row's current check state. Entries beyond the shorter of the two lists
    // keep the Checked value that DeliveryItems gave them.
    for (int row = 0; row < items.size() && row < items_->count(); ++row)
        items[row].Checked = items_->item(row)->checkState() == Qt::Checked;
    return items;
}

void TForm_Sync::Refresh()
{
    // Import needs ImportAvailable to exist and return true. The other modes need complete online
    // settings.
    const bool canConnect = ImportMode() ? context_.ImportAvailable && context_.ImportAvailable()
                                         : OnlineSettingsComplete(OnlineSettingsFrom(settings_));
    bool canGo = false;
    if (DownloadMode()) {
        // Download Database is offered only while no local online database file exists. Lab Setup
        // / Code Lists needs that file and at least one of the two boxes checked.
        const bool exists = QFileInfo::exists(transformer::OnlineDatabaseFile(Folder()));
        canGo = mode_ == TSyncMode::DownloadDatabase
                    ? !exists
                    : exists && (labSetupBox_->isChecked() || codeListsBox_->isChecked());
    } else {
        // In the transfer modes, any one checked item enables Go; an empty list leaves it
        // disabled.
        for (const TDeliveryItem& item : CheckedItems())
            canGo = canGo || item.Checked;
    }
    testConnect_->setEnabled(!busy_ && canConnect);
    go_->setEnabled(!busy_ && canConnect && canGo);
}

void TForm_Sync::SetRunning(bool busy)
{
    busy_ = busy;
    settingsButton_->setEnabled(!busy);
    items_->setEnabled(!busy);
    files_->setEnabled(!busy);
    labSetupBox_->setEnabled(!busy);
    codeListsBox_->setEnabled(!busy);
    // Go and Close give way to Stop while busy, so the run ends only through Stop or its own
    // completion.
    go_->setVisible(!busy);
    close_->setVisible(!busy);
    stop_->setVisible(busy);
    animation_->setVisible(busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    // The counted progress bar is hidden at the end of every run, whatever it last showed.
    if (!busy)
        progress_->setVisible(false);
    Refresh();
}

void TForm_Sync::AddLog(const QString& line)
{
    log_->appendPlainText(line);
}

QStringList TForm_Sync::LogLines() const
{
    QString text = log_->toPlainText();
    // An empty log gives an empty list, not a list with one empty line.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// One import run of the dialog: its session and thread, shared with the thread.
struct TForm_Sync::TImportWork
{
    std::unique_ptr<TImportSession> Session;
    // The worker's stop check reads this flag, while Stop and the destructor set it from the
    // dialog's thread.
    std::atomic<bool> Stop{false};
    // A QPointer, because the thread deletes itself after finishing. The destructor then reads
    // null and does not wait.
    QPointer<QThread> Thread;
};

namespace {

// Log lines of the import's thread, handed to the dialog's thread in order.
class TQueuedLog : public TDeliveryView
{
public:
    explicit TQueuedLog(QPointer<QPlainTextEdit> log) : log_(std::move(log)) {}
    void AddLog(const QString& line) override
    {
        // Each line is posted as a queued call to the log widget's thread, in order. The captured
        // QPointer copy skips lines for a log that is deleted before delivery.
        QPointer<QPlainTextEdit> log = log_;
        QMetaObject::invokeMethod(
            log_.data(),
            [log, line] {
                if (log)
                    log->appendPlainText(line);
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<QPlainTextEdit> log_;
};

} // namespace

void TForm_Sync::StartImportWork(
    std::function<bool(TImportSession&, TDeliveryView&, const std::function<bool()>&)> work,
    std::function<void(bool ok, qint64 rejections)> finished)
{
    // The run is shared by import_ and by the thread's closure, so the session and the stop flag
    // live until both are released.
    auto run = std::make_shared<TImportWork>();
    TImportEnvironment env = ImportEnvironmentOf(context_.Transformers(), settings_);
    env.HostPath = context_.ImportHostPath;
    run->Session = std::make_unique<TImportSession>(env);
    import_ = run;
    auto log = std::make_shared<TQueuedLog>(QPointer<QPlainTextEdit>(log_));
    QPointer<TForm_Sync> self(this);
    // The thread runs work with the session, the queued log and a stop check, then posts the
    // outcome back. The posted call drops the outcome when the dialog is gone or import_ now holds
    // a different run, and otherwise clears import_ before calling finished.
    run->Thread = QThread::create([run, log, work, self, finished] {
        const bool ok = work(*run->Session, *log, [run] { return run->Stop.load(); });
        const qint64 rejections = run->Session->SessionRejections();
        QMetaObject::invokeMethod(
            self.data(),
            [self, run, ok, rejections, finished] {
                if (!self || self->import_ != run)
                    return;
                self->import_.reset();
                finished(ok, rejections);
            },
            Qt::QueuedConnection);
    });
    // The thread object deletes itself once it has finished, which nulls run->Thread.
    connect(run->Thread, &QThread::finished, run->Thread, &QObject::deleteLater);
    run->Thread->start();
}

TForm_Sync::~TForm_Sync()
{
    // The import's thread posts to this window: it ends first.
    if (import_) {
        // Setting the flag and cancelling the session let the work return soon. The wait then
        // keeps queued log lines and the result from reaching a destroyed window.
        import_->Stop = true;
        import_->Session->Cancel();
        if (QThread* thread = import_->Thread.data())
            thread->wait();
    }
}

void TForm_Sync::Go()
{
    // Refuses a call during a run or while Refresh has disabled Go, even when Go is invoked
    // directly.
    if (busy_ || !go_->isEnabled())
        return;
    log_->clear();
    SetRunning(true);
    if (DownloadMode()) {
        // A new download object is made for each run. Its Finished handler releases it and uses
        // deleteLater, because the object is still inside its own signal at that point.
        download_ = std::make_unique<TOnlineDownload>(settings_, Folder(), *logView_, context_.Prompter);
        connect(download_.get(), &TOnlineDownload::LastDownloadWritten, this,
                [this] { ShowLastDownloads(); });
        connect(download_.get(), &TOnlineDownload::DatabaseReplaced, this, [this] {
            if (context_.DatabaseReplaced)
                context_.DatabaseReplaced();
        });
        connect(download_.get(), &TOnlineDownload::Finished, this, [this](bool ok) {
            download_.release()->deleteLater();
            SetRunning(false);
            ShowLastDownloads();
            Q_EMIT RunFinished(ok);
        });
        const bool started =
            mode_ == TSyncMode::DownloadDatabase
                ? download_->StartDatabase()
                : download_->StartLabSetupCodeLists(labSetupBox_->isChecked(), codeListsBox_->isChecked());
        // When the download does not start, the object is dropped and the controls are unlocked
        // here; RunFinished is not emitted.
        if (!started) {
            download_.reset();
            SetRunning(false);
        }
        return;
    }
    if (ImportMode()) {
        // The checked items are copied into the worker's closure, so rebuilding the list during
        // the run does not affect the import.
        const QList<TDeliveryItem> items = CheckedItems();
        StartImportWork(
            [items](TImportSession& session, TDeliveryView& log, const std::function<bool()>& stop) {
                return ImportSelected(session, items, &log, stop);
            },
            [this](bool ok, qint64 rejections) {
                SetRunning(false);
                RebuildItems();
                if (rejections > 0)
                    (context_.Prompter ? context_.Prompter : dialogPrompter_.get())
                        ->ShowInformation(RejectionPopupText());
                Q_EMIT RunFinished(ok);
            });
        return;
    }
    // An upload that does not start unlocks the dialog at once; otherwise its Finished signal
    // does.
    if (!upload_->Start(settings_, context_.Transformers(), CheckedItems(), context_.Prompter))
        SetRunning(false);
}

void TForm_Sync::Stop()
{
    if (!busy_)
        return;
    // A running import is cancelled alone. Otherwise the download and the connection check are
    // stopped if present, and the upload, which always exists, is told to stop.
    if (import_) {
        import_->Stop = true;
        import_->Session->Cancel();
        return;
    }
    if (download_)
        download_->Stop();
    upload_->Stop();
    if (check_)
        check_->Cancel();
}

void TForm_Sync::TestConnect()
{
    if (busy_ || !testConnect_->isEnabled())
        return;
    SetRunning(true);
    if (ImportMode()) {
        // The connection test covers every item, checked or not, and its work ignores the stop
        // check.
        const QList<TDeliveryItem> items = itemList_;
        StartImportWork(
            [items](TImportSession& session, TDeliveryView& log, const std::function<bool()>&) {
                TestImportConnections(session, items, &log);
                return true;
            },
            [this](bool, qint64) { SetRunning(false); });
        return;
    }
    check_ = std::make_unique<TIECommunicate>(OnlineSettingsFrom(settings_), context_.Prompter);
    check_->Notes = [this](const QString& note) { AddLog(note); };
    const bool debug = settings_.DebugInternet;
    // Queued: a cancelled request answers at once, from inside Stop.
    connect(
        check_.get(), &TIECommunicate::Answered, this,
        [this, debug](const QString& answer) {
            // The reply is read as an answer to "Check". With DebugInternet set, the raw answer is
            // also logged unless it starts with "MC;".
            const TAnswer a = check_->InterpretAnswer(QStringLiteral("Check"), answer);
            AddLog(a.Message);
            if (debug && !answer.startsWith(QLatin1String("MC;")))
                AddLog(answer);
            // check_ is released and deleted later, because this handler runs on a signal from
            // that object.
            check_.release()->deleteLater();
            SetRunning(false);
        },
        Qt::QueuedConnection);
    check_->SendAction(QStringLiteral("Check"));
}

void TForm_Sync::OpenSettings()
{
    if (busy_ || !context_.OpenSettings)
        return;
    // Once the settings window returns, the settings and items are read again, so the title,
    // server line and button states follow the changes.
    context_.OpenSettings();
    ReadSettings();
    RebuildItems();
}

void TForm_Sync::SelectAll()
{
    if (busy_)
        return;
    // Each setCheckState emits itemChanged, so Refresh runs once per row.
    for (int row = 0; row < items_->count(); ++row)
        items_->item(row)->setCheckState(Qt::Checked);
}

void TForm_Sync::SelectNone()
{
    if (busy_)
        return;
    for (int row = 0; row < items_->count(); ++row)
        items_->item(row)->setCheckState(Qt::Unchecked);
}

void TForm_Sync::reject()
{
    // Close and Esc come through reject; during a run they are ignored, like the close event
    // below.
    if (busy_)
        return;
    QDialog::reject();
}

void TForm_Sync::closeEvent(QCloseEvent* event)
{
    if (busy_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace ov::delivery::ui
