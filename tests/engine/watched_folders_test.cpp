// The Watched Folder cycle over real folders with the sample Transformer's programs.

#include "engine/watched_folders.h"

#include "engine/dir_monitor.h"
#include "engine/end_of_run.h"
#include "engine/transformation_run.h"
#include "foundation/date_funcs.h"
#include "foundation/file_related.h"
#include "foundation/prompter.h"
#include "tests/support/test_support.h"
#include "transformer/txml_document.h"
#include "transformer/txml_summary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <sys/mount.h>
#include <unistd.h>

using namespace ov::engine;
using ov::test::DataPath;
using ov::test::TempProgramFolder;
using ov::test::WaitFor;
using ov::transformer::TConduitRec;

namespace {

// Path of a file in the sample package folder, which is given at build time through
// OV_SAMPLE_PACKAGE.
QString Package(const QString& name)
{
    return QStringLiteral(OV_SAMPLE_PACKAGE "/") + name;
}

// Bytes of an input fixture under sample_transformer in the test data.
QByteArray Fixture(const char* name)
{
    return ov::test::ReadAll(DataPath(QStringLiteral("sample_transformer/") + QLatin1String(name)));
}

// Runs a local event loop for `ms` milliseconds. This lets the cycle's timers and the directory
// monitor's signals fire while the test waits.
void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The cycle's ticks in the tests: the waits of a test are a few of them.
constexpr int kTick = 25;

// Names of the entries of a folder (files only), sorted.
QStringList Files(const QString& folder)
{
    // Hidden is included so that hidden files the cycle must leave alone, such as ".partial", show
    // in the listings.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// One Watched Folder cycle wired to a transformation run, an end-of-run handler and unconfigured
// services. All of them share one notes view and one scripted prompter.
class WatchTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ov::test::EnsureCoreApplication(); }

    // All three ticks are 25 ms, so a countdown second or a readiness check costs little test
    // time. The two signal handlers record each started input as "index:name" (for example
    // "0:good.txt") and each filed name.
    void SetUp() override
    {
        run.SetProgramFolder(home.Path());
        run.SetLanguageCode(QStringLiteral("en"));
        cycle.SetServices(&services);
        cycle.SetTicks({.Readiness = kTick, .Countdown = kTick, .PausePoll = kTick});
        QObject::connect(
            &cycle, &TWatchedFolderCycle::InputStarted, &cycle, [this](int index, const QString& input) {
                started.append(QString::number(index) + QLatin1Char(':') + QFileInfo(input).fileName());
            });
        QObject::connect(&cycle, &TWatchedFolderCycle::InputFiled, &cycle,
                         [this](int, const QString&, const QString& as) { filed.append(as); });
    }

    // Watching is stopped and awaited, so no timer of the cycle is left running when the fixture
    // members are destroyed.
    void TearDown() override
    {
        if (cycle.IsWatching()) {
            cycle.Stop();
            WaitFor([&] { return !cycle.IsWatching(); });
        }
    }

    // A sample Transformer with its own TXML copy, output folder and Watched Folder.
    TConduitRec Transformer(const QString& name, bool folderMode = false, double delayMinutes = 0)
    {
        // Each Transformer gets its own folder under the program folder, so two Transformers in
        // one test never share a watched, output or TXML folder.
        const QString base = home.Path() + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(base + QStringLiteral("/txml")));
        EXPECT_TRUE(QDir().mkpath(base + QStringLiteral("/out")));
        EXPECT_TRUE(QDir().mkpath(base + QStringLiteral("/watch")));
        TConduitRec rec;
        rec.DisplayName = name;
        rec.TxmlFile = base + QStringLiteral("/txml/sample_astm.txml");
        QFile::copy(Package(QStringLiteral("sample_astm.txml")), rec.TxmlFile);
        // QFile::copy keeps the source's permissions. Owner read and write let SetRoot and
        // CompleteConfiguration save the copy.
        QFile::setPermissions(rec.TxmlFile, QFile::ReadOwner | QFile::WriteOwner);
        // `infile_ask` "P" puts the Transformer in folder mode. The tests then expect one run over
        // the whole watched folder, which is started as "0:watch".
        if (folderMode)
            SetRoot(rec.TxmlFile, "infile_ask", QStringLiteral("P"));
        rec.DecompressedTxmlFile = ov::foundation::DecompressedName(rec.TxmlFile);
        // Fields such as SilentMode come from the TXML summary here, not from this helper.
        rec.ApplySummary(ov::transformer::ReadTxmlSummary(rec.TxmlFile));
        rec.GrabberPath = Package(QStringLiteral("sample_astm_grabber"));
        rec.FormatterPath = Package(QStringLiteral("sample_astm_formatter"));
        rec.OutputPath = base + QStringLiteral("/out");
        rec.WatchedFolderPath = base + QStringLiteral("/watch");
        rec.WatchedFolderEnabled = true;
        // Delay in minutes before a folder-mode run. For example, 2.0 / 60 gives a 2-second
        // countdown.
        rec.DelayMinutes = delayMinutes;
        return rec;
    }

    // Loads the TXML with root CONFIG, sets one root attribute and saves it back. A failed load or
    // save ends only this helper.
    static void SetRoot(const QString& txml, const char* name, const QString& value)
    {
        ov::transformer::TXmlDocument document;
        ASSERT_TRUE(ov::transformer::LoadDocument(document, txml, QStringLiteral("CONFIG")));
        document.Root().attribute(name).set_value(value.toUtf8().constData());
        ASSERT_TRUE(ov::transformer::SaveDocument(document, txml, true));
    }

    // Completes the configuration that needs_configuration.txt asks for.
    static void CompleteConfiguration(const QString& txml)
    {
        ov::transformer::TXmlDocument document;
        ASSERT_TRUE(ov::transformer::LoadDocument(document, txml, QStringLiteral("CONFIG")));
        pugi::xml_node root = document.Root();
        // A mapping row; `isQual` only where the tab has that column.
        const auto addRow = [&root](const char* tab, const char* key, const char* value,
                                    const char* codeValue, const char* isQual, const char* tabNodeId) {
            // Each row is inserted after the current last child, so the three rows end up in the
            // order added.
            pugi::xml_node row = root.insert_child_after(tab, root.last_child());
            row.append_attribute("control_type") = "8";
            row.append_attribute("key") = key;
            row.append_attribute("value") = value;
            row.append_attribute("code_value") = codeValue;
            if (isQual)
                row.append_attribute("is_qual") = isQual;
            row.append_attribute("tab_node_id") = tabNodeId;
        };
        addRow("QCHARBORTEST", "101;7;TRIG", "Triglycerides;mg/dL;Enzymatic;Reagent 43;37 C;Existing Tests;Y",
               "2003;11;33;43;1;0;Y", "N", "4");
        addRow("QCHARBORINST", "CHEMLAB-2", "Chemistry analyser 101;Lab 7;Existing Insts;Y", "101;7;0;Y",
               nullptr, "3");
        addRow("QCHARBORLOT", "3003", "3003;1;Y", "3003;1;Y", nullptr, "4");
        ASSERT_TRUE(ov::transformer::SaveDocument(document, txml, true));
    }

    // On a refused start, the first prompter text is printed, because StartWatching reports its
    // refusals through the prompter.
    void Watch(const QList<TConduitRec>& recs, bool silent = false)
    {
        cycle.SetTransformers(recs);
        TWatchSettings settings;
        settings.SilentMode = silent;
        cycle.SetSettings(settings);
        ASSERT_TRUE(cycle.StartWatching())
            << (prompter.Asked.isEmpty() ? std::string() : prompter.Asked.first().Text.toStdString());
    }

    bool Idle()
    {
        // Returns false if the cycle never goes back to Monitoring before WaitFor gives up.
        return WaitFor([&] { return cycle.State() == TWatchState::Monitoring; });
    }

    // Writes the file in place, not atomically. Tests that need an input to appear at once write
    // it under a hidden name and rename it.
    QString Drop(const TConduitRec& rec, const QString& name, const QByteArray& bytes)
    {
        const QString path = rec.WatchedFolderPath + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        return path;
    }

    static QString Sub(const TConduitRec& rec, const char* folder)
    {
        return rec.WatchedFolderPath + QLatin1Char('/') + QLatin1String(folder);
    }

    // Matches a whole note line exactly, not a part of one.
    bool HasNote(const QString& text) const { return view.Notes.contains(text); }

    TempProgramFolder home;
    TWatchNotesList view;
    ov::foundation::TScriptedPrompter prompter;
    // run, endOfRun, cycle and services take references to members declared above them. C++ builds
    // members in declaration order, so view and prompter must stay declared first.
    TTransformationRun run{view, prompter};
    TErrorsList errors;
    TEndOfRun endOfRun{run, view, errors, prompter};
    TWatchedFolderCycle cycle{run, view, prompter};
    TUnconfiguredServices services{view};
    QStringList started;
    QStringList filed;
};

} // namespace

// FiledName puts a 14-digit time stamp before the extension. A trailing stamp is replaced or kept
// as the case comments say, and a name with no extension gets the stamp at its end. Blanks, quotes
// and a leading dash pass through unchanged.
TEST(WatchedFolderHelpers, NamesAndTexts)
{
    const QDateTime t(QDate(2026, 12, 13), QTime(9, 5, 7));
    struct
    {
        const char* name;
        const char* filed;
    } const cases[] = {
        {"abc_20240301101010.txt", "abc_20261213090507.txt"},                // an earlier stamp is replaced
        {"abc_20010101101010.txt", "abc_20010101101010_20261213090507.txt"}, // before 29 July 2004: kept
        {"abc_20040728235959.txt", "abc_20040728235959_20261213090507.txt"},
        {"abc_20040729000000.txt", "abc_20261213090507.txt"},
        {"-a b 'c\".txt", "-a b 'c\"_20261213090507.txt"},
        {"noext", "noext_20261213090507"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FiledName(QString::fromUtf8(c.name), t), QString::fromUtf8(c.filed)) << c.name;

    EXPECT_EQ(CountdownText(30), QStringLiteral("30 seconds"));
    EXPECT_EQ(CountdownText(1), QStringLiteral("1 second"));
    // CountdownText gives 121 seconds as "2 minutes 1 second". At 60 the seconds part is empty and
    // the minutes part keeps its trailing blank.
    EXPECT_EQ(CountdownText(60), QStringLiteral("1 minute "));
    EXPECT_EQ(CountdownText(121), QStringLiteral("2 minutes 1 second"));

    TConduitRec rec;
    rec.ShortTitle = QStringLiteral("SAMPLEASTM");
    rec.Version = QStringLiteral("1.0.2");
    // With an output name, the log takes that name with its last extension replaced:
    // "good.txt.txt" becomes "good.txt.log". Without one, the log name is the short title, then
    // "v" and the version with dots turned to underscores, then a stamp.
    EXPECT_EQ(SavedLogName(rec, QStringLiteral("good.txt.txt"), t), QStringLiteral("good.txt.log"));
    EXPECT_EQ(SavedLogName(rec, {}, t), QStringLiteral("SAMPLEASTM-v1_0_2_20261213090507.log"));
}

TEST(WatchedFolderHelpers, ListingOrderAndExclusions)
{
    TempProgramFolder home;
    const QString folder = home.Path() + QStringLiteral("/w");
    QDir().mkpath(folder + QStringLiteral("/sub"));
    for (const char* name : {"b.txt", "C.txt", "a.txt", "d.txt"})
        home.Write(QStringLiteral("w/") + QLatin1String(name), "x");
    home.Write(QStringLiteral("w/.hidden.tmp"), "x");

    // The creation time, on a two-second boundary.
    const auto time = WatchedFileTime(folder + QStringLiteral("/a.txt"));
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->time().second() % 2, 0);
    EXPECT_EQ(time->time().msec(), 0);
    EXPECT_LE(*time, QDateTime::currentDateTime());
    EXPECT_FALSE(WatchedFileTime(folder + QStringLiteral("/missing.txt")).has_value());

    // Oldest first; one time slot in name order, letter case ignored.
    const QDateTime slot(QDate(2026, 3, 1), QTime(10, 0, 0));
    const QHash<QString, QDateTime> times = {{QStringLiteral("d.txt"), slot},
                                             {QStringLiteral("b.txt"), slot.addSecs(2)},
                                             {QStringLiteral("C.txt"), slot.addSecs(2)},
                                             {QStringLiteral("a.txt"), slot.addSecs(2)}};
    // Injected times put d.txt in one slot and the others 2 seconds later. The listing sorts by
    // time, then by name ignoring case (a, b, C), and leaves out the hidden file.
    const TFileTimeSource fileTime = [&](const QString& path) -> std::optional<QDateTime> {
        return times.value(QFileInfo(path).fileName(), slot);
    };
    const QList<TWaitingItem> items = ListWaitingItems(folder, false, nullptr, fileTime);
    QStringList names;
    for (const TWaitingItem& item : items)
        names.append(QFileInfo(item.Path).fileName());
    EXPECT_EQ(names, QStringList({QStringLiteral("d.txt"), QStringLiteral("a.txt"), QStringLiteral("b.txt"),
                                  QStringLiteral("C.txt")}));
    EXPECT_EQ(PickOldest(items), 0);
    // PickOldest returns the index of the oldest item in the list as given. In {C, b, a} that is
    // 2, and an empty list gives -1.
    const QList<TWaitingItem> unordered = {items[3], items[2], items[1]};
    EXPECT_EQ(PickOldest(unordered), 2); // a.txt
    EXPECT_EQ(PickOldest({}), -1);
    // With the second argument true, folders are listed instead of files, and "sub" is the only
    // one.
    EXPECT_EQ(ListWaitingItems(folder, true).size(), 1); // the subfolder

    // A name that is not valid UTF-8 is reported, not listed.
    const QByteArray bad = QFile::encodeName(folder) + "/bad\xff\xfe.txt";
    FILE* f = ::fopen(bad.constData(), "w");
    ASSERT_NE(f, nullptr);
    ::fclose(f);
    QStringList unusable;
    // The badly named file is not among the 4 listed items. Its name goes to `unusable` instead.
    EXPECT_EQ(ListWaitingItems(folder, false, &unusable).size(), 4);
    EXPECT_EQ(unusable.size(), 1);
    ::unlink(bad.constData());
    EXPECT_TRUE(ListWaitingItems(home.Path() + QStringLiteral("/missing")).isEmpty());
}

// The monitor sees only the folder's own entries, and it reports a burst of 20 writes as one
// Changed per Start. Removing the folder itself ends it, and it cannot be started again on a
// missing folder.
TEST(DirMonitor, OneReportPerStartAndTheFolderGoing)
{
    ov::test::EnsureCoreApplication();
    TempProgramFolder home;
    const QString folder = home.Path() + QStringLiteral("/w");
    QDir().mkpath(folder + QStringLiteral("/sub"));
    TDirMonitor monitor(folder);
    int changes = 0;
    int ended = 0;
    QObject::connect(&monitor, &TDirMonitor::Changed, [&] { ++changes; });
    QObject::connect(&monitor, &TDirMonitor::Ended, [&] { ++ended; });
    ASSERT_TRUE(monitor.Start());
    home.Write(QStringLiteral("w/sub/inner.txt"), "x"); // a subfolder: not seen
    Pump(100);
    EXPECT_EQ(changes, 0);
    for (int i = 0; i < 20; ++i)
        home.Write(QStringLiteral("w/f%1.txt").arg(i), "x");
    WaitFor([&] { return changes > 0; }, 5000);
    Pump(100);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(monitor.State(), TDirMonitorState::ChangeSeen);

    // The folder itself goes away: the monitor ends.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // The folder is made again and the monitor restarted, so the next event it watches is the
    // folder's own removal, not leftover changes.
    QDir().mkpath(folder);
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(QDir().rmdir(folder));
    EXPECT_TRUE(WaitFor([&] { return ended == 1; }, 5000));
    EXPECT_EQ(monitor.State(), TDirMonitorState::Stopped);
    EXPECT_FALSE(monitor.Start());
}

// Three inputs go in, one of them under a hidden name. The first pass files the two visible ones
// and makes the four subfolders. Renaming the hidden file in must then wake the cycle for a third
// run.
TEST_F(WatchTest, FileModeFilesInputsAndLogsThenWakesForNewFiles)
{
    const TConduitRec rec = Transformer(QStringLiteral("Sample"));
    Drop(rec, QStringLiteral("good.txt"), Fixture("good.txt"));
    Drop(rec, QStringLiteral("no data.txt"), Fixture("no_data.txt"));
    Drop(rec, QStringLiteral(".partial"), Fixture("good.txt")); // written under a hidden name
    Watch({rec});
    ASSERT_TRUE(Idle());

    // All four subfolders exist after the first pass, even those no input used.
    for (const char* folder :
         {kTransformLogsFolder, kTransformedFilesFolder, kNdfFilesFolder, kReprocessFilesFolder})
        EXPECT_TRUE(QFileInfo(Sub(rec, folder)).isDir()) << folder;
    const QStringList transformed = Files(Sub(rec, kTransformedFilesFolder));
    ASSERT_EQ(transformed.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^good_\\d{14}\\.txt$")).match(transformed[0]).hasMatch());
    const QStringList ndf = Files(Sub(rec, kNdfFilesFolder));
    ASSERT_EQ(ndf.size(), 1);
    EXPECT_TRUE(ndf[0].startsWith(QStringLiteral("no data_")));
    EXPECT_TRUE(Files(Sub(rec, kTransformLogsFolder)).contains(QStringLiteral("good.txt.log")));
    EXPECT_EQ(Files(rec.WatchedFolderPath), QStringList{QStringLiteral(".partial")});
    EXPECT_TRUE(QFileInfo::exists(rec.OutputPath + QStringLiteral("/good.txt.txt")));
    EXPECT_TRUE(HasNote(QStringLiteral("Check Watched Folder...")));
    EXPECT_TRUE(HasNote(QStringLiteral("Starting Watched Folder for the following Transformer(s)...")));
    EXPECT_EQ(view.LastNote(), QStringLiteral("Sample"));

    // The writer renames its finished file in: the monitor wakes the cycle.
    QFile::rename(rec.WatchedFolderPath + QStringLiteral("/.partial"),
                  rec.WatchedFolderPath + QStringLiteral("/late.txt"));
    // On a timeout, the notes and the remaining files are printed, each separated by a newline or
    // a blank.
    ASSERT_TRUE(WaitFor([&] { return Files(rec.WatchedFolderPath).isEmpty(); }, 10000))
        << view.Notes.join(QLatin1Char(10)).toStdString()
        << Files(rec.WatchedFolderPath).join(QLatin1Char(32)).toStdString();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(started.size(), 3);

    cycle.Stop();
    EXPECT_FALSE(cycle.IsWatching());
    EXPECT_EQ(view.LastNote(), QStringLiteral("Watching stopped."));
}

// The injected file times put older.txt, in the second Transformer, one slot earlier. It runs
// first across both Transformers, and the rest follow in name order ignoring case: A, b, c.
TEST_F(WatchTest, OldestFileFirstAcrossTransformersThenNameOrder)
{
    const TConduitRec first = Transformer(QStringLiteral("First"));
    const TConduitRec second = Transformer(QStringLiteral("Second"));
    Drop(second, QStringLiteral("older.txt"), Fixture("good.txt"));
    for (const char* name : {"b.txt", "A.txt", "c.txt"})
        Drop(first, QLatin1String(name), Fixture("good.txt"));
    // older.txt in one two-second slot, the other three in the next.
    const QDateTime slot(QDate(2026, 3, 1), QTime(10, 0, 0));
    TWatchClock clock;
    clock.FileTime = [slot](const QString& path) -> std::optional<QDateTime> {
        return QFileInfo(path).fileName() == QLatin1String("older.txt") ? slot : slot.addSecs(2);
    };
    cycle.SetClock(clock);
    Watch({first, second});
    ASSERT_TRUE(Idle());
    EXPECT_EQ(started, QStringList({QStringLiteral("1:older.txt"), QStringLiteral("0:A.txt"),
                                    QStringLiteral("0:b.txt"), QStringLiteral("0:c.txt")}));
}

TEST_F(WatchTest, FileStillBeingWrittenWaitsForItsWriter)
{
    const TConduitRec rec = Transformer(QStringLiteral("Sample"));
    // Only the first 40 bytes are flushed and the file stays open. After four ticks the cycle must
    // still be waiting on it, and only after the close does it run.
    QFile writer(rec.WatchedFolderPath + QStringLiteral("/growing.txt"));
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    const QByteArray bytes = Fixture("good.txt");
    writer.write(bytes.left(40));
    writer.flush();
    Watch({rec});
    Pump(4 * kTick);
    EXPECT_EQ(cycle.State(), TWatchState::WaitingFile);
    EXPECT_TRUE(started.isEmpty());
    writer.write(bytes.mid(40));
    writer.close();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(started, QStringList{QStringLiteral("0:growing.txt")});
    EXPECT_EQ(Files(Sub(rec, kTransformedFilesFolder)).size(), 1);
}

TEST_F(WatchTest, FileThatVanishesWhileWaitingIsNotedAndSkipped)
{
    const TConduitRec rec = Transformer(QStringLiteral("Sample"));
    QFile writer(rec.WatchedFolderPath + QStringLiteral("/vanishing.txt"));
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    writer.write("H|");
    writer.flush();
    Watch({rec});
    // Right after StartWatching, the cycle already waits on the open file. The file is then
    // removed before its writer closes it.
    ASSERT_EQ(cycle.State(), TWatchState::WaitingFile);
    QFile::remove(writer.fileName());
    writer.close();
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(HasNote(QStringLiteral("\"%1\" is no longer in the Watched Folder.").arg(writer.fileName())));
    EXPECT_TRUE(started.isEmpty());
}

// A 2-second countdown in folder mode. Depending on timing, the note seen may be the 2- or
// 1-second text, since the same note line is rewritten in place. After it, one run covers the
// folder and both files are filed by their result.
TEST_F(WatchTest, FolderModeCountsDownThenFilesEveryFile)
{
    TConduitRec rec = Transformer(QStringLiteral("Folder"), true, 2.0 / 60.0);
    Drop(rec, QStringLiteral("one.txt"), Fixture("good.txt"));
    Drop(rec, QStringLiteral("two.txt"), Fixture("no_data.txt"));
    Watch({rec});
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(HasNote(QStringLiteral("Transformation [Folder] will begin in 2 seconds ...")) ||
                HasNote(QStringLiteral("Transformation [Folder] will begin in 1 second ...")));
    // The countdown note counts on in place.
    EXPECT_EQ(view.Notes.filter(QStringLiteral("will begin in")).size(), 1);
    EXPECT_EQ(started, QStringList{QStringLiteral("0:watch")});
    EXPECT_EQ(Files(Sub(rec, kTransformedFilesFolder)).size(), 1);
    EXPECT_EQ(Files(Sub(rec, kNdfFilesFolder)).size(), 1);
    EXPECT_TRUE(Files(rec.WatchedFolderPath).isEmpty());
}

TEST_F(WatchTest, CountdownOfHalfAMinuteNamesThirtySeconds)
{
    const TConduitRec rec = Transformer(QStringLiteral("Folder"), true, 0.5);
    Drop(rec, QStringLiteral("one.txt"), Fixture("good.txt"));
    QString next;
    // Connected before Watch, so the tick reaching 29 seconds is caught and the note at that
    // moment is recorded.
    QObject::connect(&cycle, &TWatchedFolderCycle::CountdownTick, &cycle, [&](int, int remaining) {
        if (remaining == 29)
            next = view.LastNote();
    });
    Watch({rec});
    // Just after the start, the note shows 30 seconds while CountdownRemaining is already 29: the
    // note names the seconds left before the current tick.
    EXPECT_EQ(view.LastNote(), QStringLiteral("Transformation [Folder] will begin in 30 seconds ..."));
    EXPECT_EQ(cycle.State(), TWatchState::CountingDown);
    EXPECT_EQ(cycle.CountdownRemaining(), 29);
    ASSERT_TRUE(WaitFor([&] { return !next.isEmpty(); }));
    EXPECT_EQ(next, QStringLiteral("Transformation [Folder] will begin in 29 seconds ..."));
    EXPECT_EQ(view.Notes.filter(QStringLiteral("will begin in")).size(), 1);
    // Stopping during the countdown starts nothing and leaves the input in place.
    cycle.Stop();
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(Files(rec.WatchedFolderPath), QStringList{QStringLiteral("one.txt")});
}

TEST_F(WatchTest, NamesAreNeverReplacedAndOddNamesGoThrough)
{
    const TConduitRec rec = Transformer(QStringLiteral("Sample"));
    // The stamp is fixed through the clock. A file called "earlier" placed under the target name
    // forces a name clash.
    QDir().mkpath(Sub(rec, kTransformedFilesFolder));
    // The plain target is taken: the input gets the number 1 appended.
    const QDateTime now(QDate(2026, 3, 1), QTime(10, 0, 0));
    TWatchClock clock;
    clock.Now = [now] { return now; };
    cycle.SetClock(clock);
    Drop(rec, QStringLiteral("Transformed_Files/") + FiledName(QStringLiteral("good.txt"), now), "earlier");
    Drop(rec, QStringLiteral("good.txt"), Fixture("good.txt"));
    const QStringList odd = {QStringLiteral("-dash.txt"), QStringLiteral("with blank 'quote\".txt"),
                             QStringLiteral("empty.txt")};
    Drop(rec, odd[0], Fixture("good.txt"));
    Drop(rec, odd[1], Fixture("good.txt"));
    Drop(rec, odd[2], QByteArray());
    Watch({rec});
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(Files(rec.WatchedFolderPath).isEmpty());
    EXPECT_EQ(started.size(), 4);
    const QStringList transformed =
        Files(Sub(rec, kTransformedFilesFolder)) + Files(Sub(rec, kNdfFilesFolder));
    // The clashing input is filed with "1" appended after its extension, and the earlier file
    // keeps its bytes. Four inputs, the empty one included, plus the earlier file make 1 + 4
    // names.
    EXPECT_EQ(
        transformed.filter(QStringLiteral("good_")),
        QStringList({QStringLiteral("good_20260301100000.txt"), QStringLiteral("good_20260301100000.txt1")}));
    EXPECT_EQ(transformed.size(), 1 + 4);
    for (const QString& f : Files(Sub(rec, kTransformedFilesFolder)).filter(QStringLiteral("good_"))) {
        if (!f.endsWith(QLatin1Char('1'))) {
            EXPECT_EQ(ov::test::ReadAll(Sub(rec, kTransformedFilesFolder) + QLatin1Char('/') + f), "earlier");
        }
    }
}

TEST_F(WatchTest, FilingThatFailsLeavesTheInputAndGoesOn)
{
    const TConduitRec rec = Transformer(QStringLiteral("Sample"));
    Drop(rec, QStringLiteral("good.txt"), Fixture("good.txt"));
    Watch({rec});
    ASSERT_TRUE(Idle());
    // Transformed_Files made immutable: nothing can be filed there, not even by root.
    const auto chattr = ov::test::RunProcess(QStringLiteral("chattr"),
                                             {QStringLiteral("+i"), Sub(rec, kTransformedFilesFolder)});
    // Without chattr or the right to use it, the test is skipped, not failed.
    if (chattr.exitCode != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    struct TUndo
    {
        QString Path;
        // The destructor removes the immutable flag even when an assertion ends the test early, so
        // the folder can be cleaned up afterwards.
        ~TUndo() { ov::test::RunProcess(QStringLiteral("chattr"), {QStringLiteral("-i"), Path}); }
    } undo{Sub(rec, kTransformedFilesFolder)};
    Drop(rec, QStringLiteral("stays.txt"), Fixture("good.txt"));
    // The second input runs but cannot be filed. It stays in the watched folder with one "Could
    // not file" note, and four more ticks must not start it again.
    ASSERT_TRUE(WaitFor([&] { return started.size() == 2; }));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(Files(rec.WatchedFolderPath).contains(QStringLiteral("stays.txt")));
    EXPECT_EQ(view.Notes.filter(QStringLiteral("Could not file")).size(), 1);
    // Left alone: no further runs of it.
    Pump(4 * kTick);
    EXPECT_EQ(started.size(), 2);
}

TEST_F(WatchTest, SilentRunSetsAsideThenReprocessRunsItAgain)
{
    const TConduitRec rec = Transformer(QStringLiteral("Sample"));
    // Silent Mode comes from the sample TXML's summary, not from this test.
    ASSERT_TRUE(rec.SilentMode);
    Drop(rec, QStringLiteral("needs.txt"), Fixture("needs_configuration.txt"));
    Drop(rec, QStringLiteral("needs too.txt"), Fixture("needs_configuration.txt"));
    Watch({rec}, true);
    ASSERT_TRUE(cycle.IsSilentWatching());
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Files(Sub(rec, kReprocessFilesFolder)).size(), 2);
    EXPECT_TRUE(cycle.ReprocessEnabled());
    // Two set-aside inputs in one watching period give a single mail. Flags exist only for index
    // 0, since one Transformer is watched.
    EXPECT_EQ(services.MailsSent, 1); // one per Transformer and watching period
    ASSERT_NE(cycle.WatchingFlags(0), nullptr);
    EXPECT_TRUE(cycle.WatchingFlags(0)->WatchedFolderMailSent);
    EXPECT_EQ(cycle.WatchingFlags(1), nullptr);
    EXPECT_TRUE(Files(rec.WatchedFolderPath).isEmpty());

    CompleteConfiguration(rec.TxmlFile);
    // Once the configuration is complete, Reprocess runs both set-aside inputs again. It empties
    // the reprocess folder and switches itself off when done.
    cycle.Reprocess();
    ASSERT_TRUE(
        WaitFor([&] { return !cycle.ReprocessEnabled() && cycle.State() == TWatchState::Monitoring; }, 20000))
        << view.Notes.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Files(Sub(rec, kReprocessFilesFolder)).isEmpty());
    EXPECT_EQ(Files(Sub(rec, kTransformedFilesFolder)).size(), 2);
    EXPECT_TRUE(HasNote(QStringLiteral("Please wait ...")));
    EXPECT_TRUE(cycle.IsWatching());

    // The next watching period may mail again.
    cycle.Stop();
    ASSERT_TRUE(cycle.StartWatching());
    EXPECT_FALSE(cycle.WatchingFlags(0)->WatchedFolderMailSent);
    EXPECT_TRUE(cycle.WatchingFlags(0)->AutoDeliveryAllowed);
}

// In folder mode, a silent partial run sets its input aside in one subfolder named "R_" followed
// by 14 digits.
TEST_F(WatchTest, SilentFolderRunSetsAsideIntoAnRFolder)
{
    const TConduitRec rec = Transformer(QStringLiteral("Folder"), true, 1.0 / 60.0);
    Drop(rec, QStringLiteral("needs.txt"), Fixture("needs_configuration.txt"));
    Watch({rec}, true);
    ASSERT_TRUE(WaitFor([&] { return started.size() == 1 && cycle.State() == TWatchState::Monitoring; }));
    const QStringList sets =
        QDir(Sub(rec, kReprocessFilesFolder)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(sets.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^R_\\d{14}$")).match(sets[0]).hasMatch());
    EXPECT_EQ(Files(Sub(rec, kReprocessFilesFolder) + QLatin1Char('/') + sets[0]).size(), 1);
}

// Removing one Transformer's watched folder gives an "Invalid Watched Folder path" note and one
// mail. The other Transformer keeps being watched and keeps filing.
TEST_F(WatchTest, VanishedFolderIsLeftOutAndTheOthersGoOn)
{
    const TConduitRec gone = Transformer(QStringLiteral("Gone"));
    const TConduitRec stays = Transformer(QStringLiteral("Stays"));
    Watch({gone, stays});
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(QDir(gone.WatchedFolderPath).removeRecursively());
    ASSERT_TRUE(
        WaitFor([&] { return HasNote(QStringLiteral("Invalid Watched Folder path for \"Gone\".")); }));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(services.MailsSent, 1);
    Drop(stays, QStringLiteral("good.txt"), Fixture("good.txt"));
    ASSERT_TRUE(WaitFor([&] { return Files(Sub(stays, kTransformedFilesFolder)).size() == 1; }));
    EXPECT_TRUE(cycle.IsWatching());
}

// A Transformer that does not allow watching leaves nothing to watch, so StartWatching refuses
// with a prompt. A half-second delay in folder mode is refused as invalid, and the "&" in the name
// appears doubled in that message. Prompts add up in `Asked`.
TEST_F(WatchTest, NotWatchableTransformersAreSkipped)
{
    TConduitRec refused = Transformer(QStringLiteral("Refused"));
    refused.AllowWatchFolder = false; // `allow_watch_folder` "N"
    cycle.SetTransformers({refused});
    EXPECT_FALSE(cycle.StartWatching());
    EXPECT_EQ(prompter.Asked.size(), 1);
    EXPECT_EQ(prompter.Asked[0].Text, QStringLiteral("You do not have any enabled Watched Folders."));

    const TConduitRec noDelay = Transformer(QStringLiteral("No & delay"), true, 0.5 / 60.0);
    cycle.SetTransformers({noDelay});
    EXPECT_FALSE(cycle.StartWatching());
    ASSERT_EQ(prompter.Asked.size(), 2);
    EXPECT_EQ(prompter.Asked[1].Text, QStringLiteral("Invalid delay time for \"No && delay\"."));
}

TEST_F(WatchTest, RunWaitingForTheConfigurationEditorGoesOnWhenItCloses)
{
    // The hook reports the editor as opened. The scripted Ok answers the run's question, so the
    // run ends with a pending repeat and the cycle pauses.
    TEndOfRunHooks hooks;
    hooks.OpenConfigurationEditor = [](TConfigurationKind, int) { return true; };
    endOfRun.SetHooks(hooks);
    cycle.SetEndOfRun(&endOfRun);
    prompter.Answers = {ov::foundation::DialogAnswer::Ok};
    const TConduitRec rec = Transformer(QStringLiteral("Sample"));
    Drop(rec, QStringLiteral("needs.txt"), Fixture("needs_configuration.txt"));
    Watch({rec});
    ASSERT_TRUE(WaitFor([&] { return endOfRun.PendingRepeat().has_value() && !run.IsRunning(); }));
    EXPECT_TRUE(cycle.IsWatching());
    EXPECT_EQ(cycle.State(), TWatchState::Pausing);

    // Order matters: the TXML is completed first, then the end-of-run handler and the cycle are
    // told the editor closed. The repeated run of needs.txt then succeeds, so it is started twice.
    CompleteConfiguration(rec.TxmlFile);
    endOfRun.ConfigurationEditorClosed();
    cycle.ConfigurationEditorClosed(true);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Files(Sub(rec, kTransformedFilesFolder)).size(), 1);
    EXPECT_EQ(started, QStringList({QStringLiteral("0:needs.txt"), QStringLiteral("0:needs.txt")}));
}

TEST_F(WatchTest, FullDiskWhileFilingIsNotedAndTheCycleGoesOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    // A 64 KiB tmpfs is mounted over the watched folder. The lazy detach in the destructor runs at
    // the end of the scope, even when the test ends early.
    TConduitRec rec = Transformer(QStringLiteral("Sample"));
    const QByteArray mountPoint = QFile::encodeName(rec.WatchedFolderPath);
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct TUnmount
    {
        QByteArray Path;
        ~TUnmount() { ::umount2(Path.constData(), MNT_DETACH); }
    } unmount{mountPoint};
    Watch({rec});
    ASSERT_TRUE(Idle());
    // The disk fills up (a hidden file, which the cycle leaves alone), then an input arrives.
    const QString input = Drop(rec, QStringLiteral(".good.txt"), Fixture("good.txt"));
    {
        QFile filler(rec.WatchedFolderPath + QStringLiteral("/.filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(1024, 'x');
        // Writes 1 KiB blocks until a write or flush comes up short, that is, until the tmpfs is
        // full. The scope closes the filler.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    // The rename brings the input in as a visible name after the disk is full. The run log then
    // cannot be saved, and the input must end up in exactly one place.
    QFile::rename(input, rec.WatchedFolderPath + QStringLiteral("/good.txt"));
    ASSERT_TRUE(WaitFor([&] { return started.size() == 1; }));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(view.Notes.filter(QStringLiteral("Could not save the run log")).size(), 1);
    // The input is in exactly one place.
    const int there = Files(rec.WatchedFolderPath).contains(QStringLiteral("good.txt")) ? 1 : 0;
    EXPECT_EQ(there + Files(Sub(rec, kTransformedFilesFolder)).size(), 1);
    EXPECT_TRUE(cycle.IsWatching());
}

TEST_F(WatchTest, InputWhoseRunCannotStartWaitsForTheNextChangeWithoutBlockingOthers)
{
    const TConduitRec broken = Transformer(QStringLiteral("Broken"));
    const TConduitRec fine = Transformer(QStringLiteral("Fine"));
    Watch({broken, fine});
    ASSERT_TRUE(Idle());
    // With its output folder gone, the first Transformer's run cannot start. It must not be
    // retried on every tick, so the note appears only once.
    ASSERT_TRUE(QDir(broken.OutputPath).removeRecursively()); // its pre-run check now fails
    Drop(broken, QStringLiteral("first.txt"), Fixture("good.txt"));
    ASSERT_TRUE(WaitFor([&] { return started.size() == 1; }));
    ASSERT_TRUE(Idle());
    Pump(4 * kTick);
    const QString invalid = QStringLiteral("Invalid Output path for \"Broken\".");
    EXPECT_EQ(view.Notes.count(invalid), 1); // not started again and again

    Drop(fine, QStringLiteral("other.txt"), Fixture("good.txt"));
    ASSERT_TRUE(WaitFor([&] { return Files(Sub(fine, kTransformedFilesFolder)).size() == 1; }));
    ASSERT_TRUE(Idle());
    // A change in the other Transformer's folder gives the waiting input one more try, and it
    // fails again. Once the output folder exists, the next drop runs both of this Transformer's
    // inputs.
    EXPECT_EQ(view.Notes.count(invalid), 2); // tried once more after the change, then left waiting

    ASSERT_TRUE(QDir().mkpath(broken.OutputPath));
    Drop(broken, QStringLiteral("second.txt"), Fixture("good.txt"));
    ASSERT_TRUE(WaitFor([&] { return Files(Sub(broken, kTransformedFilesFolder)).size() == 2; }));
    EXPECT_TRUE(Files(broken.WatchedFolderPath).isEmpty());
}

// Lines go under their tab caption, with the tab matched ignoring case, in the order the tabs
// first appear in the log, not in TabNames order. Test lines get a subheading from the key's
// second field and the instrument name mapped from its first field, for example 101 → the mapped
// analyser name. The PF line is left out, and the EE line comes last.
TEST(WatchedFolderHelpers, PartialRunMailGroupsTheLogByTabAndKey)
{
    TConduitRec rec;
    rec.DisplayName = QStringLiteral("Sample");
    rec.TabNames = QStringLiteral("SETTINGS;QCHARBORINST;QCHARBORTEST;QCHARBORLOT;");
    rec.TabCaptions = QStringLiteral("Settings;Instruments;Tests;Lots;");
    rec.InstrumentMappings = {QStringLiteral("101;Chemistry analyser 101")};
    const QStringList log = {
        QStringLiteral("PF;/w/a.txt"),
        QStringLiteral("TV;QCHARBORTEST;101;7;TRIG"),
        QStringLiteral("TV;QCHARBORINST;CHEMLAB-2"),
        QStringLiteral("tv;qcharbortest;101;7;LDL"),
        QStringLiteral("EE;a.txt: record 3: unknown record type X"),
    };
    EXPECT_EQ(
        PartialRunMailBody(rec, log),
        QStringList({QStringLiteral("Watched Folder in Silent Mode has detected that you have data need to "
                                    "be reprocess for Transformer Sample."),
                     QStringLiteral("*** Tests ***"), QStringLiteral("--- 7, Chemistry analyser 101 ---"),
                     log[1], log[3], QStringLiteral("*** Instruments ***"), log[2], log[4]})
            .join(QStringLiteral("\r\n")));
    // A log holding only the PF line gives an empty body.
    EXPECT_TRUE(PartialRunMailBody(rec, {QStringLiteral("PF;/w/a.txt")}).isEmpty());
    // No configuration lines, but Gens missing: one line per instrument pair.
    EXPECT_EQ(
        PartialRunMailBody(
            rec, {QStringLiteral("PF;/w/a.txt")},
            {QStringLiteral("101_7_LOT2"), QStringLiteral("101_7_LOT1"), QStringLiteral("102_7_LOT1")}),
        QStringList({QStringLiteral("Watched Folder in Silent Mode has detected that you have data need to "
                                    "be reprocess for Transformer Sample."),
                     QStringLiteral("*** Could not find required Gen configuration. ***"),
                     QStringLiteral("--- 7, Chemistry analyser 101 ---"), QStringLiteral("--- 7, 102 ---")})
            .join(QStringLiteral("\r\n")));
}

// CheckOutputFolders treats entries whose output paths differ only by letter case or a trailing
// separator as one folder. Both of those keep auto-post, and the import values of the later entry
// go to the earlier one. An entry with a missing output folder loses auto-post.
TEST(WatchedFolderHelpers, OutputFoldersShareAutoPostAndImportValues)
{
    TempProgramFolder home;
    QDir().mkpath(home.Path() + QStringLiteral("/shared"));
    const QString shared = home.Path() + QStringLiteral("/shared");
    QList<TConduitRec> listed(4);
    listed[0].OutputPath = shared;
    listed[0].AutoPost = true;
    listed[0].QCHarborServerImport = QStringLiteral("first");
    listed[1].OutputPath = home.Path() + QStringLiteral("/missing");
    listed[1].AutoPost = true;
    // Only the part after the home folder changes to upper case, and a separator is appended.
    listed[2].OutputPath = shared.toUpper().replace(home.Path().toUpper(), home.Path()) + QLatin1Char('/');
    listed[2].QCHarborServerImport = QStringLiteral("last");
    listed[2].ImportSettings = QStringLiteral("settings");
    listed[3].OutputPath = home.Path();
    TWatchedFolderCycle::CheckOutputFolders(listed);
    EXPECT_TRUE(listed[0].AutoPost);
    EXPECT_FALSE(listed[1].AutoPost); // its output folder does not exist
    EXPECT_FALSE(listed[3].AutoPost);
    // Letter case and a trailing separator ignored: 0 and 2 share one folder.
    EXPECT_TRUE(listed[2].AutoPost);
    EXPECT_EQ(listed[0].QCHarborServerImport, QStringLiteral("last"));
    EXPECT_EQ(listed[0].ImportSettings, QStringLiteral("settings"));
}

namespace {

// Services whose delivery never ends by itself.
class THangingDelivery : public TUnconfiguredServices
{
public:
    using TUnconfiguredServices::TUnconfiguredServices;
    void DeliverAfterRun(const TDeliveryJob& job, std::function<void()> done) override
    {
        Jobs.append(job);
        done_ = std::move(done);
    }
    void CancelDelivery() override
    {
        ++Cancelled;
        if (done_)
            std::exchange(done_, {})(); // late: the cycle must ignore it
    }
    QList<TDeliveryJob> Jobs;
    int Cancelled = 0;

private:
    std::function<void()> done_;
};

} // namespace

// While a delivery is under way, no second input starts. Both a new Transformer list and Stop end
// watching, each cancelling the delivery once. The late callback must not restart anything.
TEST_F(WatchTest, DeliveryHoldsTheCycleAndIsCancelledWhenWatchingEnds)
{
    THangingDelivery hanging(view);
    cycle.SetServices(&hanging);
    const TConduitRec rec = Transformer(QStringLiteral("Sample"));
    Drop(rec, QStringLiteral("good.txt"), Fixture("good.txt"));
    Watch({rec});
    ASSERT_TRUE(WaitFor([&] { return cycle.State() == TWatchState::Delivering; }));
    ASSERT_EQ(hanging.Jobs.size(), 1);
    // The job carries a pointer to the cycle's own flags for Transformer 0, so both must be the
    // same object.
    EXPECT_EQ(hanging.Jobs[0].Flags, cycle.WatchingFlags(0));
    EXPECT_EQ(hanging.Jobs[0].Listed.size(), 1);
    EXPECT_EQ(hanging.Jobs[0].OutputFileName, QStringLiteral("good.txt.txt"));
    // Nothing else starts while it delivers.
    Drop(rec, QStringLiteral("second.txt"), Fixture("good.txt"));
    Pump(300);
    EXPECT_EQ(cycle.State(), TWatchState::Delivering);
    EXPECT_EQ(started.size(), 1);

    // A new Transformer list ends watching: the delivery is cancelled, its late end ignored.
    cycle.SetTransformers({rec});
    EXPECT_EQ(hanging.Cancelled, 1);
    EXPECT_FALSE(cycle.IsWatching());
    // The pump lets anything queued by the late callback run. The cycle must still be off, with
    // one start only.
    Pump(100);
    EXPECT_FALSE(cycle.IsWatching());
    EXPECT_EQ(started.size(), 1);

    // Stop while delivering cancels it once as well.
    Watch({rec});
    ASSERT_TRUE(WaitFor([&] { return cycle.State() == TWatchState::Delivering; }));
    cycle.Stop();
    EXPECT_EQ(hanging.Cancelled, 2);
    EXPECT_FALSE(cycle.IsWatching());
    // `hanging` is destroyed at the end of this test, but the cycle lives on until TearDown. The
    // fixture's services are set back first, so the cycle does not keep a pointer to the destroyed
    // object.
    cycle.SetServices(&services);
}
