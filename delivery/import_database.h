#pragma once
// What the import asks of the QC database besides the component's work: whether a Transformer's
// import is configured, the rejections of a file, the purge of old rejections, and the database
// label of the import messages.

#include "delivery/connection_forms.h"
#include "delivery/import_settings.h"
#include "delivery/qc_database.h"
#include "transformer/conduit_rec.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace ov::delivery {

// Without the desktop database the import server and database must not be blank (trimmed) and,
// without Windows authentication, neither the import account and password; then the import options
// must be valid.
bool ImportConfigured(const transformer::TConduitRec& rec, const TDesktopDatabase& desktop);

// The rows of RejectionLog of one file (FileName = its full path, as the component records it),
// leaving out the ErrorIDs listed in `excluded` (REJECTION_NOT_NOTIFICATION, comma-separated
// integers; anything else in it is ignored). Nothing when the query fails.
// NOTE: counting every row of the table would count the rows the acquisition service's line
// imports add meanwhile; one file's rows are what its import added.
std::optional<qint64> CountRejections(TQcDatabase& db, const QString& fileName, const QString& excluded);

// Deletes the rejections entered before (start of tomorrow) - N days, when the options say so.
// N = 0 counts as 1: the rejections just reported stay. Dates as the dialect stores them (SQLite:
// "yyyy-MM-dd hh:mm:ss", local time). False when the statement fails.
bool PurgeOldRejections(TQcDatabase& db, const TImportSettings& options, const QDateTime& now);

// The limit PurgeOldRejections uses: today 00:00 + 1 day - max(N, 1) days.
QDateTime PurgeLimit(const TImportSettings& options, const QDateTime& now);

// "Database: " + the product name (desktop) or server + " - " + database: the localised "Database
// - %s" with an empty value, every "-" removed, trimmed, then ": " and the name.
QString ImportDatabaseLabel(const TLoginValues& values, const TDesktopDatabase& desktop);

// "Import completed successfully with N rejection log." or "Import completed successfully.",
// followed by " (" + label + ")".
QString ImportCompletedMessage(qint64 newRejections, const QString& label);

} // namespace ov::delivery
