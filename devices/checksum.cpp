/*
 * Computes and checks the frame checksums of the named algorithms, selected by their index in
 * kNames. ComputeChecksum gives each result as fixed-width text (hex or decimal digits), and
 * ChecksumTextLength gives that width. VerifyChecksum splits a frame into start, body, checksum
 * and end, and accepts any one of three coverages. For the bytes "AB", Add Mod 256 gives "83" and
 * XOR Each gives "03".
 */
#include "devices/checksum.h"

#include <array>

namespace ov::devices {
namespace {

const std::array<const char*, kChecksumAlgorithmCount> kNames = {
    "Add Mod 256", "Add Mod 1000", "BN II", "CRC 16", "IMX", "Subtract Mod 256", "XOR Each", "XOR Each or 64",
};

unsigned Sum(const QByteArray& bytes)
{
    // Every algorithm reduces the sum modulo 1000, 256 or 64; all three divide 64000, so the sum
    // is kept modulo 64000 and never overflows, whatever the length.
    unsigned sum = 0;
    for (char c : bytes)
        sum = (sum + static_cast<unsigned char>(c)) % 64000;
    return sum;
}

unsigned Xor(const QByteArray& bytes)
{
    unsigned x = 0;
    for (char c : bytes)
        x ^= static_cast<unsigned char>(c);
    return x;
}

// Processes the bytes most significant bit first with polynomial 0x1021, starting at 0xFFFF and
// inverting the result; masking after each byte keeps the value to 16 bits.
unsigned Crc16Genibus(const QByteArray& bytes)
{
    unsigned crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= static_cast<unsigned>(static_cast<unsigned char>(c)) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        crc &= 0xFFFF;
    }
    return crc ^ 0xFFFF;
}

QByteArray Hex(unsigned value, int width)
{
    // Upper-case hex, zero-padded on the left; every value passed in already fits the width.
    return QByteArray::number(value, 16).toUpper().rightJustified(width, '0');
}

QByteArray Decimal(unsigned value, int width)
{
    return QByteArray::number(value).rightJustified(width, '0');
}

} // namespace

bool IsChecksumAlgorithm(int index)
{
    return index >= 0 && index < kChecksumAlgorithmCount;
}

QString ChecksumAlgorithmName(int index)
{
    return IsChecksumAlgorithm(index) ? QString::fromLatin1(kNames[index]) : QString();
}

QStringList ChecksumAlgorithmNames()
{
    QStringList names;
    for (const char* name : kNames)
        names.append(QString::fromLatin1(name));
    return names;
}

std::optional<int> ChecksumAlgorithmIndex(const QString& name)
{
    for (int i = 0; i < kChecksumAlgorithmCount; ++i) {
        if (name == QLatin1String(kNames[i]))
            return i;
    }
    return std::nullopt;
}

// Index 1 gives three decimal digits and index 3 gives four hex digits; any other valid index
// gives two, and an invalid one gives 0.
int ChecksumTextLength(int index)
{
    switch (index) {
    case 1:
        return 3;
    case 3:
        return 4;
    default:
        return IsChecksumAlgorithm(index) ? 2 : 0;
    }
}

QByteArray ComputeChecksum(const QByteArray& bytes, int index)
{
    switch (index) {
    case 0:
        return Hex(Sum(bytes) % 256, 2);
    case 1:
        return Decimal(Sum(bytes) % 1000, 3);
    case 2: {
        const unsigned t = Sum(bytes) % 64;
        // Results at or below 31 are raised by 64: a sum of 131 gives t=3 and "61", while t=40
        // gives 128-40, so "88".
        return Decimal(64 - t > 31 ? 64 - t : 128 - t, 2);
    }
    case 3:
        return Hex(Crc16Genibus(bytes), 4);
    case 4: {
        const unsigned a = Sum(bytes) % 256;
        // For a sum of 131: a=131, its top two bits give 2, (133 % 64)+32 is 37, so the result is
        // "37".
        return Decimal(((a + ((a >> 6) & 3)) % 64) + 32, 2);
    }
    case 5:
        // Two's complement of the sum: 131 gives 125, written "7D"; a sum of 0 gives "00" because
        // of the outer modulo.
        return Hex((256 - Sum(bytes) % 256) % 256, 2);
    case 6:
        return Hex(Xor(bytes), 2);
    case 7:
        return Hex(Xor(bytes) | 64, 2);
    default:
        return {};
    }
}

bool VerifyChecksum(const QByteArray& frame, int index, int startLength, int endLength)
{
    // An invalid index means no checksum, so every frame passes.
    if (!IsChecksumAlgorithm(index))
        return true;
    const qsizetype c = ChecksumTextLength(index);
    if (startLength < 0 || endLength < 0 || frame.size() < startLength + c + endLength)
        return false;
    const QByteArray start = frame.left(startLength);
    const QByteArray end = frame.right(endLength);
    // With startLength 1, endLength 1, c=2 and 10 bytes, the body is bytes 1..6 and the checksum
    // is bytes 7..8.
    const QByteArray body = frame.mid(startLength, frame.size() - startLength - endLength - c);
    const QByteArray received = frame.mid(frame.size() - endLength - c, c);
    // Accepts a checksum over body plus end, over the whole frame without the checksum, or over
    // the body alone.
    return received == ComputeChecksum(body + end, index) ||
           received == ComputeChecksum(start + body + end, index) || received == ComputeChecksum(body, index);
}

QByteArray AstmFrameChecksum(const QByteArray& frameNumberThroughEtx)
{
    return ComputeChecksum(frameNumberThroughEtx, kAddMod256);
}

} // namespace ov::devices
