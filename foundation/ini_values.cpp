/*
 * Implements the value encodings. Each parser returns std::nullopt rather than a fallback, so each
 * caller picks its own default. The date-time parsers cut text at fixed positions and read each
 * field through Digits, which takes only ASCII digits; MakeDateTime then rejects impossible dates
 * and times. Floats pass through the current QLocale in both directions.
 */
#include "foundation/ini_values.h"

#include <QLocale>

#include <limits>

namespace ov::foundation {
namespace {

// An empty view, a sign or a space fails, so Digits sees only runs of ASCII digits.
bool AllDigits(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

std::optional<int> Digits(QStringView s)
{
    if (!AllDigits(s))
        return std::nullopt;
    return s.toInt();
}

std::optional<QDateTime> MakeDateTime(int y, int mo, int d, int h, int mi, int s)
{
    // QDate and QTime check ranges, so month 13, day 32 or hour 24 yields nothing.
    const QDate date(y, mo, d);
    const QTime time(h, mi, s);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

} // namespace

QString TrimBlanks(const QString& text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    // Tests code units up to 0x20, so tabs, CR, LF and NUL are stripped as well as spaces; U+00A0
    // stays.
    while (b < e && text[b].unicode() <= 0x20)
        ++b;
    while (e > b && text[e - 1].unicode() <= 0x20)
        --e;
    // Returns the input itself when nothing is trimmed.
    return (b == 0 && e == text.size()) ? text : text.mid(b, e - b);
}

std::optional<int> ParseInteger(const QString& text)
{
    QStringView s(text);
    bool negative = false;
    // The sign comes before the hex prefix: "-$1F" gives -31, while "$-1F" is refused.
    if (!s.isEmpty() && (s[0] == QLatin1Char('-') || s[0] == QLatin1Char('+'))) {
        negative = s[0] == QLatin1Char('-');
        s = s.mid(1);
    }
    int base = 10;
    if (s.startsWith(QLatin1Char('$'))) {
        base = 16;
        s = s.mid(1);
    } else if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        s = s.mid(2);
    }
    if (s.isEmpty())
        return std::nullopt;
    // Every character is checked, so only plain digits of the chosen base reach toLongLong. A
    // space, a second sign or a letter outside the base refuses the text.
    for (QChar c : s) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool hex = base == 16 && ((c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                                        (c >= QLatin1Char('A') && c <= QLatin1Char('F')));
        if (!digit && !hex)
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong v = s.toLongLong(&ok, base);
    // Digits beyond the 64-bit range make toLongLong fail, and the text is refused.
    if (!ok)
        return std::nullopt;
    const qlonglong signedValue = negative ? -v : v;
    // The range is checked after the sign is applied: "-2147483648" is accepted, while
    // "2147483648" and "$80000000" are refused.
    if (signedValue < std::numeric_limits<int>::min() || signedValue > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(signedValue);
}

int ApplyIniBounds(int value, int def, int min, int max)
{
    // Example: min -1 and max 100 turn 150 into def, while -5 passes because there is no lower
    // bound.
    if (min >= 0 && value < min)
        return def;
    if (max >= 0 && value > max)
        return def;
    return value;
}

int ApplyWideIniBounds(int value, int def, int min, int max)
{
    // A zero or negative bound on either side disables both. Example: min 0 and max 10 let 50
    // through.
    if (min > 0 && max > 0 && (value < min || value > max))
        return def;
    return value;
}

QString FormatFloat(double value)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // The decimal separator is the locale's, so text written under one locale may need the retry
    // in ParseFloat to read under another.
    return locale.toString(value, 'g', 15);
}

std::optional<double> ParseFloat(const QString& text)
{
    QLocale locale;
    // RejectGroupSeparator makes text with group separators fail instead of reading as a larger
    // number.
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    const QString trimmed = text.trimmed();
    bool ok = false;
    double v = locale.toDouble(trimmed, &ok);
    if (ok)
        return v;
    QString retry = trimmed;
    // Only the first character outside the kept set is replaced. Example: under a comma locale
    // "3.5" fails, then "3,5" parses.
    for (qsizetype i = 0; i < retry.size(); ++i) {
        const QChar c = retry[i];
        const bool keep = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
                          c == QLatin1Char('-') || c == QLatin1Char('E') || c == QLatin1Char('e');
        if (!keep) {
            retry.replace(i, 1, locale.decimalPoint());
            break;
        }
    }
    v = locale.toDouble(retry, &ok);
    if (ok)
        return v;
    return std::nullopt;
}

QString FormatDateTime14(const QDateTime& value)
{
    const QDate d = value.date();
    const QTime t = value.time();
    // %4.4d zero-pads the year to four digits, so year 800 becomes "0800". No time zone is
    // written.
    return QString::asprintf("%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d", d.year(), d.month(), d.day(), t.hour(),
                             t.minute(), t.second());
}

std::optional<QDateTime> ParseDateTime14(const QString& text)
{
    if (text.size() < 14)
        return std::nullopt;
    // Characters after the fourteenth are ignored, so text with a trailing suffix still parses.
    const QStringView s = QStringView(text).left(14);
    auto y = Digits(s.mid(0, 4)), mo = Digits(s.mid(4, 2)), d = Digits(s.mid(6, 2));
    auto h = Digits(s.mid(8, 2)), mi = Digits(s.mid(10, 2)), sec = Digits(s.mid(12, 2));
    if (!y || !mo || !d || !h || !mi || !sec)
        return std::nullopt;
    return MakeDateTime(*y, *mo, *d, *h, *mi, *sec);
}

QString FormatDateTimeMdy(const QDateTime& value)
{
    const QDate d = value.date();
    const QTime t = value.time();
    return QString::asprintf("%2.2d/%2.2d/%4.4d", d.month(), d.day(), d.year()) + QLatin1Char('_') +
           QString::asprintf("%2.2d:%2.2d:%2.2d", t.hour(), t.minute(), t.second());
}

std::optional<QDateTime> ParseDateTimeMdy(const QString& text)
{
    const qsizetype underscore = text.indexOf(QLatin1Char('_'));
    const QStringView datePart = underscore < 0 ? QStringView(text) : QStringView(text).left(underscore);
    // The slashes must sit at indexes 2 and 5, so a month or day without a leading zero is
    // refused.
    if (datePart.size() != 10 || datePart[2] != QLatin1Char('/') || datePart[5] != QLatin1Char('/'))
        return std::nullopt;
    auto mo = Digits(datePart.mid(0, 2)), d = Digits(datePart.mid(3, 2)), y = Digits(datePart.mid(6, 4));
    if (!mo || !d || !y)
        return std::nullopt;
    int h = 0, mi = 0, s = 0;
    if (underscore >= 0) {
        // An underscore with nothing after it fails the size check; it does not mean midnight.
        const QStringView timePart = QStringView(text).mid(underscore + 1);
        if (timePart.size() != 8 || timePart[2] != QLatin1Char(':') || timePart[5] != QLatin1Char(':'))
            return std::nullopt;
        auto hh = Digits(timePart.mid(0, 2)), mm = Digits(timePart.mid(3, 2)),
             ss = Digits(timePart.mid(6, 2));
        if (!hh || !mm || !ss)
            return std::nullopt;
        h = *hh;
        mi = *mm;
        s = *ss;
    }
    return MakeDateTime(*y, *mo, *d, h, mi, s);
}

} // namespace ov::foundation
