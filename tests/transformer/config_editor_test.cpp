// The configuration editor's model: opening, saving only what changed through the document's lock,
// passwords, conditions, defaults, and the rows of the mapping tabs.
#include "foundation/ini_manager2.h"
#include "foundation/zlib_container.h"
#include "tests/support/line_server.h"
#include "tests/support/test_support.h"
#include "transformer/conduit_rec.h"
#include "transformer/config_editor.h"
#include "transformer/device_reload.h"
#include "transformer/txml_document.h"
#include "transformer/txml_manager.h"
#include "transformer/txml_writer.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace ov::transformer;
using ov::foundation::DialogAnswer;
using ov::foundation::TPrompt;

namespace {

// Document shared by most tests: four tab declarations (underscore-prefixed elements with a
// tab_name), then rows whose element name picks their tab. It carries cases the editor must drop
// at open: a repeated NAME key, a non-numeric control_type, a row for an UNDECLARED tab, and a
// test row keyed under instrument 999;7, which no instrument row has. is_VE="N" keeps the Gens tab
// off the pages.
const QByteArray kSettings = R"TXML(<?xml version="1.0" encoding="UTF-8"?>
<CONFIG title="T" version="1" is_VE="N" infile="" outfile="" rs_lang="">
	<_SETTINGS tab_name="Settings"/>
	<_QCHARBORINST tab_name="Instruments"/>
	<_QCHARBORTEST tab_name="Tests"/>
	<_QCHARBORGEN tab_name="Gens"/>
	<SETTINGS control_type="4" display_name="Caption" tab_node_id="1"/>
	<SETTINGS control_type="0" key="NAME" value="Central" display_name=" Name " maxlen="10" is_required="Y" tab_node_id="2"/>
	<SETTINGS control_type="2" key="PASS" value="secret" display_name="Password" is_password="Y" tab_node_id="3"/>
	<SETTINGS control_type="3" key="FLAG" value="Y" display_name="Flag" tab_node_id="4"/>
	<SETTINGS control_type="0" key="COND" value="({{}} contains [[QC]])" display_name="Condition" UseQCCondition="Y" QCConditionSummary="A or B or C" QCConditionA="x" QCConditionB="y" QCConditionC="z" dialog_help="5" tab_node_id="5"/>
	<SETTINGS control_type="0" key="NAME" value="second" display_name="Repeated"/>
	<SETTINGS control_type="zero" key="ODD" value="odd"/>
	<UNDECLARED control_type="0" key="X" value="x"/>
	<QCHARBORINST control_type="7" key="Instrument" value="Instrument;Lab;Option;Enabled" checkbox=";;;Y" maxlen="8;10;10;10;1" column_widths="2;1;1;1;1"/>
	<QCHARBORINST control_type="8" key="AN-1" value="Analyser 1;Lab 7;Existing Insts;Y" code_value="101;7;0;Y" tab_node_id="2"/>
	<QCHARBORINST control_type="8" key="AN-2" value="Analyser 2;Lab 7;Existing Insts;N" code_value="102;7;0;N"/>
	<QCHARBORTEST control_type="7" key="Test" value="Analyte;Unit;Method;Reagent;Temperature;Option;Enabled" checkbox=";;;;;;Y" maxlen="10;10;10;10;10;10;10;1"/>
	<QCHARBORTEST control_type="8" key="101;7;GLU" value="Glucose;mg/dL;Hex;R1;37;Existing Tests;Y" code_value="2001;11;31;41;1;0;Y" is_qual="N"/>
	<QCHARBORTEST control_type="8" key="999;7;OLD" value="Gone;mg/dL;Hex;R1;37;Existing Tests;Y" code_value="2009;11;31;41;1;0;Y" is_qual="N"/>
	<QCHARBORTEST control_type="8" key="101;7;CHOL" value="Chol;mg/dL;Enz;R2;37;Existing Tests;Y" code_value="2002;11;32;42;1;0;Y" is_qual="N"/>
	<QCHARBORTEST control_type="8" key="102;7;GLU" value="Glucose;mg/dL;Hex;R1;37;Existing Tests;Y" code_value="2001;11;31;41;1;0;Y" is_qual="N"/>
	<RESOURCE key="R" value="kept"/>
</CONFIG>)TXML";

// The texts of the prompts asked so far.
QStringList Texts(const ov::foundation::TScriptedPrompter& prompter)
{
    QStringList texts;
    for (const TPrompt& prompt : prompter.Asked)
        texts.append(prompt.Text);
    return texts;
}

// Reloads the file as a CONFIG document and serializes it, so a compressed file and a plain one
// compare on content; an unreadable file gives an empty array.
QByteArray Serialized(const QString& path)
{
    TXmlDocument document;
    if (!LoadDocument(document, path, QStringLiteral("CONFIG")))
        return {};
    return SerializeDocument(document);
}

// Linear search of the root's element children for the first with this element name and key
// attribute; a null node, which tests read as false, when none matches. With the repeated NAME key
// in kSettings the first NAME row is the one found.
pugi::xml_node NodeOf(TXmlDocument& document, const char* tab, const char* key)
{
    for (pugi::xml_node node : ElementChildren(document.Root())) {
        if (QString::fromUtf8(node.name()) == QLatin1String(tab) &&
            TXMLManager::ReadAttribute(node, "key") == QLatin1String(key))
            return node;
    }
    return {};
}

class ConfigEditorTest : public ::testing::Test
{
protected:
    // Every test starts from kSettings written to t/a.txml in a fresh program folder; the display
    // name holds an ampersand so messages show how it is escaped.
    void SetUp() override
    {
        rec.DisplayName = QStringLiteral("Lab & Co");
        rec.TxmlFile = home.Write(QStringLiteral("t/a.txml"), kSettings);
    }

    // Replaces any earlier editor, so a loop may reopen after rewriting the file; the prompter is
    // shared across opens and keeps its Asked list until a test clears it. Open is given "EN", the
    // program folder and two false flags.
    TConfigEditor& Open(TConfigEditorHooks hooks = {})
    {
        editor = std::make_unique<TConfigEditor>(prompter, std::move(hooks));
        EXPECT_EQ(editor->Open(rec, {QStringLiteral("EN"), home.Path(), false, false}), TOpenResult::Opened)
            << editor->OpenError().toStdString();
        return *editor;
    }

    // Index of the first element with this key on the page, or -1 when none has it.
    int Element(const TConfigPage& page, const char* key)
    {
        for (int i = 0; i < page.Elements.size(); ++i) {
            if (page.Elements[i].Key == QLatin1String(key))
                return i;
        }
        return -1;
    }

    ov::test::TempProgramFolder home;
    TConduitRec rec;
    ov::foundation::TScriptedPrompter prompter;
    std::unique_ptr<TConfigEditor> editor;
};

} // namespace

TEST_F(ConfigEditorTest, WalkBuildsPagesAndElements)
{
    TConfigEditor& e = Open();
    ASSERT_EQ(e.Pages().size(), 3); // the Gen tab is left out: is_VE is "N"
    const TConfigPage& settings = e.Pages()[0];
    EXPECT_EQ(settings.Caption, QStringLiteral("Settings"));
    // Here help contexts follow page position: 100 for the first page, 102 for the third.
    EXPECT_EQ(settings.HelpContext, 100);
    EXPECT_EQ(e.Pages()[2].HelpContext, 102);
    // Types 4, 0, 2, 3, 0; the repeated key, the odd type and the undeclared tab are left out.
    ASSERT_EQ(settings.Elements.size(), 5);
    // The display name " Name " from the file is trimmed.
    EXPECT_EQ(settings.Elements[1].DisplayName, QStringLiteral("Name"));
    EXPECT_EQ(settings.Elements[1].Value, QStringLiteral("Central"));
    // The condition element is the COND row with UseQCCondition, at index 4; its QCConditionA, B
    // and C become SubConditions and dialog_help 5 its DialogHelp.
    EXPECT_EQ(settings.ConditionElement, 4);
    EXPECT_EQ(settings.Condition.SubConditions, (QStringList{"x", "y", "z"}));
    EXPECT_EQ(settings.Condition.DialogHelp, 5);

    // The orphan test row (instrument 999;7) left the document at open; the rest stayed in order.
    TXmlDocument document;
    // The orphan row is gone from the file on disk, not only from the model, so Open itself writes
    // the document.
    ASSERT_TRUE(LoadDocument(document, rec.TxmlFile, QStringLiteral("CONFIG")));
    EXPECT_FALSE(NodeOf(document, "QCHARBORTEST", "999;7;OLD"));
    EXPECT_TRUE(NodeOf(document, "QCHARBORTEST", "101;7;CHOL"));
    const TConfigPage& tests = e.Pages()[2];
    ASSERT_TRUE(tests.Mapping);
    // Test rows group by the first two key parts: 101;7 holds GLU and CHOL, 102;7 holds GLU.
    ASSERT_EQ(tests.Rows.Parents.size(), 2);
    EXPECT_EQ(tests.Rows.Parents[0].ParentKey, QStringLiteral("101;7"));
    EXPECT_EQ(tests.Rows.Parents[0].Rows.size(), 2);
    // Only the enabled instrument is a parent to choose.
    EXPECT_EQ(e.ParentKeys(2), QStringList{QStringLiteral("101;7")});
}

TEST_F(ConfigEditorTest, OpenRefusesBadDocuments)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        bool doNotUseQc;
        TOpenResult result;
    };
    // Open refuses a document without a CONFIG root (upper case), without a tab declaration, with
    // a test tab before the instrument tab or a qualitative tab before the test tab, and with a QC
    // tab while the record does not use the QC database.
    const Case cases[] = {
        {"nine bytes", "<CONFIG/>", false, TOpenResult::Invalid},
        {"plain text", "this is not a document at all", false, TOpenResult::Invalid},
        {"wrong root", "<config><_A tab_name=\"A\"/></config>", false, TOpenResult::Invalid},
        {"no page", "<CONFIG title=\"x\"><A control_type=\"0\"/></CONFIG>", false, TOpenResult::Invalid},
        {"test before instrument",
         "<CONFIG><_QCHARBORTEST tab_name=\"T\"/><_QCHARBORINST tab_name=\"I\"/></CONFIG>", false,
         TOpenResult::Invalid},
        {"qualitative before test",
         "<CONFIG><_QCHARBORINST tab_name=\"I\"/><_QCHARBORQUAL tab_name=\"Q\"/><_QCHARBORTEST "
         "tab_name=\"T\"/></CONFIG>",
         false, TOpenResult::Invalid},
        {"QC tab without the QC database",
         "<CONFIG><_A tab_name=\"A\"/><_QCHARBORLOT tab_name=\"L\"/></CONFIG>", true, TOpenResult::Invalid},
        {"QC tab with the QC database", "<CONFIG><_A tab_name=\"A\"/><_QCHARBORLOT tab_name=\"L\"/></CONFIG>",
         false, TOpenResult::Opened},
    };
    for (const Case& c : cases) {
        // Each case gets its own file under bad/, named after the case.
        rec.TxmlFile = home.Write(
            QStringLiteral("bad/") + QString::fromLatin1(c.name) + QStringLiteral(".txml"), c.bytes);
        rec.DoNotUseQCHarborDatabase = c.doNotUseQc;
        TConfigEditor e(prompter);
        EXPECT_EQ(e.Open(rec, {QStringLiteral("EN"), home.Path(), false, false}), c.result) << c.name;
        // Every Invalid result leaves the same message, with the display name's ampersand as is.
        if (c.result == TOpenResult::Invalid) {
            EXPECT_EQ(
                e.OpenError(),
                QStringLiteral("Corrupted TXML Configuration File for this Data Transformer: Lab & Co"));
        }
    }
    // A missing file is reported through the prompter, and there the ampersand of the display name
    // is doubled to &&.
    rec.TxmlFile = home.File(QStringLiteral("missing.txml"));
    TConfigEditor e(prompter);
    EXPECT_EQ(e.Open(rec), TOpenResult::NoFile);
    EXPECT_EQ(
        Texts(prompter).last(),
        QStringLiteral("Could not locate Configuration Information for this Data Transformer: Lab && Co"));
}

TEST_F(ConfigEditorTest, SaveWritesOnlyTheEditedValues)
{
    TConfigEditor& e = Open();
    // Snapshot taken after Open, which may already have rewritten the file; the unchanged save
    // must leave exactly these bytes.
    const QByteArray opened = ov::test::ReadAll(rec.TxmlFile);
    // Nothing edited: nothing written, byte for byte.
    EXPECT_EQ(e.Save(0), TSaveResult::Unchanged);
    EXPECT_EQ(ov::test::ReadAll(rec.TxmlFile), opened);

    TConfigPage& page = e.Pages()[0];
    // Values are trimmed and ";" becomes "_", so "  Lab;1 " is stored as "Lab_1", and the page
    // model takes the stored form too.
    e.SetValue(0, Element(page, "NAME"), QStringLiteral("  Lab;1 "));
    e.SetValue(0, Element(page, "FLAG"), QStringLiteral("N"));
    EXPECT_TRUE(e.Modified());
    ASSERT_EQ(e.Save(0), TSaveResult::Saved);
    EXPECT_FALSE(e.Modified());
    EXPECT_EQ(page.Elements[Element(page, "NAME")].Value, QStringLiteral("Lab_1"));

    // The saved file is compressed and equals the opened document with just these two values set.
    const QByteArray saved = ov::test::ReadAll(rec.TxmlFile);
    // Saves are compressed, so the file is compared through Serialized rather than byte by byte.
    EXPECT_TRUE(ov::foundation::HasZlibHeader(saved));
    TXmlDocument expected;
    ASSERT_TRUE(
        LoadDocument(expected, home.Write(QStringLiteral("x.txml"), opened), QStringLiteral("CONFIG")));
    NodeOf(expected, "SETTINGS", "NAME").attribute("value").set_value("Lab_1");
    NodeOf(expected, "SETTINGS", "FLAG").attribute("value").set_value("N");
    EXPECT_EQ(Serialized(rec.TxmlFile), SerializeDocument(expected));
}

TEST_F(ConfigEditorTest, SaveRulesOfFields)
{
    struct Case
    {
        const char* key;
        const char* value;
        TSaveResult result;
        const char* stored; // nullptr: the file keeps its value
        const char* message;
    };
    // Each case starts from a fresh file and editor. A rejected save leaves the file as opened,
    // sets focus to the offending element and keeps the editor modified. Semicolons are refused in
    // passwords but replaced by "_" in plain values; blanks around a password are refused, not
    // trimmed.
    const Case cases[] = {
        {"NAME", "   ", TSaveResult::Invalid, nullptr,
         "A value is required for this element.  Please enter a value."},
        {"PASS", "new;one", TSaveResult::Invalid, nullptr,
         "A password cannot contain \";\" or begin or end with a blank.  Please enter it again."},
        {"PASS", " lead", TSaveResult::Invalid, nullptr, nullptr},
        {"PASS", "trail ", TSaveResult::Invalid, nullptr, nullptr},
        {"PASS", "s3cr&t", TSaveResult::Saved, "s3cr&t", nullptr},
        {"NAME", "a;b", TSaveResult::Saved, "a_b", nullptr},
    };
    for (const Case& c : cases) {
        rec.TxmlFile = home.Write(QStringLiteral("t/a.txml"), kSettings);
        TConfigEditor& e = Open();
        const int element = Element(e.Pages()[0], c.key);
        e.SetValue(0, element, QString::fromUtf8(c.value));
        int focus = -1;
        // Cleared so that value(0) is the first message from this save.
        prompter.Asked.clear();
        EXPECT_EQ(e.Save(0, &focus), c.result) << c.key << " " << c.value;
        TXmlDocument document;
        ASSERT_TRUE(LoadDocument(document, rec.TxmlFile, QStringLiteral("CONFIG")));
        const QString stored = TXMLManager::ReadAttribute(NodeOf(document, "SETTINGS", c.key), "value");
        if (c.stored) {
            EXPECT_EQ(stored, QString::fromUtf8(c.stored));
        } else {
            EXPECT_EQ(focus, element);
            EXPECT_TRUE(e.Modified());
            // The values kSettings gives NAME and PASS.
            EXPECT_EQ(stored, QLatin1String(c.key) == QLatin1String("NAME") ? QStringLiteral("Central")
                                                                            : QStringLiteral("secret"));
        }
        if (c.message) {
            EXPECT_EQ(Texts(prompter).value(0), QString::fromUtf8(c.message));
        }
    }
}

TEST_F(ConfigEditorTest, RunSavingDuringAnOpenEditorLosesNothing)
{
    int saved = 0;
    // Only the third hook is set; it counts successful saves.
    TConfigEditor& e = Open({{}, {}, [&] { ++saved; }, {}});
    // A run writes its parameters after the editor opened...
    ASSERT_EQ(WriteTxmlLocked(rec.TxmlFile,
                              [](TXmlDocument& document) {
                                  document.Root().attribute("infile").set_value("/data/in.txt");
                                  return TTxmlChange::Changed;
                              }),
              TTxmlWriteResult::Saved);
    // ...and the editor's save keeps them.
    e.SetValue(0, Element(e.Pages()[0], "NAME"), QStringLiteral("Edited"));
    ASSERT_EQ(e.Save(0), TSaveResult::Saved);
    EXPECT_EQ(saved, 1);
    TXmlDocument document;
    ASSERT_TRUE(LoadDocument(document, rec.TxmlFile, QStringLiteral("CONFIG")));
    EXPECT_EQ(TXMLManager::ReadAttribute(document.Root(), "infile"), QStringLiteral("/data/in.txt"));
    EXPECT_EQ(TXMLManager::ReadAttribute(NodeOf(document, "SETTINGS", "NAME"), "value"),
              QStringLiteral("Edited"));

    // A failed save (the document became unreadable) says so and stays modified.
    e.SetValue(0, Element(e.Pages()[0], "NAME"), QStringLiteral("Again"));
    // An empty file in place of the document, so the next save cannot load it.
    QFile::remove(rec.TxmlFile);
    ASSERT_TRUE(QFile(rec.TxmlFile).open(QIODevice::WriteOnly));
    EXPECT_EQ(e.Save(0), TSaveResult::Failed);
    EXPECT_EQ(Texts(prompter).last(), QStringLiteral("Cannot save file."));
    EXPECT_TRUE(e.Modified());
}

TEST_F(ConfigEditorTest, ConditionSaveRemovesStaleLetters)
{
    TConfigEditor& e = Open();
    // Value, summary "A", one sub-condition and help 0. Only QCConditionA is written and B and C
    // are removed, while dialog_help keeps the file's 5, so a help of 0 does not overwrite it.
    e.SetCondition(
        0, {QStringLiteral("({{O12}} is exactly [[Q]])"), QStringLiteral("A"), {QStringLiteral("row")}, 0});
    ASSERT_EQ(e.Save(0), TSaveResult::Saved);
    TXmlDocument document;
    ASSERT_TRUE(LoadDocument(document, rec.TxmlFile, QStringLiteral("CONFIG")));
    const pugi::xml_node node = NodeOf(document, "SETTINGS", "COND");
    EXPECT_EQ(TXMLManager::ReadAttribute(node, "value"), QStringLiteral("({{O12}} is exactly [[Q]])"));
    EXPECT_EQ(TXMLManager::ReadAttribute(node, "QCConditionSummary"), QStringLiteral("A"));
    EXPECT_EQ(TXMLManager::ReadAttribute(node, "QCConditionA"), QStringLiteral("row"));
    EXPECT_FALSE(node.attribute("QCConditionB"));
    EXPECT_FALSE(node.attribute("QCConditionC"));
    EXPECT_EQ(TXMLManager::ReadAttribute(node, "dialog_help"), QStringLiteral("5"));
}

TEST_F(ConfigEditorTest, LoadDefaultsKeepsFixedIdentifiers)
{
    // Defaults sit in t/default_config beside the document: each section is a source, each key
    // TAB;id names a row by tab and tab_node_id (SETTINGS;2 is NAME, SETTINGS;4 is FLAG).
    ov::foundation::TINIManager2 defaults(home.File(QStringLiteral("t/default_config")));
    defaults.WriteString(QStringLiteral("Vendor B"), QStringLiteral("SETTINGS;2"),
                         QStringLiteral("Vendor lab"));
    defaults.WriteString(QStringLiteral("Vendor B"), QStringLiteral("SETTINGS;4"), QStringLiteral("N"));
    // Ids listed here, separated by "|", are left alone by a load; the lower-case "settings;2"
    // still keeps NAME at "Central", so the match ignores case.
    defaults.WriteString(QStringLiteral("Vendor B"), QStringLiteral("DO_NOT_MODIFY_THIS_VALUE"),
                         QStringLiteral("settings;2|SETTINGS;9"));
    defaults.WriteString(QStringLiteral("Vendor A"), QStringLiteral("SETTINGS;4"), QStringLiteral("N"));
    defaults.WriteString(QStringLiteral("Other"), QStringLiteral("LOTS;1"), QStringLiteral("x"));
    ASSERT_TRUE(defaults.Save());
    TConfigEditor& e = Open();
    // Sources come sorted, Vendor A before Vendor B though written after it, and Other, whose only
    // key is for another tab, is not offered.
    EXPECT_EQ(e.DefaultSections(0), (QStringList{"Vendor A", "Vendor B"}));
    EXPECT_TRUE(e.DefaultSections(1).isEmpty()); // a mapping page
    ASSERT_TRUE(e.LoadDefaults(0, QStringLiteral("Vendor B")));
    const TConfigPage& page = e.Pages()[0];
    EXPECT_EQ(page.Elements[Element(page, "NAME")].Value, QStringLiteral("Central"));
    EXPECT_EQ(page.Elements[Element(page, "FLAG")].Value, QStringLiteral("N"));
    EXPECT_TRUE(e.Modified());
    // Cancel restores the page's opened values and clears Modified.
    e.Cancel(0);
    EXPECT_EQ(page.Elements[Element(page, "FLAG")].Value, QStringLiteral("Y"));
    EXPECT_FALSE(e.Modified());
    EXPECT_FALSE(e.LoadDefaults(0, QStringLiteral("No such source")));

    // A damaged defaults file offers nothing.
    home.Write(QStringLiteral("t/default_config"), QByteArray("\x78\x01garbage", 9));
    EXPECT_TRUE(e.DefaultSections(0).isEmpty());
}

TEST_F(ConfigEditorTest, ValuesOfSeveralMegabytes)
{
    // A 4 MiB value (4 << 20 bytes) replaces NAME's value, to check a large attribute survives
    // open, edit and save.
    const QByteArray big(4 << 20, 'v');
    QByteArray document = kSettings;
    const QByteArray bigValue = QByteArray("key=\"NAME\" value=\"") + big + QByteArray("\"");
    document.replace(QByteArray("key=\"NAME\" value=\"Central\""), bigValue);
    rec.TxmlFile = home.Write(QStringLiteral("t/a.txml"), document);
    TConfigEditor& e = Open();
    const int name = Element(e.Pages()[0], "NAME");
    EXPECT_EQ(e.Pages()[0].Elements[name].Value.size(), big.size());
    e.SetValue(0, name, QStringLiteral("Small"));
    ASSERT_EQ(e.Save(0), TSaveResult::Saved);
    TXmlDocument saved;
    ASSERT_TRUE(LoadDocument(saved, rec.TxmlFile, QStringLiteral("CONFIG")));
    EXPECT_EQ(TXMLManager::ReadAttribute(NodeOf(saved, "SETTINGS", "NAME"), "value"),
              QStringLiteral("Small"));
}

TEST_F(ConfigEditorTest, MissingKeysBecomeRowsAndSaveRemovesThem)
{
    // One missing key for the tests tab under parent 101;7, with a message; the last part of its
    // entry, NA, becomes the key cell of a new row.
    QList<TEditorMissingKey> missing = {
        {QStringLiteral("QCHARBORTEST"),
         QStringLiteral("101;7"),
         QStringLiteral("note"),
         {QStringLiteral("TV;QCHARBORTEST;101;7;NA")}},
    };
    QStringList removed;
    TConfigEditorHooks hooks;
    hooks.MissingKeys = [&] { return missing; };
    // Records tab and parent, "-" when there is no parent, and empties the list so later queries
    // find no missing keys.
    hooks.RemoveMissingKeys = [&](const QString& tab, const std::optional<QString>& parent) {
        removed.append(tab + QLatin1Char('|') + parent.value_or(QStringLiteral("-")));
        missing.clear();
    };
    TConfigEditor& e = Open(hooks);
    const auto start = e.FirstMissingPage();
    ASSERT_EQ(start.Page, 2);
    EXPECT_EQ(start.Parent, QStringLiteral("101;7"));
    EXPECT_EQ(start.Message, QStringLiteral("note"));
    // Showing parent 101;7 adds the missing key as a third grid row and counts as a change.
    e.ShowRows(2, start.Parent);
    EXPECT_TRUE(e.Modified());
    TConfigPage& page = e.Pages()[2];
    ASSERT_EQ(page.Grid.size(), 3);
    EXPECT_EQ(page.Grid[2].Cells[0], QStringLiteral("NA"));
    EXPECT_EQ(e.PageWithRemainingKeys(), 2);

    // An enabled new row without codes: "No" saves without it; then the new row with codes saves.
    prompter.Answers = {DialogAnswer::No};
    ASSERT_EQ(e.Save(2), TSaveResult::Unchanged);
    EXPECT_EQ(removed, QStringList{QStringLiteral("QCHARBORTEST|101;7")});
    EXPECT_EQ(e.PageWithRemainingKeys(), -1);
    EXPECT_EQ(page.Grid.size(), 2);

    // Re-adds NA, then fills each coded column's name and its hidden code column. The saved value
    // "name1;...;name6;Y" shows KeyCount 1 and CodedCount 6, so c runs from 1 to 6.
    e.AddRow(2, QStringLiteral("NA"));
    const TGridDefinition& d = page.Rows.Definition;
    for (int c = d.KeyCount; c < d.KeyCount + d.CodedCount; ++c) {
        e.SetCell(2, 2, c, QStringLiteral("name") + QString::number(c));
        e.SetCell(2, 2, d.Columns[c].HiddenColumn, QString::number(c));
    }
    // The enabled flag goes into the hidden column behind the Enabled column and ends both value
    // and code_value as Y.
    e.SetCell(2, 2, d.Columns[d.EnabledColumn()].HiddenColumn, QStringLiteral("Y"));
    ASSERT_EQ(e.Save(2), TSaveResult::Saved);
    TXmlDocument document;
    ASSERT_TRUE(LoadDocument(document, rec.TxmlFile, QStringLiteral("CONFIG")));
    const pugi::xml_node node = NodeOf(document, "QCHARBORTEST", "101;7;NA");
    ASSERT_TRUE(node);
    EXPECT_EQ(TXMLManager::ReadAttribute(node, "value"),
              QStringLiteral("name1;name2;name3;name4;name5;name6;Y"));
    EXPECT_EQ(TXMLManager::ReadAttribute(node, "code_value"), QStringLiteral("1;2;3;4;5;6;Y"));
    EXPECT_EQ(TXMLManager::ReadAttribute(node, "is_qual"), QStringLiteral("N"));
    // The new row follows the tab's last row; the other parent's row stays where it was.
    const auto children = ElementChildren(document.Root());
    QStringList order;
    for (const pugi::xml_node child : children) {
        // Only control_type 8 rows are collected; the type 7 row holding the column names is
        // skipped.
        if (QString::fromUtf8(child.name()) == QLatin1String("QCHARBORTEST") && ControlType(child) == 8)
            order.append(TXMLManager::ReadAttribute(child, "key"));
    }
    EXPECT_EQ(order, (QStringList{"101;7;GLU", "101;7;CHOL", "102;7;GLU", "101;7;NA"}));
}

TEST_F(ConfigEditorTest, GridValidation)
{
    struct Case
    {
        const char* name;
        std::function<void(TConfigEditor&)> edit;
        const char* message;
        int row;
    };
    // Each case edits the instruments page of a fresh editor and saves; focus names the row to
    // fix. Keys are checked after trimming and ";" to "_": " AN;1 " becomes "AN_1", which is
    // unique, while "AN-1" repeats row 0. "LONG&NAME" has 9 characters against the maxlen of 8,
    // and its ampersand is doubled in the message.
    const Case cases[] = {
        {"empty key", [](TConfigEditor& e) { e.SetCell(1, 1, 0, QStringLiteral("  ")); },
         "This key is empty; it is not valid to have an empty key.", 1},
        {"too long", [](TConfigEditor& e) { e.SetCell(1, 0, 0, QStringLiteral("LONG&NAME")); },
         "[LONG&&NAME] has more characters that the max length 8", 0},
        {"repeated", [](TConfigEditor& e) { e.SetCell(1, 1, 0, QStringLiteral(" AN;1 ")); }, nullptr, -1},
        {"repeated after sanitising", [](TConfigEditor& e) { e.SetCell(1, 1, 0, QStringLiteral("AN-1")); },
         "The key [AN-1] is not unique.  Keys must be unique.", 1},
    };
    for (const Case& c : cases) {
        rec.TxmlFile = home.Write(QStringLiteral("t/a.txml"), kSettings);
        TConfigEditor& e = Open();
        e.ShowRows(1);
        c.edit(e);
        prompter.Asked.clear();
        TGridFocus focus;
        const TSaveResult result = e.Save(1, nullptr, &focus);
        if (!c.message) {
            EXPECT_EQ(result, TSaveResult::Saved) << c.name;
            continue;
        }
        EXPECT_EQ(result, TSaveResult::Invalid) << c.name;
        EXPECT_EQ(Texts(prompter).value(0), QString::fromUtf8(c.message)) << c.name;
        EXPECT_EQ(focus.Row, c.row) << c.name;
    }
}

TEST(DeviceReload, ChannelReceivesTheCommand)
{
    ov::test::TLineServer service;
    // The service should receive the line L:3 for reload number 3.
    ASSERT_TRUE(SendReloadTxml(3, {QStringLiteral("127.0.0.1"), service.Port()}));
    ASSERT_TRUE(ov::test::WaitFor([&] { return !service.Lines().isEmpty(); }, 10000));
    EXPECT_EQ(service.Lines().first(), QByteArray("L:3"));
    // Nobody listening: false, at once after the connection is refused.
    const int port = service.Port();
    // Port 1, or 2 when the service holds 1, so the target is never the test's own server.
    EXPECT_FALSE(SendReloadTxml(3, {QStringLiteral("127.0.0.1"), port == 1 ? 2 : 1}));
}
