#pragma once
// Text helpers used throughout the suite. They work on QString (UTF-16), so the data monitor's
// wide-text variants are the same functions.

#include <QString>
#include <QStringList>

#include <optional>

namespace ov::foundation {

// head = the text of `rest` before the first separator, rest = the text after it; without a
// separator head = the whole text and rest = empty; empty text gives both empty. With `trim` both
// parts are trimmed (the data monitor's variant).
void SplitFirst(QString& head, QString& rest, const QString& separator, bool trim = false);

// The parts between separators in order, the last part included ("a;;b" gives a, "", b);
// empty text gives no parts.
QStringList SplitAll(const QString& text, const QString& separator);

// Non-overlapping occurrences; 0 for an empty `sub`.
int CountOccurrences(const QString& text, const QString& sub);

// Every occurrence, left to right; an empty `before` changes nothing.
QString ReplaceAll(const QString& text, const QString& before, const QString& after);

QString RightPart(const QString& text, int n);
QString LeftPart(const QString& text, int n);

// Pads on the left to the width; longer text is unchanged.
QString PadLeft(const QString& text, int width, QChar character);

// Adds the character when the text does not end with it / removes one trailing occurrence.
QString WithTrailing(const QString& text, QChar character);
QString WithoutTrailing(const QString& text, QChar character);

QString BoolToYN(bool value);
QString BoolToOneZero(bool value);

// Optionally trims, then replaces every ";" by "_" (";" separates list values in settings).
QString SanitiseField(const QString& text, bool trim);

// Replaces each "%s" by the next argument; "%%s" gives the characters "%s"; surplus placeholders
// stay, surplus arguments are ignored.
QString FormatArgs(const QString& text, const QStringList& arguments);

// The float rule of the settings files (ParseFloat in ini_values.h).
std::optional<double> ParseFloatLenient(const QString& text);

// The integer (decimal, or hexadecimal after "$" or "0x"), or the default when the text is none.
int StrToIntDefault(const QString& text, int def);

} // namespace ov::foundation
