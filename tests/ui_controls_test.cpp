/*
 * ui_controls_test.cpp - the label limits of buttons and radio buttons.
 *
 * Captions, group names and labels come back in 32-byte event fields, so
 * 31 characters is the most the library lets through. A radio button
 * clears the caller's id before it judges its texts; a button leaves it.
 */
#include "ui_exchange_fixture.h"

namespace zel::test {
namespace {

Rectangle gArea{0, 10, 10, 80, 30, {0, 0}};

struct LabelCase {
    const char *name;
    bool radio;          /* else a button, which has no group */
    std::size_t group;   /* characters */
    std::size_t text;
    const char *line;    /* the refusal, or nullptr: sent */
};

const LabelCase kLabels[] = {
    {"caption of 31", false, 0, 31, nullptr},
    {"caption of 32", false, 0, 32, "UI_DisplayButton: Display text length exceeded maximum length of 31"},
    {"group and text of 31", true, 31, 31, nullptr},
    {"group of 32", true, 32, 1, "Radio button group length exceeded maximum length of 31"},
    {"group and text of 32: the group is judged first", true, 32, 32,
     "Radio button group length exceeded maximum length of 31"},
    {"text of 32", true, 31, 32, "Radio button text length exceeded maximum length of 31"},
};

using Labels = UiClientTest;

TEST_F(Labels, HoldAtMost31CharactersAndARefusedRadioButtonLeavesIdZero)
{
    for (const LabelCase &c : kLabels) {
        SCOPED_TRACE(c.name);
        log.clear();
        std::size_t before = daemon.commandCount();
        std::string group(c.group, 'g');
        std::string text(c.text, 't');
        UInt32 id = 77;
        if (!c.line)
            daemon.script(Reply::ok(bytesOf(UInt32{5})));

        Status s = c.radio ? UI_RadioButton(ui, &id, &gArea, group.data(), text.data(), 1, 2, 0, 0)
                           : UI_DisplayButton(ui, &id, 0, &gArea, text.data(), 1, 2, 0);

        if (c.line) {
            EXPECT_EQ(s, UI_STATUS_BAD_ARGUMENT);
            EXPECT_EQ(id, c.radio ? 0u : 77u);
            EXPECT_SYSLOG(log, LOG_ERR, c.line);
            EXPECT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(daemon.commandCount(), before);
            continue;
        }
        EXPECT_EQ(s, 0u);
        EXPECT_EQ(id, 5u);
        EXPECT_NO_LOG(log);
        ASSERT_EQ(daemon.commandCount(), before + 1);
        UID_CmdMsg cmd = sentCommand(before);
        if (c.radio) {
            EXPECT_EQ(std::string(cmd.cmd.radioButton.groupName, 32), group + '\0');
            EXPECT_EQ(std::string(cmd.cmd.radioButton.text, 32), text + '\0');
        } else {
            EXPECT_EQ(std::string(cmd.cmd.displayText.text), text);
        }
    }
}

} // namespace
} // namespace zel::test
