// The auto-learn question in the desktop message dialog, on a real run whose Formatter (a
// stand-in) reports codes that need configuration: Cancel, and OK when the configuration editor
// cannot be opened.

#include "engine/end_of_run.h"
#include "engine/transformation_run.h"
#include "foundation/file_related.h"
#include "foundation/ui/message_dialog.h"
#include "tests/foundation/ui/ui_test_support.h"
#include "transformer/txml_summary.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace ov::engine;
using ov::foundation::DialogAnswer;
using ov::foundation::ui::TDialogPrompter;
using ov::foundation::ui::TForm_MessageDialog;

namespace {

// The last note of a run that ends needing configuration.
const QString kNotCompleted =
    QStringLiteral("Required configuration was not completed.  No output file was created.");

// What the answerer read off the dialog. HelpShown is true only when a help button exists and is
// not hidden.
struct TSeenDialog
{
    QString Title;
    QString Text;
    bool HelpShown = false;
};

} // namespace

// Runs the real message dialog inside a transformation run and answers it by clicking its buttons.
class AutoLearnDialogTest : public QObject
{
    Q_OBJECT

private:
    // Runs the stand-in Transformer and answers the dialog with `answer`; returns the outcome.
    std::optional<TRunOutcome> RunAndAnswer(DialogAnswer answer, std::optional<TSeenDialog>& seen)
    {
        ov::test::UiProgramFolder home;
        const QString folder = home.Path() + QStringLiteral("/T/");
        QDir().mkpath(folder);
        QDir().mkpath(home.Path() + QStringLiteral("/out"));
        const QString txml = folder + QStringLiteral("sample_astm.txml");
        QFile::copy(QStringLiteral(OV_SAMPLE_PACKAGE "/sample_astm.txml"), txml);
        // The copied document is made readable and writable by its owner.
        QFile::setPermissions(txml, QFile::ReadOwner | QFile::WriteOwner);
        ov::transformer::TConduitRec rec;
        rec.DisplayName = QStringLiteral("Sample");
        rec.FormatterPath = QStringLiteral(OV_STAGE_HELPER);
        rec.OutputPath = home.Path() + QStringLiteral("/out");
        rec.TxmlFile = txml;
        rec.DecompressedTxmlFile = ov::foundation::DecompressedName(txml);
        rec.ApplySummary(ov::transformer::ReadTxmlSummary(txml));
        // The variables switch the Formatter helper to its "log" behaviour and point it at this
        // run log. Its instrument and lot values lead the question to name the Instruments and
        // Lots tabs.
        qputenv("OV_STAGE_HELPER", "log");
        qputenv("OV_STAGE_LOG",
                QFile::encodeName(
                    home.Write(QStringLiteral("log.txt"),
                               "TV;QCHARBORINST;CHEMLAB-9\r\nTV;QCHARBORLOT;3003\r\nTV;QCHARBORINST;X\r\n")));
        const QString helpFile = home.Write(QStringLiteral("help/ovctm.htm"), "<html></html>");

        // The notes are a member so that the slots can inspect them after the run; they are
        // cleared for each run.
        notes.Notes.clear();
        TErrorsList errors;
        TDialogPrompter prompter;
        TTransformationRun run(notes, prompter);
        run.SetProgramFolder(home.Path());
        run.SetLanguageCode(QStringLiteral("en"));
        TEndOfRun endOfRun(run, notes, errors, prompter);
        endOfRun.SetHelpFile(helpFile);
        std::optional<TRunOutcome> outcome;
        // With run as the context object, the connection ends when the run is destroyed.
        connect(&run, &TTransformationRun::RunFinished, &run, [&](TRunOutcome o) { outcome = o; });

        QTimer answerer;
        // A modal dialog blocks the run's caller, so a timer firing every 20 ms finds the active
        // dialog, records it and clicks the wanted button.
        connect(&answerer, &QTimer::timeout, &answerer, [&] {
            auto* dialog = dynamic_cast<TForm_MessageDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            seen = TSeenDialog{dialog->windowTitle(), dialog->MessageLabel()->text(),
                               dialog->HelpButton() && !dialog->HelpButton()->isHidden()};
            QTest::mouseClick(dialog->Button(answer), Qt::LeftButton);
        });
        answerer.start(20);

        TRunRequest request;
        request.Input = home.Write(QStringLiteral("in/data.txt"), "data");
        // The auto-learn question still appears with NeverAsk set, as both slots check.
        request.NeverAsk = true;
        run.StartRun(0, rec, request);
        // Gives up after 60 s; the empty result then fails the comparison in the slot.
        if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 60000))
            return std::nullopt;
        answerer.stop();
        // Read while the end-of-run object still exists, before the function returns.
        pendingRepeat = endOfRun.PendingRepeat().has_value();
        qunsetenv("OV_STAGE_HELPER");
        qunsetenv("OV_STAGE_LOG");
        return outcome;
    }

    TNotesList notes;
    bool pendingRepeat = false;

private Q_SLOTS:
    void cancelEndsTheRun()
    {
        std::optional<TSeenDialog> seen;
        // Cancel ends the run as NeedsConfiguration. The question lists Instruments before Lots
        // and shows the help button.
        QCOMPARE(RunAndAnswer(DialogAnswer::Cancel, seen), std::optional(TRunOutcome::NeedsConfiguration));
        QVERIFY(seen);
        QCOMPARE(seen->Title, QStringLiteral("Confirmation"));
        QCOMPARE(
            seen->Text,
            QStringLiteral("In order to transform your whole data file, some additional configuration is "
                           "needed on the following tab(s):\n\nInstruments\nLots\n\nClick \"Ok\" to "
                           "configure and continue processing.\n\nClick \"Cancel\" to stop the "
                           "Transformation process."));
        QVERIFY(seen->HelpShown);
        QCOMPARE(notes.Notes.last(), kNotCompleted);
        QVERIFY(notes.Notes.contains(QStringLiteral("Could not find required configuration...")));
        QVERIFY(!pendingRepeat);
    }

    void okWithoutEditorEndsTheRun()
    {
        std::optional<TSeenDialog> seen;
        // OK with no editor hooks set ends the run as Cancel does, with nothing waiting to be
        // repeated.
        QCOMPARE(RunAndAnswer(DialogAnswer::Ok, seen), std::optional(TRunOutcome::NeedsConfiguration));
        QVERIFY(seen);
        QCOMPARE(notes.Notes.last(), kNotCompleted);
        QVERIFY(!pendingRepeat);
    }
};

QTEST_MAIN(AutoLearnDialogTest)
#include "auto_learn_dialog_test.moc"
