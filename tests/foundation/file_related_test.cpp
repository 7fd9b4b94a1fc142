/*
 * Tests the file helpers inside a temporary program folder: reading files that may be
 * zlib-deflated, checking pipe-delimited content, compressing and decompressing with backups,
 * renaming without overwriting, listing and age-based cleaning, file times, folder removal, path
 * normalisation, which folders may be used, and whether another process still holds a file open.
 * The fixture's Write puts bytes under a relative name there and returns the full path.
 */
#include "foundation/file_related.h"
#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

using namespace ov::foundation;
using ov::test::ReadAll;
using ov::test::TempProgramFolder;

namespace {

class FileRelatedTest : public ::testing::Test
{
protected:
    TempProgramFolder home;
    QString Write(const char* name, const QByteArray& bytes)
    {
        return home.Write(QString::fromUtf8(name), bytes);
    }
};

} // namespace

TEST_F(FileRelatedTest, ReadTextFileTakesZlibOrPlain)
{
    // The stale entry shows the list is emptied when the file cannot be read.
    QStringList lines{"stale"};
    EXPECT_FALSE(ReadTextFile(home.File(QStringLiteral("missing")), lines));
    EXPECT_TRUE(lines.isEmpty());
    // Lines split on CRLF with no empty trailing entry, and non-UTF-8 bytes decode through the
    // system code page, alike for plain and deflated content.
    for (const QByteArray& bytes : {QByteArray("a\r\nb\xe4\r\n"), Deflate("a\r\nb\xe4\r\n")}) {
        ASSERT_TRUE(ReadTextFile(Write("t", bytes), lines));
        EXPECT_EQ(lines, (QStringList{"a", "bä"}));
    }
    QByteArray stream;
    ASSERT_TRUE(ReadFileToStream(Write("z", Deflate("raw")), stream));
    EXPECT_EQ(stream, QByteArray("raw"));
}

TEST_F(FileRelatedTest, ContentCheckAndDisplay)
{
    // A trailing "LKEncSrc" line is removed and the check passes; pipe rows pass when the rows
    // checked have as many fields as the first. A one-field second row fails, yet a one-field
    // twelfth row still passes. Rows with an empty expected list skip the check of the list
    // afterwards.
    const struct
    {
        QStringList lines;
        bool passes;
        QStringList after;
    } cases[] = {
        {{"x", "LKEncSrc v1"}, true, {"x"}},
        {{"a|b", "1|2", "3|4"}, true, {"a|b", "1|2", "3|4"}},
        {{"a|b", "1|2|3"}, false, {"a|b", "1|2|3"}},
        {{"a|b", "1|2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, false, {}},
        {{"a|b", "1|2", "3|", "4|", "5|", "6|", "7|", "8|", "9|", "10|", "11|", "12"}, true, {}},
        {{"plain"}, false, {"plain"}},
        {{}, false, {}},
    };
    for (const auto& c : cases) {
        QStringList lines = c.lines;
        EXPECT_EQ(ContentCheck(lines), c.passes) << c.lines.join(QLatin1Char(',')).toStdString();
        if (!c.after.isEmpty()) {
            EXPECT_EQ(lines, c.after);
        }
    }

    EXPECT_EQ(FileTextForDisplay(Write("a", Deflate("h|i\r\n1|2\r\n")), true), QStringLiteral("h|i\n1|2"));
    // Checked, decompressed content is shown with "\n" line ends and the LKEncSrc trailer dropped.
    EXPECT_EQ(FileTextForDisplay(Write("b", Deflate("data\r\nLKEncSrc\r\n")), true), QStringLiteral("data"));
    const QByteArray unchecked = Deflate("just text\r\n");
    EXPECT_EQ(FileTextForDisplay(Write("c", unchecked), false), QStringLiteral("just text"));
    // When the check fails, the raw compressed bytes are shown instead of the text.
    EXPECT_NE(FileTextForDisplay(Write("d", unchecked), true), QStringLiteral("just text"))
        << "raw bytes shown";
    // Plain files come back byte for byte, CRLF included.
    EXPECT_EQ(FileTextForDisplay(Write("e", "plain\r\n"), true), QStringLiteral("plain\r\n"));
    EXPECT_TRUE(FileTextForDisplay(Write("f", "\x78\x9cxyz"), false).endsWith(QStringLiteral("xyz")))
        << "a zlib header without a stream shows the raw file";
}

TEST_F(FileRelatedTest, CompressAndDecompress)
{
    const QString source = Write("src.txt", "hello\r\n");
    const QString target = home.File(QStringLiteral("out/packed"));
    QDir().mkpath(home.File(QStringLiteral("out")));
    // With the backup flag an existing target is kept beside it as temp_<name>.bak before being
    // replaced.
    Write("out/packed", "old content");
    ASSERT_TRUE(CompressFile(source, target, true));
    EXPECT_EQ(Inflate(ReadAll(target)), QByteArray("hello\r\n"));
    EXPECT_EQ(ReadAll(home.File(QStringLiteral("out/temp_packed.bak"))), QByteArray("old content"));
    // A missing source fails and leaves the existing target as it was.
    EXPECT_FALSE(CompressFile(home.File(QStringLiteral("missing")), target, false));
    EXPECT_EQ(Inflate(ReadAll(target)), QByteArray("hello\r\n")) << "target untouched on failure";

    const QString plain = home.File(QStringLiteral("plain.txt"));
    ASSERT_TRUE(DecompressFile(target, plain));
    EXPECT_EQ(ReadAll(plain), QByteArray("hello\r\n"));
    ASSERT_TRUE(DecompressFile(source, home.File(QStringLiteral("copy.txt")))) << "not zlib: copied as it is";
    EXPECT_EQ(ReadAll(home.File(QStringLiteral("copy.txt"))), QByteArray("hello\r\n"));
    QFile::setPermissions(source, QFile::ReadOwner);
    // When source and target are the same path nothing is decompressed; the file only loses its
    // read-only state.
    EXPECT_TRUE(DecompressFile(source, source)) << "same file: only made writable";
    EXPECT_TRUE(QFileInfo(source).permissions() & QFile::WriteOwner);
    EXPECT_EQ(DecompressedName(QStringLiteral("/a/b/x.dat")), QStringLiteral("/a/b/decompressed_x.dat"));
    EXPECT_EQ(DecompressedName(QStringLiteral("x.dat")), QStringLiteral("decompressed_x.dat"));
    EXPECT_FALSE(MakeWritable(home.File(QStringLiteral("missing"))));
}

TEST_F(FileRelatedTest, RenameWithRetryNeverOverwrites)
{
    // The existing target and target+"1" push the rename to target+"2"; the first free numbered
    // name is used and reported through the out-parameter.
    const QString target = Write("dest.log", "existing");
    Write("dest.log1", "existing 1");
    const QString source = Write("src", "new");
    QString used;
    ASSERT_TRUE(RenameWithRetry(source, target, &used));
    EXPECT_EQ(used, target + QStringLiteral("2"));
    EXPECT_EQ(ReadAll(target), QByteArray("existing"));
    EXPECT_EQ(ReadAll(target + QStringLiteral("1")), QByteArray("existing 1"));
    EXPECT_EQ(ReadAll(used), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(source));

    const QString again = Write("src2", "x");
    ASSERT_TRUE(RenameWithRetry(again, home.File(QStringLiteral("free")), &used));
    EXPECT_EQ(used, home.File(QStringLiteral("free")));

    // A failure other than an existing name stops at once and leaves the source in place.
    const QString kept = Write("kept", "k");
    // A missing folder is not a name clash, so no numbered retry is made.
    EXPECT_FALSE(RenameWithRetry(kept, home.File(QStringLiteral("no/such/folder/x"))));
    EXPECT_EQ(ReadAll(kept), QByteArray("k"));
    EXPECT_FALSE(RenameWithRetry(home.File(QStringLiteral("missing")), home.File(QStringLiteral("y"))));
}

TEST_F(FileRelatedTest, RenameWithRetryGivesUpWhenEveryNameIsTaken)
{
    const QString target = Write("t", "0");
    // t1 through t1001 all exist, so every numbered name tried is taken and the rename fails with
    // both files unchanged.
    for (int i = 1; i <= 1001; ++i)
        Write(QStringLiteral("t%1").arg(i).toUtf8().constData(), "taken");
    const QString source = Write("s", "mine");
    EXPECT_FALSE(RenameWithRetry(source, target));
    EXPECT_EQ(ReadAll(target), QByteArray("0")) << "the target is never deleted";
    EXPECT_EQ(ReadAll(source), QByteArray("mine"));
}

TEST_F(FileRelatedTest, ListingsAndCleaning)
{
    const QString dir = home.File(QStringLiteral("logs"));
    QDir().mkpath(dir + QStringLiteral("/sub"));
    for (const char* name : {"b.log", "a.LOG", "c.txt", "noext"}) {
        home.Write(QStringLiteral("logs/") + QString::fromUtf8(name), "x");
        QThread::msleep(15); // distinct creation times, oldest first
    }
    // Matching ignores case and results are sorted by name, so a.LOG precedes b.log.
    EXPECT_EQ(ListFiles(dir, QStringLiteral("*.log")),
              (QStringList{dir + QStringLiteral("/a.LOG"), dir + QStringLiteral("/b.log")}));
    EXPECT_EQ(ListFiles(dir, QStringLiteral("*.*")).size(), 4) << "every file, with or without extension";
    QStringList byTime;
    for (const TFileTime& f : ListFilesByTime(dir))
        byTime << QFileInfo(f.Path).fileName();
    EXPECT_EQ(byTime, (QStringList{"b.log", "a.LOG", "c.txt", "noext"}));
    EXPECT_EQ(ListSubfolders(dir).size(), 1);
    EXPECT_TRUE(HasFiles(dir));
    EXPECT_TRUE(HasSubfolders(dir));
    EXPECT_FALSE(HasSubfolders(dir + QStringLiteral("/sub")));
    // Among entries sharing the earliest time the alphabetically first name wins, "a" over "b",
    // while "0" is later.
    EXPECT_EQ(EarliestGroupFirstName({{QStringLiteral("b"), QDateTime(QDate(2020, 1, 1), QTime(0, 0))},
                                      {QStringLiteral("a"), QDateTime(QDate(2020, 1, 1), QTime(0, 0))},
                                      {QStringLiteral("0"), QDateTime(QDate(2020, 1, 2), QTime(0, 0))}}),
              QStringLiteral("a"));
    EXPECT_EQ(EarliestGroupFirstName({}), QString());

    // After the folder come the kind, the rule and its amount; kind 1 limits cleaning to *.log,
    // kind 0 takes every file, and KeepAll deletes nothing.
    EXPECT_EQ(DeleteOldFiles(dir, 1, CleanRule::KeepAll, 0), 0);
    EXPECT_EQ(DeleteOldFiles(dir, 1, CleanRule::Days, 1), 0) << "nothing is a day old";
    // Count 3 on four files deletes only the oldest, b.log.
    EXPECT_EQ(DeleteOldFiles(dir, 0, CleanRule::Count, 3), 1);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/b.log"))) << "the oldest went first";
    // With the reference time two days ahead every file is a day old, but only a.LOG still matches
    // *.log, leaving c.txt and noext.
    EXPECT_EQ(DeleteOldFiles(dir, 1, CleanRule::Days, 1, QDateTime::currentDateTime().addDays(2)), 1)
        << "only *.log for kind 1";
    EXPECT_EQ(ListFiles(dir, {}).size(), 2);
}

TEST_F(FileRelatedTest, FileListRowsUseTheNameStampFirst)
{
    const QString dir = home.File(QStringLiteral("in"));
    QDir().mkpath(dir);
    Write("in/late_20200101000000.txt", "x");
    Write("in/early_20100101000000.txt", "x");
    const QString plain = Write("in/plain.txt", "x");
    QFile f(plain);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime(QDate(2015, 6, 1), QTime(0, 0)), QFileDevice::FileModificationTime);
    f.close();
    QStringList order;
    for (const TFileTime& row : FileListRows(dir, QStringLiteral("*.txt")))
        order << QFileInfo(row.Path).fileName();
    // Rows sort by the stamp in the name when there is one, otherwise by modification time: 2010,
    // then 2015, then 2020.
    EXPECT_EQ(order, (QStringList{"early_20100101000000.txt", "plain.txt", "late_20200101000000.txt"}));
}

TEST_F(FileRelatedTest, FileTimesAtTwoSecondResolution)
{
    const QString path = Write("t", "x");
    QFile f(path);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime(QDate(2011, 3, 4), QTime(5, 6, 7, 800)), QFileDevice::FileModificationTime);
    f.close();
    // Times are truncated to an even second, so 5:06:07.800 becomes 5:06:06.
    EXPECT_EQ(FileTimes(path).Modified, QDateTime(QDate(2011, 3, 4), QTime(5, 6, 6)));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-3);
    // A missing file reports about the current time rather than an invalid one.
    EXPECT_GT(FileTimes(home.File(QStringLiteral("missing"))).Created, before);
}

TEST_F(FileRelatedTest, FolderHelpers)
{
    const QString deep = home.File(QStringLiteral("a/b/c"));
    EXPECT_TRUE(ForceFolders(deep));
    EXPECT_TRUE(FolderExists(deep));
    // The root is reported as not existing.
    EXPECT_FALSE(FolderExists(QStringLiteral("/")));
    EXPECT_FALSE(FolderExists(home.File(QStringLiteral("a/none"))));
    Write("a/b/c/f", "x");
    Write("outside/keep", "x");
    ASSERT_TRUE(QFile::link(home.File(QStringLiteral("outside")), home.File(QStringLiteral("a/b/link"))));

    // The link under a/b is removed without emptying the folder it points to.
    EXPECT_TRUE(ClearFolder(home.File(QStringLiteral("a/b"))));
    EXPECT_TRUE(QDir(home.File(QStringLiteral("a/b"))).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(home.File(QStringLiteral("outside/keep")))) << "links are not followed";
    EXPECT_TRUE(DeleteFolder(home.File(QStringLiteral("a"))));
    EXPECT_FALSE(QFileInfo::exists(home.File(QStringLiteral("a"))));
    // An empty path, the root and a missing folder are refused.
    EXPECT_FALSE(DeleteFolder(QString()));
    EXPECT_FALSE(ClearFolder(QStringLiteral("/")));
    EXPECT_FALSE(DeleteFolder(home.File(QStringLiteral("missing"))));

    const QString log = Write("x.log", "one\r\n");
    EXPECT_TRUE(AppendLine(log, QStringLiteral("twö")));
    // The line goes out in the system code page with CRLF, so "ö" is one byte; a missing file is
    // not created.
    EXPECT_EQ(ReadAll(log), QByteArray("one\r\ntw\xf6\r\n"));
    EXPECT_FALSE(AppendLine(home.File(QStringLiteral("none.log")), QStringLiteral("x")));
    QStringList list{"a", "b", "a"};
    // Only the first matching entry is removed.
    EXPECT_TRUE(RemoveFromList(list, QStringLiteral("a")));
    EXPECT_EQ(list, (QStringList{"b", "a"}));
    EXPECT_FALSE(RemoveFromList(list, QStringLiteral("z")));
}

TEST_F(FileRelatedTest, PathRules)
{
    const struct
    {
        const char* in;
        const char* out;
    } normalised[] = {
        {" /a // b / c/ ", "/a/b/c"}, {"a/b/", "a/b"}, {"/", "/"}, {"", ""}, {"//srv//x", "/srv/x"},
    };
    for (const auto& c : normalised)
        EXPECT_EQ(NormalisePath(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // Comparison ignores case and a trailing slash but not a longer last segment.
    EXPECT_TRUE(SamePath(QStringLiteral("/Data/In"), QStringLiteral("/data/in/")));
    EXPECT_FALSE(SamePath(QStringLiteral("/data/in"), QStringLiteral("/data/inx")));

    const QString txml = home.File(QStringLiteral("transformers/Analyser/Analyser.txml"));
    // Root and system folders are refused in any case, but only as whole segments, so /etcetera is
    // allowed. The program folder itself and the folder holding a listed .txml are refused,
    // ignoring case, while folders below them are allowed.
    const struct
    {
        QString path;
        bool usable;
    } cases[] = {
        {QStringLiteral("/"), false},
        {QStringLiteral("/etc"), false},
        {QStringLiteral("/ETC/"), false},
        {QStringLiteral("/usr/share/x"), false},
        {QStringLiteral("/proc/1"), false},
        {QStringLiteral("/tmp/in"), true},
        {QStringLiteral("/srv/lab/out"), true},
        {QStringLiteral("/etcetera"), true},
        {home.Path(), false},
        {home.Path() + QStringLiteral("/"), false},
        {home.File(QStringLiteral("Watch")), true},
        {home.File(QStringLiteral("transformers/analyser")), false},
        {home.File(QStringLiteral("transformers/Analyser/in")), true},
        {QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsUsablePath(c.path, {txml}), c.usable) << c.path.toStdString();
}

TEST_F(FileRelatedTest, BusyWhileAnotherProcessWrites)
{
    const QString path = Write("capture.dat", "partial");
    // A missing file counts as busy.
    EXPECT_FALSE(FileIsBusy(path));
    EXPECT_TRUE(FileIsBusy(home.File(QStringLiteral("missing"))));

    QProcess writer;
    writer.setStandardOutputFile(path, QIODevice::Append);
    // sleep keeps the file open for appending through its standard output, so it stays busy until
    // the process is killed.
    writer.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(writer.waitForStarted());
    EXPECT_TRUE(FileIsBusy(path));
    TFileReadiness readiness;
    EXPECT_FALSE(readiness.IsReady(path));
    EXPECT_EQ(readiness.Check(path), TFileState::Writing);
    writer.kill();
    writer.waitForFinished();
    EXPECT_FALSE(FileIsBusy(path));
    EXPECT_TRUE(readiness.IsReady(path));
}

TEST_F(FileRelatedTest, ReadinessTellsWhatIsInTheWay)
{
    const QString file = Write("done.dat", "complete");
    const struct
    {
        QString path;
        TFileState state;
    } cases[] = {
        {file, TFileState::Ready},
        {home.File(QStringLiteral("missing")), TFileState::Gone},
        {file + QStringLiteral("/below"), TFileState::Gone}, // a path through a file
        {home.Path(), TFileState::NotAFile},
    };
    // FileIsBusy is true exactly when Check gives anything but Ready; a path through a regular
    // file is Gone and a folder is NotAFile.
    TFileReadiness readiness(1000);
    for (const auto& c : cases) {
        EXPECT_EQ(readiness.Check(c.path), c.state) << c.path.toStdString();
        EXPECT_EQ(FileIsBusy(c.path), c.state != TFileState::Ready) << c.path.toStdString();
    }
}
