/*
 * Checks how WriteFileAtomically and the three settings stores restrict the permissions of files
 * that hold secrets, steered by the group named in OVCTM_GROUP. With a group name that does not
 * resolve, secret files end up owner-only at 0600. With an existing group and root rights they
 * become 0640 and owned by that group. IsPrivateToSuite confirms each result, and ordinary writes
 * are expected to leave a file's mode alone.
 */
#include "foundation/file_io.h"
#include "foundation/ini_manager.h"
#include "foundation/ini_manager2.h"
#include "foundation/wide_ini_manager.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace ov::foundation;
using ov::test::ReadAll;
using ov::test::TempProgramFolder;

namespace {

// Returns only the permission bits. A failed stat leaves the zeroed struct, so a missing file
// reads as mode 0.
mode_t ModeOf(const QString& path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

gid_t GroupOf(const QString& path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_gid;
}

// Sets OVCTM_GROUP for the life of the object.
struct SuiteGroup
{
    explicit SuiteGroup(const char* name) { qputenv("OVCTM_GROUP", name); }
    ~SuiteGroup() { qunsetenv("OVCTM_GROUP"); }
};

} // namespace

TEST(SecretFiles, OwnerOnlyWithoutTheSuiteGroup)
{
    TempProgramFolder home;
    // A group name that cannot be resolved makes the secret write fall back to owner-only access.
    const SuiteGroup group("no-such-group-here");
    const QString path = home.Write(QStringLiteral("ovctm.ini"), "old");
    // Starting from 0644 shows that the secret write tightens existing permissions rather than
    // keeping them.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    ASSERT_TRUE(WriteFileAtomically(path, "PASSWORD=X", FileAccess::Secret));
    EXPECT_EQ(ModeOf(path), mode_t(0600));
    EXPECT_EQ(ReadAll(path), QByteArray("PASSWORD=X"));
    EXPECT_TRUE(IsPrivateToSuite(path));
    // Hidden files are listed too, so a leftover temporary file from the atomic write would show
    // up here.
    EXPECT_EQ(QDir(home.Path()).entryList(QDir::Files | QDir::Hidden), QStringList{"ovctm.ini"})
        << "no temporary file is left";

    // A KeepExisting write after the secret one must not widen the 0600 mode again.
    ASSERT_TRUE(WriteFileAtomically(path, "plain", FileAccess::KeepExisting));
    EXPECT_EQ(ModeOf(path), mode_t(0600)) << "an ordinary write keeps the mode";
}

TEST(SecretFiles, GroupReadableForTheSuiteGroupOnly)
{
    // Giving a file another group needs root, and daemon serves as a group that exists on the
    // machine.
    if (!::getgrnam("daemon") || ::geteuid() != 0)
        GTEST_SKIP() << "needs root and the group daemon to stand for the suite's group";
    TempProgramFolder home;
    const SuiteGroup group("daemon");
    const gid_t daemonGid = ::getgrnam("daemon")->gr_gid;

    const QString fresh = home.File(QStringLiteral("DevCfg"));
    ASSERT_TRUE(WriteFileAtomically(fresh, "x", FileAccess::Secret));
    EXPECT_EQ(ModeOf(fresh), mode_t(0640));
    EXPECT_EQ(GroupOf(fresh), daemonGid);
    EXPECT_TRUE(IsPrivateToSuite(fresh));

    // The file is opened up to 0666, so IsPrivateToSuite turns false. The next secret write
    // removes the bits for others but keeps the group write bit, giving 0660.
    QFile::setPermissions(fresh, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup |
                                     QFile::ReadOther | QFile::WriteOther);
    EXPECT_FALSE(IsPrivateToSuite(fresh));
    ASSERT_TRUE(WriteFileAtomically(fresh, "y", FileAccess::Secret));
    EXPECT_EQ(ModeOf(fresh), mode_t(0660))
        << "a group-writable file stays group-writable, never world-readable";
}

TEST(SecretFiles, SettingsStoresWriteSecretsPrivately)
{
    TempProgramFolder home;
    const SuiteGroup group("no-such-group-here");
    // Each file starts at 0604 with one section, so every store has content to load and a mode
    // that others can read.
    const auto worldReadable = [&](const char* name) {
        const QString path = home.Write(QString::fromUtf8(name), "[S]\r\nk=v\r\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        return path;
    };
    TINIManager ini(worldReadable("ovctm.ini"));
    // Access is set before writing, so the write that follows applies the secret permissions.
    ini.Access = FileAccess::Secret;
    ASSERT_TRUE(ini.WriteString(QStringLiteral("S"), QStringLiteral("PASSWORD"), QStringLiteral("0123")));
    EXPECT_TRUE(IsPrivateToSuite(ini.FileName));

    TINIManager2 devCfg(worldReadable("DevCfg"));
    devCfg.Access = FileAccess::Secret;
    devCfg.WriteString(QStringLiteral("Dev1"), QStringLiteral("ImportConnectionString"),
                       QStringLiteral("pw"));
    // For these two stores the WriteString result is not checked; Save is what must succeed and
    // what sets the mode.
    ASSERT_TRUE(devCfg.Save());
    EXPECT_TRUE(IsPrivateToSuite(devCfg.FileName()));

    wide::TINIManager dm(worldReadable("_Config.ini"));
    dm.Access = FileAccess::Secret;
    dm.WriteString(QStringLiteral("DB"), QStringLiteral("Password"), QStringLiteral("pw"));
    ASSERT_TRUE(dm.Save());
    EXPECT_TRUE(IsPrivateToSuite(dm.FileName()));

    // This store keeps its default access and a name that is not a password file, so the file
    // stays readable by others.
    TINIManager plain(worldReadable("plain.ini"));
    ASSERT_TRUE(plain.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("w")));
    EXPECT_FALSE(IsPrivateToSuite(plain.FileName)) << "files without secrets keep their mode";
}
