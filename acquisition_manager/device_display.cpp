/*
 * Derives what the manager shows from a device's record and its last In and Out states. Predicates
 * on TDeviceDisplay feed the circle colour, the tray image and the hint texts. ApplyStatusReply
 * and ClearStates update the states and report whether anything changed, so the caller knows when
 * to redraw. The grid text functions read only the record.
 */
#include "acquisition_manager/device_display.h"

#include "devices/device_paths.h"
#include "devices/device_replies.h"
#include "foundation/localisation.h"

#include <QHash>

namespace ov::acquisition_manager {

bool TDeviceDisplay::DataTap() const
{
    // A record with output on is a data tap unless it is a network tap; for a network tap every
    // predicate below ignores the Out state.
    return Record.UseOutput && Record.DeviceType != devices::kDeviceTypeNetworkTap;
}

bool TDeviceDisplay::Bidirectional() const
{
    return !Record.TransformerBDMode.isEmpty();
}

bool TDeviceDisplay::CountsConnected() const
{
    // Example: In 2 on a non-tap device counts as connected but is not fully connected, so it
    // shows yellow.
    return InState != 0 || (DataTap() && OutState != 0);
}

bool TDeviceDisplay::FullyConnected() const
{
    return InState == 1 && (!DataTap() || OutState == 1);
}

bool TDeviceDisplay::Attempting() const
{
    return InState == -1 || (DataTap() && OutState == -1);
}

CircleColour CircleFor(const TDeviceDisplay& device)
{
    // Order matters: a data tap with In 1 and Out -1 is red, not yellow, because Attempting is
    // tested before FullyConnected.
    if (!device.CountsConnected())
        return CircleColour::None;
    if (device.Attempting())
        return CircleColour::Red;
    if (device.FullyConnected())
        return CircleColour::Green;
    return CircleColour::Yellow;
}

TrayImage TrayImageFor(const QList<TDeviceDisplay>& devices)
{
    bool any = false;
    // Returns at the first connected device that is not fully connected, so a later device at -1
    // cannot turn an earlier device's image 2 into image 3.
    for (const TDeviceDisplay& d : devices) {
        if (!d.CountsConnected())
            continue;
        any = true;
        if (!d.FullyConnected())
            return d.Attempting() ? TrayImage::Image3 : TrayImage::Image2;
    }
    return any ? TrayImage::Image1 : TrayImage::MainIcon;
}

bool TrayImageBlinks(TrayImage image)
{
    return image == TrayImage::Image2 || image == TrayImage::Image3;
}

QString StateText(int state)
{
    switch (state) {
    case 1:
        return OV_TR("rsConnected", "Connected");
    case 2:
        return OV_TR("rsWaitingForClientConnection", "Server port opened, awaiting client connection");
    case -1:
        return OV_TR("rsAttemptingToConnect", "Attempting to connect");
    default:
        return OV_TR("rsNotConnected", "Not connected");
    }
}

QString RowHint(const TDeviceDisplay& device)
{
    const QString name = device.Record.DeviceName + QStringLiteral(" - ");
    if (!device.DataTap())
        return name + StateText(device.InState);
    return name + OV_TR("rsIn", "In") + QStringLiteral(": ") + StateText(device.InState) +
           QStringLiteral(" - ") + OV_TR("rsOut", "Out") + QStringLiteral(": ") + StateText(device.OutState);
}

QString TrayHintLine(const TDeviceDisplay& device)
{
    QString state;
    // Unlike StateText, this goes by the predicates, so any connected state short of fully
    // connected and not -1 reads as waiting.
    if (!device.CountsConnected())
        state = OV_TR("rsNotConnected", "Not connected");
    else if (device.Attempting())
        state = OV_TR("rsAttemptingToConnect", "Attempting to connect");
    else if (device.FullyConnected())
        state = OV_TR("rsConnected", "Connected");
    else
        state = OV_TR("rsWaitingForClientConnection2", "Waiting client connection");
    return device.Record.DeviceName + QStringLiteral(" - ") + state;
}

QStringList TrayHintLines(const QList<TDeviceDisplay>& devices)
{
    QStringList lines;
    for (const TDeviceDisplay& d : devices)
        lines.append(TrayHintLine(d));
    return lines;
}

TStatusApplied ApplyStatusReply(QList<TDeviceDisplay>& devices, const QByteArray& reply)
{
    // Only one trailing bar is removed; a second one stays and goes to the parser.
    QByteArray text = reply.trimmed();
    if (text.endsWith('|'))
        text.chop(1);
    const std::optional<QList<devices::DeviceStatus>> entries = devices::ParseStatusReply(text);
    if (!entries)
        return {};
    QHash<int, devices::DeviceStatus> byNumber;
    for (const devices::DeviceStatus& e : *entries)
        byNumber.insert(e.Number, e);
    TStatusApplied applied{true, false};
    for (TDeviceDisplay& d : devices) {
        const devices::DeviceStatus s = byNumber.value(d.Record.Number, devices::DeviceStatus{});
        // Changed is set when any device's pair differs, including a device missing from the reply
        // that takes the default status.
        if (d.InState != s.InState || d.OutState != s.OutState)
            applied.Changed = true;
        d.InState = s.InState;
        d.OutState = s.OutState;
    }
    return applied;
}

bool ClearStates(QList<TDeviceDisplay>& devices)
{
    bool changed = false;
    for (TDeviceDisplay& d : devices) {
        // Changed is computed before zeroing, so it is true only when some device had a nonzero
        // state.
        changed = changed || d.InState != 0 || d.OutState != 0;
        d.InState = 0;
        d.OutState = 0;
    }
    return changed;
}

QString TypeText(const devices::DeviceRecord& record)
{
    switch (record.DeviceType) {
    case devices::kDeviceTypeSerial:
        return OV_TR("rsSerial", "Serial");
    case devices::kDeviceTypeNetworkTap:
        return OV_TR("rsNetworkTap", "Network Tap");
    default:
        return OV_TR("rsTcpIp", "TCP/ IP");
    }
}

QString TransformerText(const devices::DeviceRecord& record,
                        const QList<devices::DeviceTransformer>& transformers)
{
    // A negative index means no transformer matches the record's capture directory.
    const qsizetype i = devices::FindTransformerForDirectory(transformers, record.CaptureDirectory);
    return i < 0 ? OV_TR("rsNone", "None") : transformers[i].Name;
}

QString AddressText(const devices::DeviceRecord& record)
{
    switch (record.DeviceType) {
    case devices::kDeviceTypeTcpIp:
        // TCP/IP shows both hosts joined by " / " when output is on; serial devices get an empty
        // address.
        return record.UseOutput ? record.In.TCPHost + QStringLiteral(" / ") + record.Out.TCPHost
                                : record.In.TCPHost;
    case devices::kDeviceTypeNetworkTap:
        return devices::NetworkTapAdapter(record.InNTapIfName);
    default:
        return {};
    }
}

QString PortText(const devices::DeviceRecord& record)
{
    switch (record.DeviceType) {
    case devices::kDeviceTypeTcpIp:
        return record.UseOutput ? QString::number(record.In.TCPPort) + QStringLiteral(" / ") +
                                      QString::number(record.Out.TCPPort)
                                : QString::number(record.In.TCPPort);
    case devices::kDeviceTypeSerial:
        return record.UseOutput ? devices::ComPortName(record.In.COMPort) + QStringLiteral(" / ") +
                                      devices::ComPortName(record.Out.COMPort)
                                : devices::ComPortName(record.In.COMPort);
    default:
        return record.InNTapIPToCapture + QLatin1Char(':') + QString::number(record.InNTapPortToCapture);
    }
}

QString ModeText(const devices::DeviceRecord& record)
{
    // A bidirectional mode takes precedence over the raw or block setting.
    if (!record.TransformerBDMode.isEmpty())
        return OV_TR("rsBidirectionalQC", "Bidirectional QC");
    return record.BlockingMode == devices::kModeRaw ? OV_TR("rsRaw", "Raw") : OV_TR("rsBlock", "Block");
}

} // namespace ov::acquisition_manager
