/*
 * Imports transformed files into the QC database through the helper process, and keeps enough on
 * disk to settle an import that was interrupted. A TImportSession holds the environment, one
 * shared database connection and at most one helper, which is started on first need and reused
 * while it runs. ImportFolder locks the folder's delivery journal, settles interrupted work, then
 * imports the waiting files one by one and stops at the first failure. ImportFile writes a pending
 * record before calling the component, and replaces it with an accepted delivery-journal entry
 * once the import succeeded.
 */
#include "delivery/import_run.h"

#include "delivery/delivery_journal.h"
#include "delivery/import_component.h"
#include "delivery/import_database.h"
#include "foundation/connection_string.h"
#include "foundation/file_io.h"
#include "foundation/localisation.h"
#include "foundation/program_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::delivery {
namespace {

QString CannotMove()
{
    return foundation::Lookup(OV_TEXT("rsCannotMoveFile", "Cannot move file."));
}

QString ImportError()
{
    return foundation::Lookup(OV_TEXT("rsImportError", "Import error."));
}

QString CannotConnect()
{
    // The component's name is looked up too, so both parts of the message follow the localisation.
    return foundation::Lookup(
        OV_TEXT("rsCannontConnectQCHarborDatabase", "Unable to connect to %s database."),
        {foundation::Lookup(OV_TEXT("rsImport", "Import"))});
}

void Log(TDeliveryView* log, const QString& line)
{
    // A null view discards the line, so a session can run without a log.
    if (log)
        log->AddLog(line);
}

// The files whose import was under way: "<folder>/.import_journal", one line per record,
// "pending <id> <sha256 hex> <name>" (id and name percent-encoded), appended and flushed before
// the component is called; the file is rewritten without the record once the outcome is known.
class TPendingImports
{
public:
    // Id is the delivery id given to the component, Sha256 is the 32-byte digest of the file when
    // it was recorded, and Name is the file name within the folder.
    struct TEntry
    {
        QString Id;
        QByteArray Sha256;
        QString Name;
    };

    explicit TPendingImports(const QString& folder)
        : path_(QDir(folder).filePath(QLatin1String(kImportJournalName)))
    {
    }

    bool Record(const TEntry& e)
    {
        // Percent-encoding keeps the fields free of spaces and line breaks, so each record is one
        // line of four fields.
        const QByteArray line = "pending " + QUrl::toPercentEncoding(e.Id) + ' ' + e.Sha256.toHex() + ' ' +
                                QUrl::toPercentEncoding(e.Name) + '\n';
        const int fd =
            ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        // fdatasync puts the line on disk before the component runs; an incomplete write or a
        // failed sync fails the record, and with it the import.
        const bool ok = foundation::WriteAll(fd, line) && ::fdatasync(fd) == 0;
        ::close(fd);
        return ok;
    }

    QList<TEntry> Entries() const
    {
        QList<TEntry> entries;
        // The read is limited to 16 << 20 bytes; a missing or unreadable journal gives no entries.
        const auto bytes = foundation::ReadWholeFile(path_, qsizetype(16) << 20);
        if (!bytes)
            return entries;
        // With no line break at all, lastIndexOf gives -1 and left(0) leaves nothing.
        const qsizetype end = bytes->lastIndexOf('\n'); // a line cut short by a crash is no record
        for (const QByteArray& line : bytes->left(end + 1).split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() != 4 || f[0] != "pending")
                continue;
            TEntry e{QUrl::fromPercentEncoding(f[1]), QByteArray::fromHex(f[2]),
                     QUrl::fromPercentEncoding(f[3])};
            // A malformed line is skipped rather than failing the whole journal.
            if (e.Id.isEmpty() || e.Name.isEmpty() || e.Sha256.size() != 32)
                continue;
            // A later record for the same name replaces the earlier one, so each name appears at
            // most once.
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [&](const TEntry& o) { return o.Name == e.Name; }),
                          entries.end());
            entries.append(e);
        }
        return entries;
    }

    bool Forget(const QString& name)
    {
        QByteArray rest;
        bool found = false;
        for (const TEntry& e : Entries()) {
            if (e.Name == name) {
                found = true;
                continue;
            }
            rest += "pending " + QUrl::toPercentEncoding(e.Id) + ' ' + e.Sha256.toHex() + ' ' +
                    QUrl::toPercentEncoding(e.Name) + '\n';
        }
        // When there is nothing to forget, the file is left untouched.
        if (!found)
            return true;
        if (rest.isEmpty())
            return ::unlink(QFile::encodeName(path_).constData()) == 0 || errno == ENOENT;
        return foundation::WriteFileAtomically(path_, rest);
    }

private:
    QString path_;
};

QString FolderOf(const QString& file)
{
    return QFileInfo(file).absolutePath();
}

} // namespace

QString RedactConnectionString(const QString& text)
{
    // Text that does not parse is hidden whole, since its secret parts cannot be told apart.
    const foundation::TParsedConnection parsed = foundation::ParseConnectionString(text);
    if (!parsed.Ok())
        return QStringLiteral("***");
    QStringList pairs;
    for (const foundation::TConnectionPair& p : parsed.Pairs) {
        // Any key containing "password", or exactly "pwd", matched case-insensitively, has its
        // value masked: in "Server=a;Password=x" only x is hidden.
        const bool secret = p.Key.contains(QLatin1String("password"), Qt::CaseInsensitive) ||
                            p.Key.compare(QLatin1String("pwd"), Qt::CaseInsensitive) == 0;
        pairs.append(foundation::FormatConnectionPair(p.Key, secret ? QStringLiteral("***") : p.Value));
    }
    return pairs.join(QLatin1Char(';'));
}

QString RedactSecret(const QString& text, const QString& secret)
{
    // An empty secret leaves the text unchanged.
    if (secret.isEmpty())
        return text;
    QString out = text;
    out.replace(secret, QStringLiteral("***"));
    return out;
}

TImportEnvironment ImportEnvironmentOf(const QList<transformer::TConduitRec>& listed,
                                       const transformer::TMainSettings& main)
{
    TImportEnvironment env;
    env.Listed = listed;
    env.Main = main;
    const transformer::TQcHarborProduct product = transformer::ReadQcHarborProduct();
    env.Desktop = DesktopDatabaseOf(product);
    env.InstallFolder = product.InstallPath;
    env.ProgramFolder = foundation::ProgramFolder();
    // The time-out and database settings come from the main settings file; the install folder
    // comes from the QC product's own record.
    env.TimeOutSeconds = ImportTimeOut(foundation::MainSettingsPath());
    env.DatabaseSettings = foundation::ReadDatabaseSettings(foundation::MainSettingsPath());
    return env;
}

bool ImportAvailable(const TImportEnvironment& env, QString* why)
{
    TComponentCheckInput in;
    in.OnlineMode = env.Main.UseWithZentiqOnline;
    in.InstallFolder = env.InstallFolder;
    in.ProgramFolder = env.ProgramFolder;
    // Without a program folder, no settings file receives the stamp; ForService stays false, so
    // this check never writes the registry.
    in.MainSettingsFile =
        env.ProgramFolder.isEmpty() ? QString() : transformer::MainSettingsFile(env.ProgramFolder);
    in.HostPath = env.HostPath;
    in.TimeOutSeconds = env.TimeOutSeconds;
    const TComponentCheck check = CheckImportComponent(in);
    if (why)
        *why = check.Reason;
    return check.Available;
}

TImportSession::TImportSession(TImportEnvironment environment)
    : env_(std::move(environment)), db_(env_.DatabaseSettings)
{
}

TImportSession::~TImportSession() = default;

void TImportSession::Cancel()
{
    // The flag stops later files and later host starts; the host's Cancel kills a component call
    // that is in progress.
    cancelled_ = true;
    if (TImportHost* host = host_.get())
        host->Cancel();
}

void TImportSession::Diagnostic(const QString& text, bool fresh)
{
    // Diagnostics are written only in diagnostic mode and only when there is a program folder.
    if (!env_.Main.DebugInternet || env_.ProgramFolder.isEmpty())
        return;
    const QString path = QDir(env_.ProgramFolder).filePath(QLatin1String(kDiagnosticFileName));
    const QByteArray line = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
                             QStringLiteral(": ") + text)
                                .toUtf8() +
                            "\r\n";
    // fresh truncates the file so an import starts a new diagnostic file; otherwise lines are
    // appended, each ending in CR LF.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : O_APPEND), 0640);
    if (fd < 0)
        return;
    ::fchmod(fd, 0640);
    foundation::WriteAll(fd, line);
    ::close(fd);
}

bool TImportSession::EnsureHost(QString* why)
{
    // A running helper is reused; a missing or ended one is replaced.
    if (host_ && host_->Running())
        return true;
    const QString library = ImportComponentPath(env_.InstallFolder);
    if (library.isEmpty() || !QFileInfo(library).isFile()) {
        *why = QStringLiteral("the import component is not installed");
        return false;
    }
    // The permission rules are checked again before each new helper, since the library may have
    // changed after the availability check.
    if (const auto refused = LibraryPathRefusal(library)) {
        *why = *refused;
        return false;
    }
    host_ = std::make_unique<TImportHost>(env_.HostPath.isEmpty() ? ImportHostPath() : env_.HostPath,
                                          env_.TimeOutSeconds);
    // A cancellation made before the host existed is honoured here.
    if (cancelled_) {
        *why = QStringLiteral("cancelled");
        return false;
    }
    TImportReply r = host_->Load(library);
    if (r.Ok())
        r = host_->Create();
    if (!r.Ok()) {
        *why = r.Error;
        // A failed start drops the host, so the next call starts afresh.
        host_.reset();
        return false;
    }
    return true;
}

bool TImportSession::SettleFolder(int index, const QString& folder, TDeliveryView* log)
{
    TDeliveryJournal journal(folder);
    // Files whose delivery was already accepted are finished first; one that cannot be moved stops
    // the whole folder.
    for (const TRecoveredFile& f : RecoverDelivered(journal, env_.Listed, index)) {
        if (!f.Moved) {
            Log(log, CannotMove());
            return false;
        }
    }
    TPendingImports pending(folder);
    const QList<TPendingImports::TEntry> entries = pending.Entries();
    if (entries.isEmpty())
        return true;
    const transformer::TConduitRec& rec = env_.Listed[index];
    const TLoginValues values = ImportValues(rec);
    for (const TPendingImports::TEntry& e : entries) {
        const QString path = QDir(folder).filePath(e.Name);
        const std::optional<TFileIdentity> now = IdentifyFile(path);
        // A missing file, or one with another digest, is not the file whose import was
        // interrupted; its record is dropped and the file, if present, is imported like any other.
        if (!now || now->Sha256 != e.Sha256) {
            pending.Forget(e.Name); // gone, or a new transformation: imported as any other file
            continue;
        }
        QString why;
        if (!EnsureHost(&why)) {
            Log(log, ImportError() + QStringLiteral(" - DLL - ") +
                         RedactSecret(RedactSecret(why, values.Password), env_.Desktop.Password));
            return false;
        }
        // Without the delivery members the component cannot say whether the interrupted import
        // committed, so the file is imported again and the log warns of a possible duplicate.
        if (!host_->HasDeliveryMembers()) {
            Log(log, foundation::Lookup(
                         OV_TEXT("rsImportPossibleDuplicate",
                                 "%s was perhaps imported before the program ended; it is imported again "
                                 "(possible duplicate)."),
                         {e.Name}));
            pending.Forget(e.Name);
            continue;
        }
        const std::optional<QString> formB = FormB(values, env_.Desktop);
        // Without a connection string the reply keeps its default status Failed, which is logged
        // as an error below.
        TImportReply r = formB ? host_->SetConnectionString(*formB) : TImportReply{};
        if (r.Ok())
            r = host_->Delivered(e.Id);
        // False means the component has no record of this delivery id.
        if (r.Status == TImportReply::ReplyStatus::False) {
            pending.Forget(e.Name); // the import was rolled back: import it again
            continue;
        }
        if (!r.Ok()) {
            Log(log, ImportError() + QStringLiteral(" - DLL - ") +
                         RedactSecret(RedactSecret(r.Error, values.Password), env_.Desktop.Password));
            return false;
        }
        // Imported before: moved, not imported again.
        if (!MoveDeliveredFile(path, TDeliveryMode::Import)) {
            Log(log, CannotMove());
            return false;
        }
        // The record is dropped only after the move, so a crash in between settles the file again
        // on the next run.
        pending.Forget(e.Name);
    }
    return true;
}

TImportFileResult TImportSession::ImportFile(int index, const QString& file, TDeliveryView* log,
                                             bool automatic)
{
    Q_UNUSED(automatic); // the rejection mail of an automatic import is the caller's (flags and mailer)
    TImportFileResult result;
    // A file that is already gone counts as done.
    if (!QFileInfo::exists(file)) {
        result.Ok = true;
        return result;
    }
    const transformer::TConduitRec& rec = env_.Listed[index];
    if (!ImportConfigured(rec, env_.Desktop)) {
        Log(log, foundation::Lookup(
                     OV_TEXT("rsImportNotConfigured",
                             "Import Database or Import Settings have not been configured correctly.")));
        return result;
    }
    Log(log, foundation::Lookup(OV_TEXT("rsImporting", "Importing %s ..."), {QFileInfo(file).fileName()}));
    // A file not in the standard format is moved on without being imported; the result is Ok only
    // if that move succeeds.
    if (!IsStandardFormatFile(file, env_.Main.StandardFormatFirstLines)) {
        Log(log, foundation::Lookup(OV_TEXT("rsInvalidStandardFormatFile", "Invalid file.")));
        result.Ok = MoveDeliveredFile(file, TDeliveryMode::Import);
        if (!result.Ok)
            Log(log, CannotMove());
        return result;
    }
    const TLoginValues values = ImportValues(rec);
    const TImportSettings options = TImportSettings::Parse(rec.ImportSettings);
    const QString fullPath = QFileInfo(file).absoluteFilePath();
    // Closes the shared connection on every return below.
    struct TCloser
    {
        TQcDatabase& db;
        ~TCloser() { db.CloseShared(); }
    } closer{db_};
    const std::optional<QString> formA = FormA(values, env_.Desktop);
    if (!formA || !db_.OpenShared(*formA)) {
        Log(log, CannotConnect());
        return result;
    }
    // Counted before the import, so the message reports only the rejections this import adds.
    const std::optional<qint64> before = CountRejections(db_, fullPath, env_.Main.RejectionNotNotification);
    if (!before) {
        Log(log, ImportError());
        return result;
    }
    if (!WriteImportSettings(db_, options, env_.InstallFolder).Ok) {
        Log(log, foundation::Lookup(OV_TEXT("rsImportErrorUpdateSettings",
                                            "Import error - Cannot update import settings.")));
        return result;
    }

    // The component.
    const std::optional<QString> formB = FormB(values, env_.Desktop);
    // Each component failure sets ComponentFailed and logs the reason with the import and desktop
    // passwords masked.
    auto dllError = [&](const QString& why) {
        result.ComponentFailed = true;
        Diagnostic(QStringLiteral("Catch exception"));
        Log(log, ImportError() + QStringLiteral(" - DLL") +
                     (why.isEmpty() ? QString()
                                    : QStringLiteral(" - ") + RedactSecret(RedactSecret(why, values.Password),
                                                                           env_.Desktop.Password)));
    };
    Diagnostic(QStringLiteral("Calling Import DLL started ......"), true);
    QString why;
    if (!formB) {
        dllError(QStringLiteral("the connection string cannot be formed"));
        return result;
    }
    if (!EnsureHost(&why)) {
        dllError(why);
        return result;
    }
    Diagnostic(QStringLiteral("Connection String - ") + RedactConnectionString(*formB));
    TImportReply r = host_->SetConnectionString(*formB);
    if (!r.Ok()) {
        dllError(r.Error);
        return result;
    }
    Diagnostic(QStringLiteral("CreateOleObject successfully and call FileImport ..."));
    const QString folder = FolderOf(fullPath);
    TPendingImports pending(folder);
    // The name and digest recorded from here are what SettleFolder compares with the file on the
    // next run.
    const std::optional<TFileIdentity> identity = IdentifyFile(fullPath);
    if (!identity) {
        result.Ok = true; // gone meanwhile: nothing to import
        return result;
    }
    // A new id for each attempt ties the pending record to the component's own delivery record.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The record is on disk before the component is called; if it cannot be written, the import
    // does not start, because an interruption could not be settled later.
    if (!pending.Record({id, identity->Sha256, identity->Name})) {
        dllError(QStringLiteral("the import journal of %1 cannot be written").arg(folder));
        return result;
    }
    if (host_->HasDeliveryMembers()) {
        r = host_->SetDeliveryId(id);
        if (!r.Ok()) {
            // Nothing was imported yet, so the record is dropped at once.
            pending.Forget(identity->Name);
            dllError(r.Error);
            return result;
        }
    }
    r = host_->FileImport(fullPath, env_.Desktop.Present());
    if (!r.Ok()) {
        // Raised or false: the component's transaction did not commit. A crash or a time-out leaves
        // the outcome open: the journal entry stays for the next run to settle.
        if (r.Status == TImportReply::ReplyStatus::Raised || r.Status == TImportReply::ReplyStatus::False)
            pending.Forget(identity->Name);
        dllError(r.Error);
        return result;
    }
    Diagnostic(QStringLiteral("Call FileImport successfully"));
    Diagnostic(QStringLiteral("Calling Import DLL ended in finally"));

    const std::optional<qint64> after = CountRejections(db_, fullPath, env_.Main.RejectionNotNotification);
    TDeliveryJournal journal(folder);
    const QString label = ImportDatabaseLabel(values, env_.Desktop);
    // Clamped at zero: an after count below the before count reports no new rejections, and a
    // failed second count reports zero.
    const qint64 added = after ? std::max<qint64>(*after - *before, 0) : 0;
    const QString message = ImportCompletedMessage(added, label);
    // From here the file is imported: the journal says so before anything else happens.
    TJournalEntry entry;
    entry.File = *identity;
    entry.Mode = TDeliveryMode::Import;
    entry.LogLine = message;
    // The acceptance is recorded before the pending record is forgotten, so a crash between the
    // two leaves the file known as imported rather than open.
    journal.RecordAccepted(entry);
    pending.Forget(identity->Name);
    // The import committed and only the second count failed; the file is not moved and the result
    // is not Ok.
    if (!after) {
        Log(log, ImportError());
        return result;
    }
    result.NewRejections = added;
    sessionRejections_ += added;
    // The purge result is not checked; env_.Now, when set, replaces the current time.
    PurgeOldRejections(db_, options, env_.Now ? env_.Now() : QDateTime::currentDateTime());
    Log(log, message);
    AppendToTransformLog(env_.Listed, index, fullPath, message);
    journal.RecordLogged(*identity);
    // A hook that returns false leaves the file unmoved and the result not Ok.
    if (AfterImportHook && !AfterImportHook(fullPath))
        return result;
    if (!MoveDeliveredFile(fullPath, TDeliveryMode::Import)) {
        Log(log, CannotMove());
        AppendToTransformLog(env_.Listed, index, fullPath, CannotMove());
        return result;
    }
    // The journal entry goes only once the file has moved.
    journal.Forget(identity->Name);
    result.Ok = true;
    return result;
}

bool TImportSession::ImportFolder(int index, const QString& folder, TDeliveryView* log, bool automatic,
                                  const std::function<bool()>& stop, bool logStops,
                                  const std::function<void(const TImportFileResult&)>& afterFile)
{
    // Either the caller's stop function or the session's Cancel ends the folder; "User Canceled."
    // is logged only when logStops asks for it.
    auto stopped = [&] {
        if (!(stop && stop()) && !cancelled_)
            return false;
        if (logStops)
            Log(log, foundation::Lookup(OV_TEXT("rsUserCanceled", "User Canceled.")));
        return true;
    };
    TDeliveryJournal journal(folder);
    // The lock keeps a second program from delivering the same folder at the same time.
    if (!journal.Lock()) {
        Log(log, foundation::Lookup(OV_TEXT("rsOutputFolderBusy",
                                            "The files of \"%s\" are being delivered by another program."),
                                    {folder}));
        return false;
    }
    if (stopped())
        return false;
    // Interrupted work is settled before any new file, so an open import is not simply run again.
    if (!SettleFolder(index, folder, log))
        return false;
    // The next waiting file is looked up again after each import; the first file that is not Ok
    // ends the folder with false.
    for (QString file = NextWaitingFile(folder); !file.isEmpty(); file = NextWaitingFile(folder)) {
        if (stopped())
            return false;
        const TImportFileResult r = ImportFile(index, file, log, automatic);
        // afterFile sees every result, including the failing one.
        if (afterFile)
            afterFile(r);
        if (!r.Ok)
            return false;
    }
    return true;
}

void TImportSession::TestConnection(int index, TDeliveryView* log)
{
    const transformer::TConduitRec& rec = env_.Listed[index];
    if (!ImportConfigured(rec, env_.Desktop)) {
        Log(log, foundation::Lookup(
                     OV_TEXT("rsImportNotConfigured",
                             "Import Database or Import Settings have not been configured correctly.")));
        return;
    }
    Log(log, foundation::Lookup(OV_TEXT("rsConnectingToDatabase", "Connecting to Database ...")));
    const std::optional<QString> formA = FormA(ImportValues(rec), env_.Desktop);
    // The connection is opened only to test it and is closed at once.
    const bool ok = formA && db_.OpenShared(*formA);
    db_.CloseShared();
    Log(log, ok ? foundation::Lookup(OV_TEXT("rsConnectionSuccessful", "Connection is successful."))
                : CannotConnect());
}

bool ImportSelected(TImportSession& session, const QList<TDeliveryItem>& items, TDeliveryView* log,
                    const std::function<bool()>& stop)
{
    bool all = true;
    for (const TDeliveryItem& item : items) {
        // Unchecked items and items without a Transformer index are skipped; only the first index
        // is used.
        if (!item.Checked || item.Indexes.isEmpty())
            continue;
        if (stop && stop()) {
            Log(log, foundation::Lookup(OV_TEXT("rsUserCanceled", "User Canceled.")));
            return false;
        }
        Log(log, QLatin1Char('[') + item.Text + QLatin1Char(']'));
        // This is a manual import (automatic is false). A failed folder does not stop the others
        // unless a stop was asked meanwhile.
        if (!session.ImportFolder(item.Indexes.first(), item.Folder, log, false, stop)) {
            all = false;
            if (stop && stop())
                return false;
        }
    }
    return all;
}

void TestImportConnections(TImportSession& session, const QList<TDeliveryItem>& items, TDeliveryView* log)
{
    // Unlike ImportSelected, every item with an index is tested, whether checked or not.
    for (const TDeliveryItem& item : items) {
        if (item.Indexes.isEmpty())
            continue;
        Log(log, QLatin1Char('[') + item.Text + QLatin1Char(']'));
        session.TestConnection(item.Indexes.first(), log);
    }
}

QString RejectionPopupText()
{
    return foundation::Lookup(
        OV_TEXT("rsRejectionPopupAfterManualImport",
                "During the import process, one or more values were rejected. Review rejections by going to "
                "\"Logs -> Rejection Logs\" from the Lumi Link main menu."));
}

} // namespace ov::delivery
