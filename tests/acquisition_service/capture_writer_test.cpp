// Capture files: names with same-stamp suffixes, diagnostic and compressed content, durable writes
// that never replace a file, the spool for a destination that cannot be written (missing, or a
// full file system), the journal.

#include "acquisition_service/capture_writer.h"
#include "foundation/zlib_container.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace ov::acquisition_service;

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList AllEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

const QDateTime kWhen(QDate(2026, 3, 4), QTime(5, 6, 7, 89));

// A tiny tmpfs mounted for the test (root only), unmounted at the end.
class TinyFileSystem
{
public:
    TinyFileSystem()
    {
        if (::geteuid() == 0)
            mounted_ =
                ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0, "size=16k") == 0;
    }
    ~TinyFileSystem()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    QString Path() const { return dir_.path(); }
    // Writes a file until the file system is full.
    void Fill(const QString& path) const
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(1024, 'x');
        while (f.write(block) == block.size()) {
        }
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

} // namespace

TEST(CaptureWriterTest, SameMillisecondNamesTakeSuffixesAndCounterRestarts)
{
    QTemporaryDir dir;
    TCaptureWriter writer(dir.path(), QStringLiteral("An/1"), false, false, {});
    EXPECT_EQ(writer.Write("a", kWhen).Path, dir.filePath("An_1_20260304050607089.txt"));
    EXPECT_EQ(writer.Write("b", kWhen).Path, dir.filePath("An_1_20260304050607089-1.txt"));
    EXPECT_EQ(writer.Write("c", kWhen).Path, dir.filePath("An_1_20260304050607089-2.txt"));
    EXPECT_EQ(writer.Write("d", kWhen.addMSecs(1)).Path, dir.filePath("An_1_20260304050607090.txt"));
    EXPECT_EQ(ReadFile(dir.filePath("An_1_20260304050607089-1.txt")), "b");
    // No hidden temporary file is left behind.
    EXPECT_EQ(AllEntries(dir.path()).size(), 4);
}

TEST(CaptureWriterTest, ExistingFileIsNeverReplaced)
{
    QTemporaryDir dir;
    QFile existing(dir.filePath("Dev_20260304050607089.txt"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep");
    existing.close();
    TCaptureWriter writer(dir.path(), QStringLiteral("Dev"), false, false, {});
    const CaptureWriteResult result = writer.Write("new", kWhen);
    ASSERT_TRUE(result.Written);
    EXPECT_EQ(result.Path, dir.filePath("Dev_20260304050607089-1.txt"));
    EXPECT_EQ(ReadFile(existing.fileName()), "keep");
    // The next capture in the same millisecond takes the next free suffix.
    EXPECT_EQ(writer.Write("x", kWhen).Path, dir.filePath("Dev_20260304050607089-2.txt"));
}

TEST(CaptureWriterTest, DiagnosticAndCompressedContent)
{
    QTemporaryDir dir;
    TCaptureWriter diag(dir.path(), QStringLiteral("D"), true, false, {});
    EXPECT_EQ(ReadFile(diag.Write(QByteArray("\x02"
                                             "1H ~\xff",
                                             6),
                                  kWhen)
                           .Path),
              "<STX>1H<SP><126><255>");

    TCaptureWriter packed(dir.path(), QStringLiteral("P"), false, true, {});
    const QByteArray stored = ReadFile(packed.Write("1H|\\^&\r", kWhen).Path);
    bool wasCompressed = false;
    EXPECT_EQ(ov::foundation::UnpackContainer(stored, &wasCompressed), "1H|\\^&\r\r\nLKEncSrcCapture");
    EXPECT_TRUE(wasCompressed);
}

TEST(CaptureWriterTest, UnwritableDestinationGoesToSpoolAndIsDeliveredLater)
{
    QTemporaryDir dir;
    const QString dest = dir.filePath("missing");
    const QString spool = dir.filePath("logs/1/spool");
    TCaptureWriter writer(dest, QStringLiteral("Dev"), false, false, spool);
    const CaptureWriteResult first = writer.Write("one", kWhen);
    const CaptureWriteResult second = writer.Write("two", kWhen);
    EXPECT_FALSE(first.Written);
    EXPECT_TRUE(first.Spooled);
    EXPECT_FALSE(first.Error.isEmpty());
    EXPECT_TRUE(second.Spooled);
    EXPECT_EQ(writer.SpoolCount(), 2);
    EXPECT_EQ(writer.RetrySpool(), 0); // still missing

    ASSERT_TRUE(QDir().mkpath(dest));
    QStringList delivered;
    EXPECT_EQ(writer.RetrySpool(&delivered), 2);
    EXPECT_EQ(writer.SpoolCount(), 0);
    ASSERT_EQ(delivered.size(), 2);
    EXPECT_EQ(ReadFile(dest + "/Dev_20260304050607089.txt"), "one");
    EXPECT_EQ(ReadFile(dest + "/Dev_20260304050607089-1.txt"), "two");
}

TEST(CaptureWriterTest, FullFileSystemSpoolsTheCaptureAndDeliversItOnceThereIsRoom)
{
    TinyFileSystem disk;
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    QTemporaryDir logs;
    const QString spool = logs.filePath("1/spool");
    TCaptureWriter writer(disk.Path(), "Dev", false, false, spool);
    disk.Fill(disk.Path() + "/.filler");
    const QByteArray message = "\x02"
                               "1H|\\^&\r\x03"
                               "00\r\n";
    const CaptureWriteResult full = writer.Write(message, kWhen);
    EXPECT_FALSE(full.Written);
    EXPECT_TRUE(full.Spooled);
    EXPECT_FALSE(full.Error.isEmpty());
    EXPECT_EQ(AllEntries(disk.Path()), QStringList({".filler"})); // no partial capture left
    EXPECT_EQ(writer.RetrySpool(), 0);                            // still full: kept
    EXPECT_EQ(writer.SpoolCount(), 1);

    QFile::remove(disk.Path() + "/.filler");
    QStringList delivered;
    EXPECT_EQ(writer.RetrySpool(&delivered), 1);
    EXPECT_EQ(delivered, QStringList({disk.Path() + "/Dev_20260304050607089.txt"}));
    EXPECT_EQ(ReadFile(delivered.value(0)), message);
    EXPECT_EQ(writer.SpoolCount(), 0);
}

TEST(CaptureWriterTest, ReadOnlyFolderFailsWithoutLeavingFiles)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    QString error;
    EXPECT_TRUE(WriteFileDurablyNoReplace(dir.path(), "a.txt", "x", &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(AllEntries(dir.path()).isEmpty());
}

TEST(CaptureWriterTest, JournalKeepsSealedMessagesUntilReleasedAndRecoversThemInOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("1/journal");
    const QByteArray first = "\x02"
                             "1H|\r\x17"
                             "AB\r\n";
    const QByteArray second = "\x02"
                              "2L|1\r\x03"
                              "CD\r\n";
    {
        TCaptureJournal journal(path, 2);
        EXPECT_EQ(journal.Seal(), -1); // nothing journalled
        EXPECT_TRUE(journal.Append(first));
        EXPECT_TRUE(journal.Append(second));
        EXPECT_EQ(journal.Contents(), first + second);
        EXPECT_EQ(journal.Seal(), 0);
        EXPECT_TRUE(journal.HasFreeSlot());
        EXPECT_TRUE(journal.Contents().isEmpty());
        EXPECT_TRUE(journal.Append(second));
        EXPECT_EQ(journal.Seal(), 1);
        EXPECT_FALSE(journal.HasFreeSlot()); // both wait for their captures
        // The service stops here before the captures are durable: both messages are kept.
    }
    TCaptureJournal reopened(path, 2);
    EXPECT_EQ(reopened.Recovered(), QList<QByteArray>({first + second, second}));
    EXPECT_TRUE(reopened.ClearAll());
    EXPECT_TRUE(reopened.Recovered().isEmpty());

    EXPECT_TRUE(reopened.Append(first));
    const int sealed = reopened.Seal();
    EXPECT_TRUE(reopened.Append(second));
    EXPECT_TRUE(reopened.Release(sealed)); // that capture is durable; the open message stays
    EXPECT_FALSE(reopened.Release(sealed));
    EXPECT_EQ(reopened.Recovered(), QList<QByteArray>({second}));
}

// An append that cannot be made whole fails whole: nothing of a short write on a full disk stays
// (the frame sent again is not joined to a cut copy of itself), and with every slot sealed
// nothing is written into a message that waits for its capture.
TEST(CaptureWriterTest, JournalAppendFailsWholeOnAFullDiskAndWhenEverySlotIsSealed)
{
    const QByteArray frame = "\x02"
                             "1H|\r\x03"
                             "AB\r\n";
    QTemporaryDir dir;
    const QString path = dir.filePath("1/journal");
    TCaptureJournal journal(path, 2);
    EXPECT_TRUE(journal.Append(frame));
    EXPECT_EQ(journal.Seal(), 0);
    EXPECT_TRUE(journal.Append(frame + frame));
    EXPECT_EQ(journal.Seal(), 1);
    EXPECT_FALSE(journal.HasFreeSlot());
    EXPECT_FALSE(journal.Append(frame));
    EXPECT_TRUE(journal.Clear());
    EXPECT_EQ(ReadFile(path), frame);
    EXPECT_EQ(ReadFile(path + ".1"), frame + frame);
    EXPECT_TRUE(journal.Release(0)); // that capture is durable: its slot takes the next message
    EXPECT_TRUE(journal.HasFreeSlot());
    EXPECT_TRUE(journal.Append(frame));
    EXPECT_EQ(journal.Contents(), frame);
    EXPECT_EQ(ReadFile(path + ".1"), frame + frame);

    TinyFileSystem disk;
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const QString full = disk.Path() + "/journal";
    TCaptureJournal onDisk(full, 2);
    EXPECT_TRUE(onDisk.Append(frame));
    disk.Fill(disk.Path() + "/.filler");
    EXPECT_FALSE(onDisk.Append(QByteArray(64 * 1024, 'x')));
    EXPECT_EQ(ReadFile(full), frame);
    QFile::remove(disk.Path() + "/.filler");
    EXPECT_TRUE(onDisk.Append(frame));
    EXPECT_EQ(ReadFile(full), frame + frame);
}

// A slot released with a release record: what comes before the record is settled (not recovered,
// not part of the next message); a slot file that has grown is emptied instead.
TEST(CaptureWriterTest, ReleaseRecordsSettleASlotAndAGrownSlotIsEmptied)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("1/journal");
    const QByteArray frame = "\x02"
                             "1H|\r\x03"
                             "AB\r\n";
    const QByteArray next = "\x02"
                            "1L|1\r\x03"
                            "CD\r\n";
    {
        TCaptureJournal journal(path, 2);
        ASSERT_TRUE(journal.Append(frame + "\x04"));
        const int slot = journal.Seal();
        ASSERT_EQ(slot, 0);
        EXPECT_TRUE(journal.Note(slot, JournalCaptureRecord("/d/.t", "/d/t.txt")));
        EXPECT_TRUE(TCaptureJournal::AppendRelease(journal.SlotPath(slot)));
        EXPECT_TRUE(journal.Released(slot));
        EXPECT_FALSE(journal.Released(slot)); // not sealed any more
        EXPECT_GT(QFileInfo(path).size(), 0);
        EXPECT_TRUE(JournalUnsettled(ReadFile(path)).isEmpty());
        // A dropped message in the open slot is released the same way.
        ASSERT_TRUE(journal.Append(next));
        EXPECT_TRUE(journal.Clear());
        EXPECT_TRUE(journal.Contents().isEmpty());
    }
    TCaptureJournal reopened(path, 2);
    EXPECT_TRUE(reopened.Recovered().isEmpty());
    // The next message in a released slot is read without what came before.
    const QByteArray bytes = ReadFile(path) + next;
    EXPECT_EQ(ParseJournalMessage(bytes).Bytes, next);
    EXPECT_FALSE(ParseJournalMessage(bytes).Named);
    // Grown beyond its limit, the slot is emptied instead of getting one more record.
    QFile big(path);
    ASSERT_TRUE(big.open(QIODevice::Append));
    big.write(QByteArray(70 * 1024, 'x'));
    big.close();
    EXPECT_TRUE(TCaptureJournal::AppendRelease(path));
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_FALSE(TCaptureJournal::AppendRelease(dir.filePath("1/journal.9"))); // no such slot
}

TEST(CaptureWriterTest, StagedCapturesAppearOnlyAtCommitInOrder)
{
    QTemporaryDir dir;
    TCaptureWriter writer(dir.filePath("dest"), "Dev", false, false, dir.filePath("spool"));
    QDir().mkpath(dir.filePath("dest"));
    EXPECT_TRUE(writer.Stage("one", kWhen).Staged);
    EXPECT_TRUE(writer.Stage("two", kWhen).Staged);
    EXPECT_TRUE(QDir(dir.filePath("dest")).entryList(QDir::Files).isEmpty()); // only hidden files
    const QList<CaptureWriteResult> results = writer.Commit();
    ASSERT_EQ(results.size(), 2);
    EXPECT_TRUE(results[0].Written && results[1].Written);
    EXPECT_EQ(ReadFile(dir.filePath("dest/Dev_20260304050607089.txt")), "one");
    EXPECT_EQ(ReadFile(dir.filePath("dest/Dev_20260304050607089-1.txt")), "two");
    EXPECT_EQ(AllEntries(dir.filePath("dest")).size(), 2);
    EXPECT_EQ(writer.StagedCount(), 0);
    // A missing destination spools at once.
    QDir(dir.filePath("dest")).removeRecursively();
    const CaptureWriteResult missing = writer.Stage("three", kWhen);
    EXPECT_FALSE(missing.Staged);
    EXPECT_TRUE(missing.Spooled);
}
