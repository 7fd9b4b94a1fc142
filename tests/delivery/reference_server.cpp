/*
 * Runs the reference online server as a child python3 process inside a temporary directory that
 * holds its site file, files folder, uploads folder, journal, fault script and certificate. Start
 * writes the site file, launches the server with every listener on port 0 and reads the first line
 * of its standard output as a JSON object of ports; Port and Url look names up in that object.
 * WriteFile and SetFaults change files the server was given on its command line, and Journal reads
 * back the JSON lines it appends. The destructor ends the process, so each test gets its own
 * server and directory.
 */
#include "tests/delivery/reference_server.h"

#include "foundation/file_io.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace ov::test {
namespace {

QByteArray SiteJson()
{
    // Raw strings with the password constants spliced in, so the site file always matches
    // kAccountPassword, kOperatorPassword and kProxyPassword from the header.
    return QByteArray(R"({
  "server_name": "ZRTOSQL",
  "database_name": "ORVANE_ZENTIQ",
  "accounts": {"sa": ")") +
           kAccountPassword + R"("},
  "operators": {"labuser": ")" +
           kOperatorPassword + R"("},
  "languages": ["en", "de", "de-DE"],
  "lab_setup": "<LabSetup><LN k=\"12\"/></LabSetup>",
  "transformers": {
    "SampleASTM": {"state": "ready", "descriptor": "Files/vozi/SampleASTM_tmi.txt"},
    "Preparing": {"state": "preparing"}
  },
  "proxy": {"user": "proxy user", "password": ")" +
           kProxyPassword + R"("}
}
)";
}

} // namespace

TReferenceServer::TReferenceServer() = default;

TReferenceServer::~TReferenceServer()
{
    // terminate sends SIGTERM on Unix; kill follows only if the server has not exited within 5 s,
    // and the second wait keeps the QProcess from being destroyed while it still runs.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

bool TReferenceServer::Start(Listeners listeners)
{
    // The site file must exist before the process starts, since its path is passed with --site.
    const QString site = dir_.filePath(QStringLiteral("site.json"));
    foundation::WriteFileAtomically(site, SiteJson());
    QDir(dir_.path()).mkpath(QStringLiteral("files"));
    QStringList args = {QStringLiteral(OV_ONLINE_SERVER),
                        QStringLiteral("--site"),
                        site,
                        QStringLiteral("--files"),
                        FilesFolder(),
                        QStringLiteral("--uploads"),
                        UploadsFolder(),
                        QStringLiteral("--journal"),
                        JournalFile(),
                        QStringLiteral("--faults"),
                        dir_.filePath(QStringLiteral("faults.json")),
                        QStringLiteral("--qc-schema"),
                        QStringLiteral(OV_QC_SCHEMA_PROGRAM)};
    // Port 0 for each listener asked for; the ports actually bound come back in the first output
    // line and are read below.
    if (listeners.Http)
        args << QStringLiteral("--http") << QStringLiteral("0");
    if (listeners.Https)
        args << QStringLiteral("--https") << QStringLiteral("0") << QStringLiteral("--make-cert")
             << dir_.filePath(QStringLiteral("cert"));
    if (listeners.Proxy)
        args << QStringLiteral("--proxy") << QStringLiteral("0");
    process_.setProgram(QStringLiteral("/usr/bin/python3"));
    process_.setArguments(args);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start();
    if (!process_.waitForStarted(10000)) {
        error_ = process_.errorString();
        return false;
    }
    QByteArray out;
    const QDeadlineTimer deadline(20000);
    // Reads until a full line, 20 s or the process exiting, whichever comes first; each wait is
    // capped at 200 ms so the deadline and the process state are checked often.
    while (!out.contains('\n') && !deadline.hasExpired() && process_.state() == QProcess::Running) {
        process_.waitForReadyRead(200);
        out += process_.readAllStandardOutput();
    }
    // Without a newline indexOf gives -1 and left takes all output; text that is not a JSON object
    // leaves ports_ empty, which is the failure test.
    ports_ = QJsonDocument::fromJson(out.left(out.indexOf('\n'))).object();
    if (ports_.isEmpty()) {
        // stdout and stderr together, so a crash message from the script shows up in Error().
        error_ = QString::fromUtf8(out + process_.readAllStandardError());
        return false;
    }
    return true;
}

int TReferenceServer::Port(const QString& listener) const
{
    // An unknown or disabled listener is absent from ports_ and gives 0.
    return ports_.value(listener).toInt();
}

QString TReferenceServer::Url(const QString& listener) const
{
    return QStringLiteral("%1://127.0.0.1:%2/").arg(listener).arg(Port(listener));
}

QString TReferenceServer::CertificateFile() const
{
    return dir_.filePath(QStringLiteral("cert/cert.pem"));
}

QString TReferenceServer::FilesFolder() const
{
    return dir_.filePath(QStringLiteral("files"));
}

QString TReferenceServer::UploadsFolder() const
{
    return dir_.filePath(QStringLiteral("uploads"));
}

QString TReferenceServer::JournalFile() const
{
    return dir_.filePath(QStringLiteral("journal.jsonl"));
}

void TReferenceServer::WriteFile(const QString& relativePath, const QByteArray& bytes) const
{
    const QString path = FilesFolder() + QLatin1Char('/') + relativePath;
    // Creates missing parent folders, so "a/b/c.txt" works in an empty files folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    foundation::WriteFileAtomically(path, bytes);
}

void TReferenceServer::SetFaults(const QByteArray& json) const
{
    // Overwrites the same faults.json the server got with --faults at start.
    foundation::WriteFileAtomically(dir_.filePath(QStringLiteral("faults.json")), json);
}

QList<QJsonObject> TReferenceServer::Journal() const
{
    QList<QJsonObject> entries;
    QFile f(JournalFile());
    if (!f.open(QIODevice::ReadOnly))
        return entries;
    // One JSON object per line; blank lines are skipped, and a line that does not parse is kept as
    // an empty object so positions still match the journal's entries.
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            entries.append(QJsonDocument::fromJson(line).object());
    }
    return entries;
}

} // namespace ov::test
