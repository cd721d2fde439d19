/*
 * Layout of the UI flag words and their place in the wire records.
 *
 * Sizes and offsets are checked where the records are declared; what the
 * compiler cannot check there is where a bit-field lands in the word the
 * daemon reads, and which bytes of a message carry it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "UI.h"
#include "UID.h"

namespace {

struct BitCase {
    const char *field;
    unsigned (*wordWithFieldSet)();
    unsigned expectedWord;
};

/* Each case sets one field of a zeroed flag word to all ones. */
const BitCase kBitCases[] = {
    {"listFlags.scrollBarOn", [] { listFlags f{}; f.bits.scrollBarOn = 1; return f.word; }, 0x1u},
    {"listFlags.borderListOn", [] { listFlags f{}; f.bits.borderListOn = 1; return f.word; }, 0x2u},
    {"listFlags.borderScrollOn", [] { listFlags f{}; f.bits.borderScrollOn = 1; return f.word; }, 0x4u},
    {"listFlags.touchSensitiveOn", [] { listFlags f{}; f.bits.touchSensitiveOn = 1; return f.word; }, 0x8u},
    {"listFlags.autoScrollOn", [] { listFlags f{}; f.bits.autoScrollOn = 1; return f.word; }, 0x10u},
    {"listFlags.atScreenYOn", [] { listFlags f{}; f.bits.atScreenYOn = 1; return f.word; }, 0x20u},
    {"listFlags.atScreenXOn", [] { listFlags f{}; f.bits.atScreenXOn = 1; return f.word; }, 0x40u},
    {"listFlags.unused", [] { listFlags f{}; f.bits.unused = 0xFFFFFF; return f.word; }, 0x7FFFFF80u},
    {"listFlags.serialEchoOn", [] { listFlags f{}; f.bits.serialEchoOn = 1; return f.word; }, 0x80000000u},
    {"FieldFlags.borderOn", [] { FieldFlags f{}; f.bits.borderOn = 1; return f.word; }, 0x1u},
    {"FieldFlags.isRightJustified", [] { FieldFlags f{}; f.bits.isRightJustified = 1; return f.word; }, 0x2u},
    {"FieldFlags.scrollOn", [] { FieldFlags f{}; f.bits.scrollOn = 1; return f.word; }, 0x4u},
    {"FieldFlags.unused", [] { FieldFlags f{}; f.bits.unused = 0x1FFFFFFF; return f.word; }, 0xFFFFFFF8u},
    {"PropertyFlags.sensitiveOn", [] { PropertyFlags f{}; f.bits.sensitiveOn = 1; return f.word; }, 0x1u},
    /* The fields stop at bit 15: the upper half of the word is no field's. */
    {"PropertyFlags.unused", [] { PropertyFlags f{}; f.bits.unused = 0x7FFF; return f.word; }, 0xFFFEu},
};

TEST(UiFlagWords, EachFieldOccupiesItsOwnBitsCountedFromTheLeastSignificant)
{
    for (const BitCase &c : kBitCases)
        EXPECT_EQ(c.wordWithFieldSet(), c.expectedWord) << c.field;
}

TEST(UiFlagWords, AWholeWordFromTheCallerReadsBackThroughTheFields)
{
    listFlags list{};
    list.word = 0x80000001u;
    EXPECT_EQ(list.bits.scrollBarOn, 1u);
    EXPECT_EQ(list.bits.serialEchoOn, 1u);
    EXPECT_EQ(list.bits.unused, 0u);
    EXPECT_EQ(list.bits.atScreenXOn, 0u);

    /* An input field's flags with the echo bit added: the echo lands in
     * `unused` and leaves the three named bits as the caller gave them. */
    FieldFlags field{};
    field.word = 0x80000003u;
    EXPECT_EQ(field.bits.borderOn, 1u);
    EXPECT_EQ(field.bits.isRightJustified, 1u);
    EXPECT_EQ(field.bits.scrollOn, 0u);
    EXPECT_EQ(field.bits.unused, 0x10000000u);
}

TEST(UiWireBytes, TheListEchoBitTravelsInTheTopByteOfTheFlagsWord)
{
    /* The daemon reads little-endian words: the echo bit of a list's flags
     * is bit 7 of the last byte of listCreate.displayFlags, message byte
     * 28 + 36 + 3. */
    UID_CmdMsg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.mtype = UID_CMD_TYPE_LIST_CREATE;
    msg.cmd.listCreate.displayFlags.bits.serialEchoOn = 1;
    msg.cmd.listCreate.displayFlags.bits.scrollBarOn = 1;

    unsigned char bytes[UID_CMD_MSG_SIZE];
    std::memcpy(bytes, &msg, sizeof bytes);
    EXPECT_EQ(bytes[0], UID_CMD_TYPE_LIST_CREATE);
    EXPECT_EQ(bytes[28 + 36], 0x01);
    EXPECT_EQ(bytes[28 + 36 + 3], 0x80);
}

TEST(UiWireBytes, ResponseCodesAreTheCommandCodesOffsetInEverySwitch)
{
    /* The codes must work as case labels and in constant expressions. */
    static_assert(UID_RSP_TYPE_MAX == 0x20033);
    static_assert(UID_RSP_TYPE_SET_BACKGROUND - UID_CMD_TYPE_SET_BACKGROUND == 0x20000);
    auto expectedResponse = [](int32_t command) -> int32_t {
        switch (command) {
        case UID_CMD_TYPE_SIGNATURE_CAPTURE: return UID_RSP_TYPE_SIGNATURE_CAPTURE;
        case UID_CMD_TYPE_SET_BACKGROUND: return UID_RSP_TYPE_SET_BACKGROUND;
        default: return -1;
        }
    };
    EXPECT_EQ(expectedResponse(1), 0x20001);
    EXPECT_EQ(expectedResponse(50), 0x20032);
}

} // namespace
