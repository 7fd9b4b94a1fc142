#pragma once
// How the data monitor's core words its lines: every text through the owner's lookup (the
// program's language file, TResManager), "%s" filled in order, date-times in the locale's short
// date and long time form.

#include "foundation/text_keys.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace ov::data_monitor {

// The text of a key in the current language; empty function: the English default.
using TextLookup = std::function<QString(const foundation::TText&)>;

QString Text(const TextLookup& lookup, const foundation::TText& text, const QStringList& arguments = {});

// The locale's short date, a blank and its long time (without a time zone).
QString LocaleDateTime(const QDateTime& value);

} // namespace ov::data_monitor
