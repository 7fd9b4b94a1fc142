#pragma once
// The data monitor's files and settings.
//
// Files in the program folder (all written as zlib streams, read as zlib or plain text):
//   LKDataMonitor.ini          the configuration and the high-water marks, section Main; it holds
//                              the passwords as typed, so it is written private to the suite
//   LKDataMonitor_Config.ini   installation constants, section Main (read only)
//   LKDataMonitor_QueryConfig  the query configuration (query_config.h)
//   LKDataMonitor.resources    the language file
//   db_do_not_filter_again     when present, the records of a database are not filtered again
//                              by their comparator after the query
//
// The high-water marks keep one value per comparator type. A date mark of none is stored as day 0
// (12/30/1899_00:00:00) or left out, and binds as day 0, so the first run finds every row.
// Copy mode of "File Folder" keeps, besides LAST_RETRIEVED_DATE (the newest modification time
// copied, at the two-second resolution of file times), LAST_RETRIEVED_FILE_MARK: that time at full
// precision and the names of the files copied with exactly that time. It counts only while it
// agrees with LAST_RETRIEVED_DATE, so a mark set by hand or by Reset takes over.

#include "foundation/connection_string.h"
#include "foundation/wide_ini_manager.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace ov::data_monitor {

// The files of a data monitor installation in `home` (a program folder).
struct TDataMonitorFiles
{
    explicit TDataMonitorFiles(const QString& home);

    QString Home;
    QString Configuration() const;      // LKDataMonitor.ini
    QString Installation() const;       // LKDataMonitor_Config.ini
    QString QueryConfiguration() const; // LKDataMonitor_QueryConfig
    QString Language() const;           // LKDataMonitor.resources
    QString NoRefilter() const;         // db_do_not_filter_again
    QString Lock() const;               // .LKDataMonitor.lock
};

inline const QString kMainSection = QStringLiteral("Main");

enum class DataSourceKind { Access = 0, Sql = 1, Other = 2, FileFolder = 3 };
bool IsDatabaseKind(DataSourceKind kind);

enum class ScheduleTimeUnit { Hours = 0, Minutes = 1, Seconds = 2 };

// Section Main of LKDataMonitor.ini, without the marks.
struct TDataMonitorSettings
{
    DataSourceKind DataSource = DataSourceKind::Access;
    QString AccessDbFile;
    QString AccessDbPassword;
    QString ServerId;
    QString ServerPassword;
    QString ServerName;
    QString DatabaseName;
    bool WindowsAuthentication = false;
    bool UseSystemDsn = true;
    QString SystemDsn;
    QString DsnUserId;
    QString DsnPassword;
    QString FileFolder;
    QString FileFilter;
    bool FileCopy = false;
    QString OutputPath;
    int ScheduleValue = 1; // 1 to 60
    ScheduleTimeUnit ScheduleUnit = ScheduleTimeUnit::Minutes;

    // The schedule's interval in milliseconds.
    qint64 IntervalMs() const;
    // The passwords that are set (to keep them out of every message).
    QStringList Secrets() const;
};

// The copy mode's exact mark: a modification time in nanoseconds since the epoch and the names
// copied with exactly that time.
struct TFileMark
{
    qint64 TimeNs = 0;
    QStringList Names;
    bool Valid = false;
};

struct TMarks
{
    qint64 Integer = 0;
    QDateTime Date; // day 0 (or invalid) means none
    double Double = 0;
    QString String;
    TFileMark File;
};

struct TLastFound
{
    QDateTime Date; // day 0 (or invalid) means none
    qint64 Number = 0;
};

// 30 December 1899 00:00:00, local time: the date-time of value 0.
QDateTime DayZero();
// True for an invalid date-time and for day 0 or earlier.
bool IsNoDate(const QDateTime& value);

// The keys of section Main, in the order of the configuration table.
QStringList ConfigurationKeys();
QStringList MarkKeys();
bool IsPasswordKey(const QString& key);

TDataMonitorSettings ReadSettings(foundation::wide::TINIManager& store);
// Writes every configuration key (the marks are not touched); the caller saves.
void WriteSettings(foundation::wide::TINIManager& store, const TDataMonitorSettings& settings);

TMarks ReadMarks(foundation::wide::TINIManager& store);
TLastFound ReadLastFound(foundation::wide::TINIManager& store);
void WriteLastFound(foundation::wide::TINIManager& store, const TLastFound& lastFound);

// The mark keys one by one; WriteDateMark also drops the copy mode's exact mark, which then no
// longer agrees with the date.
void WriteIntegerMark(foundation::wide::TINIManager& store, qint64 value);
void WriteDateMark(foundation::wide::TINIManager& store, const QDateTime& value);
void WriteDoubleMark(foundation::wide::TINIManager& store, double value);
void WriteStringMark(foundation::wide::TINIManager& store, const QString& value);
void WriteFileMark(foundation::wide::TINIManager& store, const QDateTime& date, const TFileMark& mark);

// The text of LAST_RETRIEVED_FILE_MARK and back ("2024-03-15T10:00:00.123456789Z/name/name").
QString FormatFileMark(const TFileMark& mark);
TFileMark ParseFileMark(const QString& text);
// A time in nanoseconds since the epoch as a local date-time at the two-second resolution of file
// times.
QDateTime FileTimeOf(qint64 timeNs);

// The configuration store of a program folder, written private to the suite and compressed.
foundation::wide::TINIManager ConfigurationStore(const TDataMonitorFiles& files);

// Section Main of LKDataMonitor_Config.ini.
struct TInstallationSettings
{
    int StartupDelaySeconds = 3;
    // SERVER_DRIVER and ODBC_DRIVER: the driver of "SQL Database" sources.
    foundation::TDatabaseSettings Database;
};
TInstallationSettings ReadInstallationSettings(const TDataMonitorFiles& files);

} // namespace ov::data_monitor
