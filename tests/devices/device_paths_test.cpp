/*
 * Checks where device files sit relative to the program folder, how COM port numbers map to device
 * paths through the main settings file, and which directory paths may be created. Each test makes
 * its own temporary program folder, so every file the functions see was written by that test. A
 * settings manager built before a file is written must call Load before it sees the new contents.
 */
#include "devices/device_paths.h"
#include "foundation/ini_manager2.h"
#include "foundation/program_folder.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ov::devices;
using ov::foundation::TINIManager2;

TEST(DevicePathsTest, FilesLiveInTheProgramFolder)
{
    ov::test::TempProgramFolder home;
    EXPECT_EQ(DevCfgPath(), home.Path() + QStringLiteral("/DevCfg"));
    EXPECT_EQ(DefaultCaptureDirectory(), home.Path() + QStringLiteral("/Captures"));
    TINIManager2 main(ov::foundation::MainSettingsPath());
    // With no ovctm.ini present, compression of the device configuration defaults to on; writing
    // CompressDeviceConfig=0 turns it off only after main.Load rereads the file.
    EXPECT_TRUE(CompressDeviceConfig(main));
    home.Write(QStringLiteral("ovctm.ini"), "[MasterComm]\r\nCompressDeviceConfig=0\r\n");
    main.Load();
    EXPECT_FALSE(CompressDeviceConfig(main));
    EXPECT_FALSE(MultiThreadsMarkerExists());
    // The marker only has to exist; an empty file is enough.
    home.Write(QStringLiteral("OVImportMultiThreads"), "");
    EXPECT_TRUE(MultiThreadsMarkerExists());
}

TEST(DevicePathsTest, SerialPortNamesMapToDevicePaths)
{
    ov::test::TempProgramFolder home;
    // The key "com4" still maps COM4, so the port names are matched without regard to case. The
    // value "ttyUSB1" for COM5 gives an empty path rather than being used as written.
    home.Write(QStringLiteral("ovctm.ini"), "[SerialPorts]\r\n"
                                            "COM3=/dev/ttyUSB0\r\n"
                                            "com4=/tmp/ov-pty-a\r\n"
                                            "COM5=ttyUSB1\r\n");
    TINIManager2 main(ov::foundation::MainSettingsPath());
    struct Case
    {
        int com;
        const char* path;
    };
    // COM numbers with no entry fall back to /dev/ttyS with one less, so 1 gives ttyS0 and 255
    // gives ttyS254. Both 0 and 256 lie outside that range and give an empty path.
    const Case cases[] = {
        {1, "/dev/ttyS0"},     {2, "/dev/ttyS1"}, {3, "/dev/ttyUSB0"}, {4, "/tmp/ov-pty-a"}, {5, ""},
        {255, "/dev/ttyS254"}, {0, ""},           {256, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SerialPortPath(main, c.com), QLatin1String(c.path)) << c.com;
    EXPECT_EQ(ComPortName(3), QStringLiteral("COM3"));
}

TEST(DevicePathsTest, OnlyAbsoluteFoldersAreCreated)
{
    ov::test::TempProgramFolder home;
    const QString deep = home.File(QStringLiteral("a/b/c"));
    EXPECT_TRUE(CreateDirectoryPath(deep));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    // An existing folder, a trailing separator and the root all count as success.
    EXPECT_TRUE(CreateDirectoryPath(deep + QStringLiteral("/"))); // exists already
    EXPECT_TRUE(CreateDirectoryPath(QStringLiteral("/")));
    const QString cwd = QDir::currentPath();
    // The current folder is moved into the temporary folder so that a relative path would land
    // there. It is restored afterwards so later tests are not affected.
    QDir::setCurrent(home.Path());
    EXPECT_FALSE(CreateDirectoryPath(QStringLiteral("rel/dir")));
    EXPECT_FALSE(CreateDirectoryPath(QStringLiteral("a"))) << "relative, even though it exists here";
    EXPECT_FALSE(QFileInfo::exists(home.File(QStringLiteral("rel"))));
    QDir::setCurrent(cwd);
    EXPECT_FALSE(CreateDirectoryPath(QString()));
    // A regular file in the path blocks creation of anything beneath it.
    home.Write(QStringLiteral("file"), "x");
    EXPECT_FALSE(CreateDirectoryPath(home.File(QStringLiteral("file/sub"))));
}
