#pragma once
// Value encodings shared by the settings stores: integers with bounds, booleans, floats in the
// current locale, and the two date-time text forms.

#include <QDateTime>
#include <QString>
#include <optional>

namespace ov::foundation {

// Removes leading and trailing blanks and control characters (every character up to U+0020).
QString TrimBlanks(const QString& text);

// A 32-bit integer in decimal, or hexadecimal after "$" or "0x", with an optional sign.
std::optional<int> ParseInteger(const QString& text);

// The bound rule of the settings stores: a negative min or max means no bound on that side; a
// value below a given min or above a given max yields the default.
int ApplyIniBounds(int value, int def, int min, int max);

// The data monitor's bound rule: bounds apply only when both are greater than zero.
int ApplyWideIniBounds(int value, int def, int min, int max);

// Float written in the general format of the current locale (15 significant digits, no group
// separators).
QString FormatFloat(double value);

// Float parsed in the current locale; on failure the first character that is not a digit, "+",
// "-", "E" or "e" is replaced by the locale's decimal separator and the text is parsed again.
std::optional<double> ParseFloat(const QString& text);

// "YYYYMMDDhhmmss".
QString FormatDateTime14(const QDateTime& value);
// The first 14 characters taken by position; nothing when shorter, non-numeric or not a date.
std::optional<QDateTime> ParseDateTime14(const QString& text);

// "MM/DD/YYYY_hh:mm:ss" (the data monitor's form).
QString FormatDateTimeMdy(const QDateTime& value);
// Split at the first "_": a date part of exactly 10 characters and, when present, a time part of
// exactly 8; a date alone means midnight.
std::optional<QDateTime> ParseDateTimeMdy(const QString& text);

} // namespace ov::foundation
