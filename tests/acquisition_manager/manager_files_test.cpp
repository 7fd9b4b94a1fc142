// The files of the Data Acquisition Manager: the transmission-mode description file (the shipped
// one and malformed lines), Load Defaults from the template file and the log viewer's rendering.

#include "acquisition_manager/load_defaults.h"
#include "acquisition_manager/log_view.h"
#include "acquisition_manager/transmission_modes.h"
#include "tests/support/test_support.h"

#include <QDir>

#include <gtest/gtest.h>

namespace ov::acquisition_manager {
namespace {

TEST(ModeFile, ShippedFileDescribesThePollingMode)
{
    // The shipped resource file, read with English texts.
    const TModeFile file =
        ReadModeFile(QStringLiteral(OV_SOURCE_DIR "/resources/ovdamgrsvc_ini"), QStringLiteral("en"));
    // The file describes exactly one mode.
    ASSERT_EQ(file.Modes.size(), 1);
    const TTransmissionMode& mode = file.Modes[0];
    // The list has 4 entries: three come before the file's modes, and the file's modes start at
    // index 3, as mid(3) in the next test shows.
    EXPECT_EQ(file.BlockModeList().size(), 4);
    // A non-raw choice at list index 3, the file's first mode, maps to the polling blocking mode,
    // and ModeAt(3) points at that same entry of Modes.
    EXPECT_EQ(devices::BlockingModeForChoice({false, 3}), devices::kModePolling);
    EXPECT_EQ(file.ModeAt(3), &mode);
    // No restriction line for this mode, so no type or version limits.
    EXPECT_FALSE(mode.Restriction.has_value());
    EXPECT_EQ(mode.Caption, QStringLiteral("Polling (instrument queried for results)"));
    EXPECT_EQ(file.ControlKeys(),
              (QStringList{QStringLiteral("EOLChars"), QStringLiteral("QueryQCOnly"),
                           QStringLiteral("InstIdentifierIndex"), QStringLiteral("QueryInterval")}));
    // A new device gets the service's own defaults.
    const QList<devices::DevCfgValue> values = ModeSettingsOf(mode, nullptr, {});
    ASSERT_EQ(values.size(), 4);
    EXPECT_EQ(values[0].Text, QStringLiteral("0"));
    EXPECT_EQ(values[0].Type, devices::DevCfgKeyType::Integer);
    EXPECT_EQ(values[1].Text, QStringLiteral("1"));
    EXPECT_EQ(values[1].Type, devices::DevCfgKeyType::Boolean);
    EXPECT_EQ(values[2].Text, QStringLiteral("1"));
    EXPECT_EQ(values[3].Text, QStringLiteral("1"));
    EXPECT_EQ(values[3].Type, devices::DevCfgKeyType::Integer);
    EXPECT_EQ(file.AdjustTop, 16);
}

// Each mode line is split on "|": control;width;style, then key, then label;label
// position;no-wrap, check caption, items or a min;max range, and default. Lines are kept only if
// the control is known, the fields are complete, the key is set, the restriction lists are of
// equal length and the range is not empty.
TEST(ModeFile, ReadsControlsRestrictionsLanguageAndSkipsMalformedLines)
{
    test::TempProgramFolder home;
    const QString path = home.Write(QStringLiteral("ovdamgrsvc_ini"),
                                    "[TransmissionMode]\r\n"
                                    "Second=Edit;120;Password|Secret|Password;T;N|||x|7\r\n"
                                    "First=ComboBox;0;DropDown|Port|Port;R;|Unused|a;b;c|b|0\r\n"
                                    "Second=TransformerType|ABC;DEF|2.1;3.0\r\n"
                                    "First=SpinEdit;0;|Count|Count;;||5;9|12|0\r\n"
                                    "First=Gauge;0;|Key|Label;;||||0\r\n"        // unknown control
                                    "First=Edit;0;|Key|Label\r\n"                // too few fields
                                    "First=Edit;0;||Label;;||||0\r\n"            // no key
                                    "Third=TransformerType|ABC;DEF|2.1\r\n"      // unequal lists
                                    "First=SpinEdit;0;|Bad|Label;;||9;5|0|0\r\n" // empty range
                                    "First=CheckBox;0;|Flag||Tick me||Y|0\r\n"
                                    "[Adjust]\r\nAdjustWidth=20\r\n"
                                    "[de]\r\nFirst=Erste\r\nTick me=Ankreuzen\r\nb=B\r\n");
    // Language "de" makes the [de] section translate mode names, check captions and items.
    const TModeFile file = ReadModeFile(path, QStringLiteral("de"));
    // "Third" has only an unequal restriction line, so it yields no mode. Modes come in the order
    // of first appearance: Second, then First.
    ASSERT_EQ(file.Modes.size(), 2);
    // "First" is translated to "Erste"; "Second" has no translation and stays.
    EXPECT_EQ(file.BlockModeList().mid(3), (QStringList{QStringLiteral("Second"), QStringLiteral("Erste")}));
    const TTransmissionMode& second = file.Modes[0];
    ASSERT_TRUE(second.Restriction.has_value());
    // The TransformerType line pairs types with minimum versions by position: ABC–2.1 and DEF–3.0.
    EXPECT_EQ(second.Restriction->Types, (QStringList{QStringLiteral("ABC"), QStringLiteral("DEF")}));
    EXPECT_EQ(second.Restriction->MinimumVersions,
              (QStringList{QStringLiteral("2.1"), QStringLiteral("3.0")}));
    // Only the Edit line is a control; the TransformerType line gives the restriction, not a
    // control.
    ASSERT_EQ(second.Controls.size(), 1);
    EXPECT_TRUE(second.Controls[0].Password());
    EXPECT_EQ(second.Controls[0].Width, 120);
    EXPECT_EQ(second.Controls[0].LabelPosition, QStringLiteral("T"));
    EXPECT_TRUE(second.Controls[0].LabelNoWrap);
    const TTransmissionMode& first = file.Modes[1];
    // Of seven "First" lines, the ComboBox, SpinEdit and CheckBox survive; the other four are
    // malformed.
    ASSERT_EQ(first.Controls.size(), 3);
    EXPECT_TRUE(first.Controls[0].Editable());
    // Item "b" is translated through [de] to "B".
    EXPECT_EQ(first.Controls[0].Items,
              (QStringList{QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("c")}));
    EXPECT_EQ(first.Controls[0].ValueType(), devices::DevCfgKeyType::Text);
    EXPECT_EQ(first.Controls[1].Minimum, 5);
    EXPECT_EQ(first.Controls[1].DefaultValue(), QStringLiteral("9")); // 12 brought into 5..9
    EXPECT_EQ(first.Controls[1].ValueFor(QStringLiteral("6")), QStringLiteral("6"));
    // Stored values are also brought into the range: 60 becomes 9, while 6 passes through.
    EXPECT_EQ(first.Controls[1].ValueFor(QStringLiteral("60")), QStringLiteral("9"));
    EXPECT_EQ(first.Controls[2].CheckCaption, QStringLiteral("Ankreuzen"));
    // A "Y" default reads as "1".
    EXPECT_EQ(first.Controls[2].DefaultValue(), QStringLiteral("1"));
    EXPECT_EQ(file.AdjustWidth, 20);
    // The file sets no AdjustHeight, so 6 is the reader's own value.
    EXPECT_EQ(file.AdjustHeight, 6);

    // A missing file gives an empty list rather than an error.
    EXPECT_TRUE(ReadModeFile(home.File(QStringLiteral("missing")), QStringLiteral("en")).Modes.isEmpty());
}

TEST(LoadDefaults, CopiesTheCommunicationKeysOfTheSection)
{
    test::TempProgramFolder home;
    // The template without a language suffix, used as the fallback.
    home.Write(QStringLiteral("default_DevCfg"), "[Plain]\r\nBlockingMode=0\r\n");
    const QString path =
        home.Write(QStringLiteral("default_DevCfg_de"),
                   "[Raw analyser]\r\nBlockingMode=0\r\nRawTimeout=3\r\nEndMessageChars=<CR><LF>\r\n"
                   "MinMessageSize=20\r\nDeviceName=Not copied\r\n"
                   "[Polling]\r\nBlockingMode=4\r\nBidirectional=1\r\nCheckSumAlgorithm=1\r\n"
                   "QueryInterval=3\r\nUseQCCondition=1\r\nQCConditionSummary=A\r\n"
                   "QCConditionA=1;PATTERN;C;1;0;0;Q\r\nQCCondition=x\r\n");
    // The language-suffixed template wins where it exists; for "fr" there is none, so the plain
    // one is used.
    EXPECT_EQ(DefaultDevCfgPath(home.Path(), QStringLiteral("de")), path);
    EXPECT_EQ(DefaultDevCfgPath(home.Path(), QStringLiteral("fr")),
              home.File(QStringLiteral("default_DevCfg")));
    // Section names in file order.
    EXPECT_EQ(DefaultDevCfgSections(path),
              (QStringList{QStringLiteral("Raw analyser"), QStringLiteral("Polling")}));

    const TModeFile modes = ReadModeFile(QStringLiteral(OV_SOURCE_DIR "/resources/ovdamgrsvc_ini"), {});
    devices::DeviceEditState state;
    // A value set beforehand, to show that DeviceName in the section is not copied.
    state.DeviceName = QStringLiteral("Kept");
    ASSERT_TRUE(LoadDefaultsInto(state, path, QStringLiteral("Raw analyser"), modes));
    // BlockingMode=0 selects raw mode, and each present raw key turns its "On" flag on along with
    // its value.
    EXPECT_TRUE(state.Mode.Raw);
    EXPECT_TRUE(state.RawTimeoutOn);
    EXPECT_EQ(state.RawTimeout, 3);
    EXPECT_TRUE(state.RawEndCharsOn);
    EXPECT_EQ(state.RawEndChars, QStringLiteral("<CR><LF>"));
    EXPECT_TRUE(state.MinMessageSizeOn);
    EXPECT_EQ(state.MinMessageSize, 20);
    EXPECT_EQ(state.DeviceName, QStringLiteral("Kept"));

    // Loading another section onto the same state: BlockingMode=4 maps to the polling choice, and
    // CheckSumAlgorithm=1 both enables checksum checking and sets the algorithm.
    ASSERT_TRUE(LoadDefaultsInto(state, path, QStringLiteral("Polling"), modes));
    EXPECT_EQ(devices::BlockingModeForChoice(state.Mode), devices::kModePolling);
    EXPECT_TRUE(state.Bidirectional);
    EXPECT_TRUE(state.VerifyChecksum);
    EXPECT_EQ(state.ChecksumAlgorithm, 1);
    EXPECT_EQ(state.QCConditionSummary, QStringLiteral("A"));
    // Only QCConditionA counts as a condition line; the plain QCCondition key does not.
    EXPECT_EQ(state.QCConditionLines.size(), 1);
    // Of the mode's control keys only QueryInterval is in the section, so it is the only mode
    // setting.
    ASSERT_EQ(state.ModeSettings.size(), 1);
    EXPECT_EQ(state.ModeSettings[0].Key, QStringLiteral("QueryInterval"));
    EXPECT_EQ(state.ModeSettings[0].Text, QStringLiteral("3"));
    // An unknown section reports failure.
    EXPECT_FALSE(LoadDefaultsInto(state, path, QStringLiteral("Missing"), modes));
}

TEST(LogView, RendersKeysParametersAndTrafficAndListsFiles)
{
    const struct
    {
        const char* Line;
        const char* Shown;
    } cases[] = {
        {"10:11:12.013;rsDeviceInPortConnectedSuccessfully;Analyser 1",
         "10:11:12.013 Analyser 1: the In port is connected."},
        {"10:11:12.013;rsUnknownKey;a;b", "10:11:12.013 rsUnknownKey"},
        {"10:11:12.013;[RCV]: <STX>1H|", "10:11:12.013 [RCV]: <STX>1H|"},
        {"no time here", "no time here"},
    };
    // Per the cases, a known key is turned into text with its parameter, while an unknown key is
    // shown bare with its parameters dropped. Traffic lines are kept after the time, and a line
    // without a time is shown as it is.
    for (const auto& c : cases)
        EXPECT_EQ(RenderLogLine(QString::fromUtf8(c.Line)), QString::fromUtf8(c.Shown)) << c.Line;

    const QDate today(2026, 12, 14);
    // The name matches when it holds the date as yyyyMMdd before ".log", with or without a prefix.
    EXPECT_TRUE(IsTodaysLogFile(QStringLiteral("20261214.log"), today));
    EXPECT_TRUE(IsTodaysLogFile(QStringLiteral("Dev_20261214.log"), today));
    EXPECT_FALSE(IsTodaysLogFile(QStringLiteral("20261213.log"), today));

    test::TempProgramFolder home;
    home.Write(QStringLiteral("logs/20261213.log"), "x");
    home.Write(QStringLiteral("logs/20261214.log"), "10:11:12.013;rsUnknownKey\r\n[SND]: <ACK>\r\n");
    home.Write(QStringLiteral("logs/notes.txt"), "x");
    // Only ".log" files are listed, in descending name order; notes.txt is left out.
    EXPECT_EQ(LogFiles(home.File(QStringLiteral("logs"))),
              (QStringList{QStringLiteral("20261214.log"), QStringLiteral("20261213.log")}));
    // With 1 only the second line is returned, and traffic lines come out unchanged.
    EXPECT_EQ(RenderLogFile(home.File(QStringLiteral("logs/20261214.log")), 1),
              QStringList{QStringLiteral("[SND]: <ACK>")});

    home.Write(QStringLiteral("captures/Dev_1.txt"), "x");
    home.Write(QStringLiteral("captures/.Dev_2.txt.part"), "x"); // still being committed
    // Captures whose name starts with "." are left out.
    EXPECT_EQ(CapturedFiles(home.File(QStringLiteral("captures"))), QStringList{QStringLiteral("Dev_1.txt")});
}

} // namespace
} // namespace ov::acquisition_manager
