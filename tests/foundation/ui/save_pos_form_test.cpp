/*
 * Tests that TSavePosForm restores a window's place, state and list column widths from the
 * "TForm_Log" section of ovctm.ini, and writes them back when the window closes. Each test makes a
 * fresh UiProgramFolder and, where needed, writes the ini file into it before building a
 * LogWindow. It then attaches TSavePosForm to the window and calls Restore before checking
 * geometry. Nothing calls a save method: the values land in the file only when the window is
 * closed, and the tests read them back with TINIManager.
 */
#include "foundation/ini_manager.h"
#include "foundation/ui/save_pos_form.h"
#include "tests/foundation/ui/ui_test_support.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace ov::foundation;
using namespace ov::foundation::ui;

namespace {

// A window named "Form_Log" whose ini section is "TForm_Log", with a three-column tree named
// "ListView_Log". Its default size of 320x240 is the size RestoreRules uses to work out the
// centred default place.
struct LogWindow
{
    QWidget window;
    QTreeWidget* list;
    LogWindow()
    {
        window.setObjectName(QStringLiteral("Form_Log"));
        auto* layout = new QVBoxLayout(&window);
        list = new QTreeWidget(&window);
        list->setObjectName(QStringLiteral("ListView_Log"));
        list->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Time"), QStringLiteral("Result")});
        layout->addWidget(list);
        list->header()->setMinimumSectionSize(1); // the style's minimum would hide the clamping rule
        window.resize(320, 240);
    }
};

// The available area of the primary screen. The restored size is measured against this area, and
// the default place is centred in it.
QRect Screen()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

} // namespace

class SavePosFormTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void RestoreRules()
    {
        const QRect screen = Screen();
        // The place expected when nothing usable is saved. For example, an available area of
        // 1920x1040 at the origin gives left (1920-320)/2 = 800 and top (1040-240)/2 = 400.
        const QRect centred(screen.left() + (screen.width() - 320) / 2,
                            screen.top() + (screen.height() - 240) / 2, 320, 240);
        // Each case holds the ini lines written under the section header, the expected outer place
        // and whether the window should come back maximised. Across the cases, WindowState 0 is
        // normal, 1 is minimised and 2 is maximised.
        const struct
        {
            const char* what;
            QByteArray section;
            QRect place;
            bool maximised;
        } cases[] = {
            {"normal", "WindowState=0\r\nLeft=10\r\nTop=20\r\nWidth=300\r\nHeight=200\r\n",
             QRect(10, 20, 300, 200), false},
            {"negative place becomes 0", "WindowState=0\r\nLeft=-50\r\nTop=-1\r\nWidth=300\r\nHeight=200\r\n",
             QRect(0, 0, 300, 200), false},
            {"larger than the screen", "WindowState=0\r\nLeft=0\r\nTop=0\r\nWidth=99999\r\nHeight=99999\r\n",
             QRect(QPoint(0, 0), screen.size()), false},
            {"minimised restores at the default place",
             "WindowState=1\r\nLeft=10\r\nTop=20\r\nWidth=300\r\nHeight=200\r\n", centred, false},
            {"maximised", "WindowState=2\r\nLeft=10\r\nTop=20\r\nWidth=300\r\nHeight=200\r\n",
             QRect(10, 20, 300, 200), true},
            {"nothing saved", "", centred, false},
        };
        for (const auto& c : cases) {
            // A new folder for each case, so a file saved by an earlier case cannot feed a later
            // one.
            ov::test::UiProgramFolder home;
            home.Write(QStringLiteral("ovctm.ini"), "[TForm_Log]\r\n" + c.section);
            LogWindow w;
            TSavePosForm pos(&w.window);
            pos.Restore();
            QVERIFY2(w.window.windowState().testFlag(Qt::WindowMaximized) == c.maximised, c.what);
            // A saved minimised state is never brought back; such a window opens normal at the
            // centred place.
            QVERIFY2(!w.window.windowState().testFlag(Qt::WindowMinimized), c.what);
            if (!c.maximised) {
                QCOMPARE(QRect(w.window.pos(), w.window.size()), c.place);
            } else {
                // The window is shown and exposed before it is closed, so that the close acts on a
                // window the platform really mapped. The test then checks that Left and Width
                // still hold the saved normal values (10 and 300) and not the maximised ones.
                w.window.show();
                QVERIFY(QTest::qWaitForWindowExposed(&w.window));
                w.window.close(); // saves: the normal place survives a maximised session
                TINIManager ini(home.File(QStringLiteral("ovctm.ini")));
                QCOMPARE(ini.ReadInteger(QStringLiteral("TForm_Log"), QStringLiteral("WindowState"), -1), 2);
                QCOMPARE(ini.ReadInteger(QStringLiteral("TForm_Log"), QStringLiteral("Left"), -1), 10);
                QCOMPARE(ini.ReadInteger(QStringLiteral("TForm_Log"), QStringLiteral("Width"), -1), 300);
            }
        }
    }

    // The saved widths 5, 900 and 120 come back as 10, 500 and 120. Values below 10 are raised to
    // 10, values above 500 are cut to 500, and values in between are kept.
    void ColumnWidthsAreClamped()
    {
        ov::test::UiProgramFolder home;
        home.Write(
            QStringLiteral("ovctm.ini"),
            "[TForm_Log]\r\nListView_Log_Width0=5\r\nListView_Log_Width1=900\r\nListView_Log_Width2=120\r\n");
        LogWindow w;
        TSavePosForm pos(&w.window);
        pos.Restore();
        QCOMPARE(w.list->header()->sectionSize(0), 10);
        QCOMPARE(w.list->header()->sectionSize(1), 500);
        QCOMPARE(w.list->header()->sectionSize(2), 120);
    }

    // A round trip through maximised and back to normal before closing. The file must hold the
    // last normal place, WindowState 0 and the changed width of column 1.
    void SaveWritesPlaceClientSizeAndColumns()
    {
        ov::test::UiProgramFolder home;
        LogWindow w;
        TSavePosForm pos(&w.window);
        pos.Restore();
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        w.window.move(40, 50);
        w.window.resize(410, 310);
        w.list->header()->resizeSection(1, 77);
        // Short waits let the event loop deliver the move, resize and state changes before the
        // next step depends on them.
        QTest::qWait(10);
        // The normal place is remembered when the window is maximised.
        w.window.showMaximized();
        QTest::qWait(10);
        w.window.showNormal();
        QTest::qWait(10);
        w.window.close();
        TINIManager ini(home.File(QStringLiteral("ovctm.ini")));
        const QString s = QStringLiteral("TForm_Log");
        QCOMPARE(ini.ReadInteger(s, QStringLiteral("WindowState"), -1), 0);
        QCOMPARE(ini.ReadInteger(s, QStringLiteral("Left"), -1), 40);
        QCOMPARE(ini.ReadInteger(s, QStringLiteral("Top"), -1), 50);
        QCOMPARE(ini.ReadInteger(s, QStringLiteral("Width"), -1), 410);
        QCOMPARE(ini.ReadInteger(s, QStringLiteral("Height"), -1), 310);
        QCOMPARE(ini.ReadInteger(s, QStringLiteral("ListView_Log_Width1"), -1), 77);
        QVERIFY(IsPrivateToSuite(home.File(QStringLiteral("ovctm.ini"))));
    }
};

// QTEST_MAIN creates the application object that the widgets need. The moc include is required
// because the Q_OBJECT test class is defined in this .cpp file.
QTEST_MAIN(SavePosFormTest)
#include "save_pos_form_test.moc"
