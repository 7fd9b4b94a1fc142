#pragma once
// TIECommunicate: the protocol of the online server. It builds the requests (the server's pages
// WCUtil.aspx under the base URL and the Transformer download page), downloads files, and turns
// each answer into an outcome and a message for the user (InterpretAnswer). Requests go through its
// own TIEConnector; answers come by the signals Answered and Downloaded.
//
// SendAction posts, in this order: Server, Database, SvrUserID, SvrEncPwd, LoginUserID,
// LoginEncPwd, UseWindowsAut ("Y"/"N"), PrimaryLab, Action, Language, XQVersion and, when given,
// TempFile. The two passwords travel in the password text form of the settings file.
// SendTransformerRequest posts TransformerID, PrimaryLab, Dovetail=1, XQVersion + suffix, Language.
// UploadFile sends the file as one multipart part whose field name is the credentials joined by
// "|" (server, database, account, account password in text form, operator, operator password in
// text form, "Y"/"N", "StandardFile", primary lab) and, unless the batch token is "-1",
// "|XQ" + token + "XQ".
//
// When passwords are about to go over plain http to a host that is not loopback, a note says so,
// once per program run. Nothing of a request (fields, bodies, part headers) is ever logged.
//
// DownloadFile(url, destination): the file is fetched into memory and written over the destination
// only when complete (a hidden file in the same folder renamed over it), so a failed download
// leaves the old file as it was; an HTTP status of 400 or more is a failed download. A URL ending
// in ".EXE" (any case) must give a 32-bit Windows executable, or more than 409600 bytes. A failed
// download whose URL does not begin with "http://" or "https://" shows rsURLNoHTTP; any other is
// tried once more with ".fad" appended, and when that fails too for an ".EXE" URL the
// rsDownloadEXEFailed information is shown. A cancelled download is not tried again. With the
// direct transport in diagnostic mode, each failed attempt shows its error text.
// Messages go to the prompter given by the owner (foundation/prompter.h).

#include "delivery/ie_connection.h"
#include "delivery/online_settings.h"
#include "foundation/prompter.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace ov::delivery {

// How an answer ended: accepted by the server, refused by it (EE, an MC failure word, FN without a
// name), or no usable answer (cancelled, no connection, an empty page, an unknown code or word).
enum class TAnswerKind { Success, Refused, NoUsableAnswer };

struct TAnswer
{
    bool Success = false;
    QString Message;
    TAnswerKind Kind = TAnswerKind::NoUsableAnswer;
    QString FileName; // the name announced by FN (also when empty)
    bool AnnouncesFile = false;
};

// The answer table of the online server for a request of the given purpose ("Check",
// "StandardFile", "DownloadTransformer", "CodeList", "LabSetup", ...).
TAnswer InterpretOnlineAnswer(const QString& purpose, const QString& answer);

// The language code sent to the server: that of the current language file (localisation.h).
QString RequestLanguageOf(const QString& languageFileName);

// True for a 32-bit Windows executable (MZ header leading to a PE header with the PE32 magic).
bool IsWindows32Executable(const QByteArray& bytes);

class TIECommunicate : public QObject
{
    Q_OBJECT

public:
    // Without a prompter, messages become warnings of the Qt message log.
    explicit TIECommunicate(const TOnlineSettings& settings, foundation::TPrompter* prompter = nullptr,
                            QObject* parent = nullptr);
    ~TIECommunicate() override;

    void SendAction(const QString& action, const QString& tempFile = {}, bool wait = true);
    void SendTransformerRequest(const QString& transformerId, const QString& versionSuffix = {});
    void UploadFile(const QString& filePath, const QString& batchToken);
    // maxBytes >= 0: a larger file fails the attempt (see TIEConnector::Fetch).
    void DownloadFile(const QString& url, const QString& destinationPath, qint64 maxBytes = -1);

    // InterpretOnlineAnswer, keeping the name an FN answer announces.
    TAnswer InterpretAnswer(const QString& purpose, const QString& answer);
    QString AnnouncedFileName() const { return announcedFileName_; }

    void Cancel();
    bool CancelRequested() const { return cancelRequested_; }
    void SetTimeOut(int milliseconds);

    QString RequestLanguage() const { return language_; }
    bool Direct() const { return connector_->Direct(); }
    // The transport failure of the last request or download attempt (for diagnostics; never holds
    // a request's content).
    QString LastTransportError() const { return connector_->LastError(); }

    // Why the last download failed: the URL of its last attempt and the transport failure or HTTP
    // status, or the destination that could not be written.
    QString LastDownloadError() const { return downloadError_; }

    // Where notes go (the plain-http note); the Qt message log when not set.
    std::function<void(const QString& note)> Notes;

Q_SIGNALS:
    void Answered(const QString& answer);
    void Downloaded(bool complete);

private:
    void NoteIfPasswordsInClear(const QString& url);
    void FetchAttempt(const QString& url);
    void AttemptEnded(bool complete, const QByteArray& data);
    void EndDownload(bool complete);
    foundation::TPrompter& Prompter();

    TOnlineSettings settings_;
    std::unique_ptr<foundation::TPrompter> ownPrompter_;
    foundation::TPrompter* prompter_ = nullptr;
    TIEConnector* connector_ = nullptr;
    bool cancelRequested_ = false;
    QString version_;
    QString language_;
    QString announcedFileName_;
    QString downloadError_;

    struct Download
    {
        bool Active = false;
        QString FirstUrl;
        QString AttemptUrl;
        QString Destination;
        int Attempt = 0;
        qint64 MaxBytes = -1;
    } download_;
};

} // namespace ov::delivery
