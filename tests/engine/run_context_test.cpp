/*
 * Checks the run-context helpers: run dates written and read as month/day/year with an optional
 * _HH:mm:ss part, where a run's exchange files lie, and which stage kinds are accepted.
 */
#include "engine/run_context.h"

#include <gtest/gtest.h>

using namespace ov::engine;

TEST(RunContext, RunDatesAsTheDocumentCarriesThem)
{
    const QDateTime t(QDate(2024, 3, 1), QTime(8, 0, 0));
    EXPECT_EQ(FormatRunDate(t, true), QStringLiteral("03/01/2024_08:00:00"));
    EXPECT_EQ(FormatRunDate(t, false), QStringLiteral("03/01/2024"));

    EXPECT_EQ(ParseRunDate(QStringLiteral("03/01/2024_08:00:00")), t);
    // A date without a time takes the time passed as the second argument.
    EXPECT_EQ(ParseRunDate(QStringLiteral("12/31/2024"), QTime(23, 59, 59)),
              QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59)));
    // Rejected forms: year first, month 13, February 30, hour 25, an underscore without a time,
    // and empty text.
    for (const char* bad :
         {"2024-03-01", "13/01/2024", "02/30/2024", "03/01/2024_25:00:00", "03/01/2024_", ""})
        EXPECT_FALSE(ParseRunDate(QString::fromLatin1(bad))) << bad;
}

TEST(RunContext, ExchangePathsFollowLocalLog)
{
    ov::transformer::TConduitRec rec;
    rec.TxmlFile = QStringLiteral("/opt/t/abc.txml");
    rec.OutputPath = QStringLiteral("/data/out");
    TExchangePaths p = ExchangePathsFor(rec, QStringLiteral("/opt/ov"));
    EXPECT_EQ(p.LogPath, QStringLiteral("/data/out/OVTMTemp.log"));
    EXPECT_EQ(p.StopPath, QStringLiteral("/data/out/OVTMTemp.stop"));
    EXPECT_EQ(p.GrabberMarker, QStringLiteral("/opt/ov/check_grabber.tmp"));
    EXPECT_EQ(p.FormatterBatch, QStringLiteral("/opt/ov/start_formatter.bat"));
    rec.LocalLog = true;
    // LocalLog moves the log and stop file beside the TXML file, and the program folder's trailing
    // slash is not doubled.
    p = ExchangePathsFor(rec, QStringLiteral("/opt/ov/"));
    EXPECT_EQ(p.LogPath, QStringLiteral("/opt/t/OVTMTemp.log"));
    EXPECT_EQ(p.StopPath, QStringLiteral("/opt/t/OVTMTemp.stop"));
    EXPECT_EQ(p.FormatterMarker, QStringLiteral("/opt/ov/check_formatter.tmp"));
}

TEST(RunContext, StageKinds)
{
    for (const char* kind : {"EXE", "exe", "DLL", "Dll"})
        EXPECT_TRUE(IsStageKind(QString::fromLatin1(kind))) << kind;
    // Letter case is ignored, but surrounding spaces are not.
    for (const char* kind : {"", "COM", " EXE", "NONE"})
        EXPECT_FALSE(IsStageKind(QString::fromLatin1(kind))) << kind;
}
