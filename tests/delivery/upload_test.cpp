// The upload of transformed files: the file rules (standard format, moves, the transformation log,
// the waiting order), the delivery journal, the manual run against the reference online server,
// and the automatic delivery under the real Watched Folder cycle with the sample Transformer.

#include "delivery/auto_delivery.h"
#include "delivery/delivered_files.h"
#include "delivery/delivery_journal.h"
#include "delivery/upload_run.h"
#include "engine/end_of_run.h"
#include "engine/transformation_run.h"
#include "engine/watched_folders.h"
#include "foundation/file_related.h"
#include "foundation/prompter.h"
#include "tests/delivery/reference_server.h"
#include "tests/support/test_support.h"
#include "transformer/txml_summary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>

#include <gtest/gtest.h>

#include <optional>

using namespace ov::delivery;
using ov::test::ReadAll;
using ov::test::TempProgramFolder;
using ov::test::TReferenceServer;
using ov::test::WaitFor;
using ov::transformer::TConduitRec;

namespace {

// Turns a UTF-8 literal into a QString. Paths, markers and expected log lines go through it so
// that their bytes are read as UTF-8 and not as Latin-1.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// A standard-format output line that starts with the "Point|" marker and ends in CR LF. It is the
// default content of test outputs, and its size is checked against what IdentifyFile reports.
const QByteArray kPoint = "Point|20240301080500|1|1|7|1001|2001|31|101|41|11|1|tech1||||98.5|\r\n";
// The default first-line markers a standard-format file may start with. UploadTest copies them
// into the settings of its runs.
const QStringList kMarkers = {L("Point|"), L("Summary|")};

// Lists only regular files, sorted by name. QDir::Hidden is not in the filter, so dot files such
// as .delivery_journal are left out, and subfolders such as Uploaded_Files are not listed either.
QStringList Files(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// The same listing for a subfolder of the folder, for example out/Uploaded_Files.
QStringList Files(const QString& folder, const char* sub)
{
    return Files(folder + QLatin1Char('/') + QLatin1String(sub));
}

// The log lines of a run.
class TLogView : public TDeliveryView
{
public:
    // Keeps every log line in arrival order, so that tests can compare the whole run output with
    // an expected list.
    void AddLog(const QString& line) override { Lines.append(line); }
    // Latches to true on the first SetBusy(true), so a later SetBusy(false) at the end of the run
    // does not hide that the view was made busy.
    void SetBusy(bool busy) override { BusySeen = BusySeen || busy; }
    QStringList Lines;
    bool BusySeen = false;
};

TEST(DeliveredFiles, StandardFormatTest)
{
    TempProgramFolder home;
    // Each case pairs file bytes with the expected verdict. The UTF-16 case passes its length, 14,
    // explicitly because its zero bytes would end a plain C string at the first NUL.
    struct Case
    {
        const char* name;
        QByteArray bytes;
        bool standard;
    } const cases[] = {
        {"point", kPoint, true},
        {"leading blanks", "  Point|data|\r\n", true},
        {"blank lines first", "\r\n   \r\n\t\nSummary|x|\n", true},
        {"lower case", "point|data|\r\n", false},
        {"empty", "", false},
        {"only blanks", " \r\n\r\n  ", false},
        {"byte-order mark", "\xEF\xBB\xBFPoint|data|\r\n", true},
        {"byte-order mark and blanks", "\xEF\xBB\xBF \r\n Point|data|\r\n", true},
        {"byte-order mark of another encoding", QByteArray("\xFF\xFEP\0o\0i\0n\0t\0|\0", 14), false},
        {"extra marker", "H|\\^&|||\r\n", true},
        {"other first line", "Header\r\nPoint|x|\r\n", false},
    };
    // The extra marker is put in front only for this table. The last check below shows that the
    // same file fails with the default markers alone.
    QStringList markers = kMarkers;
    markers.prepend(L("H|\\^&"));
    for (const Case& c : cases) {
        // Each case becomes a file under out/ named after the case, so a failing case is easy to
        // find on disk.
        const QString path = home.Write(L("out/") + L(c.name), c.bytes);
        EXPECT_EQ(IsStandardFormatFile(path, markers), c.standard) << c.name;
    }
    // A missing path and a folder both count as not standard, as an empty file does.
    EXPECT_FALSE(IsStandardFormatFile(home.File(L("out/missing")), markers));
    EXPECT_FALSE(IsStandardFormatFile(home.File(L("out")), markers));
    EXPECT_FALSE(IsStandardFormatFile(home.File(L("out/extra marker")), kMarkers));
}

TEST(DeliveredFiles, MovesReplaceAnOlderCopyAlsoWhenReadOnly)
{
    TempProgramFolder home;
    const QString out = home.File(L("out"));
    const QString file = home.Write(L("out/x_std.txt"), "new");
    home.Write(L("out/Uploaded_Files/x_std.txt"), "old");
    const QString old = out + L("/Uploaded_Files/x_std.txt");
    // The older delivered copy is made read-only to show that the move still replaces it.
    ASSERT_TRUE(QFile::setPermissions(old, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(MoveDeliveredFile(file, TDeliveryMode::Upload));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(ReadAll(old), "new");

    // Import mode: Imported_Files, created on demand.
    const QString other = home.Write(L("out/y_std.txt"), "y");
    ASSERT_TRUE(MoveDeliveredFile(other, TDeliveryMode::Import));
    // In import mode the target is Imported_Files, which does not exist beforehand.
    EXPECT_EQ(Files(out, "Imported_Files"), QStringList{L("y_std.txt")});

    // A target folder that cannot be made, or a folder in the file's place: the file stays.
    home.Write(L("blocked/Uploaded_Files"), "a file where the folder goes");
    const QString blocked = home.Write(L("blocked/z_std.txt"), "z");
    EXPECT_FALSE(MoveDeliveredFile(blocked, TDeliveryMode::Upload));
    EXPECT_TRUE(QFileInfo::exists(blocked));
    // A folder already takes the target file's name, so the move cannot replace it.
    QDir().mkpath(out + L("/Uploaded_Files/w_std.txt"));
    const QString shadowed = home.Write(L("out/w_std.txt"), "w");
    EXPECT_FALSE(MoveDeliveredFile(shadowed, TDeliveryMode::Upload));
    EXPECT_TRUE(QFileInfo::exists(shadowed));
    // A source file that does not exist gives false.
    EXPECT_FALSE(MoveDeliveredFile(home.File(L("out/missing.txt")), TDeliveryMode::Upload));
}

TEST(DeliveredFiles, NextWaitingFileSkipsHiddenFilesAndFolders)
{
    TempProgramFolder home;
    const QString out = home.File(L("out"));
    // The output folder does not exist yet, and the result is an empty path.
    EXPECT_TRUE(NextWaitingFile(out).isEmpty());
    QDir().mkpath(out + L("/Uploaded_Files"));
    // Dot-prefixed files, such as a temporary output or the journal, are never offered for
    // delivery.
    home.Write(L("out/.x_std.txt.tmp"), kPoint);
    home.Write(L("out/.delivery_journal"), "");
    EXPECT_TRUE(NextWaitingFile(out).isEmpty());
    // One time slot: name order, letter case ignored.
    home.Write(L("out/b_std.txt"), kPoint);
    home.Write(L("out/A_std.txt"), kPoint);
    EXPECT_EQ(QFileInfo(NextWaitingFile(out)).fileName(), L("A_std.txt"));
}

TEST(DeliveredFiles, TransformLogLineGoesToTheFirstExistingLogOfTheFolder)
{
    TempProgramFolder home;
    // Three conduits: A and B write to out, while C writes to another folder. Each has its own
    // watched folder wA, wB or wC.
    QList<TConduitRec> listed(3);
    const QString out = home.File(L("out"));
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
        listed[i].DisplayName = L(names[i]);
        listed[i].OutputPath = i < 2 ? out : home.File(L("other"));
        listed[i].WatchedFolderPath = home.File(L("w") + L(names[i]));
    }
    // A's output path differs from out only in letter case and a trailing slash. The test expects
    // it to be treated as the same folder.
    listed[0].OutputPath = out.toUpper() + L("/"); // the same folder, written otherwise
    // The log belonging to this output is named after its complete base name: x_std.txt goes to
    // x_std.log.
    const QString data = out + L("/x_std.txt");
    // Neither A's nor B's log of the file exists; C's does, but C writes elsewhere.
    home.Write(L("wC/Transform_Logs/x_std.log"), "c\r\n");
    // Only C's log exists, but C does not write to out. Nothing is appended and the call returns
    // false.
    EXPECT_FALSE(AppendToTransformLog(listed, 0, data, L("Upload successfully.")));

    // B's log exists (without a last line end, in CR LF): the line goes there, from A's index.
    home.Write(L("wB/Transform_Logs/x_std.log"), "MM;one\r\nMM;two");
    // The index given is A's, but the line goes to B's log. The missing line end is added first,
    // in the CR LF style of that log.
    EXPECT_TRUE(AppendToTransformLog(listed, 0, data, L("Upload successfully.")));
    EXPECT_EQ(ReadAll(home.File(L("wB/Transform_Logs/x_std.log"))),
              "MM;one\r\nMM;two\r\nUpload successfully.\r\n");
    // Now A's exists too (LF lines): the first in list order gets it.
    home.Write(L("wA/Transform_Logs/x_std.log"), "MM;a\n");
    // Once A's log exists it wins over B's even though index 1 is given, because the search takes
    // the first existing log in list order.
    EXPECT_TRUE(AppendToTransformLog(listed, 1, data, L("Upload successfully.")));
    EXPECT_EQ(ReadAll(home.File(L("wA/Transform_Logs/x_std.log"))), "MM;a\nUpload successfully.\n");
    EXPECT_EQ(ReadAll(home.File(L("wC/Transform_Logs/x_std.log"))), "c\r\n");
    // An index outside the list gives false.
    EXPECT_FALSE(AppendToTransformLog(listed, 7, data, L("x")));
}

TEST(DeliveryJournal, RecordsForgetsAndIgnoresACutRecord)
{
    TempProgramFolder home;
    const QString out = home.File(L("out"));
    // The file name has a blank and a percent sign; it must come back unchanged after the journal
    // is read again.
    const QString a = home.Write(L("out/a b%.txt"), kPoint);
    const QString b = home.Write(L("out/b.txt"), "Point|2|\r\n");
    TDeliveryJournal journal(out);
    EXPECT_TRUE(journal.Entries().isEmpty());
    EXPECT_TRUE(journal.Writable());
    // IdentifyFile gives the file's name, byte size and 32-byte SHA-256. The journal matches files
    // by this identity.
    const auto idA = IdentifyFile(a);
    const auto idB = IdentifyFile(b);
    ASSERT_TRUE(idA && idB);
    EXPECT_EQ(idA->Name, L("a b%.txt"));
    EXPECT_EQ(idA->Size, kPoint.size());
    EXPECT_EQ(idA->Sha256.size(), 32);
    // A record holds the file identity, the delivery mode, the log line to write later, and
    // whether that line is already logged.
    ASSERT_TRUE(journal.RecordAccepted({*idA, TDeliveryMode::Upload, L("Upload successfully."), false}));
    ASSERT_TRUE(journal.RecordAccepted(
        {*idB, TDeliveryMode::Import, L("Import completed successfully. (x)"), false}));
    ASSERT_TRUE(journal.RecordLogged(*idA));

    // A second journal on the same folder reads the records back from disk, which shows they were
    // written through.
    TDeliveryJournal reread(out);
    QList<TJournalEntry> entries = reread.Entries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].File, *idA);
    EXPECT_TRUE(entries[0].Logged);
    EXPECT_EQ(entries[0].LogLine, L("Upload successfully."));
    EXPECT_EQ(entries[1].Mode, TDeliveryMode::Import);
    EXPECT_FALSE(entries[1].Logged);
    EXPECT_EQ(entries[1].LogLine, L("Import completed successfully. (x)"));

    // A record cut short by a crash is no record.
    QFile file(journal.Path());
    ASSERT_TRUE(file.open(QIODevice::Append));
    // An unfinished record without a line end, as a crash mid-write would leave it. Reading it is
    // expected to skip it.
    file.write("accepted upload 12 34 ab");
    file.close();
    EXPECT_EQ(reread.Entries().size(), 2);

    // Forget removes the record by file name. When the last record goes, the journal file itself
    // is deleted.
    ASSERT_TRUE(reread.Forget(L("a b%.txt")));
    entries = reread.Entries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].File, *idB);
    ASSERT_TRUE(reread.Forget(L("b.txt")));
    EXPECT_FALSE(QFileInfo::exists(journal.Path()));

    // One holder of a folder's delivery at a time.
    ASSERT_TRUE(journal.Lock());
    EXPECT_FALSE(reread.Lock());
    journal.Unlock();
    EXPECT_TRUE(reread.Lock());
}

// ---- runs against the reference online server ----------------------------------------------------

class UploadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The run and the server use Qt signals and timers, which need a core application.
        ov::test::EnsureCoreApplication();
        ASSERT_TRUE(server_.Start()) << server_.Error().toStdString();
        out_ = home_.File(L("out"));
        QDir().mkpath(out_);
        // Both conduits share out_, so DeliveryItems joins them into one item. Output files are
        // only looked for once.
        listed_ = {Rec(L("A"), out_, L("wA")), Rec(L("B"), out_, L("wB"))};
        // Online settings that point the run at the local reference server.
        settings_.UseWithZentiqOnline = true;
        settings_.ZrtWebUrl = server_.Url();
        settings_.ZrtWebServerName = L("ZRTOSQL");
        settings_.ZrtWebDatabaseName = L("ORVANE_ZENTIQ");
        settings_.ZrtWebServerId = L("sa");
        settings_.ZrtWebServerPassword = L(ov::test::kAccountPassword);
        settings_.ZrtWebUserName = L("labuser");
        settings_.WebUserPassword = L(ov::test::kOperatorPassword);
        settings_.StandardFormatFirstLines = kMarkers;
    }

    // Creates the watched folder's Transform_Logs folder so that logs can be written there.
    TConduitRec Rec(const QString& name, const QString& output, const QString& watched)
    {
        TConduitRec rec;
        rec.DisplayName = name;
        rec.OutputPath = output;
        rec.WatchedFolderPath = home_.File(watched);
        QDir().mkpath(rec.WatchedFolderPath + L("/Transform_Logs"));
        return rec;
    }

    // A standard-format output with the transformation log its run left in B's Watched Folder.
    QString Output(const QString& name, const QByteArray& bytes = kPoint)
    {
        // Writes the output and a matching one-line log in B's folder, for example x1_std.txt with
        // wB/Transform_Logs/x1_std.log.
        const QString path = home_.Write(L("out/") + name, bytes);
        home_.Write(L("wB/Transform_Logs/") + QFileInfo(name).completeBaseName() + L(".log"), "MM;ok\r\n");
        return path;
    }

    QByteArray Log(const QString& name) const
    {
        // Reads that log back, using the same base-name rule as Output.
        return ReadAll(home_.File(L("wB/Transform_Logs/") + QFileInfo(name).completeBaseName() + L(".log")));
    }

    // Go of the dialog over its items; whether the run ended normally (nothing when the test hook
    // abandoned it).
    std::optional<bool> Go(const std::function<bool(TUploadPoint, const QString&)>& hook = {})
    {
        // The run reports its lines to the shared view, so expectations compare view_.Lines.
        TUploadSelected run(view_);
        bool abandoned = false;
        if (hook)
            run.TestHook = [&](TUploadPoint point, const QString& file) {
                abandoned = !hook(point, file);
                return !abandoned;
            };
        std::optional<bool> ended;
        QObject::connect(&run, &TUploadSelected::Finished, [&](bool normal) { ended = normal; });
        EXPECT_TRUE(run.Start(settings_, listed_, DeliveryItems(listed_)));
        // The wait lasts up to 60000 ms. It returns nullopt when the hook abandoned the run and
        // Finished never came.
        EXPECT_TRUE(WaitFor([&] { return ended.has_value() || abandoned; }, 60000));
        return ended;
    }

    QList<QJsonObject> Uploads() const
    {
        QList<QJsonObject> uploads;
        // The server journal logs every request. Only upload requests are counted here.
        for (const QJsonObject& e : server_.Journal()) {
            if (e.value(L("kind")).toString() == L("upload"))
                uploads.append(e);
        }
        return uploads;
    }

    TempProgramFolder home_;
    TReferenceServer server_;
    QString out_;
    QList<TConduitRec> listed_;
    ov::transformer::TMainSettings settings_;
    TLogView view_;
};

TEST_F(UploadTest, ManualRunUploadsInOneTokenChainAndMovesEachFile)
{
    Output(L("x1_std.txt"));
    Output(L("x2_std.txt"), "  \r\nSummary|1|\r\n");
    Output(L("x3_std.txt"), "\xEF\xBB\xBFPoint|3|\r\n");
    // An older delivered copy of x1, read-only.
    const QString old = home_.Write(L("out/Uploaded_Files/x1_std.txt"), "old");
    ASSERT_TRUE(QFile::setPermissions(old, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Both conduits write to out_, which gives one item labelled "A / B" with both indexes.
    const QList<TDeliveryItem> items = DeliveryItems(listed_);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].Text, L("A / B"));
    EXPECT_EQ(items[0].Indexes, QList<int>({0, 1}));

    ASSERT_EQ(Go(), std::optional<bool>(true));
    // Expected order: the connection line, the item label, then an "Uploading" line and a result
    // line for each file in name order.
    EXPECT_EQ(view_.Lines, QStringList({L("Connecting to WEB server ..."), L("[A / B]"),
                                        L("Uploading x1_std.txt ..."), L("Upload successfully."),
                                        L("Uploading x2_std.txt ..."), L("Upload successfully."),
                                        L("Uploading x3_std.txt ..."), L("Upload successfully.")}));
    EXPECT_TRUE(view_.BusySeen);
    const QList<QJsonObject> uploads = Uploads();
    ASSERT_EQ(uploads.size(), 3);
    // The first upload has no token, and each later upload sends the new_token the previous answer
    // returned, so the run uses a single chain.
    EXPECT_TRUE(uploads[0].value(L("token")).isNull());
    EXPECT_EQ(uploads[1].value(L("token")), uploads[0].value(L("new_token")));
    EXPECT_EQ(uploads[2].value(L("token")), uploads[1].value(L("new_token")));
    EXPECT_TRUE(uploads[0].value(L("file_name")).toString().endsWith(L("/out/x1_std.txt")));
    EXPECT_TRUE(Files(out_).isEmpty());
    EXPECT_EQ(Files(out_, "Uploaded_Files"),
              QStringList({L("x1_std.txt"), L("x2_std.txt"), L("x3_std.txt")}));
    // The read-only older copy of x1 has been replaced by the new upload.
    EXPECT_EQ(ReadAll(old), kPoint);
    // Only B has the log, so the success line is appended there.
    EXPECT_EQ(Log(L("x2_std.txt")), "MM;ok\r\nUpload successfully.\r\n");
    // Every file was moved, so no journal is left behind.
    EXPECT_FALSE(QFileInfo::exists(out_ + L("/.delivery_journal")));
    // Nothing left: no item.
    EXPECT_TRUE(DeliveryItems(listed_).isEmpty());
}

TEST_F(UploadTest, InvalidFilesAreMovedUnsent)
{
    Output(L("a_std.txt"), "point|lower case|\r\n");
    Output(L("b_std.txt"), "");
    Output(L("c_std.txt"));
    ASSERT_EQ(Go(), std::optional<bool>(true));
    // The first two lines, connection and item label, are skipped. Invalid files get "Invalid
    // file." and are still moved to Uploaded_Files.
    EXPECT_EQ(view_.Lines.mid(2),
              QStringList({L("Uploading a_std.txt ..."), L("Invalid file."), L("Uploading b_std.txt ..."),
                           L("Invalid file."), L("Uploading c_std.txt ..."), L("Upload successfully.")}));
    ASSERT_EQ(Uploads().size(), 1);
    // The one upload that does happen starts the chain without a token, so the invalid files did
    // not open one.
    EXPECT_TRUE(Uploads()[0].value(L("token")).isNull());
    EXPECT_EQ(Files(out_, "Uploaded_Files"), QStringList({L("a_std.txt"), L("b_std.txt"), L("c_std.txt")}));
    // An invalid file's log gets no success line.
    EXPECT_EQ(Log(L("a_std.txt")), "MM;ok\r\n");
}

TEST_F(UploadTest, AFailedUploadEndsTheRun)
{
    struct Case
    {
        const char* fault;
        const char* message;
    } const cases[] = {
        {R"({"match": {"kind": "upload"}, "answer": "EE;Batch is locked"})", "Batch is locked"},
        {R"({"match": {"kind": "upload"}, "answer": "MC;NotDone"})",
         "The server did not take the file (NotDone)."},
        {R"({"match": {"kind": "upload"}, "answer": "MC;NotExist"})",
         "The server did not take the file (NotExist)."},
    };
    // Each case starts from a fresh output folder and an empty view so that the files and lines
    // come from this run alone.
    for (const Case& c : cases) {
        QDir(out_).removeRecursively();
        QDir().mkpath(out_);
        view_.Lines.clear();
        Output(L("x1_std.txt"));
        Output(L("x2_std.txt"));
        Output(L("x3_std.txt"));
        // The first upload is taken, the second is not.
        server_.SetFaults(QByteArray(R"([{"match": {"kind": "upload"}, "times": 1}, )") + c.fault + "]");
        // A refused upload ends the run abnormally. x3 is never tried, and x2 stays in place.
        ASSERT_EQ(Go(), std::optional<bool>(false)) << c.fault;
        EXPECT_EQ(view_.Lines.mid(2), QStringList({L("Uploading x1_std.txt ..."), L("Upload successfully."),
                                                   L("Uploading x2_std.txt ..."), L(c.message)}))
            << c.fault;
        EXPECT_EQ(Files(out_), QStringList({L("x2_std.txt"), L("x3_std.txt")})) << c.fault;
        EXPECT_EQ(Files(out_, "Uploaded_Files"), QStringList{L("x1_std.txt")}) << c.fault;
    }
}

TEST_F(UploadTest, ABlockedMoveIsNotFollowedByASecondUpload)
{
    Output(L("x1_std.txt"));
    Output(L("x2_std.txt"));
    // A folder in the delivered file's place.
    QDir().mkpath(out_ + L("/Uploaded_Files/x1_std.txt/blocker"));
    // The failed move ends the run after the upload, so x2 is not sent.
    ASSERT_EQ(Go(), std::optional<bool>(false));
    EXPECT_EQ(view_.Lines.mid(2), QStringList({L("Uploading x1_std.txt ..."), L("Upload successfully."),
                                               L("Cannot move file.")}));
    ASSERT_EQ(Uploads().size(), 1);
    EXPECT_EQ(Files(out_), QStringList({L("x1_std.txt"), L("x2_std.txt")}));

    // Still blocked: the taken file is not sent again.
    view_.Lines.clear();
    ASSERT_EQ(Go(), std::optional<bool>(false));
    // The journal still holds x1 as accepted, so x1 is not uploaded again. Its move fails a second
    // time.
    EXPECT_EQ(view_.Lines.mid(2), QStringList({L("x1_std.txt was delivered before; it is not sent again."),
                                               L("Cannot move file.")}));
    EXPECT_EQ(Uploads().size(), 1);

    // Unblocked: x1 is moved unsent, x2 uploaded with a new chain.
    ASSERT_TRUE(QDir(out_ + L("/Uploaded_Files/x1_std.txt")).removeRecursively());
    view_.Lines.clear();
    ASSERT_EQ(Go(), std::optional<bool>(true));
    EXPECT_EQ(view_.Lines.mid(2), QStringList({L("x1_std.txt was delivered before; it is not sent again."),
                                               L("Uploading x2_std.txt ..."), L("Upload successfully.")}));
    const QList<QJsonObject> uploads = Uploads();
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_TRUE(uploads[1].value(L("file_name")).toString().endsWith(L("x2_std.txt")));
    EXPECT_EQ(Files(out_, "Uploaded_Files"), QStringList({L("x1_std.txt"), L("x2_std.txt")}));
    // The log line once.
    EXPECT_EQ(Log(L("x1_std.txt")), "MM;ok\r\nUpload successfully.\r\n");
}

TEST_F(UploadTest, AKillBetweenTheServersOkAndTheMoveSendsNothingTwice)
{
    // The run is cut either right after the server accepted the file, or just before it is moved.
    for (const TUploadPoint point : {TUploadPoint::Accepted, TUploadPoint::BeforeMove}) {
        QDir(out_).removeRecursively();
        QDir().mkpath(out_);
        server_.SetFaults("[]");
        // The server journal lasts across iterations, so counts are compared with this starting
        // value.
        const qsizetype before = Uploads().size();
        Output(L("x1_std.txt"));
        Output(L("x2_std.txt"));
        // The run dies at the point of the second file, as a kill there would leave it.
        int accepted = 0;
        // The counter reaches 2 when x2 reaches the chosen point. Returning false there abandons
        // the run, and its result is not used.
        Go([&](TUploadPoint at, const QString&) { return !(at == point && ++accepted == 2); });
        EXPECT_EQ(Uploads().size(), before + 2);
        EXPECT_EQ(Files(out_), QStringList{L("x2_std.txt")});

        // The next run moves it without sending it, and its log gets the line once.
        view_.Lines.clear();
        ASSERT_EQ(Go(), std::optional<bool>(true));
        EXPECT_EQ(view_.Lines.mid(2),
                  QStringList{L("x2_std.txt was delivered before; it is not sent again.")});
        EXPECT_EQ(Uploads().size(), before + 2);
        EXPECT_EQ(Files(out_, "Uploaded_Files"), QStringList({L("x1_std.txt"), L("x2_std.txt")}));
        EXPECT_EQ(Log(L("x2_std.txt")), "MM;ok\r\nUpload successfully.\r\n");
    }

    // A file of the same name transformed anew after the kill is new content: it is sent.
    QDir(out_).removeRecursively();
    QDir().mkpath(out_);
    const qsizetype before = Uploads().size();
    Output(L("x1_std.txt"));
    // x1 is abandoned right after acceptance, and its journal record stays.
    Go([](TUploadPoint at, const QString&) { return at != TUploadPoint::Accepted; });
    // A new x1 with other bytes differs in size and SHA-256 from the recorded one, so it does not
    // count as delivered before.
    Output(L("x1_std.txt"), "Point|another result|\r\n");
    view_.Lines.clear();
    ASSERT_EQ(Go(), std::optional<bool>(true));
    EXPECT_EQ(view_.Lines.mid(2), QStringList({L("Uploading x1_std.txt ..."), L("Upload successfully.")}));
    EXPECT_EQ(Uploads().size(), before + 2);
}

TEST_F(UploadTest, StopEndsTheRunBeforeTheNextFile)
{
    Output(L("x1_std.txt"));
    Output(L("x2_std.txt"));
    // The delay keeps the first upload running long enough for Stop to arrive during it.
    server_.SetFaults(R"([{"match": {"kind": "upload"}, "delay": 30}])");
    TUploadSelected run(view_);
    std::optional<bool> ended;
    QObject::connect(&run, &TUploadSelected::Finished, [&](bool normal) { ended = normal; });
    ASSERT_TRUE(run.Start(settings_, listed_, DeliveryItems(listed_)));
    ASSERT_TRUE(WaitFor([&] { return view_.Lines.contains(L("Uploading x1_std.txt ...")); }));
    // Stop is only called once the first file's upload has started.
    run.Stop();
    ASSERT_TRUE(WaitFor([&] { return ended.has_value(); }, 10000));
    EXPECT_FALSE(*ended);
    EXPECT_EQ(view_.Lines.last(), L("User Canceled."));
    // Neither file is moved: the cancelled upload counts as not done.
    EXPECT_EQ(Files(out_), QStringList({L("x1_std.txt"), L("x2_std.txt")}));
}

// ---- automatic delivery under the real cycle -------------------------------------------------------

class AutoDeliveryTest : public UploadTest
{
protected:
    void SetUp() override
    {
        UploadTest::SetUp();
        run_.SetProgramFolder(home_.Path());
        run_.SetLanguageCode(L("en"));
        cycle_.SetEndOfRun(&endOfRun_);
        // Short ticks keep each cycle step around 25 units, so the tests do not wait long.
        cycle_.SetTicks({.Readiness = 25, .Countdown = 25, .PausePoll = 25});
        // Mail is caught in mails_ as "subject: body" instead of being sent.
        delivery_.SetMailer(
            [this](const QString& subject, const QString& body) { mails_.append(subject + L(": ") + body); });
        cycle_.SetServices(&delivery_);
    }

    void TearDown() override
    {
        // A test that stopped early may leave the cycle watching, and it must stop before the
        // members go.
        if (cycle_.IsWatching()) {
            cycle_.Stop();
            WaitFor([&] { return !cycle_.IsWatching(); });
        }
    }

    TConduitRec Sample(const QString& name)
    {
        const QString base = home_.File(name);
        QDir().mkpath(base + L("/watch"));
        QDir().mkpath(base + L("/out"));
        TConduitRec rec;
        rec.DisplayName = name;
        rec.TxmlFile = base + L("/sample_astm.txml");
        // A conduit built from the sample package, with its own watch and out folders under the
        // given name.
        QFile::copy(L(OV_SAMPLE_PACKAGE "/sample_astm.txml"), rec.TxmlFile);
        // The copied definition is made writable by its owner.
        QFile::setPermissions(rec.TxmlFile, QFile::ReadOwner | QFile::WriteOwner);
        rec.DecompressedTxmlFile = ov::foundation::DecompressedName(rec.TxmlFile);
        rec.ApplySummary(ov::transformer::ReadTxmlSummary(rec.TxmlFile));
        rec.GrabberPath = L(OV_SAMPLE_PACKAGE "/sample_astm_grabber");
        rec.FormatterPath = L(OV_SAMPLE_PACKAGE "/sample_astm_formatter");
        rec.OutputPath = base + L("/out");
        rec.WatchedFolderPath = base + L("/watch");
        rec.WatchedFolderEnabled = true;
        rec.AutoPost = true;
        return rec;
    }

    void Drop(const TConduitRec& rec, const QString& name)
    {
        // The file is written under a dot name and then renamed, so it appears in the watched
        // folder complete in one step.
        const QString hidden = rec.WatchedFolderPath + L("/.") + name;
        ASSERT_TRUE(QFile::copy(ov::test::DataPath(L("sample_transformer/good.txt")), hidden));
        ASSERT_TRUE(QFile::rename(hidden, rec.WatchedFolderPath + L("/") + name));
    }

    bool Monitoring()
    {
        // Waits for the cycle to be back in Monitoring, which is after a run and its delivery are
        // done.
        return WaitFor([&] { return cycle_.State() == ov::engine::TWatchState::Monitoring; });
    }

    // Declaration order matters here: each member below is built from ones above it, and members
    // are built in that order.
    ov::engine::TWatchNotesList notes_;
    ov::foundation::TScriptedPrompter prompter_;
    ov::engine::TTransformationRun run_{notes_, prompter_};
    ov::engine::TErrorsList errors_;
    ov::engine::TEndOfRun endOfRun_{run_, notes_, errors_, prompter_};
    ov::engine::TWatchedFolderCycle cycle_{run_, notes_, prompter_};
    // The lambda returns settings_ at each call, so changes made later in a test, such as the
    // time-out, apply to the next delivery.
    TAutoDelivery delivery_{notes_, [this] { return settings_; }};
    QStringList mails_;
};

TEST_F(AutoDeliveryTest, DeliversAfterEveryRunAndStopsAfterATimeOut)
{
    const TConduitRec rec = Sample(L("Sample"));
    cycle_.SetTransformers({rec});
    Drop(rec, L("good.txt"));
    ASSERT_TRUE(cycle_.StartWatching());
    ASSERT_TRUE(Monitoring());
    const QString out = rec.OutputPath;
    // The sample formatter names the output after the input plus ".txt", and its log after the
    // output's base name.
    EXPECT_EQ(Files(out, "Uploaded_Files"), QStringList{L("good.txt.txt")})
        << notes_.Notes.join(L("\n")).toStdString();
    EXPECT_TRUE(Files(out).isEmpty());
    EXPECT_TRUE(ReadAll(rec.WatchedFolderPath + L("/Transform_Logs/good.txt.log"))
                    .endsWith("Upload successfully.\r\n"));
    EXPECT_TRUE(notes_.Notes.contains(L("Uploading good.txt.txt ...")));
    EXPECT_EQ(Uploads().size(), 1);

    // The server is slower than ZRT_WEB_TIME_OUT: the upload is cancelled and counts as failed.
    settings_.ZrtWebTimeOut = 1;
    server_.SetFaults(R"([{"match": {"kind": "upload"}, "delay": 20}])");
    Drop(rec, L("second.txt"));
    ASSERT_TRUE(WaitFor([&] {
        return notes_.Notes.contains(L("Automatic delivery of \"Sample\" stays off until "
                                       "watching starts again."));
    }));
    ASSERT_TRUE(Monitoring());
    EXPECT_TRUE(notes_.Notes.contains(L("User Canceled.")));
    EXPECT_EQ(Files(out), QStringList{L("second.txt.txt")});
    // The failure sends exactly one mail and turns automatic delivery off for conduit 0.
    EXPECT_EQ(mails_,
              QStringList{L("From Lumi Link - Auto Post: Auto post has detected that you have data need to "
                            "be re-upload for Transformer Sample.")});
    ASSERT_NE(cycle_.WatchingFlags(0), nullptr);
    EXPECT_FALSE(cycle_.WatchingFlags(0)->AutoDeliveryAllowed);
    const qsizetype tried = Uploads().size();

    // The next run leaves its output; no second mail.
    server_.SetFaults("[]");
    Drop(rec, L("third.txt"));
    // Three transformed inputs show that the third run finished while delivery was off.
    ASSERT_TRUE(WaitFor([&] { return Files(rec.WatchedFolderPath, "Transformed_Files").size() == 3; }));
    ASSERT_TRUE(Monitoring());
    EXPECT_EQ(Files(out), QStringList({L("second.txt.txt"), L("third.txt.txt")}));
    // No upload was attempted and no mail was sent while delivery was off.
    EXPECT_EQ(Uploads().size(), tried);
    EXPECT_EQ(mails_.size(), 1);

    // Watching anew: delivery is allowed again and takes both.
    cycle_.Stop();
    ASSERT_TRUE(WaitFor([&] { return !cycle_.IsWatching(); }));
    ASSERT_TRUE(cycle_.StartWatching());
    ASSERT_TRUE(Monitoring());
    Drop(rec, L("fourth.txt"));
    ASSERT_TRUE(WaitFor([&] { return Files(out, "Uploaded_Files").size() == 4; }))
        << notes_.Notes.join(L("\n")).toStdString();
    EXPECT_TRUE(Files(out).isEmpty());
}

TEST_F(AutoDeliveryTest, StopCancelsTheUploadWithoutDisablingOrMail)
{
    const TConduitRec rec = Sample(L("Sample"));
    cycle_.SetTransformers({rec});
    server_.SetFaults(R"([{"match": {"kind": "upload"}, "delay": 20}])");
    ASSERT_TRUE(cycle_.StartWatching());
    ASSERT_TRUE(Monitoring());
    Drop(rec, L("good.txt"));
    // The delay keeps delivery busy so that Stop falls inside it.
    ASSERT_TRUE(WaitFor([&] { return delivery_.Delivering(); }));
    ASSERT_EQ(cycle_.State(), ov::engine::TWatchState::Delivering);
    // Stop returns with both watching and delivery ended.
    cycle_.Stop();
    EXPECT_FALSE(cycle_.IsWatching());
    EXPECT_FALSE(delivery_.Delivering());
    // Gives late signals 200 ms to arrive before checking that no mail and no disabling happened.
    WaitFor([] { return false; }, 200);
    EXPECT_TRUE(mails_.isEmpty());
    EXPECT_TRUE(cycle_.WatchingFlags(0)->AutoDeliveryAllowed);
    EXPECT_FALSE(notes_.Notes.join(L("\n")).contains(L("stays off")));
    // The only "User Canceled." note is the one from Stop, not a second one from a failed
    // delivery.
    EXPECT_EQ(notes_.Notes.count(L("User Canceled.")), 1); // the stop's own note
    EXPECT_EQ(Files(rec.OutputPath), QStringList{L("good.txt.txt")});
}

TEST_F(AutoDeliveryTest, NothingIsDeliveredWhenDeliveryIsNotPossible)
{
    struct Case
    {
        const char* name;
        std::function<void(ov::transformer::TMainSettings&, TConduitRec&)> change;
        // Cases without a note expect none. The check then counts a "-" line and expects zero.
        const char* note; // once, or nullptr
    } const cases[] = {
        {"NoAutoPost", [](auto&, TConduitRec& r) { r.AutoPost = false; }, nullptr},
        {"NoQcDatabase", [](auto&, TConduitRec& r) { r.DoNotUseQCHarborDatabase = true; }, nullptr},
        {"ImportMode", [](auto& s, auto&) { s.UseWithZentiqOnline = false; },
         "Import into the QC database is not available (the QC product's install folder does not exist): the "
         "output of \"%1\" stays in its output folder."},
        {"Incomplete", [](auto& s, auto&) { s.WebUserPassword.clear(); },
         "Automatic upload is not possible: the online settings are incomplete. The output of \"%1\" stays "
         "in its output folder."},
    };
    // Each case starts from the good settings, and the change applies to that case only.
    const ov::transformer::TMainSettings good = settings_;
    for (const Case& c : cases) {
        settings_ = good;
        // Each case has its own folders, named after the case, so earlier outputs do not mix in.
        TConduitRec rec = Sample(L(c.name));
        c.change(settings_, rec);
        notes_.Notes.clear();
        cycle_.SetTransformers({rec});
        Drop(rec, L("a.txt"));
        Drop(rec, L("b.txt"));
        ASSERT_TRUE(cycle_.StartWatching()) << c.name;
        ASSERT_TRUE(WaitFor([&] { return Files(rec.WatchedFolderPath, "Transformed_Files").size() == 2; }));
        ASSERT_TRUE(Monitoring());
        EXPECT_EQ(Files(rec.OutputPath), QStringList({L("a.txt.txt"), L("b.txt.txt")})) << c.name;
        // A note that is expected must appear exactly once even though two files were transformed.
        EXPECT_EQ(notes_.Notes.count(c.note ? L(c.note).arg(L(c.name)) : L("-")), c.note ? 1 : 0)
            << c.name << "\n"
            << notes_.Notes.join(L("\n")).toStdString();
        // The cycle is stopped so that the next case can set its own transformers.
        cycle_.Stop();
    }
    // No case reached the server.
    EXPECT_TRUE(Uploads().isEmpty());
}

} // namespace
