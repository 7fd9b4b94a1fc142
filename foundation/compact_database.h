#pragma once
// Compaction of an Access database file, which on Linux is a SQLite database.
//
// The database is written compacted into a hidden work file in its own folder ("VACUUM INTO"),
// the work file is flushed to disk and given the database's mode, and only then renamed over the
// database, so that a crash at any moment leaves either the old or the new complete file (never a
// half-copied one). A stale work file of an interrupted run is removed first.
//
// The database must not be in use: a file that another connection (of any process, this one
// included) holds open for writing, that has a write-ahead log or a hot journal beside it, or that
// changes while it is compacted, is left exactly as it was and false is returned within seconds.
// The password of an Access file does not apply (SQLite has none) and is ignored.

#include <QString>

namespace ov::foundation {

bool CompactAccessDatabase(const QString& file, const QString& password);

// The hidden work file of a database: ".<name>.compact" in its folder.
QString CompactWorkFile(const QString& file);

} // namespace ov::foundation
