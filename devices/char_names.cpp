#include "devices/char_names.h"

#include "foundation/code_page.h"

#include <array>

namespace ov::devices {
namespace {

struct CharName
{
    const char* name;
    char byte;
};

// The replacement order matters only in principle (no name can be formed by an earlier
// replacement), but it is the documented order, so keep it.
const std::array<CharName, 36> kNames = {{
    {"<NUL>", 0},  {"<SOH>", 1},  {"<STX>", 2},  {"<ETX>", 3},  {"<EOT>", 4},  {"<ENQ>", 5},
    {"<ACK>", 6},  {"<BEL>", 7},  {"<BS>", 8},   {"<HT>", 9},   {"<LF>", 10},  {"<NL>", 10},
    {"<VT>", 11},  {"<HM>", 11},  {"<FF>", 12},  {"<CL>", 12},  {"<CR>", 13},  {"<SO>", 14},
    {"<SI>", 15},  {"<DLE>", 16}, {"<DC1>", 17}, {"<DC2>", 18}, {"<DC3>", 19}, {"<DC4>", 20},
    {"<NAK>", 21}, {"<SYN>", 22}, {"<ETB>", 23}, {"<CAN>", 24}, {"<EM>", 25},  {"<SUB>", 26},
    {"<ESC>", 27}, {"<FS>", 28},  {"<GS>", 29},  {"<RS>", 30},  {"<US>", 31},  {"<SP>", 32},
}};

// The first name of each byte 0..32, for the reverse direction.
const std::array<const char*, 33> kPrimary = {
    "<NUL>", "<SOH>", "<STX>", "<ETX>", "<EOT>", "<ENQ>", "<ACK>", "<BEL>", "<BS>",  "<HT>",  "<LF>",
    "<VT>",  "<FF>",  "<CR>",  "<SO>",  "<SI>",  "<DLE>", "<DC1>", "<DC2>", "<DC3>", "<DC4>", "<NAK>",
    "<SYN>", "<ETB>", "<CAN>", "<EM>",  "<SUB>", "<ESC>", "<FS>",  "<GS>",  "<RS>",  "<US>",  "<SP>",
};

QString ReplaceNames(QString text, Qt::CaseSensitivity cs)
{
    for (const CharName& n : kNames) {
        text.replace(QLatin1String(n.name), QString(QChar(n.byte)), cs);
    }
    return text;
}

// Value of a decimal name "<d>", "<dd>" or "<ddd>" (0..255) starting at `pos`, with its length.
bool DecimalNameAt(const QString& text, qsizetype pos, int* value, qsizetype* length)
{
    if (text[pos] != QLatin1Char('<'))
        return false;
    qsizetype i = pos + 1;
    int v = 0;
    while (i < text.size() && i - pos <= 3 && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        v = v * 10 + (text[i].unicode() - '0');
        ++i;
    }
    if (i == pos + 1 || i >= text.size() || text[i] != QLatin1Char('>') || v > 255)
        return false;
    *value = v;
    *length = i + 1 - pos;
    return true;
}

} // namespace

QByteArray CharNamesToBytes(const QString& text)
{
    return foundation::EncodeSystemCodePage(ReplaceNames(text.toUpper(), Qt::CaseSensitive));
}

QByteArray CharNamesToBytesExact(const QString& input)
{
    const QString text = ReplaceNames(input, Qt::CaseInsensitive);
    // Decimal names give bytes directly: through the code page, 128..159 would not survive.
    QList<std::pair<QString, int>> pieces; // text run, then a byte (-1 for none)
    QString run;
    for (qsizetype i = 0; i < text.size();) {
        int value = 0;
        qsizetype length = 0;
        if (DecimalNameAt(text, i, &value, &length)) {
            pieces.append({run, value});
            run.clear();
            i += length;
        } else {
            run += text[i++];
        }
    }
    pieces.append({run, -1});
    bool cp1252 = true;
    for (const auto& piece : pieces) {
        bool ok = true;
        foundation::EncodeWindows1252(piece.first, &ok);
        cp1252 = cp1252 && ok;
    }
    QByteArray out;
    for (const auto& [part, byte] : pieces) {
        out += cp1252 ? foundation::EncodeWindows1252(part) : part.toUtf8();
        if (byte >= 0)
            out += static_cast<char>(byte);
    }
    return out;
}

QString BytesToCharNames(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 32)
            out += QLatin1String(kPrimary[b]);
        else if (b >= 126)
            out += QLatin1Char('<') + QString::number(b) + QLatin1Char('>');
        else
            out += QLatin1Char(c);
    }
    return out;
}

QStringList ControlCharacterNames()
{
    QStringList names;
    for (const char* name : kPrimary)
        names.append(QLatin1String(name));
    return names;
}

} // namespace ov::devices
