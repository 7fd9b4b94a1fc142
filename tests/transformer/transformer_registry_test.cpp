/*
 * Exercises the Transformer registry end to end against a temporary program folder: reading
 * definition files, building the sorted list from LKTRANS.INI, syncing device records, merging the
 * older registry files, and the copy, edit and delete operations. Each test writes its TXML
 * documents, definition files and registry file as plain text, then drives a TTransformerRegistry
 * through a scripted prompter and a fixed clock. Checks read the files back from disk, so they
 * cover what the registry saves as well as what it returns. The copy, edit and delete tests share
 * a fixture that has already built the list, because those operations work on list indexes.
 */
#include "foundation/file_io.h"
#include "foundation/ini_manager.h"
#include "foundation/ini_manager2.h"
#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"
#include "tests/transformer/registry_fixtures.h"
#include "transformer/connection_key.h"
#include "transformer/definition_file.h"
#include "transformer/main_settings.h"
#include "transformer/transformer_registry.h"
#include "transformer/txml_summary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ov::transformer;
using ov::foundation::DialogAnswer;
using ov::foundation::TScriptedPrompter;
using ov::test::IniText;
using ov::test::TempProgramFolder;
using ov::test::WriteTxml;

namespace {

// Shortens UTF-8 literals to QString; every name and path in these tests is built through it.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// A registry over the temporary program folder whose device records stay untouched unless a
// test asks for the real synchronisation.
struct Fixture
{
    // Owns the files; it is declared first so it outlives the registry and prompter that refer to
    // it.
    TempProgramFolder home;
    // Replays the queued answers and records each message text and kind, which the tests compare
    // word for word.
    TScriptedPrompter prompts;
    TTransformerRegistry registry;

    Fixture()
    {
        registry.Prompter = &prompts;
        // A fixed clock makes copy names predictable: 9:05:01 gives the document name 33CD.txml
        // and the section name 03/07/2024_09:05:01.
        registry.Clock = [] { return QDateTime(QDate(2024, 3, 7), QTime(9, 5, 1)); };
    }

    QString Path(const QString& name) const { return home.File(name); }

    // Writes LKTRANS.INI with one section per entry, each holding only an INIFile key, and
    // replaces any earlier registry.
    void Registry(const QList<QPair<QString, QString>>& entries)
    {
        QList<QPair<QString, QStringList>> sections;
        for (const auto& [entry, file] : entries)
            sections.append({entry, {QStringLiteral("INIFile=") + file}});
        home.Write(QStringLiteral("LKTRANS.INI"), IniText(sections));
    }

    // The selector texts, in the sorted order the registry shows them.
    QStringList Names() const { return registry.SelectorItems(); }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Reading definition files

TEST(DefinitionFile, ReadsAsTheProfileStoreDoes)
{
    TempProgramFolder home;
    // Mixes CR LF and bare LF ends, padded section and key names, quoted values, lines with no key
    // or no value, a comment inside a section, and sections and keys that repeat with different
    // case.
    const QString path = home.Write(
        QStringLiteral("def.ini"),
        "; comment\r\n  [ One ]  \r\nKey = value \r\nquoted=\"in quotes\"\r\nsingle='x'\r\nhalf=\"open\r\n"
        "nokey\r\n=novalue\r\nKEY=second\r\n;c=1\r\n[two]\nA=1\n[ONE]\nKey=duplicate\nextra=1\n[three]"
        "\r\nDelay=2.5");
    // The results are compared with the INI manager reading the same file, so both readers must
    // agree on every section, key and default.
    const TDefinitionFile file = TDefinitionFile::Read(path);
    const ov::foundation::TINIManager ini(path);
    ASSERT_TRUE(file.Readable());
    EXPECT_EQ(file.Sections(), ini.ReadSections());
    // The section " One " is trimmed, and the later "[ONE]" merges into it instead of adding a
    // fourth section.
    EXPECT_EQ(file.Sections(), (QStringList{L("One"), L("two"), L("three")}));
    for (const QString& section : ini.ReadSections()) {
        EXPECT_EQ(file.Keys(section), ini.ReadSection(section)) << section.toStdString();
        // "missing" and "extra" are added so the default value and the keys from the repeated
        // section are compared as well.
        for (const QString& key : ini.ReadSection(section) + QStringList{L("missing"), L("extra")})
            EXPECT_EQ(file.ReadString(section, key, L("def")), ini.ReadString(section, key, L("def")))
                << section.toStdString() << "/" << key.toStdString();
    }
    // Section and key lookups ignore case, and "2.5" parses as a floating-point number.
    EXPECT_DOUBLE_EQ(file.ReadFloat(L("THREE"), L("delay"), 0), 2.5);
    // KeyLines keeps the raw text of the line, spaces around "=" included, but not the spaces at
    // its ends.
    EXPECT_EQ(file.KeyLines(L("one")).first(), L("Key = value"));
}

TEST(DefinitionFile, MissingEmptyAndBinaryFilesHaveNoSections)
{
    TempProgramFolder home;
    EXPECT_FALSE(TDefinitionFile::Read(home.File(L("missing.ini"))).Readable());
    EXPECT_TRUE(TDefinitionFile::Read(home.Write(L("empty.ini"), "")).Sections().isEmpty());
    // The 16 bytes include a NUL and other control bytes after one valid section; a file like this
    // is unreadable as a whole, so even [A] is not returned.
    const TDefinitionFile binary =
        TDefinitionFile::Read(home.Write(L("bin.ini"), QByteArray("[A]\r\nx=1\r\n\0\x01\xff[B]\r\n", 16)));
    EXPECT_FALSE(binary.Readable());
    EXPECT_TRUE(binary.Sections().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Building the list

TEST(TransformerRegistry, BuildsTheSortedListFromSeveralFiles)
{
    Fixture f;
    // The value " Y " is padded; the record keeps it trimmed, and it alone makes WritesND true
    // below.
    const QString chem =
        WriteTxml(f.home, L("t/chem.txml"), L("Chemistry"), L("2.1"), {{L("write_ND"), L(" Y ")}});
    const QString immuno = WriteTxml(f.home, L("t/immuno.txml"), L("Immunoassay"));
    const QString notConfig = f.home.Write(L("t/other.txml"), "<?xml version=\"1.0\"?><OTHER title=\"X\"/>");
    const QString untitled = WriteTxml(f.home, L("t/untitled.txml"), QString());
    const QString empty = f.home.Write(L("t/empty.txml"), "");
    // Each password is stored protected with a key built from the user, server, database and
    // Windows-authentication flag of its connection; the list build must remove the protection to
    // get the plain text back.
    const QString upload =
        ProtectCredential(L("up pw"), ConnectionKey({L("sa"), L("srv 1"), L("QC"), false}));
    const QString import =
        ProtectCredential(L("imp pw"), ConnectionKey({QString(), L("isrv"), L("IQC"), true}));
    // The import settings are protected with the import connection's key, the same key as the
    // import password.
    const QString options =
        ProtectCredential(L(".|30|1|0|0|1|1|0|7"), ConnectionKey({QString(), L("isrv"), L("IQC"), true}));
    // Sections s3 to s6 point at a document with a root other than CONFIG, one with an empty
    // title, an empty file and a missing file; the list expectations below show that none of them
    // is listed.
    const QString defA = f.home.Write(
        L("a.ini"),
        IniText({{L("s1"),
                  {L("Displayname=zeta"), L("TXMLFile=") + chem, L("QCHarborID=sa"),
                   L("QCHarborServer=srv 1"), L("QCHarborDatabase=QC"), L("QCHarborPassword=") + upload,
                   L("QCHarborServerImport=isrv"), L("QCHarborDatabaseImport=IQC"),
                   L("QCHarborUseWindowsAuthenticationImport=1"), L("QCHarborPasswordImport=") + import,
                   L("QCHarborImportSettings=") + options, L("DelayMinutes=1.5"), L("AutoPost=1"),
                   L("EnableWatchedFolderPath=yes"), L("WatchedFolderPath=/data/watch")}},
                 {L("s2"), {L("Displayname=Alpha"), L("TXMLFile=") + immuno, L("DelayMinutes=soon")}},
                 {L("s3"), {L("Displayname=Hidden"), L("TXMLFile=") + notConfig}},
                 {L("s4"), {L("Displayname=Nameless"), L("TXMLFile=") + untitled}},
                 {L("s5"), {L("Displayname=Void"), L("TXMLFile=") + empty}},
                 {L("s6"), {L("Displayname=Gone"), L("TXMLFile=") + f.Path(L("t/gone.txml"))}}}));
    // A section with no Displayname is listed as "Unknown" and marked as a production tool.
    const QString defB = f.home.Write(L("B.ini"), IniText({{L("x"), {L("TXMLFile=") + immuno}}}));
    f.home.Write(L("bin.ini"), QByteArray("[A]\r\nTXMLFile=x\r\n\0\0", 19));
    f.home.Write(L("empty.ini"), "");
    // The last four entries point at a missing file, a file holding NUL bytes, an empty file and
    // an empty path; they still count as entry names but add no Transformers.
    f.Registry({{L("First"), defA},
                {L("VAVezedizaziDeda"), defB},
                {L("Missing"), f.Path(L("nowhere.ini"))},
                {L("Binary"), f.Path(L("bin.ini"))},
                {L("Empty"), f.Path(L("empty.ini"))},
                {L("Blank"), QString()}});

    f.registry.LoadTransformerList();
    // Sorting ignores case: "Alpha" comes before "Unknown", which comes before "zeta".
    EXPECT_EQ(f.Names(), (QStringList{L("Alpha"), L("Unknown"), L("zeta")}));
    // Seven records in all: six sections from a.ini and one from B.ini. Only the three with a
    // usable CONFIG document appear in the list.
    EXPECT_EQ(f.registry.AllTransformers().size(), 7);
    EXPECT_EQ(f.registry.EntryNames().size(), 6);
    EXPECT_TRUE(f.registry.WritesND());

    const TConduitRec& zeta = f.registry.Transformers()[2];
    EXPECT_EQ(zeta.DefinitionFile, defA);
    EXPECT_EQ(zeta.SectionName, L("s1"));
    EXPECT_EQ(zeta.Title, L("Chemistry"));
    EXPECT_EQ(zeta.Version, L("2.1"));
    EXPECT_EQ(zeta.WriteND, L("Y"));
    // The decompressed copy sits beside the document, with "decompressed_" in front of its file
    // name.
    EXPECT_EQ(zeta.DecompressedTxmlFile, f.Path(L("t/decompressed_chem.txml")));
    EXPECT_EQ(zeta.QCHarborPassword, L("up pw"));
    EXPECT_EQ(zeta.QCHarborPasswordImport, L("imp pw"));
    EXPECT_EQ(zeta.ImportSettings, L(".|30|1|0|0|1|1|0|7"));
    EXPECT_TRUE(zeta.UseWindowsAuthenticationImport);
    EXPECT_DOUBLE_EQ(zeta.DelayMinutes, 1.5);
    EXPECT_TRUE(zeta.AutoPost);
    // "yes" is not accepted as true, while "1" is (AutoPost).
    EXPECT_FALSE(zeta.WatchedFolderEnabled) << "an unparsable boolean counts as false";
    // With no OutputPath key, the record gets the program folder's default output folder.
    EXPECT_EQ(zeta.OutputPath, DefaultOutputFolder(f.home.Path()));
    EXPECT_TRUE(zeta.LoginPassword.isEmpty());
    EXPECT_FALSE(zeta.IsProductionTool);
    // Tab names come from the elements under CONFIG, leading underscore dropped, each followed by
    // ";".
    EXPECT_EQ(zeta.TabNames, L("TAB1;"));

    const TConduitRec& alpha = f.registry.Transformers()[0];
    // "soon" cannot be parsed, so the delay falls back to 0.
    EXPECT_DOUBLE_EQ(alpha.DelayMinutes, 0);
    EXPECT_TRUE(f.registry.Transformers()[1].IsProductionTool);
    EXPECT_EQ(f.registry.Transformers()[1].DisplayName, L("Unknown"));
}

TEST(TransformerRegistry, SharedDefinitionFilesAndEntryNamesDifferingInCaseAreReadOnce)
{
    Fixture f;
    const QString txml = WriteTxml(f.home, L("t.txml"), L("T"));
    const QString def = f.home.Write(
        L("Shared.ini"), IniText({{L("one"), {L("Displayname=One"), L("TXMLFile=") + txml}},
                                  {L("ONE"), {L("Displayname=Duplicate section"), L("TXMLFile=") + txml}},
                                  {L("two"), {L("Displayname=Two"), L("TXMLFile=") + txml}}}));
    // EntryB names the same file with different case, and "entrya" repeats EntryA with different
    // case; both comparisons ignore case.
    f.Registry({{L("EntryA"), def}, {L("EntryB"), f.Path(L("SHARED.INI"))}, {L("entrya"), def}});
    f.registry.LoadTransformerList();
    // The repeated entry name is dropped. EntryB is still listed, but the file it shares with
    // EntryA is read only once.
    EXPECT_EQ(f.registry.EntryNames(), (QStringList{L("EntryA"), L("EntryB")}));
    // Section "ONE" merges into "one", so its "Duplicate section" display name never becomes a
    // Transformer.
    EXPECT_EQ(f.Names(), (QStringList{L("One"), L("Two")}));
}

TEST(TransformerRegistry, CollidingDisplayNamesAreBothListed)
{
    Fixture f;
    const QString txml = WriteTxml(f.home, L("t.txml"), L("T"));
    const QString def =
        f.home.Write(L("d.ini"), IniText({{L("a"), {L("Displayname=Same"), L("TXMLFile=") + txml}},
                                          {L("b"), {L("Displayname=SAME"), L("TXMLFile=") + txml}}}));
    f.Registry({{L("E"), def}});
    f.registry.LastTransformer = L("same");
    // "same" matches the first of the two records whose names differ only in case.
    f.registry.LoadTransformerList();
    EXPECT_EQ(f.registry.Transformers().size(), 2);
    EXPECT_EQ(f.registry.SelectedIndex(), 0);
    // Passing the record's own index excludes only that record from the check, so "SAME" at index
    // 1 still counts as a clash.
    EXPECT_FALSE(f.registry.NameProblem(L("same"), 0).isEmpty()) << "the other one still collides";
}

TEST(TransformerRegistry, BidirectionalTransformersUseTheFoldersBesideTheirDocument)
{
    Fixture f;
    // A BDMode attribute on the CONFIG root marks the document as bidirectional.
    const QString txml =
        WriteTxml(f.home, L("t/abc.txml"), L("Bidi"), L("1.0"), {{L("BDMode"), L("HostQuery")}});
    const QString def =
        f.home.Write(L("d.ini"), IniText({{L("s"),
                                           {L("TXMLFile=") + txml, L("WatchedFolderPath=/elsewhere"),
                                            L("OutputPath=/elsewhere2"), L("EnableWatchedFolderPath=0")}}}));
    f.Registry({{L("E"), def}});
    f.registry.LoadTransformerList();
    ASSERT_EQ(f.registry.Transformers().size(), 1);
    const TConduitRec& r = f.registry.Transformers()[0];
    // The watched and output folders come from the document's base name and folder, "abc" +
    // "Watch" and "abc" + "Output", and replace the paths in the definition file.
    EXPECT_EQ(r.WatchedFolderPath, f.Path(L("t/abcWatch")));
    EXPECT_EQ(r.OutputPath, f.Path(L("t/abcOutput")));
    // Watching is turned on although the definition file says 0, and both folders are created
    // while the list is built.
    EXPECT_TRUE(r.WatchedFolderEnabled);
    EXPECT_TRUE(QFileInfo(r.WatchedFolderPath).isDir());
    EXPECT_TRUE(QFileInfo(r.OutputPath).isDir());
}

TEST(TransformerRegistry, SelectsTheLastTransformerOrTheFirst)
{
    Fixture f;
    const QString a = WriteTxml(f.home, L("a.txml"), L("A"));
    const QString b = WriteTxml(f.home, L("sub/b.txml"), L("B"));
    f.Registry({{L("E"), f.home.Write(L("d.ini"),
                                      IniText({{L("1"), {L("Displayname=Beta"), L("TXMLFile=") + b}},
                                               {L("2"), {L("Displayname=alpha"), L("TXMLFile=") + a}}}))}});
    QList<int> selections;
    int rebuilt = 0;
    f.registry.Hooks.SelectionChanged = [&](int index) { selections.append(index); };
    // Sums the listed counts over both builds; two Transformers times two builds gives the
    // expected 4.
    f.registry.Hooks.ListRebuilt = [&](const QList<TConduitRec>& listed) { rebuilt += int(listed.size()); };

    f.registry.LastTransformer = L("Retired");
    // "Retired" matches nothing, so the first sorted entry, "alpha", is selected and written back
    // as the last Transformer.
    f.registry.LoadTransformerList();
    EXPECT_EQ(f.registry.SelectedIndex(), 0);
    EXPECT_EQ(f.registry.LastTransformer, L("alpha"));

    f.registry.LastTransformer = L("BETA");
    // The lookup ignores case: "BETA" finds "Beta", which is at index 1 after sorting.
    f.registry.LoadTransformerList();
    EXPECT_EQ(f.registry.SelectedIndex(), 1);
    // The hook runs once per build, with the index chosen in that build.
    EXPECT_EQ(selections, (QList<int>{0, 1}));
    EXPECT_EQ(rebuilt, 4);
}

TEST(TransformerRegistry, FirstArgumentNamingATxmlFileSelectsItOnTheFirstBuildOnly)
{
    Fixture f;
    const QString a = WriteTxml(f.home, L("a.txml"), L("A"));
    const QString b = WriteTxml(f.home, L("sub/b.txml"), L("B"));
    f.Registry({{L("E"), f.home.Write(L("d.ini"),
                                      IniText({{L("1"), {L("Displayname=Beta"), L("TXMLFile=") + b}},
                                               {L("2"), {L("Displayname=Alpha"), L("TXMLFile=") + a}}}))}});
    // Another spelling of the same file: a link and a detour through "..".
    QFile::link(f.Path(L("sub")), f.Path(L("link")));
    // Both spellings are resolved to the same file, so the argument matches the "Beta" record even
    // though LastTransformer names "Alpha".
    f.registry.FirstArgument = f.Path(L("link/../sub/./b.txml"));
    f.registry.LastTransformer = L("Alpha");
    f.registry.LoadTransformerList();
    EXPECT_EQ(f.registry.Selected()->DisplayName, L("Beta"));

    f.registry.LastTransformer = L("Alpha");
    // FirstArgument is applied only on the first build, so the second build goes back to
    // LastTransformer.
    f.registry.LoadTransformerList();
    EXPECT_EQ(f.registry.Selected()->DisplayName, L("Alpha"));
}

TEST(TransformerRegistry, DropDownGrowsWithTheListBelowThirty)
{
    // Five entries keep the minimum of 8, twelve entries give 12, and thirty entries fall back to
    // 8.
    for (const int count : {5, 12, 30}) {
        Fixture f;
        const QString txml = WriteTxml(f.home, L("t.txml"), L("T"));
        QList<QPair<QString, QStringList>> sections;
        for (int i = 0; i < count; ++i)
            sections.append(
                {QString::number(i), {L("Displayname=N") + QString::number(i), L("TXMLFile=") + txml}});
        f.Registry({{L("E"), f.home.Write(L("d.ini"), IniText(sections))}});
        f.registry.LoadTransformerList();
        EXPECT_EQ(f.registry.DropDownCount(), count == 12 ? 12 : 8) << count;
    }
}

TEST(TransformerRegistry, HooksRunAndDeviceRecordsFollowTheTransformers)
{
    Fixture f;
    // The attribute value "Y" is written to the device record as "1".
    const QString txml = WriteTxml(f.home, L("t.txml"), L("T"), L("3.2"), {{L("LKEncSrcCapture"), L("Y")}});
    const QString def = f.home.Write(L("d.ini"), IniText({{L("sec"),
                                                           {L("Displayname=T1"), L("TXMLFile=") + txml,
                                                            L("WatchedFolderPath=") + f.Path(L("watch"))}}}));
    f.Registry({{L("E"), def}});
    // Device entry "1" names the watched folder with different case and a trailing slash, yet it
    // must still be matched to T1.
    ov::foundation::TINIManager2 devCfg(f.Path(L("DevCfg")));
    devCfg.WriteString(L("1"), L("CaptureDirectory"), f.Path(L("WATCH/")));
    devCfg.WriteString(L("1"), L("ImportConnectionString"), L("old"));
    ASSERT_TRUE(devCfg.Save());

    QStringList checked;
    // The hook receives the records as a modifiable list, before the device file is rewritten.
    f.registry.Hooks.CheckOutputFolders = [&](QList<TConduitRec>& listed) {
        for (const TConduitRec& r : listed)
            checked.append(r.DisplayName);
    };
    // SyncDevices is left at its default here, so the build rewrites DevCfg on disk.
    f.registry.LoadTransformerList();
    EXPECT_EQ(checked, QStringList{L("T1")});
    devCfg.Load();
    // The matched device now points at the Transformer's document, definition file and section.
    EXPECT_EQ(devCfg.ReadString(L("1"), L("TXMLFile")), txml);
    EXPECT_EQ(devCfg.ReadString(L("1"), L("INIFile")), def);
    EXPECT_EQ(devCfg.ReadString(L("1"), L("INISection")), L("sec"));
    EXPECT_EQ(devCfg.ReadString(L("1"), L("LKEncSrcCapture")), L("1"));
    // The old import connection string is cleared on the matched device.
    EXPECT_TRUE(devCfg.ReadString(L("1"), L("ImportConnectionString")).isEmpty());
}

TEST(TransformerRegistry, FindsTheDeviceUsingAWatchedFolder)
{
    Fixture f;
    const QString txml = WriteTxml(f.home, L("t.txml"), L("T"));
    f.Registry(
        {{L("E"),
          f.home.Write(L("d.ini"), IniText({{L("s"), {L("TXMLFile=") + txml, L("WatchedFolderPath=/Lab/In")}},
                                            {L("n"), {L("Displayname=Z"), L("TXMLFile=") + txml}}}))}});
    // This stub keeps the build from rewriting the device file written below.
    f.registry.Hooks.SyncDevices = [](const QList<TConduitRec>&) {};
    ov::foundation::TINIManager2 devCfg(f.Path(L("DevCfg")));
    // The device file is saved uncompressed for this test.
    devCfg.Compressed = false;
    // Entries "0" and "Names" are never reported by the lookups below, even though their capture
    // directory matches.
    devCfg.WriteString(L("0"), L("CaptureDirectory"), L("/lab/in"));
    devCfg.WriteString(L("Names"), L("CaptureDirectory"), L("/lab/in"));
    devCfg.WriteString(L("2"), L("CaptureDirectory"), L("/LAB/IN/"));
    devCfg.WriteString(L("3"), L("CaptureDirectory"), L("/lab/in"));
    // Entry 3 has a bidirectional mode and an import connection, which the second lookup asks for.
    devCfg.WriteString(L("3"), L("TransformerBDMode"), L("HQ"));
    devCfg.WriteString(L("3"), L("ImportConnectionString"), L("Initial Catalog=x"));
    devCfg.WriteString(L("4"), L("CaptureDirectory"), QString());
    ASSERT_TRUE(devCfg.Save());
    f.registry.LoadTransformerList();
    ASSERT_EQ(f.Names(), (QStringList{L("Unknown"), L("Z")}));
    // "2" matches although its directory differs in case and ends in a slash.
    EXPECT_EQ(f.registry.FindDeviceUsingTransformer(0, false), L("2"));
    // With the flag set, the lookup skips "2" and reports "3", the entry that has the BDMode and
    // import connection.
    EXPECT_EQ(f.registry.FindDeviceUsingTransformer(0, true), L("3"));
    // No Watched Folder: a device without a capture directory does not count as using it.
    EXPECT_TRUE(f.registry.FindDeviceUsingTransformer(1, false).isEmpty());
    // An index past the end of the list gives an empty result.
    EXPECT_TRUE(f.registry.FindDeviceUsingTransformer(7, false).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Merge of the older registry files

TEST(MergeOldRegistries, AddsNewEntriesUnderFreeNamesAndSetsTheOldFilesAside)
{
    TempProgramFolder home;
    home.Write(L("LKTRANS.INI"), IniText({{L("Foo"), {L("INIFile=/opt/a.ini")}},
                                          {L("Foo2"), {L("INIFile=/opt/b.ini")}},
                                          {L("VAVezedizaziDeda"), {L("INIFile=/opt/tool-old.ini")}},
                                          {L("Blank"), {L("INIFile=")}}}));
    // Taken before the legacy files exist, yet it lists the two paths they are written to next;
    // both are checked after the merge.
    const QStringList old = LegacyRegistryFiles(home.Path());
    // Foo brings a new path under a taken name, Bar repeats /opt/a.ini in capitals, Empty is
    // blank, and the long entry has a changed path.
    home.Write(L("legacy/XQTRANS.INI"), IniText({{L("Foo"), {L("INIFile= /opt/new.ini ")}},
                                                 {L("Bar"), {L("INIFile=/OPT/A.INI")}},
                                                 {L("Empty"), {L("INIFile=  ")}},
                                                 {L("VAVezedizaziDeda"), {L("INIFile=/opt/tool.ini")}}}));
    home.Write(L("legacy/VIZIZIDE.INI"),
               IniText({{L("foo"), {L("INIFile=/opt/viz.ini")}}, {L("Twice"), {L("INIFile=/opt/new.ini")}}}));
    // Paths are trimmed and compared ignoring case: Bar and Twice add nothing, and the blank Empty
    // is skipped.
    const TMergeResult result = MergeOldRegistries(home.Path());
    EXPECT_TRUE(result.Written);
    EXPECT_TRUE(result.Problems.isEmpty()) << result.Problems.join(L("\n")).toStdString();

    const TDefinitionFile registry = TDefinitionFile::Read(RegistryFile(home.Path()));
    // Foo takes the free name Foo3, since Foo and Foo2 are taken. The "foo" from the second file
    // becomes foo4 and keeps its lower case.
    EXPECT_EQ(registry.Sections(),
              (QStringList{L("Foo"), L("Foo2"), L("VAVezedizaziDeda"), L("Blank"), L("Foo3"), L("foo4")}));
    EXPECT_EQ(registry.ReadString(L("Foo3"), L("INIFile")), L("/opt/new.ini"));
    EXPECT_EQ(registry.ReadString(L("foo4"), L("INIFile")), L("/opt/viz.ini"));
    // An entry name that already exists gets the incoming path instead of a renamed copy, unlike
    // Foo.
    EXPECT_EQ(registry.ReadString(L("VAVezedizaziDeda"), L("INIFile")), L("/opt/tool.ini"));
    EXPECT_EQ(registry.ReadString(L("Foo"), L("INIFile")), L("/opt/a.ini"));
    EXPECT_FALSE(QFileInfo::exists(old[0]));
    EXPECT_FALSE(QFileInfo::exists(old[1]));
    // Each merged file is renamed to its first free ".bakN" beside it.
    EXPECT_TRUE(QFileInfo::exists(home.File(L("legacy/XQTRANS.bak1"))));
    EXPECT_TRUE(QFileInfo::exists(home.File(L("legacy/VIZIZIDE.bak1"))));

    // The next start finds nothing to merge.
    const TMergeResult again = MergeOldRegistries(home.Path());
    EXPECT_FALSE(again.Changed);
    EXPECT_TRUE(again.SetAside.isEmpty());
}

TEST(MergeOldRegistries, CreatesTheRegistryAndReplacesTheFifthBackup)
{
    TempProgramFolder home;
    // With no legacy files the merge has nothing to do and must not create an empty registry.
    EXPECT_TRUE(MergeOldRegistries(home.Path()).Merged.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(RegistryFile(home.Path()))) << "nothing to write";

    // All five backup slots are taken before the merge.
    for (int n = 1; n <= 5; ++n)
        home.Write(L("legacy/XQTRANS.bak") + QString::number(n), "old " + QByteArray::number(n));
    home.Write(L("legacy/XQTRANS.INI"), IniText({{L("A"), {L("INIFile=/opt/a.ini")}}}));
    const TMergeResult result = MergeOldRegistries(home.Path());
    EXPECT_TRUE(result.Changed);
    // Merged entries are reported as "name=path".
    EXPECT_EQ(result.Merged, QStringList{L("A=/opt/a.ini")});
    // The written section is "A" and is read back as "a", since the lookup ignores case.
    EXPECT_EQ(TDefinitionFile::Read(RegistryFile(home.Path())).ReadString(L("a"), L("INIFile")),
              L("/opt/a.ini"));
    // With bak1 to bak5 all taken, the file is set aside as bak5 and replaces it, while bak4 stays
    // as it was.
    EXPECT_TRUE(ov::test::ReadAll(home.File(L("legacy/XQTRANS.bak5"))).startsWith("[A]"));
    EXPECT_EQ(ov::test::ReadAll(home.File(L("legacy/XQTRANS.bak4"))), QByteArray("old 4"));
    // No backup of VIZIZIDE exists, so its set-aside name starts at bak1.
    EXPECT_EQ(SetAsideName(home.File(L("legacy/VIZIZIDE.INI"))), home.File(L("legacy/VIZIZIDE.bak1")));
}

TEST(MergeOldRegistries, UniqueEntryNameGivesUpAfterAThousand)
{
    // "N" and "n2" to "n1000" cover every candidate; the lower-case spellings show that taken
    // names are compared ignoring case.
    QStringList taken{L("N")};
    for (int n = 2; n <= 1000; ++n)
        taken.append(L("n") + QString::number(n));
    // After trying up to a thousand the function gives up and returns an empty name.
    EXPECT_TRUE(UniqueEntryName(L("N"), taken).isEmpty());
    // Index 500 holds "n501" (index 0 is "N", index k is "n" + (k+1)), so that name becomes free.
    taken.removeAt(500);
    // The free number is joined to the base as written, giving "N501" and not "n501".
    EXPECT_EQ(UniqueEntryName(L("N"), taken), L("N501"));
    EXPECT_EQ(UniqueEntryName(L("Other"), taken), L("Other"));
}

// ---------------------------------------------------------------------------------------------
// Copy, edit, delete

namespace {

// Two Transformers in one definition file, the first with keys a copy leaves out.
struct CopyFixture : Fixture
{
    QString txml;
    QString def;

    CopyFixture()
    {
        // can_change_infile_ask=Y lets an edit switch the input mode of this document; the other
        // document lacks it.
        txml = WriteTxml(home, L("t/chem.txml"), L("Chem"), L("2.0"),
                         {{L("can_change_infile_ask"), L("Y")}, {L("infile_ask"), L("y")}});
        const QString other = WriteTxml(home, L("t/other.txml"), L("Other"));
        // The watched folder, its enable flag and MAIN_INST_GRID_HEIGHT_NC are the keys a copy
        // must leave out.
        def = home.Write(L("d.ini"),
                         IniText({{L("orig"),
                                   {L("Displayname=Chem A"), L("TXMLFile=") + txml,
                                    L("WatchedFolderPath=/lab/watch"), L("EnableWatchedFolderPath=1"),
                                    L("OutputPath=/lab/out"), L("QCHarborPassword=ABCDEFGH"),
                                    L("MAIN_INST_GRID_HEIGHT_NC=200"), L("USE_TEST_OPTION=1")}},
                                  {L("second"), {L("Displayname=Other"), L("TXMLFile=") + other}}}));
        Registry({{L("E"), def}});
        // The stub keeps the copy, edit and delete tests from rewriting device records.
        registry.Hooks.SyncDevices = [](const QList<TConduitRec>&) {};
        registry.LoadTransformerList();
    }
};

} // namespace

TEST(CopyTransformer, NamesFollowTheTime)
{
    // The hour weighs 1440: 9:05:01 gives 9*1440 + 5*60 + 1 = 0x33CD.
    EXPECT_EQ(TxmlCopyName(QTime(9, 5, 1)), L("33CD.txml"));
    // Ten seconds after midnight is 10, written in hex as "A", without padding.
    EXPECT_EQ(TxmlCopyName(QTime(0, 0, 10)), L("A.txml"));
    EXPECT_EQ(CopySectionName(QDateTime(QDate(2024, 3, 7), QTime(9, 5, 1))), L("03/07/2024_09:05:01"));
}

TEST(CopyTransformer, CopiesWithinOneSecondGetDistinctNames)
{
    CopyFixture f;
    ASSERT_EQ(f.Names(), (QStringList{L("Chem A"), L("Other")}));
    // Spaces around the requested name are trimmed before it is saved.
    ASSERT_TRUE(f.registry.CopyTransformer(0, L(" Copy one ")));
    const int copyIndex = f.registry.SelectedIndex();
    ASSERT_EQ(f.registry.Selected()->DisplayName, L("Copy one")) << "the copy becomes the selection";
    // The clock still reads 9:05:01, so the second copy must move on to the next free names.
    ASSERT_TRUE(f.registry.CopyTransformer(0, L("Copy two")));
    EXPECT_EQ(f.Names(), (QStringList{L("Chem A"), L("Copy one"), L("Copy two"), L("Other")}));

    const TConduitRec one = f.registry.Transformers()[copyIndex];
    const TConduitRec two = f.registry.Transformers()[2];
    EXPECT_EQ(one.TxmlFile, f.Path(L("t/33CD.txml")));
    // 33CD.txml is taken by the first copy, so the second gets 13262 = 0x33CE, one second later.
    EXPECT_EQ(two.TxmlFile, f.Path(L("t/33CE.txml")));
    EXPECT_EQ(one.SectionName, L("03/07/2024_09:05:01"));
    // The section name moves forward by the same second as the document name.
    EXPECT_EQ(two.SectionName, L("03/07/2024_09:05:02"));
    // The copied document is a byte-for-byte copy of the source.
    EXPECT_EQ(ov::test::ReadAll(two.TxmlFile), ov::test::ReadAll(f.txml));

    const TDefinitionFile file = TDefinitionFile::Read(f.def);
    const QStringList keys = file.Keys(two.SectionName);
    // The copy keeps its source's other keys in their original order and leaves out the
    // watched-folder keys and MAIN_INST_GRID_HEIGHT_NC.
    EXPECT_EQ(keys, (QStringList{L("Displayname"), L("TXMLFile"), L("OutputPath"), L("QCHarborPassword"),
                                 L("USE_TEST_OPTION")}));
    EXPECT_EQ(file.ReadString(two.SectionName, L("DisplayName")), L("Copy two"));
    // The protected password is copied as written, without being decrypted again.
    EXPECT_EQ(file.ReadString(two.SectionName, L("QCHarborPassword")), L("ABCDEFGH"));
    EXPECT_TRUE(two.WatchedFolderPath.isEmpty());
    EXPECT_TRUE(ov::foundation::IsPrivateToSuite(f.def)) << "definition files hold passwords";
}

TEST(CopyTransformer, SkipsTakenNamesAndReportsFailures)
{
    CopyFixture f;
    // The file the clock points at already exists, so the copy must go around it.
    f.home.Write(L("t/33CD.txml"), "someone else's");
    ASSERT_TRUE(f.registry.CopyTransformer(1, L("Copy")));
    // The copy never overwrites an existing file; it uses 33CE.txml instead.
    EXPECT_EQ(ov::test::ReadAll(f.Path(L("t/33CD.txml"))), QByteArray("someone else's"));
    EXPECT_TRUE(QFileInfo::exists(f.Path(L("t/33CE.txml"))));

    // Name rules hold without the dialog too.
    EXPECT_FALSE(f.registry.CopyTransformer(0, L("copy")));
    EXPECT_FALSE(f.registry.CopyTransformer(0, L("  ")));
    ASSERT_EQ(f.prompts.Asked.size(), 2);
    EXPECT_EQ(
        f.prompts.Asked[0].Text,
        L("A Data Transformer named \"copy\" already exists.  Data Transformers must have unique names."));
    EXPECT_EQ(f.prompts.Asked[1].Text,
              L("All Data Transformers require a name.  Please enter a name for this Data Transformer."));

    // A document that cannot be read: nothing is added.
    QFile::remove(f.txml);
    // With the source document gone, the copy must fail before the definition file changes or the
    // after-save hook runs.
    const QByteArray before = ov::test::ReadAll(f.def);
    int changes = 0;
    f.registry.Hooks.AfterSavedChange = [&] { ++changes; };
    EXPECT_FALSE(f.registry.CopyTransformer(0, L("Copy 3")));
    EXPECT_EQ(f.prompts.Asked.last().Text, L("Cannot save file."));
    EXPECT_EQ(ov::test::ReadAll(f.def), before);
    EXPECT_EQ(changes, 0);
}

TEST(CopyTransformer, BeforeChangeHookCanAbandon)
{
    CopyFixture f;
    // Returning false from BeforeChange cancels any operation before it asks a question or writes
    // anything.
    f.registry.Hooks.BeforeChange = [] { return false; };
    const QByteArray before = ov::test::ReadAll(f.def);
    EXPECT_FALSE(f.registry.CopyTransformer(0, L("Copy")));
    EXPECT_FALSE(f.registry.EditTransformer(0, L("Renamed"), TInputMode::File));
    EXPECT_FALSE(f.registry.DeleteTransformer(0));
    EXPECT_EQ(ov::test::ReadAll(f.def), before);
    EXPECT_TRUE(f.prompts.Asked.isEmpty());
}

TEST(EditTransformer, RenamesAndSwitchesTheInputMode)
{
    CopyFixture f;
    // "OTHER" clashes with the second Transformer's name, ignoring case.
    EXPECT_FALSE(f.registry.EditTransformer(0, L("OTHER"), TInputMode::File));
    // An edit that changes neither name nor mode reports no change.
    EXPECT_FALSE(f.registry.EditTransformer(0, L("Chem A"), TInputMode::File)) << "nothing changed";

    ASSERT_TRUE(f.registry.EditTransformer(0, L("chem a"), TInputMode::File))
        << "the name may change its case";
    EXPECT_EQ(f.registry.Selected()->DisplayName, L("chem a"));
    // A rename alone leaves the document in plain XML.
    EXPECT_EQ(ov::test::ReadAll(f.txml).left(5), QByteArray("<?xml")) << "the mode did not change";

    ASSERT_TRUE(f.registry.EditTransformer(0, L("chem a"), TInputMode::Directory));
    // Switching to directory input rewrites the document compressed.
    EXPECT_TRUE(ov::foundation::HasZlibHeader(ov::test::ReadAll(f.txml))) << "saved compressed";
    // The record's InfileAsk becomes "P" after the switch to directory input.
    EXPECT_EQ(f.registry.Selected()->InfileAsk, L("P"));
    const auto info = ReadConduitDialogInfo(f.txml);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->DirectoryInput);
    // The new name is written to the orig section of the definition file.
    EXPECT_EQ(TDefinitionFile::Read(f.def).ReadString(L("orig"), L("displayname")), L("chem a"));

    // A document that does not allow the choice keeps its mode.
    EXPECT_FALSE(f.registry.EditTransformer(1, L("Other"), TInputMode::Directory));
}

TEST(DeleteTransformer, AsksAndRemovesTheSectionAndDocument)
{
    CopyFixture f;
    // The first answer refuses the deletion; the second confirms the next one.
    f.prompts.Answers = {DialogAnswer::No, DialogAnswer::Yes};
    EXPECT_FALSE(f.registry.DeleteTransformer(1));
    EXPECT_EQ(f.prompts.Asked[0].Text, L("Delete Other.  Are You Sure?"));
    EXPECT_EQ(f.prompts.Asked[0].Kind, ov::foundation::MessageKind::ConfirmYesNo);
    EXPECT_EQ(f.Names().size(), 2);

    // Read before deleting, because the record is gone afterwards.
    const QString otherTxml = f.registry.Transformers()[1].TxmlFile;
    ASSERT_TRUE(f.registry.DeleteTransformer(1));
    EXPECT_EQ(f.Names(), QStringList{L("Chem A")});
    EXPECT_FALSE(QFileInfo::exists(otherTxml));
    // Only the deleted Transformer's section goes; the other section of the shared definition file
    // stays.
    EXPECT_TRUE(TDefinitionFile::Read(f.def).SectionExists(L("orig")));
    EXPECT_FALSE(TDefinitionFile::Read(f.def).SectionExists(L("second")));

    // The last Transformer of its file gets the stronger question.
    f.prompts.Answers = {DialogAnswer::Yes};
    ASSERT_TRUE(f.registry.DeleteTransformer(0));
    // The message uses the document's title and version, "Chem v2.0".
    EXPECT_EQ(
        f.prompts.Asked.last().Text,
        L("This operation will delete your only Data Transformer of Type: Chem v2.0!  If you delete this, "
          "you will need to re-install the Transformer to use it in the future.  Are You Sure?"));
    EXPECT_TRUE(f.Names().isEmpty());
    // An empty list leaves nothing selected.
    EXPECT_EQ(f.registry.SelectedIndex(), -1);
    EXPECT_EQ(f.registry.EntryNames(), QStringList{L("E")}) << "the registry entry stays";
}

TEST(DeleteTransformer, RefusesWhileADeviceUsesIt)
{
    CopyFixture f;
    ov::foundation::TINIManager2 devCfg(f.Path(L("DevCfg")));
    // Device "4" captures from the watched folder of the "orig" section.
    devCfg.WriteString(L("4"), L("CaptureDirectory"), L("/lab/watch"));
    ASSERT_TRUE(devCfg.Save());
    f.prompts.Answers = {DialogAnswer::Yes};
    EXPECT_FALSE(f.registry.DeleteTransformer(0));
    // The refusal shows one error and no confirmation, so the queued Yes is never used.
    ASSERT_EQ(f.prompts.Asked.size(), 1);
    EXPECT_EQ(f.prompts.Asked[0].Kind, ov::foundation::MessageKind::Error);
    EXPECT_TRUE(QFileInfo::exists(f.txml));
}

TEST(DeleteTransformer, BidirectionalFoldersGoUnlessAnotherTransformerSharesTheDocument)
{
    Fixture f;
    f.registry.Hooks.SyncDevices = [](const QList<TConduitRec>&) {};
    const QString bidi = WriteTxml(f.home, L("t/bd.txml"), L("BD"), L("1"), {{L("BDMode"), L("HQ")}});
    const QString shared = WriteTxml(f.home, L("t/shared.txml"), L("S"));
    f.Registry(
        {{L("E"),
          f.home.Write(L("d.ini"), IniText({{L("b"), {L("Displayname=B"), L("TXMLFile=") + bidi}},
                                            {L("s1"), {L("Displayname=S1"), L("TXMLFile=") + shared}},
                                            {L("s2"), {L("Displayname=S2"), L("TXMLFile=") + shared}}}))}});
    f.registry.LoadTransformerList();
    // The watched folder holds a file, so it must be removed with its contents.
    f.home.Write(L("t/bdWatch/pending.txt"), "data");
    f.prompts.Answers = {DialogAnswer::Yes, DialogAnswer::Yes};
    ASSERT_TRUE(f.registry.DeleteTransformer(0));
    EXPECT_FALSE(QFileInfo::exists(f.Path(L("t/bdWatch"))));
    EXPECT_FALSE(QFileInfo::exists(f.Path(L("t/bdOutput"))));
    // The bidirectional document, its watched folder and its output folder are all deleted.
    EXPECT_FALSE(QFileInfo::exists(bidi));

    // After the first deletion S1 is at index 0; its document is shared with S2.
    ASSERT_TRUE(f.registry.DeleteTransformer(0));
    EXPECT_EQ(f.Names(), QStringList{L("S2")});
    EXPECT_TRUE(QFileInfo::exists(shared)) << "S2 still needs it";
}

TEST(TransformerRegistry, HelpFileFollowsTheLanguage)
{
    TempProgramFolder home;
    const QString help = home.Write(L("help/chem.html"), "help");
    // With no localized file beside it, the given help file is returned unchanged.
    EXPECT_EQ(TransformerHelpFile(help, L("de")), help);
    const QString german = home.Write(L("help/chem.de.hlp"), "Hilfe");
    // A file named with the language code and ".hlp" beside the help file is preferred.
    EXPECT_EQ(TransformerHelpFile(help, L("de")), german);
    EXPECT_TRUE(TransformerHelpFile(QString(), L("de")).isEmpty());
}

TEST(TransformerRegistry, NameRules)
{
    CopyFixture f;
    // Index -1 checks a new name against every Transformer.
    EXPECT_FALSE(f.registry.NameProblem(QString(), -1).isEmpty());
    EXPECT_FALSE(f.registry.NameProblem(L("other"), -1).isEmpty());
    // Passing its own index lets a Transformer keep its name.
    EXPECT_TRUE(f.registry.NameProblem(L("other"), 1).isEmpty()) << "an edit may keep its own name";
    EXPECT_FALSE(f.registry.NameProblem(L("OTHER"), 0).isEmpty());
    // Characters such as "&" are allowed in names; an accepted name gives an empty string.
    EXPECT_EQ(f.registry.NameProblem(L("A & B"), -1), QString());
}
