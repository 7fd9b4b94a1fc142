// ovtool config show / set, run as a separate program on a temporary program folder.

#include "tests/support/line_server.h"
#include "tests/support/test_support.h"
#include "tests/transformer/registry_fixtures.h"
#include "transformer/txml_document.h"
#include "transformer/txml_manager.h"

#include <gtest/gtest.h>

using namespace ov::test;

namespace {

// Shorthand for turning a UTF-8 literal into a QString.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// Two settings tabs and one mapping tab are declared. SETTINGS holds a caption row with no key, a
// required NAME limited to 10 characters, a password, a Y/N flag, a QC condition with summary and
// named rows, and a second NAME row. The tests compare the file byte for byte against this text to
// prove that nothing was written.
const QByteArray kTxml = R"TXML(<?xml version="1.0" encoding="UTF-8"?>
<CONFIG title="Chem" version="1" is_VE="N" BDMode="HQ">
	<_SETTINGS tab_name="Settings"/>
	<_Extra tab_name="Extra"/>
	<_QCHARBORLOT tab_name="Lots"/>
	<SETTINGS control_type="4" display_name="Caption"/>
	<SETTINGS control_type="0" key="NAME" value="Central" maxlen="10" is_required="Y"/>
	<SETTINGS control_type="2" key="PASS" value="topsecret" is_password="Y"/>
	<SETTINGS control_type="3" key="FLAG" value="Y"/>
	<SETTINGS control_type="0" key="COND" value="({{}} contains [[QC]])" UseQCCondition="Y" QCConditionSummary="A" QCConditionA="x"/>
	<SETTINGS control_type="0" key="NAME" value="repeated"/>
	<Extra control_type="1" key="MORE" value="m"/>
	<QCHARBORLOT control_type="7" key="Lot" value="Lot;Level;Enabled" checkbox=";;Y"/>
	<QCHARBORLOT control_type="8" key="1001" value="1001;1;Y" code_value="1001;1;Y"/>
</CONFIG>)TXML";

// SetUp writes the TXML under t/, an INI naming it for the Transformer Chem Lab with a watched
// folder, and LKTRANS.INI pointing section E at that INI, so ovtool can find the document by
// display name.
class OvtoolConfig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        txml = home.Write(L("t/chem.txml"), kTxml);
        const QString def =
            home.Write(L("d.ini"), IniText({{L("1"),
                                             {L("Displayname=Chem Lab"), L("TXMLFile=") + txml,
                                              L("WatchedFolderPath=") + home.File(L("watch"))}}}));
        home.Write(L("LKTRANS.INI"), IniText({{L("E"), {L("INIFile=") + def}}}));
    }

    ProcessResult Ovtool(const QStringList& args) { return RunProcess(QStringLiteral(OVTOOL_PATH), args); }

    // Decodes standard output as UTF-8 so it can be compared with QString literals.
    QString Lines(const ProcessResult& r) { return QString::fromUtf8(r.out); }

    TempProgramFolder home;
    QString txml;
};

} // namespace

TEST_F(OvtoolConfig, ShowPrintsSettingsWithoutSecrets)
{
    // The lower-case name still finds Chem Lab. Output is one TAB, KEY, VALUE line per keyed row,
    // with the caption row, the duplicate NAME and the mapping tab's rows left out and the
    // password masked.
    ProcessResult r = Ovtool({L("config"), L("show"), L("chem lab")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Lines(r), L("SETTINGS\tNAME\tCentral\n"
                          "SETTINGS\tPASS\t********\n"
                          "SETTINGS\tFLAG\tY\n"
                          "SETTINGS\tCOND\t({{}} contains [[QC]])\n"
                          "Extra\tMORE\tm\n"));
    // A tab argument limits output to that tab, and extra matches Extra regardless of case.
    r = Ovtool({L("config"), L("show"), L("Chem Lab"), L("extra")});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(Lines(r), L("Extra\tMORE\tm\n"));
    EXPECT_EQ(ReadAll(txml), kTxml) << "show never saves";

    struct Case
    {
        QStringList args;
        int exitCode;
        const char* err;
    };
    // An unknown Transformer or tab fails with exit 1 and a message naming it, while a missing
    // name is a usage error with exit 2.
    const Case cases[] = {
        {{L("config"), L("show"), L("Nobody")}, 1, "no Transformer named Nobody"},
        {{L("config"), L("show"), L("Chem Lab"), L("NOTAB")}, 1, "no tab NOTAB"},
        {{L("config"), L("show")}, 2, "usage"},
    };
    for (const Case& c : cases) {
        r = Ovtool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
    }

    // A refused document: the editor's message.
    home.Write(L("t/chem.txml"),
               "<CONFIG title=\"Chem\"><_QCHARBORTEST tab_name=\"T\"/><_QCHARBORINST/></CONFIG>");
    r = Ovtool({L("config"), L("show"), L("Chem Lab")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Corrupted TXML Configuration File for this Data Transformer: Chem Lab"))
        << r.err.toStdString();
}

// Every case must leave the TXML byte-identical, including the first one, which sets NAME to its
// current value and still prints the row with exit 0.
TEST_F(OvtoolConfig, SetAppliesTheSaveRules)
{
    struct Case
    {
        QStringList rest; // TAB KEY VALUE
        int exitCode;
        const char* out;
        const char* err;
    };
    // Blank-only text counts as empty for the required NAME, eleven characters exceed maxlen 10, a
    // flag accepts only Y or N as a usage error (exit 2), a semicolon is refused in the password,
    // mapping-tab rows cannot be set, and a QC condition must compile.
    const Case cases[] = {
        {{L("SETTINGS"), L("NAME"), L("Central")}, 0, "SETTINGS\tNAME\tCentral\n", nullptr},
        {{L("SETTINGS"), L("NAME"), L("   ")},
         1,
         "",
         "A value is required for this element.  Please enter a value."},
        {{L("SETTINGS"), L("NAME"), L("eleven char")}, 1, "", "longer than 10"},
        {{L("SETTINGS"), L("FLAG"), L("yes")}, 2, "", "Y or N"},
        {{L("SETTINGS"), L("PASS"), L("a;b")}, 1, "", "cannot contain"},
        {{L("QCHARBORLOT"), L("1001"), L("x")}, 1, "", "mapping tab"},
        {{L("SETTINGS"), L("NOPE"), L("x")}, 1, "", "no setting NOPE"},
        {{L("SETTINGS"), L("COND"), L("({{}} resembles [[QC]])")}, 1, "", "does not compile"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = Ovtool(QStringList{L("config"), L("set"), L("Chem Lab")} + c.rest);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.rest.join(' ').toStdString() << r.err.toStdString();
        EXPECT_EQ(Lines(r), L(c.out));
        if (c.err) {
            EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
        }
        EXPECT_EQ(ReadAll(txml), kTxml) << "unchanged: byte-identical";
    }
}

// A TLineServer stands in for the service, with its port written into ovctm.ini, and DevCfg holds
// device 3 with a BD mode and capture directory; the first line the server receives must name that
// device as L:3.
TEST_F(OvtoolConfig, SetWritesTheValueAndTellsTheService)
{
    TLineServer service;
    home.Write(L("ovctm.ini"),
               "[MasterComm]\r\nHost=127.0.0.1\r\nPort=" + QByteArray::number(service.Port()) + "\r\n");
    home.Write(L("DevCfg"), "[3]\r\nCaptureDirectory=" + home.File(L("t/chemWatch")).toUtf8() +
                                "\r\nTransformerBDMode=HQ\r\nImportConnectionString=Provider=x\r\n");

    // The tab is accepted in lower case, surrounding spaces are trimmed and the semicolon becomes
    // an underscore, so " North;1 " is stored as North_1.
    ProcessResult r =
        Ovtool({L("config"), L("set"), L("Chem Lab"), L("settings"), L("NAME"), L(" North;1 ")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Lines(r), L("SETTINGS\tNAME\tNorth_1\n"));
    // The new password is stored as given, as the values check below shows, but printed masked.
    r = Ovtool({L("config"), L("set"), L("Chem Lab"), L("SETTINGS"), L("PASS"), L("n3w&pass")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Lines(r), L("SETTINGS\tPASS\t********\n"));
    // Setting a QC condition drops its summary and named-row attributes; standard error reports
    // this and the stale check below confirms it.
    r = Ovtool(
        {L("config"), L("set"), L("Chem Lab"), L("SETTINGS"), L("COND"), L("({{O12}} is exactly [[Q]])")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("summary and named rows are removed"));

    // The saved file is read back with the transformer's own loader. The six SETTINGS values, in
    // document order, show the caption row empty, the three edits applied and the duplicate NAME
    // untouched.
    ov::transformer::TXmlDocument document;
    ASSERT_TRUE(ov::transformer::LoadDocument(document, txml, L("CONFIG")));
    QStringList values;
    bool stale = false;
    for (pugi::xml_node node : document.Root().children("SETTINGS")) {
        values.append(ov::transformer::TXMLManager::ReadAttribute(node, "value"));
        stale = stale || node.attribute("QCConditionA");
    }
    EXPECT_EQ(values, (QStringList{L(""), L("North_1"), L("n3w&pass"), L("Y"),
                                   L("({{O12}} is exactly [[Q]])"), L("repeated")}));
    EXPECT_FALSE(stale);
    // The server receives lines asynchronously, so the test waits up to 20 s for at least three
    // before checking the first; three sets were made.
    ASSERT_TRUE(WaitFor([&] { return service.Lines().size() >= 3; }, 20000)) << service.Lines().size();
    EXPECT_EQ(service.Lines().first(), QByteArray("L:3"));
}
