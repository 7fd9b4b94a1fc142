#pragma once
// Small registries built in a temporary program folder: TXML documents, definition files and
// LKTRANS.INI written as plain text.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace ov::test {

// A TXML document (plain XML, which reads like the compressed form) whose CONFIG root carries
// the given attributes, e.g. {"title", "Chem"}.
inline QByteArray TxmlText(const QList<QPair<QString, QString>>& attributes)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONFIG";
    for (const auto& [name, value] : attributes)
        xml += ' ' + name.toUtf8() + "=\"" + value.toUtf8() + '"';
    return xml + "><_TAB1 tab_name=\"Tab one\"/></CONFIG>\n";
}

// `Home` is a temporary program folder with Write(name, bytes) (TempProgramFolder, UiProgramFolder).
template <class Home>
QString WriteTxml(const Home& home, const QString& name, const QString& title,
                  const QString& version = QStringLiteral("1.0"),
                  const QList<QPair<QString, QString>>& more = {})
{
    QList<QPair<QString, QString>> attributes{{QStringLiteral("title"), title},
                                              {QStringLiteral("version"), version}};
    attributes += more;
    return home.Write(name, TxmlText(attributes));
}

// "[section]" blocks from (section, lines) pairs, CR LF line ends.
inline QByteArray IniText(const QList<QPair<QString, QStringList>>& sections)
{
    QByteArray text;
    for (const auto& [section, lines] : sections) {
        text += '[' + section.toUtf8() + "]\r\n";
        for (const QString& line : lines)
            text += line.toUtf8() + "\r\n";
    }
    return text;
}

} // namespace ov::test
