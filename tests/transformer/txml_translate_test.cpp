/*
 * Runs TTxmlTranslator::TranslateDocument on a small CONFIG document, covering when it declines,
 * how it marks a document that has no matching language section, which language-file keys rewrite
 * which nodes, and how language files are cached. The fixture parses a fresh TXmlDocument for
 * every Translate call but keeps one translator and one TTranslatedTabs record for the whole test.
 * As a result, the translator's file cache and the tab lists carry over between calls. Language
 * files are INI files written through TINIManager2: an "own" file whose entries win, and a
 * "common" file.
 */
#include "transformer/txml_translate.h"

#include "foundation/ini_manager2.h"
#include "tests/support/test_support.h"
#include "transformer/txml_document.h"
#include "transformer/txml_manager.h"

#include <gtest/gtest.h>

using namespace ov::transformer;
using ov::foundation::TINIManager2;
using ov::test::TempProgramFolder;

namespace {

// Has one node for each translation case: a nameless `_` tab and an `_EMPTY` tab with an empty
// caption, settings rows with a numeric and a non-numeric control_type, a lot grid with
// readonly_key N and a qualitative grid with readonly_key Y, plus RESOURCE1 and VALID1 nodes.
const QByteArray kDoc =
    "<CONFIG rs_lang=\"EN\">"
    "<_ tab_name=\"nothing\"/>"
    "<_SETTINGS tab_name=\"Settings\"/>"
    "<_QCHARBORLOT tab_name=\"Lots\"/>"
    "<_EMPTY tab_name=\"\"/>"
    "<_QCHARBORQUAL tab_name=\"Results\"/>"
    "<SETTINGS control_type=\"0\" key=\"LAB\" display_name=\" Laboratory \"/>"
    "<SETTINGS control_type=\"0\" key=\"SITE\" display_name=\"Site\"/>"
    "<SETTINGS control_type=\"x\" key=\"BAD\" display_name=\"Unparsed\"/>"
    "<QCHARBORLOT control_type=\"7\" key=\"Lot\" value=\"Description\" readonly_key=\"N\"/>"
    "<QCHARBORLOT control_type=\"8\" key=\"1001\" tab_node_id=\"2\" display_name=\"Row\"/>"
    "<QCHARBORQUAL control_type=\"7\" key=\"Result\" value=\"Description\" readonly_key=\"Y\"/>"
    "<QCHARBORQUAL control_type=\"8\" key=\"POS\" tab_node_id=\"5\"/>"
    "<QCHARBORQUAL control_type=\"8\" key=\"NEG\" tab_node_id=\"6\"/>"
    "<RESOURCE1 key=\"MSG\" value=\"Message\"/>"
    "<VALID1 key=\"Yes\" value=\"Y\"/>"
    "</CONFIG>";

// Writes every pair into a single section and then saves. The ASSERT inside this void helper only
// returns from the helper, so the test that called it keeps running.
void WriteLanguageFile(const QString& path, const QString& section,
                       const QList<std::pair<QString, QString>>& keys)
{
    TINIManager2 ini(path);
    for (const auto& [key, value] : keys)
        ini.WriteString(section, key, value);
    ASSERT_TRUE(ini.Save());
}

// Reads through TXMLManager::ReadAttribute, so values are compared as the production code reads
// them.
QString Attr(pugi::xml_node node, const char* name)
{
    return TXMLManager::ReadAttribute(node, name);
}

class TxmlTranslateTest : public ::testing::Test
{
protected:
    // Rewrites a.txml and parses it into a new document on every call, so an earlier translation
    // never leaks into the next one. The return value is TranslateDocument's, which the tests
    // treat as "the document was changed".
    bool Translate(const QByteArray& doc, const QString& language, const QString& own = {},
                   const QString& common = {})
    {
        document_ = std::make_unique<TXmlDocument>();
        EXPECT_TRUE(
            LoadDocument(*document_, home_.Write(QStringLiteral("a.txml"), doc), QStringLiteral("CONFIG")));
        return translator_.TranslateDocument(document_->Root(), language, own, common, tabs_);
    }

    pugi::xml_node Root() const { return document_->Root(); }

    TempProgramFolder home_;
    TTxmlTranslator translator_;
    // The "kept;" values are sentinels: they stay only if a call leaves the record alone.
    TTranslatedTabs tabs_{QStringLiteral("kept;"), QStringLiteral("Kept;"), true};
    std::unique_ptr<TXmlDocument> document_;
};

} // namespace

TEST_F(TxmlTranslateTest, NoTranslationWhenRsLangIsAbsentOrCurrent)
{
    const QString own = home_.File(QStringLiteral("fmt.txmlr"));
    WriteLanguageFile(own, QStringLiteral("en|English"),
                      {{QStringLiteral("tab_name__SETTINGS"), QStringLiteral("X")}});
    QByteArray absent = kDoc;
    absent.replace("rs_lang=\"EN\"", "");
    // With no rs_lang the call returns false and does not add the attribute.
    EXPECT_FALSE(Translate(absent, QStringLiteral("EN"), own));
    EXPECT_FALSE(Root().attribute("rs_lang"));
    QByteArray lower = kDoc;
    lower.replace("rs_lang=\"EN\"", "rs_lang=\"en\"");
    // Document "en" against language "EN" is also a no-op, so the comparison ignores case. The
    // stored value keeps its lower case and the tab caption is left untranslated.
    EXPECT_FALSE(Translate(lower, QStringLiteral("EN"), own));
    EXPECT_EQ(Attr(Root(), "rs_lang"), QStringLiteral("en"));
    EXPECT_EQ(Attr(Root().child("_SETTINGS"), "tab_name"), QStringLiteral("Settings"));
    EXPECT_EQ(tabs_.TabNames, QStringLiteral("kept;")) << "the record's lists are left alone";
}

TEST_F(TxmlTranslateTest, WithoutAnyLanguageSectionTheDocumentIsMarkedOnce)
{
    const QString path = home_.Write(QStringLiteral("doc.txml"), kDoc);
    const QString common = home_.File(QStringLiteral("ovctm.txmlr"));
    WriteLanguageFile(common, QStringLiteral("de|Deutsch"),
                      {{QStringLiteral("tab_name__SETTINGS"), QStringLiteral("X")}});
    // Each round reloads the file from disk. Round one finds no FR section, because the own file
    // is missing and the common file has only "de", so it stamps rs_lang "U" and returns true, and
    // the document is saved. Later rounds read "U" and return false, which leaves exactly one
    // save.
    int saves = 0;
    for (int round = 0; round < 3; ++round) {
        TXmlDocument doc;
        ASSERT_TRUE(LoadDocument(doc, path, QStringLiteral("CONFIG")));
        if (translator_.TranslateDocument(doc.Root(), QStringLiteral("FR"),
                                          home_.File(QStringLiteral("missing.txmlr")), common, tabs_)) {
            ASSERT_TRUE(SaveDocument(doc, QString(), true));
            ++saves;
        }
    }
    EXPECT_EQ(saves, 1);
    TXmlDocument doc;
    ASSERT_TRUE(LoadDocument(doc, path, QStringLiteral("CONFIG")));
    EXPECT_EQ(Attr(doc.Root(), "rs_lang"), QStringLiteral("U"));
    EXPECT_EQ(tabs_.TabNames, QStringLiteral("kept;"));
}

TEST_F(TxmlTranslateTest, TranslatesEveryKindOfNode)
{
    const QString own = home_.File(QStringLiteral("fmt.txmlr"));
    const QString common = home_.File(QStringLiteral("ovctm.txmlr"));
    WriteLanguageFile(own, QStringLiteral("fr|Francais"),
                      {{QStringLiteral("tab_name__SETTINGS"), QStringLiteral("Parametres")},
                       {QStringLiteral("display_name_SETTINGS_LAB"), QStringLiteral("Laboratoire")},
                       {QStringLiteral("7_QCHARBORLOT_key"), QStringLiteral("Lot FR")}});
    // Key shapes traced from the expectations below: attribute plus "_" plus node name for tabs
    // ("tab_name__SETTINGS"), attribute_node_key for display names, controltype_node_attribute for
    // grid definitions, "ro_" + controltype_node_tabnodeid for read-only grid rows, node_key for
    // resources, and node_value for valid entries, which rewrites the key.
    WriteLanguageFile(common, QStringLiteral("FR"),
                      {{QStringLiteral("tab_name__SETTINGS"), QStringLiteral("Loses to the own file")},
                       {QStringLiteral("tab_name__QCHARBORLOT"), QStringLiteral("Lots FR")},
                       {QStringLiteral("tab_name__"), QStringLiteral("never used")},
                       {QStringLiteral("display_name_SETTINGS_BAD"), QStringLiteral("never used")},
                       {QStringLiteral("display_name_QCHARBORLOT_1001"), QStringLiteral("Ligne")},
                       {QStringLiteral("7_QCHARBORLOT_value"), QStringLiteral("Description FR")},
                       {QStringLiteral("ro_8_QCHARBORLOT_2"), QStringLiteral("never used")},
                       {QStringLiteral("ro_8_QCHARBORQUAL_5"), QStringLiteral("Positif")},
                       {QStringLiteral("RESOURCE1_MSG"), QStringLiteral("Message FR")},
                       {QStringLiteral("VALID1_Y"), QStringLiteral("Oui")}});

    // Both sections are used for language "fr": the own section "fr|Francais" and the common
    // section "FR". Where they share a key, the own file's entry wins.
    ASSERT_TRUE(Translate(kDoc, QStringLiteral("fr"), own, common));
    const pugi::xml_node root = Root();
    EXPECT_EQ(Attr(root, "rs_lang"), QStringLiteral("fr"));
    // The nameless tab is not translated, even though the common file has "tab_name__".
    EXPECT_EQ(Attr(root.child("_"), "tab_name"), QStringLiteral("nothing"));
    EXPECT_EQ(Attr(root.child("_SETTINGS"), "tab_name"), QStringLiteral("Parametres"));
    EXPECT_EQ(Attr(root.child("_QCHARBORLOT"), "tab_name"), QStringLiteral("Lots FR"));
    EXPECT_EQ(Attr(root.child("_QCHARBORQUAL"), "tab_name"), QStringLiteral("Results"));
    EXPECT_EQ(Attr(root.find_child_by_attribute("SETTINGS", "key", "LAB"), "display_name"),
              QStringLiteral("Laboratoire"));
    EXPECT_EQ(Attr(root.find_child_by_attribute("SETTINGS", "key", "SITE"), "display_name"),
              QStringLiteral("Site"));
    // BAD has a non-numeric control_type, so its display_name entry is never applied.
    EXPECT_EQ(Attr(root.find_child_by_attribute("SETTINGS", "key", "BAD"), "display_name"),
              QStringLiteral("Unparsed"));
    const pugi::xml_node lotGrid = root.child("QCHARBORLOT");
    EXPECT_EQ(Attr(lotGrid, "key"), QStringLiteral("Lot FR"));
    EXPECT_EQ(Attr(lotGrid, "value"), QStringLiteral("Description FR"));
    const pugi::xml_node lotRow = lotGrid.next_sibling("QCHARBORLOT");
    EXPECT_EQ(Attr(lotRow, "key"), QStringLiteral("1001")) << "keys of a grid without readonly_key stay";
    EXPECT_EQ(Attr(lotRow, "display_name"), QStringLiteral("Ligne"));
    // Row 5 of the readonly_key Y grid gets "Positif" as its key. Row 6 has no entry and keeps
    // "NEG", and "ro_8_QCHARBORLOT_2" is ignored because the lot grid's readonly_key is N.
    EXPECT_EQ(Attr(root.find_child_by_attribute("QCHARBORQUAL", "tab_node_id", "5"), "key"),
              QStringLiteral("Positif"));
    EXPECT_EQ(Attr(root.find_child_by_attribute("QCHARBORQUAL", "tab_node_id", "6"), "key"),
              QStringLiteral("NEG"));
    EXPECT_EQ(Attr(root.child("RESOURCE1"), "value"), QStringLiteral("Message FR"));
    EXPECT_EQ(Attr(root.child("VALID1"), "key"), QStringLiteral("Oui"));

    // The record is rebuilt from the translated tabs: `_` and the empty-caption `_EMPTY` are left
    // out, and the captions are the translated ones.
    EXPECT_EQ(tabs_.TabNames, QStringLiteral("SETTINGS;QCHARBORLOT;QCHARBORQUAL;"));
    EXPECT_EQ(tabs_.TabCaptions, QStringLiteral("Parametres;Lots FR;Results;"));
    EXPECT_TRUE(tabs_.ReadOnlyKeys) << "the last grid definition has readonly_key Y";
}

// The own file name is the cache key. Rewriting first.txmlr with "Two" is not seen, while
// switching to second.txmlr reads "Three".
TEST_F(TxmlTranslateTest, LanguageFilesAreReadAgainOnlyForANewFileName)
{
    const QString first = home_.File(QStringLiteral("first.txmlr"));
    const QString second = home_.File(QStringLiteral("second.txmlr"));
    WriteLanguageFile(first, QStringLiteral("FR"),
                      {{QStringLiteral("tab_name__SETTINGS"), QStringLiteral("One")}});
    ASSERT_TRUE(Translate(kDoc, QStringLiteral("FR"), first));
    EXPECT_EQ(Attr(Root().child("_SETTINGS"), "tab_name"), QStringLiteral("One"));

    WriteLanguageFile(first, QStringLiteral("FR"),
                      {{QStringLiteral("tab_name__SETTINGS"), QStringLiteral("Two")}});
    ASSERT_TRUE(Translate(kDoc, QStringLiteral("FR"), first));
    EXPECT_EQ(Attr(Root().child("_SETTINGS"), "tab_name"), QStringLiteral("One")) << "same file name: cached";

    WriteLanguageFile(second, QStringLiteral("FR"),
                      {{QStringLiteral("tab_name__SETTINGS"), QStringLiteral("Three")}});
    ASSERT_TRUE(Translate(kDoc, QStringLiteral("FR"), second));
    EXPECT_EQ(Attr(Root().child("_SETTINGS"), "tab_name"), QStringLiteral("Three"));
}
