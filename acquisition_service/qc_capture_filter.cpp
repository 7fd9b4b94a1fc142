/*
 * Maps a device's QC condition onto a capture decision for each message. Without UseQCCondition
 * the default decision writes the message and logs nothing; otherwise the compiled condition's
 * evaluation picks the write flag, the error flag and the log entry.
 */
#include "acquisition_service/qc_capture_filter.h"

namespace ov::acquisition_service {

using namespace ov::devices;

TQCCaptureFilter::TQCCaptureFilter(const DeviceRecord& record)
    : used_(record.UseQCCondition),
      condition_(used_ ? TQCCondition::Create(record.QCCondition) : TQCCondition())
{
}

QCCaptureDecision TQCCaptureFilter::Check(const QByteArray& content) const
{
    if (!used_)
        return {};
    const QCEvaluation evaluation = condition_.Evaluate(content);
    switch (evaluation.Result) {
    case QCResult::QC:
        return {QCResult::QC, true, false, QStringLiteral("rsMessageWasQC"), {}};
    case QCResult::NotQC:
        return {QCResult::NotQC, false, false, QStringLiteral("rsMessageNotQC"), {}};
    case QCResult::Invalid:
        break;
    }
    // Reached for Invalid: the message is not written, the entry is an error, and the evaluation's
    // fault is carried along without being logged.
    return {QCResult::Invalid, false, true, QStringLiteral("rsInvalidQCCondition"), evaluation.Fault};
}

QCCaptureDecision CheckCaptureQC(const DeviceRecord& record, const QByteArray& content)
{
    return TQCCaptureFilter(record).Check(content);
}

} // namespace ov::acquisition_service
