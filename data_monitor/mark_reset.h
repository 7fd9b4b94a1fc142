#pragma once
// The rules of the Reset window, without widgets: setting or clearing the high-water mark of the
// comparator type.
//
// Clearing sets all four marks in memory to none (0, day 0, 0, empty) but writes only the key of
// the comparator type; setting parses the value by the type (DateTime from the pickers, Double in
// the current locale, Integer, String as it is) and writes that key. An unknown type writes
// nothing. In "File Folder" mode with copying the comparator type is DateTime.

#include "data_monitor/dm_settings.h"
#include "data_monitor/query_config.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace ov::data_monitor {

// The comparator type of the settings: DateTime for "File Folder" with copying, else the query's.
ComparatorType EffectiveComparatorType(const TDataMonitorSettings& settings,
                                       const TQueryConfiguration& query);

// Where the date and time pickers start: the date mark, or today at 00:00:00 when there is none.
QDateTime ResetPickerStart(const TMarks& marks, const QDateTime& now);

enum class ResetResult { Done, InvalidValue, NothingToWrite };

class TMarkReset
{
public:
    TMarkReset(TMarks& marks, ComparatorType type) : marks_(marks), type_(type) {}

    void Clear();
    // DateTime: the date of `date` with the hour, minute and second of `time` (milliseconds 0).
    ResetResult SetDateTime(const QDate& date, const QTime& time);
    // Any other type: the edit text.
    ResetResult SetText(const QString& text);

    // Writes the key of the comparator type into the store and saves it; NothingToWrite for an
    // unknown type; false from `saved` when the store could not be written.
    ResetResult Store(foundation::wide::TINIManager& store, bool* saved);

private:
    TMarks& marks_;
    ComparatorType type_;
};

} // namespace ov::data_monitor
