#include "data_monitor/mark_reset.h"

#include <QLocale>

namespace ov::data_monitor {

TComparatorType EffectiveComparatorType(const TDataMonitorSettings& settings, const TQueryConfiguration& query)
{
    if (settings.DataSource == TDataSourceKind::FileFolder)
        return settings.FileCopy ? TComparatorType::DateTime : TComparatorType::Unknown;
    return query.Type();
}

QDateTime ResetPickerStart(const TMarks& marks, const QDateTime& now)
{
    return IsNoDate(marks.Date) ? QDateTime(now.date(), QTime(0, 0)) : marks.Date;
}

void TMarkReset::Clear()
{
    marks_.Integer = 0;
    marks_.Double = 0;
    marks_.Date = DayZero();
    marks_.String.clear();
    marks_.File = {};
}

TResetResult TMarkReset::SetDateTime(const QDate& date, const QTime& time)
{
    if (!date.isValid() || !time.isValid())
        return TResetResult::InvalidValue;
    marks_.Date = QDateTime(date, QTime(time.hour(), time.minute(), time.second()));
    marks_.File = {};
    return TResetResult::Done;
}

TResetResult TMarkReset::SetText(const QString& text)
{
    switch (type_) {
    case TComparatorType::Double: {
        bool ok = false;
        const double value = QLocale().toDouble(text.trimmed(), &ok);
        if (!ok)
            return TResetResult::InvalidValue;
        marks_.Double = value;
        return TResetResult::Done;
    }
    case TComparatorType::Integer: {
        bool ok = false;
        const qint64 value = text.trimmed().toLongLong(&ok);
        if (!ok)
            return TResetResult::InvalidValue;
        marks_.Integer = value;
        return TResetResult::Done;
    }
    case TComparatorType::DateTime:
        return TResetResult::InvalidValue;
    case TComparatorType::String:
    case TComparatorType::Unknown:
        marks_.String = text;
        return TResetResult::Done;
    }
    return TResetResult::InvalidValue;
}

TResetResult TMarkReset::Store(foundation::wide::TINIManager& store, bool* saved)
{
    switch (type_) {
    case TComparatorType::DateTime:
        WriteDateMark(store, marks_.Date);
        break;
    case TComparatorType::Double:
        WriteDoubleMark(store, marks_.Double);
        break;
    case TComparatorType::Integer:
        WriteIntegerMark(store, marks_.Integer);
        break;
    case TComparatorType::String:
        WriteStringMark(store, marks_.String);
        break;
    case TComparatorType::Unknown:
        if (saved)
            *saved = true;
        return TResetResult::NothingToWrite;
    }
    const bool ok = store.Save();
    if (saved)
        *saved = ok;
    return TResetResult::Done;
}

} // namespace ov::data_monitor
