#pragma once
// Whole-file reading and crash-safe writing.

#include <QByteArray>
#include <QString>
#include <optional>

namespace ov::foundation {

// The whole content of a regular file, or nothing when it does not exist, is not a regular file,
// cannot be read or is larger than `maxSize`.
std::optional<QByteArray> ReadWholeFile(const QString& path, qsizetype maxSize = qsizetype(512) << 20);

// Replaces `path` with `data` so that the file is either the old one or the complete new one,
// whatever happens: the data goes to a temporary file in the same folder, is flushed to disk and
// renamed over the old file. The old file's permissions are kept. False on any failure, in which
// case the old file is untouched.
bool WriteFileAtomically(const QString& path, const QByteArray& data);

// Renames `from` to `to` only when `to` does not exist (never replaces a file). False when the
// target exists or the rename fails otherwise.
bool RenameNoReplace(const QString& from, const QString& to);

} // namespace ov::foundation
