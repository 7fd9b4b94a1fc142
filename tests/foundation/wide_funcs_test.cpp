/*
 * GoogleTest cases for the wide:: file helpers and TWinFunx. They cover splitting paths, copy,
 * move and delete that do not replace a target unless asked, listing files by name or by creation
 * time, and writing and reading text files as UTF-8, with a BOM or compressed. Command-line
 * parsing and the application title are covered too. Each test that touches files gets its own
 * TempProgramFolder, and ReadAll returns a file's raw bytes for comparison.
 */
#include "foundation/misc_funcs.h"
#include "foundation/wide_funcs.h"
#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"

#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

using namespace ov::foundation;
using ov::test::ReadAll;
using ov::test::TempProgramFolder;

// The folder part keeps its trailing slash, and the extension includes its dot. Only the last
// dotted part of the name counts: "file.tar.gz" gives ".gz", while the dot in "v1.2" belongs to
// the folder. A path ending in a slash has an empty name, and ChangeFileExtension then just
// appends ".out".
TEST(WideFuncs, PathParts)
{
    const struct
    {
        const char* path;
        const char* folder;
        const char* name;
        const char* extension;
        const char* changed; // extension ".out"
    } cases[] = {
        {"/data/in/file.txt", "/data/in/", "file.txt", ".txt", "/data/in/file.out"},
        {"/data/v1.2/file", "/data/v1.2/", "file", "", "/data/v1.2/file.out"},
        {"file.tar.gz", "", "file.tar.gz", ".gz", "file.tar.out"},
        {"/data/", "/data/", "", "", "/data/.out"},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(wide::ExtractFilePath(path), QString::fromUtf8(c.folder)) << c.path;
        EXPECT_EQ(wide::ExtractFileName(path), QString::fromUtf8(c.name)) << c.path;
        EXPECT_EQ(wide::ExtractExtension(path), QString::fromUtf8(c.extension)) << c.path;
        EXPECT_EQ(wide::ChangeFileExtension(path, QStringLiteral(".out")), QString::fromUtf8(c.changed))
            << c.path;
    }
    EXPECT_TRUE(wide::IsSystemDriveRoot(QStringLiteral("/")));
    EXPECT_FALSE(wide::IsSystemDriveRoot(QStringLiteral("/data")));
}

TEST(WideFuncs, CopyMoveDeleteNeverReplaceUnasked)
{
    TempProgramFolder home;
    const QString a = home.Write(QStringLiteral("a"), "A");
    const QString b = home.Write(QStringLiteral("b"), "B");
    EXPECT_TRUE(wide::FolderExists(home.Path() + QStringLiteral("/")));
    EXPECT_TRUE(wide::FileExists(a));
    // With true as the third argument, CopyFile refuses to replace b, and b keeps "B". With false,
    // the copy replaces b's contents with "A".
    EXPECT_FALSE(wide::CopyFile(a, b, true));
    EXPECT_EQ(ReadAll(b), QByteArray("B"));
    EXPECT_TRUE(wide::CopyFile(a, b, false));
    EXPECT_EQ(ReadAll(b), QByteArray("A"));
    EXPECT_TRUE(wide::CopyFile(a, home.File(QStringLiteral("c")), true));

    EXPECT_FALSE(wide::MoveFile(a, b)) << "an existing target is never replaced";
    EXPECT_TRUE(wide::MoveFile(a, home.File(QStringLiteral("d"))));
    EXPECT_FALSE(wide::FileExists(a));
    EXPECT_TRUE(wide::DeleteFile(b));
    // Deleting a file that is already gone fails, and DeleteFile also refuses a folder.
    EXPECT_FALSE(wide::DeleteFile(b));
    EXPECT_FALSE(wide::DeleteFile(home.Path()));
}

TEST(WideFuncs, ListingOrders)
{
    TempProgramFolder home;
    home.Write(QStringLiteral("b.txt"), "x");
    // The pauses separate the creation times, so the created order b.txt then A.txt differs from
    // the name order A.txt then b.txt. The "*.txt" filter leaves out c.dat.
    QThread::msleep(15);
    home.Write(QStringLiteral("A.txt"), "x");
    QThread::msleep(15);
    home.Write(QStringLiteral("c.dat"), "x");
    const auto names = [&](wide::ListOrder order) {
        QStringList out;
        for (const auto& e : wide::ListFilesWithTimes(home.Path(), QStringLiteral("*.txt"), order))
            out << QFileInfo(e.Path).fileName();
        return out;
    };
    EXPECT_EQ(names(wide::ListOrder::NameAscending), (QStringList{"A.txt", "b.txt"}));
    EXPECT_EQ(names(wide::ListOrder::NameDescending), (QStringList{"b.txt", "A.txt"}));
    EXPECT_EQ(names(wide::ListOrder::CreatedAscending), (QStringList{"b.txt", "A.txt"}));
    EXPECT_EQ(names(wide::ListOrder::CreatedDescending), (QStringList{"A.txt", "b.txt"}));
}

TEST(WideFuncs, TextFilesWithTheStoreEncodings)
{
    TempProgramFolder home;
    const QStringList lines{"Grüße", "日本"};
    const QString plain = home.File(QStringLiteral("p.txt"));
    // The third argument selects compression and the fourth a BOM. Plain output is UTF-8 with
    // "\r\n" after every line, the last line included.
    ASSERT_TRUE(wide::WriteTextFile(plain, lines, false, false));
    EXPECT_EQ(ReadAll(plain), QString::fromUtf8("Grüße\r\n日本\r\n").toUtf8());
    ASSERT_TRUE(wide::WriteTextFile(plain, lines, false, true));
    EXPECT_TRUE(ReadAll(plain).startsWith("\xEF\xBB\xBF"));
    const QString packed = home.File(QStringLiteral("z.txt"));
    // The compressed file inflates to one byte per character rather than UTF-8. ReadTextFile still
    // returns "Grüße" from it, as it does from the plain file.
    ASSERT_TRUE(wide::WriteTextFile(packed, {QStringLiteral("Grüße")}, true, false));
    EXPECT_EQ(Inflate(ReadAll(packed)), QByteArray("Gr\xfc\xdf"
                                                   "e\r\n"));

    QStringList read;
    for (const QString& path : {plain, packed}) {
        ASSERT_TRUE(wide::ReadTextFile(path, read));
        EXPECT_EQ(read.first(), QStringLiteral("Grüße"));
    }
    // A UTF-16 little-endian file with its FF FE mark is read back as "AB". The explicit length of
    // 6 is needed because the literal contains zero bytes.
    ASSERT_TRUE(wide::ReadTextFile(home.Write(QStringLiteral("u16"), QByteArray("\xFF\xFE"
                                                                                "A\0B\0",
                                                                                6)),
                                   read));
    EXPECT_EQ(read, (QStringList{"AB"}));
    // A missing file makes ReadTextFile return false.
    EXPECT_FALSE(wide::ReadTextFile(home.File(QStringLiteral("missing")), read));
}

// ParseCommandLine drops the program part, even when it is unquoted and contains a space. It
// removes quotes, skips repeated spaces and keeps "" as one empty parameter.
TEST(WinFunx, CommandLineParameters)
{
    const struct
    {
        const char* line;
        QStringList parameters;
    } cases[] = {
        {"C:\\Program Files\\LK\\LKDataMonitor.exe /STARTUP", {"/STARTUP"}},
        {"\"C:\\Program Files\\LK\\LKDataMonitor.EXE\" /NOW \"a b\"", {"/NOW", "a b"}},
        {"LKDataMonitor /NOW  x", {"/NOW", "x"}},
        {"LKDataMonitor", {}},
        {"prog.exe \"\"", {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TWinFunx::ParseCommandLine(QString::fromUtf8(c.line)), c.parameters) << c.line;
    TWinFunx::SetApplicationTitle(QStringLiteral("Data Monitor"));
    EXPECT_EQ(TWinFunx::ApplicationTitle(), QStringLiteral("Data Monitor"));
    // The version reported is the major and minor part of the OV_VERSION build macro.
    EXPECT_EQ(TWinFunx::VersionMajorMinor(), MajorMinor(QStringLiteral(OV_VERSION)));
}
