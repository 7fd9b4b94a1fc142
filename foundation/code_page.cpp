/*
 * Converts between byte strings and QString for a single-byte code page, choosing for each text
 * between UTF-8 and Windows-1252. Decoding runs a strict UTF-8 check and otherwise falls back to
 * the kHigh table for bytes 0x80..0x9F; every other byte maps to the code point of the same value.
 * Encoding reverses that table, then checks that the single-byte result would not be mistaken for
 * UTF-8 when it is read back.
 */
#include "foundation/code_page.h"

#include <array>

namespace ov::foundation {
namespace {

// Unicode values of the bytes 0x80..0x9F in Windows-1252; 0 marks the five undefined bytes,
// which decode to the C1 control of the same value.
constexpr std::array<char16_t, 32> kHigh = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Pure ASCII is identical in both encodings, so this decides whether the UTF-8 test can change the
// outcome at all.
bool ContainsNonAscii(const QByteArray& bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

} // namespace

bool IsValidUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, so starting at 0xC2
        // leaves the two-byte case with no further overlong check. Bytes 0xF5..0xFF and stray
        // continuation bytes fall to the else branch.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the data is invalid.
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            const unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Rejects overlong three- and four-byte forms, values above U+10FFFF and UTF-16
        // surrogates. For example, E0 80 80 builds cp 0 and fails the 0x800 bound.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

QString DecodeWindows1252(const QByteArray& bytes)
{
    QString out;
    // There is exactly one UTF-16 unit per byte, so the output is sized up front and filled by
    // index.
    out.resize(bytes.size());
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Zero table entries fall through to QChar(c), which gives the C1 control of the same
        // value.
        if (c >= 0x80 && c <= 0x9F && kHigh[c - 0x80] != 0)
            d[i] = QChar(kHigh[c - 0x80]);
        else
            d[i] = QChar(c);
    }
    return out;
}

QByteArray EncodeWindows1252(const QString& text, bool* ok)
{
    QByteArray out;
    out.resize(text.size());
    bool all = true;
    // Works on UTF-16 units. A character outside the BMP arrives as two surrogate units, which
    // match neither range nor table, so each becomes '?' and clears all.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        char b = '?';
        // ASCII and 0xA0..0xFF map to the byte of the same value.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            b = static_cast<char>(u);
        } else if (u >= 0x80 && u <= 0x9F) {
            // Only the five undefined bytes round-trip as C1 controls.
            if (kHigh[u - 0x80] == 0)
                b = static_cast<char>(u);
            else
                all = false;
        } else {
            bool found = false;
            // Reverse linear lookup in the table; the matching index k gives the byte 0x80 + k.
            for (std::size_t k = 0; k < kHigh.size(); ++k) {
                if (kHigh[k] == u && u != 0) {
                    b = static_cast<char>(0x80 + k);
                    found = true;
                    break;
                }
            }
            if (!found)
                all = false;
        }
        out[i] = b;
    }
    if (ok)
        *ok = all;
    return out;
}

QString DecodeSystemCodePage(const QByteArray& bytes, bool* wasUtf8)
{
    // Pure ASCII takes the Windows-1252 path, which yields the same text UTF-8 would.
    const bool utf8 = ContainsNonAscii(bytes) && IsValidUtf8(bytes);
    if (wasUtf8)
        *wasUtf8 = utf8;
    return utf8 ? QString::fromUtf8(bytes) : DecodeWindows1252(bytes);
}

QByteArray EncodeSystemCodePage(const QString& text, bool preferUtf8)
{
    if (preferUtf8)
        return text.toUtf8();
    bool ok = true;
    QByteArray single = EncodeWindows1252(text, &ok);
    // Example: "Ã©" encodes to C3 A9, a valid two-byte UTF-8 sequence that would read back as "é",
    // so UTF-8 is written instead.
    if (ok && !(ContainsNonAscii(single) && IsValidUtf8(single)))
        return single;
    // Either a character has no single byte, or the single-byte form would read back as UTF-8:
    // UTF-8 keeps the text exact in both cases.
    return text.toUtf8();
}

} // namespace ov::foundation
