/*
 * Finds the bidirectional device that uses a listed Transformer and sends the acquisition service
 * the command to reload that device's document. It also builds the localised note shown when the
 * service could not be told.
 */
#include "transformer/device_reload.h"

#include "devices/device_record.h"
#include "foundation/localisation.h"
#include "transformer/transformer_registry.h"

namespace ov::transformer {

std::optional<int> BidirectionalDeviceOf(const TTransformerRegistry& registry, int index)
{
    const QString section = registry.FindDeviceUsingTransformer(index, true);
    // An empty section name means no such device.
    if (section.isEmpty())
        return std::nullopt;
    return devices::DeviceNumberOfSection(section);
}

QByteArray ReloadTxmlCommand(int deviceNumber)
{
    return QByteArray("L:") + QByteArray::number(deviceNumber);
}

bool SendReloadTxml(int deviceNumber, const devices::TServiceEndpoint& endpoint)
{
    devices::TServiceClient client(endpoint);
    // Send is tried only after Connect has succeeded; a failure of either gives false.
    return client.Connect() && client.Send(ReloadTxmlCommand(deviceNumber));
}

QString ReloadTxmlFailedNote(int deviceNumber)
{
    return foundation::Lookup(
        OV_TEXT("rsReloadTxmlNotSent",
                "The data acquisition service could not be told to reload the configuration of device %s."),
        {QString::number(deviceNumber)});
}

} // namespace ov::transformer
