/*
 * Qt Test cases for the form helpers. They cover sanitising every line edit below a form, focusing
 * a child by object name, choosing a combo entry by text, date picker formats, filling a file
 * list, and showing a possibly deflated file in a text box. Finding, minimising and restoring
 * top-level windows by title is also checked. Each slot builds its own widgets, so the slots share
 * nothing.
 */
#include "foundation/ui/control_funcs.h"
#include "foundation/zlib_container.h"
#include "tests/foundation/ui/ui_test_support.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

using namespace ov::foundation::ui;

class ControlFuncsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void EditsFocusAndCombos()
    {
        QWidget form;
        auto* name = new QLineEdit(QStringLiteral("  a;b  "), &form);
        name->setObjectName(QStringLiteral("Edit_Name"));
        auto* nested = new QWidget(&form);
        // The edit sits under a nested parent, which shows that SanitiseEdits reaches all
        // descendants, not only direct children.
        auto* list = new QLineEdit(QStringLiteral("x;y"), nested);
        list->setObjectName(QStringLiteral("Edit_List"));
        auto* date = new QDateEdit(&form);
        // Outer spaces are trimmed and semicolons turned into underscores.
        SanitiseEdits(&form);
        QCOMPARE(name->text(), QStringLiteral("a_b"));
        QCOMPARE(list->text(), QStringLiteral("x_y"));

        form.show();
        form.activateWindow();
        // Focus only moves inside an active window, so the test waits for activation first.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(FocusControl(&form, QStringLiteral("Edit_List")));
        QCOMPARE(FocusedControlName(&form), QStringLiteral("Edit_List"));
        // Focusing also puts the cursor at the end of the text, position 3 for "x_y".
        QCOMPARE(list->cursorPosition(), 3);
        QVERIFY(!FocusControl(&form, QStringLiteral("Edit_None")));

        QComboBox combo;
        combo.addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("A")});
        SelectComboText(&combo, QStringLiteral("a"));
        // "a" sits at 0 and 2 and index 2 is chosen, while "A" at 3 is not. A text that is absent
        // clears the selection to -1.
        QCOMPARE(combo.currentIndex(), 2);
        SelectComboText(&combo, QStringLiteral("z"));
        QCOMPARE(combo.currentIndex(), -1);

        // 4DIGIT gives a four-digit year; other texts such as dd.MM.yy are kept as the format.
        SetPickerFormat(date, QStringLiteral("4DIGIT"));
        QVERIFY(date->displayFormat().contains(QStringLiteral("yyyy")));
        SetPickerFormat(date, QStringLiteral("dd.MM.yy"));
        QCOMPARE(date->displayFormat(), QStringLiteral("dd.MM.yy"));
        // The month mm of this notation becomes Qt's MM.
        QCOMPARE(QtDateFormat(QStringLiteral("mm/dd/yyyy")), QStringLiteral("MM/dd/yyyy"));
    }

    void FileListsViewerAndWindows()
    {
        ov::test::UiProgramFolder home;
        home.Write(QStringLiteral("in/b_20200101000000.txt"), "x");
        home.Write(QStringLiteral("in/a_20100101000000.txt"), "x");
        QTreeWidget list;
        // The files were written in reverse order, yet the 2010 name comes first and its second
        // column contains 2010.
        FillFileList(home.File(QStringLiteral("in")), QStringLiteral("*.txt"), &list, true);
        QCOMPARE(list.topLevelItemCount(), 2);
        QCOMPARE(list.topLevelItem(0)->text(0), QStringLiteral("a_20100101000000.txt"));
        QVERIFY(list.topLevelItem(0)->text(1).contains(QStringLiteral("2010")));

        QPlainTextEdit memo;
        // The memo shows the inflated text with CRLF turned into newlines and no empty last line.
        ShowFileInMemo(home.Write(QStringLiteral("f.dat"), ov::foundation::Deflate("a|b\r\n1|2\r\n")), &memo,
                       true);
        QCOMPARE(memo.toPlainText(), QStringLiteral("a|b\n1|2"));

        QWidget window;
        window.setWindowTitle(QStringLiteral("LK Data Monitor - idle"));
        window.show();
        // The title search ignores case; a prefix finds the window, while "Data Monitor" from the
        // middle of the title does not.
        QCOMPARE(FindWindowByTitle(QStringLiteral("lk data monitor")), &window);
        QVERIFY(!FindWindowByTitle(QStringLiteral("Data Monitor")));
        QVERIFY(MinimiseWindow(QStringLiteral("LK Data")));
        QVERIFY(window.windowState() & Qt::WindowMinimized);
        QVERIFY(RestoreWindow(QStringLiteral("LK Data")));
        QVERIFY(!(window.windowState() & Qt::WindowMinimized));
    }
};

QTEST_MAIN(ControlFuncsTest)
#include "control_funcs_test.moc"
