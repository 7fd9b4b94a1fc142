#include "data_monitor/dm_texts.h"

#include "foundation/str_funcs.h"

#include <QLocale>

namespace ov::data_monitor {

QString Text(const TextLookup& lookup, const foundation::TText& text, const QStringList& arguments)
{
    const QString pattern = lookup ? lookup(text) : text.Default;
    return arguments.isEmpty() ? pattern : foundation::FormatArgs(pattern, arguments);
}

QString LocaleDateTime(const QDateTime& value)
{
    const QLocale locale;
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // The long form of Qt names the time zone ("t"); the time alone is wanted.
    timeFormat.remove(QLatin1Char('t'));
    timeFormat = timeFormat.trimmed();
    return locale.toString(value.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(value.time(), timeFormat);
}

} // namespace ov::data_monitor
