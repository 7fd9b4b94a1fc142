/*
 * Checks PickLoadDefaultsSection, a modal list of section names that returns the chosen name or an
 * empty string. The call blocks until the dialog closes, so each interaction is queued beforehand
 * with WhenPickerOpen. It then runs from the dialog's own event loop once the dialog is up.
 */
#include "foundation/ui/load_defaults_picker.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace ov::foundation::ui;

namespace {

// Runs `act` on the picker once it is the active modal window.
void WhenPickerOpen(std::function<void(QDialog*, QListWidget*)> act)
{
    // A zero-delay timer runs only once the event loop turns, which happens inside the modal loop
    // of the blocking call.
    QTimer::singleShot(0, [act] {
        QDialog* d = nullptr;
        // QTRY_VERIFY polls until the dialog is the active modal widget, because it may not be
        // shown yet when the timer fires.
        QTRY_VERIFY((d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) != nullptr);
        QCOMPARE(d->objectName(), QStringLiteral("Form_LoadDefaults"));
        act(d, d->findChild<QListWidget*>(QStringLiteral("ListBox_Sources")));
    });
}

} // namespace

class LoadDefaultsPickerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ChoosesByOkEnterAndDoubleClick()
    {
        const QStringList sections{QStringLiteral("Analyser A"), QStringLiteral("Analyser B"),
                                   QStringLiteral("Polling")};
        WhenPickerOpen([](QDialog* d, QListWidget* list) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Select Data Source to Load Defaults"));
            QCOMPARE(list->count(), 3);
            // The first row is preselected when the dialog opens.
            QCOMPARE(list->currentRow(), 0);
            list->setCurrentRow(1);
            d->findChild<QPushButton*>(QStringLiteral("BitBtn_OK"))->click();
        });
        QCOMPARE(PickLoadDefaultsSection(nullptr, sections), QStringLiteral("Analyser B"));

        WhenPickerOpen([](QDialog*, QListWidget* list) {
            list->setCurrentRow(2);
            // Return on the list accepts the current row.
            QTest::keyClick(list, Qt::Key_Return);
        });
        QCOMPARE(PickLoadDefaultsSection(nullptr, sections), QStringLiteral("Polling"));

        WhenPickerOpen([](QDialog*, QListWidget* list) {
            QListWidgetItem* item = list->item(1);
            const QPoint at = list->visualItemRect(item).center();
            // The single click selects row 1 before the double click accepts it.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        });
        QCOMPARE(PickLoadDefaultsSection(nullptr, sections), QStringLiteral("Analyser B"));
    }

    void CancelEscapeAndNoSectionsGiveNothing()
    {
        const QStringList sections{QStringLiteral("Analyser A")};
        WhenPickerOpen([](QDialog* d, QListWidget*) {
            d->findChild<QPushButton*>(QStringLiteral("BitBtn_Cancel"))->click();
        });
        // Cancel returns an empty string.
        QVERIFY(PickLoadDefaultsSection(nullptr, sections).isEmpty());

        WhenPickerOpen([](QDialog* d, QListWidget*) { QTest::keyClick(d, Qt::Key_Escape); });
        QVERIFY(PickLoadDefaultsSection(nullptr, sections).isEmpty());

        // No timer is queued here, so the call must return without waiting for input and leave no
        // modal window behind.
        QVERIFY(PickLoadDefaultsSection(nullptr, {}).isEmpty());
        QVERIFY(!QApplication::activeModalWidget());
    }
};

QTEST_MAIN(LoadDefaultsPickerTest)
#include "load_defaults_picker_test.moc"
