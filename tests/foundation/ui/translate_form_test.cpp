/*
 * Tests that form translation replaces the texts of every kind of control with entries from a
 * resource file. Keys are built from the form's object name and the control's object name, then
 * "_Caption", "_Hint" or an item index. Controls tagged kTagNoTranslate and controls without an
 * object name keep their texts. TestWindow holds one control of each kind, and kGerman holds the
 * matching keys. The language is chosen through Texts().Initialise or SelectLanguage, or a
 * TResManager is passed directly; the TResManager path also sets the window font from rsAppFont.
 * Further tests cover key prefixes for embedded forms, the key registration check and
 * AutoSizeControls, which widens controls to fit their translated texts.
 */
#include "foundation/localisation.h"
#include "foundation/res_manager.h"
#include "foundation/ui/control_sizing.h"
#include "foundation/ui/message_dialog.h"
#include "foundation/ui/translate_form.h"
#include "tests/foundation/ui/ui_test_support.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

using namespace ov::foundation;
using namespace ov::foundation::ui;

namespace {

// Creates a T as a child of parent and names it. The object name is the part of each translation
// key that identifies the control.
template <class T> T* Add(QWidget* parent, const char* name)
{
    auto* w = new T(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// A window with every kind of control that translation knows.
struct TestWindow
{
    QWidget form;
    QMenu* menu;
    QAction* open;
    QAction* separator;
    QLabel* label;
    QLabel* fixed;
    QLabel* unnamed;
    QPushButton* ok;
    QToolButton* speed;
    QCheckBox* check;
    QRadioButton* radio;
    QGroupBox* group;
    QGroupBox* radioGroup;
    QTabWidget* tabs;
    QWidget* general;
    QWidget* advanced;
    QComboBox* combo;
    QTreeWidget* list;
    QTableWidget* grid;
    QTreeView* modelView;
    // Model for modelView. Its header texts are translated through headerData, because the view
    // has no header items of its own.
    QStandardItemModel model;

    TestWindow()
    {
        form.setObjectName(QStringLiteral("Form_Test"));
        form.setWindowTitle(QStringLiteral("Test window"));
        auto* bar = Add<QMenuBar>(&form, "MainMenu");
        menu = Add<QMenu>(&form, "Menu_File");
        menu->setTitle(QStringLiteral("&File"));
        bar->addMenu(menu);
        open = menu->addAction(QStringLiteral("&Open"));
        open->setObjectName(QStringLiteral("Action_Open"));
        open->setStatusTip(QStringLiteral("Opens a file"));
        separator = menu->addSeparator();
        separator->setObjectName(QStringLiteral("Action_Separator"));
        label = Add<QLabel>(&form, "Label_Name");
        label->setText(QStringLiteral("Name:"));
        label->setToolTip(QStringLiteral("The name"));
        fixed = Add<QLabel>(&form, "Label_Fixed");
        fixed->setText(QStringLiteral("ID-4711"));
        // Tagged so that its German key is present but must not be applied (checked further down).
        SetTag(fixed, kTagNoTranslate);
        // No object name is set, so no key can be formed and the English text stays.
        unnamed = new QLabel(QStringLiteral("Unnamed"), &form);
        ok = Add<QPushButton>(&form, "BitBtn_Ok");
        ok->setText(QStringLiteral("&OK"));
        speed = Add<QToolButton>(&form, "SpeedButton_Go");
        speed->setText(QStringLiteral("Go"));
        check = Add<QCheckBox>(&form, "CheckBox_Auto");
        check->setText(QStringLiteral("Automatic"));
        radio = Add<QRadioButton>(&form, "RadioButton_A");
        radio->setText(QStringLiteral("Option A"));
        group = Add<QGroupBox>(&form, "GroupBox_Options");
        group->setTitle(QStringLiteral("Options"));
        // A group box with one radio button per item. The items are translated by the index keys
        // "_0" and "_1".
        radioGroup = MakeRadioGroup(&form, QStringLiteral("RadioGroup_Mode"), QStringLiteral("Mode"),
                                    {QStringLiteral("Fast"), QStringLiteral("Safe")});
        tabs = Add<QTabWidget>(&form, "PageControl_Main");
        general = Add<QWidget>(tabs, "TabSheet_General");
        advanced = Add<QWidget>(tabs, "TabSheet_Advanced");
        tabs->addTab(general, QStringLiteral("General"));
        tabs->addTab(advanced, QStringLiteral("Advanced"));
        // Only the second page is tagged. The test expects its tab text to stay English while the
        // first page's tab text is translated.
        SetTag(advanced, kTagNoTranslate);
        combo = Add<QComboBox>(general, "ComboBox_Kind");
        combo->addItems({QStringLiteral("File"), QStringLiteral("Folder")});
        list = Add<QTreeWidget>(general, "ListView_Files");
        list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Date")});
        grid = Add<QTableWidget>(general, "StringGrid_Codes");
        grid->setColumnCount(1);
        grid->setHorizontalHeaderLabels({QStringLiteral("Code")});
        modelView = Add<QTreeView>(general, "ListView_Model");
        model.setHorizontalHeaderLabels({QStringLiteral("Result")});
        modelView->setModel(&model);
    }
};

// German texts for TestWindow, after three lines of language metadata. Two entries must not take
// effect. "form_test_CheckBox_Auto_Caption" differs from the real key only in letter case, and
// "Action_Separator_Caption" names a separator, whose text has to stay empty.
const QByteArray kGerman = "LANGUAGE_NAME=Deutsch\r\n"
                           "RESOURCE_PRI_LANGUAGE_ID=7\r\n"
                           "RESOURCE_SUB_LANGUAGE_ID=1\r\n"
                           "Form_Test_Form_Test_Caption=Testfenster\r\n"
                           "Form_Test_Menu_File_Caption=&Datei\r\n"
                           "Form_Test_Action_Open_Caption=Ö&ffnen\r\n"
                           "Form_Test_Action_Open_Hint=Öffnet eine Datei\r\n"
                           "Form_Test_Action_Separator_Caption=Trenner\r\n"
                           "Form_Test_Label_Name_Caption=Name (lang übersetzt):\r\n"
                           "Form_Test_Label_Name_Hint=Der Name\r\n"
                           "Form_Test_Label_Fixed_Caption=Nicht übersetzen\r\n"
                           "Form_Test_BitBtn_Ok_Caption=&Übernehmen und schließen\r\n"
                           "Form_Test_SpeedButton_Go_Caption=Los\r\n"
                           "form_test_CheckBox_Auto_Caption=Falsche Schreibung\r\n"
                           "Form_Test_RadioButton_A_Caption=Möglichkeit A\r\n"
                           "Form_Test_GroupBox_Options_Caption=Einstellungen\r\n"
                           "Form_Test_RadioGroup_Mode_Caption=Modus\r\n"
                           "Form_Test_RadioGroup_Mode_0=Schnell\r\n"
                           "Form_Test_RadioGroup_Mode_1=Sicher\r\n"
                           "Form_Test_TabSheet_General_Caption=Allgemein\r\n"
                           "Form_Test_TabSheet_Advanced_Caption=Erweitert\r\n"
                           "Form_Test_ComboBox_Kind_0=Datei\r\n"
                           "Form_Test_ComboBox_Kind_1=Ordner\r\n"
                           "Form_Test_ListView_Files_0=Dateiname\r\n"
                           "Form_Test_ListView_Files_1=Datum\r\n"
                           "Form_Test_StringGrid_Codes_0=Kennung\r\n"
                           "Form_Test_ListView_Model_0=Ergebnis\r\n";

} // namespace

class TranslateFormTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Writes an English and a German resource file, then initialises Texts() for the locale name
    // "de_DE.UTF-8". The test expects the German file to be the one selected.
    void TranslatesEveryKindOfControlFromAGermanFile()
    {
        ov::test::UiProgramFolder home;
        home.Write(QStringLiteral("ovctm.en.resources"),
                   "LANGUAGE_NAME=English\r\nRESOURCE_PRI_LANGUAGE_ID=9\r\n"
                   "RESOURCE_SUB_LANGUAGE_ID=1\r\n");
        home.Write(QStringLiteral("ovctm.de.resources"), kGerman);
        Texts().Initialise(QStringLiteral("ovctm"), LocaleIdFromName(QStringLiteral("de_DE.UTF-8")));
        QCOMPARE(Texts().CurrentFileName(), QStringLiteral("ovctm.de.resources"));

        TestWindow w;
        TranslateForm(&w.form);
        QCOMPARE(w.form.windowTitle(), QStringLiteral("Testfenster"));
        QCOMPARE(w.menu->title(), QStringLiteral("&Datei"));
        QCOMPARE(w.open->text(), QStringLiteral("Ö&ffnen"));
        QCOMPARE(w.open->statusTip(), QStringLiteral("Öffnet eine Datei"));
        // The separator has a key in the file, yet its text stays empty.
        QVERIFY(w.separator->text().isEmpty());
        QCOMPARE(w.label->text(), QStringLiteral("Name (lang übersetzt):"));
        QCOMPARE(w.label->toolTip(), QStringLiteral("Der Name"));
        QCOMPARE(w.fixed->text(), QStringLiteral("ID-4711")); // Tag 999
        QCOMPARE(w.unnamed->text(), QStringLiteral("Unnamed"));
        QCOMPARE(w.ok->text(), QStringLiteral("&Übernehmen und schließen"));
        QCOMPARE(w.speed->text(), QStringLiteral("Los"));
        QCOMPARE(w.check->text(), QStringLiteral("Automatic")); // the key differs in letter case
        QCOMPARE(w.radio->text(), QStringLiteral("Möglichkeit A"));
        QCOMPARE(w.group->title(), QStringLiteral("Einstellungen"));
        QCOMPARE(w.radioGroup->title(), QStringLiteral("Modus"));
        QCOMPARE(RadioGroupItems(w.radioGroup)[0]->text(), QStringLiteral("Schnell"));
        QCOMPARE(RadioGroupItems(w.radioGroup)[1]->text(), QStringLiteral("Sicher"));
        QCOMPARE(w.tabs->tabText(0), QStringLiteral("Allgemein"));
        QCOMPARE(w.tabs->tabText(1), QStringLiteral("Advanced")); // Tag 999
        QCOMPARE(w.combo->itemText(0), QStringLiteral("Datei"));
        QCOMPARE(w.combo->itemText(1), QStringLiteral("Ordner"));
        QCOMPARE(w.list->headerItem()->text(0), QStringLiteral("Dateiname"));
        QCOMPARE(w.list->headerItem()->text(1), QStringLiteral("Datum"));
        QCOMPARE(w.grid->horizontalHeaderItem(0)->text(), QStringLiteral("Kennung"));
        // The tree view's header comes from the model, so the translated text is read back from
        // the model.
        QCOMPARE(w.model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Ergebnis"));

        // The language menu: the main window is translated again at once.
        home.Write(QStringLiteral("ovctm.en.resources"),
                   "LANGUAGE_NAME=English\r\nRESOURCE_PRI_LANGUAGE_ID=9\r\n"
                   "RESOURCE_SUB_LANGUAGE_ID=1\r\n"
                   "Form_Test_Form_Test_Caption=Test window\r\n");
        // There is no French file in the folder, so SelectLanguage reports failure. The following
        // call with the English file succeeds and retranslates the window at once, which the
        // changed title shows.
        QVERIFY(!SelectLanguage(QStringLiteral("ovctm.fr.resources"), &w.form));
        QVERIFY(SelectLanguage(QStringLiteral("ovctm.en.resources"), &w.form));
        QCOMPARE(w.form.windowTitle(), QStringLiteral("Test window"));
    }

    // After MarkEmbeddedForm, the outer window's FormTexts leave out the page's controls. The
    // page's controls get keys prefixed with the page's own object name, "Form_Page", and not with
    // "Form_Outer".
    void EmbeddedWindowsKeepTheirOwnKeys()
    {
        QWidget settings;
        settings.setObjectName(QStringLiteral("Form_Outer"));
        auto* own = Add<QLabel>(&settings, "Label_Own");
        own->setText(QStringLiteral("Outer"));
        auto* page = Add<QWidget>(&settings, "Form_Page");
        auto* inner = Add<QLabel>(page, "Label_Inner");
        inner->setText(QStringLiteral("Inner"));
        MarkEmbeddedForm(page);
        QVERIFY(IsEmbeddedForm(page));
        QStringList outerKeys;
        for (const TFormText& t : FormTexts(&settings))
            outerKeys.append(t.Key);
        QVERIFY(outerKeys.contains(QStringLiteral("Form_Outer_Label_Own_Caption")));
        QVERIFY(!outerKeys.contains(QStringLiteral("Form_Outer_Label_Inner_Caption")));
        QStringList pageKeys;
        for (const TFormText& t : FormTexts(page))
            pageKeys.append(t.Key);
        QVERIFY(pageKeys.contains(QStringLiteral("Form_Page_Label_Inner_Caption")));
    }

    // A TResManager reads LKDataMonitor.resources, and the overload that takes it sets the form's
    // font from rsAppFont, written as size|family. The cases show the rule: 12|Tahoma is applied
    // as it stands, size 4 becomes 9, unreadable text gives Arial 9, and a missing entry also
    // gives Arial 9. The manager's CurrentFormName is set to the form's object name.
    void DataMonitorWindowsTakeTheFontRule()
    {
        ov::test::UiProgramFolder home;
        const struct
        {
            const char* file;
            const char* family;
            int size;
        } cases[] = {
            {"[Default]\r\nrsAppFont=12|Tahoma\r\nForm_Test_Label_Name_caption=Name?\r\n", "Tahoma", 12},
            {"[Default]\r\nrsAppFont=4|Tahoma\r\n", "Tahoma", 9},
            {"[Default]\r\nrsAppFont=abc\r\n", "Arial", 9},
            {"[Default]\r\n", "Arial", 9},
        };
        for (const auto& c : cases) {
            // A new manager for each case. The resource file is written again under the same name,
            // so each case reads only its own lines.
            TResManager res;
            res.LoadResourceFile(home.Write(QStringLiteral("LKDataMonitor.resources"), c.file));
            TestWindow w;
            TranslateForm(&w.form, res);
            QCOMPARE(w.form.font().family(), QString::fromLatin1(c.family));
            QCOMPARE(w.form.font().pointSize(), c.size);
            QCOMPARE(w.label->font().pointSize(), c.size); // controls inherit it
            QCOMPARE(res.CurrentFormName, QStringLiteral("Form_Test"));
        }
        // The first case's file is loaded again to check text lookup. Its key ends in "_caption"
        // and still matches here, unlike the Texts() lookup in the German test.
        TResManager res;
        res.LoadResourceFile(home.Write(QStringLiteral("LKDataMonitor.resources"), cases[0].file));
        TestWindow w;
        TranslateForm(&w.form, res);
        QCOMPARE(w.label->text(), QStringLiteral("Name?")); // keys ignore letter case here
    }

    // The message dialog's keys must all be registered, and the test prints any problems on
    // failure. TestWindow's keys are not registered, and each one is reported as "<key>: not
    // registered". FormTexts lists the window's own caption first.
    void KeysOfAWindowAreRegisteredWhereTheyAreDesigned()
    {
        TForm_MessageDialog dialog;
        const QStringList problems = UnregisteredFormTexts(&dialog);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        TestWindow w;
        const QStringList unregistered = UnregisteredFormTexts(&w.form);
        QVERIFY(unregistered.contains(QStringLiteral("Form_Test_Label_Name_Caption: not registered")));
        QCOMPARE(FormTexts(&w.form).first().Key, QStringLiteral("Form_Test_Form_Test_Caption"));
    }

    // AutoSizeControls is expected to widen controls that are too narrow for their texts. It must
    // leave tagged controls, wider controls and layout-managed controls at their sizes, and the
    // form must grow past its 100 pixels.
    void ControlsWidenToTheirTextsButNeverNarrow()
    {
        QWidget form;
        form.setObjectName(QStringLiteral("Form_Size"));
        form.setWindowTitle(QStringLiteral("A rather long window caption that needs room"));
        form.resize(100, 100);
        auto* button = Add<QPushButton>(&form, "BitBtn_Long");
        button->setText(QStringLiteral("&A much longer caption after translation"));
        button->setGeometry(5, 5, 40, 25);
        auto* fixed = Add<QPushButton>(&form, "BitBtn_Fixed");
        fixed->setText(button->text());
        fixed->setGeometry(5, 35, 40, 25);
        SetTag(fixed, kTagNoTranslate);
        auto* wide = Add<QCheckBox>(&form, "CheckBox_Wide");
        wide->setText(QStringLiteral("x"));
        wide->setGeometry(5, 65, 400, 20);
        auto* combo = Add<QComboBox>(&form, "ComboBox_Items");
        combo->addItems({QStringLiteral("short"), QStringLiteral("a considerably longer item")});
        combo->setGeometry(5, 90, 30, 22);
        auto* radioGroup = MakeRadioGroup(&form, QStringLiteral("RadioGroup_Two"), QStringLiteral("Choice"),
                                          {QStringLiteral("first item"), QStringLiteral("second")}, 2);
        radioGroup->setGeometry(5, 120, 20, 60);
        auto* panel = Add<QWidget>(&form, "Panel_Layout");
        auto* layout = new QHBoxLayout(panel);
        auto* managed = Add<QPushButton>(panel, "BitBtn_Managed");
        managed->setText(button->text());
        layout->addWidget(managed);
        // This size is set on a widget inside a layout. The test expects AutoSizeControls to keep
        // 30 here.
        managed->resize(30, 25);

        AutoSizeControls(&form);
        // The width is measured without the '&', since the mnemonic marker takes no room. With no
        // icon, the expected width is this text width plus 14; with an icon, it is the text width
        // plus the icon width plus 8.
        const int textWidth = button->fontMetrics().horizontalAdvance(
            QStringLiteral("A much longer caption after translation"));
        QCOMPARE(button->width(),
                 button->icon().isNull() ? textWidth + 14 : textWidth + button->iconSize().width() + 8);
        QCOMPARE(fixed->width(), 40);
        QCOMPARE(wide->width(), 400);
        QVERIFY(combo->width() >=
                combo->fontMetrics().horizontalAdvance(QStringLiteral("a considerably longer item")));
        QCOMPARE(radioGroup->width(), NeededWidth(radioGroup));
        QVERIFY(radioGroup->width() >
                2 * radioGroup->fontMetrics().horizontalAdvance(QStringLiteral("first item")));
        QCOMPARE(managed->width(), 30); // the layout sizes it
        QVERIFY(form.width() > 100);
    }
};

// Creates the application object and runs every private slot as a test.
QTEST_MAIN(TranslateFormTest)
#include "translate_form_test.moc"
