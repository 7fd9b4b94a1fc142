// The configuration editor's window on the offscreen platform, found by object names. Screenshots
// of a settings page and a mapping page go to <build>/screenshots.
#include "foundation/prompter.h"
#include "tests/foundation/ui/ui_test_support.h"
#include "transformer/conduit_rec.h"
#include "transformer/txml_document.h"
#include "transformer/txml_manager.h"
#include "transformer/ui/config_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

using namespace ov::transformer;
using namespace ov::transformer::ui;
using ov::foundation::DialogAnswer;
using ov::foundation::TScriptedPrompter;

namespace {

// Three tabs. SETTINGS rows with keys become widgets named "Edit_" or "CheckBox_" followed by the
// key, which is how the tests find them. In QCHARBORINST, the type 7 row defines the columns (key
// header, four value columns, ";;;Y" marking the fourth as a checkbox, per-column maxlen), and the
// type 8 rows are data rows with shown values and stored codes. Row AN-2 ends in "N", so its
// Enabled cell, column 4, starts unchecked.
const QByteArray kTxml = R"TXML(<?xml version="1.0" encoding="UTF-8"?>
<CONFIG title="Chem" version="1" is_VE="N">
	<_SETTINGS tab_name="Settings"/>
	<_QCHARBORINST tab_name="Instruments"/>
	<_OPTIONS tab_name="Options"/>
	<SETTINGS control_type="4" display_name="Laboratory"/>
	<SETTINGS control_type="0" key="NAME" value="Central" display_name="Laboratory name" maxlen="20" is_required="Y" tab_node_id="1"/>
	<SETTINGS control_type="2" key="PASS" value="secret" display_name="Password" is_password="Y" tab_node_id="2"/>
	<SETTINGS control_type="5"/>
	<SETTINGS control_type="3" key="FLAG" value="Y" display_name="Take final results only" tab_node_id="3"/>
	<SETTINGS control_type="0" key="COND" value="({{}} contains [[QC]])" display_name="QC condition" UseQCCondition="Y" tab_node_id="4"/>
	<QCHARBORINST control_type="7" key="Instrument ID" value="Instrument;Lab;Option;Enabled" checkbox=";;;Y" maxlen="20;10;10;10;1"/>
	<QCHARBORINST control_type="8" key="AN-1" value="Analyser 1;Lab 7;Existing Insts;Y" code_value="101;7;0;Y"/>
	<QCHARBORINST control_type="8" key="AN-2" value="Analyser 2;Lab 7;Existing Insts;N" code_value="102;7;0;N"/>
	<OPTIONS control_type="0" key="MORE" value="m" display_name="More"/>
</CONFIG>)TXML";

QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// Reloads from disk on every call, so the result is what Save wrote, not what the widgets show. It
// returns the attribute of the first node whose tab name and key match, with different markers for
// an unreadable file and an absent row.
QString StoredValue(const QString& path, const char* tab, const char* key, const char* attribute = "value")
{
    TXmlDocument document;
    if (!LoadDocument(document, path, L("CONFIG")))
        return L("<unreadable>");
    for (pugi::xml_node node = document.Root().first_child(); node; node = node.next_sibling()) {
        if (QString::fromUtf8(node.name()) == QLatin1String(tab) &&
            TXMLManager::ReadAttribute(node, "key") == QLatin1String(key))
            return TXMLManager::ReadAttribute(node, attribute);
    }
    return L("<none>");
}

// The folder comes from the OV_SCREENSHOT_DIR build macro and is created first, because
// grab().save does not create directories.
void SaveScreenshot(QWidget* window, const QString& name)
{
    QDir().mkpath(QStringLiteral(OV_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(OV_SCREENSHOT_DIR "/") + name);
}

struct Setup
{
    Setup()
    {
        rec.DisplayName = L("Chem Lab");
        rec.TxmlFile = home.Write(L("t/chem.txml"), kTxml);
    }

    // Every form gets the shared scripted prompter and empty editor hooks. The fixed size keeps
    // screenshots and layout the same from run to run.
    std::unique_ptr<TForm_Configuration> Form(TConfigurationFormOptions options = {})
    {
        options.Prompter = &prompts;
        auto form = std::make_unique<TForm_Configuration>(TConfigEditorHooks{}, std::move(options));
        form->resize(900, 600);
        return form;
    }

    ov::test::UiProgramFolder home;
    TConduitRec rec;
    TScriptedPrompter prompts;
};

} // namespace

class ConfigFormTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void SettingsPageSavesTrimmedAndSanitised()
    {
        Setup s;
        auto form = s.Form();
        QVERIFY(form->Open(s.rec));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        auto* save = form->findChild<QPushButton*>(L("BitBtn_Save"));
        auto* name = form->findChild<QLineEdit*>(L("Edit_NAME"));
        auto* pass = form->findChild<QLineEdit*>(L("Edit_PASS"));
        QVERIFY(save && name && pass);
        QCOMPARE(pass->echoMode(), QLineEdit::Password);
        // COND, the row that carries UseQCCondition, is shown read-only with a Button_Condition
        // next to it.
        QVERIFY(form->findChild<QLineEdit*>(L("Edit_COND"))->isReadOnly());
        QVERIFY(form->findChild<QPushButton*>(L("Button_Condition")));
        // Save starts disabled because nothing has been edited, and Add is hidden on a settings
        // page.
        QVERIFY(!save->isEnabled());
        QVERIFY(!form->findChild<QPushButton*>(L("BitBtn_Add"))->isVisible());
        SaveScreenshot(form.get(), L("config_settings.png"));

        // A blank required field: the message, the focus, nothing written.
        name->selectAll();
        // NAME is required. Typing spaces makes Save active, but the trimmed text is empty, so
        // saving shows the message, gives NAME the focus and leaves the file at "Central".
        QTest::keyClicks(name, L("   "));
        QVERIFY(save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(s.prompts.Asked.last().Text,
                 L("A value is required for this element.  Please enter a value."));
        QCOMPARE(QApplication::focusWidget(), name);
        QCOMPARE(StoredValue(s.rec.TxmlFile, "SETTINGS", "NAME"), L("Central"));

        // ";" is saved as "_", the text trimmed.
        name->selectAll();
        // " North;1 " is trimmed to "North;1", and the ";" becomes "_", giving "North_1" in both
        // the field and the file. The unchecked FLAG is stored as "N", and Save turns disabled
        // again once the save succeeds.
        QTest::keyClicks(name, L(" North;1 "));
        form->findChild<QCheckBox*>(L("CheckBox_FLAG"))->setChecked(false);
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(name->text(), L("North_1"));
        QCOMPARE(StoredValue(s.rec.TxmlFile, "SETTINGS", "NAME"), L("North_1"));
        QCOMPARE(StoredValue(s.rec.TxmlFile, "SETTINGS", "FLAG"), L("N"));
        QVERIFY(!save->isEnabled());
    }

    void PageChangeAsksToSave_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        // Cancel keeps page 0 with the edit unsaved. Yes saves and moves to page 2. No moves
        // without saving and puts the stored "Central" back into the field.
        QTest::newRow("Cancel stays") << int(DialogAnswer::Cancel) << 0 << L("Central") << L("Edited");
        QTest::newRow("Yes saves") << int(DialogAnswer::Yes) << 2 << L("Edited") << L("Edited");
        QTest::newRow("No reverts") << int(DialogAnswer::No) << 2 << L("Central") << L("Central");
    }

    void PageChangeAsksToSave()
    {
        QFETCH(int, answer);
        QFETCH(int, page);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        Setup s;
        auto form = s.Form();
        QVERIFY(form->Open(s.rec));
        form->show();
        auto* name = form->findChild<QLineEdit*>(L("Edit_NAME"));
        name->selectAll();
        QTest::keyClicks(name, L("Edited"));
        s.prompts.Answers = {DialogAnswer(answer)};
        // Changing the page asks the question at once, and the scripted answer decides the outcome
        // before the next line runs.
        form->Pages()->setCurrentIndex(2);
        QCOMPARE(s.prompts.Asked.last().Text,
                 L("You have made changes.  Would you like to save your changes?"));
        QCOMPARE(form->Pages()->currentIndex(), page);
        QCOMPARE(StoredValue(s.rec.TxmlFile, "SETTINGS", "NAME"), stored);
        QCOMPARE(name->text(), shown);
    }

    void LoadDefaultsKeepsFixedIdentifiers()
    {
        Setup s;
        // Keys are tab;tab_node_id. DO_NOT_MODIFY_THIS_VALUE names SETTINGS;1, so NAME (node 1)
        // stays "Central" while FLAG (node 3) takes the vendor "N".
        s.home.Write(L("t/default_config"), "[Vendor]\r\nSETTINGS;1=Vendor lab\r\nSETTINGS;3=N\r\n"
                                            "DO_NOT_MODIFY_THIS_VALUE=SETTINGS;1\r\n");
        TConfigurationFormOptions options;
        QStringList offered;
        // The stub records the sections it is offered and picks the first one. value(0) would give
        // an empty name if the list were empty.
        options.PickDefaults = [&](QWidget*, const QStringList& sections) {
            offered = sections;
            return sections.value(0);
        };
        auto form = s.Form(options);
        QVERIFY(form->Open(s.rec));
        form->show();
        auto* load = form->findChild<QPushButton*>(L("BitBtn_LoadDefaults"));
        QVERIFY(load && load->isVisible());
        QTest::mouseClick(load, Qt::LeftButton);
        QCOMPARE(offered, QStringList{L("Vendor")});
        QCOMPARE(form->findChild<QLineEdit*>(L("Edit_NAME"))->text(), L("Central"));
        QVERIFY(!form->findChild<QCheckBox*>(L("CheckBox_FLAG"))->isChecked());
        // Loaded defaults count as unsaved edits, which is why leaving the page below asks to save
        // and is answered No.
        QVERIFY(form->findChild<QPushButton*>(L("BitBtn_Save"))->isEnabled());
        // The mapping page has no Load Defaults.
        s.prompts.Answers = {DialogAnswer::No};
        form->Pages()->setCurrentIndex(1);
        QVERIFY(!load->isVisible());
    }

    void RefusedDocuments_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("doNotUseQc");
        // Open refuses a document whose test tab comes before its instrument tab. It also refuses
        // kTxml when the record says not to use the QCHARBOR database, since kTxml declares a
        // QCHARBOR tab. Both cases show the same message, which ends with the display name.
        QTest::newRow("test tab first")
            << QByteArray("<CONFIG><_QCHARBORTEST tab_name=\"T\"/><_QCHARBORINST tab_name=\"I\"/></CONFIG>")
            << false;
        QTest::newRow("QC tab without the QC database") << kTxml << true;
    }

    void RefusedDocuments()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, doNotUseQc);
        Setup s;
        s.home.Write(L("t/chem.txml"), bytes);
        s.rec.DoNotUseQCHarborDatabase = doNotUseQc;
        auto form = s.Form();
        QVERIFY(!form->Open(s.rec));
        QCOMPARE(s.prompts.Asked.last().Text,
                 L("Corrupted TXML Configuration File for this Data Transformer: Chem Lab"));
    }

    void GenPageHasNoButtons()
    {
        Setup s;
        QByteArray document = kTxml;
        // With is_VE Y and a `_QCHARBORGEN` tab inserted before `_OPTIONS`, there are four pages
        // and Gens sits at index 2. Nothing is edited, so switching pages asks no question.
        document.replace("is_VE=\"N\"", "is_VE=\"Y\"");
        document.replace("<_OPTIONS", "<_QCHARBORGEN tab_name=\"Gens\"/>\n\t<_OPTIONS");
        s.home.Write(L("t/chem.txml"), document);
        auto form = s.Form();
        QVERIFY(form->Open(s.rec));
        form->show();
        QCOMPARE(form->Pages()->count(), 4);
        QCOMPARE(form->Pages()->tabText(2), L("Gens"));
        form->Pages()->setCurrentIndex(2);
        QVERIFY(!form->findChild<QWidget*>(L("Panel_Buttons"))->isVisible());
        form->Pages()->setCurrentIndex(0);
        QVERIFY(form->findChild<QWidget*>(L("Panel_Buttons"))->isVisible());
    }

    void MappingPageEditsRows()
    {
        Setup s;
        TConfigurationFormOptions options;
        // ViewConfig is what makes BitBtn_View appear on the mapping page.
        options.ViewConfig = true;
        auto form = s.Form(options);
        QVERIFY(form->Open(s.rec));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->Pages()->setCurrentIndex(1);
        QTableWidget* grid = form->findChild<QTableWidget*>(L("Grid_QCHARBORINST"));
        QVERIFY(grid);
        QCOMPARE(grid->rowCount(), 2);
        QCOMPARE(grid->item(0, 0)->text(), L("AN-1"));
        QCOMPARE(grid->item(0, 1)->text(), L("Analyser 1"));
        // The name column of a coded row shows a stored name and cannot be edited.
        QVERIFY(!(grid->item(0, 1)->flags() & Qt::ItemIsEditable)); // coded: a stored name
        QCOMPARE(grid->item(1, 4)->checkState(), Qt::Unchecked);
        QVERIFY(form->findChild<QPushButton*>(L("BitBtn_View"))->isVisible());

        QTest::mouseClick(form->findChild<QPushButton*>(L("BitBtn_Add")), Qt::LeftButton);
        QCOMPARE(grid->rowCount(), 3);
        grid->item(2, 0)->setText(L("AN-3"));
        // EnableAll checks column 4 in every row. AN-2's last code field therefore changes from
        // "N" to "Y", and the save below writes "102;7;0;Y".
        grid->findChild<QAction*>(L("Action_EnableAll"))->trigger();
        QCOMPARE(grid->item(1, 4)->checkState(), Qt::Checked);
        SaveScreenshot(form.get(), L("config_mapping.png"));

        // The new row has no codes: "No" saves the others without it.
        s.prompts.Answers = {DialogAnswer::No};
        // The new AN-3 row has no codes, so Save asks. "No" saves the complete rows, drops AN-3
        // from both the file and the grid, and leaves two rows.
        QTest::mouseClick(form->findChild<QPushButton*>(L("BitBtn_Save")), Qt::LeftButton);
        QCOMPARE(StoredValue(s.rec.TxmlFile, "QCHARBORINST", "AN-2", "code_value"), L("102;7;0;Y"));
        QCOMPARE(StoredValue(s.rec.TxmlFile, "QCHARBORINST", "AN-3"), L("<none>"));
        QCOMPARE(grid->rowCount(), 2);

        // Delete, then close: the save question, then the window closes.
        grid->setCurrentCell(1, 0);
        QTest::mouseClick(form->findChild<QPushButton*>(L("BitBtn_Delete")), Qt::LeftButton);
        QCOMPARE(grid->rowCount(), 1);
        bool closed = false;
        form->Closed = [&] { closed = true; };
        s.prompts.Answers = {DialogAnswer::Yes};
        QVERIFY(form->close());
        QVERIFY(QTest::qWaitFor([&] { return closed; }));
        QCOMPARE(StoredValue(s.rec.TxmlFile, "QCHARBORINST", "AN-2"), L("<none>"));
    }
};

int main(int argc, char** argv)
{
    // The QApplication must exist before the form is created, and qExec runs each private slot
    // together with its _data rows.
    QApplication app(argc, argv);
    ConfigFormTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "config_form_test.moc"
