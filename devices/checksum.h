#pragma once
// Checksums of instrument frames and blocks.
//
// A device selects one of eight algorithms by index (`CheckSumAlgorithm` of its record); any
// other index, -1 included, means "no checksum": the computed text is empty and every frame
// verifies. Results are texts of decimal digits or upper-case hexadecimal digits, padded on the
// left with "0" to the algorithm's length, because instruments send their checksums as text.
//
//   0 "Add Mod 256"      sum of the bytes mod 256                          hex, 2
//   1 "Add Mod 1000"     sum of the bytes mod 1000                         decimal, 3
//   2 "BN II"            t = sum mod 64; 64 - t when that is above 31,
//                        else 128 - t (always 32..95)                      decimal, 2
//   3 "CRC 16"           poly 0x1021, init 0xFFFF, not reflected,
//                        final XOR 0xFFFF (check value D64E for "123456789") hex, 4
//   4 "IMX"              a = sum mod 256; ((a + (a >> 6 & 3)) mod 64) + 32  decimal, 2
//   5 "Subtract Mod 256" (0 - sum) mod 256                                 hex, 2
//   6 "XOR Each"         XOR of the bytes                                  hex, 2
//   7 "XOR Each or 64"   XOR of the bytes, OR 64                           hex, 2
//
// Verification splits a frame into start (its first startLength characters), end (its last
// endLength characters), the received checksum (the algorithm's length of characters just before
// the end) and the body between start and checksum. It accepts a checksum computed over body and
// end, over start, body and end, or over the body alone, compared character for character (a
// received "0a" does not match "0A"). An ASTM E1381 frame (STX, frame number, text, ETX or ETB,
// two checksum characters, CR LF) with "Add Mod 256", start length 1 and end length 2 matches the
// last form: the sum runs from the frame number through the ETX or ETB. A frame too short to hold
// start, checksum and end fails.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace ov::devices {

inline constexpr int kChecksumAlgorithmCount = 8;
inline constexpr int kAddMod256 = 0;
inline constexpr int kAddMod1000 = 1;

// True for the indexes 0..7.
bool IsChecksumAlgorithm(int index);

// "Add Mod 256" ... "XOR Each or 64"; empty for an index without algorithm.
QString ChecksumAlgorithmName(int index);
// The eight names in index order (the list a device editor offers).
QStringList ChecksumAlgorithmNames();
// The index of an exact name (letter case counts), or nothing.
std::optional<int> ChecksumAlgorithmIndex(const QString& name);

// Characters of the algorithm's text form: 3 for "Add Mod 1000", 4 for "CRC 16", 2 for the
// others, 0 for an index without algorithm.
int ChecksumTextLength(int index);

// The checksum of `bytes` in its text form (ASCII), empty for an index without algorithm.
QByteArray ComputeChecksum(const QByteArray& bytes, int index);

// The verification rule above.
bool VerifyChecksum(const QByteArray& frame, int index, int startLength, int endLength);

// The fixed check of ASTM E1381 frames: the two hexadecimal "Add Mod 256" characters over the
// frame number, the text and the ETX or ETB.
QByteArray AstmFrameChecksum(const QByteArray& frameNumberThroughEtx);

} // namespace ov::devices
