// Feeds arbitrary conditions and messages to the QC condition compiler and evaluator. The input's
// first line is the condition (the stored expression), the rest the message content. Nothing may
// crash or hang; every evaluation gives one of the three results with a fault exactly when it is
// invalid; compiling a compiled expression again changes nothing; and a row key that parses
// writes back as the same text.

#include "devices/qc_condition.h"

#include <cstdint>
#include <cstdlib>

using namespace ov::devices;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

QCResult EvaluateChecked(const TQCCondition& condition, const QByteArray& content)
{
    const QCEvaluation e = condition.Evaluate(content);
    Check(e.Result == QCResult::QC || e.Result == QCResult::NotQC || e.Result == QCResult::Invalid);
    Check(e.Fault.isEmpty() == (e.Result != QCResult::Invalid));
    return e.Result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype newline = bytes.indexOf('\n');
    const QString text = QString::fromUtf8(newline < 0 ? bytes : bytes.left(newline));
    const QByteArray content = newline < 0 ? QByteArray() : bytes.mid(newline + 1);

    const TQCCondition condition = TQCCondition::Create(text);
    if (!condition.IsValid())
        Check(condition.Error().has_value() && !condition.Error()->Message.isEmpty() &&
              condition.Compiled().isEmpty());
    const QCResult result = EvaluateChecked(condition, content);
    if (!condition.IsValid())
        Check(result == QCResult::Invalid);

    // The compiled expression is a fixed point of the compiler.
    if (condition.IsValid() && condition.Compiled().size() <= kQCMaxExpressionLength) {
        const TQCCondition again = TQCCondition::Create(condition.CompiledForDisplay());
        Check(again.IsValid());
        Check(again.Compiled() == condition.Compiled());
        Check(EvaluateChecked(again, content) == result);
    }

    // The same text as the other forms and parts of the language.
    RewriteQCValue(text);
    ParseQCCode(text);
    if (const auto line = ParseQCConditionLineKey(text); line && !line->Code.contains(QLatin1Char(' ')))
        Check(QCConditionLineKey(*line) == text);
    const QList<QCConditionLine> lines = {
        {QStringLiteral("ASTM"), QStringLiteral("O12"), QStringLiteral("is exactly"), QStringLiteral("Q")},
        {QStringLiteral("General"), QString(), QStringLiteral("contains"),
         QString::fromLatin1(content.left(40))},
    };
    if (const auto expanded = ExpandQCConditionSummary(text, lines))
        EvaluateChecked(TQCCondition::Create(*expanded), content);
    return 0;
}
