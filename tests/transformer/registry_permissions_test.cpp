// A definition file that its user cannot write loses nothing: the operation reports "Cannot save
// file." and neither the definition file, the TXML document nor a copy of it changes. The suite
// runs as root, for whom every write succeeds, so the subject runs as an unprivileged user.

#include "tests/support/test_support.h"
#include "tests/transformer/registry_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ov::test;

namespace {

QString L(const char* text)
{
    return QString::fromUtf8(text);
}

constexpr QFileDevice::Permissions kOpen =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
    QFileDevice::ExeOther;
constexpr QFileDevice::Permissions kReadOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

} // namespace

TEST(RegistryPermissions, UnwritableDefinitionFileKeepsEverything)
{
    const QString user = UnprivilegedUser();
    if (!RunningAsRoot() || user.isEmpty())
        GTEST_SKIP() << "needs root and an unprivileged user";
    if (RunProcess(QStringLiteral(REGISTRY_SUBJECT_PATH), {}, user).exitCode != 2)
        GTEST_SKIP() << "the build folder is not reachable for " << user.toStdString();

    TempProgramFolder home;
    QFile::setPermissions(home.Path(), kReadOnly);
    // The documents' folder is open to everyone, so only the definition file stands in the way.
    const QString txml =
        WriteTxml(home, L("t/chem.txml"), L("Chem"), L("1"), {{L("can_change_infile_ask"), L("Y")}});
    QFile::setPermissions(home.File(L("t")), kOpen);
    QFile::setPermissions(txml, kOpen);
    const QString def =
        home.Write(L("defs/d.ini"), IniText({{L("a"), {L("Displayname=A"), L("TXMLFile=") + txml}},
                                             {L("b"), {L("Displayname=B"), L("TXMLFile=") + txml}}}));
    QFile::setPermissions(home.File(L("defs")), kReadOnly);
    QFile::setPermissions(def, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    home.Write(L("LKTRANS.INI"), IniText({{L("E"), {L("INIFile=") + def}}}));
    const QByteArray before = ReadAll(def);

    for (const QStringList& args :
         {QStringList{L("delete"), L("0")}, QStringList{L("copy"), L("0"), L("Copy")},
          QStringList{L("edit"), L("1"), L("Renamed"), L("file")}}) {
        const ProcessResult r = RunProcess(QStringLiteral(REGISTRY_SUBJECT_PATH), args, user);
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.out.endsWith("Cannot save file.\n")) << r.out.toStdString();
        EXPECT_EQ(ReadAll(def), before);
        EXPECT_TRUE(QFileInfo::exists(txml));
        EXPECT_EQ(QDir(home.File(L("t"))).entryList(QDir::Files | QDir::Hidden), QStringList{L("chem.txml")});
    }
}
