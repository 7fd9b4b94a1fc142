#pragma once
// The local online-mode database LK_QCDAO and the import of the XML files the online server sends
// into it (the lab setup and the eleven code lists). GUI-free and thread-agnostic: an import opens
// its own connection in the thread that calls it.
//
// The database is a SQLite file opened through the connection-string translator from the Jet form
// "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<file>;Jet OLEDB:Database Password=" (no password
// is built into the program). Files that came from the server are not trusted: every connection
// here runs with trusted_schema off and SQLite's defensive mode on, so that a view or trigger of a
// downloaded file cannot call functions with side effects or write the schema.
//
// XML documents: the root element's children are records; the element name, in upper case,
// selects the tables. A document with a DOCTYPE, larger than kMaxOnlineXmlSize or not well formed
// does not load. Every value goes into its statement as a bound parameter; the items the tables
// keep as numbers (the ids of tests, labs, instruments and responses) must be integers, and an
// element with an item that is not one counts as failed and writes nothing. A row that the database
// refuses (a constraint, a type mismatch, a missing column) counts as a failure of its element;
// the first occurrence of an element name in a file clears its tables. Statements are written with
// Jet date literals and pass through the dialect layer (foundation/sql_dialect.h).
//
// One import (ImportXmlFiles: the lab setup file, or the eleven code lists) is one transaction: a
// failed clear, a file that does not load, Stop or a database error (disk full, I/O, a lock, a
// corrupt file) rolls it back and leaves the tables as they were.

#include "foundation/pretty_ado.h"

#include <QMap>
#include <QMetaType>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace ov::delivery {

// Size limits of what the online server sends (bytes). A larger download fails.
inline constexpr qint64 kMaxOnlineXmlSize = qint64(64) << 20;       // one lab setup or code-list file
inline constexpr qint64 kMaxOnlineDatabaseSize = qint64(512) << 20; // the database file

// The tables an import writes; a downloaded database must hold all of them.
QStringList OnlineImportTables();

// trusted_schema off and defensive mode on for an open SQLite connection; false when the
// connection is not SQLite or the settings cannot be made.
bool HardenSqliteConnection(const QSqlDatabase& db);

// Checks a downloaded database file: the SQLite header, "PRAGMA quick_check", the import's tables.
// False with the reason in `why`.
bool CheckOnlineDatabaseFile(const QString& file, QString* why = nullptr);

// Failure counters: element name (upper case) -> number of failed elements.
using TFailureCounters = QMap<QString, int>;

// The import of XML files into an open connection, with the per-import state (LabLotTest counter,
// EI number, failure counters). Test keys and response numbers live for one file.
class TXmlImporter
{
public:
    // `stop` is asked between elements; true ends the file as stopped.
    TXmlImporter(foundation::TAdoConnection& connection, std::function<bool()> stop = {});
    ~TXmlImporter();

    enum class TFileResult {
        Done,          // every element handled (failed rows counted)
        NotLoaded,     // the file is missing, too large, not well formed or has a DOCTYPE
        ClearFailed,   // a table could not be cleared
        DatabaseError, // the database failed (not a refused row)
        Stopped,
    };
    TFileResult ImportXmlFile(const QString& path);

    const TFailureCounters& Failures() const { return failures_; }
    void ClearFailures() { failures_.clear(); }
    // Why the last file did not end with Done.
    const QString& LastError() const { return lastError_; }
    // Rows written (successful inserts).
    qint64 RowsWritten() const { return rows_; }

private:
    struct TState;
    enum class TRow { Ok, Refused, Fatal };
    TRow Insert(const QString& statement, const QVariantList& values);
    bool Clear(const QString& name);

    foundation::TAdoConnection& connection_;
    std::function<bool()> stop_;
    QMap<QString, std::shared_ptr<QSqlQuery>> prepared_;
    TFailureCounters failures_;
    int labLotTestCounter_ = 0;
    int eiNumber_ = 1;
    qint64 rows_ = 0;
    QString lastError_;
    QString fatalError_;
};

// How an import of files ended.
enum class TImportOutcome { Committed, Failed, Stopped };

struct TImportResult
{
    TImportOutcome Outcome = TImportOutcome::Failed;
    TFailureCounters Failures;
    QString Error; // why it failed
    qint64 Rows = 0;
};

// Opens the database file (the Jet form through the translator), hardened as above.
bool OpenOnlineDatabase(foundation::TAdoConnection& connection, const QString& file, QString* why = nullptr);

// Imports the files in order in one transaction. `progress(n)` is called once the database is
// open (n = 1) and before file k (n = k + 1); `stop` is asked before every file and between
// elements.
TImportResult ImportXmlFiles(const QString& databaseFile, const QStringList& files,
                             const std::function<bool()>& stop = {},
                             const std::function<void(int)>& progress = {});

// A raw list item as the integer the tables keep; nothing when it is not one (an optional "-"
// and 1 to 18 digits, nothing else).
std::optional<qint64> RawInteger(const QString& item);

} // namespace ov::delivery

Q_DECLARE_METATYPE(ov::delivery::TImportResult)
