/*
 * Checks the help map, which reads a deflated key file of topic numbers, and the helper that turns
 * a help file path and topic number into a URL. The first test loads the map from a temporary
 * program folder and asks for form and control topics, with and without a name prefix.
 */
#include "foundation/help_map.h"
#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace ov::foundation;
using ov::test::TempProgramFolder;

TEST(HelpMap, TopicsOfWindowsAndControls)
{
    TempProgramFolder home;
    // A map built on a path with no file behind it reports Exists as false.
    THelpMap missing(home.File(QStringLiteral("ovctm_hfm")));
    EXPECT_FALSE(missing.Exists());

    THelpMap map(home.Write(QStringLiteral("ovctm_hfm"), Deflate("[Help]\r\n"
                                                                 "Form_Settings_F1=100\r\n"
                                                                 "Form_Settings_Edit_URL_F1=101\r\n"
                                                                 "Form_Settings_Edit_URL_Popup=201\r\n"
                                                                 "Form_Settings_Button_Go_F1=-3\r\n"
                                                                 "X_Form_Settings_F1=7\r\n")));
    ASSERT_TRUE(map.Exists());
    map.Load();
    EXPECT_EQ(map.FormTopic({}, QStringLiteral("Form_Settings")), 100);
    EXPECT_EQ(map.FormTopic(QStringLiteral("X_"), QStringLiteral("Form_Settings")), 7);
    const THelpTopics url =
        map.ControlTopics({}, QStringLiteral("Form_Settings"), QStringLiteral("Edit_URL"));
    EXPECT_EQ(url.F1, 101);
    EXPECT_EQ(url.Popup, 201);
    // The entry holds a negative number and the expected F1 topic is zero, so a negative value
    // counts as no topic.
    EXPECT_EQ(map.ControlTopics({}, QStringLiteral("Form_Settings"), QStringLiteral("Button_Go")).F1, 0);
    // A form with no entries gives zero for both topics instead of failing.
    EXPECT_EQ(map.ControlTopics({}, QStringLiteral("Form_Other"), QStringLiteral("Edit_URL")).Popup, 0);
}

TEST(HelpMap, TopicAddresses)
{
    EXPECT_EQ(HelpTopicUrl(QStringLiteral("/opt/ovctm/ovctm.de.html"), 42).toString(),
              QStringLiteral("file:///opt/ovctm/ovctm.de.html#topic-42"));
    // Topic zero gives a plain file URL with no fragment, while 42 adds "#topic-42".
    EXPECT_FALSE(HelpTopicUrl(QStringLiteral("/opt/ovctm/ovctm.html"), 0).hasFragment());
}
