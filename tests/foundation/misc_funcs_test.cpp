/*
 * Tests the helpers that read a program's version from the first line it prints, split version
 * strings, decide administrator rights from a configurable group, and detect result lines in plain
 * or deflated files. Every test runs inside a TempProgramFolder, so the scripts it writes and the
 * registry values it sets go to a throwaway folder.
 */
#include "foundation/misc_funcs.h"
#include "foundation/registry.h"
#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace ov::foundation;
using ov::test::TempProgramFolder;

namespace {

// Writes a shell script into the temporary folder and returns its path. Passing executable as
// false keeps the default permissions, which gives the "not executable" case.
QString Script(const TempProgramFolder& home, const QString& name, const QByteArray& body,
               bool executable = true)
{
    const QString path = home.Write(name, "#!/bin/sh\n" + body + "\n");
    if (executable)
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

TEST(MiscFuncs, VersionsOfThisAndOtherPrograms)
{
    TempProgramFolder home;
    EXPECT_EQ(FileVersion(), QStringLiteral(OV_VERSION));
    EXPECT_EQ(FileVersion(Script(home, QStringLiteral("a"), "echo 'GenPlacer 2.5.1'")),
              QStringLiteral("2.5.1"));
    // Only the first output line is read, so "tool 3" gives "3" and the 9.9 on the second line is
    // ignored.
    EXPECT_EQ(FileVersion(Script(home, QStringLiteral("b"), "echo 'tool 3'; echo 'second line 9.9'")),
              QStringLiteral("3"));
    EXPECT_EQ(FileVersion(Script(home, QStringLiteral("c"), "echo 'no version here'")), QString());
    // The script prints a valid version but exits with status 3, and that nonzero status alone
    // makes the result empty.
    EXPECT_EQ(FileVersion(Script(home, QStringLiteral("d"), "echo 'x 1.0'; exit 3")), QString());
    EXPECT_EQ(FileVersion(Script(home, QStringLiteral("e"), "echo 'x 1.0'", false)), QString())
        << "not executable";
    // The script sleeps five seconds before printing, so with 300 as the limit the call must give
    // up and return empty.
    EXPECT_EQ(FileVersion(Script(home, QStringLiteral("f"), "sleep 5; echo 'x 1.0'"), 300), QString())
        << "hangs";
    EXPECT_EQ(FileVersion(home.File(QStringLiteral("missing"))), QString());

    const struct
    {
        const char* version;
        int major;
        const char* majorMinor;
    } cases[] = {
        {"2.5.1.7", 2, "2.5"}, {"10.0", 10, "10.0"}, {"7", 7, "7"}, {"", 0, ""}, {"x.1", 0, "x.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MajorVersion(QString::fromUtf8(c.version)), c.major) << c.version;
        EXPECT_EQ(MajorMinor(QString::fromUtf8(c.version)), QString::fromUtf8(c.majorMinor)) << c.version;
    }
}

TEST(MiscFuncs, AdministratorIsRootOrMemberOfTheConfiguredGroup)
{
    TempProgramFolder home;
    // "sudo" is the default when no value is set. The AdminGroup value under the suite key in the
    // MACHINE hive overrides it.
    EXPECT_EQ(AdministratorsGroup(), QStringLiteral("sudo"));
    WriteRegistryString(QStringLiteral("MACHINE"), SuiteRegistryKey(), QStringLiteral("AdminGroup"),
                        QStringLiteral("labadmins"));
    EXPECT_EQ(AdministratorsGroup(), QStringLiteral("labadmins"));
    // The expected value is built from the same rule, so the check holds whether the test runs as
    // root or not.
    EXPECT_EQ(IsAdministrator(), ::geteuid() == 0 || IsMemberOfGroup(QStringLiteral("labadmins")));
    EXPECT_FALSE(IsMemberOfGroup(QStringLiteral("no-such-group-here")));
    // Root group membership is asserted only when the effective group is root, because otherwise
    // it depends on the machine.
    if (::getegid() == 0) {
        EXPECT_TRUE(IsMemberOfGroup(QStringLiteral("root")));
    }
}

TEST(MiscFuncs, HasResultLines)
{
    TempProgramFolder home;
    EXPECT_TRUE(HasResultLines(home.Write(QStringLiteral("a"), "H;x\r\nTV;1;2\r\n")));
    EXPECT_TRUE(HasResultLines(home.Write(QStringLiteral("b"), Deflate("EM;oops\r\n"))));
    EXPECT_TRUE(HasResultLines(home.Write(QStringLiteral("c"), "EE;\n")));
    // A leading blank, a lower-case tag and a tag followed by '-' instead of ';' are all rejected.
    // File b shows deflated content is read, and file c shows a bare LF ending is accepted.
    EXPECT_FALSE(HasResultLines(home.Write(QStringLiteral("d"), " TV;indented\r\ntv;lower\r\nTV-\r\n")));
    EXPECT_FALSE(HasResultLines(home.File(QStringLiteral("missing"))));
}
