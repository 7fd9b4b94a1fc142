// Feeds arbitrary bytes to the device-record readers, the character-name conversions, the reply
// parsers and the checksum verification: none may crash, and the diagnostic form of any bytes
// without "<" must convert back to the same bytes.

#include "devices/char_names.h"
#include "devices/checksum.h"
#include "devices/device_record.h"
#include "devices/device_replies.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace ov::devices;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // Character names, both directions.
    const QString latin = QString::fromLatin1(bytes);
    CharNamesToBytes(latin);
    CharNamesToBytes(QString::fromUtf8(bytes));
    CharNamesToBytesExact(QString::fromUtf8(bytes));
    if (!bytes.contains('<') && CharNamesToBytesExact(BytesToCharNames(bytes)) != bytes)
        std::abort();

    // The device records, as the service and as the manager read them, and the replies built
    // from them.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DevCfg"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(bytes);
    }
    // A damaged compressed table is an empty table, never the bytes read as text.
    if (CheckDevCfg(path) == DevCfgState::Damaged &&
        (!ReadServiceDevices(path).isEmpty() || !ReadManagerDevices(path, 8).isEmpty()))
        std::abort();
    QList<DeviceInformation> information;
    QList<DeviceStatus> status;
    for (const DeviceRecord& r : ReadServiceDevices(path)) {
        information.append(InformationFromRecord(r, true));
        status.append(DeviceStatus::NotRunning(r.Number));
    }
    ReadManagerDevices(path, 8);
    // A name holding the text that opens the next field (";DT:") makes a reply that does not
    // parse back: only freedom from crashes is asked of that direction.
    ParseInformationReply(BuildInformationReply(information));
    if (!ParseStatusReply(BuildStatusReply(status)))
        std::abort();

    // The reply parsers on raw input.
    ParseStatusReply(bytes);
    ParseInformationReply(bytes);

    // Checksums over the input as a frame.
    for (int index = -1; index <= kChecksumAlgorithmCount; ++index) {
        ComputeChecksum(bytes, index);
        VerifyChecksum(bytes, index, size % 3, size % 4);
    }
    return 0;
}
