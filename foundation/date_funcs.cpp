/*
 * Builds and parses the fixed-width date and time texts of the suite, formats dates after a
 * locale's short date pattern, and reads and writes the 14-digit stamps in file names. StampOf and
 * StampName share StampOfStem, so a name that StampName writes is always read back by StampOf. The
 * stamp text itself comes from Stamp14 without milliseconds.
 */
#include "foundation/date_funcs.h"

#include <QLocale>
#include <QStringList>

namespace ov::foundation {
namespace {

// Pads to at least two digits, so 7 gives "07"; a value of 100 or more is not cut.
QString Two(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// Position of the extension's "." in the last path element, or -1.
qsizetype ExtensionDot(const QString& fileName)
{
    // A dot in a folder name is not an extension: "dir.v2/file" gives -1 because its dot lies
    // before the last "/".
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    return dot > slash ? dot : -1;
}

// The earliest date-time a stamp may carry: anything before is an ordinary part of the name.
const QDateTime& EarliestStamp()
{
    static const QDateTime earliest(QDate(2004, 7, 29), QTime(0, 0));
    return earliest;
}

} // namespace

QString DateToMDY(const QDate& date)
{
    // The year is padded to four digits, so year 987 gives "0987".
    return Two(date.month()) + QLatin1Char('/') + Two(date.day()) + QLatin1Char('/') +
           QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'));
}

QString TimeToHMS(const QTime& time)
{
    return Two(time.hour()) + QLatin1Char(':') + Two(time.minute()) + QLatin1Char(':') + Two(time.second());
}

QString DateTimeStamp(const QDateTime& t)
{
    return DateToMDY(t.date()) + QLatin1Char('_') + TimeToHMS(t.time());
}

QDate ParseMDY(const QString& text)
{
    const QDate fallback(1990, 1, 1);
    if (text.size() < 10)
        return fallback;
    bool okM = false, okD = false, okY = false;
    // The separators at positions 2 and 5 are never checked, and characters after the tenth are
    // ignored.
    const int month = text.mid(0, 2).toInt(&okM);
    const int day = text.mid(3, 2).toInt(&okD);
    const int year = text.mid(6, 4).toInt(&okY);
    const QDate date(year, month, day);
    // Digits that parse but form no real date, such as month 13, also fall back.
    return okM && okD && okY && date.isValid() ? date : fallback;
}

QDateTime StartOfDay(const QDateTime& t)
{
    // The time spec of `t` is kept, so a UTC value stays UTC.
    return QDateTime(t.date(), QTime(0, 0), t.timeSpec());
}

QDateTime EndOfDay(const QDateTime& t)
{
    return QDateTime(t.date(), QTime(23, 59, 59, 999), t.timeSpec());
}

bool SameDay(const QDateTime& a, const QDateTime& b)
{
    return a.date() == b.date();
}

QTime TimeOnly(const QDateTime& t)
{
    return t.isValid() ? t.time() : QTime(0, 0);
}

QDateTime AddSeconds(const QDateTime& t, qint64 n)
{
    return t.addSecs(n);
}

QString Stamp14(const QDateTime& t, bool withMilliseconds)
{
    QString s = t.toString(QStringLiteral("yyyyMMddhhmmss"));
    if (withMilliseconds)
        s += QStringLiteral("%1").arg(t.time().msec(), 4, 10, QLatin1Char('0'));
    return s;
}

QString LocaleShortDateFormat()
{
    return QLocale::system().dateFormat(QLocale::ShortFormat);
}

QString NormalisedShortDateFormat(const QString& format)
{
    const QString fallback = QStringLiteral("mm/dd/yyyy");
    qsizetype sepAt = -1;
    for (qsizetype i = 0; i < format.size(); ++i) {
        // The first non-letter is the separator: "d.M.yy" gives ".".
        if (!format[i].isLetter()) {
            sepAt = i;
            break;
        }
    }
    if (sepAt < 0)
        return fallback;
    const QChar separator = format[sepAt];
    QStringList parts = format.split(separator);
    if (parts.size() != 3)
        return fallback;
    // Only the year part is widened: "d.M.yy" becomes "d.M.yyyy", while "d" and "M" stay as
    // written.
    for (QString& part : parts) {
        if (part.startsWith(QLatin1Char('y'), Qt::CaseInsensitive))
            part = QStringLiteral("yyyy");
    }
    return parts.join(separator);
}

QString FormatLocaleDate(const QDateTime& t, bool withTime, const QString& shortDateFormat)
{
    const QString normalised = NormalisedShortDateFormat(shortDateFormat);
    qsizetype sepAt = 0;
    // A normalised format always holds its separator, so sepAt stops on it and never runs past the
    // end.
    while (sepAt < normalised.size() && normalised[sepAt].isLetter())
        ++sepAt;
    const QStringList parts = normalised.split(normalised[sepAt]);
    QStringList out;
    for (const QString& part : parts) {
        // A part that begins with neither "y" nor "m" (either case), even an empty one, is printed
        // as the day.
        const QChar kind = part.isEmpty() ? QChar() : part[0].toLower();
        if (kind == QLatin1Char('y'))
            out.append(QStringLiteral("%1").arg(t.date().year(), 4, 10, QLatin1Char('0')));
        else if (kind == QLatin1Char('m'))
            out.append(Two(t.date().month()));
        else
            out.append(Two(t.date().day()));
    }
    // The parts are joined by "/" whatever the format's own separator was: "d.M.yy" prints 2 April
    // 2009 as "02/04/2009".
    QString text = out.join(QLatin1Char('/'));
    if (withTime) {
        const QTime time = t.time();
        // Hour 0 becomes 12 AM, hour 12 becomes 12 PM, and hour 13 becomes 01 PM.
        const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
        text += QLatin1Char(' ') + Two(hour12) + QLatin1Char(':') + Two(time.minute()) + QLatin1Char(':') +
                Two(time.second()) + (time.hour() < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM"));
    }
    return text;
}

static QDateTime StampOfStem(const QString& stem, const QDateTime& def)
{
    // The stem must end in "_" followed by exactly 14 characters; "a_123" is too short and keeps
    // `def`.
    if (stem.size() < 15 || stem[stem.size() - 15] != QLatin1Char('_'))
        return def;
    const QString digits = stem.right(14);
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return def;
    }
    const QDateTime t = QDateTime::fromString(digits, QStringLiteral("yyyyMMddhhmmss"));
    // Digits that parse but name a time before EarliestStamp stay part of the name, and `def` is
    // returned.
    if (!t.isValid() || t < EarliestStamp())
        return def;
    return t;
}

QDateTime StampOf(const QString& fileName, const QDateTime& def)
{
    const qsizetype dot = ExtensionDot(fileName);
    return StampOfStem(dot < 0 ? fileName : fileName.left(dot), def);
}

QString StampName(const QString& fileName, const QString& newExtension, const QString& suffix,
                  const QDateTime& t)
{
    const qsizetype dot = ExtensionDot(fileName);
    QString stem = dot < 0 ? fileName : fileName.left(dot);
    QString extension = dot < 0 ? QString() : fileName.mid(dot);
    if (!newExtension.isEmpty())
        extension =
            newExtension.startsWith(QLatin1Char('.')) ? newExtension : QLatin1Char('.') + newExtension;
    // The old stamp is removed only when it reads as valid; chop(15) drops the "_" and its 14
    // digits. "a_<14 digits>.txt" with newExtension "csv" gives "a_<new stamp>.csv".
    if (StampOfStem(stem, {}).isValid())
        stem.chop(15);
    const QDateTime when = t.isValid() ? t : QDateTime::currentDateTime();
    return stem + QLatin1Char('_') + Stamp14(when, false) + suffix + extension;
}

} // namespace ov::foundation
