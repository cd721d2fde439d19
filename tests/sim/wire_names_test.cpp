/*
 * wire_names_test.cpp - the names zel-trace and zel-terminal give the
 * daemons' codes: every table row by its own name, nothing for a code
 * outside the tables and one label for it that every printer uses, and
 * the UI and PICC codes never read with the other daemon's table.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "PICC.h"
#include "PICCD.h"
#include "UI.h"
#include "UID.h"
#include "WireNames.h"

namespace zel {
namespace {

TEST(WireNames, CommandsAndAnswersAreNamedByTheirTableAndOnlyThere)
{
    struct Case {
        Daemon daemon;
        std::int32_t code;
        const char *command;  /* null: no command has this code */
        std::int32_t answer;  /* its expected answer, 0 for none */
        const char *answered; /* the name of the answer with this code, or null */
    };
    const Case cases[] = {
        {Daemon::Ui, 1, "UID_CMD_TYPE_SIGNATURE_CAPTURE", UID_RSP_TYPE_OFFSET + 1, nullptr},
        {Daemon::Ui, 50, "UID_CMD_TYPE_SET_BACKGROUND", UID_RSP_TYPE_OFFSET + 50, nullptr},
        {Daemon::Ui, UID_RSP_TYPE_OFFSET + 1, nullptr, 0, "UID_RSP_TYPE_SIGNATURE_CAPTURE"},
        {Daemon::Ui, UID_RSP_TYPE_OFFSET + 50, nullptr, 0, "UID_RSP_TYPE_SET_BACKGROUND"},
        {Daemon::Ui, 0, nullptr, 0, nullptr},
        {Daemon::Ui, UID_CMD_TYPE_MAX, nullptr, 0, nullptr},
        {Daemon::Ui, UID_RSP_TYPE_OFFSET, nullptr, 0, nullptr},
        {Daemon::Ui, UID_RSP_TYPE_MAX, nullptr, 0, nullptr},
        {Daemon::Ui, -1, nullptr, 0, nullptr},
        /* PICC answers are listed, not computed: the last two stand swapped. */
        {Daemon::Picc, 1, "PICCD_CMD_SET_SERVER_MODE", 0x10001, nullptr},
        {Daemon::Picc, 35, "PICCD_CMD_GET_AMP_VALUE", 0x10024, nullptr},
        {Daemon::Picc, 36, "PICCD_CMD_SET_RFPOWERCTRLINHIBITFLAG", 0x10023, nullptr},
        {Daemon::Picc, 0x10023, nullptr, 0, "PICCD_RSP_SET_RFPOWERCTRLINHIBITFLAG"},
        {Daemon::Picc, 0x10024, nullptr, 0, "PICCD_RSP_GET_AMP_VALUE"},
        {Daemon::Picc, 0, nullptr, 0, nullptr},
        {Daemon::Picc, PICCD_CMD_MAX, nullptr, 0, nullptr},
        {Daemon::Picc, PICCD_RSP_MAX, nullptr, 0, nullptr},
        {Daemon::Picc, UID_RSP_TYPE_OFFSET + 1, nullptr, 0, nullptr},
        {Daemon::Picc, -1, nullptr, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.daemon == Daemon::Ui ? "ui " : "picc ") << std::hex << c.code);
        const char *command = commandName(c.daemon, c.code);
        const char *answered = answerName(c.daemon, c.code);
        if (c.command)
            EXPECT_STREQ(command, c.command);
        else
            EXPECT_EQ(command, nullptr);
        if (c.answered)
            EXPECT_STREQ(answered, c.answered);
        else
            EXPECT_EQ(answered, nullptr);
        EXPECT_EQ(expectedAnswer(c.daemon, c.code), c.answer);
        char command0x[32], answer0x[32];
        snprintf(command0x, sizeof command0x, "command 0x%x", static_cast<unsigned>(c.code));
        snprintf(answer0x, sizeof answer0x, "answer 0x%x", static_cast<unsigned>(c.code));
        EXPECT_EQ(commandLabel(c.daemon, c.code), c.command ? c.command : command0x);
        EXPECT_EQ(answerLabel(c.daemon, c.code), c.answered ? c.answered : answer0x);
    }
}

TEST(WireNames, StatusesAndEventsAreTheLibraryTextsOfTheirOwnDaemon)
{
    EXPECT_STREQ(statusName(Daemon::Ui, 10), UI_StatusString(10));
    EXPECT_STREQ(statusName(Daemon::Picc, 10), PICC_Status_String(10));
    EXPECT_STRNE(statusName(Daemon::Ui, 10), statusName(Daemon::Picc, 10));
    EXPECT_STREQ(eventName(Daemon::Ui, EVENT_UI_TYPE_BUTTON), UI_EventString(EVENT_UI_TYPE_BUTTON));
    EXPECT_STREQ(eventName(Daemon::Picc, EVENT_PICC_POLL_COMPLETE), "EVENT_PICC_POLL_COMPLETE");
}

} // namespace
} // namespace zel
