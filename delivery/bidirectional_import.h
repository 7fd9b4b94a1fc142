#pragma once
// Bidirectional Transformers answer their instrument through the acquisition service, which
// imports each result itself with the connection string of form C in the device's
// `ImportConnectionString`. When the import set of an item changes and the item's first Transformer
// is bidirectional, the device that feeds it gets the new form-C string: `DevCfg` is updated (the
// service reads it when the device is next loaded) and, when the string changed and the service's
// command channel accepts a connection within the time-out, the command "C:" + device + ":" +
// string is sent so that the running device takes it at once.

#include "delivery/connection_forms.h"
#include "devices/service_client.h"
#include "transformer/conduit_rec.h"

#include <QString>

namespace ov::delivery {

struct TBidirectionalUpdate
{
    enum class TStatus {
        NotBidirectional, // nothing to do
        NoDevice,         // no device captures into the Transformer's Watched Folder
        Unchanged,        // the device has this string already
        Saved,            // `DevCfg` updated
        Failed,           // `DevCfg` could not be read or written (or the string cannot be formed)
    };
    TStatus Status = TStatus::NotBidirectional;
    int Device = 0;
    QString DeviceName;
    bool Sent = false; // "C:" reached the service

    // A line for the notes (never the connection string); empty when there is nothing to say.
    QString Note() const;
};

TBidirectionalUpdate UpdateBidirectionalDevice(const transformer::TConduitRec& first,
                                               const TLoginValues& values, const TDesktopDatabase& desktop,
                                               const devices::TServiceEndpoint& endpoint,
                                               int connectTimeoutMs = 2000);

} // namespace ov::delivery
