/*
 * Imports quality-control result lines, each with '|'-separated fields, into a SQL database.
 * FileImport and StringImport each open a transaction through Begin. Begin connects on demand and
 * reloads the import options and the sets of known codes, lots and tests. ImportLine then checks
 * each line and does one of four things: logs it to RejectionLog, skips it as a duplicate, stores
 * it in QCResult, or fails, possibly after creating its lot and test. The whole file or line is
 * committed or rolled back as one unit. A delivery id set beforehand is used up by the next import
 * and recorded in ImportDelivery, so a repeated delivery is not stored twice.
 */
#include "tools/import_component/reference_import.h"

#include "foundation/connection_string.h"
#include "foundation/ini_manager.h"
#include "foundation/sql_dialect.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include <cmath>

namespace ov::tools {
namespace {

// The highest level a line may carry. It is also the Levels value assumed for a lot whose Levels
// is null and given to lots created here.
constexpr int kMaxLevel = 5;
// Reagent codes in this range are accepted even when they are absent from the Reagent table.
constexpr int kFirstGenReagent = 1000; // reagent 1000 + Gen number: a Gen of the instrument
constexpr int kLastGenReagent = 1099;
// That is 1,048,576 bytes.
constexpr qsizetype kMaxLineBytes = 1 << 20;   // longer lines are cut and rejected
constexpr qsizetype kRejectedLineChars = 4000; // what a rejection keeps of an overlong line

const QString kKindConnection = QStringLiteral("ConnectionError");
const QString kKindDatabase = QStringLiteral("DatabaseError");
const QString kKindFile = QStringLiteral("FileError");
const QString kKindArgument = QStringLiteral("ArgumentError");

QString SqlError(const QSqlError& e)
{
    const QString text = e.text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// Accepts 1 to 9 ASCII digits only, with no sign or blanks, so the value is at most 999999999. For
// example, "0042" gives 42, while "" and "-1" give nothing.
std::optional<qint64> Code(const QString& text)
{
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    return text.toLongLong();
}

// yyyyMMddhhmmss, every part in range (a 13th month, 30 February and 24:00 are refused).
std::optional<QDateTime> ResultDate(const QString& text)
{
    // The 14 digits are checked as 9 plus 5 because Code takes at most 9 characters.
    if (text.size() != 14 || !Code(text.left(9)) || !Code(text.mid(9)))
        return std::nullopt;
    // An out-of-range part makes QDate or QTime invalid instead of rolling over. For example,
    // month 13 or hour 24 is refused.
    const QDate date(text.left(4).toInt(), text.mid(4, 2).toInt(), text.mid(6, 2).toInt());
    const QTime time(text.mid(8, 2).toInt(), text.mid(10, 2).toInt(), text.mid(12, 2).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

// A decimal number written with the given decimal point: optional sign, digits, at most one point,
// at least one digit; no exponent, no group separators, no blanks.
std::optional<double> Number(const QString& text, QChar point)
{
    // With the 40-character cap, even all digits stay far below the double range.
    if (text.isEmpty() || text.size() > 40)
        return std::nullopt;
    QString plain;
    bool digit = false;
    bool seenPoint = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A sign counts only at position 0, so "+-1" fails at the second character.
        if ((c == QLatin1Char('-') || c == QLatin1Char('+')) && i == 0) {
            plain += c;
        } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digit = true;
            plain += c;
        } else if (c == point && !seenPoint) {
            seenPoint = true;
            plain += QLatin1Char('.');
        } else {
            return std::nullopt;
        }
    }
    bool ok = false;
    const double value = plain.toDouble(&ok);
    // The digit check refuses texts such as "-", "+" and "." that have no digits.
    if (!digit || !ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The argument order matches the column order of the Test query in LoadCodes and the call in
// ImportLine. For example, codes 1 to 6 give "1/2/3/4/5/6".
QString TestKey(qint64 analyte, qint64 instrument, qint64 method, qint64 reagent, qint64 temperature,
                qint64 unit)
{
    return QStringLiteral("%1/%2/%3/%4/%5/%6")
        .arg(analyte)
        .arg(instrument)
        .arg(method)
        .arg(reagent)
        .arg(temperature)
        .arg(unit);
}

// Reads a file line by line without holding it whole: lines end with CR LF, LF or CR alone; one
// UTF-8 byte-order mark at the start is dropped. A line longer than kMaxLineBytes is cut there
// (`cut` set) and the rest of it skipped.
class TLineReader
{
public:
    explicit TLineReader(QFile& file) : file_(file) {}

    // Returns false only when the file ends before any byte of a new line. A last line without a
    // terminator is still returned.
    bool Next(QByteArray& line, bool& cut)
    {
        line.clear();
        cut = false;
        bool any = false;
        for (;;) {
            if (pos_ >= buffer_.size()) {
                // Reads 64 KiB at a time. Only the first buffer is checked for a byte-order mark.
                buffer_ = file_.read(1 << 16);
                pos_ = 0;
                if (first_) {
                    first_ = false;
                    if (buffer_.startsWith("\xEF\xBB\xBF"))
                        pos_ = 3;
                }
                if (buffer_.isEmpty())
                    return any;
            }
            // The previous line ended with CR. If the next byte is LF, it belongs to the same CR
            // LF pair, even when the pair is split across two reads.
            if (skipLf_) {
                skipLf_ = false;
                if (buffer_[pos_] == '\n') {
                    ++pos_;
                    // `any` stays false here, so a CR LF pair split at the end of the file yields
                    // no extra empty line.
                    continue;
                }
            }
            any = true;
            const char* data = buffer_.constData();
            qsizetype end = pos_;
            while (end < buffer_.size() && data[end] != '\n' && data[end] != '\r')
                ++end;
            // Bytes still allowed in this line; this is zero once the line has reached
            // kMaxLineBytes.
            const qsizetype room = kMaxLineBytes - line.size();
            // The first overflowing segment fills the line up to the limit. Later segments append
            // zero bytes, or nothing once `cut` is set, so the rest is only skipped.
            if (end - pos_ > room) {
                line.append(data + pos_, room);
                cut = true;
            } else if (!cut) {
                line.append(data + pos_, end - pos_);
            }
            // The terminator is in this buffer: the reader moves past it and remembers a CR so
            // that a following LF can be dropped.
            if (end < buffer_.size()) {
                skipLf_ = data[end] == '\r';
                pos_ = end + 1;
                return true;
            }
            // No terminator yet, so the line continues into the next read.
            pos_ = end;
        }
    }

private:
    QFile& file_;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    bool first_ = true;
    bool skipLf_ = false;
};

} // namespace

TReferenceImport::TReferenceImport(QString settingsFile) : settingsFile_(std::move(settingsFile)) {}

TReferenceImport::~TReferenceImport() = default;

// Returns false so that callers can write `return Fail(...)`.
bool TReferenceImport::Fail(const QString& kind, const QString& message)
{
    lastError_ = kind + QLatin1Char('\n') + message;
    return false;
}

QDateTime TReferenceImport::Current() const
{
    // When Now is set, it supplies the time instead of the system clock.
    const QDateTime now = Now ? Now() : QDateTime::currentDateTime();
    // Drops the milliseconds; for example, 12:00:00.750 becomes 12:00:00.
    return now.addMSecs(-now.time().msec()); // stored at one-second precision
}

QVariant TReferenceImport::Bind(const QVariant& value) const
{
    return foundation::BindValue(value, connection_->Dialect());
}

bool TReferenceImport::SetConnectionString(const QString& text)
{
    const foundation::TDatabaseSettings settings = settingsFile_.isEmpty()
                                                       ? foundation::TDatabaseSettings{}
                                                       : foundation::ReadDatabaseSettings(settingsFile_);
    // The settings are read only to check that the string translates. No connection is opened
    // here.
    const foundation::TParsedConnection parsed = foundation::ParseConnectionString(text);
    // A data source name would let the string choose what the driver manager loads.
    if (parsed.Ok() && parsed.Value(QStringLiteral("DSN")))
        return Fail(kKindArgument,
                    QStringLiteral("the key \"DSN\" is not allowed in an import connection string"));
    const foundation::TTranslation translation = foundation::TranslateConnectionString(text, settings);
    if (!translation.Target)
        return Fail(kKindArgument, translation.Error);
    // A different string drops the open connection so that the next Connect opens a new one. The
    // same string keeps it.
    if (text != connectionString_ && connection_)
        connection_.reset();
    connectionString_ = text;
    lastError_.clear();
    return true;
}

int TReferenceImport::BusyTimeOut() const
{
    if (settingsFile_.isEmpty())
        return foundation::kDefaultConnectionTimeout;
    const foundation::TINIManager ini(settingsFile_);
    bool ok = false;
    const int seconds =
        ini.ReadString(QStringLiteral("Database"), QStringLiteral("BUSY_TIME_OUT")).trimmed().toInt(&ok);
    // For example, a missing value, "abc", "0" or "7200" all give the default timeout.
    return ok && seconds >= 1 && seconds <= 3600 ? seconds : foundation::kDefaultConnectionTimeout;
}

bool TReferenceImport::Connect()
{
    if (connectionString_.isEmpty())
        return Fail(kKindConnection, QStringLiteral("no connection string was given"));
    // An open connection is reused across imports.
    if (connection_ && connection_->IsOpen())
        return true;
    const foundation::TDatabaseSettings settings = settingsFile_.isEmpty()
                                                       ? foundation::TDatabaseSettings{}
                                                       : foundation::ReadDatabaseSettings(settingsFile_);
    connection_ = std::make_unique<foundation::TAdoConnection>(settings);
    connection_->ConnectionTimeout = BusyTimeOut();
    if (!foundation::OpenConnection(*connection_, connectionString_)) {
        const QString why = connection_->LastError();
        // The failed connection is dropped so that the next Connect tries again.
        connection_.reset();
        return Fail(kKindConnection, why);
    }
    return true;
}

bool TReferenceImport::LoadOptions()
{
    // Options are reset on each load, so values from an earlier transaction never carry over.
    options_ = TOptions{};
    QSqlDatabase db = connection_->Database();
    const QString table = QStringLiteral("ImportExportSetting");
    const QSqlRecord columns = foundation::TableColumns(db, table);
    if (columns.isEmpty())
        return true; // no settings table: the defaults
    const QSqlIndex key = foundation::TablePrimaryKey(db, table);
    QString order;
    // Ordering by a single-column key, or by the row identifier on SQLite and PostgreSQL, decides
    // which row counts as first. Other dialects without such a key read the rows in no set order.
    if (key.count() == 1)
        order = QStringLiteral(" order by ") +
                db.driver()->escapeIdentifier(key.fieldName(0), QSqlDriver::FieldName);
    else if (connection_->Dialect() == foundation::TSqlDialect::SQLite)
        order = QStringLiteral(" order by rowid");
    else if (connection_->Dialect() == foundation::TSqlDialect::PostgreSQL)
        order = QStringLiteral(" order by ctid");
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select * from ") + table + order))
        return Fail(kKindDatabase, SqlError(q.lastError()));
    if (!q.next())
        return true; // no row: the defaults
    const QSqlRecord row = q.record();
    // Column names match without regard to case. A missing column gives a null QVariant, which
    // `flag` treats like a null value.
    auto value = [&](const char* name) -> QVariant {
        for (int i = 0; i < row.count(); ++i) {
            if (row.fieldName(i).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return row.value(i);
        }
        return {};
    };
    const QString point = value("DecimalPoint").toString().trimmed();
    // Only exactly "," changes the decimal point; any other value keeps the TOptions default.
    if (point == QLatin1String(","))
        options_.DecimalPoint = QLatin1Char(',');
    auto flag = [&](const char* name, bool fallback) {
        const QVariant v = value(name);
        // For example, a null RDFFlag gives true, and a value of 0 gives false.
        return v.isNull() ? fallback : v.toInt() != 0;
    };
    options_.CreateNewLots = flag("CreateNewLot", false);
    options_.CreateNewTests = flag("CreateNewTest", false);
    options_.RedundantDataFilter = flag("RDFFlag", true);
    return true;
}

// Reloads every code set, the lot levels and the tests inside the current transaction, so rows
// added since the last import are seen.
bool TReferenceImport::LoadCodes()
{
    QSqlDatabase db = connection_->Database();
    QSqlQuery q(db);
    const struct
    {
        const char* table;
        const char* column;
        QSet<qint64>* into;
    } codeTables[] = {
        {"Lab", "LabID", &labs_},
        {"Analyte", "AnalyteID", &analytes_},
        {"Method", "MethodID", &methods_},
        {"Instrument", "InstrumentID", &instruments_},
        {"Reagent", "ReagentID", &reagents_},
        {"Unit", "UnitID", &units_},
        {"Temperature", "TemperatureID", &temperatures_},
    };
    for (const auto& t : codeTables) {
        t.into->clear();
        // The table and column names come from the fixed list above, never from imported lines.
        if (!q.exec(QStringLiteral("select %1 from %2").arg(QLatin1String(t.column), QLatin1String(t.table))))
            return Fail(kKindDatabase, SqlError(q.lastError()));
        while (q.next())
            t.into->insert(q.value(0).toLongLong());
    }
    lotLevels_.clear();
    if (!q.exec(QStringLiteral("select LotID, Levels from Lot")))
        return Fail(kKindDatabase, SqlError(q.lastError()));
    while (q.next())
        lotLevels_.insert(q.value(0).toString().trimmed(),
                          q.value(1).isNull() ? kMaxLevel : q.value(1).toInt());
    tests_.clear();
    nextTestId_ = 1;
    if (!q.exec(QStringLiteral(
            "select TestID, AnalyteID, InstrumentID, MethodID, ReagentID, TemperatureID, UnitID from Test")))
        return Fail(kKindDatabase, SqlError(q.lastError()));
    while (q.next()) {
        // The next test id is the highest id plus one. An empty Test table gives 1, and ids 3 and
        // 7 give 8.
        nextTestId_ = std::max(nextTestId_, q.value(0).toLongLong() + 1);
        tests_.insert(TestKey(q.value(1).toLongLong(), q.value(2).toLongLong(), q.value(3).toLongLong(),
                              q.value(4).toLongLong(), q.value(5).toLongLong(), q.value(6).toLongLong()));
    }
    return true;
}

bool TReferenceImport::Begin()
{
    if (!Connect())
        return false;
    QSqlDatabase db = connection_->Database();
    if (!db.transaction()) {
        const QString why = SqlError(db.lastError());
        connection_.reset(); // reconnect next time: the server may have gone
        return Fail(kKindDatabase, why);
    }
    // Options and codes are read inside the transaction that the lines are then written in.
    if (!LoadOptions() || !LoadCodes()) {
        Rollback();
        return false;
    }
    return true;
}

bool TReferenceImport::Commit()
{
    QSqlDatabase db = connection_->Database();
    if (!db.commit()) {
        const QString why = SqlError(db.lastError());
        // Rollback may itself drop the connection. The error recorded is the commit's.
        Rollback();
        return Fail(kKindDatabase, why);
    }
    return true;
}

void TReferenceImport::Rollback()
{
    if (!connection_)
        return;
    QSqlDatabase db = connection_->Database();
    // If even the rollback fails, the connection is dropped, so the next Begin opens a fresh one.
    if (!db.rollback())
        connection_.reset();
}

// Logs a rejected line inside the current transaction, so a later rollback removes the log entry
// too. Returns false only on a database error.
bool TReferenceImport::Reject(Rejection why, const QString& line, const QString& fileName)
{
    QSqlQuery q(connection_->Database());
    q.prepare(QStringLiteral(
        "insert into RejectionLog (EnteredDate, FileName, ErrorString, ErrorID) values (?, ?, ?, ?)"));
    const int id = int(why);
    q.addBindValue(Bind(Current()));
    q.addBindValue(fileName);
    // The error string is the rejection number, a hyphen and the line, as in "n-" followed by the
    // text.
    q.addBindValue(QString(QString::number(id) + QLatin1Char('-') + line));
    q.addBindValue(id);
    if (!q.exec())
        return Fail(kKindDatabase, SqlError(q.lastError()));
    return true;
}

TReferenceImport::LineResult TReferenceImport::ImportLine(const QString& line, const QString& fileName)
{
    // A rejection that cannot be logged makes the line Failed, which rolls back the whole import.
    auto reject = [&](Rejection why) {
        return Reject(why, line, fileName) ? LineResult::Rejected : LineResult::Failed;
    };
    auto failed = [&](const QSqlQuery& q) {
        Fail(kKindDatabase, SqlError(q.lastError()));
        return LineResult::Failed;
    };
    // Field layout: 0 record type, 1 date, 3 level, 4 lab, 5 lot, 6 to 11 analyte, method,
    // instrument, reagent, unit and temperature, 12 operator, 13 and 14 comment, 15 to 17 values.
    // At least 16 fields are needed so that f[15] exists.
    const QStringList f = line.split(QLatin1Char('|'));
    if (f.size() < 16 || (f[0] != QLatin1String("Point") && f[0] != QLatin1String("Summary")))
        return reject(Rejection::InvalidRecord);
    const std::optional<QDateTime> date = ResultDate(f[1]);
    if (!date)
        return reject(Rejection::InvalidDate);
    const std::optional<qint64> level = Code(f[3]);
    if (!level || *level < 1 || *level > kMaxLevel)
        return reject(Rejection::InvalidLevel);
    qint64 codes[7]; // lab, analyte, method, instrument, reagent, unit, temperature
    // These positions give the field of each entry in `codes`, in the order noted above. For
    // example, lab is field 4 and temperature is field 11.
    const int positions[7] = {4, 6, 7, 8, 9, 10, 11};
    for (int i = 0; i < 7; ++i) {
        const std::optional<qint64> code = Code(f[positions[i]]);
        if (!code)
            return reject(Rejection::InvalidCode);
        codes[i] = *code;
    }
    const QString lot = f[5];
    // The lot must be 1 to 50 characters with no leading or trailing blanks.
    if (lot.isEmpty() || lot.trimmed() != lot || lot.size() > 50)
        return reject(Rejection::InvalidCode);
    const auto [lab, analyte, method, instrument, reagent, unit, temperature] =
        std::tuple{codes[0], codes[1], codes[2], codes[3], codes[4], codes[5], codes[6]};
    // Existence checks run in a fixed order, so a line with several unknown codes is rejected for
    // the first one found.
    if (!labs_.contains(lab))
        return reject(Rejection::UndefinedLab);
    if (!analytes_.contains(analyte))
        return reject(Rejection::UndefinedAnalyte);
    if (!methods_.contains(method))
        return reject(Rejection::UndefinedMethod);
    if (!instruments_.contains(instrument))
        return reject(Rejection::UndefinedInstrument);
    const bool gen = reagent >= kFirstGenReagent && reagent <= kLastGenReagent;
    if (!gen && !reagents_.contains(reagent))
        return reject(Rejection::UndefinedReagent);
    if (!units_.contains(unit))
        return reject(Rejection::UndefinedUnit);
    if (!temperatures_.contains(temperature))
        return reject(Rejection::UndefinedTemperature);
    std::optional<double> values[3];
    values[0] = Number(f[15], options_.DecimalPoint);
    if (!values[0])
        return reject(Rejection::InvalidValue);
    for (int i = 1; i < 3; ++i) {
        // QStringList::value gives an empty string for a missing field. Fields 16 and 17 may
        // therefore be absent or empty, and are then stored as null.
        const QString text = f.value(15 + i);
        if (text.isEmpty())
            continue;
        values[i] = Number(text, options_.DecimalPoint);
        if (!values[i])
            return reject(Rejection::InvalidValue);
    }

    QSqlDatabase db = connection_->Database();
    QSqlQuery q(db);
    const auto lotIt = lotLevels_.constFind(lot);
    if (lotIt == lotLevels_.constEnd()) {
        // An unknown lot is created with kMaxLevel levels and cached, so later lines in the same
        // import find it.
        if (!options_.CreateNewLots)
            return reject(Rejection::UndefinedLot);
        q.prepare(QStringLiteral(
            "insert into Lot (LotID, MasterLotFlag, LotName, EnteredDate, Levels) values (?, 0, ?, ?, ?)"));
        q.addBindValue(lot);
        q.addBindValue(lot);
        q.addBindValue(Bind(Current()));
        q.addBindValue(kMaxLevel);
        if (!q.exec())
            return failed(q);
        lotLevels_.insert(lot, kMaxLevel);
    } else if (*level > *lotIt) {
        return reject(Rejection::InvalidLevel);
    }
    const QString testKey = TestKey(analyte, instrument, method, reagent, temperature, unit);
    if (!tests_.contains(testKey)) {
        // A missing test is created with the next free id. The id advances only after the insert
        // succeeds.
        if (!options_.CreateNewTests)
            return reject(Rejection::UndefinedTest);
        q.prepare(QStringLiteral("insert into Test (TestID, AnalyteID, InstrumentID, MethodID, ReagentID, "
                                 "TemperatureID, UnitID, EnteredDate) values (?, ?, ?, ?, ?, ?, ?, ?)"));
        for (const QVariant& v :
             QVariantList{nextTestId_, analyte, instrument, method, reagent, temperature, unit})
            q.addBindValue(v);
        q.addBindValue(Bind(Current()));
        if (!q.exec())
            return failed(q);
        ++nextTestId_;
        tests_.insert(testKey);
    }
    const QVariant resultDate = Bind(*date);
    // When the filter is on, a result matching on date, all codes, lot, level and Value1 is
    // Skipped: neither stored nor rejected.
    if (options_.RedundantDataFilter) {
        q.prepare(QStringLiteral(
            "select count(*) from QCResult where ResultDate = ? and AnalyteID = ? and LotID = ? "
            "and Level = ? and LabID = ? and MethodID = ? and InstrumentID = ? and ReagentID = ? "
            "and UnitID = ? and TemperatureID = ? and Value1 = ?"));
        for (const QVariant& v : QVariantList{resultDate, analyte, lot, *level, lab, method, instrument,
                                              reagent, unit, temperature, *values[0]})
            q.addBindValue(v);
        if (!q.exec() || !q.next())
            return failed(q);
        if (q.value(0).toLongLong() > 0)
            return LineResult::Skipped;
    }
    // The comment comes from field 13, or from field 14 when field 13 is empty.
    const QString comment = !f[13].isEmpty() ? f[13] : f[14];
    auto optionalValue = [](const std::optional<double>& v) {
        // An absent value becomes a typed null double, so the driver binds it as NULL.
        return v ? QVariant(*v) : QVariant(QMetaType::fromType<double>());
    };
    // The order must match the column list in InsertResult.
    const QVariantList row{Bind(Current()),
                           fileName,
                           f[0],
                           resultDate,
                           *level,
                           lab,
                           lot,
                           analyte,
                           method,
                           instrument,
                           reagent,
                           unit,
                           temperature,
                           f[12],
                           comment,
                           *values[0],
                           optionalValue(values[1]),
                           optionalValue(values[2]),
                           line};
    return InsertResult(row) ? LineResult::Stored : LineResult::Failed;
}

bool TReferenceImport::InsertResult(const QVariantList& values)
{
    QSqlQuery q(connection_->Database());
    q.prepare(QStringLiteral("insert into QCResult (EnteredDate, FileName, RecordType, ResultDate, Level, "
                             "LabID, LotID, AnalyteID, "
                             "MethodID, InstrumentID, ReagentID, UnitID, TemperatureID, Operator, Comments, "
                             "Value1, Value2, Value3, "
                             "Line) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        return Fail(kKindDatabase, SqlError(q.lastError()));
    return true;
}

ImportOutcome TReferenceImport::FileImport(const QString& path)
{
    // The delivery id is taken first, so it is used up even when the file cannot be read or the
    // import fails.
    const QString id = std::exchange(deliveryId_, QString());
    QFile file(path);
    // An unreadable file gives NotImported, not Raised, and no transaction is opened.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        Fail(kKindFile, QStringLiteral("the file %1 cannot be read").arg(path));
        return ImportOutcome::NotImported;
    }
    const QString fileName = QFileInfo(path).absoluteFilePath();
    if (!Begin())
        return ImportOutcome::Raised;
    QSqlDatabase db = connection_->Database();
    if (!id.isEmpty()) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("select count(*) from ImportDelivery where DeliveryID = ?"));
        q.addBindValue(id);
        if (!q.exec() || !q.next()) {
            Fail(kKindDatabase, SqlError(q.lastError()));
            Rollback();
            return ImportOutcome::Raised;
        }
        // The delivery is already recorded, so the transaction is rolled back and Imported is
        // returned without reading the file.
        if (q.value(0).toLongLong() > 0) {
            Rollback();
            lastError_.clear();
            return ImportOutcome::Imported; // imported before: nothing to do
        }
        // The delivery row is written in the same transaction as the lines, so it exists only if
        // the whole file is committed.
        q.prepare(QStringLiteral(
            "insert into ImportDelivery (DeliveryID, FileName, EnteredDate) values (?, ?, ?)"));
        q.addBindValue(id);
        q.addBindValue(fileName);
        q.addBindValue(Bind(Current()));
        if (!q.exec()) {
            Fail(kKindDatabase, SqlError(q.lastError()));
            Rollback();
            return ImportOutcome::Raised;
        }
    }
    TLineReader reader(file);
    QByteArray bytes;
    bool cut = false;
    while (reader.Next(bytes, cut)) {
        QString line = QString::fromUtf8(bytes);
        // Blank lines are skipped, but a cut line is always rejected, even if its kept part is
        // blank.
        if (line.trimmed().isEmpty() && !cut)
            continue;
        // An overlong line is logged as InvalidRecord with only its first 4000 characters.
        const LineResult result =
            cut ? (Reject(Rejection::InvalidRecord, line.left(kRejectedLineChars), fileName)
                       ? LineResult::Rejected
                       : LineResult::Failed)
                : ImportLine(line, fileName);
        // Rejected and Skipped lines do not stop the import. A database failure on any line rolls
        // back every earlier line and rejection of the file.
        if (result == LineResult::Failed) {
            Rollback();
            return ImportOutcome::Raised;
        }
    }
    // A read error after the loop discards everything imported from the file and reports
    // NotImported.
    if (file.error() != QFileDevice::NoError) {
        Fail(kKindFile, QStringLiteral("the file %1 cannot be read: %2").arg(path, file.errorString()));
        Rollback();
        return ImportOutcome::NotImported;
    }
    if (!Commit())
        return ImportOutcome::Raised;
    lastError_.clear();
    return ImportOutcome::Imported;
}

std::optional<QString> TReferenceImport::StringImport(const QString& line)
{
    // As in FileImport, the delivery id is used up even when line import is off.
    const QString id = std::exchange(deliveryId_, QString());
    if (!lineImport_) {
        Fail(kKindArgument, QStringLiteral("line import is not switched on"));
        return std::nullopt;
    }
    if (!Begin())
        return std::nullopt;
    QSqlDatabase db = connection_->Database();
    QSqlQuery q(db);
    if (!id.isEmpty()) {
        // A line delivered before gets the report it got then, and nothing is stored again.
        q.prepare(QStringLiteral("select Report from ImportDelivery where DeliveryID = ?"));
        q.addBindValue(id);
        if (!q.exec()) {
            Fail(kKindDatabase, SqlError(q.lastError()));
            Rollback();
            return std::nullopt;
        }
        // A recorded delivery returns its stored report and writes nothing.
        if (q.next()) {
            const QString report = q.value(0).toString();
            Rollback();
            lastError_.clear();
            return report;
        }
    }
    // Every line imported this way is logged under the same fixed file name.
    const LineResult result = ImportLine(line, QString::fromLatin1(kStringImportFileName));
    if (result == LineResult::Failed) {
        Rollback();
        return std::nullopt;
    }
    // A Rejected line reports kInvalidPointReport; a Stored or Skipped line reports the line
    // itself.
    const QString report = result == LineResult::Rejected ? QString::fromLatin1(kInvalidPointReport) : line;
    // The report is stored with the delivery so that a repeat of the same id gets the same answer.
    if (!id.isEmpty()) {
        q.prepare(QStringLiteral(
            "insert into ImportDelivery (DeliveryID, FileName, EnteredDate, Report) values (?, ?, ?, ?)"));
        q.addBindValue(id);
        q.addBindValue(QString::fromLatin1(kStringImportFileName));
        q.addBindValue(Bind(Current()));
        q.addBindValue(report);
        if (!q.exec()) {
            Fail(kKindDatabase, SqlError(q.lastError()));
            Rollback();
            return std::nullopt;
        }
    }
    if (!Commit())
        return std::nullopt;
    lastError_.clear();
    return report;
}

bool TReferenceImport::SetDeliveryId(const QString& id)
{
    // For example, an empty id or a 201-character id is refused, and any id set earlier stays.
    if (id.isEmpty() || id.size() > 200)
        return Fail(kKindArgument, QStringLiteral("a delivery id is 1 to 200 characters"));
    deliveryId_ = id;
    lastError_.clear();
    return true;
}

ImportOutcome TReferenceImport::Delivered(const QString& id)
{
    // The check runs outside any transaction and reloads neither options nor codes.
    if (!Connect())
        return ImportOutcome::Raised;
    QSqlQuery q(connection_->Database());
    q.prepare(QStringLiteral("select count(*) from ImportDelivery where DeliveryID = ?"));
    q.addBindValue(id);
    if (!q.exec() || !q.next()) {
        Fail(kKindDatabase, SqlError(q.lastError()));
        // The connection is dropped on a query error so that the next call reconnects.
        connection_.reset();
        return ImportOutcome::Raised;
    }
    lastError_.clear();
    return q.value(0).toLongLong() > 0 ? ImportOutcome::Imported : ImportOutcome::NotImported;
}

} // namespace ov::tools
