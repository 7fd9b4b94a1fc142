#pragma once
// Fixtures of the data monitor tests: a program folder with its settings, a SQLite source file,
// and the output files read back.

#include "data_monitor/dm_settings.h"
#include "data_monitor/query_config.h"
#include "foundation/code_page.h"
#include "foundation/file_io.h"
#include "foundation/zlib_container.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <gtest/gtest.h>

namespace ov::test::monitor {

namespace dm = ov::data_monitor;

inline QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// Runs statements on a SQLite file (created when missing).
inline bool SqliteExec(const QString& file, const QStringList& statements)
{
    const QString name = QUuid::createUuid().toString();
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        ok = db.open();
        QSqlQuery q(db);
        for (const QString& s : statements) {
            if (!ok)
                break;
            ok = q.exec(s);
            if (!ok)
                ADD_FAILURE() << s.toStdString() << ": " << q.lastError().text().toStdString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The lines of an output file (zlib, CR LF ends every line).
inline QStringList OutputLines(const QString& path, bool* wellFormed = nullptr)
{
    const auto bytes = foundation::ReadWholeFile(path);
    if (!bytes)
        return {};
    bool compressed = false;
    const QString text = foundation::DecodeSystemCodePage(foundation::UnpackContainer(*bytes, &compressed));
    if (wellFormed)
        *wellFormed = compressed && text.endsWith(QStringLiteral("\r\n"));
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The visible files of a folder, by name.
inline QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

inline QStringList AllEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Writes the query editor's section UserDefined.
inline void WriteQuery(const QString& home, const QString& select, const QString& from, const QString& where,
                       const QString& field, const QString& type)
{
    dm::TQueryEditor editor;
    editor.Select = select;
    editor.From = from;
    editor.Where = where;
    editor.Field = field;
    editor.Type = type;
    ASSERT_TRUE(editor.Check().isEmpty()) << editor.Check().toStdString();
    ASSERT_TRUE(editor.Save(dm::TDataMonitorFiles(home).QueryConfiguration()));
}

inline void WriteSettings(const QString& home, const dm::TDataMonitorSettings& settings)
{
    auto store = dm::ConfigurationStore(dm::TDataMonitorFiles(home));
    dm::WriteSettings(store, settings);
    ASSERT_TRUE(store.Save());
}

} // namespace ov::test::monitor
