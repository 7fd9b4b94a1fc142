/*
 * Checks, opens and fills the local SQLite database that the online server's XML files are
 * imported into. ImportXmlFiles opens the file through OpenOnlineDatabase, which accepts only a
 * SQLite connection it could harden, and takes the write lock with BEGIN IMMEDIATE. It then runs
 * one TXmlImporter over the files in order, commits only when every file ended Done (or there were
 * none) and rolls back otherwise. ImportXmlFile parses each document, clears an element name's
 * tables the first time that name appears, and sends every row through Insert. Insert keeps one
 * prepared query per statement text and sorts each error into a refused row, which is counted as a
 * failure of its element, or a fatal error, which ends the file. CheckOnlineDatabaseFile checks a
 * downloaded file separately, through its own short-lived read-only connection.
 */
#include "delivery/code_list_import.h"

#include "delivery/connection_forms.h"
#include "foundation/file_io.h"
#include "foundation/sql_dialect.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <pugixml.hpp>
#include <sqlite3.h>

#include <atomic>

namespace ov::delivery {
namespace {

// The tables of the code elements (AA ... AT): the first column is the table name + "id".
const QHash<QString, QString>& CodeTables()
{
    // The key is the element name and the value is the table. The insert below also uses the value
    // as the prefix of the id column, so "AI" writes into instrument (instrumentid, name, flag,
    // languageID).
    static const QHash<QString, QString> tables = {
        {QStringLiteral("AA"), QStringLiteral("analyte")},
        {QStringLiteral("AI"), QStringLiteral("instrument")},
        {QStringLiteral("AM"), QStringLiteral("method")},
        {QStringLiteral("AR"), QStringLiteral("reagent")},
        {QStringLiteral("AU"), QStringLiteral("unit")},
        {QStringLiteral("AT"), QStringLiteral("temperature")},
    };
    return tables;
}

// The tables an element name clears at its first occurrence in a file.
QStringList TablesOf(const QString& name)
{
    // Code elements are looked up in CodeTables first, so "AU" clears {"unit"}. "ET" clears two
    // tables. Any name in neither table, "EI" included, gets an empty list, so Clear deletes
    // nothing for it.
    static const QHash<QString, QStringList> tables = {
        {QStringLiteral("AL"), {QStringLiteral("lot")}},
        {QStringLiteral("VM"), {QStringLiteral("MethodForAnalyte")}},
        {QStringLiteral("VU"), {QStringLiteral("ValidUnitsForAnalyte")}},
        {QStringLiteral("EL"), {QStringLiteral("LabLot")}},
        {QStringLiteral("ET"), {QStringLiteral("Test"), QStringLiteral("LabLotTest")}},
        {QStringLiteral("MGI"), {QStringLiteral("MethodGuide")}},
        {QStringLiteral("VRI"), {QStringLiteral("ValidSQResponse"), QStringLiteral("SQResponse")}},
        {QStringLiteral("LN"), {QStringLiteral("Lab")}},
    };
    if (const auto code = CodeTables().find(name); code != CodeTables().end())
        return {*code};
    return tables.value(name);
}

// A missing attribute gives an empty string, because pugixml returns "" for a null attribute.
QString Attr(const pugi::xml_node& node, const char* name)
{
    return QString::fromUtf8(node.attribute(name).value());
}

// The "|"-separated items of a value; none for an empty value.
QStringList Items(const QString& value)
{
    // Empty parts are kept so that positions hold: "1||3" gives ["1","","3"], and index 2 is still
    // the third item. An empty value gives no items rather than one empty item.
    return value.isEmpty() ? QStringList() : value.split(QLatin1Char('|'), Qt::KeepEmptyParts);
}

// SQLite's primary result codes of a statement that the database refused for its row (not a
// failure of the database itself).
bool IsRowRefusal(const QSqlError& error)
{
    bool ok = false;
    // The driver reports the extended result code as text. Masking it with 0xFF gives the primary
    // code, so SQLITE_CONSTRAINT_UNIQUE (2067) becomes 19 (SQLITE_CONSTRAINT). A code that is not
    // a number is not a refusal, so the caller treats it as fatal.
    const int code = error.nativeErrorCode().toInt(&ok) & 0xFF;
    if (!ok)
        return false;
    return code == SQLITE_ERROR || code == SQLITE_TOOBIG || code == SQLITE_CONSTRAINT ||
           code == SQLITE_MISMATCH || code == SQLITE_RANGE;
}

sqlite3* SqliteHandle(const QSqlDatabase& db)
{
    if (!db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // The type-name check stops the handle of some other driver from being read as a sqlite3
    // pointer. data() points at the stored pointer, which is why it is dereferenced once.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.data());
}

std::optional<qint64> Raw(const QStringList& items, qsizetype index)
{
    // An index past the end gives nothing, the same as an item that is not an integer.
    return index < items.size() ? RawInteger(items[index]) : std::nullopt;
}

} // namespace

std::optional<qint64> RawInteger(const QString& item)
{
    // "-123" has 3 digits and is checked from index 1. "-" alone has 0 digits and is refused. The
    // limit of 18 digits stays below qint64's 19, so toLongLong cannot overflow. "+5", " 5" and
    // "1.0" all fail the digit loop.
    const qsizetype digits = item.startsWith(QLatin1Char('-')) ? item.size() - 1 : item.size();
    if (digits < 1 || digits > 18)
        return std::nullopt;
    for (qsizetype i = item.size() - digits; i < item.size(); ++i)
        if (item[i] < QLatin1Char('0') || item[i] > QLatin1Char('9'))
            return std::nullopt;
    return item.toLongLong();
}

QStringList OnlineImportTables()
{
    // CheckOnlineDatabaseFile compares these names in lower case, so their capitals need not match
    // the schema's.
    return {QStringLiteral("Analyte"),
            QStringLiteral("Instrument"),
            QStringLiteral("Method"),
            QStringLiteral("Reagent"),
            QStringLiteral("Unit"),
            QStringLiteral("Temperature"),
            QStringLiteral("Lot"),
            QStringLiteral("MethodForAnalyte"),
            QStringLiteral("ValidUnitsForAnalyte"),
            QStringLiteral("LabLot"),
            QStringLiteral("Test"),
            QStringLiteral("LabLotTest"),
            QStringLiteral("MethodGuide"),
            QStringLiteral("ValidSQResponse"),
            QStringLiteral("SQResponse"),
            QStringLiteral("Lab")};
}

bool HardenSqliteConnection(const QSqlDatabase& db)
{
    sqlite3* handle = SqliteHandle(db);
    if (!handle)
        return false;
    // sqlite3_db_config takes the new value and writes the resulting one back through the pointer.
    // Checking the values read back, and not only SQLITE_OK, makes a library that accepts the call
    // but does not apply the setting count as a failure.
    int trusted = 1;
    int defensive = 0;
    return sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted) == SQLITE_OK &&
           sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) == SQLITE_OK && trusted == 0 &&
           defensive == 1;
}

bool CheckOnlineDatabaseFile(const QString& file, QString* why)
{
    // Stores the reason only when the caller asked for one and always gives false, so "return
    // fail(...)" reports and returns in one step.
    auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    {
        // The file is opened in its own block so that it is closed again before SQLite opens it. A
        // file shorter than 16 bytes reads fewer bytes and fails the header comparison.
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot be read"));
        if (f.size() > kMaxOnlineDatabaseSize)
            return fail(QStringLiteral("larger than %1 bytes").arg(kMaxOnlineDatabaseSize));
        if (f.read(16) != QByteArray("SQLite format 3\0", 16))
            return fail(QStringLiteral("not a SQLite database"));
    }
    // Each call gets its own connection name, so checks running at the same time in different
    // threads never share a QSqlDatabase. The counter is atomic for that reason.
    static std::atomic<quint64> counter{0};
    const QString name = QStringLiteral("ov_online_check_%1").arg(++counter);
    QString reason;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        // Opened read-only, so the check never writes to the downloaded file. A lock is waited on
        // for up to 2000 ms.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        if (!db.open()) {
            reason = QStringLiteral("cannot be opened: ") + db.lastError().text();
        } else if (!HardenSqliteConnection(db)) {
            reason = QStringLiteral("cannot be opened safely");
        } else {
            QSqlQuery q(db);
            // quick_check answers with a single "ok" row when it finds nothing. Otherwise only the
            // first row describing a problem is kept, cut to 200 characters.
            if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next()) {
                reason = QStringLiteral("quick_check failed: ") + q.lastError().text();
            } else if (q.value(0).toString() != QLatin1String("ok")) {
                reason = QStringLiteral("damaged: ") + q.value(0).toString().left(200);
            } else {
                QSet<QString> tables;
                q = QSqlQuery(db);
                // If this query fails, the set stays empty and every import table is then reported
                // as missing.
                if (q.exec(QStringLiteral("select name from sqlite_master where type = 'table'")))
                    while (q.next())
                        tables.insert(q.value(0).toString().toLower());
                QStringList missing;
                for (const QString& table : OnlineImportTables())
                    if (!tables.contains(table.toLower()))
                        missing.append(table);
                if (!missing.isEmpty())
                    reason = QStringLiteral("without the tables ") + missing.join(QStringLiteral(", "));
            }
            // The query is released before close and removeDatabase so that the connection has no
            // live query. The enclosing block also destroys the QSqlDatabase copy before
            // removeDatabase runs.
            q = QSqlQuery();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    // An empty reason means that every check passed. Otherwise fail stores the reason and gives
    // false.
    return reason.isEmpty() || fail(reason);
}

bool OpenOnlineDatabase(foundation::TAdoConnection& connection, const QString& file, QString* why)
{
    const std::optional<QString> jet = OnlineFormA(file);
    if (!jet) {
        if (why)
            *why = QStringLiteral("the path cannot be written in a connection string");
        return false;
    }
    if (!connection.Open(*jet)) {
        if (why)
            *why = connection.LastError();
        return false;
    }
    // Only a SQLite connection can be hardened. Any other dialect is closed and refused even
    // though it opened.
    if (connection.Dialect() != foundation::TSqlDialect::SQLite ||
        !HardenSqliteConnection(connection.Database())) {
        connection.Close();
        if (why)
            *why = QStringLiteral("the database cannot be opened safely");
        return false;
    }
    return true;
}

// ---- TXmlImporter --------------------------------------------------------------------------------

// What lives for one file.
struct TXmlImporter::TState
{
    // Keys "k0|k1|k2" of the tests that ET and EI wrote in this file, which EI compares against to
    // skip a test already written.
    std::set<QString> TestKeys;
    // Response numbers already written to SQResponse in this file, so each number's text is
    // inserted once.
    std::set<qint64> Responses;
    // Element names whose tables this file has already cleared.
    QSet<QString> Seen;
};

TXmlImporter::TXmlImporter(foundation::TAdoConnection& connection, std::function<bool()> stop)
    : connection_(connection), stop_(std::move(stop))
{
}

TXmlImporter::~TXmlImporter() = default;

TXmlImporter::TRow TXmlImporter::Insert(const QString& statement, const QVariantList& values)
{
    const foundation::TSqlDialect dialect = connection_.Dialect();
    // The map's operator[] inserts an empty pointer the first time a statement text is seen. The
    // statement is then prepared once and reused with new bindings for every later row.
    std::shared_ptr<QSqlQuery>& q = prepared_[statement];
    if (!q) {
        auto query = std::make_shared<QSqlQuery>(connection_.Database());
        if (!query->prepare(foundation::RewriteJetDates(statement, dialect))) {
            const QSqlError error = query->lastError();
            // A statement that fails to prepare is dropped from the cache, so the next element
            // with the same statement tries to prepare it again.
            prepared_.remove(statement);
            if (IsRowRefusal(error))
                return TRow::Refused;
            fatalError_ = error.text();
            return TRow::Fatal;
        }
        q = query;
    }
    for (qsizetype i = 0; i < values.size(); ++i)
        q->bindValue(int(i), foundation::BindValue(values[i], dialect));
    if (q->exec()) {
        // rows_ counts only statements that executed, and it keeps counting across files even when
        // the import is later rolled back.
        ++rows_;
        return TRow::Ok;
    }
    const QSqlError error = q->lastError();
    if (IsRowRefusal(error))
        return TRow::Refused;
    fatalError_ = error.text();
    return TRow::Fatal;
}

bool TXmlImporter::Clear(const QString& name)
{
    // Deletes every row of each table the name maps to. A name with no tables succeeds without
    // doing anything. A failure here ends the file as ClearFailed.
    for (const QString& table : TablesOf(name)) {
        QSqlQuery q(connection_.Database());
        // The table names are this program's own.
        if (!q.exec(QStringLiteral("delete from ") + table)) {
            lastError_ = QStringLiteral("cannot clear %1: %2").arg(table, q.lastError().text());
            return false;
        }
    }
    return true;
}

TXmlImporter::TFileResult TXmlImporter::ImportXmlFile(const QString& path)
{
    // Cleared so that LastError describes only this file.
    lastError_.clear();
    fatalError_.clear();
    const std::optional<QByteArray> bytes = foundation::ReadWholeFile(path, kMaxOnlineXmlSize);
    if (!bytes) {
        lastError_ = QStringLiteral("%1 cannot be read or is larger than %2 bytes")
                         .arg(QFileInfo(path).fileName())
                         .arg(kMaxOnlineXmlSize);
        return TFileResult::NotLoaded;
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(bytes->constData(), size_t(bytes->size()), pugi::parse_default | pugi::parse_doctype);
    if (!parsed) {
        lastError_ = QStringLiteral("%1 is not well formed: %2 at offset %3")
                         .arg(QFileInfo(path).fileName(), QString::fromUtf8(parsed.description()))
                         .arg(qint64(parsed.offset));
        return TFileResult::NotLoaded;
    }
    for (const pugi::xml_node& node : doc.children())
        if (node.type() == pugi::node_doctype) {
            lastError_ = QStringLiteral("%1 has a DOCTYPE").arg(QFileInfo(path).fileName());
            return TFileResult::NotLoaded;
        }
    const pugi::xml_node root = doc.document_element();
    if (!root) {
        lastError_ = QStringLiteral("%1 has no root element").arg(QFileInfo(path).fileName());
        return TFileResult::NotLoaded;
    }

    // TState is new for each file, while labLotTestCounter_ and eiNumber_ carry over between files
    // until the first ET or EI of a file resets them.
    TState state;
    int sinceStopCheck = 0;
    for (const pugi::xml_node& element : root.children()) {
        if (element.type() != pugi::node_element)
            continue;
        // Stop is asked once every 64 elements, and once more after the last element.
        if (stop_ && ++sinceStopCheck >= 64) {
            sinceStopCheck = 0;
            if (stop_())
                return TFileResult::Stopped;
        }
        // Upper case makes "et" and "ET" select the same tables and share a single entry in Seen.
        const QString name = QString::fromUtf8(element.name()).toUpper();
        if (!state.Seen.contains(name)) {
            if (!Clear(name))
                return TFileResult::ClearFailed;
            state.Seen.insert(name);
            // ET has just emptied Test and LabLotTest, so LabLotTest ids restart at 0. EI restarts
            // its test numbers at 1.
            if (name == QLatin1String("ET"))
                labLotTestCounter_ = 0;
            else if (name == QLatin1String("EI"))
                eiNumber_ = 1;
        }

        bool ok = true;
        TRow row = TRow::Ok;
        // Runs one insert; false ends the element's rows (a refusal or a database failure).
        auto insert = [&](const QString& statement, const QVariantList& values) {
            row = Insert(statement, values);
            return row == TRow::Ok;
        };

        if (const auto code = CodeTables().find(name); code != CodeTables().end()) {
            const QString& table = *code;
            // The three attribute strings bind to the id, name and flag columns. languageID is
            // always 1.
            ok = insert(
                QStringLiteral("insert into %1 (%1id, name, flag, languageID) values (?,?,?,1)").arg(table),
                {Attr(element, "id"), Attr(element, "n"), Attr(element, "f")});
        } else if (name == QLatin1String("AL")) {
            // Item 0 is the lot name and item 1 the levels. A missing item binds as an empty
            // string.
            const QStringList nl = Items(Attr(element, "nl"));
            ok = insert(
                QStringLiteral("insert into lot (lotID, MasterLotFlag, ProductID, LotName, EnteredDate, "
                               "ExpiredDate, levels, MatrixName) values (?,0,0,?,#1/1/2000#,#1/1/2000#,?,0)"),
                {Attr(element, "id"), nl.value(0), nl.value(1)});
        } else if (name == QLatin1String("VM") || name == QLatin1String("VU")) {
            const QString table = name == QLatin1String("VM") ? QStringLiteral("MethodForAnalyte")
                                                              : QStringLiteral("ValidUnitsForAnalyte");
            const QString k = Attr(element, "k");
            // One row is written for each item of v, all with the same k. An empty v writes
            // nothing and stays ok. A refused row stops the rest, but rows already written stay.
            for (const QString& x : Items(Attr(element, "v")))
                if (!(ok = insert(QStringLiteral("insert into %1 values (?,?)").arg(table), {k, x})))
                    break;
        } else if (name == QLatin1String("EL")) {
            const QStringList v = Items(Attr(element, "v"));
            // Item 1 of v must be an integer. Otherwise the && stops before the insert and the
            // element fails without writing.
            const std::optional<qint64> levels = Raw(v, 1);
            ok = levels &&
                 insert(QStringLiteral(
                            "insert into LabLot (LabID, LotID, ExpiredDate, LabLotInfo, Levels, matrix, "
                            "RuleNamesString, RuleSettingsString, PointsBeforeValidation, LJ_Month, "
                            "Level1Decimal, Level2Decimal, Level3Decimal, Level4Decimal, Level5Decimal) "
                            "values (0,?,#1/1/2000#,?,?,0,'','',0,0,0,0,0,0,0)"),
                        {Attr(element, "k"), v.value(0), *levels});
        } else if (name == QLatin1String("ET")) {
            const QStringList k = Items(Attr(element, "k"));
            const QStringList v = Items(Attr(element, "v"));
            // Every item used as an id must be present and an integer before anything is written.
            // Test gets TestID=k3, InstrumentID=k0, AnalyteID=v0, UnitID=v2, MethodID=v4,
            // ReagentID=v6 and TemperatureID=v8.
            const auto k0 = Raw(k, 0), k2 = Raw(k, 2), k3 = Raw(k, 3);
            const auto v0 = Raw(v, 0), v2 = Raw(v, 2), v4 = Raw(v, 4), v6 = Raw(v, 6), v8 = Raw(v, 8);
            ok = k0 && k2 && k3 && v0 && v2 && v4 && v6 && v8;
            if (ok) {
                // Its result is not tested, unless the database itself failed.
                insert(
                    QStringLiteral("insert into Test (TestID, AnalyteID, InstrumentID, MethodID, ReagentID, "
                                   "TemperatureID, UnitID, EnteredDate) values (?,?,?,?,?,?,?,#1/1/2000#)"),
                    {*k3, *v0, *k0, *v4, *v6, *v8, *v2});
                // A refused Test row, such as a duplicate TestID, still lets the LabLotTest row be
                // written.
                if (row != TRow::Fatal) {
                    // For v="1|a|2|b|3|c|4|d|5|e" and k item 1 "X", info is "a|c|X|d|b|e". Missing
                    // items become empty fields.
                    const QString info =
                        QStringList{v.value(1), v.value(5), k.value(1), v.value(7), v.value(3), v.value(9)}
                            .join(QLatin1Char('|'));
                    // LotID is the literal '0'. The id counter advances only when this row is
                    // written, so the written ids run on without gaps.
                    ok = insert(QStringLiteral("insert into LabLotTest (LabLotTestID, LabID, LotID, TestID, "
                                               "EnteredDate, ModifiedDate, LabLotTestInfo) values "
                                               "(?,?,'0',?,#1/1/2000#,#1/1/2000#,?)"),
                                {labLotTestCounter_, *k2, *k3, info});
                    if (ok) {
                        ++labLotTestCounter_;
                        state.TestKeys.insert(
                            QStringList{k.value(0), k.value(1), k.value(2)}.join(QLatin1Char('|')));
                    }
                }
            }
        } else if (name == QLatin1String("EI")) {
            const QString kText = Attr(element, "k");
            const QString vText = Attr(element, "v");
            // For k="7|X" and v="3" the key checked is "7|X|3". A skipped element is not a failure
            // and does not use up a number.
            if (!state.TestKeys.count(kText + QLatin1Char('|') + vText)) {
                const QStringList k = Items(kText);
                const auto k0 = Raw(k, 0);
                const auto lab = RawInteger(vText);
                // The number is taken before the checks below, so an element that then fails still
                // uses one up.
                const int number = eiNumber_++;
                ok = k0 && lab;
                if (ok) {
                    // The test number becomes TestID and k item 0 becomes InstrumentID. Every
                    // other id is -1.
                    insert(QStringLiteral(
                               "insert into Test (TestID, AnalyteID, InstrumentID, MethodID, ReagentID, "
                               "TemperatureID, UnitID, EnteredDate) values (?,-1,?,-1,-1,-1,-1,#1/1/2000#)"),
                           {number, *k0});
                    if (row != TRow::Fatal) {
                        ok = insert(
                            QStringLiteral("insert into LabLotTest (LabLotTestID, LabID, LotID, TestID, "
                                           "EnteredDate, ModifiedDate, LabLotTestInfo) values "
                                           "(?,?,'0',?,#1/1/2000#,#1/1/2000#,?)"),
                            {labLotTestCounter_, *lab, number,
                             QString(QStringLiteral("|") + k.value(1) + QStringLiteral("||||"))});
                        if (ok) {
                            ++labLotTestCounter_;
                            state.TestKeys.insert(
                                QStringList{k.value(0), k.value(1), k.value(2)}.join(QLatin1Char('|')));
                        }
                    }
                }
            }
        } else if (name == QLatin1String("MGI") || name == QLatin1String("VRI")) {
            const bool guide = name == QLatin1String("MGI");
            const QString instrument = Attr(element, "id");
            // The element's outcome is taken from the last row it tried. Rows sit three levels
            // down: the element gives the instrument, its children the analyte, their children the
            // method, and each child of a method gives one row.
            bool lastOk = true;
            for (const pugi::xml_node& a : element.children()) {
                if (a.type() != pugi::node_element)
                    continue;
                const QString analyte = Attr(a, "id");
                for (const pugi::xml_node& m : a.children()) {
                    if (m.type() != pugi::node_element)
                        continue;
                    const QString method = Attr(m, "id");
                    for (const pugi::xml_node& r : m.children()) {
                        if (r.type() != pugi::node_element)
                            continue;
                        if (guide) {
                            // id items 0 and 1 go to Conventionnum and Systemnum. rt items 0 and 1
                            // go to Reagent and TemperatureNum. InstrumentName is left blank.
                            const QStringList id = Items(Attr(r, "id"));
                            const QStringList rt = Items(Attr(r, "rt"));
                            lastOk =
                                insert(QStringLiteral("insert into MethodGuide (Analyte, Method, Instrument, "
                                                      "InstrumentName, Reagent, Conventionnum, Systemnum, "
                                                      "TemperatureNum) values (?,?,?,'',?,?,?,?)"),
                                       {analyte, method, instrument, rt.value(0), id.value(0), id.value(1),
                                        rt.value(1)});
                        } else {
                            const QString reagent = Attr(r, "id");
                            const QStringList resp = Items(Attr(r, "Resp"));
                            // Items come in number/text pairs: "3|Low|4|High" gives Sequence 1 for
                            // response 3 and Sequence 2 for response 4. An unpaired last item is
                            // ignored, and a number that is not an integer ends this reagent's
                            // pairs.
                            for (qsizetype j = 0; j + 1 < resp.size(); j += 2) {
                                const std::optional<qint64> number = RawInteger(resp[j]);
                                if (!number) {
                                    lastOk = false;
                                    break;
                                }
                                if (!state.Responses.count(*number)) {
                                    lastOk = insert(
                                        QStringLiteral("insert into SQResponse (LanguageID, ResponseID, "
                                                       "ResponseText) values (1,?,?)"),
                                        {*number, resp[j + 1]});
                                    if (!lastOk)
                                        break;
                                    // The number is recorded only after its text was written, so
                                    // later occurrences in the file write only the ValidSQResponse
                                    // row.
                                    state.Responses.insert(*number);
                                }
                                lastOk = insert(
                                    QStringLiteral("insert into ValidSQResponse (AnalyteID, MethodID, "
                                                   "InstrumentID, ReagentID, Sequence, ResponseID) "
                                                   "values (?,?,?,?,?,?)"),
                                    {analyte, method, instrument, reagent, qint64(j / 2 + 1), *number});
                                if (!lastOk)
                                    break;
                            }
                        }
                        // For MGI a refused row ends the rest of that method's rows. VRI goes on
                        // with the next reagent. Fatal unwinds all three loops.
                        if (row == TRow::Fatal || (guide && !lastOk))
                            break;
                    }
                    if (row == TRow::Fatal)
                        break;
                }
                if (row == TRow::Fatal)
                    break;
            }
            ok = lastOk;
        } else if (name == QLatin1String("LN")) {
            // Only LabID comes from the element. The name is blank and the date fixed.
            ok = insert(
                QStringLiteral("insert into Lab (LabID, LabName, EnteredDate) values (?,'',#1/1/2000#)"),
                {Attr(element, "k")});
        }

        // The message names the element whose statement failed and carries the driver's text. The
        // import's caller then rolls everything back.
        if (row == TRow::Fatal) {
            lastError_ = QStringLiteral("database error in %1: %2").arg(name, fatalError_);
            return TFileResult::DatabaseError;
        }
        if (!ok)
            ++failures_[name];
    }
    // Checked once more after the last element, so a stop asked for near the end still reports
    // Stopped even though every element was handled.
    if (stop_ && stop_())
        return TFileResult::Stopped;
    return TFileResult::Done;
}

// ---- ImportXmlFiles --------------------------------------------------------------------------------

TImportResult ImportXmlFiles(const QString& databaseFile, const QStringList& files,
                             const std::function<bool()>& stop, const std::function<void(int)>& progress)
{
    // Outcome starts as Failed and stays so on every path that does not commit.
    TImportResult result;
    foundation::TAdoConnection connection;
    if (!OpenOnlineDatabase(connection, databaseFile, &result.Error))
        return result;
    // Called only once the database has opened and been hardened.
    if (progress)
        progress(1);
    QSqlQuery control(connection.Database());
    // IMMEDIATE takes the write lock now, so a database held by another writer fails here and not
    // halfway through a file. Every clear and insert of every file runs inside this one
    // transaction.
    if (!control.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        result.Error = QStringLiteral("cannot begin the import: ") + control.lastError().text();
        return result;
    }
    // Set only when the last file ended Done, or when there were no files. Every break leaves it
    // false, which means rollback.
    bool committed = false;
    {
        // The importer and its cached prepared queries live only in this block, so they are
        // released before the transaction ends and the connection closes.
        TXmlImporter importer(connection, stop);
        for (qsizetype n = 0; n < files.size(); ++n) {
            if (progress)
                progress(int(n) + 2);
            if (stop && stop()) {
                result.Outcome = TImportOutcome::Stopped;
                break;
            }
            const TXmlImporter::TFileResult file = importer.ImportXmlFile(files[n]);
            if (file == TXmlImporter::TFileResult::Stopped) {
                result.Outcome = TImportOutcome::Stopped;
                break;
            }
            if (file != TXmlImporter::TFileResult::Done) {
                result.Error = importer.LastError();
                break;
            }
            if (n + 1 == files.size())
                committed = true;
        }
        if (files.isEmpty())
            committed = true;
        // Failures and Rows are reported even after a rollback, when the rows they count were
        // undone.
        result.Failures = importer.Failures();
        result.Rows = importer.RowsWritten();
    }
    QSqlQuery end(connection.Database());
    if (committed) {
        if (end.exec(QStringLiteral("COMMIT"))) {
            result.Outcome = TImportOutcome::Committed;
        } else {
            result.Error = QStringLiteral("cannot commit the import: ") + end.lastError().text();
            // After a failed commit the transaction is rolled back and Outcome stays Failed.
            end.exec(QStringLiteral("ROLLBACK"));
        }
    } else {
        end.exec(QStringLiteral("ROLLBACK"));
    }
    // Both queries are released before Close so that no statement is still alive on the
    // connection.
    end = QSqlQuery();
    control = QSqlQuery();
    connection.Close();
    return result;
}

} // namespace ov::delivery
