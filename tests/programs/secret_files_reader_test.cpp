// Files that hold passwords are readable by the owner and the suite's group only. The suite runs
// its tests as root, for whom every permission check passes, so the reader here is ovtool run as
// unprivileged users: one in the group that stands for the suite's group, one outside it.

#include "foundation/file_io.h"
#include "foundation/ini_manager2.h"
#include "tests/support/test_support.h"

#include <QFile>

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

using namespace ov::test;

namespace {

ProcessResult Ovtool(const QStringList& args, const QString& asUser)
{
    return RunProcess(QStringLiteral(OVTOOL_PATH), args, asUser);
}

} // namespace

TEST(SecretFilesReader, OnlyTheSuiteGroupCanReadAPasswordFile)
{
    // "daemon" stands for a service user of the suite's group, "nobody" for any other user.
    const passwd* daemonUser = ::getpwnam("daemon");
    const group* daemonGroup = ::getgrnam("daemon");
    if (!RunningAsRoot() || !daemonUser || !daemonGroup || daemonUser->pw_gid != daemonGroup->gr_gid ||
        !::getpwnam("nobody"))
        GTEST_SKIP() << "needs root and the users daemon and nobody";
    for (const char* user : {"daemon", "nobody"}) {
        if (Ovtool({QStringLiteral("--version")}, QString::fromLatin1(user)).exitCode != 0)
            GTEST_SKIP() << "the build folder is not reachable for " << user;
    }
    TempProgramFolder home;
    QFile::setPermissions(home.Path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::ExeOther);
    qputenv("OVCTM_GROUP", "daemon");

    ov::foundation::TINIManager2 devCfg(home.File(QStringLiteral("DevCfg")));
    devCfg.Access = ov::foundation::FileAccess::Secret;
    devCfg.WriteString(QStringLiteral("Dev1"), QStringLiteral("ImportConnectionString"),
                       QStringLiteral("Password=0123ABCD"));
    ASSERT_TRUE(devCfg.Save());
    qunsetenv("OVCTM_GROUP");

    const QStringList dump{QStringLiteral("ini"), QStringLiteral("dump"), devCfg.FileName()};
    auto r = Ovtool(dump, QStringLiteral("daemon"));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("ImportConnectionString=Password=0123ABCD"));

    r = Ovtool(dump, QStringLiteral("nobody"));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("cannot be read")) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("0123ABCD"));
}
