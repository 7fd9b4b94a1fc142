/*
 * Brings a bidirectional Transformer's device up to date with the current login: the device's
 * import connection is written into the device configuration, and when it is saved it is also sent
 * to the acquisition service. The result is a TBidirectionalUpdate, whose Note gives the text to
 * show, if any. The connection text from FormC is used both for the file and for the service
 * command.
 */
#include "delivery/bidirectional_import.h"

#include "devices/device_paths.h"
#include "devices/device_save.h"
#include "foundation/ini_manager2.h"
#include "foundation/localisation.h"
#include "foundation/program_folder.h"
#include "foundation/str_funcs.h"

namespace ov::delivery {

QString TBidirectionalUpdate::Note() const
{
    // The device is named by number and name, for example "3 (Analyzer)".
    const QString device = QString::number(Device) + QStringLiteral(" (") + DeviceName + QLatin1Char(')');
    switch (Status) {
    case TStatus::Saved:
        // Sent tells whether the service took the connection at once, or whether it is picked up
        // at the next device connection.
        return Sent ? foundation::FormatArgs(
                          OV_TR("rsBDImportConnectionSent",
                                "The import connection of device %s was saved and sent to the "
                                "acquisition service."),
                          {device})
                    : foundation::FormatArgs(
                          OV_TR("rsBDImportConnectionSaved",
                                "The import connection of device %s was saved; the acquisition "
                                "service takes it when the device is next connected."),
                          {device});
    case TStatus::Failed:
        return OV_TR("rsBDImportConnectionFailed",
                     "The import connection of the bidirectional device could not be saved.");
    case TStatus::NotBidirectional:
    case TStatus::NoDevice:
    // These outcomes give empty text, so nothing needs to be noted.
    case TStatus::Unchanged:
        break;
    }
    return {};
}

TBidirectionalUpdate UpdateBidirectionalDevice(const transformer::TConduitRec& first,
                                               const TLoginValues& values, const TDesktopDatabase& desktop,
                                               const devices::TServiceEndpoint& endpoint,
                                               int connectTimeoutMs)
{
    TBidirectionalUpdate update;
    // A Transformer that is not bidirectional gets the update exactly as default-constructed.
    if (!first.IsBidirectional())
        return update;
    const auto formC = FormC(values, desktop);
    // Without a connection text nothing is written, and the result counts as a failure.
    if (!formC) {
        update.Status = TBidirectionalUpdate::TStatus::Failed;
        return update;
    }
    foundation::TINIManager2 mainSettings(foundation::MainSettingsPath());
    const devices::ImportConnectionUpdate written = devices::UpdateImportConnectionString(
        devices::DevCfgPath(), first.WatchedFolderPath, *formC, devices::CompressDeviceConfig(mainSettings));
    update.Device = written.Device;
    update.DeviceName = written.DeviceName;
    // Only Saved goes on to contact the service. Every other outcome returns at once, carrying the
    // device number and name that were found.
    switch (written.Result) {
    case devices::ImportConnectionUpdate::Status::NoDevice:
        update.Status = TBidirectionalUpdate::TStatus::NoDevice;
        return update;
    case devices::ImportConnectionUpdate::Status::Unchanged:
        update.Status = TBidirectionalUpdate::TStatus::Unchanged;
        return update;
    case devices::ImportConnectionUpdate::Status::Failed:
        update.Status = TBidirectionalUpdate::TStatus::Failed;
        return update;
    case devices::ImportConnectionUpdate::Status::Saved:
        break;
    }
    update.Status = TBidirectionalUpdate::TStatus::Saved;
    devices::TServiceClient client(endpoint);
    // Send is attempted only if Connect succeeds within connectTimeoutMs, and Sent is true only
    // when both succeed. A failed send still leaves the status Saved.
    update.Sent = client.Connect(connectTimeoutMs) &&
                  client.Send(devices::TServiceClient::ConnectionStringCommand(written.Device, *formC));
    // Disconnect is called whether or not the connection or the send succeeded.
    client.Disconnect();
    return update;
}

} // namespace ov::delivery
