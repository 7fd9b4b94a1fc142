// The main window's rules that need no window.

#include "engine/ui/main_rules.h"
#include "engine/ui/single_instance.h"
#include "engine/ui/tray_hint.h"
#include "tests/support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace ov::engine::ui;

namespace {

// Each row calls EnablingFor with the third argument true and compares every flag; the two Running
// rows differ only in Configure and Selector, which a silent run leaves on, and Startup enables
// only Exit and FindText.
TEST(MainRules, EnablingByState)
{
    // One expected row; Menus stands for the Transformer, Options, Tools and Help menus together,
    // which the table treats as one switch.
    struct Case
    {
        TWindowState State;
        bool Silent;
        bool Go, Stop, Exit, Configure, Selector, FileMenu, FindText, Menus;
    };
    const Case cases[] = {
        {TWindowState::Idle, false, true, false, true, true, true, true, true, true},
        {TWindowState::Running, false, false, true, false, false, false, true, false, false},
        {TWindowState::Running, true, false, true, false, true, true, true, false, false},
        {TWindowState::Startup, false, false, false, true, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        // Both Running rows trace the same state number, so a failure there is told apart by the
        // Silent column only.
        SCOPED_TRACE(int(c.State));
        const TCommandEnabling e = EnablingFor(c.State, c.Silent, true);
        EXPECT_EQ(e.Go, c.Go);
        // Watch, DateControls and Downloads are expected to match Go in every row, so the table
        // gives them no column of their own.
        EXPECT_EQ(e.Watch, c.Go);
        EXPECT_EQ(e.DateControls, c.Go);
        EXPECT_EQ(e.Downloads, c.Go);
        EXPECT_EQ(e.Stop, c.Stop);
        EXPECT_EQ(e.Exit, c.Exit);
        EXPECT_EQ(e.Configure, c.Configure);
        EXPECT_EQ(e.Selector, c.Selector);
        EXPECT_EQ(e.FileMenu, c.FileMenu);
        EXPECT_EQ(e.FindText, c.FindText);
        for (bool menu : {e.TransformerMenu, e.OptionsMenu, e.ToolsMenu, e.HelpMenu})
            EXPECT_EQ(menu, c.Menus);
        // LogsMenu is on in every row, whatever the state, because each call passes true as the
        // third argument.
        EXPECT_TRUE(e.LogsMenu);
    }
    // Only the third argument turns LogsMenu off, even in Idle where every other command is on.
    EXPECT_FALSE(EnablingFor(TWindowState::Idle, false, false).LogsMenu);
}

// Builds the lines "1" to "count"; a count of zero or less gives an empty list.
QStringList Numbered(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines.append(QString::number(i));
    return lines;
}

// Trimming starts only above 400 lines: 401 lines lose the first 300 and gain one "......" marker,
// so 401 - 300 + 1 = 102 lines remain, with "301" right after the marker; with false the result is
// empty even for 10 lines.
TEST(MainRules, TrimmedNotes)
{
    EXPECT_EQ(TrimmedNotes(Numbered(400), true), Numbered(400));
    const QStringList trimmed = TrimmedNotes(Numbered(401), true);
    ASSERT_EQ(trimmed.size(), 102);
    EXPECT_EQ(trimmed[0], QStringLiteral("......"));
    EXPECT_EQ(trimmed[1], QStringLiteral("301"));
    EXPECT_EQ(trimmed.last(), QStringLiteral("401"));
    EXPECT_TRUE(TrimmedNotes(Numbered(10), false).isEmpty());
}

// KeepDatesInOrder changes one of its reference arguments and returns true when it did: with true
// the end is raised to the begin, with false the begin is lowered to the end.
TEST(MainRules, DatesStayInOrder)
{
    QDate begin(2024, 3, 10);
    QDate end(2024, 3, 5);
    EXPECT_TRUE(KeepDatesInOrder(begin, end, true));
    EXPECT_EQ(end, QDate(2024, 3, 10));
    begin = QDate(2024, 3, 10);
    end = QDate(2024, 3, 5);
    EXPECT_TRUE(KeepDatesInOrder(begin, end, false));
    EXPECT_EQ(begin, QDate(2024, 3, 5));
    // Both dates are now 5 March, already in order, so nothing changes and the result is false.
    EXPECT_FALSE(KeepDatesInOrder(begin, end, true));
    // Index 0 gives the first of the given month (17 March becomes 1 March); index 1 gives the
    // given date itself.
    EXPECT_EQ(DefaultBeginDate(0, QDate(2024, 3, 17)), QDate(2024, 3, 1));
    EXPECT_EQ(DefaultBeginDate(1, QDate(2024, 3, 17)), QDate(2024, 3, 17));
}

// The switch counts only when it is the sole argument, in any letter case; an extra argument or an
// empty list is not a startup command line.
TEST(MainRules, StartupSwitch)
{
    EXPECT_TRUE(IsStartupCommandLine({QStringLiteral("/STARTUP")}));
    EXPECT_TRUE(IsStartupCommandLine({QStringLiteral("/startup")}));
    EXPECT_FALSE(IsStartupCommandLine({QStringLiteral("/STARTUP"), QStringLiteral("/VIEW_CONFIG")}));
    EXPECT_FALSE(IsStartupCommandLine({}));
}

// The hint is the display name, a blank line, then Type and Version lines; a "Bidirectional QC"
// line is added only once BDMode is set.
TEST(MainRules, SelectorHint)
{
    ov::transformer::TConduitRec rec;
    rec.DisplayName = QStringLiteral("Chem A");
    rec.Title = QStringLiteral("ASTM");
    rec.Version = QStringLiteral("2.1");
    EXPECT_EQ(SelectorHint(rec), QStringLiteral("Chem A\n\nType: ASTM\nVersion: 2.1"));
    rec.BDMode = QStringLiteral("Query");
    EXPECT_EQ(SelectorHint(rec),
              QStringLiteral("Chem A\n\nType: ASTM\nVersion: 2.1\nBidirectional QC: Query"));
    // "g1" counts as able to migrate and "N" does not.
    rec.CanMigrate = QStringLiteral("g1");
    EXPECT_TRUE(CanMigrate(rec));
    rec.CanMigrate = QStringLiteral("N");
    EXPECT_FALSE(CanMigrate(rec));
}

TEST(MainRules, ReferenceGuideFile)
{
    // Each step writes one more file into the same folder, so each call below sees every file
    // written before it.
    ov::test::TempProgramFolder home;
    EXPECT_TRUE(ReferenceGuideFile(home.Path(), {}, QStringLiteral("de")).isEmpty());
    const QString plain = home.Write(QStringLiteral("LumilinkRefGuide.pdf"), "%PDF");
    EXPECT_EQ(ReferenceGuideFile(home.Path(), {}, QStringLiteral("de")), plain);
    const QString german = home.Write(QStringLiteral("LumilinkRefGuide.de.pdf"), "%PDF");
    // For the language "de" the language file is chosen over the plain guide as soon as both
    // exist.
    EXPECT_EQ(ReferenceGuideFile(home.Path(), {}, QStringLiteral("de")), german);
    const QString own = home.Write(QStringLiteral("Guide.pdf"), "%PDF");
    // A named guide inside the folder wins over both the language file and the plain guide.
    EXPECT_EQ(ReferenceGuideFile(home.Path(), QStringLiteral("Guide.pdf"), QStringLiteral("de")), own);
    // A language file cannot point outside the program folder.
    EXPECT_EQ(ReferenceGuideFile(home.Path(), QStringLiteral("../etc/passwd"), QStringLiteral("de")), german);
}

TEST(MainRules, HintPlacement)
{
    // The screen is 1000 by 800; the work area passed as the last argument tells how much of the
    // bottom a taskbar takes.
    const QRect screen(0, 0, 1000, 800);
    // A 40-pixel taskbar at the bottom: the hint stands on it, at the cursor, kept on screen.
    EXPECT_EQ(THintWindow::Placement({300, 790}, {200, 60}, screen, QRect(0, 0, 1000, 760)),
              QPoint(300, 700));
    // The cursor x of 950 plus the width of 200 would reach 1150, past the right edge of 1000, so
    // x is pulled back to 1000 - 200 = 800; y stays 800 - 40 - 60 = 700, and the cursor's y of 790
    // plays no part.
    EXPECT_EQ(THintWindow::Placement({950, 790}, {200, 60}, screen, QRect(0, 0, 1000, 760)),
              QPoint(800, 700));
    // No taskbar known: 30 pixels; a huge one: at most 60.
    EXPECT_EQ(THintWindow::Placement({10, 5}, {200, 60}, screen, screen), QPoint(10, 710));
    // With a work area equal to the screen, 30 is assumed: 800 - 30 - 60 = 710; a work area of 600
    // leaves 200, capped at 60: 800 - 60 - 60 = 680.
    EXPECT_EQ(THintWindow::Placement({10, 5}, {200, 60}, screen, QRect(0, 0, 1000, 600)), QPoint(10, 680));
}

// The server name comes from the program folder, so two folders get different names, and a
// trailing slash does not change it.
TEST(MainRules, HandoverNamesFollowTheProgramFolder)
{
    ov::test::TempProgramFolder a;
    ov::test::TempProgramFolder b;
    EXPECT_NE(TSingleInstance::ServerNameFor(a.Path()), TSingleInstance::ServerNameFor(b.Path()));
    EXPECT_EQ(TSingleInstance::ServerNameFor(a.Path()),
              TSingleInstance::ServerNameFor(a.Path() + QStringLiteral("/")));
}

// The program folder does not exist, so the lock file cannot be made in it; the first instance
// must still succeed with a lock elsewhere, and a second one for the same folder must still be
// refused.
TEST(MainRules, UnwritableProgramFolderStillHasOneInstance)
{
    ov::test::TempProgramFolder home;
    const QString missing = home.Path() + QStringLiteral("/not/there");
    TSingleInstance first(missing);
    ASSERT_TRUE(first.TryBecomeFirst());
    EXPECT_FALSE(first.LockPath().startsWith(missing));
    TSingleInstance second(missing);
    EXPECT_FALSE(second.TryBecomeFirst());
}

} // namespace
