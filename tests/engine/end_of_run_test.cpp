// The end-of-run handling on real runs: a stand-in Formatter that writes a given run log (the
// outcome rules, silent and interactive runs, the auto-learn questions, the Gen file), and the
// sample Transformer end to end.

#include "engine/end_of_run.h"

#include "engine/transformation_run.h"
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
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

using namespace ov::engine;
using ov::foundation::DialogAnswer;
using ov::foundation::MessageKind;
using ov::test::DataPath;
using ov::test::TempProgramFolder;

namespace {

// Last note of a silent run that transformed partial data.
const QString kPartial = QStringLiteral("Silent Mode used to transform partial data.");
const QString kNotCompleted =
    QStringLiteral("Required configuration was not completed.  No output file was created.");
const QString kGensNotCompleted =
    QStringLiteral("Required Gen configuration was not completed.  No output file was created.");
const QString kWithErrors = QStringLiteral("Data Transformation completed with errors.");

// Each test copies the sample document into the Transformer folder T/ and runs it on a written
// input. The Formatter writes the run log set by Run; the outcome, notes, errors, questions and
// log result are then checked.
class EndOfRunTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ov::test::EnsureCoreApplication(); }

    void SetUp() override
    {
        folder = home.Path() + QStringLiteral("/T/");
        output = home.Path() + QStringLiteral("/out");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QDir().mkpath(output));
        txml = folder + QStringLiteral("sample_astm.txml");
        ASSERT_TRUE(QFile::copy(QStringLiteral(OV_SAMPLE_PACKAGE "/sample_astm.txml"), txml));
        // Owner read and write, so that SetRoot can save the copied document.
        QFile::setPermissions(txml, QFile::ReadOwner | QFile::WriteOwner);
        rec.DisplayName = QStringLiteral("Sample");
        rec.FormatterPath = QStringLiteral(OV_STAGE_HELPER);
        rec.OutputPath = output;
        Refresh();
        run.SetProgramFolder(home.Path());
        run.SetLanguageCode(QStringLiteral("en"));
        QObject::connect(&run, &TTransformationRun::RunFinished, &run,
                         [this](TRunOutcome o) { outcome = o; });
        // The log result is copied just before cleanup, so the tests can read it after the run has
        // finished.
        run.SetBeforeCleanupHandler([this](TRunOutcome) { seen = run.LogResult(); });
        qputenv("OV_STAGE_HELPER", "log");
    }

    void TearDown() override
    {
        qunsetenv("OV_STAGE_HELPER");
        qunsetenv("OV_STAGE_LOG");
    }

    void Refresh()
    {
        rec.TxmlFile = txml;
        rec.DecompressedTxmlFile = ov::foundation::DecompressedName(txml);
        rec.ApplySummary(ov::transformer::ReadTxmlSummary(txml));
    }

    // A null value removes the attribute; otherwise it is created if missing and set. The document
    // is saved and rec refreshed, because rec holds the summary read from the file.
    void SetRoot(const char* name, const char* value)
    {
        ov::transformer::TXmlDocument document;
        ASSERT_TRUE(ov::transformer::LoadDocument(document, txml, QStringLiteral("CONFIG")));
        pugi::xml_node root = document.Root();
        if (!value) {
            root.remove_attribute(name);
        } else {
            pugi::xml_attribute attribute = root.attribute(name);
            if (!attribute)
                attribute = root.append_attribute(name);
            attribute.set_value(value);
        }
        ASSERT_TRUE(ov::transformer::SaveDocument(document, txml, true));
        Refresh();
    }

    // Runs the Transformer on an input, its Formatter writing `log`.
    std::optional<TRunOutcome> Run(const QByteArray& log, TRunMode mode = TRunMode::Manual,
                                   bool watchFolderSilentMode = false)
    {
        qputenv("OV_STAGE_LOG", QFile::encodeName(home.Write(QStringLiteral("log.txt"), log)));
        TRunRequest request;
        request.Mode = mode;
        request.Input = home.Write(QStringLiteral("in/data.txt"), "data");
        // Only manual runs set NeverAsk.
        request.NeverAsk = mode == TRunMode::Manual;
        request.WatchFolderSilentMode = watchFolderSilentMode;
        // The recorders are cleared so each run is checked on its own.
        view.Notes.clear();
        errors.Errors.clear();
        prompter.Asked.clear();
        outcome.reset();
        run.StartRun(3, rec, request);
        QElapsedTimer timer;
        timer.start();
        // Runs the event loop in 10 ms slices until RunFinished sets the outcome, up to 60 s.
        // Timing out returns an empty outcome.
        while (!outcome && timer.elapsed() < 60000) {
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return outcome;
    }

    // The notes after "Data Transformation completed.".
    QStringList EndNotes() const
    {
        const qsizetype at = view.Notes.indexOf(QStringLiteral("Data Transformation completed."));
        // Without that note, the whole list is returned.
        return at < 0 ? view.Notes : view.Notes.mid(at + 1);
    }

public:
    TempProgramFolder home;
    TNotesList view;
    TErrorsList errors;
    ov::foundation::TScriptedPrompter prompter;
    // Members are built in declaration order, so view and prompter exist before run, and run
    // before endOfRun, which take them by reference.
    TTransformationRun run{view, prompter};
    TEndOfRun endOfRun{run, view, errors, prompter};
    ov::transformer::TConduitRec rec;
    QString folder;
    QString output;
    QString txml;
    std::optional<TRunOutcome> outcome;
    TRunLogResult seen;
};

} // namespace

TEST_F(EndOfRunTest, OutcomesOfInteractiveAndSilentRuns)
{
    // The sample document has the `silent_mode` attribute: a Watched Folder run with silent
    // watching is silent; the same run without it, or a manual run, asks.
    struct Case
    {
        const char* name;
        QByteArray log;
        TRunMode mode;
        bool silentWatching;
        TRunOutcome outcome;
        QStringList endNotes;
        bool asked;
    };
    const QString confirm = QStringLiteral("In order to transform your whole data file, some additional "
                                           "configuration is needed on the following tab(s):\nLots");
    // Errors win over configuration: a manual run with errors is not asked. Only a Watched Folder
    // run with silent watching is silent, giving PartialRun. A Reprocess run with the silent flag
    // still asks and ends as NeedsConfiguration.
    const Case cases[] = {
        {"no data",
         "OC;0\r\n",
         TRunMode::Manual,
         false,
         TRunOutcome::Completed,
         {QStringLiteral("No data was found to be transformed.")},
         false},
        {"errors, manual",
         "EE;bad\r\nTV;QCHARBORLOT;9\r\n",
         TRunMode::Manual,
         false,
         TRunOutcome::CompletedWithErrors,
         {confirm, kWithErrors},
         false},
        {"errors, silent",
         "EE;bad\r\n",
         TRunMode::WatchedFolder,
         true,
         TRunOutcome::PartialRun,
         {kWithErrors},
         false},
        {"errors, watched, not silent",
         "EE;bad\r\n",
         TRunMode::WatchedFolder,
         false,
         TRunOutcome::CompletedWithErrors,
         {kWithErrors},
         false},
        {"configuration, silent",
         "TV;QCHARBORLOT;9\r\n",
         TRunMode::WatchedFolder,
         true,
         TRunOutcome::PartialRun,
         {confirm, kPartial},
         false},
        {"configuration, reprocess",
         "TV;QCHARBORLOT;9\r\n",
         TRunMode::Reprocess,
         true,
         TRunOutcome::NeedsConfiguration,
         {confirm, QStringLiteral("Could not find required configuration..."), kNotCompleted},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.log, c.mode, c.silentWatching), c.outcome);
        EXPECT_EQ(EndNotes(), c.endNotes);
        EXPECT_EQ(prompter.Asked.size(), c.asked ? 1 : 0);
        // The error list is filled exactly when the log has an error ("EE;") line.
        EXPECT_EQ(errors.Errors.isEmpty(), !c.log.startsWith("EE;"));
    }
    // Summed over the cases, at least three runs showed the errors page and beeped.
    EXPECT_GE(errors.ErrorsPageShown, 3);
    EXPECT_GE(errors.Beeps, 3);

    // Without the attribute no run is silent.
    SetRoot("silent_mode", nullptr);
    // Without the attribute, even a silent Watched Folder run asks.
    EXPECT_EQ(Run("TV;QCHARBORLOT;9\r\n", TRunMode::WatchedFolder, true), TRunOutcome::NeedsConfiguration);
    EXPECT_EQ(prompter.Asked.size(), 1);
}

TEST_F(EndOfRunTest, LogResultReachesTheWatchedFolderCycle)
{
    const QString in = home.File(QStringLiteral("in/data.txt"));
    // The output folder is written in upper case, yet the file name is still taken from the
    // message, keeping its own letter case.
    EXPECT_EQ(Run(QString(QStringLiteral("ND;") + in + QStringLiteral("\r\nMM;saved as ") +
                          QDir(output).absolutePath().toUpper() + QStringLiteral("/Result.TXT now\r\n"))
                      .toUtf8()),
              TRunOutcome::Completed);
    EXPECT_TRUE(seen.Interpreted);
    EXPECT_EQ(seen.NoDataFiles, QStringList{in});
    EXPECT_EQ(seen.OutputFileName, QStringLiteral("Result.TXT"));
    // The same name reaches the run context read by the Watched Folder cycle.
    EXPECT_EQ(run.Context().Log.OutputFileName, QStringLiteral("Result.TXT"));
}

TEST_F(EndOfRunTest, AutoLearnQuestionAndEditor)
{
    // Two instrument values and one lot value, so the question names Instruments and Lots.
    const QString log = QStringLiteral("TV;QCHARBORINST;ABC\r\nTV;QCHARBORINST;DEF\r\nTV;QCHARBORLOT;9\r\n");

    // Cancel.
    prompter.Answers = {DialogAnswer::Cancel};
    EXPECT_EQ(Run(log.toUtf8()), TRunOutcome::NeedsConfiguration);
    ASSERT_EQ(prompter.Asked.size(), 1);
    EXPECT_EQ(prompter.Asked[0].Kind, MessageKind::ConfirmWithHelp);
    EXPECT_EQ(prompter.Asked[0].HelpContext, 10000);
    EXPECT_EQ(prompter.Asked[0].Text,
              QStringLiteral("In order to transform your whole data file, some additional configuration is "
                             "needed on the following tab(s):\n\nInstruments\nLots\n\nClick \"Ok\" to "
                             "configure and continue processing.\n\nClick \"Cancel\" to stop the "
                             "Transformation process."));
    EXPECT_EQ(view.Notes.last(), kNotCompleted);
    // After Cancel the missing keys are forgotten and no repeat is pending.
    EXPECT_TRUE(endOfRun.MissingKeys().IsEmpty());
    EXPECT_FALSE(endOfRun.PendingRepeat());

    // OK, but the editor cannot be opened.
    prompter.Answers = {DialogAnswer::Ok};
    EXPECT_EQ(Run(log.toUtf8()), TRunOutcome::NeedsConfiguration);
    EXPECT_EQ(view.Notes.last(), kNotCompleted);
    EXPECT_FALSE(endOfRun.PendingRepeat());

    // OK, and the editor opens: the missing keys wait for it, the run waits to be repeated.
    QList<std::pair<TConfigurationKind, int>> opened;
    bool editorOpen = false;
    // The first hook opens the editor and reports success; it records the configuration kind and
    // the Transformer index, 3 as passed to StartRun. The second hook tells whether the editor is
    // still open.
    endOfRun.SetHooks({[&](TConfigurationKind kind, int index) {
                           opened.append({kind, index});
                           editorOpen = true;
                           return true;
                       },
                       [&] { return editorOpen; }});
    prompter.Answers = {DialogAnswer::Ok};
    EXPECT_EQ(Run(log.toUtf8()), TRunOutcome::NeedsConfiguration);
    EXPECT_EQ(view.Notes.last(), QStringLiteral("Could not find required configuration..."));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].first, TConfigurationKind::Tabs);
    EXPECT_EQ(opened[0].second, 3);
    EXPECT_EQ(endOfRun.MissingKeys().Count(), 2);
    ASSERT_TRUE(endOfRun.PendingRepeat());
    EXPECT_EQ(endOfRun.PendingRepeat()->Input, home.File(QStringLiteral("in/data.txt")));

    // While the editor is open only errors are read and nothing is asked; its keys stay.
    EXPECT_EQ(Run("EE;late\r\nTV;QCHARBORTEST;1;2;3\r\n", TRunMode::WatchedFolder, true),
              TRunOutcome::PartialRun);
    EXPECT_EQ(errors.Errors, QStringList{QStringLiteral("late")});
    EXPECT_TRUE(prompter.Asked.isEmpty());
    EXPECT_EQ(endOfRun.MissingKeys().Count(), 2);
    // Nor does a run that is not silent ask then.
    EXPECT_EQ(Run("TV;QCHARBORLOT;77\r\n"), TRunOutcome::NeedsConfiguration);
    EXPECT_TRUE(prompter.Asked.isEmpty());
    EXPECT_EQ(view.Notes.last(), kNotCompleted);
    EXPECT_EQ(endOfRun.MissingKeys().Count(), 2);
    EXPECT_EQ(opened.size(), 1);

    editorOpen = false;
    // Closing the editor returns the pending repeat, for Transformer 3 in Manual mode, and clears
    // both the keys and the pending repeat.
    const auto repeat = endOfRun.ConfigurationEditorClosed();
    ASSERT_TRUE(repeat);
    EXPECT_EQ(repeat->TransformerIndex, 3);
    EXPECT_EQ(repeat->Mode, TRunMode::Manual);
    EXPECT_TRUE(endOfRun.MissingKeys().IsEmpty());
    EXPECT_FALSE(endOfRun.PendingRepeat());
}

TEST_F(EndOfRunTest, MissingGens)
{
    // The is_VE attribute set to "Y" makes the run look for the Gen file.
    SetRoot("is_VE", "Y");
    const QString genFile = folder + QStringLiteral("GENPLACER_GDB_1");
    // The Gen file as renamed by the run, with the document's base name appended.
    const QString renamed = folder + QStringLiteral("GENPLACER_GDB_1_sample_astm");
    const QByteArray gens = "[101_7_GLU]\r\n[101_7_CHOL]\r\n";

    // Cancel: the renamed file is deleted and the Gen list forgotten.
    home.Write(QStringLiteral("T/GENPLACER_GDB_1"), gens);
    EXPECT_EQ(Run("OC;1\r\n"), TRunOutcome::NeedsConfiguration);
    ASSERT_EQ(prompter.Asked.size(), 1);
    EXPECT_EQ(prompter.Asked[0].HelpContext, 10001);
    EXPECT_EQ(prompter.Asked[0].Text,
              QStringLiteral("Could not find required Gen configuration.\n\nClick \"Ok\" to configure Gens "
                             "and continue processing.\n\nClick \"Cancel\" to stop the Transformation "
                             "process."));
    EXPECT_EQ(EndNotes(), QStringList({QStringLiteral("Output file contains a total of 1 data record."),
                                       QStringLiteral("Could not find required Gen configuration..."),
                                       kGensNotCompleted}));
    // The log result was copied before cleanup, so it still reports missing Gens after both files
    // are gone.
    EXPECT_TRUE(seen.MissingGens);
    EXPECT_FALSE(QFileInfo::exists(genFile));
    EXPECT_FALSE(QFileInfo::exists(renamed));
    EXPECT_TRUE(endOfRun.MissingGens().Records.isEmpty());

    // Silent: partial, the renamed file and the records stay for the Gen window.
    home.Write(QStringLiteral("T/GENPLACER_GDB_1"), gens);
    EXPECT_EQ(Run("OC;1\r\n", TRunMode::WatchedFolder, true), TRunOutcome::PartialRun);
    EXPECT_EQ(view.Notes.last(), kPartial);
    EXPECT_TRUE(QFileInfo::exists(renamed));
    EXPECT_EQ(endOfRun.MissingGens().Records.size(), 2);

    // Configuration needed first: the Gen file is not looked at.
    home.Write(QStringLiteral("T/GENPLACER_GDB_1"), gens);
    // When configuration is needed first, the Gen file is left as it is and no missing Gens are
    // reported.
    EXPECT_EQ(Run("TV;QCHARBORLOT;9\r\n", TRunMode::WatchedFolder, true), TRunOutcome::PartialRun);
    EXPECT_TRUE(QFileInfo::exists(genFile));
    EXPECT_FALSE(seen.MissingGens);

    // No Gen file: completed.
    QFile::remove(genFile);
    // The same log without a Gen file completes.
    EXPECT_EQ(Run("OC;1\r\n"), TRunOutcome::Completed);
}

TEST_F(EndOfRunTest, SampleTransformerEndToEnd)
{
    rec.GrabberPath = QStringLiteral(OV_SAMPLE_PACKAGE "/sample_astm_grabber");
    rec.FormatterPath = QStringLiteral(OV_SAMPLE_PACKAGE "/sample_astm_formatter");
    // Without the variable, the sample Grabber and Formatter run as they are.
    qunsetenv("OV_STAGE_HELPER");
    const auto runOn = [&](const char* fixture) {
        TRunRequest request;
        request.Input = DataPath(QStringLiteral("sample_transformer/") + QString::fromLatin1(fixture));
        request.NeverAsk = true;
        view.Notes.clear();
        errors.Errors.clear();
        outcome.reset();
        run.StartRun(0, rec, request);
        QElapsedTimer timer;
        timer.start();
        while (!outcome && timer.elapsed() < 60000) {
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return outcome;
    };

    EXPECT_EQ(runOn("needs_configuration.txt"), TRunOutcome::NeedsConfiguration);
    EXPECT_TRUE(view.Notes.contains(kNotCompleted)) << view.Notes.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(prompter.Asked.size(), 1);
    // For this input the tabs are listed as Tests, Lots, Instruments.
    EXPECT_TRUE(prompter.Asked[0].Text.contains(QStringLiteral("\n\nTests\nLots\nInstruments\n\n")))
        << prompter.Asked[0].Text.toStdString();
    EXPECT_TRUE(errors.Errors.isEmpty());

    EXPECT_EQ(runOn("malformed.txt"), TRunOutcome::CompletedWithErrors);
    EXPECT_TRUE(errors.Errors.contains(QStringLiteral("malformed.txt: record 8: unknown record type Z")))
        << errors.Errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(view.Notes.last(), kWithErrors);
    // The output name is the input file name with ".txt" appended.
    EXPECT_EQ(seen.OutputFileName, QStringLiteral("malformed.txt.txt"));
}
