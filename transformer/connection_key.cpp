/*
 * Builds the connection keys and converts credential text to and from its stored form.
 * ProtectCredential encodes the text in the system code page, scrambles it with the key's bytes
 * and obscures the result. RevealCredential undoes the obscuring, scrambles again with the same
 * key and decodes.
 */
#include "transformer/connection_key.h"

#include "foundation/code_page.h"
#include "foundation/obscure.h"

namespace ov::transformer {
namespace {

// Only the space character is removed, then letters are upper-cased: "my server" becomes
// "MYSERVER".
QString Normalise(QString key)
{
    key.remove(QLatin1Char(' '));
    return key.toUpper();
}

} // namespace

QString ConnectionKey(const TCredentialSet& set)
{
    if (set.WindowsAuthentication)
        return Normalise(set.Server + set.Database);
    return Normalise(set.Account + set.Server + set.Database);
}

QString DesktopConnectionKey(const QString& desktopDatabasePath)
{
    QString key = desktopDatabasePath;
    // Example: "C:\Data\qc.mdb" loses ':' and '\' and then becomes "CDATAQC.MDB".
    key.remove(QLatin1Char(':'));
    key.remove(QLatin1Char('\\'));
    return Normalise(key);
}

QByteArray ScrambleBytes(const QByteArray& text, const QByteArray& key)
{
    const qsizetype keyLength = key.size() % 256;
    const qsizetype textLength = text.size() % 256;
    if (keyLength == 0)
        return text;
    QByteArray result = text;
    // k starts at the last key byte that counts and steps back, wrapping to it again. With key
    // "AB", text bytes 0, 1 and 2 meet 'B', 'A' and 'B'.
    qsizetype k = keyLength - 1;
    for (qsizetype i = 0; i < textLength; ++i) {
        const char keyByte = key[k];
        if (result[i] != keyByte)
            result[i] = static_cast<char>(result[i] ^ keyByte);
        k = k == 0 ? keyLength - 1 : k - 1;
    }
    return result;
}

QString ProtectCredential(const QString& clearText, const QString& connectionKey)
{
    if (clearText.isEmpty())
        return {};
    const QByteArray key = foundation::EncodeSystemCodePage(connectionKey);
    return foundation::ObscureBytes(ScrambleBytes(foundation::EncodeSystemCodePage(clearText), key));
}

QString RevealCredential(const QString& storedText, const QString& connectionKey)
{
    // Surrounding blanks of the stored text are ignored. Text that reveals no bytes gives an empty
    // result without touching the key.
    const QByteArray bytes = foundation::RevealBytes(storedText.trimmed());
    if (bytes.isEmpty())
        return {};
    const QByteArray key = foundation::EncodeSystemCodePage(connectionKey);
    return foundation::DecodeSystemCodePage(ScrambleBytes(bytes, key));
}

} // namespace ov::transformer
