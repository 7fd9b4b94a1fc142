/*
 * Interprets the online server's answer strings and drives requests and downloads through a
 * TIEConnector created as this object's Qt child. The Send and Upload methods build field lists
 * from the settings and hand them to the connector. The connector's Answered signal is forwarded
 * unchanged, and the caller then passes the text to InterpretAnswer. DownloadFile fills download_
 * and starts the first attempt; the connector's Fetched signal arrives in AttemptEnded, which
 * writes the file, retries once with ".fad" or ends with Downloaded. cancelRequested_ is set by
 * Cancel and never cleared in this file, so after one Cancel each later failed attempt ends its
 * download without a retry.
 */
#include "delivery/ie_communicate.h"

#include "delivery/form_data.h"
#include "foundation/file_io.h"
#include "foundation/localisation.h"
#include "foundation/misc_funcs.h"
#include "foundation/obscure.h"
#include "foundation/str_funcs.h"

#include <QUrl>
#include <QtEndian>

#include <atomic>

namespace ov::delivery {
namespace {

// The check rejects a body only when it fails the PE32 test and is at most this size; a
// 500000-byte body that is not an executable is still written.
constexpr qint64 kExeSizeLimit = 409600; // larger files pass the executable check unrecognised

QString YesNo(bool value)
{
    return value ? QStringLiteral("Y") : QStringLiteral("N");
}

bool IsExeUrl(const QString& url)
{
    return QUrl(url).path().endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

bool IsHttpUrl(const QString& url)
{
    const QString upper = url.toUpper();
    return upper.startsWith(QLatin1String("HTTP://")) || upper.startsWith(QLatin1String("HTTPS://"));
}

// The braced values follow TAnswer's field order (Success, Message, Kind, FileName,
// AnnouncesFile), so reordering that struct silently changes every answer built here and in
// Success.
TAnswer Failure(const QString& message, TAnswerKind kind)
{
    return {false, message, kind, {}, false};
}

TAnswer Success(const QString& message)
{
    return {true, message, TAnswerKind::Success, {}, false};
}

QString UnknownResponse()
{
    return OV_TR("rsUnkownResponse", "Unknown Response from Zentiq Online. The server may be temporarily "
                                     "unavailable... please try again later.");
}

QString CannotConnect()
{
    return OV_TR("rsCannotConnectToServer", "Unable to connect to the Server. Please verify the URL.");
}

// rest is the text after "MC;". Failure words must match the whole of rest, while success needs
// only the "OK" prefix.
TAnswer InterpretMc(const QString& purpose, const QString& rest)
{
    if (rest.startsWith(QLatin1String("OK"))) {
        if (purpose == QLatin1String("Check"))
            return Success(OV_TR("rsConnectionSuccessful", "Connection is successful."));
        // For these purposes a name follows "OK" and one separator character: "OK;data.txt" has
        // size 11, so mid(3) gives "data.txt"; a bare "OK" or "OK;" gives an empty message.
        if ((purpose == QLatin1String("StandardFile") || purpose == QLatin1String("DownloadTransformer")) &&
            rest.size() > 3)
            return Success(rest.mid(3));
        return Success(QString());
    }
    if (rest == QLatin1String("Maintenance"))
        return Failure(OV_TR("rsServerInMaintenance",
                             "Zentiq Online is currently in maintenance. Please try again later."),
                       TAnswerKind::Refused);
    if (rest == QLatin1String("InvalidConnection"))
        return Failure(OV_TR("rsInvalidConnection", "Unable to connect to database. Please verify the Zentiq "
                                                    "Online Server Database configuration."),
                       TAnswerKind::Refused);
    if (rest == QLatin1String("NotAuthorized"))
        return Failure(OV_TR("rsNotAuthorized", "Invalid Operator User Name or Password."),
                       TAnswerKind::Refused);
    if (rest == QLatin1String("DatabaseError") || rest == QLatin1String("QueryError"))
        return Failure(OV_TR("rsDatabaseError", "Cannot access database. The server may be temporarily "
                                                "unavailable... please try again later."),
                       TAnswerKind::Refused);
    if (rest == QLatin1String("FileError"))
        return Failure(OV_TR("rsFileError", "An error occurred while processing file. The server may be "
                                            "temporarily unavailable... please try again later."),
                       TAnswerKind::Refused);
    if (rest == QLatin1String("UnknownLanguage"))
        return Failure(OV_TR("rsUnknownLanguage", "Unknown language."), TAnswerKind::Refused);
    // These words count as success with the word itself as the message, so the caller must compare
    // Message to tell them from a real result.
    if (rest == QLatin1String("NotDone") || rest == QLatin1String("NotExist"))
        return Success(rest);
    // An unknown MC word gives the unknown-response text, whereas an unknown leading code (below)
    // gives the cannot-connect text.
    return Failure(UnknownResponse(), TAnswerKind::NoUsableAnswer);
}

} // namespace

// The marker answers from the connector and the empty answer are handled before the text is split,
// so they never reach the code table.
TAnswer InterpretOnlineAnswer(const QString& purpose, const QString& answer)
{
    if (answer == QLatin1String(kUserCanceledAnswer))
        return Failure(OV_TR("rsUserCanceled", "User Canceled."), TAnswerKind::NoUsableAnswer);
    if (answer.isEmpty())
        return Failure(UnknownResponse(), TAnswerKind::NoUsableAnswer);
    if (answer == QLatin1String(kCannotConnectAnswer))
        return Failure(CannotConnect(), TAnswerKind::NoUsableAnswer);

    // The split is at the first ';' only: "EE;Bad;login" gives code "EE" and rest "Bad;login". An
    // answer with no ';' is all code, with an empty rest.
    const qsizetype separator = answer.indexOf(QLatin1Char(';'));
    const QString code = separator < 0 ? answer : answer.left(separator);
    const QString rest = separator < 0 ? QString() : answer.mid(separator + 1);
    if (code == QLatin1String("EE"))
        return Failure(rest, TAnswerKind::Refused);
    if (code == QLatin1String("MM"))
        return Success(rest);
    if (code == QLatin1String("FN")) {
        // An FN with no name is refused with an empty message, but it still counts as an
        // announcement, so InterpretAnswer stores the empty name over any earlier one.
        TAnswer a = rest.isEmpty() ? Failure(rest, TAnswerKind::Refused) : Success(rest);
        a.FileName = rest;
        a.AnnouncesFile = true;
        return a;
    }
    if (code == QLatin1String("MC"))
        return InterpretMc(purpose, rest);
    // Any other code, including a page that did not come from the server, is treated as a failed
    // connection.
    return Failure(CannotConnect(), TAnswerKind::NoUsableAnswer);
}

QString RequestLanguageOf(const QString& languageFileName)
{
    return foundation::LanguageCodeOf(languageFileName);
}

bool IsWindows32Executable(const QByteArray& bytes)
{
    // The 64-byte minimum covers the DOS header up to the 4-byte offset field at 0x3C.
    if (bytes.size() < 0x40 || !bytes.startsWith("MZ"))
        return false;
    // The bounds test that follows widens to 64 bits so that an offset near 2^32 cannot wrap, and
    // it needs 26 bytes from the offset on. For example, an offset of 0x80 needs a body of at
    // least 154 bytes.
    const quint32 peOffset = qFromLittleEndian<quint32>(bytes.constData() + 0x3C);
    // Signature (4), file header (20), then the optional header's magic (2).
    if (peOffset > quint32(bytes.size()) || quint64(peOffset) + 26 > quint64(bytes.size()))
        return false;
    if (bytes.mid(peOffset, 4) != QByteArray("PE\0\0", 4))
        return false;
    // 0x10B is the PE32 optional-header magic at signature plus file header (4 + 20); a 64-bit
    // PE32+ file has 0x20B and is rejected.
    return qFromLittleEndian<quint16>(bytes.constData() + peOffset + 24) == 0x10B;
}

// The version and the language code are read once here, so a language change after construction
// does not reach later requests. The connector's Answered is chained signal-to-signal, and its
// Fetched goes to the private download handler.
TIECommunicate::TIECommunicate(const TOnlineSettings& settings, foundation::TPrompter* prompter,
                               QObject* parent)
    : QObject(parent), settings_(settings), prompter_(prompter)
{
    connector_ = new TIEConnector(settings_, this);
    connect(connector_, &TIEConnector::Answered, this, &TIECommunicate::Answered);
    connect(connector_, &TIEConnector::Fetched, this, &TIECommunicate::AttemptEnded);
    version_ = foundation::FileVersion();
    language_ = RequestLanguageOf(foundation::Texts().CurrentFileName());
}

TIECommunicate::~TIECommunicate() = default;

foundation::TPrompter& TIECommunicate::Prompter()
{
    if (prompter_)
        return *prompter_;
    // The fallback prompter is made on first use and kept until this object is destroyed.
    if (!ownPrompter_)
        ownPrompter_ = std::make_unique<foundation::TUnattendedPrompter>();
    return *ownPrompter_;
}

// Nothing is noted for https, for other schemes or for loopback hosts.
void TIECommunicate::NoteIfPasswordsInClear(const QString& urlText)
{
    const QUrl url(urlText);
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0 || IsLoopbackHost(url))
        return;
    // Once per program run, whatever the number of clients.
    static std::atomic_bool noted{false};
    // exchange sets the flag and returns its old value in one step, so exactly one call across all
    // instances and threads sees false and emits the note.
    if (noted.exchange(true))
        return;
    const QString note = foundation::FormatArgs(
        OV_TR("rsPasswordsOverPlainHttp",
              "The passwords of the online server are sent to %s over plain http, which does not protect "
              "them. Use an https URL."),
        {url.host()});
    // Notes is checked at each call, so a callback assigned after construction still receives the
    // note.
    if (Notes)
        Notes(note);
    else
        qWarning("%s", qUtf8Printable(note));
}

void TIECommunicate::SendAction(const QString& action, const QString& tempFile, bool wait)
{
    const TOnlineSettings& s = settings_;
    QStringList fields = {
        QStringLiteral("Server=") + s.ServerName,
        QStringLiteral("Database=") + s.DatabaseName,
        QStringLiteral("SvrUserID=") + s.ServerId,
        QStringLiteral("SvrEncPwd=") + foundation::ObscureText(s.ServerPassword),
        QStringLiteral("LoginUserID=") + s.UserName,
        QStringLiteral("LoginEncPwd=") + foundation::ObscureText(s.UserPassword),
        QStringLiteral("UseWindowsAut=") + YesNo(s.UseWindowsAuthentication),
        QStringLiteral("PrimaryLab=") + QString::number(s.PrimaryLab),
        QStringLiteral("Action=") + action,
        QStringLiteral("Language=") + language_,
        QStringLiteral("XQVersion=") + version_,
    };
    // An empty tempFile leaves the field out entirely rather than sending "TempFile=".
    if (!tempFile.isEmpty())
        fields.append(QStringLiteral("TempFile=") + tempFile);
    // BaseUrl decides how the configured URL and the page name are joined.
    const QString url = BaseUrl(s.Url) + QStringLiteral("WCUtil.aspx");
    // The plain-http note is given before the passwords are posted.
    NoteIfPasswordsInClear(url);
    // With wait false the connector at once queues an empty answer; through InterpretOnlineAnswer
    // that reads as an unknown response.
    connector_->PostForm(url, fields, wait);
}

void TIECommunicate::SendTransformerRequest(const QString& transformerId, const QString& versionSuffix)
{
    const QStringList fields = {
        QStringLiteral("TransformerID=") + transformerId,
        QStringLiteral("PrimaryLab=") + QString::number(settings_.PrimaryLab),
        QStringLiteral("Dovetail=1"),
        QStringLiteral("XQVersion=") + version_ + versionSuffix,
        QStringLiteral("Language=") + language_,
    };
    // The Transformer page URL is used as configured, without BaseUrl, and no credentials are
    // sent, so no plain-http note is needed. It always waits for the answer.
    connector_->PostForm(settings_.TransformerPageUrl, fields, true);
}

void TIECommunicate::UploadFile(const QString& filePath, const QString& batchToken)
{
    const TOnlineSettings& s = settings_;
    // The credentials travel in the part's field name, not as form fields. With batch token "7"
    // the name ends "|StandardFile|<lab>|XQ7XQ".
    QString fieldName = QStringList{s.ServerName,
                                    s.DatabaseName,
                                    s.ServerId,
                                    foundation::ObscureText(s.ServerPassword),
                                    s.UserName,
                                    foundation::ObscureText(s.UserPassword),
                                    YesNo(s.UseWindowsAuthentication),
                                    QStringLiteral("StandardFile"),
                                    QString::number(s.PrimaryLab)}
                            .join(QLatin1Char('|'));
    if (batchToken != QLatin1String("-1"))
        fieldName += QStringLiteral("|XQ") + batchToken + QStringLiteral("XQ");
    const QString url = BaseUrl(s.Url) + QStringLiteral("WCUtil.aspx");
    NoteIfPasswordsInClear(url);
    // The file is read and checked for the multipart boundary by the connector; any such local
    // failure comes back as an empty answer.
    connector_->PostFile(url, filePath, fieldName, true);
}

TAnswer TIECommunicate::InterpretAnswer(const QString& purpose, const QString& answer)
{
    TAnswer a = InterpretOnlineAnswer(purpose, answer);
    // Only FN answers replace the stored name; any other answer leaves the previous name readable.
    if (a.AnnouncesFile)
        announcedFileName_ = a.FileName;
    return a;
}

// The flag is set before the abort, so a download attempt that ends because of this abort already
// sees it and is not retried.
void TIECommunicate::Cancel()
{
    cancelRequested_ = true;
    connector_->Cancel();
}

// The connector's timer calls the connector's own Cancel, so a timeout does not set
// cancelRequested_ here.
void TIECommunicate::SetTimeOut(int milliseconds)
{
    connector_->SetTimeOut(milliseconds);
}

void TIECommunicate::DownloadFile(const QString& url, const QString& destinationPath, qint64 maxBytes)
{
    // All download state is replaced, so a call while another download is active takes it over;
    // Begin in the connector abandons the older reply.
    download_ = Download{true, url, url, destinationPath, 0, maxBytes};
    downloadError_.clear();
    FetchAttempt(url);
}

void TIECommunicate::FetchAttempt(const QString& url)
{
    download_.AttemptUrl = url;
    connector_->Fetch(url, download_.MaxBytes);
}

// Steps are ordered: write on success, then stop on cancel, then reject non-http URLs, then retry
// once, then give up. downloadError_ keeps the outcome of the latest attempt only.
void TIECommunicate::AttemptEnded(bool complete, const QByteArray& data)
{
    // Fetched signals that arrive when no download is active, for example after EndDownload, are
    // ignored.
    if (!download_.Active)
        return;
    bool done = false;
    if (complete) {
        // The test applies to the URL of this attempt.
        if (IsExeUrl(download_.AttemptUrl) && !IsWindows32Executable(data) && data.size() <= kExeSizeLimit) {
            downloadError_ = QStringLiteral("%1: not a Windows program").arg(download_.AttemptUrl);
        } else {
            done = foundation::WriteFileAtomically(download_.Destination, data);
            if (!done)
                downloadError_ = QStringLiteral("%1: cannot be written").arg(download_.Destination);
        }
    } else {
        downloadError_ = QStringLiteral("%1: %2").arg(download_.AttemptUrl, connector_->LastError());
    }
    // Only transfer failures are shown here, not rejected executables or write failures, and only
    // for the direct connector with DebugInternet set.
    if (!complete && connector_->Direct() && settings_.DebugInternet && !connector_->LastError().isEmpty())
        Prompter().ShowError(connector_->LastError().trimmed());
    if (done) {
        EndDownload(true);
        return;
    }
    // A cancel always ends the download before the URL check or any retry.
    if (connector_->Cancelled() || cancelRequested_) {
        EndDownload(false);
        return;
    }
    // A non-http URL is rejected only after its attempt has failed; Begin in the connector already
    // refuses such URLs, so this turns that failure into a message for the user.
    if (!IsHttpUrl(download_.FirstUrl)) {
        Prompter().ShowError(OV_TR("rsURLNoHTTP", "The value entered for the URL setting does not begin with "
                                                  "\"http://\""));
        EndDownload(false);
        return;
    }
    if (download_.Attempt == 0) {
        download_.Attempt = 1;
        FetchAttempt(download_.FirstUrl + QStringLiteral(".fad"));
        return;
    }
    // The executable-restriction notice uses the first URL, because the retry URL ends in ".fad".
    if (IsExeUrl(download_.FirstUrl))
        Prompter().ShowInformation(OV_TR("rsDownloadEXEFailed",
                                         "An error occurred while downloading.  Please contact your System "
                                         "Administrator concerning possible restrictions of download "
                                         "executable files."));
    EndDownload(false);
}

void TIECommunicate::EndDownload(bool complete)
{
    // Active is cleared before the signal, so a slot that starts a new download is not undone, and
    // stray Fetched signals are ignored.
    download_.Active = false;
    Q_EMIT Downloaded(complete);
}

} // namespace ov::delivery
