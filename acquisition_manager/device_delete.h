#pragma once
// Deleting a device record without losing captures.
//
// The device's log folder `DeviceLogs/<n>` also holds what the service has not written yet: the
// spool of captures whose destination could not be written ("spool"), the frame journal of
// messages acknowledged but not captured ("journal", "journal.1", ...) and messages kept aside
// ("incomplete"). A later device with the same number would recover them as its own. So:
//   - PendingCaptures counts them (files in "spool" and "incomplete", non-empty journal slots);
//   - while there are any, the caller asks rsDeviceHasPendingCaptures first; "No" keeps everything;
//   - DeleteDevice moves them to `DeviceLogs/Deleted/<n>_<yyyyMMddhhmmss>/`, then erases the
//     section from `DevCfg` (saved at once, compressed or plain, private to the suite), then removes
//     the device's "*.log" files (and the folder when it is empty). Nothing else is removed.
// The device must not be connected; the caller checks that.

#include "foundation/text_keys.h"

#include <QDateTime>
#include <QString>

namespace ov::acquisition_manager {

// "Device %s has %d capture(s) not yet written. ..." with the device name, the count and the
// folder they go to.
foundation::TText PendingCapturesQuestion();

int PendingCaptures(const QString& deviceLogsFolder, int device);

// `DeviceLogs/Deleted/<n>_<yyyyMMddhhmmss>` for the time given.
QString DeletedCapturesFolder(const QString& deviceLogsFolder, int device, const QDateTime& when);

struct DeviceDeleteResult
{
    bool Ok = false;
    QString Error;   // why not (nothing was erased when the move failed)
    QString MovedTo; // where the pending captures went; empty when there were none
};

DeviceDeleteResult DeleteDevice(const QString& devCfgPath, const QString& deviceLogsFolder, int device,
                                bool compressed, const QDateTime& now = QDateTime::currentDateTime());

} // namespace ov::acquisition_manager
