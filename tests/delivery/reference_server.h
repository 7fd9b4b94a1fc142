#pragma once
// The reference online server (tools/online_server) as a test peer: started on loopback with free
// ports, a site file, a files folder, an uploads folder, a journal and a fault script of its own;
// stopped with SIGTERM when the object goes.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace ov::test {

// The site of the tests: account "sa" with kAccountPassword, operator "labuser" with
// kOperatorPassword, languages en, de and de-DE, the Transformers "SampleASTM" (ready, descriptor
// "Files/vozi/SampleASTM_tmi.txt") and "Preparing" (not ready), proxy user "proxy user" with
// kProxyPassword.
inline constexpr char kAccountPassword[] = "acct pw";
inline constexpr char kOperatorPassword[] = "op pw \xC3\xA9"; // UTF-8 of "op pw é"
inline constexpr char kProxyPassword[] = "proxy pw";

class TReferenceServer
{
public:
    struct Listeners
    {
        bool Http = true;
        bool Https = false;
        bool Proxy = false;
    };

    TReferenceServer();
    ~TReferenceServer();
    TReferenceServer(const TReferenceServer&) = delete;
    TReferenceServer& operator=(const TReferenceServer&) = delete;

    // Starts the server; false (with the reason in Error()) when it does not report its ports in 20 s.
    bool Start(Listeners listeners);
    bool Start() { return Start(Listeners{true, false, false}); }
    QString Error() const { return error_; }

    int Port(const QString& listener) const;
    // "http://127.0.0.1:PORT/" or "https://127.0.0.1:PORT/".
    QString Url(const QString& listener = QStringLiteral("http")) const;
    // The self-signed certificate of the https listener (PEM).
    QString CertificateFile() const;
    QString FilesFolder() const;
    QString UploadsFolder() const;
    QString JournalFile() const;

    // Writes a file below the files folder (served by GET).
    void WriteFile(const QString& relativePath, const QByteArray& bytes) const;
    // Replaces the fault script (a JSON list of rules, see tools/online_server/README.md).
    void SetFaults(const QByteArray& json) const;
    // The journal's entries in order.
    QList<QJsonObject> Journal() const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    QJsonObject ports_;
    QString error_;
};

} // namespace ov::test
