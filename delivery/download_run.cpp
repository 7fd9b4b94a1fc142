/*
 * Runs the online downloads as chains of callbacks on the owner's thread. Ask and Download each
 * park one continuation in onAnswer_ or onDownload_, and the client's queued signals take it out
 * and call it. Each step's continuation starts the next step, and every path ends in exactly one
 * Finish. Work that may block runs through InThread on a worker thread, and its results come back
 * only to the run that started it, which serial_ tells apart. The free helpers build the INI
 * section, the code-list names and the file-name check used by these steps.
 */
#include "delivery/download_run.h"

#include "foundation/compact_database.h"
#include "foundation/ini_manager.h"
#include "foundation/localisation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <cstdio>

namespace ov::delivery {
namespace {

// Equals the number of names CodeListFileNames returns. Download indices run 0..10, while the
// temporary files are numbered 1..11.
constexpr int kCodeListCount = 11;

QString UserCanceled()
{
    return OV_TR("rsUserCanceled", "User Canceled.");
}

QString DownloadCompleted()
{
    return OV_TR("rsDownloadCompleted", "Download completed successfully.");
}

} // namespace

QString LastDownloadSection(const transformer::TMainSettings& settings)
{
    QString section = QString(settings.ZrtWebUrl + settings.ZrtWebServerName + settings.ZrtWebDatabaseName)
                          .trimmed()
                          .toUpper();
    if (section.isEmpty())
        return QStringLiteral("Dummy");
    section.replace(QLatin1Char(']'), QLatin1Char('_'));
    return section;
}

// Falls back to an invalid QDateTime when the key or the section is missing.
QDateTime ReadLastDownload(const QString& programFolder, const transformer::TMainSettings& settings,
                           const QString& key)
{
    foundation::TINIManager ini(transformer::MainSettingsFile(programFolder));
    return ini.ReadDateTime(LastDownloadSection(settings), key, QDateTime());
}

// Six names carry the language and four do not; the last one, ValidResponse, carries it again. For
// example, server "S", database "D" and language "EN" give "S_D_EN_ACodes.xml" first and
// "S_D_LotList.xml" seventh.
QStringList CodeListFileNames(const QString& server, const QString& database, const QString& language)
{
    const QString prefix = server + QLatin1Char('_') + database + QLatin1Char('_');
    const QString withLanguage = prefix + language + QLatin1Char('_');
    return {withLanguage + QStringLiteral("ACodes.xml"),
            withLanguage + QStringLiteral("ICodes.xml"),
            withLanguage + QStringLiteral("MCodes.xml"),
            withLanguage + QStringLiteral("RCodes.xml"),
            withLanguage + QStringLiteral("UCodes.xml"),
            withLanguage + QStringLiteral("TCodes.xml"),
            prefix + QStringLiteral("LotList.xml"),
            prefix + QStringLiteral("valid_methods.xml"),
            prefix + QStringLiteral("valid_units.xml"),
            prefix + QStringLiteral("MethodGuide.xml"),
            withLanguage + QStringLiteral("ValidResponse.xml")};
}

// Only ASCII letters, digits, '.', '_' and '-' pass, at 1 to 255 characters, so no path separator
// can appear. Names such as ".x" or "a..b" still pass; only the exact names "." and ".." are
// refused.
bool IsPlainFileName(const QString& name)
{
    if (name.isEmpty() || name.size() > 255 || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                        c == QLatin1Char('_') || c == QLatin1Char('-');
        if (!ok)
            return false;
    }
    return true;
}

// online_ is derived once here, so later changes to the settings are not seen by this object.
TOnlineDownload::TOnlineDownload(const transformer::TMainSettings& settings, QString programFolder,
                                 TDeliveryView& view, foundation::TPrompter* prompter, QObject* parent)
    : QObject(parent), settings_(settings), online_(OnlineSettingsFrom(settings)),
      folder_(std::move(programFolder)), view_(view), prompter_(prompter)
{
}

// Setting the shared flag makes a running worker's stop callback return true. thread_ becomes null
// once the last thread has deleted itself, so wait is only called on a live thread.
TOnlineDownload::~TOnlineDownload()
{
    if (stop_)
        *stop_ = true;
    if (QThread* thread = thread_.data())
        thread->wait();
}

QString TOnlineDownload::Temp(const QString& name) const
{
    return QDir(folder_).filePath(name);
}

// Returns the paths "_temp_CL_1" through "_temp_CL_11" in the program folder, in the same order as
// CodeListFileNames.
QStringList TOnlineDownload::CodeListTemps() const
{
    QStringList files;
    for (int n = 1; n <= kCodeListCount; ++n)
        files.append(Temp(QLatin1String(kCodeListTempPrefix) + QString::number(n)));
    return files;
}

// Each run gets a new stop flag and a new client. A Stop from an earlier run therefore does not
// carry over, while an older worker keeps the flag it captured. The serial bump makes InThread
// drop any result still queued from an earlier run.
bool TOnlineDownload::Begin()
{
    if (busy_)
        return false;
    busy_ = true;
    ++serial_;
    stop_ = std::make_shared<std::atomic_bool>(false);
    labSetupRan_ = codeListsRan_ = false;
    client_ = std::make_unique<TIECommunicate>(online_, prompter_);
    client_->Notes = [this](const QString& note) { Log(note); };
    // Queued: a cancelled request answers at once, from inside Stop.
    connect(
        client_.get(), &TIECommunicate::Answered, this,
        [this](const QString& answer) {
            // The slot is emptied before the continuation is called, so the continuation can park
            // the next one via Ask. A second Answered with nothing parked is ignored.
            if (auto next = std::exchange(onAnswer_, nullptr))
                next(answer);
        },
        Qt::QueuedConnection);
    connect(
        client_.get(), &TIECommunicate::Downloaded, this,
        [this](bool complete) {
            if (auto next = std::exchange(onDownload_, nullptr))
                next(complete);
        },
        Qt::QueuedConnection);
    Log(OV_TR("rsConnectingToZRTWEB", "Connecting to WEB server ..."));
    return true;
}

// Clearing both continuations makes late signals from the old client do nothing. The client is
// handed to the event loop for deletion instead of being destroyed at once. Finished reports false
// whenever Stop was pressed, even when the last step succeeded.
void TOnlineDownload::Finish(bool ok)
{
    view_.SetBusy(false);
    view_.SetProgress(0, 0);
    onAnswer_ = nullptr;
    onDownload_ = nullptr;
    if (client_)
        client_.release()->deleteLater();
    busy_ = false;
    Q_EMIT Finished(ok && !StopRequested());
}

// The flag is read by each step's StopRequested check and by a worker's stop callback. Cancel's
// immediate answer reaches the parked continuation only later, through the queued connection.
void TOnlineDownload::Stop()
{
    if (!busy_)
        return;
    *stop_ = true;
    if (client_)
        client_->Cancel();
}

void TOnlineDownload::Log(const QString& line)
{
    view_.AddLog(line);
}

// Raw answers are shown only in diagnostic mode; answers starting with "MC;" never are.
void TOnlineDownload::LogRaw(const QString& answer)
{
    if (online_.DebugInternet && !answer.startsWith(QLatin1String("MC;")))
        Log(answer);
}

// Only one answer continuation is parked at a time; a new Ask replaces any earlier one.
void TOnlineDownload::Ask(const QString& action, const QString& tempFile,
                          std::function<void(const QString&)> next)
{
    onAnswer_ = std::move(next);
    view_.SetBusy(true);
    client_->SendAction(action, tempFile);
}

void TOnlineDownload::Download(const QString& url, const QString& destination, qint64 maxBytes,
                               std::function<void(bool)> next)
{
    onDownload_ = std::move(next);
    view_.SetBusy(true);
    client_->DownloadFile(url, destination, maxBytes);
}

// The worker captures the stop flag by value, so the flag outlives this object, and it sees the
// object only through a QPointer. Progress and the result are posted back to the owner's thread
// with queued calls. Progress is shown only while the same run is still busy, and the result is
// delivered only while serial_ still matches.
void TOnlineDownload::InThread(
    std::function<QVariant(const std::function<bool()>& stop, const std::function<void(int)>& progress)> work,
    std::function<void(const QVariant&)> next)
{
    std::shared_ptr<std::atomic_bool> stop = stop_;
    QPointer<TOnlineDownload> self(this);
    const quint64 serial = serial_;
    QThread* thread = QThread::create([self, stop, work, next, serial] {
        const std::function<void(int)> progress = [self, serial](int position) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, serial, position] {
                    if (self && self->serial_ == serial && self->busy_)
                        self->view_.SetProgress(position, self->progressMaximum_);
                },
                Qt::QueuedConnection);
        };
        const QVariant result = work([stop] { return stop->load(); }, progress);
        QMetaObject::invokeMethod(
            self.data(),
            [self, next, result, serial] {
                if (self && self->serial_ == serial)
                    next(result);
            },
            Qt::QueuedConnection);
    });
    // Only the most recent worker is remembered, and it is the one the destructor waits for. Each
    // thread deletes itself when it finishes.
    thread_ = thread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// The Now hook, when set, replaces the current time. The signal follows only a successful write.
void TOnlineDownload::WriteLastDownload(const char* key)
{
    const QDateTime now = Now ? Now() : QDateTime::currentDateTime();
    foundation::TINIManager ini(transformer::MainSettingsFile(folder_));
    ini.Access = foundation::FileAccess::Secret;
    if (ini.WriteDateTime(LastDownloadSection(settings_), QLatin1String(key), now))
        Q_EMIT LastDownloadWritten(QLatin1String(key), now);
}

// A stopped import logs only "User Canceled.", and a failed one logs its error text only with
// ViewConfig. Import debug counters are listed only for a committed import.
void TOnlineDownload::ReportImport(const TImportResult& result)
{
    if (result.Outcome == TImportOutcome::Stopped) {
        Log(UserCanceled());
        return;
    }
    if (result.Outcome == TImportOutcome::Failed) {
        Log(OV_TR("rsImportError", "Import error."));
        if (settings_.ViewConfig && !result.Error.isEmpty())
            Log(result.Error);
        return;
    }
    Log(OV_TR("rsImportCompleted", "Import completed successfully."));
    if (settings_.ViewConfig && !result.Failures.isEmpty()) {
        Log(QStringLiteral("--- Import debug ---"));
        for (auto it = result.Failures.cbegin(); it != result.Failures.cend(); ++it)
            Log(it.key() + QStringLiteral(": ") + QString::number(it.value()));
    }
}

// ---- the database ------------------------------------------------------------------------------

bool TOnlineDownload::StartDatabase()
{
    // The chain is Check, then download into a hidden temporary file, then a file check in a
    // worker, then the rename over LK_QCDAO.
    if (!Begin())
        return false;
    Ask(QStringLiteral("Check"), {}, [this](const QString& answer) {
        const TAnswer a = client_->InterpretAnswer(QStringLiteral("Check"), answer);
        Log(a.Message);
        LogRaw(answer);
        if (!a.Success)
            return Finish(false);
        if (StopRequested()) {
            Log(UserCanceled());
            return Finish(false);
        }
        Log(OV_TR("rsDownloadingDatabase", "Downloading Database ..."));
        const QString database = transformer::OnlineDatabaseFile(folder_);
        const QString temp = Temp(QStringLiteral(".LK_QCDAO.download"));
        // Removes a temporary file left by an earlier attempt before a new one is fetched.
        QFile::remove(temp);
        Download(BaseUrl(online_.Url) + QStringLiteral("WebConnect/scdb/LK_QCDAO.txt"), temp,
                 kMaxOnlineDatabaseSize, [this, temp, database](bool complete) {
                     // Every failure path deletes the temporary file and leaves LK_QCDAO
                     // untouched. The reason is logged only with ViewConfig, and never after Stop.
                     auto failed = [this, temp](const QString& why) {
                         QFile::remove(temp);
                         Log(StopRequested()
                                 ? UserCanceled()
                                 : OV_TR("rsCannotDownloadDatabaseFiles", "Cannot download database file."));
                         if (settings_.ViewConfig && !why.isEmpty() && !StopRequested())
                             Log(why);
                         Finish(false);
                     };
                     if (!complete)
                         return failed(client_->LastDownloadError());
                     progressMaximum_ = 0;
                     InThread(
                         [temp](const std::function<bool()>&, const std::function<void(int)>&) {
                             QString why;
                             return CheckOnlineDatabaseFile(temp, &why) ? QVariant(QString()) : QVariant(why);
                         },
                         [this, temp, database, failed](const QVariant& result) {
                             const QString why = result.toString();
                             if (!why.isEmpty())
                                 return failed(why);
                             // Stop is checked again after the worker returns, so pressing it
                             // during the check still keeps the old database.
                             if (StopRequested())
                                 return failed({});
                             // On failure the failed path removes the temporary file, and the old
                             // LK_QCDAO is kept.
                             if (std::rename(QFile::encodeName(temp).constData(),
                                             QFile::encodeName(database).constData()) != 0)
                                 return failed(QStringLiteral("cannot replace ") + database);
                             Log(DownloadCompleted());
                             Q_EMIT DatabaseReplaced();
                             Finish(true);
                         });
                 });
    });
    return true;
}

// ---- lab setup and code lists --------------------------------------------------------------------

bool TOnlineDownload::StartLabSetupCodeLists(bool labSetup, bool codeLists)
{
    // With labSetup false, lab setup is skipped and no date is written for it, because
    // labSetupRan_ stays false. With both flags false the run only compacts the database.
    if (!Begin())
        return false;
    wantCodeLists_ = codeLists;
    if (labSetup)
        LabSetupStep();
    else
        AfterLabSetup(true);
    return true;
}

void TOnlineDownload::LabSetupStep()
{
    labSetupRan_ = true;
    // Unlike Check, the interpreted message is logged only when the request fails.
    Ask(QStringLiteral("LabSetup"), {}, [this](const QString& answer) {
        const TAnswer a = client_->InterpretAnswer(QStringLiteral("LabSetup"), answer);
        if (!a.Success)
            Log(a.Message);
        LogRaw(answer);
        if (!a.Success) {
            return AfterLabSetup(false);
        }
        // With no announced file the name is empty, and IsPlainFileName rejects it.
        const QString name = a.AnnouncesFile ? a.FileName : QString();
        if (!IsPlainFileName(name)) {
            Log(OV_TR("rsInvalidLabSetupFileName", "The server announced an invalid lab setup file name."));
            return AfterLabSetup(false);
        }
        if (StopRequested()) {
            Log(UserCanceled());
            return AfterLabSetup(false);
        }
        Log(OV_TR("rsDownloadingLabSetup", "Downloading Lab Setup ..."));
        const QString temp = Temp(QLatin1String(kLabSetupTempFile));
        // Every character a plain name may hold is unreserved, so the percent-encoding leaves the
        // name unchanged.
        const QString url = BaseUrl(online_.Url) + QStringLiteral("WebConnect/") +
                            QString::fromLatin1(QUrl::toPercentEncoding(name));
        Download(url, temp, kMaxOnlineXmlSize, [this, temp, name](bool complete) {
            if (!complete) {
                QFile::remove(temp);
                Log(StopRequested()
                        ? UserCanceled()
                        : OV_TR("rsCannotDownloadLabSetupFiles", "Cannot download lab setup files."));
                return AfterLabSetup(false);
            }
            // The DeleteLabSetup answer is not interpreted. The import goes on whatever it says,
            // unless Stop was pressed meanwhile.
            Ask(QStringLiteral("DeleteLabSetup"), name, [this, temp](const QString& answer) {
                LogRaw(answer);
                if (StopRequested()) {
                    QFile::remove(temp);
                    Log(UserCanceled());
                    return AfterLabSetup(false);
                }
                Log(DownloadCompleted());
                Log(OV_TR("rsImportingLabSetup", "Importing Lab Setup ..."));
                // The maximum is 2 for the single file. The view is taken out of its busy state
                // here, presumably so that the progress can be shown.
                progressMaximum_ = 2;
                view_.SetBusy(false);
                view_.SetProgress(0, progressMaximum_);
                const QString database = transformer::OnlineDatabaseFile(folder_);
                InThread(
                    [database, temp](const std::function<bool()>& stop,
                                     const std::function<void(int)>& progress) {
                        return QVariant::fromValue(ImportXmlFiles(database, {temp}, stop, progress));
                    },
                    [this, temp](const QVariant& value) {
                        // The temporary file is deleted whatever the import's outcome.
                        QFile::remove(temp);
                        const TImportResult result = value.value<TImportResult>();
                        ReportImport(result);
                        AfterLabSetup(result.Outcome == TImportOutcome::Committed);
                    });
            });
        });
    });
}

// The date is written only when lab setup actually ran and committed. A failure skips the code
// lists and goes straight on to the Finish(false) in AfterCodeLists.
void TOnlineDownload::AfterLabSetup(bool ok)
{
    if (ok && labSetupRan_ && !StopRequested())
        WriteLastDownload(kLastDownloadLabSetupKey);
    if (ok && wantCodeLists_ && !StopRequested())
        CodeListStep();
    else
        AfterCodeLists(ok);
}

// Old temporary files are removed first, so files left by a failed attempt are never imported.
void TOnlineDownload::CodeListStep()
{
    codeListsRan_ = true;
    Ask(QStringLiteral("CodeList"), {}, [this](const QString& answer) {
        const TAnswer a = client_->InterpretAnswer(QStringLiteral("CodeList"), answer);
        if (!a.Success)
            Log(a.Message);
        LogRaw(answer);
        if (!a.Success) {
            return AfterCodeLists(false);
        }
        Log(OV_TR("rsDownloadingCodeLists", "Downloading Code Lists ..."));
        for (const QString& file : CodeListTemps())
            QFile::remove(file);
        DownloadCodeList(0);
    });
}

// Each completed download calls this with n + 1; index n writes to temps[n], which is
// "_temp_CL_(n+1)". Stop is checked before every file, and after the eleventh file all of them are
// imported together.
void TOnlineDownload::DownloadCodeList(int n)
{
    if (StopRequested()) {
        Log(UserCanceled());
        return AfterCodeLists(false);
    }
    const QStringList temps = CodeListTemps();
    if (n < kCodeListCount) {
        const QString url =
            BaseUrl(online_.Url) + QStringLiteral("WebConnect/Codelists/") +
            CodeListFileNames(online_.ServerName, online_.DatabaseName, client_->RequestLanguage())[n];
        Download(url, temps[n], kMaxOnlineXmlSize, [this, n](bool complete) {
            if (!complete) {
                Log(StopRequested()
                        ? UserCanceled()
                        : OV_TR("rsCannotDownloadCodeListFiles", "Cannot download code list files."));
                return AfterCodeLists(false);
            }
            DownloadCodeList(n + 1);
        });
        return;
    }
    Log(DownloadCompleted());
    Log(OV_TR("rsImportingCodeLists", "Importing Code Lists ..."));
    // The maximum is kCodeListCount + 1 = 12, just as it is 2 for the single lab setup file.
    progressMaximum_ = kCodeListCount + 1;
    view_.SetBusy(false);
    view_.SetProgress(0, progressMaximum_);
    const QString database = transformer::OnlineDatabaseFile(folder_);
    InThread(
        [database, temps](const std::function<bool()>& stop, const std::function<void(int)>& progress) {
            return QVariant::fromValue(ImportXmlFiles(database, temps, stop, progress));
        },
        [this, temps](const QVariant& value) {
            // All eleven temporary files are deleted after the import, whether or not it
            // committed.
            for (const QString& file : temps)
                QFile::remove(file);
            const TImportResult result = value.value<TImportResult>();
            ReportImport(result);
            AfterCodeLists(result.Outcome == TImportOutcome::Committed);
        });
}

// A failure or Stop ends the run without compaction. Otherwise the run's result is whether
// compaction succeeded, and it runs in a worker while the view shows busy.
void TOnlineDownload::AfterCodeLists(bool ok)
{
    if (ok && codeListsRan_ && !StopRequested())
        WriteLastDownload(kLastDownloadCodeListKey);
    if (!ok || StopRequested())
        return Finish(false);
    view_.SetProgress(0, 0);
    Log(OV_TR("rsCompactingDatabase", "Compacting database ..."));
    view_.SetBusy(true);
    progressMaximum_ = 0;
    const QString database = transformer::OnlineDatabaseFile(folder_);
    InThread(
        [database](const std::function<bool()>&, const std::function<void(int)>&) {
            return QVariant(foundation::CompactAccessDatabase(database, QString()));
        },
        [this](const QVariant& value) {
            const bool compacted = value.toBool();
            Log(compacted ? OV_TR("rsCompactDatabaseSuccessful", "Compact database successfully.")
                          : OV_TR("rsCompactDatabaseError", "Compact database error."));
            Finish(compacted);
        });
}

} // namespace ov::delivery
