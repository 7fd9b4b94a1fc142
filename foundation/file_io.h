#pragma once
// Whole-file reading and crash-safe writing.
//
// Files that hold passwords (the main settings file, definition files, backups, the device
// table's connection strings) are written with FileAccess::Secret: the owner may read and write,
// the suite's group may read (and write when the file already allowed it), nobody else has any
// access. The service and the desktop program run as different users of that group, so this is
// the narrowest mode that lets both work. The file never exists under its final name, nor under
// the temporary one, with a wider mode.

#include <QByteArray>
#include <QString>
#include <optional>

namespace ov::foundation {

// The whole content of a regular file, or nothing when it does not exist, is not a regular file,
// cannot be read or is larger than `maxSize`.
std::optional<QByteArray> ReadWholeFile(const QString& path, qsizetype maxSize = qsizetype(512) << 20);

// Writes all of `data` to the open descriptor `fd`, resuming after interruptions and short
// writes; false when a write fails.
bool WriteAll(int fd, const QByteArray& data);

enum class FileAccess {
    KeepExisting, // an existing file keeps its mode, a new one gets the default mode (umask)
    Secret,       // 0640 (0660 when the old file was group-writable) with the suite's group, else 0600
};

// The suite's group: the environment variable OVCTM_GROUP when set (tests, side-by-side
// installations), else "ovctm".
QString SuiteGroupName();

// True for the files of the suite that hold passwords by their name, whoever writes them: the main
// settings file "ovctm.ini", the device table "DevCfg", the Transformer registry "LKTRANS.INI"
// and the older registry files "XQTRANS.INI" and "VIZIZIDE.INI" (letter case ignored).
// Definition files have names of their own; their writers ask for FileAccess::Secret.
bool HoldsPasswords(const QString& path);

// Replaces `path` with `data` so that the file is either the old one or the complete new one,
// whatever happens: the data goes to a temporary file in the same folder, is flushed to disk and
// renamed over the old file. False on any failure, in which case the old file is untouched. A
// file that HoldsPasswords is written as FileAccess::Secret whatever `access` says.
bool WriteFileAtomically(const QString& path, const QByteArray& data,
                         FileAccess access = FileAccess::KeepExisting);

// True when nobody but the owner and the suite's group can read or write the file.
bool IsPrivateToSuite(const QString& path);

// Renames `from` to `to` only when `to` does not exist (never replaces a file). False when the
// target exists or the rename fails otherwise.
bool RenameNoReplace(const QString& from, const QString& to);

} // namespace ov::foundation
