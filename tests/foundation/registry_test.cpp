/*
 * Tests that registry values are stored in registry.ini in the program folder, one INI section per
 * full hive and key path. Lookups ignore case and stray backslashes, and an environment variable
 * points reads at another file instead.
 */
#include "foundation/registry.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace ov::foundation;
using ov::test::ReadAll;
using ov::test::TempProgramFolder;

TEST(Registry, ValuesLiveInAnIniFileOfTheProgramFolder)
{
    TempProgramFolder home;
    const QString key = QStringLiteral("SOFTWARE\\Orvane Laboratories\\QC Harbor");
    EXPECT_EQ(ReadRegistryString(QStringLiteral("MACHINE"), key, QStringLiteral("LanguageID")), QString());
    ASSERT_TRUE(WriteRegistryString(QStringLiteral("MACHINE"), key, QStringLiteral("LanguageID"),
                                    QStringLiteral("de")));
    // The section name is the full hive name followed by the key, and lines end in CR LF.
    EXPECT_EQ(
        ReadAll(home.File(QStringLiteral("registry.ini"))),
        QByteArray("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane Laboratories\\QC Harbor]\r\nLanguageID=de\r\n"));
    // Hive, key and value name are matched without regard to case, and a leading or trailing
    // backslash on the key is ignored.
    EXPECT_EQ(ReadRegistryString(QStringLiteral("machine"),
                                 QStringLiteral("\\software\\orvane laboratories\\qc harbor\\"),
                                 QStringLiteral("LANGUAGEID")),
              QStringLiteral("de"));
    EXPECT_EQ(ReadRegistryString(QStringLiteral("USER"), key, QStringLiteral("LanguageID")), QString());
    EXPECT_EQ(ReadRegistryString(QStringLiteral("CLASSES"), key, QStringLiteral("LanguageID")), QString());
    // Writes to the CLASSES hive are refused.
    EXPECT_FALSE(
        WriteRegistryString(QStringLiteral("CLASSES"), key, QStringLiteral("X"), QStringLiteral("1")));

    const QString elsewhere = home.Write(QStringLiteral("etc/registry.ini"),
                                         "[HKEY_CURRENT_USER\\Software\\X]\r\nValue=\"quoted text\"\r\n");
    // OVCTM_REGISTRY switches to another file, where the surrounding quotes are removed from the
    // value. The MACHINE value in the default file is then no longer visible. The variable is
    // unset at the end so later tests use the default file.
    qputenv("OVCTM_REGISTRY", QFile::encodeName(elsewhere));
    EXPECT_EQ(
        ReadRegistryString(QStringLiteral("USER"), QStringLiteral("Software\\X"), QStringLiteral("Value")),
        QStringLiteral("quoted text"));
    EXPECT_EQ(ReadRegistryString(QStringLiteral("MACHINE"), key, QStringLiteral("LanguageID")), QString());
    qunsetenv("OVCTM_REGISTRY");
}
