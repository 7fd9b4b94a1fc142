// ovtool verbs on language files: resources template.

#include "programs/ovtool/ovtool.h"

#include "foundation/code_page.h"
#include "foundation/text_keys.h"

#include <cstdio>

namespace ov::tool {
namespace {

using foundation::TextDomain;

// Writes bytes as they are (language files are single-byte text, not UTF-8).
void WriteRaw(Context& ctx, const QByteArray& bytes)
{
    // The text stream is flushed first so that anything already written to it appears before these
    // bytes, and stdout is flushed after so that later stream output follows them.
    ctx.out.flush();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

int ResourcesTemplate(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    const bool dataMonitor = TakeFlag(args, QStringLiteral("--data-monitor"));
    if (!args.isEmpty())
        return UsageError(ctx, QStringLiteral("resources template [--data-monitor]"));
    const TextDomain domain = dataMonitor ? TextDomain::DataMonitor : TextDomain::MainProgram;
    // Any problem with the registered keys is printed and ends the verb with exit 2 before any
    // template text is written.
    const QStringList problems = foundation::TextKeyProblems(domain);
    for (const QString& problem : problems)
        ctx.err << "ovtool: " << problem << '\n';
    if (!problems.isEmpty()) {
        ctx.err.flush();
        return kUsage;
    }

    // The main program's template writes these three keys with fixed English values, so registered
    // keys of the same names are skipped below to avoid duplicates; the data monitor template
    // starts with a [Default] section and skips nothing.
    const QStringList header{QStringLiteral("LANGUAGE_NAME"), QStringLiteral("RESOURCE_PRI_LANGUAGE_ID"),
                             QStringLiteral("RESOURCE_SUB_LANGUAGE_ID")};
    QString text;
    if (dataMonitor)
        text += QStringLiteral("[Default]\r\n");
    else
        text += QStringLiteral(
            "LANGUAGE_NAME=English\r\nRESOURCE_PRI_LANGUAGE_ID=9\r\nRESOURCE_SUB_LANGUAGE_ID=1\r\n");
    for (const foundation::TTextKey& key : foundation::RegisteredTextKeys(domain)) {
        if (!dataMonitor && header.contains(key.Key))
            continue;
        // Each key gives one KEY=Default line, ended by CR LF in both formats.
        text += key.Key + QLatin1Char('=') + key.Default + QStringLiteral("\r\n");
    }
    // The main program's files are in the system code page; the data monitor's are UTF-8.
    WriteRaw(ctx, dataMonitor ? text.toUtf8() : foundation::EncodeSystemCodePage(text));
    return kOk;
}

} // namespace

QList<VerbInfo> ResourcesVerbs()
{
    return {
        {QStringLiteral("resources template"), QStringLiteral("resources template [--data-monitor]"),
         QStringLiteral("prints every text key with its English default, as a language file"),
         ResourcesTemplate},
    };
}

} // namespace ov::tool
