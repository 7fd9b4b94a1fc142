/*
 * Sets up a throwaway PostgreSQL server for a test. Start finds initdb and pg_ctl, creates a
 * temporary folder (handed to postgres when running as root), initialises a cluster with a random
 * superuser password, and starts it on a loopback port with its socket in that folder. Server
 * programs go through RunAsServerUser, which records the failing program's output in whyNot_. Exec
 * needs a successful Start, because it relies on bin_, port_ and password_. The destructor stops
 * the server before dir_ deletes the folder.
 */
#include "tests/support/pg_server.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>

#include <pwd.h>
#include <unistd.h>

namespace ov::test {
namespace {

// OV_PG_BIN overrides the search. Otherwise the version folders are sorted numerically in
// descending order, so "16" comes before "9.6" and names that are not numbers (0.0) come last. The
// first folder that has both initdb and pg_ctl wins. An empty result means none was found.
QString FindBinaries()
{
    const QString configured = qEnvironmentVariable("OV_PG_BIN");
    if (!configured.isEmpty())
        return configured;
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toDouble() > b.toDouble(); });
    for (const QString& v : versions) {
        const QString bin = root.filePath(v + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return {};
}

// Binds port 0 so the system picks a free port, then releases it when server goes out of scope.
// Another process can take the port before pg_ctl binds it, which is why Start retries. Returns 0
// if listen fails.
int FreePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

} // namespace

TPostgresServer::TPostgresServer() = default;

// The immediate mode does not wait for clients to disconnect, and -w waits until the server is
// down. This runs before dir_ is destroyed and removes the data folder.
TPostgresServer::~TPostgresServer()
{
    if (started_)
        RunAsServerUser(bin_ + QStringLiteral("/pg_ctl"),
                        {QStringLiteral("-D"), dir_->filePath(QStringLiteral("data")), QStringLiteral("-m"),
                         QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
}

QString TPostgresServer::OsUser()
{
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

QString TPostgresServer::SocketFolder() const
{
    return dir_ ? dir_->path() : QString();
}

// As root, setpriv runs the program as postgres with postgres's groups, since the server will not
// run as root. Output is merged so whyNot_ carries both streams. A start timeout (10 s), a run
// timeout (60 s), a crash or a nonzero exit all count as failure.
bool TPostgresServer::RunAsServerUser(const QString& program, const QStringList& args, QString* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (::geteuid() == 0) {
        QStringList full{QStringLiteral("--reuid=postgres"), QStringLiteral("--regid=postgres"),
                         QStringLiteral("--init-groups"), program};
        full += args;
        p.start(QStringLiteral("setpriv"), full);
    } else {
        p.start(program, args);
    }
    const bool finished = p.waitForStarted(10000) && p.waitForFinished(60000);
    const QString text = QString::fromLocal8Bit(p.readAll());
    if (output)
        *output = text;
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        whyNot_ = program + QStringLiteral(": ") + text.trimmed();
        return false;
    }
    return true;
}

bool TPostgresServer::Start()
{
    bin_ = FindBinaries();
    if (bin_.isEmpty()) {
        missing_ = true;
        whyNot_ = QStringLiteral("PostgreSQL server programs (initdb, pg_ctl) are not installed");
        return false;
    }
    // missing_ is set only here and when the binaries are absent. Every other failure leaves it
    // false, so callers can tell a reason to skip from a real failure.
    if (::geteuid() == 0 && !::getpwnam("postgres")) {
        missing_ = true;
        whyNot_ = QStringLiteral("running as root and there is no user postgres to run the server as");
        return false;
    }
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ovpg-XXXXXX"));
    if (!dir_->isValid()) {
        whyNot_ = QStringLiteral("no temporary folder");
        return false;
    }
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (::chown(QFile::encodeName(dir_->path()).constData(), pw->pw_uid, pw->pw_gid) != 0) {
            whyNot_ = QStringLiteral("cannot give the temporary folder to postgres");
            return false;
        }
    }
    // The password is a random 64-bit value written in hex, at most 16 digits.
    password_ = QString::number(QRandomGenerator::global()->generate64(), 16);
    const QString pwFile = dir_->filePath(QStringLiteral("pw"));
    {
        QFile f(pwFile);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(password_.toLatin1() + '\n');
    }
    // Made readable beyond the owner so that initdb, running as postgres, can read a file created
    // by root.
    QFile::setPermissions(pwFile, QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    const QString data = dir_->filePath(QStringLiteral("data"));
    if (!RunAsServerUser(bin_ + QStringLiteral("/initdb"),
                         {QStringLiteral("-D"), data, QStringLiteral("-U"), Superuser(),
                          QStringLiteral("--pwfile=") + pwFile, QStringLiteral("--auth-host=scram-sha-256"),
                          QStringLiteral("--auth-local=peer"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                          QStringLiteral("--no-sync")}))
        return false;
    QFile::remove(pwFile);
    // Each of up to three attempts picks a new port, in case the previous one was taken between
    // FreePort and pg_ctl start.
    for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
        port_ = FreePort();
        // -k puts the socket in the temporary folder, and the -c settings switch off flushing to
        // disk.
        const QString options =
            QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off "
                           "-c synchronous_commit=off")
                .arg(port_)
                .arg(dir_->path());
        started_ = RunAsServerUser(bin_ + QStringLiteral("/pg_ctl"),
                                   {QStringLiteral("-D"), data, QStringLiteral("-l"),
                                    dir_->filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                                    QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"), options,
                                    QStringLiteral("start")});
    }
    return started_;
}

// PGPASSWORD supplies the password for the scram login. -X skips any psqlrc, and ON_ERROR_STOP
// makes an SQL error end psql with a nonzero exit.
bool TPostgresServer::Exec(const QString& sql, const QString& database)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), password_);
    p.setProcessEnvironment(env);
    p.start(bin_ + QStringLiteral("/psql"),
            {QStringLiteral("-h"), Host(), QStringLiteral("-p"), QString::number(port_), QStringLiteral("-U"),
             Superuser(), QStringLiteral("-d"), database, QStringLiteral("-X"), QStringLiteral("-q"),
             QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"), sql});
    const bool finished = p.waitForStarted(10000) && p.waitForFinished(60000);
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        whyNot_ = QStringLiteral("psql: ") + QString::fromLocal8Bit(p.readAll()).trimmed();
        return false;
    }
    return true;
}

} // namespace ov::test
