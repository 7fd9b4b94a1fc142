#pragma once
// Fixtures of the delivery tests: QC databases made from the stand-in schema (tools/qc_schema) as
// SQLite files or on a private PostgreSQL server, and program folders with Transformers.

#include "tests/support/pg_server.h"
#include "tests/transformer/registry_fixtures.h"
#include "tools/qc_schema/qc_schema.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <tuple>

namespace ov::test {

// Runs statements on a SQLite file or a PostgreSQL database through a connection of its own.
class TSqlScript
{
public:
    static bool OnSqlite(const QString& file, const QStringList& statements)
    {
        return Run(QStringLiteral("QSQLITE"), file, {}, -1, {}, {}, statements);
    }
    static bool OnPostgres(const TPostgresServer& pg, const QString& database, const QStringList& statements)
    {
        return Run(QStringLiteral("QPSQL"), database, pg.Host(), pg.Port(), pg.Superuser(),
                   pg.SuperuserPassword(), statements);
    }
    // The first column of the first row, or an invalid value.
    static QVariant ValueOnSqlite(const QString& file, const QString& statement)
    {
        QVariant value;
        Run(QStringLiteral("QSQLITE"), file, {}, -1, {}, {}, {statement}, &value);
        return value;
    }

private:
    static bool Run(const QString& driver, const QString& database, const QString& host, int port,
                    const QString& user, const QString& password, const QStringList& statements,
                    QVariant* value = nullptr)
    {
        static std::atomic<int> counter{0};
        const QString name = QStringLiteral("fixture_%1").arg(++counter);
        bool ok = true;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
            db.setDatabaseName(database);
            if (!host.isEmpty()) {
                db.setHostName(host);
                db.setPort(port);
                db.setUserName(user);
                db.setPassword(password);
            }
            ok = db.open();
            EXPECT_TRUE(ok) << db.lastError().text().toStdString();
            QSqlQuery q(db);
            for (const QString& s : statements) {
                if (!ok)
                    break;
                ok = q.exec(s);
                EXPECT_TRUE(ok) << s.toStdString() << ": " << q.lastError().text().toStdString();
                if (ok && value && q.next())
                    *value = q.value(0);
            }
            q = QSqlQuery();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return ok;
    }
};

// An operator row (the fixture's own statement; the program binds its values).
inline QString OperatorInsert(QString op, QString password, int mask)
{
    op.replace(QLatin1Char('\''), QLatin1String("''"));
    password.replace(QLatin1Char('\''), QLatin1String("''"));
    return QStringLiteral(
               "insert into OperatorProfile (Operator, Password, Name, ProfileMask) values ('%1', '%2', "
               "'%1', %3)")
        .arg(op, password)
        .arg(mask);
}

// A SQLite QC database with the schema, the seed rows and these operators (operator, password,
// mask).
inline QString MakeQcDatabase(const QString& path,
                              const QList<std::tuple<QString, QString, int>>& operators = {})
{
    QString error;
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(tools::CreateQcDatabaseFile(path, true, &error)) << error.toStdString();
    QStringList statements;
    for (const auto& [op, password, mask] : operators)
        statements.append(OperatorInsert(op, password, mask));
    if (!statements.isEmpty())
        TSqlScript::OnSqlite(path, statements);
    return path;
}

// The same schema in a new PostgreSQL database owned by `owner`.
inline bool MakeQcDatabaseOnPostgres(TPostgresServer& pg, const QString& database, const QString& owner,
                                     const QList<std::tuple<QString, QString, int>>& operators = {})
{
    if (!pg.Exec(QStringLiteral("create database \"%1\" owner %2").arg(database, owner)))
        return false;
    QStringList statements = tools::QcSchemaStatements(tools::TSchemaDialect::PostgreSQL);
    statements += tools::QcSeedStatements();
    for (const auto& [op, password, mask] : operators)
        statements.append(OperatorInsert(op, password, mask));
    statements.append(QStringLiteral("grant all on all tables in schema public to %1").arg(owner));
    statements.append(QStringLiteral("grant all on all sequences in schema public to %1").arg(owner));
    return TSqlScript::OnPostgres(pg, database, statements);
}

} // namespace ov::test
