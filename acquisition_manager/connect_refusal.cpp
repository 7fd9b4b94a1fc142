/*
 * Decides whether a connect request may go ahead by testing the conditions in a fixed order. It
 * returns the first refusal that matches, as a message with key and default text, or nothing.
 */
#include "acquisition_manager/connect_refusal.h"

#include "foundation/text_keys.h"

namespace ov::acquisition_manager {
namespace {

// Builds a message from a text's key and default English text, with the last two fields empty.
devices::DeviceMessage Message(const foundation::TText& text)
{
    return {text.Key, text.Default, {}, {}};
}

} // namespace

std::optional<devices::DeviceMessage> ConnectRefusal(const ConnectConditions& c)
{
    // A device that is not bidirectional skips every check, so no other flag matters for it.
    if (!c.Bidirectional)
        return std::nullopt;
    if (c.OnlineMode)
        return Message(OV_TEXT("rsBDDeviceWithZentiqOnline",
                               "Bidirectional devices are not available since Lumilink is configured to Use "
                               "with Zentiq Online."));
    if (!c.ImportAvailable)
        return Message(OV_TEXT("rsBDDeviceImportNotReady",
                               "Cannot run Bidirectional device since import is not ready."));
    // The marker lifts only the one-device limit; a device without an import connection string is
    // still refused below.
    if (c.OtherBidirectionalConnected && !c.MultiThreadsMarker)
        return Message(OV_TEXT("rsBDDeviceAlreadyRunning",
                               "There is already a Bidirectional device running, and only one active "
                               "Bidirectional device is supported at this time."));
    if (!c.HasImportConnectionString)
        return Message(
            OV_TEXT("rsBDDeviceImportNotConfigured",
                    "Import Database or Import Settings have not been configured correctly for this "
                    "Bidirectional device."));
    return std::nullopt;
}

} // namespace ov::acquisition_manager
