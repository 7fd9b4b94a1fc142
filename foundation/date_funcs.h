#pragma once
// Date and time helpers, and the time stamps that the processed-file logs put into file names
// ("report_20090402095606.txt").
//
// A date-time here is a QDateTime in local time; an invalid QDateTime stands for "no value".

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

namespace ov::foundation {

// "MM/DD/YYYY", "hh:mm:ss" (24 hours), and both joined by "_".
QString DateToMDY(const QDate& date);
QString TimeToHMS(const QTime& time);
QString DateTimeStamp(const QDateTime& t);

// Month from characters 1-2, day from 4-5, year from 7-10; any failure gives 1 January 1990.
QDate ParseMDY(const QString& text);

// The date at 00:00:00.000 / at 23:59:59.999.
QDateTime StartOfDay(const QDateTime& t);
QDateTime EndOfDay(const QDateTime& t);

bool SameDay(const QDateTime& a, const QDateTime& b);

// The time part; 00:00:00 when `t` is invalid.
QTime TimeOnly(const QDateTime& t);

// Adds n seconds (negative allowed), carrying into minutes, hours and days.
QDateTime AddSeconds(const QDateTime& t, qint64 n);

// "YYYYMMDDhhmmss", then four digits of milliseconds when asked.
QString Stamp14(const QDateTime& t, bool withMilliseconds);

// The short date format of the user's locale, in the locale's own notation ("dd/MM/yyyy").
QString LocaleShortDateFormat();

// Splits a short date format at its date separator (its first character that is not a letter)
// into three parts; a part beginning with "y" or "Y" becomes "yyyy"; the parts are joined again.
// A format that does not split into three parts gives "mm/dd/yyyy".
QString NormalisedShortDateFormat(const QString& format);

// The date in the normalised format with "/" between the parts, each part padded to its width (4
// for the year, 2 otherwise), plus " hh:nn:ss AM/PM" (12-hour clock) when the time is wanted.
QString FormatLocaleDate(const QDateTime& t, bool withTime,
                         const QString& shortDateFormat = LocaleShortDateFormat());

// The stamp of a file name: after removing the extension, the last 15 characters are "_" and 14
// digits forming a valid date-time not earlier than 29 July 2004. Otherwise `def`.
QDateTime StampOf(const QString& fileName, const QDateTime& def = {});

// Replaces the extension when `newExtension` is given (with or without its "."), removes an
// existing stamp, then appends "_", the stamp of `t` (of now when `t` is invalid), the suffix and
// the extension.
QString StampName(const QString& fileName, const QString& newExtension, const QString& suffix,
                  const QDateTime& t = {});

} // namespace ov::foundation
