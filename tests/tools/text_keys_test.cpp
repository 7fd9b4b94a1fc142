/*
 * Runs the text-key tool as a separate process and checks what it prints. With no arguments it
 * prints an English language-file template for the main program, with --data-monitor a template
 * for the data monitor, and with an unknown argument it fails. Each template is written into a
 * temporary program folder and read back through the localisation reader or the resource manager,
 * so the output is checked against the code that consumes it.
 */
#include "foundation/localisation.h"
#include "foundation/res_manager.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace ov::foundation;
using namespace ov::test;

namespace {

// Starts the tool at the path fixed at build time by OVTEXTKEYS_PATH and returns its exit code and
// its captured standard output and error.
ProcessResult TextKeys(const QStringList& args)
{
    return RunProcess(QStringLiteral(OVTEXTKEYS_PATH), args);
}

} // namespace

TEST(TextKeysTest, TemplateIsAnEnglishLanguageFileOfTheMainProgram)
{
    const auto r = TextKeys({});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty());
    EXPECT_TRUE(r.out.startsWith(
        "LANGUAGE_NAME=English\r\nRESOURCE_PRI_LANGUAGE_ID=9\r\nRESOURCE_SUB_LANGUAGE_ID=1\r\n"));
    EXPECT_FALSE(r.out.contains("\n\n")) << "CR LF line ends only";

    TempProgramFolder home;
    home.Write(QStringLiteral("ovctm.en.resources"), r.out);
    const TLanguageFile header = ReadLanguageFileHeader(home.File(QStringLiteral("ovctm.en.resources")));
    EXPECT_EQ(header.DisplayName, QStringLiteral("English"));
    EXPECT_EQ(header.PrimaryLanguage, 9);
    EXPECT_EQ(header.SubLanguage, 1);

    TLanguageTexts texts;
    // Only the English file exists in the folder, so with locale {7, 1} Initialise is expected to
    // settle on it; the lookups below pass "-" as second argument, and texts other than "-" show
    // each key resolved from the file.
    texts.Initialise(QStringLiteral("ovctm"), {7, 1});
    EXPECT_EQ(texts.CurrentFileName(), QStringLiteral("ovctm.en.resources"));
    EXPECT_EQ(texts.Lookup(QStringLiteral("rsError"), QStringLiteral("-")), QStringLiteral("Error"));
    EXPECT_EQ(texts.Lookup(QStringLiteral("Form_MessageDialog_BitBtn_OK_Caption"), QStringLiteral("-")),
              QStringLiteral("&OK"));
}

TEST(TextKeysTest, DataMonitorTemplateLoadsIntoTheResourceManager)
{
    const auto r = TextKeys({QStringLiteral("--data-monitor")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    TempProgramFolder home;
    TResManager res;
    res.LoadResourceFile(home.Write(QStringLiteral("LKDataMonitor.resources"), r.out));
    EXPECT_EQ(res.Lookup(QStringLiteral("rsinformation"), QStringLiteral("-")),
              QStringLiteral("Information"));
    // The data monitor's template spells this caption "&Ok", unlike the main template's "&OK".
    EXPECT_EQ(res.Lookup(QStringLiteral("Form_MessageDialog_BitBtn_OK_Caption"), QStringLiteral("-")),
              QStringLiteral("&Ok"));
    // The data monitor's own lines.
    EXPECT_EQ(res.Lookup(QStringLiteral("rsNoNewRecords"), QStringLiteral("-")),
              QStringLiteral("No new data records were found."));
}

TEST(TextKeysTest, UnknownArgumentsAreAUsageError)
{
    const auto r = TextKeys({QStringLiteral("extra")});
    // Exit code 2 with nothing on standard output marks the usage error.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.isEmpty());
}
