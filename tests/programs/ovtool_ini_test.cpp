/*
 * Runs ovtool's ini commands as a separate program against files in a temporary program folder,
 * covering dump, get and set on zlib-compressed and plain settings files. Inputs are built with
 * Deflate, and results are checked with Inflate and ReadAll, so a rewritten file is compared byte
 * for byte, CRLF endings included. Usage errors, unreadable or damaged files and line breaks in a
 * section, key or value must end with exit 2 and a message on standard error, leaving the file as
 * it was. One test runs the program as an unprivileged user and is skipped unless the suite runs
 * as root; the last checks that set leaves every file private to the suite.
 */
#include "foundation/file_io.h"
#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace ov::test;

namespace {

// asUser passes straight through to RunProcess; it is empty except in the unprivileged-user test.
ProcessResult Ovtool(const QStringList& args, const QString& asUser = {})
{
    return RunProcess(QStringLiteral(OVTOOL_PATH), args, asUser);
}

class OvtoolIniTest : public ::testing::Test
{
protected:
    TempProgramFolder home;
};

} // namespace

TEST_F(OvtoolIniTest, DumpGetSetOnACompressedFile)
{
    const QString path =
        home.Write(QStringLiteral("DevCfg"), ov::foundation::Deflate("[Dev1]\r\nPort=4001\r\nEmpty=\r\n"));
    auto r = Ovtool({QStringLiteral("ini"), QStringLiteral("dump"), path});
    EXPECT_EQ(r.exitCode, 0);
    // dump prints LF line endings even though the file stores CRLF.
    EXPECT_EQ(r.out, QByteArray("[Dev1]\nPort=4001\nEmpty=\n"));

    // Section and key lookups ignore case: "dev1" and "PORT" find Port=4001.
    r = Ovtool(
        {QStringLiteral("ini"), QStringLiteral("get"), path, QStringLiteral("dev1"), QStringLiteral("PORT")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QByteArray("4001\n"));
    r = Ovtool({QStringLiteral("ini"), QStringLiteral("get"), path, QStringLiteral("Dev1"),
                QStringLiteral("Empty")});
    EXPECT_EQ(r.exitCode, 0);
    // An empty value prints only a newline, with exit 0.
    EXPECT_EQ(r.out, QByteArray("\n"));
    // A missing key and a missing section both give exit 1, no output and a message, which keeps
    // them apart from the exit-2 errors.
    for (const auto& [section, key] : {std::pair{"Dev1", "Nope"}, std::pair{"Nope", "Port"}}) {
        r = Ovtool(
            {QStringLiteral("ini"), QStringLiteral("get"), path, QLatin1String(section), QLatin1String(key)});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(r.err.isEmpty());
    }

    // set on a compressed file writes it back compressed, with the other lines unchanged.
    r = Ovtool({QStringLiteral("ini"), QStringLiteral("set"), path, QStringLiteral("Dev1"),
                QStringLiteral("Port"), QStringLiteral("4002")});
    EXPECT_EQ(r.exitCode, 0);
    const auto inflated = ov::foundation::Inflate(ReadAll(path));
    ASSERT_TRUE(inflated.has_value()) << "the file keeps its compressed form";
    EXPECT_EQ(*inflated, QByteArray("[Dev1]\r\nPort=4002\r\nEmpty=\r\n"));

    // --plain rewrites the same file uncompressed.
    r = Ovtool({QStringLiteral("ini"), QStringLiteral("set"), path, QStringLiteral("Dev1"),
                QStringLiteral("Port"), QStringLiteral("4003"), QStringLiteral("--plain")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadAll(path), QByteArray("[Dev1]\r\nPort=4003\r\nEmpty=\r\n"));
}

TEST_F(OvtoolIniTest, SetCreatesMissingFilesCompressedUnlessPlain)
{
    const QString packed = home.File(QStringLiteral("new1"));
    const QString plain = home.File(QStringLiteral("new2.ini"));
    EXPECT_EQ(Ovtool({QStringLiteral("ini"), QStringLiteral("set"), packed, QStringLiteral("S"),
                      QStringLiteral("k"), QStringLiteral("v")})
                  .exitCode,
              0);
    // A new file is compressed whatever its name unless --plain is given; new1 has no .ini suffix.
    EXPECT_TRUE(ov::foundation::Inflate(ReadAll(packed)).has_value());
    EXPECT_EQ(Ovtool({QStringLiteral("ini"), QStringLiteral("set"), plain, QStringLiteral("S"),
                      QStringLiteral("k"), QStringLiteral("v"), QStringLiteral("--plain")})
                  .exitCode,
              0);
    EXPECT_EQ(ReadAll(plain), QByteArray("[S]\r\nk=v\r\n"));
}

TEST_F(OvtoolIniTest, UsageErrorsAndUnreadableInputs)
{
    // A folder passed as the file must be refused by both dump and set.
    QDir(home.Path()).mkdir(QStringLiteral("folder"));
    const QList<QStringList> cases = {
        {QStringLiteral("ini"), QStringLiteral("get"), QStringLiteral("only-one")},
        {QStringLiteral("ini"), QStringLiteral("dump"), home.File(QStringLiteral("missing"))},
        {QStringLiteral("ini"), QStringLiteral("dump"), home.File(QStringLiteral("folder"))},
        {QStringLiteral("ini"), QStringLiteral("set"), home.File(QStringLiteral("folder")),
         QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v")},
        {QStringLiteral("nonsense")},
        {},
    };
    for (const QStringList& args : cases) {
        const auto r = Ovtool(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
    const auto help = Ovtool({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    // --help exits 0 and lists the ini get usage.
    EXPECT_TRUE(help.out.contains("ini get FILE SECTION KEY"));
}

TEST_F(OvtoolIniTest, UnreadableFileIsReportedAndNeverReplaced)
{
    const QString user = UnprivilegedUser();
    if (!RunningAsRoot() || user.isEmpty())
        GTEST_SKIP() << "needs root to run the subject as an unprivileged user";
    if (Ovtool({QStringLiteral("--version")}, user).exitCode != 0)
        GTEST_SKIP() << "the build folder is not reachable for " << user.toStdString();
    // The home folder is opened to everyone so the user can reach it; only the file itself is then
    // owner-only.
    QFile::setPermissions(home.Path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadOther | QFile::ExeOther | QFile::WriteOther |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::WriteGroup);
    const QByteArray original("[S]\r\nsecret=1\r\n");
    const QString path = home.Write(QStringLiteral("private.ini"), original);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    auto r = Ovtool({QStringLiteral("ini"), QStringLiteral("dump"), path}, user);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("cannot be read")) << r.err.toStdString();
    r = Ovtool({QStringLiteral("ini"), QStringLiteral("set"), path, QStringLiteral("S"), QStringLiteral("k"),
                QStringLiteral("v")},
               user);
    EXPECT_EQ(r.exitCode, 2);
    // The refused set leaves the file's bytes untouched.
    EXPECT_EQ(ReadAll(path), original);
}

// Every way `ini set` can be misused leaves the file byte-identical with exit 2.
TEST_F(OvtoolIniTest, SetRefusesLineBreaksAndFilesItCannotReadLeavingThemAsTheyAre)
{
    const QByteArray text("[Dev1]\r\nPort=4001\r\n");
    const QByteArray packed = ov::foundation::Deflate(text);
    // Each case pairs a file with set arguments and the text expected in the error: CR or LF in a
    // section, key or value, or zlib data that is truncated or inflates past
    // kMaxSettingsFileBytes.
    const struct
    {
        const char* name;
        QByteArray file;
        QStringList set; // SECTION KEY VALUE
        const char* message;
    } cases[] = {
        {"value adds a section", text, {"Dev1", "Port", "v\r\n[Injected]\r\nEvil=1"}, "CR, LF or NUL"},
        {"value with LF", packed, {"Dev1", "Port", "v\nEvil=1"}, "CR, LF or NUL"},
        {"key with CR", text, {"Dev1", "Evil=1\rPort", "1"}, "CR, LF or NUL"},
        {"section with LF", packed, {"Injected]\n[Dev1", "Port", "1"}, "CR, LF or NUL"},
        {"truncated zlib", packed.left(packed.size() - 4), {"Dev1", "Port", "1"}, "damaged"},
        {"inflates beyond the bound",
         ov::foundation::Deflate(QByteArray(ov::foundation::kMaxSettingsFileBytes + 1, 'x')),
         {"Dev1", "Port", "1"},
         "damaged"},
    };
    for (const auto& c : cases) {
        // Every case overwrites the same DevCfg with its own starting bytes.
        const QString path = home.Write(QStringLiteral("DevCfg"), c.file);
        const auto r = Ovtool(QStringList{QStringLiteral("ini"), QStringLiteral("set"), path} + c.set);
        EXPECT_EQ(r.exitCode, 2) << c.name;
        EXPECT_TRUE(r.err.contains(c.message)) << c.name << ": " << r.err.toStdString();
        EXPECT_TRUE(ReadAll(path) == c.file) << c.name << ": the file is left as it was";
    }
}

TEST_F(OvtoolIniTest, DumpAndGetRefuseADamagedFileInsteadOfPrintingItsBytes)
{
    // The text is repeated 100 times so that half of the compressed stream cuts off in the middle
    // of data.
    const QByteArray packed = ov::foundation::Deflate(QByteArray("[Dev1]\r\nPort=4001\r\n").repeated(100));
    const QString path = home.Write(QStringLiteral("DevCfg"), packed.left(packed.size() / 2));
    const QList<QStringList> verbs = {
        {QStringLiteral("ini"), QStringLiteral("dump"), path},
        {QStringLiteral("ini"), QStringLiteral("get"), path, QStringLiteral("Dev1"), QStringLiteral("Port")},
    };
    for (const QStringList& args : verbs) {
        const auto r = Ovtool(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.contains("damaged")) << r.err.toStdString();
    }
}

TEST_F(OvtoolIniTest, SetWritesEveryFilePrivateToTheSuite)
{
    // Existing files readable by everyone and new files, whatever their name: definition files
    // hold passwords under names of their own.
    for (const char* name :
         {"ovctm.ini", "DevCfg", "Chemistry.ini", "new/ovctm.ini", "new/DevCfg", "new/Chem.ini"}) {
        const QString path = home.File(QString::fromLatin1(name));
        // Existing names are first written readable by everyone; names under new/ are created by
        // set itself.
        if (!QString::fromLatin1(name).startsWith(QLatin1String("new/"))) {
            home.Write(QString::fromLatin1(name), "[S]\r\nPassword=x\r\n");
            QFile::setPermissions(path,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        } else {
            QDir(home.Path()).mkpath(QStringLiteral("new"));
        }
        const auto r = Ovtool({QStringLiteral("ini"), QStringLiteral("set"), path, QStringLiteral("S"),
                               QStringLiteral("Password"), QStringLiteral("y")});
        ASSERT_EQ(r.exitCode, 0) << name << r.err.toStdString();
        // After set, others can neither read nor write the file, and IsPrivateToSuite holds.
        EXPECT_FALSE(QFile::permissions(path) & (QFile::ReadOther | QFile::WriteOther)) << name;
        EXPECT_TRUE(ov::foundation::IsPrivateToSuite(path)) << name;
    }
}
