#pragma once
// How the Data Acquisition Manager shows its devices: the states of the last status reply ("S:0")
// and what follows from them, without any window.
//
// A device counts as connected when its In state is not 0, or, for a data tap, its Out state is
// not 0; it is fully connected when In is 1 and, for a data tap, Out is 1. The "Connected" column
// draws a circle only for a device that counts as connected: red when a state is -1, green when
// fully connected, yellow otherwise.
//
// Tray image: the devices that count as connected are visited in list order and the first that
// is not fully connected decides (image 3 when one of its states is -1, else image 2); all fully
// connected gives image 1; none connected gives the main window's icon.
//
// A status reply updates the list: each device takes the In and Out states of its entry, a device
// missing from the reply (also "0:0:0:0:0:0:0:0") reads as not connected, entries of unknown
// devices are ignored. A reply that is not a status reply (fewer than three ":"-separated fields,
// garbage) is a failure: the list keeps its last states. A trailing "|" is accepted.

#include "devices/device_record.h"
#include "devices/device_sync.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace ov::acquisition_manager {

// One row of the device grid: the record and the display state.
struct TDeviceDisplay
{
    devices::DeviceRecord Record;
    int InState = 0;
    int OutState = 0;
    // Seconds the device has not been fully connected while notices are on; -1 after the notice.
    double LostSeconds = 0;

    bool DataTap() const;
    bool Bidirectional() const;
    bool CountsConnected() const;
    bool FullyConnected() const;
    bool Attempting() const; // a state is -1
};

enum class CircleColour { None, Red, Green, Yellow };
CircleColour CircleFor(const TDeviceDisplay& device);

enum class TrayImage { MainIcon, Image1, Image2, Image3 };
TrayImage TrayImageFor(const QList<TDeviceDisplay>& devices);
// Images 2 and 3 blink: the refresh timer swaps them with image 1 every 700 ms.
bool TrayImageBlinks(TrayImage image);

// "Not connected", "Connected", "Server port opened, awaiting client connection",
// "Attempting to connect" for 0, 1, 2, -1 (localised); other values read as not connected.
QString StateText(int state);
// The row hint: name " - " In text; for a data tap name " - In: " In text " - Out: " Out text.
QString RowHint(const TDeviceDisplay& device);
// The tray hint line: name " - " "Not connected", "Attempting to connect", "Connected" or
// "Waiting client connection".
QString TrayHintLine(const TDeviceDisplay& device);
QStringList TrayHintLines(const QList<TDeviceDisplay>& devices);

struct TStatusApplied
{
    bool Ok = false;      // the reply was a status reply
    bool Changed = false; // some state changed
};
TStatusApplied ApplyStatusReply(QList<TDeviceDisplay>& devices, const QByteArray& reply);
// Every device not connected (the service is not running).
bool ClearStates(QList<TDeviceDisplay>& devices);

// The grid's texts: "Type", "Transformer", "IP", "Port", "Mode".
QString TypeText(const devices::DeviceRecord& record);
QString TransformerText(const devices::DeviceRecord& record,
                        const QList<devices::DeviceTransformer>& transformers);
QString AddressText(const devices::DeviceRecord& record);
QString PortText(const devices::DeviceRecord& record);
QString ModeText(const devices::DeviceRecord& record);

} // namespace ov::acquisition_manager
