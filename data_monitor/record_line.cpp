/*
 * Turns the values of one result record into the text of an output line, and turns the comparator
 * column into typed values. FieldText gives each value type its text form. TLineBuilder runs each
 * field through AppendClean, adds a "|" after it, and Take removes the last separator. The
 * Comparator functions give nothing for a null value or one that does not convert.
 * ComparatorDateTime tries a fixed 19-character text form before the regular expression. Begin
 * must start every record: Take moves the text out, and when it drops a line it leaves the old
 * text in place.
 */
#include "data_monitor/record_line.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace ov::data_monitor {
namespace {

QString Stamp14(const QDateTime& t)
{
    // hh is the 24-hour hour, so an afternoon time is written as 14, not 02, and the stamp never
    // needs an AM/PM mark.
    return t.toString(QStringLiteral("yyyyMMddhhmmss"));
}

// CR LF, lone CR, lone LF and "|" become one blank each.
void AppendClean(QString& out, const QString& text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        // When a CR is followed by an LF, the LF is skipped, so "a\r\nb" gives "a b" with one
        // blank, not two.
        if (c == QLatin1Char('\r')) {
            if (i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            out += QLatin1Char(' ');
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('|')) {
            out += QLatin1Char(' ');
        } else {
            out += c;
        }
    }
}

} // namespace

QString FieldText(const QVariant& value)
{
    // A null value gives empty text whatever its type, so a null number and a null date look the
    // same in the line.
    if (value.isNull())
        return {};
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QDateTime:
        // The value is converted to local time before stamping, so a UTC value is written as the
        // local clock shows it.
        return Stamp14(value.toDateTime().toLocalTime());
    case QMetaType::QDate:
        // A date alone is stamped as midnight, so its 14 digits always end in "000000".
        return Stamp14(QDateTime(value.toDate(), QTime(0, 0)));
    case QMetaType::QTime:
        // A time alone keeps the "hh:mm:ss" form, not the 14-digit stamp.
        return value.toTime().toString(QStringLiteral("hh:mm:ss"));
    case QMetaType::Double:
    case QMetaType::Float:
        // QString::number ignores the locale and keeps up to 15 significant digits: 98.5 gives
        // "98.5", and 1e20 gives "1e+20".
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    default:
        // Integers and every other type use QVariant's own text conversion.
        return value.toString();
    }
}

void TLineBuilder::AddField(const QVariant& value)
{
    // A text field is cleaned as it is. Other types are first turned into text by FieldText.
    if (value.metaType().id() == QMetaType::QString)
        AppendClean(line_, value.toString());
    else
        AppendClean(line_, FieldText(value));
    // Every field, the last one too, is followed by "|", and Take removes the last one. One empty
    // field leaves just "|".
    line_ += QLatin1Char('|');
}

std::optional<QString> TLineBuilder::Take()
{
    // A line of size 0 or 1 is nothing or one empty field ("|"), so it is dropped. Two empty
    // fields ("||") give "|".
    if (line_.size() <= 1)
        return std::nullopt;
    line_.chop(1);
    return std::move(line_);
}

// A valid date-time is moved to local time. A date becomes local midnight. Text and byte arrays go
// on to parsing, and any other type gives nothing.
std::optional<QDateTime> ComparatorDateTime(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    switch (value.metaType().id()) {
    case QMetaType::QDateTime: {
        const QDateTime t = value.toDateTime();
        return t.isValid() ? std::optional(t.toLocalTime()) : std::nullopt;
    }
    case QMetaType::QDate: {
        const QDate d = value.toDate();
        return d.isValid() ? std::optional(QDateTime(d, QTime(0, 0))) : std::nullopt;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray:
        break;
    default:
        return std::nullopt;
    }
    // The common form "yyyy-MM-dd hh:mm:ss" (or with a "T") without the expression below.
    if (value.metaType().id() == QMetaType::QString) {
        const QString text = value.toString();
        // Fast path: exactly 19 characters with a blank or "T" at index 10, for example
        // "yyyy-MM-dd hh:mm:ss". Only QString values take this path; byte arrays go straight to
        // the expression.
        if (text.size() == 19 && (text[10] == QLatin1Char(' ') || text[10] == QLatin1Char('T'))) {
            // Reads count decimal digits starting at from. A non-digit clears *ok and yields 0.
            // Nothing ever sets ok back to true, so the order in which the QDate and QTime
            // arguments are evaluated does not matter.
            const auto digits = [&text](int from, int count, bool* ok) {
                int n = 0;
                for (int i = from; i < from + count; ++i) {
                    const char16_t c = text[i].unicode();
                    if (c < u'0' || c > u'9') {
                        *ok = false;
                        return 0;
                    }
                    n = n * 10 + int(c - u'0');
                }
                return n;
            };
            bool ok = text[4] == QLatin1Char('-') && text[7] == QLatin1Char('-') &&
                      text[13] == QLatin1Char(':') && text[16] == QLatin1Char(':');
            const QDate date(digits(0, 4, &ok), digits(5, 2, &ok), digits(8, 2, &ok));
            const QTime time(digits(11, 2, &ok), digits(14, 2, &ok), digits(17, 2, &ok));
            // If the fast path fails, for example on month 13, the text still goes on to the
            // expression, which refuses it too because the date is invalid.
            if (ok && date.isValid() && time.isValid())
                return QDateTime(date, time);
        }
    }
    // The expression is static, so it is compiled once. Its groups are: 1–3 the date, 4–5 the hour
    // and minute, 6 the seconds, 7 the fraction and 8 the zone.
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*(Z|[+-]\d{2}(?::?\d{2})?)?\s*$)"));
    const auto m = re.match(value.toString());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int ms = 0;
    if (m.capturedLength(7) > 0)
        ms = int(std::lround(QString(QStringLiteral("0.") + m.captured(7)).toDouble() * 1000));
    // Without a time part the value is midnight. Without seconds, the seconds are 0.
    QTime time(0, 0);
    if (m.capturedLength(4) > 0)
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.capturedLength(6) > 0 ? m.captured(6).toInt() : 0, qMin(ms, 999));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = m.captured(8);
    // Without a zone, the value is taken as local time as written, and no conversion is made.
    if (zone.isEmpty())
        return QDateTime(date, time);
    int offset = 0;
    if (zone != QLatin1String("Z")) {
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        // "+05:30" gives digits "0530", which is 5*3600 + 30*60 = 19800 s. "-08" gives -28800. "Z"
        // keeps offset 0.
        offset = digits.left(2).toInt() * 3600 + (digits.size() >= 4 ? digits.mid(2, 2).toInt() * 60 : 0);
        if (zone.startsWith(QLatin1Char('-')))
            offset = -offset;
    }
    // The value is built at its fixed offset from UTC and then shown in local time.
    return QDateTime(date, time, QTimeZone(offset)).toLocalTime();
}

std::optional<qint64> ComparatorInteger(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    bool ok = false;
    // Whole-number values and text such as "42" convert directly. Text such as "12.0" fails here
    // and falls through to the double check.
    const qint64 n = value.toLongLong(&ok);
    if (ok)
        return n;
    const double d = value.toDouble(&ok);
    // Only a finite, whole double below 9.2e18 in size is accepted. That bound stays under the
    // qint64 limit of about 9.22e18, so the cast cannot overflow. "12.0" gives 12, and "12.5"
    // gives nothing.
    if (ok && std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
        return qint64(d);
    return std::nullopt;
}

std::optional<double> ComparatorDouble(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    bool ok = false;
    const double d = value.toDouble(&ok);
    // NaN, infinity and text that does not convert all give nothing.
    return ok && std::isfinite(d) ? std::optional(d) : std::nullopt;
}

std::optional<QString> ComparatorString(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    // Any non-null value goes through FieldText, so a date-time compares as its 14-digit stamp and
    // a double compares in its 'g' form.
    return FieldText(value);
}

} // namespace ov::data_monitor
