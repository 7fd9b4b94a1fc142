/*
 * Reads and writes the data monitor's settings and high-water marks in LKDataMonitor.ini, names
 * its companion files, and turns file marks into text and back. Settings and marks go through the
 * store ConfigurationStore opens, compressed and with secret access; the installation file is read
 * through a plain store of its own. DayZero is the stored form of "no date". A file mark, a
 * nanosecond time plus the file names seen at it, counts only while it agrees with the stored date
 * mark, and WriteDateMark deletes it so a new date never pairs with an old one.
 */
#include "data_monitor/dm_settings.h"

#include "foundation/file_io.h"

#include <QDir>
#include <QTimeZone>

namespace ov::data_monitor {
namespace {

using foundation::wide::TINIManager;

// The shared prefix of the file names built below: "LKDataMonitor.ini", "LKDataMonitor_Config.ini"
// and so on.
const QString kBase = QStringLiteral("LKDataMonitor");

const QString kDataSource = QStringLiteral("DATA_SOURCE");
const QString kAccessDbFile = QStringLiteral("ACCESS_DB_FILE");
const QString kAccessDbPassword = QStringLiteral("ACCESS_DB_PASSWORD");
const QString kServerId = QStringLiteral("SERVER_ID");
const QString kServerPassword = QStringLiteral("SERVER_PASSWORD");
const QString kServerName = QStringLiteral("SERVER_NAME");
const QString kDatabaseName = QStringLiteral("DATABASE_NAME");
const QString kWindowsAuthentication = QStringLiteral("WINDOWS_AUTHENTICATION");
const QString kUseSystemDsn = QStringLiteral("USE_SYSTEM_DSN");
const QString kSystemDsn = QStringLiteral("SYSTEM_DSN");
const QString kDsnUserId = QStringLiteral("DSN_USER_ID");
const QString kDsnPassword = QStringLiteral("DSN_PASSWORD");
const QString kFileFolder = QStringLiteral("FILE_FOLDER");
const QString kFileFilter = QStringLiteral("FILE_FILTER");
const QString kFileCopy = QStringLiteral("FILE_COPY");
const QString kOutputPath = QStringLiteral("OUTPUT_PATH");
const QString kScheduleValue = QStringLiteral("SCHEDULE_VALUE");
const QString kScheduleUnit = QStringLiteral("SCHEDULE_UNIT");
const QString kLastInteger = QStringLiteral("LAST_RETRIEVED_INTEGER");
const QString kLastDate = QStringLiteral("LAST_RETRIEVED_DATE");
const QString kLastDouble = QStringLiteral("LAST_RETRIEVED_DOUBLE");
const QString kLastString = QStringLiteral("LAST_RETRIEVED_STRING");
const QString kLastFileMark = QStringLiteral("LAST_RETRIEVED_FILE_MARK");
const QString kLastFoundDate = QStringLiteral("LAST_FOUND_DATA_DATE");
const QString kLastFoundNumber = QStringLiteral("LAST_FOUND_DATA_NUMBER");

// Surrounding blanks are trimmed; a missing or unreadable value gives 0 instead of an error.
qint64 ReadInt64(TINIManager& store, const QString& key)
{
    bool ok = false;
    const qint64 value = store.ReadString(kMainSection, key).trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

// A missing, invalid or no-date value reads back as DayZero, so callers need compare against one
// value only.
QDateTime ReadDate(TINIManager& store, const QString& key)
{
    const QDateTime value = store.ReadDateTime(kMainSection, key, DayZero());
    return IsNoDate(value) ? DayZero() : value;
}

} // namespace

// Home is cleaned once, so "a/./b/" and "a/b" give the same file paths.
TDataMonitorFiles::TDataMonitorFiles(const QString& home) : Home(QDir::cleanPath(home)) {}

QString TDataMonitorFiles::Configuration() const
{
    return QDir(Home).filePath(kBase + QStringLiteral(".ini"));
}

QString TDataMonitorFiles::Installation() const
{
    return QDir(Home).filePath(kBase + QStringLiteral("_Config.ini"));
}

QString TDataMonitorFiles::QueryConfiguration() const
{
    return QDir(Home).filePath(kBase + QStringLiteral("_QueryConfig"));
}

QString TDataMonitorFiles::Language() const
{
    return QDir(Home).filePath(kBase + QStringLiteral(".resources"));
}

QString TDataMonitorFiles::NoRefilter() const
{
    return QDir(Home).filePath(QStringLiteral("db_do_not_filter_again"));
}

QString TDataMonitorFiles::Lock() const
{
    // The lock file's name begins with a dot: ".LKDataMonitor.lock".
    return QDir(Home).filePath(QStringLiteral(".") + kBase + QStringLiteral(".lock"));
}

bool IsDatabaseKind(DataSourceKind kind)
{
    return kind != DataSourceKind::FileFolder;
}

qint64 TDataMonitorSettings::IntervalMs() const
{
    // The default covers a ScheduleUnit outside the three cases. Worked example: 5 Minutes gives 5
    // * 60 * 1000 = 300000 ms; the product is formed in qint64.
    qint64 unit = 60;
    switch (ScheduleUnit) {
    case ScheduleTimeUnit::Hours:
        unit = 3600;
        break;
    case ScheduleTimeUnit::Minutes:
        unit = 60;
        break;
    case ScheduleTimeUnit::Seconds:
        unit = 1;
        break;
    }
    return qint64(ScheduleValue) * unit * 1000;
}

QStringList TDataMonitorSettings::Secrets() const
{
    QStringList secrets;
    // Only non-empty passwords are listed, in this fixed order.
    for (const QString* secret : {&AccessDbPassword, &ServerPassword, &DsnPassword}) {
        if (!secret->isEmpty())
            secrets.append(*secret);
    }
    return secrets;
}

QDateTime DayZero()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

bool IsNoDate(const QDateTime& value)
{
    // No date is anything invalid, anything before DayZero, or DayZero at exactly midnight;
    // DayZero at 00:00:01 counts as a real date.
    return !value.isValid() || value.date() < QDate(1899, 12, 30) ||
           (value.date() == QDate(1899, 12, 30) && value.time() == QTime(0, 0));
}

QStringList ConfigurationKeys()
{
    // The settings' keys only; MarkKeys lists the mark keys apart.
    return {kDataSource,     kAccessDbFile, kAccessDbPassword, kServerId,
            kServerPassword, kServerName,   kDatabaseName,     kWindowsAuthentication,
            kUseSystemDsn,   kSystemDsn,    kDsnUserId,        kDsnPassword,
            kFileFolder,     kFileFilter,   kFileCopy,         kOutputPath,
            kScheduleValue,  kScheduleUnit};
}

QStringList MarkKeys()
{
    return {kLastInteger,  kLastDate,      kLastDouble,     kLastString,
            kLastFileMark, kLastFoundDate, kLastFoundNumber};
}

bool IsPasswordKey(const QString& key)
{
    // Compared ignoring case, so a key written in any case is treated as a password.
    return key.compare(kAccessDbPassword, Qt::CaseInsensitive) == 0 ||
           key.compare(kServerPassword, Qt::CaseInsensitive) == 0 ||
           key.compare(kDsnPassword, Qt::CaseInsensitive) == 0;
}

TDataMonitorSettings ReadSettings(TINIManager& store)
{
    TDataMonitorSettings s;
    const QString& m = kMainSection;
    // The store ignores bounds whose lower end is 0: values outside the lists are checked here.
    const int source = store.ReadInteger(m, kDataSource, 0, 0, 3);
    // A stored value outside 0..3, such as 7, falls back to Access.
    s.DataSource = source >= 0 && source <= 3 ? DataSourceKind(source) : DataSourceKind::Access;
    s.AccessDbFile = store.ReadString(m, kAccessDbFile);
    s.AccessDbPassword = store.ReadString(m, kAccessDbPassword);
    s.ServerId = store.ReadString(m, kServerId);
    s.ServerPassword = store.ReadString(m, kServerPassword);
    s.ServerName = store.ReadString(m, kServerName);
    s.DatabaseName = store.ReadString(m, kDatabaseName);
    s.WindowsAuthentication = store.ReadBool(m, kWindowsAuthentication, false);
    // USE_SYSTEM_DSN defaults to true when absent; the other switches default to false.
    s.UseSystemDsn = store.ReadBool(m, kUseSystemDsn, true);
    s.SystemDsn = store.ReadString(m, kSystemDsn);
    s.DsnUserId = store.ReadString(m, kDsnUserId);
    s.DsnPassword = store.ReadString(m, kDsnPassword);
    s.FileFolder = store.ReadString(m, kFileFolder);
    s.FileFilter = store.ReadString(m, kFileFilter);
    s.FileCopy = store.ReadBool(m, kFileCopy, false);
    s.OutputPath = store.ReadString(m, kOutputPath);
    // SCHEDULE_VALUE is read within 1..60 with 1 as default. The unit's lower bound is 0, which
    // the store ignores, so its range is checked on the next line: a stored 5 gives Minutes.
    s.ScheduleValue = store.ReadInteger(m, kScheduleValue, 1, 1, 60);
    const int unit = store.ReadInteger(m, kScheduleUnit, 1, 0, 2);
    s.ScheduleUnit = unit >= 0 && unit <= 2 ? ScheduleTimeUnit(unit) : ScheduleTimeUnit::Minutes;
    return s;
}

void WriteSettings(TINIManager& store, const TDataMonitorSettings& s)
{
    const QString& m = kMainSection;
    store.WriteInteger(m, kDataSource, int(s.DataSource));
    store.WriteString(m, kAccessDbFile, s.AccessDbFile);
    store.WriteString(m, kAccessDbPassword, s.AccessDbPassword);
    store.WriteString(m, kServerId, s.ServerId);
    store.WriteString(m, kServerPassword, s.ServerPassword);
    store.WriteString(m, kServerName, s.ServerName);
    store.WriteString(m, kDatabaseName, s.DatabaseName);
    store.WriteBool(m, kWindowsAuthentication, s.WindowsAuthentication);
    store.WriteBool(m, kUseSystemDsn, s.UseSystemDsn);
    store.WriteString(m, kSystemDsn, s.SystemDsn);
    store.WriteString(m, kDsnUserId, s.DsnUserId);
    store.WriteString(m, kDsnPassword, s.DsnPassword);
    store.WriteString(m, kFileFolder, s.FileFolder);
    store.WriteString(m, kFileFilter, s.FileFilter);
    store.WriteBool(m, kFileCopy, s.FileCopy);
    store.WriteString(m, kOutputPath, s.OutputPath);
    store.WriteInteger(m, kScheduleValue, s.ScheduleValue);
    store.WriteInteger(m, kScheduleUnit, int(s.ScheduleUnit));
}

TMarks ReadMarks(TINIManager& store)
{
    TMarks marks;
    marks.Integer = ReadInt64(store, kLastInteger);
    marks.Date = ReadDate(store, kLastDate);
    marks.Double = store.ReadFloat(kMainSection, kLastDouble, 0);
    marks.String = store.ReadString(kMainSection, kLastString);
    // An unparsable file mark comes back with Valid false and is dropped.
    const TFileMark file = ParseFileMark(store.ReadString(kMainSection, kLastFileMark));
    // The exact mark counts only while it agrees with the stored date.
    if (file.Valid && !IsNoDate(marks.Date) && FileTimeOf(file.TimeNs) == marks.Date)
        marks.File = file;
    return marks;
}

TLastFound ReadLastFound(TINIManager& store)
{
    return {ReadDate(store, kLastFoundDate), ReadInt64(store, kLastFoundNumber)};
}

void WriteLastFound(TINIManager& store, const TLastFound& lastFound)
{
    // A no-date value is written as DayZero; the number goes in as text so all 64 bits survive
    // ReadInt64.
    store.WriteDateTime(kMainSection, kLastFoundDate, IsNoDate(lastFound.Date) ? DayZero() : lastFound.Date);
    store.WriteString(kMainSection, kLastFoundNumber, QString::number(lastFound.Number));
}

void WriteIntegerMark(TINIManager& store, qint64 value)
{
    // Written as text, like the found number, so the whole qint64 range reads back through
    // ReadInt64.
    store.WriteString(kMainSection, kLastInteger, QString::number(value));
}

void WriteDateMark(TINIManager& store, const QDateTime& value)
{
    store.WriteDateTime(kMainSection, kLastDate, IsNoDate(value) ? DayZero() : value);
    // Deleting the file mark with every new date keeps ReadMarks from pairing an old file mark
    // with a new date.
    store.DeleteKey(kMainSection, kLastFileMark, false);
}

void WriteDoubleMark(TINIManager& store, double value)
{
    store.WriteFloat(kMainSection, kLastDouble, value);
}

void WriteStringMark(TINIManager& store, const QString& value)
{
    store.WriteString(kMainSection, kLastString, value);
}

void WriteFileMark(TINIManager& store, const QDateTime& date, const TFileMark& mark)
{
    // ReadMarks keeps the file mark only when `date` equals FileTimeOf(mark.TimeNs).
    store.WriteDateTime(kMainSection, kLastDate, date);
    store.WriteString(kMainSection, kLastFileMark, FormatFileMark(mark));
}

QString FormatFileMark(const TFileMark& mark)
{
    // Floor division, so nanos always lands in 0..999999999: TimeNs -1 gives seconds -1 and nanos
    // 999999999; TimeNs 1500000000 gives seconds 1 and "…:01.500000000Z".
    const qint64 seconds =
        mark.TimeNs >= 0 ? mark.TimeNs / 1000000000 : (mark.TimeNs - 999999999) / 1000000000;
    const qint64 nanos = mark.TimeNs - seconds * 1000000000;
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
    // 19 characters of date and time, ".", nine digits and "Z" make the 30 characters
    // ParseFileMark requires.
    QString text = utc.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")) + QLatin1Char('.') +
                   QStringLiteral("%1").arg(nanos, 9, 10, QLatin1Char('0')) + QLatin1Char('Z');
    // "/" cannot occur in a file name.
    for (const QString& name : mark.Names)
        text += QLatin1Char('/') + name;
    return text;
}

TFileMark ParseFileMark(const QString& text)
{
    TFileMark mark;
    // split always yields at least one part, so takeFirst is defined; empty text fails the length
    // check that follows.
    QStringList parts = text.split(QLatin1Char('/'));
    const QString time = parts.takeFirst();
    // yyyy-MM-ddThh:mm:ss.nnnnnnnnnZ
    if (time.size() != 30 || time[19] != QLatin1Char('.') || !time.endsWith(QLatin1Char('Z')))
        return mark;
    // fromString reads the wall-clock time as local; setTimeZone then relabels that same
    // wall-clock time as UTC instead of converting it, matching the UTC text FormatFileMark
    // writes.
    QDateTime utc = QDateTime::fromString(time.left(19), QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    bool ok = false;
    const qint64 nanos = time.mid(20, 9).toLongLong(&ok);
    if (!utc.isValid() || !ok || nanos < 0)
        return mark;
    utc.setTimeZone(QTimeZone::utc());
    mark.TimeNs = utc.toSecsSinceEpoch() * 1000000000 + nanos;
    // Empty names are dropped, so a trailing "/" or "//" adds no name.
    for (const QString& name : parts) {
        if (!name.isEmpty())
            mark.Names.append(name);
    }
    mark.Valid = true;
    return mark;
}

QDateTime FileTimeOf(qint64 timeNs)
{
    // The same floor division as FormatFileMark; the local time then loses its fraction and is
    // rounded down to an even second: 10:15:03 becomes 10:15:02, 10:15:04 stays.
    const qint64 seconds = timeNs >= 0 ? timeNs / 1000000000 : (timeNs - 999999999) / 1000000000;
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    const QTime t = local.time();
    return QDateTime(local.date(), QTime(t.hour(), t.minute(), t.second() - t.second() % 2));
}

TINIManager ConfigurationStore(const TDataMonitorFiles& files)
{
    TINIManager store(files.Configuration());
    // Compression and secret access are set before the store is returned, so every read and write
    // of settings and marks uses them.
    store.Compressed = true;
    store.Access = foundation::FileAccess::Secret;
    return store;
}

TInstallationSettings ReadInstallationSettings(const TDataMonitorFiles& files)
{
    TINIManager store(files.Installation());
    TInstallationSettings s;
    // A negative delay is clamped to 0; an absent one gives 3.
    s.StartupDelaySeconds = qMax(0, store.ReadInteger(kMainSection, QStringLiteral("STARTUP_DELAY_TIME"), 3));
    // SERVER_DRIVER is trimmed and upper-cased, so " qpsql " gives "QPSQL"; any value other than
    // QPSQL or QODBC leaves TInstallationSettings' default driver in place.
    const QString driver =
        store.ReadString(kMainSection, QStringLiteral("SERVER_DRIVER")).trimmed().toUpper();
    if (driver == QLatin1String("QPSQL") || driver == QLatin1String("QODBC"))
        s.Database.ServerDriver = driver;
    const QString odbc = store.ReadString(kMainSection, QStringLiteral("ODBC_DRIVER")).trimmed();
    // ODBC_DRIVER replaces the default only when it holds text after trimming.
    if (!odbc.isEmpty())
        s.Database.OdbcDriver = odbc;
    return s;
}

} // namespace ov::data_monitor
