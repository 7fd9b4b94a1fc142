/*
 * Parses one command line into a ServiceCommand: the first two bytes choose the kind, and the rest
 * must be a strict device number, or for "C:" a number, a colon and the connection string. Unknown
 * heads, including lines shorter than two bytes, return Unknown with device 0, and a known head
 * with a bad number returns nothing.
 */
#include "devices/service_commands.h"

#include "foundation/code_page.h"

namespace ov::devices {

std::optional<int> ParseDeviceNumber(QByteArrayView text)
{
    // Only a leading "-" is allowed, so "+5" or " 5" fails the digit loop, and toInt still refuses
    // ten digits past int range, such as "9999999999".
    const QByteArrayView digits = text.startsWith('-') ? text.sliced(1) : text;
    if (digits.isEmpty() || digits.size() > 10)
        return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<ServiceCommand> ParseServiceCommand(const QByteArray& text)
{
    ServiceCommand cmd;
    const QByteArrayView head = QByteArrayView(text).first(qMin<qsizetype>(2, text.size()));
    const QByteArrayView arg = QByteArrayView(text).sliced(head.size());
    if (head == "S:")
        cmd.Kind = CommandKind::Status;
    else if (head == "I:")
        cmd.Kind = CommandKind::Information;
    else if (head == "T:")
        cmd.Kind = CommandKind::Load;
    else if (head == "P:")
        cmd.Kind = CommandKind::Disconnect;
    else if (head == "L:")
        cmd.Kind = CommandKind::RefreshTxml;
    else if (head == "C:")
        cmd.Kind = CommandKind::ConnectionString;
    else
        return cmd;

    QByteArrayView number = arg;
    if (cmd.Kind == CommandKind::ConnectionString) {
        // Only the first colon splits, so the connection string may contain colons; without a
        // colon the string stays empty.
        const qsizetype colon = arg.indexOf(':');
        if (colon >= 0) {
            number = arg.first(colon);
            cmd.ConnectionString = foundation::DecodeSystemCodePage(arg.sliced(colon + 1).toByteArray());
        }
    }
    const auto device = ParseDeviceNumber(number);
    if (!device)
        return std::nullopt;
    cmd.Device = *device;
    return cmd;
}

QByteArray NotRecognisedReply(const QByteArray& text)
{
    return QByteArrayLiteral("Command: ") + text + QByteArrayLiteral("Command not recognised - try again!");
}

} // namespace ov::devices
