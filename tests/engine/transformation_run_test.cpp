// The run engine with real stage programs: the sample Transformer's Grabber and Formatter, and a
// stand-in stage program (stage_helper.cpp) for the paths the sample never takes.

#include "engine/transformation_run.h"

#include "engine/run_context.h"
#include "foundation/file_related.h"
#include "foundation/prompter.h"
#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"
#include "transformer/txml_document.h"
#include "transformer/txml_manager.h"
#include "transformer/txml_summary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

// Readable failure messages.

using namespace ov::engine;
using ov::foundation::MessageKind;
using ov::test::DataPath;
using ov::test::ReadAll;
using ov::test::TempProgramFolder;
using ov::test::WaitFor;

namespace {

// Path of a file in the sample Transformer package, whose folder the build supplies as
// OV_SAMPLE_PACKAGE.
QString Package(const QString& name)
{
    return QStringLiteral(OV_SAMPLE_PACKAGE "/") + name;
}

// The helper stage program from stage_helper.cpp. Its mode comes from the OV_STAGE_HELPER
// environment variable, which it reads as a child of this process.
QString Helper()
{
    return QStringLiteral(OV_STAGE_HELPER);
}

// Input files for the sample Transformer from the test data folder.
QString Fixture(const QString& name)
{
    return DataPath(QStringLiteral("sample_transformer/") + name);
}

// Splits only at CRLF and drops empty pieces, so a trailing line end adds nothing. The run log and
// output files split into their records this way, as the expected lists show.
QStringList Lines(const QString& path)
{
    QStringList lines;
    for (const QString& line : QString::fromUtf8(ReadAll(path)).split(QStringLiteral("\r\n")))
        if (!line.isEmpty())
            lines.append(line);
    return lines;
}

// The three result lines the sample Formatter writes for good.txt, in input order; the log's OC;3
// counts them.
const QStringList kGoodOutput = {
    QStringLiteral(
        "Point|20240301080500|1|1|7|1001|2001|31|101|41|11|1|tech1|recalibrated after maintenance||98.5|"),
    QStringLiteral("Point|20240301080600|1|1|7|1001|2002|32|101|42|11|1|tech1|||185|"),
    QStringLiteral("Point|20240301081000|1|2|7|1002|2001|31|101|41|11|1|tech2|||251.0|"),
};

// A view that also answers the folder dialog and counts the Settings window.
class TTestView : public TNotesList
{
public:
    // Records each dialog title and answers with FolderAnswer, which stays empty unless a test
    // sets it.
    std::optional<QString> ChooseInputFolder(const QString& title, const QString&) override
    {
        DialogTitles.append(title);
        return FolderAnswer;
    }
    // Counted so that the checks can see an invalid output path open the Settings window in Manual
    // runs.
    void OpenSettings(int) override { ++SettingsOpened; }

    std::optional<QString> FolderAnswer;
    QStringList DialogTitles;
    int SettingsOpened = 0;
};

class RunTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ov::test::EnsureCoreApplication(); }

    // Builds a program folder with the TXML copied into Transformers/Sample/ and an empty out
    // folder. It points the record at the sample Grabber and Formatter and hooks the engine's
    // signals and end-of-run handler before any run starts.
    void SetUp() override
    {
        folder = home.Path() + QStringLiteral("/Transformers/Sample/");
        output = home.Path() + QStringLiteral("/out");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QDir().mkpath(output));
        txml = folder + QStringLiteral("sample_astm.txml");
        ASSERT_TRUE(QFile::copy(Package(QStringLiteral("sample_astm.txml")), txml));
        // The copy must be writable by its owner, because SetRoot and the run both save into it.
        QFile::setPermissions(txml, QFile::ReadOwner | QFile::WriteOwner);
        rec.DisplayName = QStringLiteral("Sample");
        rec.GrabberPath = Package(QStringLiteral("sample_astm_grabber"));
        rec.FormatterPath = Package(QStringLiteral("sample_astm_formatter"));
        rec.OutputPath = output;
        // Refresh fills TxmlFile, the decompressed name and the summary items, so rec matches the
        // document before the first run.
        Refresh();
        run.SetProgramFolder(home.Path());
        run.SetLanguageCode(QStringLiteral("en"));
        // RunFinished is the signal Run waits on; StageStarted records the stage order that many
        // tests compare.
        QObject::connect(&run, &TTransformationRun::RunFinished, &run,
                         [this](TRunOutcome o) { outcome = o; });
        QObject::connect(&run, &TTransformationRun::StageStarted, &run,
                         [this](TRunStage s) { stages.append(s); });
        // Success becomes Completed and failure NotRun through FinishRun. The log is read here,
        // before FinishRun, because after the run the log file no longer exists. A stopped run
        // never reaches this handler, as handlerCalls shows.
        run.SetEndOfRunHandler([this](bool success) {
            ++handlerCalls;
            logPath = run.Context().Paths.LogPath;
            if (success)
                log = Lines(logPath);
            run.FinishRun(success ? TRunOutcome::Completed : TRunOutcome::NotRun);
        });
    }

    // The environment is process-wide, so a mode set by UseHelper would otherwise reach the next
    // test's stage programs.
    void TearDown() override { qunsetenv("OV_STAGE_HELPER"); }

    // Re-reads the record's TXML items after the document changed.
    void Refresh()
    {
        rec.TxmlFile = txml;
        rec.DecompressedTxmlFile = ov::foundation::DecompressedName(txml);
        rec.ApplySummary(ov::transformer::ReadTxmlSummary(txml));
    }

    // Sets (or, with a null value, removes) a root attribute of the TXML document.
    void SetRoot(const char* name, const QString& value)
    {
        ov::transformer::TXmlDocument document;
        ASSERT_TRUE(ov::transformer::LoadDocument(document, txml, QStringLiteral("CONFIG")));
        pugi::xml_node root = document.Root();
        // A null value removes the attribute, while an empty one keeps it with no text;
        // RunParametersInTheDocument relies on this difference.
        if (value.isNull()) {
            root.remove_attribute(name);
        } else {
            pugi::xml_attribute attribute = root.attribute(name);
            if (!attribute)
                attribute = root.append_attribute(name);
            attribute.set_value(value.toUtf8().constData());
        }
        // Refresh afterwards, because rec holds items read from the document and would otherwise
        // describe its old state.
        ASSERT_TRUE(ov::transformer::SaveDocument(document, txml, true));
        Refresh();
    }

    // An absent attribute reads as empty text, as pugixml gives an empty value for a missing
    // attribute.
    QString Root(const char* name)
    {
        ov::transformer::TXmlDocument document;
        EXPECT_TRUE(ov::transformer::LoadDocument(document, txml, QStringLiteral("CONFIG")));
        return QString::fromUtf8(document.Root().attribute(name).value());
    }

    // Without asFormatterToo, the sample Formatter still runs after the helper Grabber.
    void UseHelper(const char* mode, bool asFormatterToo)
    {
        qputenv("OV_STAGE_HELPER", mode);
        rec.GrabberPath = Helper();
        if (asFormatterToo)
            rec.FormatterPath = Helper();
    }

    // Only Manual requests set NeverAsk; Watched Folder and Reprocess requests keep the struct's
    // default.
    static TRunRequest Given(const QString& input, TRunMode mode = TRunMode::Manual)
    {
        TRunRequest request;
        request.Mode = mode;
        request.Input = input;
        request.NeverAsk = mode == TRunMode::Manual;
        return request;
    }

    // Clears the outcome first, so a value left by an earlier run cannot satisfy the wait. Returns
    // an empty optional if RunFinished never came, and in every case expects the engine to be
    // idle.
    std::optional<TRunOutcome> Run(const TRunRequest& request)
    {
        outcome.reset();
        run.StartRun(0, rec, request);
        EXPECT_TRUE(WaitFor([&] { return outcome.has_value(); }));
        EXPECT_FALSE(run.IsRunning());
        return outcome;
    }

    // Writes an input file under in/ in the temporary program folder and returns its path.
    QString Input(const QString& name, const QByteArray& bytes)
    {
        return home.Write(QStringLiteral("in/") + name, bytes);
    }

    // Every helper mode writes helper.pid into the document's folder first, so the file shows that
    // the stage program has started and read the document.
    bool HelperStarted() const { return QFileInfo::exists(folder + QStringLiteral("helper.pid")); }

public:
    TempProgramFolder home;
    TTestView view;
    ov::foundation::TScriptedPrompter prompter;
    TTransformationRun run{view, prompter};
    ov::transformer::TConduitRec rec;
    QString folder;
    QString output;
    QString txml;
    std::optional<TRunOutcome> outcome;
    QList<TRunStage> stages;
    int handlerCalls = 0;
    QString logPath;
    QStringList log;
};

} // namespace

TEST_F(RunTest, GoodCaptureThroughBothStages)
{
    const QString input = Fixture(QStringLiteral("good.txt"));
    EXPECT_EQ(Run(Given(input)), TRunOutcome::Completed);

    // Each stage announces its start and its completion, and the Formatter also names the input
    // file it transforms.
    EXPECT_EQ(view.Notes, QStringList({QStringLiteral("Please wait while your data is transformed..."),
                                       QStringLiteral("Running Data Transformer Grabber [Sample]..."),
                                       QStringLiteral("Data Transformer Grabber completed."),
                                       QStringLiteral("Running Data Transformer Formatter [Sample]..."),
                                       QStringLiteral("Transforming [good.txt] ..."),
                                       QStringLiteral("Data Transformer Formatter completed."),
                                       QStringLiteral("Data Transformation completed.")}));
    EXPECT_EQ(stages, QList<TRunStage>({TRunStage::Grabber, TRunStage::Formatter}));
    // The output name is the input's file name plus .txt, so good.txt becomes good.txt.txt.
    const QString result = output + QStringLiteral("/good.txt.txt");
    EXPECT_EQ(log, QStringList({QStringLiteral("PF;") + input, QStringLiteral("OF;") + result,
                                QStringLiteral("OC;3")}));
    EXPECT_EQ(Lines(result), kGoodOutput);
    EXPECT_EQ(view.BeginRunCount, 1);
    // NeverAsk from Given keeps the prompter silent.
    EXPECT_TRUE(prompter.Asked.isEmpty());

    // The run parameters stay in the (compressed) document; the exchange files are gone.
    EXPECT_EQ(Root("infile"), input);
    // outfile gets a trailing slash although OutputPath has none, and the TXML stays compressed
    // after the run.
    EXPECT_EQ(Root("outfile"), output + QLatin1Char('/'));
    EXPECT_TRUE(ov::foundation::HasZlibHeader(ReadAll(txml)));
    // The log, the stop file, both check markers in the program folder and the Grabber's temporary
    // file beside the TXML must all be removed.
    for (const QString& gone : QStringList{logPath, output + QStringLiteral("/OVTMTemp.stop"),
                                           home.File(QStringLiteral("check_grabber.tmp")),
                                           home.File(QStringLiteral("check_formatter.tmp")),
                                           folder + QStringLiteral("sample_astm_grabbed.tmp")})
        EXPECT_FALSE(QFileInfo::exists(gone)) << gone.toStdString();
    // Only the output and the delivery folder are left in the output folder.
    QStringList left = QDir(output).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Sorting makes the comparison independent of directory listing order.
    left.sort();
    EXPECT_EQ(left, QStringList({QStringLiteral("Uploaded_Files"), QStringLiteral("good.txt.txt")}));

    // A repeated run replaces the output whole.
    EXPECT_EQ(Run(Given(input)), TRunOutcome::Completed);
    // If the second run appended, the three results would appear twice.
    EXPECT_EQ(Lines(result), kGoodOutput);
}

namespace {

// ASTM 1381 frames of the records (CR separated) of `text`, the longest record split over an
// intermediate (ETB) frame, between ENQ and EOT.
QByteArray Framed(const QByteArray& text)
{
    // Each frame is STX, a frame number, the body, ETX or ETB, a checksum and CRLF. The checksum
    // is the byte sum of the number, body and end byte modulo 256, as two upper-case hex digits,
    // so a sum of 0x1A3 gives A3 and a sum of 0x0B gives 0B.
    QByteArray out("\x05");
    int number = 1;
    const auto frame = [&](const QByteArray& body, char end) {
        QByteArray f = QByteArray::number(number) + body + end;
        // Frame numbers run 1 to 7, then 0, then 1 again.
        number = (number + 1) % 8;
        unsigned sum = 0;
        for (char c : f)
            sum += static_cast<unsigned char>(c);
        out += '\x02' + f + QByteArray::number(sum % 256, 16).toUpper().rightJustified(2, '0') + "\r\n";
    };
    for (const QByteArray& record : text.split('\r')) {
        // Empty pieces, such as the one after the final CR, make no frame.
        if (record.isEmpty())
            continue;
        // Records over 40 bytes send their first 20 bytes, without the CR, in an ETB frame, and
        // the rest, with the CR, in a final ETX frame.
        if (record.size() > 40) {
            frame(record.left(20), '\x17');
            frame(record.mid(20) + '\r', '\x03');
        } else {
            frame(record + '\r', '\x03');
        }
    }
    return out + '\x04';
}

// The acquisition service's diagnostic notation of the bytes.
QByteArray Notation(const QByteArray& bytes)
{
    // Indexed by byte value 0 to 31.
    static const char* names[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
                                  "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                  "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    QByteArray out;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // Control bytes become their name in angle brackets, a space becomes <SP>, and bytes from
        // 126 up become their decimal value, so STX reads <STX> and byte 200 reads <200>. Other
        // bytes stay as they are.
        if (u < 32)
            out += QByteArray("<") + names[u] + '>';
        else if (u == 32)
            out += "<SP>";
        else if (u >= 126)
            out += '<' + QByteArray::number(u) + '>';
        else
            out += c;
    }
    return out;
}

} // namespace

TEST_F(RunTest, EveryCaptureFormGivesTheSameOutput)
{
    const QByteArray good = ReadAll(Fixture(QStringLiteral("good.txt")));
    // The same capture arrives raw, with LF line ends, compressed with a marker line appended,
    // framed, framed and then written in notation, and framed and then compressed.
    const QList<std::pair<const char*, QByteArray>> forms = {
        {"plain", good},
        {"line feeds", QByteArray(good).replace('\r', '\n')},
        {"zlib with the capture marker", ov::foundation::Deflate(good + "\r\nLKEncSrcCapture")},
        {"ASTM 1381 frames", Framed(good)},
        {"diagnostic notation", Notation(Framed(good))},
        {"framed and compressed", ov::foundation::Deflate(Framed(good))},
    };
    for (const auto& [name, bytes] : forms) {
        SCOPED_TRACE(name);
        // Every form is written under the same name, so every form must produce the same
        // capture.txt.txt.
        const QString input = Input(QStringLiteral("capture.txt"), bytes);
        EXPECT_EQ(Run(Given(input)), TRunOutcome::Completed);
        EXPECT_EQ(log.filter(QStringLiteral("EE;")), QStringList());
        EXPECT_EQ(Lines(output + QStringLiteral("/capture.txt.txt")), kGoodOutput);
    }
}

TEST_F(RunTest, FixturesGiveTheirLogLines)
{
    struct Case
    {
        const char* fixture;
        QStringList expectedLog; // "<input>" stands for the input's path, "<output>" for the output file
        QStringList expectedOutput;
    };
    // needs_configuration gives TV lines and no output file, and no_data writes its ND line before
    // PF. malformed logs each bad record as an EE line before PF, and its one good result still
    // makes an output with OC;1.
    const QList<Case> cases = {
        {"needs_configuration.txt",
         {"PF;<input>", "TV;QCHARBORTEST;101;7;TRIG", "TV;QCHARBORLOT;3003", "TV;QCHARBORINST;CHEMLAB-2"},
         {}},
        {"no_data.txt", {"ND;<input>", "PF;<input>", "OC;0"}, {}},
        {"malformed.txt",
         {"EE;malformed.txt: record 1 (R) is not inside a message (no header record before it)",
          "EE;malformed.txt: record 4: the result record has too few fields",
          "EE;malformed.txt: record 5: the result of test GLU has no value",
          "EE;malformed.txt: record 6: \"20241304105500\" is not a valid result date and time",
          "EE;malformed.txt: record 7: the result names no test",
          "EE;malformed.txt: record 8: unknown record type Z",
          "EE;malformed.txt: record 11: the header record declares no usable delimiters (H|AAAA|b); its "
          "message is "
          "skipped",
          "EE;malformed.txt: record 14 (0xC3) is not inside a message (no header record before it)",
          "PF;<input>", "OF;<output>", "OC;1"},
         {"Point|20240304105600|1|1|7|1001|2001|31|101|41|11|1|tech1|||96.5|"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const QString input = Fixture(QString::fromLatin1(c.fixture));
        const QString result =
            output + QLatin1Char('/') + QString::fromLatin1(c.fixture) + QStringLiteral(".txt");
        EXPECT_EQ(Run(Given(input)), TRunOutcome::Completed);
        QStringList expected = c.expectedLog;
        // The expected lines get their real paths only now, because the input lies in the test
        // data folder and the output in the temporary folder.
        expected.replaceInStrings(QStringLiteral("<input>"), input);
        expected.replaceInStrings(QStringLiteral("<output>"), result);
        EXPECT_EQ(log, expected);
        if (c.expectedOutput.isEmpty())
            EXPECT_FALSE(QFileInfo::exists(result));
        else
            EXPECT_EQ(Lines(result), c.expectedOutput);
    }
}

TEST_F(RunTest, SilentWatchedFolderRunWritesThePartialOutput)
{
    const QString input = Fixture(QStringLiteral("needs_configuration.txt"));
    TRunRequest request = Given(input, TRunMode::WatchedFolder);
    // In a Watched Folder run, silent mode sets silent_mode to Y, and the run writes the one
    // configured result although three TV lines remain.
    request.WatchFolderSilentMode = true;
    EXPECT_EQ(Run(request), TRunOutcome::Completed);
    EXPECT_EQ(Root("silent_mode"), QStringLiteral("Y"));
    const QString result = output + QStringLiteral("/needs_configuration.txt.txt");
    EXPECT_EQ(log.filter(QStringLiteral("TV;")).size(), 3);
    EXPECT_TRUE(log.contains(QStringLiteral("OF;") + result));
    EXPECT_EQ(
        Lines(result),
        QStringList({QStringLiteral("Point|20240302085500|1|1|7|1001|2001|31|101|41|11|1|tech1|||99.1|")}));
}

TEST_F(RunTest, FolderInput)
{
    const QString in = home.Path() + QStringLiteral("/batch");
    ASSERT_TRUE(QDir().mkpath(in));
    // A folder without files is refused before anything starts, given or chosen in the dialog.
    EXPECT_EQ(Run(Given(in)), TRunOutcome::NotRun);
    // The run is refused before any stage starts, yet the end-of-run handler is still called,
    // which handlerCalls counts as 2 below.
    EXPECT_EQ(view.Notes, QStringList({QStringLiteral("No data files to process.")}));
    // infile_ask P makes a request with no input ask for a folder through ChooseInputFolder.
    SetRoot("infile_ask", QStringLiteral("P"));
    view.FolderAnswer = in;
    EXPECT_EQ(Run(TRunRequest{}), TRunOutcome::NotRun);
    EXPECT_EQ(view.DialogTitles, QStringList({QStringLiteral("Select directory to transform...")}));
    EXPECT_EQ(view.Notes.count(QStringLiteral("No data files to process.")), 2);
    EXPECT_TRUE(stages.isEmpty());
    EXPECT_EQ(handlerCalls, 2);

    // With files: one output per input file with QC results, ND for the others.
    QFile::copy(Fixture(QStringLiteral("good.txt")), in + QStringLiteral("/a.txt"));
    QFile::copy(Fixture(QStringLiteral("no_data.txt")), in + QStringLiteral("/b.txt"));
    EXPECT_EQ(Run(TRunRequest{}), TRunOutcome::Completed);
    // The context keeps the folder as the input, and the Formatter note names the folder rather
    // than a file.
    EXPECT_EQ(run.Context().Input, in);
    // This is the second-to-last note.
    EXPECT_EQ(view.Notes.last(2).first(), QStringLiteral("Data Transformer Formatter completed."));
    EXPECT_TRUE(view.Notes.contains(QStringLiteral("Transforming [") + in + QStringLiteral("] ...")));
    // Only a.txt yields an output. b.txt is processed but gets an ND line, and all three results
    // counted by OC;3 come from a.txt.
    EXPECT_EQ(log, QStringList({QStringLiteral("PF;") + in + QStringLiteral("/a.txt"),
                                QStringLiteral("ND;") + in + QStringLiteral("/b.txt"),
                                QStringLiteral("PF;") + in + QStringLiteral("/b.txt"),
                                QStringLiteral("OF;") + output + QStringLiteral("/a.txt.txt"),
                                QStringLiteral("OC;3")}));
}

TEST_F(RunTest, RunParametersInTheDocument)
{
    // The helper runs both stages, so no data is transformed; only the parameters the engine
    // writes into the document are checked.
    UseHelper("record", true);
    const QString input = Fixture(QStringLiteral("good.txt"));
    const QDateTime start(QDate(2024, 3, 1), QTime(8, 0, 0));
    const QDateTime end(QDate(2024, 3, 31), QTime(17, 30, 5));
    struct Case
    {
        const char* name;
        TRunMode mode;
        bool includeTime;
        bool dates;
        bool productionTool;
        const char* dateStart;
        const char* dateEnd;
        const char* silentMode;
        const char* writeND;
    };
    // Dates reach date_start and date_end only in Manual and Reprocess runs that give them, in the
    // form chosen by start_end_include_time. silent_mode is Y only for the Watched Folder run.
    // write_ND is reset to N each time and the run sets it to Y except for a production tool.
    const QList<Case> cases = {
        {"manual, with times", TRunMode::Manual, true, true, false, "03/01/2024_08:00:00",
         "03/31/2024_17:30:05", "N", "Y"},
        {"manual, dates only", TRunMode::Manual, false, true, false, "03/01/2024", "03/31/2024", "N", "Y"},
        {"manual, whole file", TRunMode::Manual, true, false, false, "", "", "N", "Y"},
        {"reprocess", TRunMode::Reprocess, true, true, false, "03/01/2024_08:00:00", "03/31/2024_17:30:05",
         "N", "Y"},
        {"Watched Folder", TRunMode::WatchedFolder, true, true, false, "", "", "Y", "Y"},
        {"production tool", TRunMode::Manual, true, false, true, "", "", "N", "N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRoot("write_ND", QStringLiteral("N"));
        // An empty value keeps start_end_include_time present and a null one removes it. After the
        // run, a present attribute reads Y and an absent one stays absent.
        SetRoot("start_end_include_time", c.includeTime ? QStringLiteral("") : QString());
        rec.IsProductionTool = c.productionTool;
        TRunRequest request = Given(input, c.mode);
        // Silent mode is requested in every case, but only the Watched Folder run passes it on.
        request.WatchFolderSilentMode = true;
        if (c.dates) {
            request.Start = start;
            request.End = end;
        }
        EXPECT_EQ(Run(request), TRunOutcome::Completed);
        EXPECT_EQ(Root("date_start"), QString::fromLatin1(c.dateStart));
        EXPECT_EQ(Root("date_end"), QString::fromLatin1(c.dateEnd));
        EXPECT_EQ(Root("silent_mode"), QString::fromLatin1(c.silentMode));
        EXPECT_EQ(Root("write_ND"), QString::fromLatin1(c.writeND));
        EXPECT_EQ(Root("start_end_include_time"), c.includeTime ? QStringLiteral("Y") : QString());
    }
    // A document without `silent_mode` does not get one.
    SetRoot("silent_mode", QString());
    // silent_mode is written only where the document already has it.
    EXPECT_EQ(Run(Given(input)), TRunOutcome::Completed);
    ov::transformer::TXmlDocument document;
    ASSERT_TRUE(ov::transformer::LoadDocument(document, txml, QStringLiteral("CONFIG")));
    EXPECT_FALSE(document.Root().attribute("silent_mode"));
}

TEST_F(RunTest, DateRangeSelectsTheResults)
{
    TRunRequest request = Given(Fixture(QStringLiteral("good.txt")));
    // The window 08:06:00 to 08:09:59 keeps only the 08:06 result. The 08:05 and 08:10 results
    // fall outside it, which gives the MM line with 2.
    request.Start = QDateTime(QDate(2024, 3, 1), QTime(8, 6, 0));
    request.End = QDateTime(QDate(2024, 3, 1), QTime(8, 9, 59));
    EXPECT_EQ(Run(request), TRunOutcome::Completed);
    EXPECT_EQ(Lines(output + QStringLiteral("/good.txt.txt")), QStringList({kGoodOutput[1]}));
    EXPECT_TRUE(log.contains(QStringLiteral("MM;2 results outside the date range were left out.")));
}

TEST_F(RunTest, ProgramsReceiveOneArgumentInTheirOwnFolder)
{
    UseHelper("record", true);
    // Stage programs start with their own folder as working folder, which the helper records as
    // the third field.
    const QString helperFolder = QFileInfo(Helper()).absolutePath();
    const QString record = folder + QStringLiteral("helper_record.txt");
    const QString copy = folder + QStringLiteral("decompressed_sample_astm.txml");
    struct Case
    {
        const char* canEnc;
        QString document;
        const char* form;
    };
    // With can_enc Y the stages get the compressed TXML itself; with N they get a plain XML copy
    // named decompressed_sample_astm.txml beside it.
    for (const Case& c : {Case{"Y", txml, "zlib"}, Case{"N", copy, "xml"}}) {
        SCOPED_TRACE(c.canEnc);
        // The helper appends, so the record is removed before each case. The two equal lines come
        // from the Grabber and the Formatter.
        QFile::remove(record);
        SetRoot("can_enc", QString::fromLatin1(c.canEnc));
        EXPECT_EQ(Run(Given(Fixture(QStringLiteral("good.txt")))), TRunOutcome::Completed);
        const QString line = QStringLiteral("1|") + c.document + QLatin1Char('|') + helperFolder +
                             QLatin1Char('|') + QLatin1String(c.form);
        EXPECT_EQ(QString::fromUtf8(ReadAll(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                  QStringList({line, line}));
        EXPECT_FALSE(QFileInfo::exists(copy)); // deleted at the end of the run
    }
}

TEST_F(RunTest, LocalLogDecidesWhereLogAndStopFileLie)
{
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local);
        // local_log Y puts the log and stop file beside the TXML, and N puts them in the output
        // folder. logPath was captured by the end-of-run handler before the log was deleted.
        SetRoot("local_log", local ? QStringLiteral("Y") : QStringLiteral("N"));
        EXPECT_EQ(Run(Given(Fixture(QStringLiteral("good.txt")))), TRunOutcome::Completed);
        const QString expected =
            (local ? folder : output + QLatin1Char('/')) + QStringLiteral("OVTMTemp.log");
        EXPECT_EQ(logPath, expected);
        EXPECT_EQ(run.Context().Paths.StopPath,
                  (local ? folder : output + QLatin1Char('/')) + QStringLiteral("OVTMTemp.stop"));
        EXPECT_EQ(log.filter(QStringLiteral("OC;")), QStringList({QStringLiteral("OC;3")}));
        // Wherever it lay, the log is gone after the run.
        EXPECT_FALSE(QFileInfo::exists(expected));
    }
}

TEST_F(RunTest, StopDuringTheGrabber)
{
    // The helper, used as Grabber only, waits for the stop file, so the run stays in the Grabber
    // stage until Stop.
    UseHelper("wait-stop", false);
    const QString input = Fixture(QStringLiteral("good.txt"));
    outcome.reset();
    ASSERT_TRUE(run.StartRun(0, rec, Given(input)));
    // Waiting for helper.pid makes sure the stage program is running before the second start and
    // the stop.
    ASSERT_TRUE(WaitFor([&] { return HelperStarted(); }));
    EXPECT_FALSE(run.StartRun(0, rec, Given(input))); // one run at a time
    EXPECT_EQ(run.Stage(), TRunStage::Grabber);
    run.Stop();
    // A second Stop during the same run adds no second stopping note.
    run.Stop();
    ASSERT_TRUE(WaitFor([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, TRunOutcome::Stopped);
    EXPECT_EQ(stages, QList<TRunStage>({TRunStage::Grabber}));
    EXPECT_EQ(view.Notes.count(QStringLiteral("Stopping the Data Transformer...")), 1);
    EXPECT_EQ(view.Notes.last(), QStringLiteral("User Canceled."));
    // A stopped run skips the end-of-run handler, removes the stop file and leaves no output.
    EXPECT_EQ(handlerCalls, 0);
    EXPECT_FALSE(QFileInfo::exists(run.Context().Paths.StopPath));
    EXPECT_FALSE(QFileInfo::exists(output + QStringLiteral("/good.txt.txt")));
    // Pressing Stop again after the cleanup changes nothing.
    const QStringList before = view.Notes;
    run.Stop();
    EXPECT_EQ(view.Notes, before);
}

TEST_F(RunTest, StopWhileIdle)
{
    // Stop on an idle engine still writes the stopping and cancel notes but emits no RunFinished.
    run.Stop();
    EXPECT_EQ(view.Notes, QStringList({QStringLiteral("Stopping the Data Transformer..."),
                                       QStringLiteral("User Canceled.")}));
    // Stop(true) also adds a note that watching stopped.
    run.Stop(true);
    EXPECT_EQ(view.Notes.mid(2),
              QStringList({QStringLiteral("Stopping the Data Transformer..."),
                           QStringLiteral("User Canceled."), QStringLiteral("Watching stopped.")}));
    EXPECT_FALSE(outcome.has_value());
}

TEST_F(RunTest, GrabberThatLeavesTheStopFileEndsTheRun)
{
    // In this mode the helper writes an MM line and the stop file, then exits normally.
    UseHelper("leave-stop", false);
    // The stop file left by the Grabber ends the run as Stopped before the Formatter starts, and
    // the log and stop file are still removed.
    EXPECT_EQ(Run(Given(Fixture(QStringLiteral("good.txt")))), TRunOutcome::Stopped);
    EXPECT_EQ(stages, QList<TRunStage>({TRunStage::Grabber}));
    EXPECT_FALSE(view.Notes.contains(QStringLiteral("Data Transformer Grabber completed.")));
    EXPECT_EQ(view.Notes.last(2), QStringList({QStringLiteral("Stopping the Data Transformer..."),
                                               QStringLiteral("User Canceled.")}));
    EXPECT_EQ(handlerCalls, 0);
    EXPECT_FALSE(QFileInfo::exists(output + QStringLiteral("/OVTMTemp.stop")));
    EXPECT_FALSE(QFileInfo::exists(output + QStringLiteral("/OVTMTemp.log")));
}

TEST_F(RunTest, ProgramThatIgnoresTheStopFileCanBeKilled)
{
    UseHelper("ignore-stop", false);
    ASSERT_TRUE(run.StartRun(0, rec, Given(Fixture(QStringLiteral("good.txt")))));
    ASSERT_TRUE(WaitFor([&] { return HelperStarted(); }));
    run.Stop();
    // Stop alone does not end a stage program that never looks at the stop file.
    EXPECT_FALSE(WaitFor([&] { return outcome.has_value(); }, 300)); // still waiting for the program
    // KillStage ends it, and the outcome is still Stopped.
    run.KillStage();
    ASSERT_TRUE(WaitFor([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, TRunOutcome::Stopped);
}

TEST_F(RunTest, PreRunChecks)
{
    // Each case spoils the record or the TXML in one way and runs once in Manual mode and once in
    // Watched Folder mode, then both are restored.
    struct Case
    {
        const char* name;
        std::function<void(RunTest&)> spoil;
        QString message;
    };
    const QList<Case> cases = {
        {"missing Formatter", [](RunTest& t) { t.rec.FormatterPath = t.folder + QStringLiteral("nothing"); },
         QStringLiteral("Could not find Formatter for \"Sample\".")},
        {"missing Grabber", [](RunTest& t) { t.rec.GrabberPath = t.folder + QStringLiteral("nothing"); },
         QStringLiteral("Could not find Grabber for \"Sample\".")},
        {"missing output folder", [](RunTest& t) { t.rec.OutputPath = t.home.File(QStringLiteral("none")); },
         QStringLiteral("Invalid Output path for \"Sample\".")},
        {"output folder is a file",
         [](RunTest& t) { t.rec.OutputPath = t.home.Write(QStringLiteral("file"), "x"); },
         QStringLiteral("Invalid Output path for \"Sample\".")},
        {"corrupt TXML",
         [](RunTest& t) { t.home.Write(QStringLiteral("Transformers/Sample/sample_astm.txml"), "<CONF"); },
         QStringLiteral("Corrupted TXML Configuration File for this Data Transformer: Sample")},
    };
    const QString input = Fixture(QStringLiteral("good.txt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ov::transformer::TConduitRec saved = rec;
        const QByteArray document = ReadAll(txml);
        c.spoil(*this);
        for (const TRunMode mode : {TRunMode::Manual, TRunMode::WatchedFolder}) {
            prompter.Asked.clear();
            view.Notes.clear();
            view.SettingsOpened = 0;
            EXPECT_EQ(Run(Given(input, mode)), TRunOutcome::NotRun);
            // Manual runs show one error prompt and no note, while Watched Folder runs never
            // prompt and put the message in a note instead.
            if (mode == TRunMode::Manual) {
                ASSERT_EQ(prompter.Asked.size(), 1);
                EXPECT_EQ(prompter.Asked[0].Kind, MessageKind::Error);
                EXPECT_EQ(prompter.Asked[0].Text, c.message);
                EXPECT_TRUE(view.Notes.isEmpty());
                // Only an invalid output path also opens the Settings window.
                EXPECT_EQ(view.SettingsOpened,
                          c.message.startsWith(QStringLiteral("Invalid Output")) ? 1 : 0);
            } else {
                EXPECT_TRUE(prompter.Asked.isEmpty());
                EXPECT_EQ(view.Notes, QStringList({c.message}));
            }
        }
        EXPECT_TRUE(stages.isEmpty());
        // Record and document are restored so that the next case spoils only one thing.
        rec = saved;
        home.Write(QStringLiteral("Transformers/Sample/sample_astm.txml"), document);
    }
}

TEST_F(RunTest, StagesThatAreAbsentOrCannotStart)
{
    const QString input = Fixture(QStringLiteral("good.txt"));
    // none and other are not stage kinds, so neither stage can run.
    SetRoot("grabber_type", QStringLiteral("none"));
    SetRoot("formatter_type", QStringLiteral("other"));
    EXPECT_EQ(Run(Given(input)), TRunOutcome::NotRun);
    EXPECT_EQ(view.Notes.last(), QStringLiteral("Transformer has no instructions."));
    EXPECT_TRUE(stages.isEmpty());

    // Without a Grabber stage the Formatter runs alone.
    SetRoot("formatter_type", QStringLiteral("dll"));
    view.Notes.clear();
    EXPECT_EQ(Run(Given(input)), TRunOutcome::Completed);
    EXPECT_EQ(stages, QList<TRunStage>({TRunStage::Formatter}));
    EXPECT_EQ(view.Notes.mid(1, 2),
              QStringList({QStringLiteral("Running Data Transformer Formatter [Sample]..."),
                           QStringLiteral("Transforming [good.txt] ...")}));

    // A Formatter that is not a program: the run ends with a note and the engine is idle again.
    rec.FormatterPath = Package(QStringLiteral("sample_astm_formatter.txmlr"));
    // The path exists, so the pre-run checks pass, and the failure comes only when the Formatter
    // is started.
    view.Notes.clear();
    EXPECT_EQ(Run(Given(input)), TRunOutcome::NotRun);
    EXPECT_EQ(view.Notes.last(), QStringLiteral("Could not start the Data Transformer Formatter [Sample]."));
    EXPECT_FALSE(QFileInfo::exists(output + QStringLiteral("/OVTMTemp.log")));
    // The path is still wrong, so this run also ends NotRun; it shows that the engine accepts a
    // new run after the failed one.
    EXPECT_EQ(Run(Given(input)), TRunOutcome::NotRun); // and can run again
}

TEST_F(RunTest, DocumentTranslatedForTheRun)
{
    UseHelper("record", false); // the language file lies beside the Formatter
    // With language de, the run writes rs_lang and translated tab names into the document, and the
    // context's TabCaptions come from those tabs.
    run.SetLanguageCode(QStringLiteral("de"));
    EXPECT_EQ(Run(Given(Fixture(QStringLiteral("good.txt")))), TRunOutcome::Completed);
    EXPECT_EQ(Root("rs_lang"), QStringLiteral("de"));
    EXPECT_EQ(run.Context().Transformer.TabCaptions, QStringLiteral("Einstellungen;Geräte;Tests;Chargen;"));
    ov::transformer::TXMLManager manager(txml);
    ASSERT_TRUE(manager.OpenDocument());
    // The translated name is read from the document after the run, from its first child.
    EXPECT_EQ(ov::transformer::TXMLManager::ReadAttribute(manager.Children()[0], "tab_name"),
              QStringLiteral("Einstellungen"));
}
