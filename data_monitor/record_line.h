#pragma once
// One record of a database run as a line of the output file, and the comparator values.
//
// A line holds the record's fields in result order, except the comparator column (names compared
// after upper-casing), separated by "|". Text fields give their text (a null gives empty text),
// dates and date-times 14 digits (YYYYMMDDhhmmss), numbers their plain form whatever the locale
// ("98.5"), booleans True or False. Inside a field each CR LF pair, lone CR, lone LF and "|"
// becomes one blank, so that a field can neither end the line nor add a field. A line of one
// character or less (one empty field) is no line.

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <optional>

namespace ov::data_monitor {

QString FieldText(const QVariant& value);

// Builds the line; nothing when it is dropped.
class TLineBuilder
{
public:
    void Begin() { line_.clear(); }
    void AddField(const QVariant& value);
    std::optional<QString> Take();

private:
    QString line_;
};

// A comparator value as a date-time: a date-time or date, or a text "yyyy-MM-dd[( |T)hh:mm[:ss[.f]]]"
// with an optional "Z" or offset (then turned into local time). Nothing for a null or other text.
std::optional<QDateTime> ComparatorDateTime(const QVariant& value);
std::optional<qint64> ComparatorInteger(const QVariant& value);
std::optional<double> ComparatorDouble(const QVariant& value);
std::optional<QString> ComparatorString(const QVariant& value);

} // namespace ov::data_monitor
