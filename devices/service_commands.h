#pragma once
// The commands of the command channel, one text line each (the channel has removed CR LF).
//
// The first two characters select the command, compared with letter case; the rest is the
// argument:
//   "S:" n   status reply of device n, or of all devices for 0
//   "I:" n   information reply, likewise
//   "T:" n   load (start) device n, or all devices for 0
//   "P:" n   disconnect device n, or all devices for 0
//   "L:" n   refresh the TXML document of bidirectional device n
//   "C:" n ":" text   replace the import connection string of bidirectional device n
// A device number is a decimal integer: an optional "-" and digits, nothing else, within int
// range. A known command whose argument is not such a number is dropped without reply. Any other
// text is echoed back in the "not recognised" reply.

#include <QByteArray>
#include <QString>
#include <optional>

namespace ov::devices {

enum class CommandKind { Status, Information, Load, Disconnect, RefreshTxml, ConnectionString, Unknown };

struct ServiceCommand
{
    CommandKind Kind = CommandKind::Unknown;
    int Device = 0;
    QString ConnectionString; // "C:" only; may be empty
};

// The command, or nothing when it must be dropped without reply.
std::optional<ServiceCommand> ParseServiceCommand(const QByteArray& text);

// A strict decimal device number.
std::optional<int> ParseDeviceNumber(QByteArrayView text);

// "Command: " + the text + "Command not recognised - try again!" (without CR LF).
QByteArray NotRecognisedReply(const QByteArray& text);

} // namespace ov::devices
