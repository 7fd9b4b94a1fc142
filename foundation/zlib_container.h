#pragma once
// The "zlib stream or plain text" container of settings files, TXML documents, language files,
// capture files and backups: a zlib stream (RFC 1950) deflated at level 1, or the content itself.

#include <QByteArray>
#include <QString>
#include <optional>

namespace ov::foundation {

// Inflated content, or nothing when `data` is not a complete, valid zlib stream. Output beyond
// `maxOutput` bytes counts as a failure, so a hostile stream cannot exhaust memory.
std::optional<QByteArray> Inflate(const QByteArray& data, qsizetype maxOutput = qsizetype(1) << 30);

// A zlib stream of `data` at the given level (1, the fastest, is what every file uses).
QByteArray Deflate(const QByteArray& data, int level = 1);

// The container's content: inflated when the bytes are a zlib stream, else the bytes as they are.
// `wasCompressed` tells which.
QByteArray UnpackContainer(const QByteArray& data, bool* wasCompressed = nullptr);

// True when the first two bytes form a valid zlib header (method 8, check bits right).
bool HasZlibHeader(const QByteArray& data);

} // namespace ov::foundation
