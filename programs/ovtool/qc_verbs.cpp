// ovtool verbs on QC conditions: qc check, qc eval.
//
// CONDITION is the expanded expression a device stores as `QCCondition`, with control characters
// written by name ("({{<CR>:2}} starts with [[P]])"). `qc check` prints the compiled expression
// (control characters by name again) or the compile error, which says what is wrong and at which
// position, with exit 2. `qc eval` prints "QC", "not QC" or "invalid" for the message content in
// MESSAGE_FILE (records without framing, as the capture path extracts them), the fault of an
// invalid result on standard error, and exits 0 for all three; a file that cannot be read exits 2.

#include "programs/ovtool/ovtool.h"

#include "devices/qc_condition.h"
#include "foundation/file_io.h"

namespace ov::tool {
namespace {

namespace devices = ov::devices;

const char kCheckUsage[] = "qc check CONDITION";
const char kEvalUsage[] = "qc eval CONDITION MESSAGE_FILE";

int QcCheck(const QStringList& args, Context& ctx)
{
    if (args.size() != 1)
        return UsageError(ctx, QLatin1String(kCheckUsage));
    const devices::TQCCondition condition = devices::TQCCondition::Create(args[0]);
    if (!condition.IsValid()) {
        ctx.err << "ovtool: " << condition.Error()->Text() << '\n';
        return kUsage;
    }
    ctx.out << condition.CompiledForDisplay() << '\n';
    return kOk;
}

int QcEval(const QStringList& args, Context& ctx)
{
    if (args.size() != 2)
        return UsageError(ctx, QLatin1String(kEvalUsage));
    const auto content = foundation::ReadWholeFile(args[1]);
    if (!content) {
        ctx.err << "ovtool: " << args[1] << ": cannot be read\n";
        return kUsage;
    }
    const devices::QCEvaluation evaluation = devices::TQCCondition::Create(args[0]).Evaluate(*content);
    ctx.out << devices::QCResultText(evaluation.Result) << '\n';
    if (evaluation.Result == devices::QCResult::Invalid)
        ctx.err << evaluation.Fault << '\n';
    return kOk;
}

} // namespace

QList<VerbInfo> QcVerbs()
{
    return {
        {QStringLiteral("qc check"), QLatin1String(kCheckUsage),
         QStringLiteral("compiles a QC condition and prints the match expression (exit 2 with the error)"),
         &QcCheck},
        {QStringLiteral("qc eval"), QLatin1String(kEvalUsage),
         QStringLiteral("prints QC, not QC or invalid for a message content (exit 0 for all three)"),
         &QcEval},
    };
}

} // namespace ov::tool
