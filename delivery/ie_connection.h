#pragma once
// TIEConnector: the transport of the online client. It sends one HTTP request at a time and gives
// the server's answer as one text (signal Answered), or fetches one file into memory (signal
// Fetched). Results always come by signal from the event loop, never from inside the call that
// started the request (Cancel excepted: the cancelled request answers at once).
//
// Two behaviours of one QNetworkAccessManager:
//   - browser-like (default): no proxy; a transport failure answers "Cannot connect to the server";
//   - direct (AUTHENTICATED_PROXY on): through the HTTP proxy PROXY_SERVER_NAME and ProxyPort() with
//     basic authentication (PROXY_USER_NAME, PROXY_PASSWORD); a transport failure answers the
//     error's text in diagnostic mode (DEBUG_INTERNET), else "User canceled" when cancelled, else
//     nothing.
// A cancelled request answers "User canceled" (browser-like) as above. Whatever the transport, the
// answer is the text of the returned page as a browser shows it (delivery/html_text.h), whatever
// its HTTP status: a 500 page is read like any other. Only http and https URLs are requested.
//
// https: the server's certificate is verified against the system's authorities and those of the
// PEM file ZRT_WEB_CA_FILE; a redirect from https to http is never followed. Every request has an
// inactivity limit of kInactivityLimitMs.
//
// SetTimeOut arms a repeating timer (created on first use) whose tick cancels the running request;
// it covers both transports, runs from SetTimeOut to the end of the next waited request, and Cancel
// stops it. Each new request clears the cancelled flag and abandons a request still running (which
// then answers nothing).
//
// A request sent without waiting answers an empty text at once and goes on by itself: it outlives
// the connector (the network access manager stays until the last such request has ended).

#include "delivery/online_settings.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <memory>

class QNetworkAccessManager;
class QNetworkRequest;
class QTimer;
class QUrl;

namespace ov::delivery {

inline constexpr char kUserCanceledAnswer[] = "User canceled";
inline constexpr char kCannotConnectAnswer[] = "Cannot connect to the server";
inline constexpr int kInactivityLimitMs = 60000;

class TIEConnector : public QObject
{
    Q_OBJECT

public:
    explicit TIEConnector(const TOnlineSettings& settings, QObject* parent = nullptr);
    ~TIEConnector() override;

    // True for the direct transport (AUTHENTICATED_PROXY).
    bool Direct() const { return direct_; }

    // `fields` are lines "name=value" (delivery/form_data.h). Without fields: a plain GET.
    void PostForm(const QString& url, const QStringList& fields, bool wait);
    // The one-file multipart upload. A file that cannot be read whole (or that holds the boundary
    // line) is not sent; the answer is empty.
    void PostFile(const QString& url, const QString& filePath, const QString& fieldName, bool wait);
    // GET into memory: Fetched(true, bytes) for a complete answer with an HTTP status below 400.
    // With maxBytes >= 0 a larger answer is abandoned as soon as it is known to be larger (a
    // failed fetch).
    void Fetch(const QString& url, qint64 maxBytes = -1);

    void Cancel();
    void SetTimeOut(int milliseconds);

    bool Cancelled() const { return cancelled_; }
    bool Busy() const { return !current_.isNull(); }
    // The text of the last transport failure (an HTTP status for a failed fetch); empty when none.
    QString LastError() const { return lastError_; }

Q_SIGNALS:
    void Answered(const QString& answer);
    void Fetched(bool complete, const QByteArray& data);

private:
    enum class Kind { Post, Fetch };

    bool Begin(const QUrl& url, Kind kind);
    QNetworkRequest MakeRequest(const QUrl& url) const;
    void Send(QNetworkReply* reply, Kind kind, bool wait);
    void Abandon();
    void Finished(QNetworkReply* reply, Kind kind);
    void AnswerLater(const QString& answer);
    void FetchFailedLater();

    bool direct_ = false;
    bool debugInternet_ = false;
    bool hasSslConfiguration_ = false;
    QSslConfiguration ssl_;
    std::shared_ptr<QNetworkAccessManager> manager_;
    QPointer<QNetworkReply> current_;
    bool tooLarge_ = false;
    qint64 maxBytes_ = -1;
    QTimer* timer_ = nullptr;
    bool cancelled_ = false;
    quint64 serial_ = 0;
    QString lastError_;
};

} // namespace ov::delivery
