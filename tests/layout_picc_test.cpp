/*
 * layout_picc_test.cpp - facts of the PICC message codes that the record
 * layout checks in the headers do not cover: how each response code is tied
 * to its command, and that no code is given twice or skipped.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "PICC.h"
#include "PICCD.h"

namespace {

// Pins the PICC command, response, status and event codes to fixed numbers, so that a renumbered
// or dropped code fails a test. One table of command and response pairs feeds two of the tests:
// one checks the constant distance between the two codes of a pair, the other that both sets of
// codes fill their ranges. The two pairs that break the distance rule are left out of the first
// and checked against literal values in a test of their own. The last test does without the table
// and takes a code's position in an array as its expected offset.
struct CodePair {
    const char *name;
    int32_t cmd;
    int32_t rsp;
};

// The name is both turned into a string and pasted into the two constants, so an entry cannot mix
// two commands: PAIR(RF_RESET) gives "RF_RESET", PICCD_CMD_RF_RESET and PICCD_RSP_RF_RESET.
#define PAIR(NAME) {#NAME, PICCD_CMD_##NAME, PICCD_RSP_##NAME}

/* Every command with the response of the same name, in command order. */
const CodePair kPairs[] = {
    PAIR(SET_SERVER_MODE),          PAIR(START_POLLING),
    PAIR(STOP_POLLING),             PAIR(GET_POLL_RESULT),
    PAIR(GET_CURRENT_CARD_INFO),    PAIR(COMMAND_EXCHANGE),
    PAIR(APDU_EXCHANGE),            PAIR(MIFARE_READ),
    PAIR(MIFARE_WRITE),             PAIR(MIFARE_AUTH),
    PAIR(MIFARE_DEBIT),             PAIR(MIFARE_CREDIT),
    PAIR(MIFARE_BACKUP),            PAIR(REMOVE_CARD),
    PAIR(ADD_LISTENER),             PAIR(SET_RC_REGISTERS),
    PAIR(GET_RC_REGISTERS),         PAIR(DEC_RC_REGISTER),
    PAIR(INC_RC_REGISTER),          PAIR(SET_VARIABLE),
    PAIR(GET_VARIABLE),             PAIR(L1_ANALOG),
    PAIR(SET_RF_TIMEOUT),           PAIR(RF_RESET),
    PAIR(SET_PROTOCOL_TYPE),        PAIR(SET_FRAME_TYPE),
    PAIR(GET_RFID_DRIVER_VERSION),  PAIR(SET_DUAL_APP_HANDLING),
    PAIR(SET_CARD_FILTER),          PAIR(GET_RFID_PARAMETER_FILE_INFO),
    PAIR(TYPE_ENABLE_CARD_SIM),     PAIR(TYPE_DISABLE_CARD_SIM),
    PAIR(START_PREPOLLCARD),        PAIR(STOP_PREPOLLCARD),
    PAIR(GET_AMP_VALUE),            PAIR(SET_RFPOWERCTRLINHIBITFLAG),
};

#undef PAIR

// Goes by the command code alone, because the response code is what the tests question.
bool isSwapped(const CodePair &p)
{
    return p.cmd == PICCD_CMD_GET_AMP_VALUE ||
           p.cmd == PICCD_CMD_SET_RFPOWERCTRLINHIBITFLAG;
}

TEST(PiccCodes, EveryResponseButTheLastTwoIsItsCommandPlus0x10000)
{
    for (const CodePair &p : kPairs) {
        if (isSwapped(p))
            continue;
        EXPECT_EQ(p.rsp, p.cmd + 0x10000) << p.name;
    }
}

TEST(PiccCodes, TheLastTwoResponsesStandInTheOppositeOrder)
{
    EXPECT_EQ(PICCD_CMD_GET_AMP_VALUE, 35);
    EXPECT_EQ(PICCD_RSP_GET_AMP_VALUE, 0x10024);
    EXPECT_EQ(PICCD_CMD_SET_RFPOWERCTRLINHIBITFLAG, 36);
    EXPECT_EQ(PICCD_RSP_SET_RFPOWERCTRLINHIBITFLAG, 0x10023);
    /* An operation that computed its expected code would accept the other
     * command's answer: the computed values are each other's codes. */
    EXPECT_EQ(PICCD_CMD_GET_AMP_VALUE + 0x10000, PICCD_RSP_SET_RFPOWERCTRLINHIBITFLAG);
    // 36 + 0x10000 is 0x10024, the response to command 35.
    EXPECT_EQ(PICCD_CMD_SET_RFPOWERCTRLINHIBITFLAG + 0x10000, PICCD_RSP_GET_AMP_VALUE);
}

TEST(PiccCodes, CommandAndResponseCodesFillTheirRangesOnceEach)
{
    std::set<int32_t> cmds;
    std::set<int32_t> rsps;
    for (const CodePair &p : kPairs) {
        EXPECT_TRUE(cmds.insert(p.cmd).second) << p.name << " command given twice";
        EXPECT_TRUE(rsps.insert(p.rsp).second) << p.name << " response given twice";
    }
    // 36 different values between 1 and 36 leave no room for a gap, so the size and the two ends
    // together prove the range full. The size is asserted because the ends of an empty set must
    // not be read.
    ASSERT_EQ(cmds.size(), 36u);
    EXPECT_EQ(*cmds.begin(), 1);
    EXPECT_EQ(*cmds.rbegin(), 36);
    // MAX is one past the last code, here 37; a new command that raises it without an entry in the
    // table fails here.
    EXPECT_EQ(PICCD_CMD_MAX, *cmds.rbegin() + 1);
    ASSERT_EQ(rsps.size(), 36u);
    EXPECT_EQ(*rsps.begin(), 0x10001);
    EXPECT_EQ(*rsps.rbegin(), 0x10024);
    EXPECT_EQ(PICCD_RSP_MAX, *rsps.rbegin() + 1);
}

TEST(PiccCodes, StatusAndEventCodesAreConsecutive)
{
    const Status errs[] = {
        ERR_PICC_CLIENT_CREATE_ERROR,   ERR_PICC_SERVICE_UNAVAILABLE,
        ERR_PICC_BAD_RESPONSE,          ERR_PICC_CMD_CANCELLED,
        ERR_PICC_POLL_TIMEOUT,          ERR_PICC_CARD_NOT_FOUND,
        ERR_PICC_COLLISION,             ERR_PICC_TYPE_NOT_SUPPORTED,
        ERR_PICC_CRC_ERR,               ERR_PICC_PARITY_ERR,
        ERR_PICC_FRAMING_ERR,           ERR_PICC_BIT_COUNT_ERR,
        ERR_PICC_TRANSMISSION_ERR,      ERR_PICC_BYTE_COUNT_ERR,
        ERR_PICC_AUTHENTICATION_FAILED, ERR_PICC_ACCESS_TIMEOUT,
        ERR_PICC_READ_ERR,              ERR_PICC_WRITE_ERR,
        ERR_PICC_NOT_AUTHORIZED,        ERR_PICC_RETURN_CODE_ERR,
        ERR_PICC_VALUE_ERR,             ERR_PICC_KEY_ERR,
        ERR_PICC_FIFO_OVERFLOW,         ERR_PICC_TX_BUFFER_OVERFLOW,
        ERR_PICC_RX_BUFFER_OVERFLOW,    ERR_PICC_DATA_CODING_ERR,
        ERR_PICC_GEN_PROTOCOL_ERR,      ERR_PICC_EXCEEDED_RETRIES,
        ERR_PICC_BLOCK_PROTOCOL_ERR,    ERR_PICC_UNK_COMMAND,
        ERR_PICC_COLLISION_INTERPRETED, ERR_PICC_TIMEOUT_WITH_ERR,
        ERR_PICC_ALREADY_POLLING,       ERR_PICC_ALREADY_PREPOLLING,
        ERR_PICC_CARD_NOT_REMOVED,      ERR_PICC_CODE_END,
    };
    // The order of the array matters: ERR_PICC_CARD_NOT_FOUND, at index 5, must be 0x40005.
    for (size_t i = 0; i < sizeof errs / sizeof errs[0]; ++i)
        EXPECT_EQ(errs[i], 0x40000u + i) << "ERR_PICC_* code at position " << i;
    // Catches a code dropped from both the header and the array, which the loop would accept.
    EXPECT_EQ(ERR_PICC_CODE_END, 0x40023u);

    const UInt32 events[] = {
        EVENT_PICC_POLL_COMPLETE,  EVENT_PICC_CARD_REMOVED,
        EVENT_PICC_POLL_CANCELLED, EVENT_PICC_CARD_DETECTING,
        EVENT_PICC_CARD_DETECTED,  EVENT_PICC_MAX,
    };
    // EVENT_PICC_MAX, at index 5, must be 0x10005. Numbers from 0x10001 up are response codes too,
    // so the value alone does not tell an event from a response.
    for (size_t i = 0; i < sizeof events / sizeof events[0]; ++i)
        EXPECT_EQ(events[i], 0x10000u + i) << "EVENT_PICC_* code at position " << i;
}

} // namespace
