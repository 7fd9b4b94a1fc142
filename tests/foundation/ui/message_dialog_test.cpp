/*
 * Checks TForm_MessageDialog. For each MessageKind, Prepare sets the title, which buttons show and
 * in what order, which has focus and what Esc answers, and it sizes the window around the text.
 * Further slots cover button results, wrapping of long texts, the optional Help button, the
 * blocking entry functions and TDialogPrompter, the variant built with a TResManager, and the
 * AvoidFindDialog placement rule. Shown dialogs are saved as PNG images in a folder beside the
 * test binary. initTestCase sets up the texts once, so titles and captions come out in English.
 */
#include "foundation/localisation.h"
#include "foundation/ui/help_context.h"
#include "foundation/ui/message_dialog.h"
#include "tests/foundation/ui/ui_test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace ov::foundation;
using namespace ov::foundation::ui;

namespace {

// One row of expectations per kind. focus is the default button that has focus after the dialog is
// shown, and esc is the answer left after Escape.
struct KindRow
{
    MessageKind kind;
    const char* title;
    QList<DialogAnswer> buttons; // in their order on screen
    DialogAnswer focus;
    // Information and Error answer None on Escape.
    DialogAnswer esc;
};

// Confirm, Warning and ConfirmYesNoCancel put focus on Cancel, while ConfirmWithHelp puts it on
// Ok.
const QList<KindRow> kKinds{
    {MessageKind::Information, "Information", {DialogAnswer::Ok}, DialogAnswer::Ok, DialogAnswer::None},
    {MessageKind::Error, "Error", {DialogAnswer::Ok}, DialogAnswer::Ok, DialogAnswer::None},
    {MessageKind::ConfirmWithHelp,
     "Confirmation",
     {DialogAnswer::Ok, DialogAnswer::Cancel},
     DialogAnswer::Ok,
     DialogAnswer::Cancel},
    {MessageKind::Confirm,
     "Confirmation",
     {DialogAnswer::Ok, DialogAnswer::Cancel},
     DialogAnswer::Cancel,
     DialogAnswer::Cancel},
    {MessageKind::ConfirmYesNo,
     "Confirmation",
     {DialogAnswer::Yes, DialogAnswer::No},
     DialogAnswer::Yes,
     DialogAnswer::No},
    {MessageKind::ConfirmYesNoCancel,
     "Confirmation",
     {DialogAnswer::Yes, DialogAnswer::No, DialogAnswer::Cancel},
     DialogAnswer::Cancel,
     DialogAnswer::Cancel},
    {MessageKind::Warning,
     "Warning",
     {DialogAnswer::Ok, DialogAnswer::Cancel},
     DialogAnswer::Cancel,
     DialogAnswer::Cancel},
};

// Hidden buttons are dropped and the rest sorted by x, giving their left-to-right order on screen.
QList<QPushButton*> VisibleButtons(const TForm_MessageDialog& d)
{
    QList<QPushButton*> shown;
    for (QPushButton* b : d.findChildren<QPushButton*>()) {
        if (!b->isHidden())
            shown.append(b);
    }
    std::sort(shown.begin(), shown.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    return shown;
}

QString ShotFolder()
{
    // mkpath creates the screenshot folder beside the test binary if it is not there.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/message_dialog_shots");
    QDir().mkpath(folder);
    return folder;
}

} // namespace

class MessageDialogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Texts().Initialise(QStringLiteral("ovctm"), {9, 1}); // no language files: English
    }

    void EachKindHasItsTitleButtonsFocusAndEscAnswer()
    {
        for (const KindRow& row : kKinds) {
            const QString what = QStringLiteral("kind %1").arg(int(row.kind));
            TForm_MessageDialog d;
            d.Prepare({row.kind, QStringLiteral("Message of kind %1.").arg(int(row.kind))});
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            QCOMPARE(d.windowTitle(), QString::fromLatin1(row.title));
            QList<QPushButton*> expected;
            for (DialogAnswer a : row.buttons)
                expected.append(d.Button(a));
            // Building the expected list from d.Button for each answer checks both which buttons
            // show and their order.
            QCOMPARE(VisibleButtons(d), expected);
            QVERIFY2(d.Button(row.focus)->hasFocus(), qPrintable(what));
            QVERIFY(d.Button(row.focus)->isDefault());
            for (QPushButton* b : expected) // one common width
                QCOMPARE(b->width(), expected.first()->width());
            // Buttons are at least 75 pixels wide. Three buttons need 3w+40 pixels of dialog and
            // fewer need 2w+32; at w = 75 two buttons need 182 pixels.
            QVERIFY(expected.first()->width() >= 75);
            const int buttonsNeed = expected.size() == 3 ? 3 * expected.first()->width() + 40
                                                         : 2 * expected.first()->width() + 32;
            QVERIFY(d.width() >= buttonsNeed);
            // Each kind's dialog is saved as an image for visual inspection.
            d.grab().save(ShotFolder() + QStringLiteral("/kind%1.png").arg(int(row.kind)));

            QTest::keyClick(&d, Qt::Key_Escape);
            QVERIFY2(!d.isVisible(), qPrintable(what));
            // The answer after Escape must match the row's esc value.
            QCOMPARE(d.Answer(), row.esc);
        }
    }

    void ButtonsGiveTheirResults()
    {
        for (const KindRow& row : kKinds) {
            for (DialogAnswer pressed : row.buttons) {
                TForm_MessageDialog d;
                d.Prepare({row.kind, QStringLiteral("Press")});
                d.show();
                QTest::mouseClick(d.Button(pressed), Qt::LeftButton);
                QVERIFY(!d.isVisible());
                // Information and Error answer None even for Ok, so only the confirming kinds
                // report the pressed button.
                const DialogAnswer expected =
                    row.kind == MessageKind::Information || row.kind == MessageKind::Error
                        ? DialogAnswer::None
                        : pressed;
                QCOMPARE(d.Answer(), expected);
            }
        }
        TForm_MessageDialog d; // closing the window is Esc
        d.Prepare({MessageKind::ConfirmYesNo, QStringLiteral("Close me")});
        d.show();
        d.close();
        // For ConfirmYesNo, closing the window gives No, the same answer kKinds lists for Escape.
        QCOMPARE(d.Answer(), DialogAnswer::No);
    }

    void LongTextsWrapBeyond560Pixels()
    {
        TForm_MessageDialog shortOne;
        shortOne.Prepare({MessageKind::Information, QStringLiteral("Short.")});
        // A short text stays on one line and keeps the dialog narrower than 560.
        QVERIFY(!shortOne.MessageLabel()->wordWrap());
        QVERIFY(shortOne.width() < 560);

        const QString longText =
            QStringLiteral("This message is far too long to fit on one line of a dialog, so it "
                           "has to be wrapped onto several lines instead of growing the dialog "
                           "beyond the width the screen can comfortably show.");
        TForm_MessageDialog d;
        d.Prepare({MessageKind::Warning, longText});
        d.show();
        QVERIFY(d.MessageLabel()->wordWrap());
        // The long text caps the dialog at 560 pixels and wraps; the label ends at 546, which
        // leaves 14 pixels on the right.
        QCOMPARE(d.width(), 560);
        QCOMPARE(d.MessageLabel()->x() + d.MessageLabel()->width(), 546);
        QVERIFY(d.MessageLabel()->height() > 2 * d.MessageLabel()->fontMetrics().height());
        for (QPushButton* b : VisibleButtons(d))
            QCOMPARE(b->y(), d.MessageLabel()->geometry().bottom() + 1 + 16);
        d.grab().save(ShotFolder() + QStringLiteral("/kind6_wrapped.png"));
        // The message is shown as plain text, so markup in it is not interpreted.
        QCOMPARE(d.MessageLabel()->textFormat(), Qt::PlainText);
    }

    void HelpOnlyWithAnExistingHelpFileAndATopic()
    {
        ov::test::UiProgramFolder home;
        const QString helpFile = home.Write(QStringLiteral("ovctm.html"), "<html></html>");
        QList<QUrl> opened;
        SetHelpOpener([&opened](const QUrl& url) {
            opened.append(url);
            return true;
        });
        const struct
        {
            QString file;
            int context;
            bool help;
        } cases[] = {
            {helpFile, 12, true},
            {helpFile, 0, false},
            {home.File(QStringLiteral("missing.html")), 12, false},
        };
        // Help shows only with a topic above 0 and a help file that exists; otherwise the two
        // ConfirmWithHelp buttons remain alone.
        for (const auto& c : cases) {
            TForm_MessageDialog d;
            d.Prepare({MessageKind::ConfirmWithHelp, QStringLiteral("Continue?"), c.context, c.file});
            d.show();
            QCOMPARE(!d.HelpButton()->isHidden(), c.help);
            QCOMPARE(VisibleButtons(d).size(), c.help ? 3 : 2);
            if (!c.help)
                continue;
            QVERIFY(d.width() >= 3 * d.HelpButton()->width() + 40);
            d.grab().save(ShotFolder() + QStringLiteral("/kind2_help.png"));
            QTest::mouseClick(d.HelpButton(), Qt::LeftButton);
            QVERIFY(d.isVisible()); // Help does not close the dialog
            QTest::keyClick(&d, Qt::Key_F1);
            // The click and F1 each open the help once, with topic 12 in the fragment and the help
            // file as the local path.
            QCOMPARE(opened.size(), 2);
            QCOMPARE(opened.first().fragment(), QStringLiteral("topic-12"));
            QCOMPARE(opened.first().toLocalFile(), helpFile);
        }
        SetHelpOpener({});
    }

    void EntryFunctionsAndThePrompterShowTheDialog()
    {
        // The wait cursor set before the call must be gone once the call returns.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The timer fires inside the entry function's modal loop, and the short wait lets the
        // dialog become the active modal widget before No is clicked.
        QTimer::singleShot(0, [] {
            QTest::qWait(20);
            if (auto* d = dynamic_cast<TForm_MessageDialog*>(QApplication::activeModalWidget()))
                d->Button(DialogAnswer::No)->click();
        });
        // Pressing No makes ConfirmYesNoCancel return 7.
        QCOMPARE(ConfirmYesNoCancel(QStringLiteral("Save changes?")), 7);
        QVERIFY(!QApplication::overrideCursor()); // the cursor is an arrow again

        TDialogPrompter prompter;
        QTimer::singleShot(0, [] {
            QTest::qWait(20);
            if (auto* d = dynamic_cast<TForm_MessageDialog*>(QApplication::activeModalWidget()))
                QTest::keyClick(d, Qt::Key_Escape);
        });
        // Escape makes Confirm return false.
        QVERIFY(!prompter.Confirm(QStringLiteral("Delete?")));
    }

    void DataMonitorCopyHasNoHelpAndItsOwnCaptions()
    {
        ov::test::UiProgramFolder home;
        TResManager res;
        res.LoadResourceFile(
            home.Write(QStringLiteral("LKDataMonitor.resources"),
                       "[Default]\r\nrsError=Fehler\r\nForm_MessageDialog_BitBtn_No_Caption=&Nein\r\n"));
        // Built with a resource manager, the dialog has no Help button and takes captions from the
        // resources. No uses its key, Ok keeps its English default, and the Error title comes from
        // rsError.
        TForm_MessageDialog d(nullptr, &res);
        QVERIFY(d.HelpButton() == nullptr);
        QCOMPARE(d.Button(DialogAnswer::Ok)->text(), QStringLiteral("&Ok"));
        QCOMPARE(d.Button(DialogAnswer::No)->text(), QStringLiteral("&Nein"));
        d.Prepare({MessageKind::Error, QStringLiteral("Kaputt")});
        QCOMPARE(d.windowTitle(), QStringLiteral("Fehler"));
    }

    void KeepsClearOfTheFindDialog()
    {
        const QRect screen(0, 0, 1000, 800);
        const QRect dialog(300, 320, 400, 140); // 320..459
        const struct
        {
            QRect find;
            QRect expected;
        } cases[] = {
            {QRect(300, 600, 300, 100), dialog},                    // more than 5 pixels apart
            {QRect(300, 463, 300, 100), QRect(300, 318, 400, 140)}, // centre below: 5 pixels above it
            {QRect(300, 200, 300, 150), QRect(300, 355, 400, 140)}, // centre above: 5 pixels below it
        };
        // In the second case the find box starts at 463, and the dialog is moved up to 318, so its
        // last row is 457 and five rows stay clear. In the third case the find box covers 200 to
        // 349, so the dialog moves down to start at 355.
        for (const auto& c : cases)
            QCOMPARE(TForm_MessageDialog::AvoidFindDialog(dialog, c.find, screen), c.expected);
    }
};

QTEST_MAIN(MessageDialogTest)
#include "message_dialog_test.moc"
