/*
 * Rewrites statements and bound values for the server in use, and asks the driver for a table's
 * metadata under whichever letter case the server stored its name in. RewriteJetDates scans the
 * statement once: it copies quoted runs untouched, hands each "#...#" span to ParseJetDate, turns
 * a parsed date into the dialect's literal through DateLiteral, and copies everything else
 * character by character. BindValue turns SQLite date parameters into text through
 * SqlDateTimeText. TableColumns and TablePrimaryKey try three spellings of the name, and the last
 * two functions return fixed text per dialect.
 */
#include "foundation/sql_dialect.h"

#include <QDate>
#include <QRegularExpression>

#include <optional>

namespace ov::foundation {
namespace {

std::optional<QDateTime> ParseJetDate(const QString& text)
{
    // Compiled once. Groups 1 to 3 are month, day and year; groups 4 to 6 are an optional hour,
    // minute and second. The pattern is anchored, with blanks allowed only around the whole text.
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*(\d{1,2})/(\d{1,2})/(\d{4})(?:\s+(\d{1,2}):(\d{2})(?::(\d{2}))?)?\s*$)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // QDate takes year, month, day, so the first number is the month: "1/2/2000" is 2 January
    // 2000. An impossible date such as "2/30/2000" gives nullopt, and the text is left in the
    // statement as written.
    const QDate date(m.captured(3).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
    if (!date.isValid())
        return std::nullopt;
    QTime time(0, 0);
    // A date alone means midnight. Seconds default to 0, so "1/1/2000 13:05" gives 13:05:00; an
    // hour of 25 fails QTime's check and the whole span stays as text.
    if (m.capturedLength(4) > 0) {
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.capturedLength(6) > 0 ? m.captured(6).toInt() : 0);
        if (!time.isValid())
            return std::nullopt;
    }
    return QDateTime(date, time);
}

QString DateLiteral(const QDateTime& value, TSqlDialect dialect)
{
    // Milliseconds are dropped here, unlike in SqlDateTimeText.
    const QString text = value.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    switch (dialect) {
    case TSqlDialect::SqlServer:
    case TSqlDialect::Odbc:
        return QStringLiteral("{ts '") + text + QStringLiteral("'}");
    case TSqlDialect::SQLite:
    case TSqlDialect::PostgreSQL:
        break;
    }
    // SQLite and PostgreSQL reach this plain quoted form.
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

} // namespace

QString RewriteJetDates(const QString& statement, TSqlDialect dialect)
{
    QString out;
    out.reserve(statement.size());
    const qsizetype n = statement.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = statement[i];
        // Quoted text and quoted names are copied as they are.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            qsizetype j = i + 1;
            while (j < n) {
                if (statement[j] == close) {
                    // Inside '...' or "..." a doubled closing character is an escaped one and the
                    // scan goes on, so 'it''s' is copied whole. Inside [...] the first "]" closes.
                    if (close != QLatin1Char(']') && j + 1 < n && statement[j + 1] == close) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // An unterminated quote leaves j at n; end is clamped, so the rest of the statement is
            // copied as it is.
            const qsizetype end = qMin(j + 1, n);
            out += statement.mid(i, end - i);
            i = end;
            continue;
        }
        if (c == QLatin1Char('#')) {
            const qsizetype close = statement.indexOf(QLatin1Char('#'), i + 1);
            // indexOf gives -1 when there is no second "#", which fails this test. When the span
            // does not parse, only this "#" is copied and scanning resumes after it, so its
            // partner "#" can start the next span.
            if (close > i) {
                if (const auto date = ParseJetDate(statement.mid(i + 1, close - i - 1))) {
                    out += DateLiteral(*date, dialect);
                    i = close + 1;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}

QString SqlDateTimeText(const QDateTime& value)
{
    const QTime t = value.time();
    // 12:00:00.250 gives "...12:00:00.250", and 12:00:00.000 gives "...12:00:00".
    return value.toString(t.msec() ? QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")
                                   : QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QVariant BindValue(const QVariant& value, TSqlDialect dialect)
{
    // Every other dialect, and any null value, passes through unchanged.
    if (dialect != TSqlDialect::SQLite || value.isNull())
        return value;
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
        return SqlDateTimeText(value.toDateTime());
    case QMetaType::QDate:
        // A bare date becomes midnight text, so 2000-01-01 is written as "2000-01-01 00:00:00" and
        // matches a stored midnight value.
        return SqlDateTimeText(QDateTime(value.toDate(), QTime(0, 0)));
    default:
        return value;
    }
}

QSqlRecord TableColumns(const QSqlDatabase& db, const QString& table)
{
    // The first spelling with columns wins: for "Results" the order is "Results", "results",
    // "RESULTS".
    for (const QString& name : {table, table.toLower(), table.toUpper()}) {
        const QSqlRecord record = db.record(name);
        if (!record.isEmpty())
            return record;
    }
    return QSqlRecord();
}

QSqlIndex TablePrimaryKey(const QSqlDatabase& db, const QString& table)
{
    for (const QString& name : {table, table.toLower(), table.toUpper()}) {
        // The spelling is chosen by its columns, and the primary index is read under that same
        // spelling only.
        if (db.record(name).isEmpty())
            continue;
        return db.primaryIndex(name);
    }
    return QSqlIndex();
}

QString ListDatabasesStatement(TSqlDialect dialect)
{
    switch (dialect) {
    case TSqlDialect::PostgreSQL:
        return QStringLiteral("select datname from pg_database where not datistemplate order by datname");
    case TSqlDialect::SqlServer:
        return QStringLiteral("select name from sys.databases order by name");
    case TSqlDialect::SQLite:
    case TSqlDialect::Odbc:
        break;
    }
    return {};
}

QString ServerCatalogDatabase(TSqlDialect dialect)
{
    switch (dialect) {
    case TSqlDialect::PostgreSQL:
        return QStringLiteral("postgres");
    case TSqlDialect::SqlServer:
        return QStringLiteral("master");
    case TSqlDialect::SQLite:
    case TSqlDialect::Odbc:
        break;
    }
    return {};
}

} // namespace ov::foundation
