/*
 * Checks THelpContextManager. ApplyHelp reads a deflated map of topic numbers keyed by form and
 * control object names, gives the form's widgets F1 and What's This topics, and adds a What's This
 * item to context menus. F1 and that item open the help file through the opener set with
 * SetHelpOpener. Here the opener records URLs instead of launching anything, so the order of
 * recorded fragments shows which topic each action chose.
 */
#include "foundation/ui/help_context.h"
#include "foundation/ui/translate_form.h"
#include "foundation/zlib_container.h"
#include "tests/foundation/ui/ui_test_support.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>

using namespace ov::foundation;
using namespace ov::foundation::ui;

class HelpContextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void F1AndWhatsThisOpenTheirTopics()
    {
        ov::test::UiProgramFolder home;
        const QString helpFile = home.Write(QStringLiteral("ovctm.html"), "<html></html>");
        // Keys join the form name, an optional control name and F1 or Popup. F1 numbers become
        // help contexts and Popup numbers become What's This topics.
        const QString map =
            home.Write(QStringLiteral("ovctm_hfm"), Deflate("[Help]\r\n"
                                                            "Form_Help_F1=10\r\n"
                                                            "Form_Help_Edit_Name_F1=11\r\n"
                                                            "Form_Help_Label_Name_Popup=21\r\n"
                                                            "Form_Help_ComboBox_Kind_Popup=22\r\n"
                                                            "Form_Help_Edit_Name_Popup=23\r\n"));
        QList<QUrl> opened;
        // The recording opener stays in place for the whole test and is cleared at its end.
        SetHelpOpener([&opened](const QUrl& url) {
            opened.append(url);
            return true;
        });

        QWidget form;
        form.setObjectName(QStringLiteral("Form_Help"));
        auto* label = new QLabel(QStringLiteral("Name"), &form);
        label->setObjectName(QStringLiteral("Label_Name"));
        auto* edit = new QLineEdit(&form);
        edit->setObjectName(QStringLiteral("Edit_Name"));
        edit->move(0, 30);
        auto* other = new QLineEdit(&form);
        other->setObjectName(QStringLiteral("Edit_Other"));
        other->move(0, 60);
        auto* combo = new QComboBox(&form);
        combo->setObjectName(QStringLiteral("ComboBox_Kind"));
        // With ActionsContextMenu and an action of its own, the combo already has a menu, so the
        // help item must be appended to it.
        combo->setContextMenuPolicy(Qt::ActionsContextMenu);
        combo->addAction(new QAction(QStringLiteral("Own item"), combo));

        // The lambda supplies the help file path whenever a topic is opened.
        THelpContextManager help(nullptr, [helpFile] { return helpFile; });
        // A map file that does not exist makes ApplyHelp fail.
        QVERIFY(!help.ApplyHelp(&form, {}, home.File(QStringLiteral("none_hfm"))));
        QVERIFY(help.ApplyHelp(&form, {}, map));
        QCOMPARE(HelpContext(&form), 10);
        QCOMPARE(HelpContext(edit), 11);
        QCOMPARE(WhatsThisTopic(label), 21);
        QCOMPARE(WhatsThisTopic(edit), 0); // edit boxes have no "What's This?"

        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_F1);
        other->setFocus();
        QTest::keyClick(other, Qt::Key_F1);
        // Each F1 press opens the help once, and the URL fragment names the topic chosen.
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened[0].fragment(), QStringLiteral("topic-11"));
        QCOMPARE(opened[1].fragment(), QStringLiteral("topic-10")); // no topic of its own: the window's

        // A control without a menu gets the shared one; a control with its own menu gets the item appended.
        QCOMPARE(label->contextMenuPolicy(), Qt::CustomContextMenu);
        QCOMPARE(help.WhatsThisAction(label)->text(), QStringLiteral("What's This?"));
        // Requesting the menu shows the shared menu. Triggering the item opens topic 21, and the
        // menu is hidden afterwards so no popup stays open.
        Q_EMIT label->customContextMenuRequested(QPoint(1, 1));
        help.WhatsThisAction(label)->trigger();
        help.SharedMenu()->hide();
        // The combo's own item, a separator and the What's This action make three.
        QCOMPARE(combo->actions().size(), 3);
        QVERIFY(combo->actions()[1]->isSeparator());
        QCOMPARE(combo->actions()[2], help.WhatsThisAction(combo));
        combo->actions()[2]->trigger();
        QCOMPARE(opened.size(), 4);
        QCOMPARE(opened[2].fragment(), QStringLiteral("topic-21"));
        QCOMPARE(opened[3].fragment(), QStringLiteral("topic-22"));

        // A help file that does not exist is not opened, so nothing is recorded.
        QVERIFY(!OpenHelpTopic(home.File(QStringLiteral("missing.html")), 5));
        QCOMPARE(opened.size(), 4);
        SetHelpOpener({});
    }
};

QTEST_MAIN(HelpContextTest)
#include "help_context_test.moc"
