#pragma once
// The English texts of the entries the data acquisition service writes into its device logs and
// error log. An entry is a key with ";"-separated parameters ("rsCaptureSpooled;Analyser 1;
// /var/lib/ovsuite/DeviceLogs/1/spool/x"); the manager's log viewer shows the localised text of
// the key with the parameters put in for its "%s" (the key itself when a key has no text). The
// service writes keys only; these registrations give translators and the viewer their texts.
//
// "WinsockError" followed by an error number is left as it stands: its number is part of the key.

#include "foundation/text_keys.h"

#include <QList>

namespace ov::devices {

// Every key the service writes, with its English text.
const QList<foundation::TText>& ServiceLogTexts();

// The key of a log entry: the text before the first ";".
QString ServiceLogKey(const QString& entry);

} // namespace ov::devices
