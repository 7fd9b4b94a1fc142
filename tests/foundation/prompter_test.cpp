/*
 * Tests two prompters and the text-key registry. TUnattendedPrompter turns each message into a
 * line passed to its callback and answers each question with its Esc answer. TScriptedPrompter
 * hands out queued answers in order and records every prompt it is shown. The text-key tests check
 * that library lookups register their keys before main, in sorted order and without problems, and
 * that keys a language file cannot hold are reported.
 */
#include "foundation/localisation.h"
#include "foundation/prompter.h"
#include "foundation/text_keys.h"

#include <gtest/gtest.h>

using namespace ov::foundation;

TEST(Prompter, UnattendedWorkLogsAndTakesTheEscAnswer)
{
    QStringList lines;
    // The callback collects each log line so the exact text can be compared at the end.
    TUnattendedPrompter prompter([&lines](const QString& line) { lines.append(line); });
    prompter.ShowInformation(QStringLiteral("Done."));
    // The CR LF inside the message becomes a single space, so each message stays on one log line.
    prompter.ShowError(QStringLiteral("Disk full\r\non /data"));
    EXPECT_FALSE(prompter.ConfirmWithHelp(QStringLiteral("Go?"), 12, QStringLiteral("/nonexistent")));
    EXPECT_FALSE(prompter.Confirm(QStringLiteral("Delete?")));
    EXPECT_FALSE(prompter.ConfirmYesNo(QStringLiteral("Keep?")));
    // Cancel comes back as 2. ConfirmYesNo logs No because it has no Cancel, and every other
    // question logs Cancel. ConfirmWithHelp only logs, even though its help path does not exist.
    EXPECT_EQ(prompter.ConfirmYesNoCancel(QStringLiteral("Save?")), 2);
    EXPECT_FALSE(prompter.ShowWarning(QStringLiteral("Overwrite?")));
    EXPECT_EQ(lines, (QStringList{
                         "Information: Done.",
                         "Error: Disk full on /data",
                         "Confirmation: Go? [unattended: Cancel]",
                         "Confirmation: Delete? [unattended: Cancel]",
                         "Confirmation: Keep? [unattended: No]",
                         "Confirmation: Save? [unattended: Cancel]",
                         "Warning: Overwrite? [unattended: Cancel]",
                     }));
}

TEST(Prompter, EntryFunctionsMapAnswersToResults)
{
    TScriptedPrompter prompter;
    // The six answers are taken in order. Ok and Yes give true, No gives 7 and Yes gives 6,
    // ShowInformation takes none, Cancel makes ShowWarning false and Ok makes ConfirmWithHelp
    // true. Once the queue is empty the answer is 2. All eight prompts are recorded, so index 4 is
    // the information message and index 6 carries help context 5.
    prompter.Answers = {DialogAnswer::Ok,  DialogAnswer::Yes,    DialogAnswer::No,
                        DialogAnswer::Yes, DialogAnswer::Cancel, DialogAnswer::Ok};
    EXPECT_TRUE(prompter.Confirm(QStringLiteral("a")));
    EXPECT_TRUE(prompter.ConfirmYesNo(QStringLiteral("b")));
    EXPECT_EQ(prompter.ConfirmYesNoCancel(QStringLiteral("c")), 7);
    EXPECT_EQ(prompter.ConfirmYesNoCancel(QStringLiteral("d")), 6);
    prompter.ShowInformation(QStringLiteral("not an answer taker"));
    EXPECT_FALSE(prompter.ShowWarning(QStringLiteral("e")));
    EXPECT_TRUE(prompter.ConfirmWithHelp(QStringLiteral("f"), 5, QStringLiteral("help.html")));
    EXPECT_EQ(prompter.ConfirmYesNoCancel(QStringLiteral("ran dry")), 2);
    ASSERT_EQ(prompter.Asked.size(), 8);
    EXPECT_EQ(prompter.Asked[4].Kind, MessageKind::Information);
    EXPECT_EQ(prompter.Asked[6].HelpContext, 5);
}

TEST(TextKeys, OneRegistryForEveryKeyInUse)
{
    // The lookups of this library register their keys before main runs.
    QStringList keys;
    for (const TTextKey& key : RegisteredTextKeys(TextDomain::MainProgram))
        keys << key.Key;
    for (const char* expected : {"rsInformation", "rsError", "rsConfirmation", "rsWarning", "HELP_FILE_NAME"})
        EXPECT_TRUE(keys.contains(QString::fromUtf8(expected))) << expected;
    // The registry hands back keys in sorted order.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_TRUE(TextKeyProblems(TextDomain::MainProgram).isEmpty())
        << TextKeyProblems(TextDomain::MainProgram).join(QLatin1Char('\n')).toStdString();

    // These macros return the default text given at the call site, and OV_TEXT also exposes the
    // key it registered.
    EXPECT_EQ(OV_TR("rsTestOnlyKey", "Default text"), QStringLiteral("Default text"));
    EXPECT_EQ(OV_DESIGN_TEXT("Form_Test_Label_1_Caption", "&Name:"), QStringLiteral("&Name:"));
    EXPECT_EQ(OV_TEXT("rsTestOnlyKey", "Default text").Key, QStringLiteral("rsTestOnlyKey"));
}

TEST(TextKeys, ProblemsThatALanguageFileCannotHold)
{
    // The faulty keys go into the DataMonitor domain so that MainProgram, which the previous test
    // expects to have no problems, is not affected.
    RegisterTextKey(TextDomain::DataMonitor, "rsTwoDefaults", "One");
    RegisterTextKey(TextDomain::DataMonitor, "rsTwoDefaults", "Two");
    RegisterTextKey(TextDomain::DataMonitor, "rsTwoLines", "One\nTwo");
    RegisterTextKey(TextDomain::DataMonitor, "rs Blank", "x");
    // A key registered twice with the same default is not a problem. Differing defaults, a line
    // break in the default, or a blank inside the key are problems.
    RegisterTextKey(TextDomain::DataMonitor, "rsSame", "x");
    RegisterTextKey(TextDomain::DataMonitor, "rsSame", "x");
    const QString problems = TextKeyProblems(TextDomain::DataMonitor).join(QLatin1Char('\n'));
    EXPECT_TRUE(problems.contains(QStringLiteral("rsTwoDefaults"))) << problems.toStdString();
    EXPECT_TRUE(problems.contains(QStringLiteral("rsTwoLines")));
    EXPECT_TRUE(problems.contains(QStringLiteral("rs Blank")));
    EXPECT_FALSE(problems.contains(QStringLiteral("rsSame")));
}
