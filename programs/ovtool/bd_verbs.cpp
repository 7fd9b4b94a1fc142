// ovtool verbs of bidirectional answering: a message file answered as a bidirectional device
// answers it, with real imports into the QC database.
//
//   bd process TXML MESSAGE_FILE --connection-stdin [--component LIB] [--frames]
//
// The file's records are split at CR or LF. The component is the one registered for the service
// unless --component names another; the connection string comes on standard input. Prints
// "answer: RECORD" and "capture: RECORD" lines and, with --frames, "frame: FRAME" in character
// names, framed as the service frames it (`TransformerBDFrameForEachRecord`,
// `TransformerBDFrameSize` of [MasterComm]). Exit 0, 1 not ready (the reason on standard error),
// 2 usage.

#include "programs/ovtool/ovtool.h"

#include "acquisition_service/bd_manager.h"
#include "delivery/import_host.h"
#include "devices/char_names.h"
#include "devices/service_settings.h"
#include "foundation/ini_manager2.h"
#include "foundation/program_folder.h"

#include <QFile>
#include <QRegularExpression>

namespace ov::tool {
namespace {

namespace as = ov::acquisition_service;

const QString kProcessUsage =
    QStringLiteral("bd process TXML MESSAGE_FILE --connection-stdin [--component LIB] [--frames]");

void PrintRecords(Context& ctx, const char* label, const QString& text)
{
    for (const QString& record : text.split(QLatin1Char('\r'), Qt::SkipEmptyParts))
        ctx.out << label << ": " << record << '\n';
}

int BdProcess(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    const bool fromStdin = TakeFlag(args, QStringLiteral("--connection-stdin"));
    const bool frames = TakeFlag(args, QStringLiteral("--frames"));
    QString component;
    const qsizetype at = args.indexOf(QStringLiteral("--component"));
    if (at >= 0) {
        if (at + 1 >= args.size())
            return UsageError(ctx, kProcessUsage);
        component = args.takeAt(at + 1);
        args.removeAt(at);
    }
    if (!fromStdin || args.size() != 2)
        return UsageError(ctx, kProcessUsage);
    if (!CheckReadable(ctx, args[0]) || !CheckReadable(ctx, args[1]))
        return kUsage;
    const auto connection = ReadStdinLine();
    if (!connection)
        return UsageError(ctx, kProcessUsage, QStringLiteral("no connection string on standard input"));
    QFile file(args[1]);
    if (!file.open(QIODevice::ReadOnly)) {
        ctx.err << "ovtool: " << args[1] << ": " << file.errorString() << '\n';
        return kUsage;
    }
    const QString content = QString::fromLatin1(file.readAll())
                                .split(QRegularExpression(QStringLiteral("[\r\n]")))
                                .join(QLatin1Char('\r'));

    foundation::TINIManager2 mainSettings(foundation::MainSettingsPath());
    const devices::ServiceSettings settings = devices::ReadServiceSettings(mainSettings);
    as::TBDManager manager(as::TBDOptions{component.isEmpty() ? as::RegisteredImportLibrary() : component,
                                          delivery::ImportHostPath(), settings.ImportTimeOut});
    manager.Create(args[0], *connection);
    if (!manager.Ready()) {
        ctx.err << "ovtool: not ready: " << manager.NotReadyReason();
        if (!manager.ImportReady())
            ctx.err << '-' << manager.LastImportError();
        ctx.err << '\n';
        return kNotFound;
    }
    const as::TBDProcessed processed = manager.Process(content);
    PrintRecords(ctx, "answer", processed.Answer);
    PrintRecords(ctx, "capture", processed.Capture);
    if (frames) {
        for (const QByteArray& frame : as::TBDManager::AnswerFrames(
                 processed.Answer, settings.TransformerBDFrameForEachRecord, settings.TransformerBDFrameSize))
            ctx.out << "frame: " << devices::BytesToCharNames(frame) << '\n';
    }
    return kOk;
}

} // namespace

QList<VerbInfo> BdVerbs()
{
    return {{QStringLiteral("bd process"), kProcessUsage,
             QStringLiteral("answer a message file as a bidirectional device, importing its results"),
             BdProcess}};
}

} // namespace ov::tool
