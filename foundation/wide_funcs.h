#pragma once
// The data monitor's file helpers and TWinFunx. QString is wide text already, so these are the
// Linux forms of the wide Windows calls; where nothing else is said they behave like the main
// program's helpers in file_related.h.

#include "foundation/file_related.h"

#include <QString>
#include <QStringList>

namespace ov::foundation::wide {

bool FileExists(const QString& path);
// A trailing separator is removed first.
bool FolderExists(const QString& path);
// Up to and including the last separator.
QString ExtractFilePath(const QString& path);
QString ExtractFileName(const QString& path);
// The extension starts at the last "." of the file name; a name without "." gets the new
// extension appended.
QString ChangeFileExtension(const QString& path, const QString& extension);
// From the last "." of the file name, "." included; empty when there is none.
QString ExtractExtension(const QString& path);
// The root of the file system that holds the system ("/").
bool IsSystemDriveRoot(const QString& path);

// Copies; with `failIfExists` an existing target makes it fail, else the target is replaced.
bool CopyFile(const QString& source, const QString& target, bool failIfExists);
// Moves without replacing an existing target; across file systems the file is copied and the
// source deleted.
bool MoveFile(const QString& source, const QString& target);
bool DeleteFile(const QString& path);

enum class ListOrder {
    NameAscending,
    NameDescending,
    ModifiedAscending,
    ModifiedDescending,
    CreatedAscending,
    CreatedDescending
};

struct TFileEntry
{
    QString Path;
    QDateTime Modified;
    QDateTime Created;
};
QList<TFileEntry> ListFilesWithTimes(const QString& folder, const QString& mask, ListOrder order);

// Reads with the encodings of the data monitor's settings store (zlib or plain; byte-order mark,
// else UTF-8 when valid, else the system code page). True when the file could be read.
bool ReadTextFile(const QString& path, QStringList& lines);
// Writes the lines (CR LF): compressed as system code page text deflated at level 1; plain as
// UTF-8, preceded by the UTF-8 byte-order mark only when asked.
bool WriteTextFile(const QString& path, const QStringList& lines, bool compressed, bool withByteOrderMark);

} // namespace ov::foundation::wide

namespace ov::foundation {

// The data monitor's program and window helpers that need no windows.
class TWinFunx
{
public:
    static QString ProgramPath();
    // The parameters of a Windows-style command line: the text after the executable's name (found
    // by the first ".EXE" in the upper-cased line, or else after the first blank-separated word),
    // split at blanks; a parameter in double quotes may contain blanks.
    static QStringList ParseCommandLine(const QString& commandLine);
    // The running program's parameters (its arguments after the program name).
    static QStringList Parameters();
    static QString FileVersion();
    static QString VersionMajorMinor();
    static QString ApplicationTitle();
    static void SetApplicationTitle(const QString& title);
};

} // namespace ov::foundation
