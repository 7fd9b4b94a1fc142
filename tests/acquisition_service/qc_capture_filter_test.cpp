/*
 * Runs a stream of ASTM fixture messages through one TQCCaptureFilter built from a device record's
 * QC condition, and checks each decision. The Write flag decides capture, Entry and Error give the
 * log line, and Result and Fault report how the condition was evaluated. CheckCaptureQC is then
 * called on the same record. It is checked with the condition as set, then cleared, then switched
 * off and finally unparseable.
 */
#include "acquisition_service/qc_capture_filter.h"

#include "devices/device_record.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace ov::acquisition_service;
using namespace ov::devices;
using ov::test::DataPath;
using ov::test::ReadAll;

namespace {

// Loads a capture fixture by name from the astm folder of the test data.
QByteArray Fixture(const char* name)
{
    return ReadAll(DataPath(QStringLiteral("astm/") + QLatin1String(name)));
}

} // namespace

// The decision the capture path takes for each complete message of a device.
TEST(QCCaptureFilterTest, KeepsOnlyQCMessagesOfAMixedStream)
{
    DeviceRecord record;
    record.DeviceName = QStringLiteral("Chem");
    record.UseQCCondition = true;
    // Two alternatives joined by or, so a message passes when either field reference holds its
    // value.
    record.QCCondition = QStringLiteral("({{O12}} is exactly [[Q]]) or ({{Q3.4}} is exactly [[QC]])");
    const TQCCaptureFilter filter(record);
    // Used is true here because UseQCCondition is set; every check in the loop depends on it.
    ASSERT_TRUE(filter.Used());

    const QByteArray qc = Fixture("qc_chemistry.txt");
    const QByteArray patient = Fixture("patient_chemistry.txt");
    const QByteArray query = Fixture("query_qc.txt");
    const QByteArray binary = Fixture("binary.bin");

    QStringList entries;
    QList<QByteArray> written;
    // The order is fixed so the expected entries and written messages below line up index by
    // index; patient and qc come twice to show that one filter answers a repeated message the same
    // way.
    for (const QByteArray& message : {patient, qc, patient, query, binary, qc}) {
        const QCCaptureDecision d = filter.Check(message);
        entries.append((d.Error ? QStringLiteral("error ") : QStringLiteral("info ")) + d.Entry);
        if (d.Write)
            written.append(message);
        // Write must agree with a QC result for every message, and a Fault text appears exactly
        // when the result is Invalid.
        EXPECT_EQ(d.Write, d.Result == QCResult::QC);
        EXPECT_EQ(d.Fault.isEmpty(), d.Result != QCResult::Invalid);
    }
    // The binary fixture is the only error entry: it cannot be evaluated, so it logs
    // rsInvalidQCCondition instead of rsMessageNotQC.
    EXPECT_EQ(
        entries,
        QStringList({QStringLiteral("info rsMessageNotQC"), QStringLiteral("info rsMessageWasQC"),
                     QStringLiteral("info rsMessageNotQC"), QStringLiteral("info rsMessageWasQC"),
                     QStringLiteral("error rsInvalidQCCondition"), QStringLiteral("info rsMessageWasQC")}));
    // Only messages judged QC are kept, in stream order, the query among them.
    EXPECT_EQ(written, QList<QByteArray>({qc, query, qc}));
    EXPECT_EQ(filter.Check(binary).Fault, QStringLiteral("Could not find header line of ASTM message"));
    // The free function gives the same entry as the filter for the same record and message.
    EXPECT_EQ(CheckCaptureQC(record, qc).Entry, QStringLiteral("rsMessageWasQC"));

    // An empty condition captures nothing; a device without a condition captures everything and
    // logs nothing.
    record.QCCondition.clear();
    const QCCaptureDecision none = CheckCaptureQC(record, qc);
    EXPECT_FALSE(none.Write);
    EXPECT_EQ(none.Entry, QStringLiteral("rsMessageNotQC"));
    record.UseQCCondition = false;
    // The unparseable condition is set while the flag is off, to show it is not looked at then.
    record.QCCondition = QStringLiteral("((");
    const QCCaptureDecision off = CheckCaptureQC(record, patient);
    EXPECT_TRUE(off.Write);
    EXPECT_TRUE(off.Entry.isEmpty());

    // A condition that does not compile logs the error entry for every message.
    record.UseQCCondition = true;
    // The same unparseable condition with the flag on again.
    const QCCaptureDecision broken = CheckCaptureQC(record, qc);
    EXPECT_FALSE(broken.Write);
    EXPECT_TRUE(broken.Error);
    EXPECT_EQ(broken.Entry, QStringLiteral("rsInvalidQCCondition"));
}
