#pragma once
// "L:": after a saved change of a bidirectional Transformer's document, the acquisition service is
// told to reload the document of the device that feeds the Transformer (the device whose capture
// directory is the Transformer's Watched Folder and which has a bidirectional mode and an import
// connection). The command blocks the calling thread for at most its time-outs, so the desktop
// sends it from a worker thread; a failure is only a note.

#include "devices/service_client.h"

#include <QString>

#include <optional>

namespace ov::transformer {

class TTransformerRegistry;

// The number of the bidirectional device that uses the listed Transformer, or nothing.
std::optional<int> BidirectionalDeviceOf(const TTransformerRegistry& registry, int index);

// The command line "L:" + device number.
QByteArray ReloadTxmlCommand(int deviceNumber);

// Sends "L:<n>" to the service's command channel; false when the channel does not answer.
bool SendReloadTxml(int deviceNumber, const devices::TServiceEndpoint& endpoint = devices::ServiceEndpoint());

// The note when the service could not be told.
QString ReloadTxmlFailedNote(int deviceNumber);

} // namespace ov::transformer
