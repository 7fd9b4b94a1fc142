#pragma once
// The downloads from the online server into the local online-mode database LK_QCDAO: the whole
// database (the delivery dialog's mode 0, `ovtool online download-db`) and the lab setup and code
// lists (mode 1, `ovtool online download`). GUI-free: the log lines and the progress go through
// TDeliveryView; everything runs on the owner's thread from its event loop, except the database
// work (checks, imports, compaction), which runs in a thread of its own so that Stop is seen.
//
// Database (StartDatabase): "Connecting to WEB server ...", Check (its message is logged), then
// "Downloading Database ..." of base URL + "WebConnect/scdb/LK_QCDAO.txt" (".fad" retry) into a
// hidden temporary file beside LK_QCDAO. The file must be a SQLite database that passes
// "PRAGMA quick_check" and holds the tables the imports write; only then is it renamed over
// LK_QCDAO ("Download completed successfully.", DatabaseReplaced). On any failure ("Cannot
// download database file." or "User Canceled.") the old LK_QCDAO stays exactly as it was.
//
// Lab setup and code lists (StartLabSetupCodeLists):
//   lab setup: "LabSetup" must answer FN with a plain file name (letters, digits, ".", "_", "-",
//   not "." or ".."; anything else fails the step before any further request); the file
//   base URL + "WebConnect/" + name (encoded) is fetched into the fixed temporary file
//   "_temp_LS_" of the program folder, "DeleteLabSetup" is sent with TempFile = the name, and the
//   file is imported (one transaction) and deleted.
//   code lists: "CodeList" must succeed; the eleven files (CodeListFileNames) are fetched in order
//   into "_temp_CL_1" ... "_temp_CL_11" (a failed download ends the step; the files fetched so far
//   stay until the next attempt deletes them), imported together in one transaction and deleted.
//   After each import that committed, LAST_DOWNLOAD_LABSETUP or LAST_DOWNLOAD_CODELIST is written
//   (LastDownloadSection); after both steps, when nothing failed and Stop was not pressed, the
//   database is compacted ("Compacting database ...").
// An import that does not commit (a file that does not load, a failed clear, a database error)
// logs "Import error." and fails the step; Stop logs "User Canceled." and rolls the import back.
// With VIEW_CONFIG the failure counters of a committed import follow as "--- Import debug ---"
// and "NAME: count" lines; in diagnostic mode (DEBUG_INTERNET) every raw answer that does not
// begin with "MC;" is logged too.

#include "delivery/code_list_import.h"
#include "delivery/ie_communicate.h"
#include "delivery/upload_run.h"
#include "foundation/prompter.h"
#include "transformer/main_settings.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace ov::delivery {

// The section of ovctm.ini that keeps the last-download dates of this server and database.
QString LastDownloadSection(const transformer::TMainSettings& settings);
inline constexpr char kLastDownloadLabSetupKey[] = "LAST_DOWNLOAD_LABSETUP";
inline constexpr char kLastDownloadCodeListKey[] = "LAST_DOWNLOAD_CODELIST";
// The stored date-time, invalid when none.
QDateTime ReadLastDownload(const QString& programFolder, const transformer::TMainSettings& settings,
                           const QString& key);

// The eleven code-list files after base URL + "WebConnect/Codelists/", in import order.
QStringList CodeListFileNames(const QString& server, const QString& database, const QString& language);

// A lab setup file name the server may announce.
bool IsPlainFileName(const QString& name);

inline constexpr char kLabSetupTempFile[] = "_temp_LS_";
inline constexpr char kCodeListTempPrefix[] = "_temp_CL_";

class TOnlineDownload : public QObject
{
    Q_OBJECT

public:
    TOnlineDownload(const transformer::TMainSettings& settings, QString programFolder, TDeliveryView& view,
                    foundation::TPrompter* prompter = nullptr, QObject* parent = nullptr);
    ~TOnlineDownload() override;

    // Each starts from the event loop; Finished follows once. False when a run is in progress.
    bool StartDatabase();
    bool StartLabSetupCodeLists(bool labSetup, bool codeLists);
    // Ends the run: the request in progress is cancelled, an import is rolled back.
    void Stop();
    bool Busy() const { return busy_; }
    bool StopRequested() const { return stop_ && *stop_; }

    // The clock of the last-download dates (now when not set).
    std::function<QDateTime()> Now;

Q_SIGNALS:
    // `ok`: every step succeeded and Stop was not pressed.
    void Finished(bool ok);
    // LK_QCDAO was replaced by a new download.
    void DatabaseReplaced();
    void LastDownloadWritten(const QString& key, const QDateTime& when);

private:
    bool Begin();
    void Finish(bool ok);
    void Log(const QString& line);
    void LogRaw(const QString& answer);
    void Ask(const QString& action, const QString& tempFile, std::function<void(const QString&)> next);
    void Download(const QString& url, const QString& destination, qint64 maxBytes,
                  std::function<void(bool)> next);
    void InThread(
        std::function<QVariant(const std::function<bool()>& stop, const std::function<void(int)>& progress)>
            work,
        std::function<void(const QVariant&)> next);
    void ReportImport(const TImportResult& result);
    void WriteLastDownload(const char* key);

    void LabSetupStep();
    void AfterLabSetup(bool ok);
    void CodeListStep();
    void DownloadCodeList(int n);
    void AfterCodeLists(bool ok);
    QString Temp(const QString& name) const;
    QStringList CodeListTemps() const;

    transformer::TMainSettings settings_;
    TOnlineSettings online_;
    QString folder_;
    TDeliveryView& view_;
    foundation::TPrompter* prompter_ = nullptr;
    std::unique_ptr<TIECommunicate> client_;
    std::shared_ptr<std::atomic_bool> stop_;
    QPointer<QThread> thread_;
    std::function<void(const QString&)> onAnswer_;
    std::function<void(bool)> onDownload_;
    bool busy_ = false;
    bool wantCodeLists_ = false;
    bool labSetupRan_ = false;
    bool codeListsRan_ = false;
    quint64 serial_ = 0;
    int progressMaximum_ = 0;
};

} // namespace ov::delivery
