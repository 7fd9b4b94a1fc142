/*
 * Reads and writes the settings container, which is either a zlib stream or raw bytes.
 * HasZlibHeader decides whether UnpackContainerChecked treats the bytes as a stream. Inflate then
 * expands that stream in bounded chunks, and Deflate produces the stream that writers store.
 */
#include "foundation/zlib_container.h"

#include <zlib.h>

namespace ov::foundation {

std::optional<QByteArray> Inflate(const QByteArray& data, qsizetype maxOutput)
{
    if (data.isEmpty())
        return std::nullopt;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return std::nullopt;
    QByteArray out;
    constexpr int kChunk = 16384;
    char buffer[kChunk];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = kChunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            return std::nullopt;
        }
        const qsizetype produced = kChunk - zs.avail_out;
        // The bound is checked before appending, so out never grows past maxOutput.
        if (out.size() + produced > maxOutput) {
            inflateEnd(&zs);
            return std::nullopt;
        }
        out.append(buffer, produced);
        if (rc == Z_OK && produced == 0 && zs.avail_in == 0) {
            // Input ended before the stream did: a truncated file.
            inflateEnd(&zs);
            return std::nullopt;
        }
    }
    inflateEnd(&zs);
    return out;
}

QByteArray Deflate(const QByteArray& data, int level)
{
    // compressBound gives the worst-case size, so compress2 cannot run out of room; the second
    // resize trims to the length it actually wrote.
    uLongf bound = compressBound(static_cast<uLong>(data.size()));
    QByteArray out;
    out.resize(static_cast<qsizetype>(bound));
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound,
                  reinterpret_cast<const Bytef*>(data.constData()), static_cast<uLong>(data.size()),
                  level) != Z_OK)
        return {};
    out.resize(static_cast<qsizetype>(bound));
    return out;
}

QByteArray UnpackContainer(const QByteArray& data, bool* wasCompressed)
{
    // Any bytes that inflate within kMaxInflatedBytes count as compressed, with no header check
    // first.
    if (auto inflated = Inflate(data)) {
        if (wasCompressed)
            *wasCompressed = true;
        return *inflated;
    }
    if (wasCompressed)
        *wasCompressed = false;
    return data;
}

TUnpackedContainer UnpackContainerChecked(const QByteArray& data, qsizetype maxOutput)
{
    if (!HasZlibHeader(data))
        return {ContainerForm::Plain, data};
    if (auto inflated = Inflate(data, maxOutput))
        return {ContainerForm::Compressed, std::move(*inflated)};
    return {ContainerForm::Damaged, {}};
}

bool HasZlibHeader(const QByteArray& data)
{
    if (data.size() < 2)
        return false;
    const auto cmf = static_cast<unsigned char>(data[0]);
    const auto flg = static_cast<unsigned char>(data[1]);
    constexpr unsigned kPresetDictionary = 0x20;
    // A low nibble of 8 is deflate, and a high nibble of at most 7 means a window of at most 32
    // KiB. The two bytes, read as a big-endian number, must divide by 31: 0x78 0x01 gives 30721 =
    // 31 × 991.
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0 &&
           (flg & kPresetDictionary) == 0;
}

} // namespace ov::foundation
