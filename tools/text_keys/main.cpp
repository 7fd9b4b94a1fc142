// ovtextkeys: the translators' template, every registered text key with its English default as a
// language file.
//
//   ovtextkeys [--data-monitor]
//
// Built for translators and for the check that the shipped English file is complete; it links the
// object files of every library that registers texts, windows included, so that it sees every
// registration. The programs themselves link only what they use.

#include "foundation/code_page.h"
#include "foundation/text_keys.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using ov::foundation::TextDomain;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const bool dataMonitor = args.removeAll(QStringLiteral("--data-monitor")) > 0;
    if (!args.isEmpty()) {
        std::fputs("usage: ovtextkeys [--data-monitor]\n", stderr);
        return 2;
    }
    const TextDomain domain = dataMonitor ? TextDomain::DataMonitor : TextDomain::MainProgram;
    const QStringList problems = ov::foundation::TextKeyProblems(domain);
    for (const QString& problem : problems)
        std::fprintf(stderr, "ovtextkeys: %s\n", qPrintable(problem));
    if (!problems.isEmpty())
        return 2;

    const QStringList header{QStringLiteral("LANGUAGE_NAME"), QStringLiteral("RESOURCE_PRI_LANGUAGE_ID"),
                             QStringLiteral("RESOURCE_SUB_LANGUAGE_ID")};
    QString text;
    if (dataMonitor)
        text += QStringLiteral("[Default]\r\n");
    else
        text += QStringLiteral(
            "LANGUAGE_NAME=English\r\nRESOURCE_PRI_LANGUAGE_ID=9\r\nRESOURCE_SUB_LANGUAGE_ID=1\r\n");
    for (const ov::foundation::TTextKey& key : ov::foundation::RegisteredTextKeys(domain)) {
        if (!dataMonitor && header.contains(key.Key))
            continue;
        text += key.Key + QLatin1Char('=') + key.Default + QStringLiteral("\r\n");
    }
    // The main program's files are in the system code page; the data monitor's are UTF-8.
    const QByteArray bytes = dataMonitor ? text.toUtf8() : ov::foundation::EncodeSystemCodePage(text);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
