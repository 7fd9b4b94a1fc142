#pragma once
// Whether "Connect" may send "T:" for a device: the rules the manager window and `ovtool devices
// connect` share. Only a bidirectional device (non-empty `TransformerBDMode`) can be refused, in
// this order:
//   1. the main program uses the online server: rsBDDeviceWithZentiqOnline;
//   2. the import component is not available: rsBDDeviceImportNotReady;
//   3. another bidirectional device counts as connected and the marker file
//      `OVImportMultiThreads` does not exist: rsBDDeviceAlreadyRunning;
//   4. the device has no `ImportConnectionString`: rsBDDeviceImportNotConfigured (the window then
//      closes and opens the import settings).
// Connect All ("T:0") is never refused.

#include "devices/device_save.h"

#include <optional>

namespace ov::acquisition_manager {

struct ConnectConditions
{
    bool Bidirectional = false;
    bool HasImportConnectionString = false;
    bool OnlineMode = false;
    bool ImportAvailable = false;
    bool OtherBidirectionalConnected = false;
    bool MultiThreadsMarker = false;
};

// The refusal message (key, English text), or nothing when "T:" may be sent.
std::optional<devices::DeviceMessage> ConnectRefusal(const ConnectConditions& conditions);

} // namespace ov::acquisition_manager
