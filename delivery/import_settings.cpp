/*
 * Parses and formats the nine-field "|" option string and writes those options into the
 * ImportExportSetting table. Parse accepts a string only when every field passes strict checks,
 * and otherwise returns the all-default settings with Valid false. WriteImportSettings first looks
 * up which columns the table really has, then counts its rows. With rows present it updates a
 * single first row; with none it inserts a row that also carries the insert-only defaults.
 */
#include "delivery/import_settings.h"

#include "foundation/sql_dialect.h"

#include <QSqlDriver>
#include <QSqlIndex>
#include <QSqlRecord>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace ov::delivery {
namespace {

const QString kTable = QStringLiteral("ImportExportSetting");

// Accepts plain digits only, so a sign, space or decimal point fails. The limit of nine characters
// keeps toInt within int range, since 999999999 is below 2^31. For example, "1440" with max 1440
// gives 1440, while "1441" and "+5" give nullopt.
std::optional<int> StrictInt(const QString& text, int min, int max)
{
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    for (QChar c : text) {
        if (!c.isDigit())
            return std::nullopt;
    }
    const int value = text.toInt();
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

// Only the exact texts "0" and "1" count as flags; "true", " 1" or an empty text make the whole
// set invalid.
std::optional<bool> Flag(const QString& text)
{
    if (text == QLatin1String("0"))
        return false;
    if (text == QLatin1String("1"))
        return true;
    return std::nullopt;
}

QString Bit(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// A folder below the install folder, with the separators the rule asks for; empty when the
// result is longer than 200 characters or there is no install folder.
QString InstallSubfolder(const QString& installFolder, const QString& name)
{
    // For example, "C:/Zentiq" and "InstrumentImport" give "C:/Zentiq/InstrumentImport/", and an
    // install folder that already ends in "/" gains no second separator.
    if (installFolder.isEmpty())
        return {};
    QString path = installFolder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += name + QLatin1Char('/');
    return path.size() > 200 ? QString() : path;
}

} // namespace

TImportSettings TImportSettings::Parse(const QString& text)
{
    // Field order: f[0] is the decimal point, f[1] the run length, f[2] to f[7] the six flags and
    // f[8] the retention days; eight or ten fields fail at once.
    const QStringList f = text.split(QLatin1Char('|'));
    TImportSettings s;
    if (f.size() != 9 || (f[0] != QLatin1String(".") && f[0] != QLatin1String(",")))
        return s;
    const auto runLength = StrictInt(f[1], 0, 1440);
    const auto days = StrictInt(f[8], 0, 180);
    std::optional<bool> flags[6];
    bool allFlags = true;
    for (int i = 0; i < 6; ++i) {
        flags[i] = Flag(f[2 + i]);
        allFlags = allFlags && flags[i].has_value();
    }
    // All or nothing: one bad field leaves every member at its default and Valid false, not just
    // the bad one.
    if (!runLength || !days || !allFlags)
        return s;
    s.DecimalPoint = f[0];
    s.RunLength = *runLength;
    s.CreateNewLots = *flags[0];
    s.CreateNewTests = *flags[1];
    s.SortImportFiles = *flags[2];
    s.RedundantDataFilter = *flags[3];
    s.DisableRules = *flags[4];
    s.DeleteRejections = *flags[5];
    s.RetentionDays = *days;
    s.Valid = true;
    return s;
}

// Writes the members in Parse's field order, so Parse(Format()) is valid again whenever RunLength
// and RetentionDays are within Parse's ranges.
QString TImportSettings::Format() const
{
    return QStringList{DecimalPoint,        QString::number(RunLength), Bit(CreateNewLots),
                       Bit(CreateNewTests), Bit(SortImportFiles),       Bit(RedundantDataFilter),
                       Bit(DisableRules),   Bit(DeleteRejections),      QString::number(RetentionDays)}
        .join(QLatin1Char('|'));
}

TWriteResult WriteImportSettings(TQcDatabase& db, const TImportSettings& s, const QString& installFolder)
{
    TWriteResult result;
    if (!db.IsOpen()) {
        result.Error = QStringLiteral("the QC database is not connected");
        return result;
    }
    QSqlDatabase sql = db.Connection().Database();
    // An empty record is taken to mean the table does not exist, and nothing is written.
    const QSqlRecord columns = foundation::TableColumns(sql, kTable);
    if (columns.isEmpty()) {
        result.Error = QStringLiteral("the QC database has no table %1").arg(kTable);
        return result;
    }
    QStringList names;
    QVariantList values;
    // Columns the table lacks are skipped silently. The table's own spelling of the name is used,
    // escaped by the driver, and names and values grow together so each value stays paired with
    // its placeholder.
    const auto add = [&](const char* column, const QVariant& value) {
        const int index = columns.indexOf(QLatin1String(column));
        if (index < 0)
            return;
        names.append(sql.driver()->escapeIdentifier(columns.fieldName(index), QSqlDriver::FieldName));
        values.append(value);
    };
    add("DecimalPoint", s.DecimalPoint);
    add("RunLength", s.RunLength);
    // Flags go in as the integers 0 and 1; DeleteRejections has no column and is never written.
    add("CreateNewLot", int(s.CreateNewLots));
    add("CreateNewTest", int(s.CreateNewTests));
    add("SortImportFileFlag", int(s.SortImportFiles));
    add("RDFFlag", int(s.RedundantDataFilter));
    add("Disable_Rules", int(s.DisableRules));
    add("DataRetention", s.RetentionDays);

    foundation::TAdoQuery& q = db.Query();
    // The row count alone decides between updating the first row and inserting one.
    if (!foundation::OpenQuery(q, QStringLiteral("select count(*) from ") + kTable) || !q.Rows().next()) {
        result.Error = q.LastError();
        return result;
    }
    const bool hasRows = q.Rows().value(0).toLongLong() > 0;
    q.Close();

    QString statement;
    if (hasRows) {
        if (names.isEmpty()) {
            // A table with rows but none of the option columns is treated as success, with nothing
            // to update.
            result.Ok = true; // nothing of ours in this table
            return result;
        }
        QStringList sets;
        for (const QString& name : names)
            sets.append(name + QStringLiteral(" = ?"));
        const QString setList = sets.join(QStringLiteral(", "));
        const QSqlIndex key = foundation::TablePrimaryKey(sql, kTable);
        // With a one-column key, the row with the smallest key is updated. Composite or missing
        // keys fall back to each dialect's own notion of a first row.
        if (key.count() == 1) {
            const QString k = sql.driver()->escapeIdentifier(key.fieldName(0), QSqlDriver::FieldName);
            statement = QStringLiteral("update %1 set %2 where %3 = (select min(%3) from %1)")
                            .arg(kTable, setList, k);
        } else {
            switch (db.Connection().Dialect()) {
            case foundation::TSqlDialect::SQLite:
                statement = QStringLiteral("update %1 set %2 where rowid = (select min(rowid) from %1)")
                                .arg(kTable, setList);
                break;
            case foundation::TSqlDialect::PostgreSQL:
                statement = QStringLiteral(
                                "update %1 set %2 where ctid = (select ctid from %1 order by ctid limit 1)")
                                .arg(kTable, setList);
                break;
            case foundation::TSqlDialect::SqlServer:
            case foundation::TSqlDialect::Odbc:
                statement = QStringLiteral("update top (1) %1 set %2").arg(kTable, setList);
                break;
            }
        }
    } else {
        // The insert-only defaults are added after the shared options, so their values follow
        // those options in the same positional order.
        add("StandardFormatImportFolder",
            InstallSubfolder(installFolder, QStringLiteral("InstrumentImport")));
        add("ImportArchiveFolder", InstallSubfolder(installFolder, QStringLiteral("ImportArc")));
        add("PollingSeparator", QStringLiteral("|"));
        add("ExportQCFileFolder", QStringLiteral("C:"));
        add("FieldSeparator", QStringLiteral("|"));
        add("StringDelimiter", QStringLiteral("|"));
        add("ExportQCFileFlag", 0);
        add("CreateNewLab", 0);
        add("FileRetention", 0);
        if (names.isEmpty()) {
            result.Error = QStringLiteral("the table %1 has none of the import settings columns").arg(kTable);
            return result;
        }
        QStringList marks;
        for (qsizetype i = 0; i < names.size(); ++i)
            marks.append(QStringLiteral("?"));
        statement = QStringLiteral("insert into %1 (%2) values (%3)")
                        .arg(kTable, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    }
    // The values are bound in order to the "?" placeholders of either statement.
    if (!foundation::ExecuteStatement(q, statement, values)) {
        result.Error = q.LastError();
        return result;
    }
    result.Ok = true;
    return result;
}

} // namespace ov::delivery
