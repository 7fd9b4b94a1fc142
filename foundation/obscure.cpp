/*
 * Converts bytes to and from a text of 32 symbols, five bytes to eight characters with the bits
 * transposed. It also offers a cyclic exclusive-or that walks its key backwards. ObscureText and
 * RevealText wrap the byte forms with the system code page.
 */
#include "foundation/obscure.h"

#include "foundation/code_page.h"

namespace ov::foundation {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// A linear search of the alphabet. Any other character, lower-case letters included, gives -1,
// which makes RevealBytes return empty.
int ValueOf(QChar c)
{
    for (int v = 0; v < 32; ++v) {
        if (c == QLatin1Char(kAlphabet[v]))
            return v;
    }
    return -1;
}

} // namespace

QString ObscureBytes(const QByteArray& bytes)
{
    QString code;
    // Example: a single byte 0x01 becomes one group in which character 0 has value 1 and the other
    // seven have value 0, giving "10000000".
    code.reserve((bytes.size() + 4) / 5 * 8);
    for (qsizetype at = 0; at < bytes.size(); at += 5) {
        unsigned char group[5] = {0, 0, 0, 0, 0};
        for (int i = 0; i < 5 && at + i < bytes.size(); ++i)
            group[i] = static_cast<unsigned char>(bytes[at + i]);
        for (int j = 0; j < 8; ++j) {
            int value = 0;
            for (int i = 0; i < 5; ++i)
                value |= ((group[i] >> j) & 1) << i;
            code += QLatin1Char(kAlphabet[value]);
        }
    }
    return code;
}

QByteArray RevealBytes(const QString& code)
{
    if (code.size() % 8 != 0)
        return {};
    QByteArray bytes;
    for (qsizetype at = 0; at < code.size(); at += 8) {
        unsigned char group[5] = {0, 0, 0, 0, 0};
        for (int j = 0; j < 8; ++j) {
            const int value = ValueOf(code[at + j]);
            if (value < 0)
                return {};
            for (int i = 0; i < 5; ++i)
                group[i] |= static_cast<unsigned char>(((value >> i) & 1) << j);
        }
        for (unsigned char b : group)
            bytes.append(static_cast<char>(b));
    }
    // Cutting at the first zero removes the padding of the last group, and it also ends the result
    // at any zero byte of the original.
    const qsizetype zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

QString ObscureText(const QString& text)
{
    return ObscureBytes(EncodeSystemCodePage(text));
}

QString RevealText(const QString& code)
{
    return DecodeSystemCodePage(RevealBytes(code));
}

QByteArray KeyedXor(const QByteArray& text, const QByteArray& key)
{
    if (key.isEmpty())
        return text;
    QByteArray result = text;
    // With key "ab", the text bytes use key[1], key[0], key[1] and so on.
    qsizetype k = key.size() - 1;
    for (char& byte : result) {
        const char keyByte = key[k];
        if (byte != keyByte)
            byte = static_cast<char>(byte ^ keyByte);
        k = k == 0 ? key.size() - 1 : k - 1;
    }
    return result;
}

} // namespace ov::foundation
