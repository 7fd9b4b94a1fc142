/*
 * Implements the text helpers as thin layers over QString, chiefly to fix what happens on empty
 * separators, empty search text and out-of-range counts. Float and integer parsing are forwarded
 * to the settings-file rules in ini_values.h, so both places read numbers alike.
 */
#include "foundation/str_funcs.h"

#include "foundation/ini_values.h"

namespace ov::foundation {

void SplitFirst(QString& head, QString& rest, const QString& separator, bool trim)
{
    // An empty separator counts as not found. For rest "a=b=c" and "=", head becomes "a" and rest
    // becomes "b=c".
    const qsizetype at = separator.isEmpty() ? -1 : rest.indexOf(separator);
    if (at < 0) {
        head = rest;
        rest.clear();
    } else {
        head = rest.left(at);
        rest = rest.mid(at + separator.size());
    }
    if (trim) {
        head = head.trimmed();
        rest = rest.trimmed();
    }
}

QStringList SplitAll(const QString& text, const QString& separator)
{
    // QString::split on empty text would give one empty part; this gives none.
    if (text.isEmpty())
        return {};
    if (separator.isEmpty())
        return {text};
    return text.split(separator);
}

int CountOccurrences(const QString& text, const QString& sub)
{
    if (sub.isEmpty())
        return 0;
    int count = 0;
    // Each search resumes after the previous match, so "aaaa" holds "aa" twice, not three times.
    for (qsizetype at = text.indexOf(sub); at >= 0; at = text.indexOf(sub, at + sub.size()))
        ++count;
    return count;
}

QString ReplaceAll(const QString& text, const QString& before, const QString& after)
{
    // Guard against an empty `before`, which would otherwise insert `after` between every pair of
    // characters.
    if (before.isEmpty())
        return text;
    QString result = text;
    return result.replace(before, after);
}

QString RightPart(const QString& text, int n)
{
    return n <= 0 ? QString() : text.right(n);
}

QString LeftPart(const QString& text, int n)
{
    return n <= 0 ? QString() : text.left(n);
}

QString PadLeft(const QString& text, int width, QChar character)
{
    // "7" padded to width 3 with '0' gives "007"; a width at or below the size returns the text
    // unchanged.
    return text.size() >= width ? text : QString(width - text.size(), character) + text;
}

QString WithTrailing(const QString& text, QChar character)
{
    return text.endsWith(character) ? text : text + character;
}

QString WithoutTrailing(const QString& text, QChar character)
{
    // Only one character goes: "a//" gives "a/".
    return text.endsWith(character) ? text.chopped(1) : text;
}

QString BoolToYN(bool value)
{
    return value ? QStringLiteral("Y") : QStringLiteral("N");
}

QString BoolToOneZero(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString SanitiseField(const QString& text, bool trim)
{
    QString result = trim ? text.trimmed() : text;
    return result.replace(QLatin1Char(';'), QLatin1Char('_'));
}

QString FormatArgs(const QString& text, const QStringList& arguments)
{
    QString result;
    result.reserve(text.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool placeholder =
            text[i] == QLatin1Char('%') && i + 1 < text.size() && text[i + 1] == QLatin1Char('s');
        // The escape is tested before the placeholder. "%s and %%s" with ["x"] gives "x and %s". A
        // "%s" without an argument left falls to the last branch and is copied one character at a
        // time.
        if (text[i] == QLatin1Char('%') && i + 2 < text.size() && text[i + 1] == QLatin1Char('%') &&
            text[i + 2] == QLatin1Char('s')) {
            result += QLatin1String("%s");
            i += 2;
        } else if (placeholder && next < arguments.size()) {
            result += arguments[next++];
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

std::optional<double> ParseFloatLenient(const QString& text)
{
    return ParseFloat(text);
}

int StrToIntDefault(const QString& text, int def)
{
    // Text that is no integer gives `def`.
    return ParseInteger(text).value_or(def);
}

} // namespace ov::foundation
