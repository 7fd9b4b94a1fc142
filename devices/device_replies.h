#pragma once
// The two one-line replies in which the service reports its device table over the command
// channel (the channel adds CR LF). The manager window parses them, so both are a wire format
// and are built and parsed here exactly.
//
// Status reply (to "S:"): device entries joined by "|", with no "|" after the last one. Each entry
// is eight decimal numbers separated by ":": device number, In state, Out state (-1 lost or
// connecting, 0 not connected, 1 connected, 2 listening), a reserved 0, bytes received on the In
// port, bytes sent by the polling mode, bytes passed from Out to In, bytes passed from In to Out.
// A device without a running worker is its number followed by seven zeros. When no entry
// remains the reply is "0:0:0:0:0:0:0:0".
//
// Information reply (to "I:"): per device "DI:" number ";DN:" name ";DT:" type ";", and only when
// its worker runs: "AS:" autostart ";BD:" bidirectional ";UO:" data tap ";SP:" reserved port
// ";BM:" mode ";"; in mode 0 "RT:" raw timeout in milliseconds ";"; in mode 1 "SB:" start
// characters ";EB:" end characters ";" (the bytes, not their names); for TCP/IP "IH:" host ";IP:"
// port ";" and with a data tap "OH:" host ";OP:" port ";"; for serial "IC:" COM number ";IB:"
// baud ";ID:" data bits ";IS:" stop bits ";" and with a data tap the same with "OC:", "OB:",
// "OD:", "OS:"; for a network tap "NI:" adapter ";NH:" address ";NP:" port ";NT:" capture-source
// flag ";". Every entry ends with "|", the last one too. Texts are in the system code page.
//
// The parsers know the field order, so a value may hold ";" or "|" as long as it does not hold
// the text that introduces the next field. They accept exactly what the builders write.

#include "devices/device_record.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace ov::devices {

struct DeviceStatus
{
    int Number = 0;
    int InState = 0;
    int OutState = 0;
    qint64 BytesReceived = 0;
    qint64 BytesPolled = 0;
    qint64 BytesOutToIn = 0;
    qint64 BytesInToOut = 0;
    bool operator==(const DeviceStatus&) const = default;

    // The entry of a device without a running worker.
    static DeviceStatus NotRunning(int number) { return DeviceStatus{number}; }
};

QByteArray BuildStatusReply(const QList<DeviceStatus>& entries);
// The entries, or nothing when the text is not a status reply. "0:0:0:0:0:0:0:0" gives an empty
// list (device number 0 cannot be addressed, so it never stands for a device).
std::optional<QList<DeviceStatus>> ParseStatusReply(const QByteArray& reply);

struct DeviceInformation
{
    int Number = 0;
    QString Name;
    int Type = 0;
    bool Running = false;
    // Only with a running worker:
    bool Autostart = false;
    bool Bidirectional = false;
    bool UseOutput = false;
    int ReservedPort = 0;
    int Mode = 0;
    qint64 RawTimeoutMs = 0; // mode 0
    QByteArray StartChars;   // mode 1
    QByteArray EndChars;     // mode 1
    QString InHost;          // TCP/IP
    int InPort = 0;
    QString OutHost; // TCP/IP with data tap
    int OutPort = 0;
    int InCOM = 0; // serial
    int InBaud = 0;
    int InDataBits = 0;
    int InStopBits = 0;
    int OutCOM = 0; // serial with data tap
    int OutBaud = 0;
    int OutDataBits = 0;
    int OutStopBits = 0;
    QString TapAdapter; // network tap
    QString TapAddress;
    int TapPort = 0;
    bool TapCaptureSource = false;
    bool operator==(const DeviceInformation&) const = default;
};

// The information of a device as its record describes it; the fields that the reply leaves out
// for the device's type, mode and data tap stay at their zero values.
DeviceInformation InformationFromRecord(const DeviceRecord& record, bool running);

QByteArray BuildInformationReply(const QList<DeviceInformation>& devices);
// The devices, or nothing when the text is not an information reply. An empty text is an empty
// list.
std::optional<QList<DeviceInformation>> ParseInformationReply(const QByteArray& reply);

} // namespace ov::devices
