#pragma once
// Protection of the QC database credentials that a Transformer's definition file stores: the
// upload and import passwords and the import options text.
//
// A stored value is the text's bytes (system code page) scrambled with the connection key of its
// own credential set, then written in the obscured password text form (foundation/obscure.h).
//
// The connection key of a set is, with the QC product's local desktop database, that database's
// path without any ":" or "\"; otherwise, with Windows authentication, server + database; otherwise
// account + server + database. Every blank is then removed and the key upper-cased. Its bytes are
// the key in the system code page.
//
// Scrambling walks the key from its last byte backwards, wrapping to the last byte after the first,
// one key byte per text byte; a text byte equal to its key byte stays, every other one is combined
// with the key byte by exclusive-or (so no zero byte ever arises and the obscured form stays
// whole). Scrambling the result again with the same key restores the text. Lengths count modulo
// 256, as the files written by earlier installations were made that way: only the first n mod 256
// bytes of an n-byte text are scrambled, and a key of m bytes acts as its first m mod 256 bytes (a
// key of 256 bytes, like an empty one, changes nothing).
//
// NOTE: this is a stored format that installations share, not encryption. The files that hold such
// values are kept private to the suite (FileAccess::Secret), and the values never go to logs.
//
// The database login code uses the same functions for every credential it saves or reads.

#include <QByteArray>
#include <QString>

namespace ov::transformer {

// One credential set of a Transformer (upload or import).
struct TCredentialSet
{
    QString Account; // `QCHarborID` / `QCHarborIDImport`
    QString Server;
    QString Database;
    bool WindowsAuthentication = false;
};

// The key of a server credential set.
QString ConnectionKey(const TCredentialSet& set);
// The key when the QC product's local desktop database (its file path) is in use.
QString DesktopConnectionKey(const QString& desktopDatabasePath);

// The scrambling above, on bytes; its own inverse.
QByteArray ScrambleBytes(const QByteArray& text, const QByteArray& key);

// The stored form of a clear value: scrambled with the key, then obscured. Empty stays empty.
QString ProtectCredential(const QString& clearText, const QString& connectionKey);
// The clear value of a stored form; empty when the stored text is empty or not a valid obscured
// text.
QString RevealCredential(const QString& storedText, const QString& connectionKey);

} // namespace ov::transformer
