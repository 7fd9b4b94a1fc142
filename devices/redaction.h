#pragma once
// Keeps passwords out of logs and traces. Connection strings ("Provider=...;User ID=qc;
// Password=secret") travel over the command channel ("C:") and may appear in log entries; every
// line the service writes to a log passes through RedactPasswords first.
//
// In "key=value" pairs separated by ";" the value of every key whose name ends in "password",
// "pwd" or "passwd" (letter case ignored: "Password", "PWD", "Jet OLEDB:Database Password") is
// replaced by "***"; text in front of the first pair (a log prefix, "C:5:") belongs to its key. A value may
// be quoted with double quotes, single quotes (a doubled quote stands for itself) or braces; the whole quoted
// value is replaced. Everything else stays.

#include <QByteArray>
#include <QString>

namespace ov::devices {

QString RedactPasswords(const QString& text);
QByteArray RedactPasswords(const QByteArray& text);

} // namespace ov::devices
