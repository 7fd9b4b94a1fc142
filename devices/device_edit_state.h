#pragma once
// The device editor's controls filled from a stored device (what "Modify" shows), without any
// window: the reverse of WriteDeviceSection for the keys the manager reads.

#include "devices/device_record.h"
#include "devices/device_save.h"

namespace ov::devices {

// The editor state of a device as the manager read it (ReadManagerDevice). The Transformer is the
// one whose Watched Folder is the capture directory (FindTransformerForDirectory); the settings of
// an added mode (mode 4 and up) are the polling keys.
DeviceEditState EditStateFromRecord(const DeviceRecord& record, const QList<DeviceTransformer>& transformers);

} // namespace ov::devices
