/*
 * Prepares fixtures for the import-component tests. One part creates SQLite QC databases seeded
 * with known codes and offers one-statement read and write helpers. The other loads a copy of the
 * component library and resolves its exported functions. Each database access opens a connection
 * under a new name through WithDatabase and removes it afterwards, so the helpers can be called in
 * any order, from any test, on the same file.
 */
#include "tests/tools/import_component/import_component_fixture.h"

#include "tools/qc_schema/qc_schema.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <dlfcn.h>

#include <atomic>

namespace ov::test {
namespace {

// QSqlDatabase connections are keyed by name, so each call gets a new one from a counter. The
// counter is atomic, so concurrent callers never share a name.
QString NextName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("import_fixture_%1").arg(++counter);
}

// db lives in an inner block so that it is destroyed before removeDatabase. Qt expects no handle
// to be alive when a connection is removed. If open fails, work is not run and the result is
// false.
template <typename F> bool WithDatabase(const QString& path, F&& work)
{
    const QString name = NextName();
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open() && work(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

bool CreateImportDatabase(const QString& path, QString* error)
{
    if (!tools::CreateQcDatabaseFile(path, true, error))
        return false;
    return WithDatabase(path, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        // Inserts run in order on one connection, and the first failing statement stops the
        // seeding with SQLite's error text.
        for (const char* s : {
                 "insert into Lab (LabID, LabName) values (7, 'Lab 7')",
                 "insert into Lot (LotID, LotName, Levels) values ('1001', 'Lot 1001', 3)",
                 "insert into Analyte (AnalyteID, Name) values (2001, 'Glucose')",
                 "insert into Method (MethodID, Name) values (31, 'Hexokinase')",
                 "insert into Instrument (InstrumentID, Name) values (101, 'Analyser')",
                 "insert into Reagent (ReagentID, Name) values (41, 'Reagent')",
                 "insert into Unit (UnitID, Name) values (11, 'mg/dL')",
                 "insert into Temperature (TemperatureID, Name) values (1, '37 C')",
                 "insert into Test (TestID, AnalyteID, InstrumentID, MethodID, ReagentID, TemperatureID, "
                 "UnitID) "
                 "values (1, 2001, 101, 31, 41, 1, 11)",
                 "insert into ImportExportSetting (DecimalPoint, CreateNewLot, CreateNewTest, RDFFlag) "
                 "values ('.', 0, 0, 1)",
             }) {
            if (!q.exec(QString::fromLatin1(s))) {
                if (error)
                    *error = q.lastError().text();
                return false;
            }
        }
        return true;
    });
}

bool CreateBidirectionalImportDatabase(const QString& path, QString* error)
{
    if (!CreateImportDatabase(path, error))
        return false;
    // Each insert uses its own connection through SqliteExec. On failure, the error names the
    // statement rather than giving SQLite's message.
    for (const char* s :
         {"insert into Lab (LabID, LabName) values (12, 'Lab 12')",
          "insert into Lot (LotID, LotName, Levels) values ('45001', 'Lot 45001', 3)",
          "insert into Analyte (AnalyteID, Name) values (1001, 'Glucose')",
          "insert into Method (MethodID, Name) values (15, 'M')",
          "insert into Instrument (InstrumentID, Name) values (310, 'Analyser')",
          "insert into Reagent (ReagentID, Name) values (6, 'R')",
          "insert into Unit (UnitID, Name) values (27, 'mg/dL')",
          "insert into Temperature (TemperatureID, Name) values (5, '37 C')",
          "insert into Test (TestID, AnalyteID, InstrumentID, MethodID, ReagentID, TemperatureID, "
          "UnitID) values (2, 1001, 310, 15, 6, 5, 27)"}) {
        if (!SqliteExec(path, QString::fromLatin1(s))) {
            if (error)
                *error = QStringLiteral("cannot seed: ") + QString::fromLatin1(s);
            return false;
        }
    }
    return true;
}

// value stays invalid when the statement fails or returns no row. The lambda always returns true,
// so only value reports the outcome.
QVariant SqliteValue(const QString& path, const QString& statement)
{
    QVariant value;
    WithDatabase(path, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        if (q.exec(statement) && q.next())
            value = q.value(0);
        return true;
    });
    return value;
}

bool SqliteExec(const QString& path, const QString& statement)
{
    return WithDatabase(path, [&](QSqlDatabase& db) { return QSqlQuery(db).exec(statement); });
}

TLoadedComponent::TLoadedComponent(const QString& folder)
{
    // Any earlier copy is removed first, because QFile::copy does not overwrite an existing file.
    const QString target = folder + QStringLiteral("/ComponentForImport.so");
    QFile::remove(target);
    // On copy or dlopen failure, handle_ stays null, so Loaded is false and every function pointer
    // stays null.
    if (!QFile::copy(QStringLiteral(OV_IMPORT_COMPONENT), target))
        return;
    // RTLD_NOW resolves all symbols at load time, so a missing dependency fails here. RTLD_LOCAL
    // keeps the copy's symbols out of the global namespace, and RTLD_NODELETE keeps it mapped
    // after dlclose.
    handle_ = dlopen(QFile::encodeName(target).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr)
        return;
    // Casts each dlsym result to the member's own pointer type. An export that is not found leaves
    // that member null.
    auto get = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle_, name));
    };
    get(Create, "ov_import_create");
    get(Destroy, "ov_import_destroy");
    get(Version, "ov_import_abi_version");
    get(SetConnectionString, "ov_import_set_connection_string");
    get(SetLineImport, "ov_import_set_line_import");
    get(FileImport, "ov_import_file_import");
    get(DesktopFileImport, "ov_import_desktop_file_import");
    get(StringImport, "ov_import_string_import");
    get(LastError, "ov_import_last_error");
    get(FreeText, "ov_import_free_text");
    get(SetDeliveryId, "ov_import_set_delivery_id");
    get(Delivered, "ov_import_delivered");
}

TLoadedComponent::~TLoadedComponent()
{
    if (handle_ != nullptr)
        dlclose(handle_);
}

} // namespace ov::test
