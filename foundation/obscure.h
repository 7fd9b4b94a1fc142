#pragma once
// The obscured form of passwords in settings and backup files, and the keyed exclusive-or that
// some callers apply first.
//
// ObscureText takes the text's bytes (system code page) in groups of five, the last group padded
// with zero bytes. Each group becomes eight characters: character j carries bit j of each of the
// five bytes, byte i giving bit i of the character's value (0..31). Values are written with the
// alphabet "0123456789ABCDEFGHJKMNPQRSTVWXYZ" (digits and capitals without I, L, O and U, which
// are easily misread). Eight characters per started five bytes: a six-byte text gives sixteen.
//
// NOTE: this is an encoding, not protection. Files that hold it are kept private to the suite
// (FileAccess::Secret in file_io.h).

#include <QByteArray>
#include <QString>

namespace ov::foundation {

QString ObscureBytes(const QByteArray& bytes);
// The bytes up to the first zero byte; empty when the code's length is not a multiple of eight or
// it holds a character outside the alphabet.
QByteArray RevealBytes(const QString& code);

QString ObscureText(const QString& text);
QString RevealText(const QString& code);

// Each byte combined by exclusive-or with a key byte, the key used from its last byte backwards
// and cyclically; a byte equal to its key byte stays as it is, so that no zero byte arises.
// Applying it twice with the same key gives the original. An empty key changes nothing.
QByteArray KeyedXor(const QByteArray& text, const QByteArray& key);

} // namespace ov::foundation
