#pragma once
// The QC database stand-in (qc_schema.sql, seed.sql): its statements for SQLite and PostgreSQL,
// and the creation of a database, for the demo, the tests and the online-mode local database.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace ov::tools {

enum class TSchemaDialect { SQLite, PostgreSQL };

// The create-table statements, and the seed rows ('default' operator, Version row).
QStringList QcSchemaStatements(TSchemaDialect dialect);
QStringList QcSeedStatements();

// Runs the statements on an open database (SQLite or PostgreSQL by its driver); false with the
// failing statement's error in `error`.
bool CreateQcSchema(QSqlDatabase& db, bool seed, QString* error = nullptr);

// Creates a new SQLite QC database file (it must not exist yet).
bool CreateQcDatabaseFile(const QString& path, bool seed, QString* error = nullptr);

// Adds an operator row.
bool AddOperator(QSqlDatabase& db, const QString& op, const QString& password, const QString& name,
                 int profileMask, QString* error = nullptr);

} // namespace ov::tools
