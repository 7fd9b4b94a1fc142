#pragma once
// A private PostgreSQL server for one test: initdb in a temporary folder, pg_ctl start on a free
// loopback port (and a socket in that folder), stopped and removed when the object goes. As
// PostgreSQL refuses to run as root, the server runs as the user "postgres" when the test runs as
// root. TCP logins need a password (scram-sha-256); socket logins use peer authentication.
//
//   ov::test::TPostgresServer pg;
//   if (!pg.Start()) GTEST_SKIP() << pg.WhyNot();   // only when the binaries are missing
//   pg.Exec("create role qc login password 'pw'");

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace ov::test {

class TPostgresServer
{
public:
    TPostgresServer();
    ~TPostgresServer();
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;

    // False when the server could not be started; Missing() tells whether that was because the
    // PostgreSQL programs are not installed (a reason to skip) rather than a failure.
    bool Start();
    bool Missing() const { return missing_; }
    const QString& WhyNot() const { return whyNot_; }

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    int Port() const { return port_; }
    // The folder of the server's socket (a "host" for peer logins).
    QString SocketFolder() const;
    QString Superuser() const { return QStringLiteral("postgres"); }
    const QString& SuperuserPassword() const { return password_; }

    // Runs SQL with psql as the superuser over TCP, in `database`; false (with the error in
    // WhyNot) when psql fails.
    bool Exec(const QString& sql, const QString& database = QStringLiteral("postgres"));

    // The operating-system user the test runs as (the role a peer login uses).
    static QString OsUser();

private:
    bool RunAsServerUser(const QString& program, const QStringList& args, QString* output = nullptr);

    std::unique_ptr<QTemporaryDir> dir_;
    QString bin_;
    QString password_;
    int port_ = 0;
    bool started_ = false;
    bool missing_ = false;
    QString whyNot_;
};

} // namespace ov::test
