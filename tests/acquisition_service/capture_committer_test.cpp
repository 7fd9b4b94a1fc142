// The capture committer shared by the devices: captures of several devices committed together, in
// the order each device handed them over, with their capture records in the journal slots before
// the rename and the slots released only once the captures are durable; a failing destination
// spooled, a capture that can be neither written nor spooled keeping its slot.

#include "acquisition_service/capture_committer.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

using namespace ov::acquisition_service;

namespace {

const QDateTime kWhen(QDate(2026, 3, 4), QTime(5, 6, 7, 89));

QByteArray Message(const QByteArray& text)
{
    return "\x02"
           "1" +
           text + "\x03XX\r\n\x04";
}

// One device's side: its writer, journal and queue.
struct Device
{
    Device(TCaptureCommitter& committer, const QString& root, const QString& name, const QString& destination,
           const QString& spool = {})
        : writer(destination, name, false, false, spool.isEmpty() ? root + "/" + name + "/spool" : spool),
          journal(root + "/" + name + "/journal", 4), queue(committer.Open([this] { ++wakes; }))
    {
    }
    // Journals a message, seals its slot and hands its capture over; the slot.
    int HandOver(const QByteArray& message)
    {
        EXPECT_TRUE(journal.Append(message));
        const int slot = journal.Seal();
        queue->Submit({writer.Prepare(message, kWhen), journal.SlotPath(slot)});
        return slot;
    }
    QList<TCaptureCommitter::Result> WaitResults()
    {
        QList<TCaptureCommitter::Result> results;
        while (queue->Pending() > 0) {
            queue->WaitForResult();
            results += queue->Take();
        }
        return results;
    }

    TCaptureWriter writer;
    TCaptureJournal journal;
    std::atomic<int> wakes{0};
    std::shared_ptr<TCaptureCommitter::Queue> queue;
};

} // namespace

TEST(CaptureCommitterTest, CapturesOfSeveralDevicesAreCommittedInOrderAndReleasedWhenDurable)
{
    QTemporaryDir dir;
    const QString destination = dir.filePath("capture");
    QDir().mkpath(destination);
    TCaptureCommitter committer;
    Device a(committer, dir.path(), "A", destination);
    Device b(committer, dir.path(), "B", destination);
    QList<int> slotsOfA;
    for (const char* text : {"a1", "a2", "a3"})
        slotsOfA << a.HandOver(Message(text));
    const int slotOfB = b.HandOver(Message("b1"));

    const QList<TCaptureCommitter::Result> resultsOfA = a.WaitResults();
    const QList<TCaptureCommitter::Result> resultsOfB = b.WaitResults();
    ASSERT_EQ(resultsOfA.size(), 3);
    ASSERT_EQ(resultsOfB.size(), 1);
    EXPECT_GE(a.wakes.load(), 1);
    // In the order handed over: the names of one millisecond take their suffixes in that order.
    const QStringList names{"A_20260304050607089.txt", "A_20260304050607089-1.txt",
                            "A_20260304050607089-2.txt"};
    for (qsizetype i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TCaptureCommitter::Result& r = resultsOfA[i];
        EXPECT_TRUE(r.Write.Written);
        EXPECT_TRUE(r.JournalReleased);
        EXPECT_EQ(r.Write.Path, QDir(destination).filePath(names[i]));
        EXPECT_EQ(ov::test::ReadAll(r.Write.Path), Message(QByteArrayList{"a1", "a2", "a3"}[i]));
        // The slot names the capture (recorded before the rename) and is settled.
        const QByteArray slot = ov::test::ReadAll(a.journal.SlotPath(slotsOfA[int(i)]));
        EXPECT_TRUE(slot.contains(QFile::encodeName(r.Write.Path)));
        EXPECT_TRUE(JournalUnsettled(slot).isEmpty());
    }
    EXPECT_TRUE(resultsOfB[0].Write.Written && resultsOfB[0].JournalReleased);
    EXPECT_TRUE(JournalUnsettled(ov::test::ReadAll(b.journal.SlotPath(slotOfB))).isEmpty());
    // Nothing hidden is left, nothing is pending.
    EXPECT_EQ(QDir(destination).entryList(QDir::Files | QDir::Hidden).size(), 4);
    EXPECT_EQ(a.queue->PendingBytes(), 0);
}

TEST(CaptureCommitterTest, AMissingDestinationIsSpooledAndWhatCannotBeKeptStaysJournalled)
{
    QTemporaryDir dir;
    TCaptureCommitter committer;
    // No destination: spooled, and the slot released.
    Device spooled(committer, dir.path(), "S", dir.filePath("missing"));
    const int spooledSlot = spooled.HandOver(Message("s1"));
    const QList<TCaptureCommitter::Result> first = spooled.WaitResults();
    ASSERT_EQ(first.size(), 1);
    EXPECT_FALSE(first[0].Write.Written);
    EXPECT_TRUE(first[0].Write.Spooled);
    EXPECT_TRUE(first[0].JournalReleased);
    EXPECT_EQ(ov::test::ReadAll(first[0].Write.Path), Message("s1"));
    EXPECT_TRUE(JournalUnsettled(ov::test::ReadAll(spooled.journal.SlotPath(spooledSlot))).isEmpty());

    // Neither the destination nor the spool can be written (the spool's parent is a file): the
    // message stays in its slot for the next start.
    const QString blocker = dir.filePath("blocker");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    Device kept(committer, dir.path(), "K", dir.filePath("missing"), blocker + "/spool");
    const QByteArray message = Message("k1");
    const int keptSlot = kept.HandOver(message);
    const QList<TCaptureCommitter::Result> second = kept.WaitResults();
    ASSERT_EQ(second.size(), 1);
    EXPECT_FALSE(second[0].Write.Written || second[0].Write.Spooled);
    EXPECT_FALSE(second[0].Write.Error.isEmpty());
    EXPECT_FALSE(second[0].JournalReleased);
    EXPECT_EQ(JournalUnsettled(ov::test::ReadAll(kept.journal.SlotPath(keptSlot))), message);
    EXPECT_TRUE(QFileInfo(blocker).isFile());
}
