/*
 * Applies the Reset window's edits to a TMarks held by reference. Clear, SetDateTime and SetText
 * change the marks in memory only; Store then writes the key of the comparator type and saves the
 * store. The type given at construction decides which setter accepts a value and which key is
 * written.
 */
#include "data_monitor/mark_reset.h"

#include <QLocale>

namespace ov::data_monitor {

ComparatorType EffectiveComparatorType(const TDataMonitorSettings& settings, const TQueryConfiguration& query)
{
    // A folder run without copying has no comparator, so Unknown, and Store then writes nothing.
    if (settings.DataSource == DataSourceKind::FileFolder)
        return settings.FileCopy ? ComparatorType::DateTime : ComparatorType::Unknown;
    return query.Type();
}

QDateTime ResetPickerStart(const TMarks& marks, const QDateTime& now)
{
    // With no date mark and `now` at 14:35, the pickers start at 00:00 of that same day.
    return IsNoDate(marks.Date) ? QDateTime(now.date(), QTime(0, 0)) : marks.Date;
}

void TMarkReset::Clear()
{
    marks_.Integer = 0;
    marks_.Double = 0;
    marks_.Date = DayZero();
    marks_.String.clear();
    // The file mark is dropped too, although no key for it is written here.
    marks_.File = {};
}

ResetResult TMarkReset::SetDateTime(const QDate& date, const QTime& time)
{
    if (!date.isValid() || !time.isValid())
        return ResetResult::InvalidValue;
    // Rebuilding the time from hour, minute and second drops the milliseconds.
    marks_.Date = QDateTime(date, QTime(time.hour(), time.minute(), time.second()));
    marks_.File = {};
    return ResetResult::Done;
}

ResetResult TMarkReset::SetText(const QString& text)
{
    switch (type_) {
    case ComparatorType::Double: {
        bool ok = false;
        // Parsed in the current locale after trimming, so "1,5" reads as 1.5 where the comma is
        // the decimal separator.
        const double value = QLocale().toDouble(text.trimmed(), &ok);
        if (!ok)
            return ResetResult::InvalidValue;
        marks_.Double = value;
        return ResetResult::Done;
    }
    case ComparatorType::Integer: {
        bool ok = false;
        const qint64 value = text.trimmed().toLongLong(&ok);
        if (!ok)
            return ResetResult::InvalidValue;
        marks_.Integer = value;
        return ResetResult::Done;
    }
    case ComparatorType::DateTime:
        // A date mark comes only from SetDateTime.
        return ResetResult::InvalidValue;
    case ComparatorType::String:
    case ComparatorType::Unknown:
        marks_.String = text;
        return ResetResult::Done;
    }
    return ResetResult::InvalidValue;
}

ResetResult TMarkReset::Store(foundation::wide::TINIManager& store, bool* saved)
{
    switch (type_) {
    case ComparatorType::DateTime:
        WriteDateMark(store, marks_.Date);
        break;
    case ComparatorType::Double:
        WriteDoubleMark(store, marks_.Double);
        break;
    case ComparatorType::Integer:
        WriteIntegerMark(store, marks_.Integer);
        break;
    case ComparatorType::String:
        WriteStringMark(store, marks_.String);
        break;
    case ComparatorType::Unknown:
        // Nothing needed writing, so nothing failed to save.
        if (saved)
            *saved = true;
        return ResetResult::NothingToWrite;
    }
    // The save result goes only to `saved`; the result stays Done even when the file could not be
    // written.
    const bool ok = store.Save();
    if (saved)
        *saved = ok;
    return ResetResult::Done;
}

} // namespace ov::data_monitor
