// ovtool transformers list / merge, run as a separate program on a temporary program folder.

#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"
#include "tests/transformer/registry_fixtures.h"
#include "transformer/connection_key.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ov::test;

namespace {

// Shorthand that turns a UTF-8 literal into a QString.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// An empty asUser runs the program as the current user; otherwise RunProcess is asked to run it as
// that account.
ProcessResult Ovtool(const QStringList& args, const QString& asUser = {})
{
    return RunProcess(QStringLiteral(OVTOOL_PATH), args, asUser);
}

} // namespace

TEST(OvtoolTransformers, ListShowsTheSelectorOrderWithoutPasswords)
{
    TempProgramFolder home;
    // The second TXML gets an extra BDMode=HQ attribute, which the JSON listing is expected to
    // echo.
    const QString chem = WriteTxml(home, L("t/chem.txml"), L("Chemistry"), L("2.1"));
    const QString bidi = WriteTxml(home, L("t/bd.txml"), L("Host"), L("1.0"), {{L("BDMode"), L("HQ")}});
    // The password is stored only in protected form, keyed by user, server and database, so the
    // test can check that neither form leaks.
    const QString stored = ov::transformer::ProtectCredential(
        L("topsecret"), ov::transformer::ConnectionKey({L("sa"), L("srv"), L("db"), false}));
    // Definition sections appear as 1, 2, 3. Section 3 names a TXML that does not exist and is
    // expected to be left out of the listing.
    const QString def = home.Write(
        L("d.ini"), IniText({{L("1"),
                              {L("Displayname=zeta"), L("TXMLFile=") + chem, L("WatchedFolderPath=/lab/in"),
                               L("OutputPath=/lab/out"), L("QCHarborID=sa"), L("QCHarborServer=srv"),
                               L("QCHarborDatabase=db"), L("QCHarborPassword=") + stored}},
                             {L("2"), {L("Displayname=Alpha \"quoted\""), L("TXMLFile=") + bidi}},
                             {L("3"), {L("Displayname=Unlisted"), L("TXMLFile=/missing.txml")}}}));
    home.Write(L("LKTRANS.INI"), IniText({{L("E"), {L("INIFile=") + def}}}));
    // LAST_TRANSFORMER=ZETA matches the display name zeta despite the case difference, and marks
    // it as Selected.
    home.Write(L("ovctm.ini"), "[MAIN]\r\nLAST_TRANSFORMER=ZETA\r\n");

    ProcessResult r = Ovtool({L("transformers"), L("list")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two lines remain, with Alpha before zeta, which is not the order of the sections.
    ASSERT_EQ(lines.size(), 2);
    // Columns are display name, title, version, TXML path, watched folder and output folder,
    // separated by tabs. With no paths configured, both folders are derived beside the TXML:
    // t/bd.txml gives t/bdWatch and t/bdOutput.
    EXPECT_EQ(lines[0], L("Alpha \"quoted\"\tHost\t1.0\t") + bidi + L("\t") + home.File(L("t/bdWatch")) +
                            L("\t") + home.File(L("t/bdOutput")));
    EXPECT_EQ(lines[1], L("zeta\tChemistry\t2.1\t") + chem + L("\t/lab/in\t/lab/out"));
    EXPECT_FALSE(QFileInfo::exists(home.File(L("t/bdWatch")))) << "listing creates nothing";

    r = Ovtool({L("transformers"), L("list"), L("--json")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("\"DisplayName\": \"Alpha \\\"quoted\\\"\""));
    EXPECT_TRUE(r.out.contains("\"BDMode\": \"HQ\""));
    EXPECT_TRUE(r.out.contains("\"DisplayName\": \"zeta\"")) << r.out.toStdString();
    // The JSON array ends with the selected zeta entry.
    EXPECT_TRUE(r.out.contains("\"Selected\": true}\n]"));
    // Both output formats are checked for the plain password and for its protected form.
    for (const QByteArray& out : {r.out, Ovtool({L("transformers"), L("list")}).out}) {
        EXPECT_FALSE(out.contains("topsecret"));
        EXPECT_FALSE(out.contains(stored.toLatin1()));
    }
    EXPECT_EQ(Ovtool({L("transformers"), L("list"), L("extra")}).exitCode, 2);
}

TEST(OvtoolTransformers, MergeIntoAnUnwritableRegistryLosesNothing)
{
    // Merging as an unprivileged user needs root to set up files that user cannot write. The test
    // is skipped when either the user or root is missing, or when the build folder cannot be
    // reached.
    const QString user = UnprivilegedUser();
    if (!RunningAsRoot() || user.isEmpty())
        GTEST_SKIP() << "needs root and an unprivileged user";
    if (Ovtool({L("--version")}, user).exitCode != 0)
        GTEST_SKIP() << "the build folder is not reachable for " << user.toStdString();

    TempProgramFolder home;
    const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                      QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                      QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The program folder and LKTRANS.INI belong to root; the legacy folder is open to everyone, so
    // renaming the old file would succeed.
    QFile::setPermissions(home.Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                           QFileDevice::ExeOther);
    // Written by root into a folder the user can only read and enter, so the user cannot write the
    // registry.
    const QString registry = home.Write(L("LKTRANS.INI"), IniText({{L("Foo"), {L("INIFile=/opt/a.ini")}}}));
    const QString old = home.Write(L("legacy/XQTRANS.INI"), IniText({{L("Foo"), {L("INIFile=/opt/b.ini")}}}));
    QFile::setPermissions(home.File(L("legacy")), open);
    QFile::setPermissions(old, open);
    const QByteArray before = ReadAll(registry);

    // The write check must come before any change: exit 2, the registry unchanged, the legacy file
    // in place and no backup made.
    ProcessResult r = Ovtool({L("transformers"), L("merge")}, user);
    EXPECT_EQ(r.exitCode, 2) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("LKTRANS.INI: cannot be written")) << r.err.toStdString();
    EXPECT_EQ(ReadAll(registry), before);
    EXPECT_TRUE(QFileInfo::exists(old));
    EXPECT_FALSE(QFileInfo::exists(home.File(L("legacy/XQTRANS.bak1"))));

    // Whoever may write it merges then.
    r = Ovtool({L("transformers"), L("merge")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("merged\tFoo2=/opt/b.ini")) << r.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(home.File(L("legacy/XQTRANS.bak1"))));
}

TEST(OvtoolTransformers, MergeIntoAnUnreadableRegistryFailsAndChangesNothing)
{
    const QByteArray registryText = IniText({{L("Foo"), {L("INIFile=/opt/a.ini")}}});
    const QByteArray packed = ov::foundation::Deflate(registryText);
    // Three registries that cannot be read as text: deflated, deflated and cut in half, and INI
    // text followed by control bytes.
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"compressed", packed},
        {"truncated compressed", packed.left(packed.size() / 2)},
        {"binary", QByteArray("[Foo]\r\nINIFile=/opt/a.ini\r\n\0\0\x01\x02", 31)},
    };
    for (const auto& c : cases) {
        // A fresh folder per case keeps each merge independent of the previous one.
        TempProgramFolder home;
        const QString registry = home.Write(L("LKTRANS.INI"), c.bytes);
        const QString old =
            home.Write(L("legacy/XQTRANS.INI"), IniText({{L("Bar"), {L("INIFile=/opt/b.ini")}}}));
        // A registry that cannot be read must stop the merge before anything is written or
        // renamed.
        const ProcessResult r = Ovtool({L("transformers"), L("merge")});
        EXPECT_EQ(r.exitCode, 2) << c.name << ": " << r.out.toStdString();
        EXPECT_TRUE(r.err.contains("LKTRANS.INI: cannot be read")) << c.name << ": " << r.err.toStdString();
        EXPECT_TRUE(ReadAll(registry) == c.bytes) << c.name << ": the registry is left as it was";
        EXPECT_TRUE(QFileInfo::exists(old)) << c.name << ": the older registry is kept for later";
    }
}
