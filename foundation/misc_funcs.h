#pragma once
// Version and system helpers.
//
// Versions are compiled in from the build; every program of the suite answers "--version" with a
// line whose last word is its version ("ovtool 0.1.0"), and FileVersion of another program reads
// that line.
//
// An administrator is root, or a member of the administrators' group: the value "AdminGroup" of
// the suite's registry key (registry.h), "sudo" when not set.

#include <QString>

namespace ov::foundation {

// The version of the given program (run with "--version", at most `timeoutMs`), or of this program
// when `path` is empty; empty when the program cannot be run or prints no version.
QString FileVersion(const QString& path = {}, int timeoutMs = 5000);

// The integer before the first "." (0 when not a number).
int MajorVersion(const QString& version);

// The first two dot-separated parts joined by ".", or the whole text when there are fewer.
QString MajorMinor(const QString& version);

// The registry key of the suite's own settings ("SOFTWARE\Orvane Laboratories\ovctm").
QString SuiteRegistryKey();

QString AdministratorsGroup();
bool IsAdministrator();
// Whether the process has the group as its effective or a supplementary group.
bool IsMemberOfGroup(const QString& groupName);

// Whether any line of the text file (zlib or plain) begins with "TV;", "EE;" or "EM;".
bool HasResultLines(const QString& path);

} // namespace ov::foundation
