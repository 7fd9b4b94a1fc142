/*
 * Carries out HTTP requests over one QNetworkAccessManager, keeping track of one reply at a time
 * in current_. Every request passes Begin, which abandons the tracked reply and increments
 * serial_, so the finished signals and queued answers of older requests are dropped. Posts end in
 * Answered with the page's text or a marker string; fetches end in Fetched, carrying bytes only
 * when complete. Failures found before anything is sent are delivered by queued calls, so the
 * signal comes only after the request method has returned.
 */
#include "delivery/ie_connection.h"

#include "delivery/form_data.h"
#include "delivery/html_text.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

namespace ov::delivery {
namespace {

bool IsWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// A reply that carries a page to read: no error, or an HTTP error status with its page.
bool CarriesPage(const QNetworkReply* reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError)
        return true;
    // The status attribute exists only when an HTTP response header arrived; without it there is
    // no page.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    // This relies on Qt's NetworkError numbering: 201–299 are content errors such as 203 (an HTTP
    // 404) and 401–499 are server errors. Proxy errors (101–199) and connection errors (below 100)
    // are excluded.
    const int code = int(error);
    // Content and server errors come with the server's page; connection, proxy and protocol
    // failures do not.
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

} // namespace

// direct_ is taken from AuthenticatedProxy and selects this client's own HTTP proxy; otherwise
// NoProxy is set, which bypasses any system proxy. The manager's deleter uses deleteLater, so the
// manager is destroyed from the event loop and not inside a signal handler.
TIEConnector::TIEConnector(const TOnlineSettings& settings, QObject* parent)
    : QObject(parent), direct_(settings.AuthenticatedProxy), debugInternet_(settings.DebugInternet)
{
    // The manager outlives the connector while requests sent without waiting still run.
    manager_ = std::shared_ptr<QNetworkAccessManager>(new QNetworkAccessManager,
                                                      [](QNetworkAccessManager* m) { m->deleteLater(); });
    // The proxy belongs to this client only: an application-wide proxy would also be skipped for
    // loopback addresses.
    if (direct_)
        manager_->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, settings.ProxyServerName.trimmed(),
                                         ProxyPort(settings.ProxyServerPort), settings.ProxyUserName,
                                         settings.ProxyPassword));
    else
        manager_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    if (!settings.CaFile.isEmpty()) {
        ssl_ = QSslConfiguration::defaultConfiguration();
        // The PEM certificates extend the system CAs rather than replacing them. Without a CA
        // file, requests keep Qt's default SSL configuration.
        ssl_.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                               QSslCertificate::fromPath(settings.CaFile, QSsl::Pem));
        hasSslConfiguration_ = true;
    }
}

TIEConnector::~TIEConnector()
{
    // Only the tracked reply is aborted; replies sent without waiting go on, each holding its own
    // reference to the manager.
    Abandon();
}

QNetworkRequest TIEConnector::MakeRequest(const QUrl& url) const
{
    QNetworkRequest request(url);
    // Redirects from https to http are refused.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // This aborts a transfer after kInactivityLimitMs with no data; it is separate from the
    // overall timer of SetTimeOut.
    request.setTransferTimeout(kInactivityLimitMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("ovctm/" OV_VERSION));
    if (hasSslConfiguration_)
        request.setSslConfiguration(ssl_);
    return request;
}

void TIEConnector::Abandon()
{
    if (!current_)
        return;
    QNetworkReply* reply = current_;
    current_ = nullptr;
    // The reply is disconnected before abort, so the finished signal that abort raises never
    // reaches Finished or the size-limit lambda.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

// Each call resets cancelled_ and lastError_, so a Cancel before a request has no effect on that
// request.
bool TIEConnector::Begin(const QUrl& url, Kind kind)
{
    Abandon();
    ++serial_;
    cancelled_ = false;
    lastError_.clear();
    if (IsWebUrl(url))
        return true;
    lastError_ = QStringLiteral("not an http or https URL");
    // A refused fetch is reported here; a refused post leaves the queued answer to its caller.
    if (kind == Kind::Fetch)
        FetchFailedLater();
    return false;
}

void TIEConnector::PostForm(const QString& urlText, const QStringList& fields, bool wait)
{
    const QUrl url(urlText);
    if (!Begin(url, Kind::Post)) {
        // For a refused URL, the direct connector answers with the error text only when debugging
        // and with an empty answer otherwise; any other connector answers with the cannot-connect
        // marker.
        AnswerLater(direct_ ? (debugInternet_ ? lastError_ : QString())
                            : QString::fromLatin1(kCannotConnectAnswer));
        return;
    }
    QNetworkRequest request = MakeRequest(url);
    QNetworkReply* reply = nullptr;
    // With no fields the page is requested by GET instead of an empty POST.
    if (fields.isEmpty()) {
        reply = manager_->get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArray("application/x-www-form-urlencoded"));
        reply = manager_->post(request, FormBody(fields));
    }
    Send(reply, Kind::Post, wait);
}

void TIEConnector::PostFile(const QString& urlText, const QString& filePath, const QString& fieldName,
                            bool wait)
{
    const QUrl url(urlText);
    if (!Begin(url, Kind::Post)) {
        AnswerLater(QString());
        return;
    }
    QFile file(filePath);
    // Every local failure answers with an empty string and keeps the reason in lastError_.
    if (!file.open(QIODevice::ReadOnly)) {
        lastError_ = file.errorString();
        AnswerLater(QString());
        return;
    }
    const qint64 size = file.size();
    const QByteArray content = file.readAll();
    // A size mismatch between the file and what readAll returns, for example a file changing while
    // it is read, stops the upload.
    if (content.size() != size) {
        lastError_ = QStringLiteral("the file could not be read whole");
        AnswerLater(QString());
        return;
    }
    // A file containing the boundary would cut the multipart body short, so it is not sent.
    if (ContentHoldsBoundary(content)) {
        lastError_ = QStringLiteral("the file holds the multipart boundary");
        AnswerLater(QString());
        return;
    }
    QNetworkRequest request = MakeRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, MultipartContentType());
    Send(manager_->post(request, MultipartBody(fieldName, filePath, content)), Kind::Post, wait);
}

void TIEConnector::Fetch(const QString& urlText, qint64 maxBytes)
{
    const QUrl url(urlText);
    if (!Begin(url, Kind::Fetch))
        return;
    tooLarge_ = false;
    maxBytes_ = maxBytes;
    QNetworkReply* reply = manager_->get(MakeRequest(url));
    // Without a limit no progress handler is attached.
    if (maxBytes >= 0)
        connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
            // The announced total is tested as well, so with maxBytes 1000 a server announcing
            // 5000 bytes is aborted at the first progress signal. maxBytes_ is read from the
            // member, so the reply == current_ guard ignores signals from older replies.
            if (reply == current_ && (received > maxBytes_ || total > maxBytes_)) {
                tooLarge_ = true;
                reply->abort();
            }
        });
    Send(reply, Kind::Fetch, true);
}

void TIEConnector::Send(QNetworkReply* reply, Kind kind, bool wait)
{
    // An untracked reply gets no Finished call: the caller at once receives a queued empty answer,
    // and the reply deletes itself when it ends.
    if (!wait) {
        // Goes on by itself; the capture keeps the manager alive until the reply has ended.
        connect(reply, &QNetworkReply::finished, reply,
                [reply, keep = manager_]() mutable { reply->deleteLater(); });
        AnswerLater(QString());
        return;
    }
    current_ = reply;
    // kind is captured so that Finished can route the result to Answered or Fetched.
    connect(reply, &QNetworkReply::finished, this, [this, reply, kind] { Finished(reply, kind); });
}

void TIEConnector::Finished(QNetworkReply* reply, Kind kind)
{
    reply->deleteLater();
    // Replies that are no longer tracked are only deleted here.
    if (reply != current_)
        return;
    current_ = nullptr;
    if (timer_)
        timer_->stop();

    // A cancelled reply is never read as a page.
    const bool page = !cancelled_ && CarriesPage(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (kind == Kind::Fetch) {
        // HTTP 404 gives page true (error 203) but status 404, so the fetch is incomplete with
        // lastError_ "HTTP 404 Not Found". A redirect-free 200 is complete.
        const bool complete = !tooLarge_ && page && status > 0 && status < 400;
        if (tooLarge_)
            lastError_ = QStringLiteral("larger than %1 bytes").arg(maxBytes_);
        else if (!complete)
            lastError_ =
                page ? QStringLiteral("HTTP %1 %2")
                           .arg(status)
                           .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                           .trimmed()
                     : reply->errorString();
        Q_EMIT Fetched(complete, complete ? reply->readAll() : QByteArray());
        return;
    }

    QString answer;
    // Error pages are read too, so a server's 500 page becomes the answer text.
    if (page) {
        answer =
            PageAnswerText(reply->readAll(), reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
    } else {
        lastError_ = reply->errorString();
        // Without a page, the direct connector answers with the error text when debugging,
        // otherwise with the cancel marker or an empty string; other connectors answer with the
        // cancel or cannot-connect marker.
        if (direct_)
            answer = debugInternet_ ? lastError_.trimmed()
                                    : (cancelled_ ? QString::fromLatin1(kUserCanceledAnswer) : QString());
        else
            answer = QString::fromLatin1(cancelled_ ? kUserCanceledAnswer : kCannotConnectAnswer);
    }
    Q_EMIT Answered(answer);
}

void TIEConnector::AnswerLater(const QString& answer)
{
    const quint64 serial = serial_;
    QMetaObject::invokeMethod(
        this,
        [this, serial, answer] {
            // A newer Begin before delivery changes serial_, so this stale answer is dropped.
            if (serial == serial_)
                Q_EMIT Answered(answer);
        },
        Qt::QueuedConnection);
}

void TIEConnector::FetchFailedLater()
{
    const quint64 serial = serial_;
    QMetaObject::invokeMethod(
        this,
        [this, serial] {
            if (serial == serial_)
                Q_EMIT Fetched(false, QByteArray());
        },
        Qt::QueuedConnection);
}

void TIEConnector::Cancel()
{
    // The flag is set even when no request is running and lasts until the next Begin.
    cancelled_ = true;
    if (timer_)
        timer_->stop();
    if (current_)
        current_->abort(); // finishes at once: the request answers as cancelled
}

void TIEConnector::SetTimeOut(int milliseconds)
{
    if (!timer_) {
        timer_ = new QTimer(this);
        connect(timer_, &QTimer::timeout, this, &TIEConnector::Cancel);
    }
    // Each call restarts the timer from zero, counted from this call and not from the start of a
    // request. The Cancel it triggers stops it, so it fires only once unless set again.
    timer_->stop();
    timer_->setInterval(milliseconds);
    timer_->start();
}

} // namespace ov::delivery
