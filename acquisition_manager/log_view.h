#pragma once
// The log viewer of the Data Acquisition Manager, without widgets: which files the three tabs list
// and how a log line is shown.
//
// A log line is "hh:mm:ss.zzz;ENTRY". An entry is a localisation key with up to five
// ";"-separated parameters: it is shown as the time, a blank and the key's text in the current
// language (the English text the service's keys are registered with, else the key itself) with
// the parameters in place of its "%s". Traffic lines ("[RCV]: ", "[SND]: ") and lines without a
// time are shown as they stand.

#include <QDate>
#include <QString>
#include <QStringList>

namespace ov::acquisition_manager {

QString RenderLogEntry(const QString& entry);
QString RenderLogLine(const QString& line);
// The lines of a log file from line `from` on, rendered; empty when it cannot be read.
QStringList RenderLogFile(const QString& path, int from = 0);

// Whether a log file is today's: its name without extension, after an optional prefix ending in
// "_", is the date as yyyyMMdd.
bool IsTodaysLogFile(const QString& fileName, const QDate& today);

// The "*.log" files of a folder, newest name first.
QStringList LogFiles(const QString& folder);
// The captured files of a destination directory, oldest name first: visible files only (a
// hidden name is a capture still being committed).
QStringList CapturedFiles(const QString& folder);

} // namespace ov::acquisition_manager
