#pragma once
// The import of transformed files into the QC database: ImportFile and the runs built on it (the
// delivery dialog's Go and Test Connect in import mode, `ovtool import file`, the automatic import
// after a Watched Folder run).
//
// TImportSession holds what one run needs: its own import helper (delivery/import_host.h, started
// at the first call and again after a crash or time-out), the shared QC database connection of the
// run's thread, and the session rejection count. Its calls block; they belong to one thread (a
// worker for the windows and the Watched Folder cycle) and Cancel may be called from any thread.
//
// ImportFile(index, file, log, automatic):
//   1. a file that is gone: true;  2. not ImportConfigured: "Import Database or Import Settings
//   have not been configured correctly.", false;  3. "Importing NAME ...";  4. not standard:
//   "Invalid file.", moved into Imported_Files ("Cannot move file." when that fails);
//   5. the shared connection (form A) or "Unable to connect to Import database.";  6. the
//   rejections of this file before;  7. the import options into ImportExportSetting ("Import error
//   - Cannot update import settings.");  8. the component with form B: a fresh delivery id is
//   journaled for the file before the call (`.import_journal` in the output folder) and given to
//   the component when it records deliveries; a failure logs "Import error. - DLL - " and the
//   reason (the passwords, if they appear, replaced by "***");  9./10. the rejections after, the
//   session count, the purge of old rejections;  11. "Import completed successfully[ with N
//   rejection log]. (Database: ...)" in the log and the transformation log; the file is journaled
//   as imported (delivery/delivery_journal.h);  13. moved into Imported_Files, then forgotten by the
//   journals; "Cannot move file." (also in the transformation log) otherwise.
//
// Never twice: before a folder's files are imported (SettleFolder), files journaled as imported are
// moved without importing them again; a file whose import was under way when the program or the
// helper died is settled with the component (ov_import_delivered): recorded means imported, so it
// is moved; not recorded means imported anew. A component that cannot tell is asked nothing: the
// file is imported again and the log says it may be a duplicate.
//
// In diagnostic mode (DEBUG_INTERNET) each component call writes `lk_debug_tmp.txt` in the program
// folder afresh, mode 0640, with the connection string's password replaced by "***".

#include "delivery/connection_forms.h"
#include "delivery/delivered_files.h"
#include "delivery/import_host.h"
#include "delivery/import_settings.h"
#include "delivery/qc_database.h"
#include "delivery/upload_run.h"
#include "transformer/conduit_rec.h"
#include "transformer/main_settings.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace ov::delivery {

inline constexpr char kImportJournalName[] = ".import_journal";
inline constexpr char kDiagnosticFileName[] = "lk_debug_tmp.txt";

// What a run knows of its surroundings; copied into the run's thread.
struct TImportEnvironment
{
    QList<transformer::TConduitRec> Listed;
    transformer::TMainSettings Main;
    TDesktopDatabase Desktop;
    QString InstallFolder; // `ZentiqInstallPath`
    QString ProgramFolder; // for lk_debug_tmp.txt
    QString HostPath;      // empty: beside this program
    int TimeOutSeconds = kDefaultImportTimeOut;
    foundation::TDatabaseSettings DatabaseSettings;
    std::function<QDateTime()> Now; // the purge's clock; empty: the system's
};

// The environment of the program folder: main settings, QC product, database settings, time-out.
TImportEnvironment ImportEnvironmentOf(const QList<transformer::TConduitRec>& listed,
                                       const transformer::TMainSettings& main);

struct TImportFileResult
{
    bool Ok = false;          // imported and moved, or nothing to import
    qint64 NewRejections = 0; // rejections this import added (visible ones)
    bool ComponentFailed = false;
};

class TImportSession
{
public:
    explicit TImportSession(TImportEnvironment environment);
    ~TImportSession();
    TImportSession(const TImportSession&) = delete;
    TImportSession& operator=(const TImportSession&) = delete;

    TImportFileResult ImportFile(int index, const QString& file, TDeliveryView* log, bool automatic);
    // The journaled files of a folder (see above); false when one could not be settled (the reason
    // is logged) and the folder should not be imported now.
    bool SettleFolder(int index, const QString& folder, TDeliveryView* log);
    // The waiting files of a folder, oldest first, until one fails or `stop` says so ("User
    // Canceled." when `logStops`). False when a file failed or the run was stopped.
    bool ImportFolder(int index, const QString& folder, TDeliveryView* log, bool automatic,
                      const std::function<bool()>& stop, bool logStops = true,
                      const std::function<void(const TImportFileResult&)>& afterFile = {});
    // Test Connect for one item: "Connecting to Database ...", then the outcome.
    void TestConnection(int index, TDeliveryView* log);

    qint64 SessionRejections() const { return sessionRejections_; }
    void ResetSessionRejections() { sessionRejections_ = 0; }
    // Any thread: ends the call in progress (the helper is killed).
    void Cancel();

    // Tests: called after the component imported a file (true) and before it is moved; false
    // abandons the import there as a kill would.
    std::function<bool(const QString& file)> AfterImportHook;

private:
    bool EnsureHost(QString* why);
    void Diagnostic(const QString& text, bool fresh = false);

    TImportEnvironment env_;
    TQcDatabase db_;
    std::unique_ptr<TImportHost> host_;
    qint64 sessionRejections_ = 0;
    std::atomic<bool> cancelled_{false};
};

// ImportSelected: the delivery dialog's Go in import mode over its checked items, in order: "User
// Canceled." and the end when `stop` says so; "[item]"; the item's files with its first
// Transformer (a failed file leaves the item, the next item is still processed). True when every
// checked item's files were imported. The caller resets the session rejection count before and
// shows RejectionPopupText() after when it is above 0.
bool ImportSelected(TImportSession& session, const QList<TDeliveryItem>& items, TDeliveryView* log,
                    const std::function<bool()>& stop);
// TestImportConnections: the dialog's Test Connect in import mode, over every item.
void TestImportConnections(TImportSession& session, const QList<TDeliveryItem>& items, TDeliveryView* log);
// rsRejectionPopupAfterManualImport.
QString RejectionPopupText();

// Whether import into the QC database is available: the component check of
// delivery/import_component.h for this environment (its reason in `why`).
bool ImportAvailable(const TImportEnvironment& environment, QString* why = nullptr);

// `secret` replaced by "***" wherever it appears in `text` (an empty secret changes nothing).
QString RedactSecret(const QString& text, const QString& secret);
// The connection string with the value of every password key ("...Password", "Pwd") as "***".
QString RedactConnectionString(const QString& text);

} // namespace ov::delivery
