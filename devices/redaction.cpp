#include "devices/redaction.h"

#include <QRegularExpression>

namespace ov::devices {

QString RedactPasswords(const QString& text)
{
    // Group 1: everything up to and including "=", group 2: the value. One compiled pattern per
    // thread: the device threads log at the same time.
    thread_local const QRegularExpression pattern(
        QStringLiteral(R"(((?:^|;)[^;=]*(?:password|pwd|passwd)\s*=\s*))"
                       R"(("(?:[^"]|"")*"?|'(?:[^']|'')*'?|\{(?:[^}]|\}\})*\}?|[^;]*))"),
        QRegularExpression::CaseInsensitiveOption);
    if (!text.contains(QLatin1String("pw"), Qt::CaseInsensitive) &&
        !text.contains(QLatin1String("passw"), Qt::CaseInsensitive))
        return text;
    QString out;
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).sliced(last, m.capturedStart(2) - last);
        if (m.capturedLength(2) > 0)
            out += QLatin1String("***");
        last = m.capturedEnd(2);
    }
    out += QStringView(text).sliced(last);
    return out;
}

QByteArray RedactPasswords(const QByteArray& text)
{
    const QByteArray lower = text.toLower();
    if (!lower.contains("pw") && !lower.contains("passw"))
        return text;
    // Latin-1 keeps every byte as one character, so the bytes outside the values stay exact.
    return RedactPasswords(QString::fromLatin1(text)).toLatin1();
}

} // namespace ov::devices
