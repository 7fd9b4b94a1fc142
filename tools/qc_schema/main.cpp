// qc_schema: the QC database stand-in for the demo and for administrators.
//
//   qc_schema ddl sqlite|postgresql [--no-seed]   prints the statements (feed them to psql)
//   qc_schema create FILE [--no-seed]             creates a SQLite QC database file
//   qc_schema operator FILE OPERATOR MASK [--name NAME]
//                                                 adds an operator; the password is one line on
//                                                 standard input (never on the command line)
// Exit codes: 0 done, 2 usage, 3 failed.

#include "tools/qc_schema/qc_schema.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

int Usage()
{
    std::fputs("usage: qc_schema ddl sqlite|postgresql [--no-seed]\n"
               "       qc_schema create FILE [--no-seed]\n"
               "       qc_schema operator FILE OPERATOR MASK [--name NAME]   (password on standard input)\n",
               stderr);
    return 2;
}

int Fail(const QString& message)
{
    std::fprintf(stderr, "qc_schema: %s\n", qPrintable(message));
    return 3;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool seed = args.removeAll(QStringLiteral("--no-seed")) == 0;
    if (args.isEmpty())
        return Usage();
    const QString verb = args.takeFirst();
    if (verb == QLatin1String("ddl") && args.size() == 1) {
        ov::tools::TSchemaDialect dialect;
        if (args[0] == QLatin1String("sqlite"))
            dialect = ov::tools::TSchemaDialect::SQLite;
        else if (args[0] == QLatin1String("postgresql"))
            dialect = ov::tools::TSchemaDialect::PostgreSQL;
        else
            return Usage();
        QTextStream out(stdout);
        QStringList statements = ov::tools::QcSchemaStatements(dialect);
        if (seed)
            statements += ov::tools::QcSeedStatements();
        for (const QString& s : statements)
            out << s << ";\n";
        return 0;
    }
    if (verb == QLatin1String("create") && args.size() == 1) {
        QString error;
        if (!ov::tools::CreateQcDatabaseFile(args[0], seed, &error))
            return Fail(error);
        return 0;
    }
    if (verb == QLatin1String("operator") && (args.size() == 3 || args.size() == 5)) {
        QString name = args[1];
        if (args.size() == 5) {
            if (args[3] != QLatin1String("--name"))
                return Usage();
            name = args[4];
        }
        if (!QFileInfo(args[0]).isFile())
            return Fail(args[0] + QStringLiteral(": no such database file"));
        bool ok = false;
        const int mask = args[2].toInt(&ok);
        if (!ok)
            return Usage();
        std::string line;
        std::getline(std::cin, line);
        QString password = QString::fromStdString(line);
        if (password.endsWith(QLatin1Char('\r')))
            password.chop(1);
        QString error;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("qc"));
            db.setDatabaseName(args[0]);
            ok = db.open() && ov::tools::AddOperator(db, args[1], password, name, mask, &error);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("qc"));
        return ok ? 0 : Fail(error.isEmpty() ? args[0] + QStringLiteral(": cannot be opened") : error);
    }
    return Usage();
}
