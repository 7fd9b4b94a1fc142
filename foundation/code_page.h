#pragma once
// The "system code page" of the single-byte settings and language files.
//
// Files made by Windows installations are Windows-1252 text; files edited on Linux are usually
// UTF-8. Decoding therefore takes UTF-8 when the bytes are valid UTF-8 and hold at least one
// multi-byte sequence (a Windows-1252 text practically never does), else Windows-1252. Encoding
// writes Windows-1252 when every character has a Windows-1252 byte, else UTF-8 without a
// byte-order mark, so no character is ever lost. docs/encoding.md explains the choice.

#include <QByteArray>
#include <QString>

namespace ov::foundation {

// Strict UTF-8 check: true when the bytes form valid UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(const QByteArray& bytes);

// Windows-1252 decoding of every byte (undefined bytes map to the C1 control of the same value).
QString DecodeWindows1252(const QByteArray& bytes);

// Windows-1252 encoding; returns false in `ok` when a character has no Windows-1252 byte
// (it is then written as '?').
QByteArray EncodeWindows1252(const QString& text, bool* ok = nullptr);

// The system code page rules above.
// `wasUtf8` tells whether the UTF-8 reading was taken; `preferUtf8` writes UTF-8 whenever the
// text is not plain ASCII (used to write back a file that was read as UTF-8).
QString DecodeSystemCodePage(const QByteArray& bytes, bool* wasUtf8 = nullptr);
QByteArray EncodeSystemCodePage(const QString& text, bool preferUtf8 = false);

} // namespace ov::foundation
