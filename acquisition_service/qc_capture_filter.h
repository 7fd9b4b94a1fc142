#pragma once
// The capture filter: applies a device's QC condition to each complete message before it is
// written.

#include "devices/device_record.h"
#include "devices/qc_condition.h"

#include <QByteArray>
#include <QString>

namespace ov::acquisition_service {

// The capture path's use of a device's condition. Create one per device when the device starts;
// for each complete message the capture code calls Check with the message content (framing,
// frame numbers, checksums and end characters removed) and then:
//   - writes the device log entry: Error ? log error : log info, with the text Entry (a
//     localisation key without parameters);
//   - writes the capture only when Write is true.
// A device without `UseQCCondition` writes every message and logs nothing.
struct QCCaptureDecision
{
    devices::QCResult Result = devices::QCResult::QC;
    bool Write = true;
    bool Error = false; // "rsInvalidQCCondition" is an error entry; the other two are info
    QString Entry;      // "rsMessageWasQC", "rsMessageNotQC", "rsInvalidQCCondition", or empty
    QString Fault;      // diagnosis of an invalid result; not logged
};

class TQCCaptureFilter
{
public:
    // Takes `UseQCCondition` and `QCCondition` of the record and compiles the condition once.
    explicit TQCCaptureFilter(const devices::DeviceRecord& record);
    bool Used() const { return used_; }
    const devices::TQCCondition& Condition() const { return condition_; }
    QCCaptureDecision Check(const QByteArray& content) const;

private:
    bool used_ = false;
    devices::TQCCondition condition_;
};

// The same for one message, compiling the record's condition on every call.
QCCaptureDecision CheckCaptureQC(const devices::DeviceRecord& record, const QByteArray& content);

} // namespace ov::acquisition_service
