#pragma once
// The "zlib stream or plain text" container of settings files, TXML documents, language files,
// capture files and backups: a zlib stream (RFC 1950) deflated at level 1, or the content itself.

#include <QByteArray>
#include <QString>
#include <optional>

namespace ov::foundation {

// What a reader inflates at most unless it asks for less (TXML documents, language files, run
// logs): a stream that inflates to more is not read, so a small hostile file cannot take the
// memory.
constexpr qsizetype kMaxInflatedBytes = qsizetype(64) << 20;
// Settings files (the stores of ini_manager.h, ini_manager2.h, wide_ini_manager.h) hold tens to
// thousands of lines: a file, or the content of a compressed file, larger than this is not read
// (and so never rewritten).
constexpr qsizetype kMaxSettingsFileBytes = qsizetype(16) << 20;

// Inflated content, or nothing when `data` is not a complete, valid zlib stream. Output beyond
// `maxOutput` bytes counts as a failure, so a hostile stream cannot exhaust memory.
std::optional<QByteArray> Inflate(const QByteArray& data, qsizetype maxOutput = kMaxInflatedBytes);

// A zlib stream of `data` at the given level (1, the fastest, is what every file uses).
QByteArray Deflate(const QByteArray& data, int level = 1);

// The container's content: inflated when the bytes are a zlib stream, else the bytes as they are.
// `wasCompressed` tells which. A damaged stream reads as the bytes themselves (which hold no usable
// text); readers that may rewrite the file use UnpackContainerChecked instead.
QByteArray UnpackContainer(const QByteArray& data, bool* wasCompressed = nullptr);

enum class ContainerForm {
    Plain,      // no zlib header: the bytes are the content
    Compressed, // a zlib stream, inflated
    Damaged,    // a zlib header, but the stream does not inflate completely within the bound
};

struct TUnpackedContainer
{
    ContainerForm Form = ContainerForm::Plain;
    QByteArray Content; // empty when damaged
};

// The container's content, telling a damaged stream (a truncated file, a corrupt body, more than
// `maxOutput` bytes inflated) apart from plain text, so that such a file is never read as text nor
// replaced by what little could be made of it.
TUnpackedContainer UnpackContainerChecked(const QByteArray& data, qsizetype maxOutput = kMaxInflatedBytes);

// True when the first two bytes form a zlib header this suite can inflate: method 8, check bits
// right, no preset dictionary (no file of the suite uses one; a text that begins with "x " or
// "x?" is not taken for a stream).
bool HasZlibHeader(const QByteArray& data);

} // namespace ov::foundation
