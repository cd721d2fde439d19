/*
 * hex_test.cpp - the one rule for hexadecimal byte strings that the card
 * file, the simulators' control channels and the tools share: two digits
 * a byte, blanks, tabs and colons between bytes and never inside one.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "Hex.h"

namespace zel::common {
namespace {

TEST(Hex, ABytesDigitsGoTogetherAndSeparatorsStandBetweenBytes)
{
    struct Case {
        const char *text;
        std::vector<std::uint8_t> bytes; /* when taken */
        const char *fault;               /* "" when taken */
    };
    const Case cases[] = {
        {"", {}, ""},
        {"0aFf", {0x0A, 0xFF}, ""},
        {"0A 1B:2c\t3D", {0x0A, 0x1B, 0x2C, 0x3D}, ""},
        {"  0A  ", {0x0A}, ""},
        {"A B", {}, "a blank or colon inside a byte, after character 1: a byte's two digits go together"},
        {"0A1:B", {}, "a blank or colon inside a byte, after character 3: a byte's two digits go together"},
        {"0A\t1B 2 C", {}, "a blank or colon inside a byte, after character 5: a byte's two digits go together"},
        {"01F", {}, "an odd number of hexadecimal digits (3): a byte is two"},
        {"01F ", {}, "an odd number of hexadecimal digits (3): a byte is two"},
        {"01G2", {}, "'G' is not a hexadecimal digit"},
        {"0x1F", {}, "'x' is not a hexadecimal digit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::uint8_t> bytes{0x99};
        bool taken = *c.fault == '\0';
        EXPECT_EQ(parseHex(c.text, bytes), taken);
        if (taken) {
            EXPECT_EQ(bytes, c.bytes);
        }
        EXPECT_EQ(hexFault(c.text), c.fault);
    }
}

TEST(Hex, PatternsKeepTheirOwnSymbolsUnderTheSameRule)
{
    std::string packed, why;
    ASSERT_TRUE(withoutSeparators("00 A4 ?? * ", packed, why));
    EXPECT_EQ(packed, "00A4??*");
    EXPECT_FALSE(withoutSeparators("00 A 4", packed, why));
    EXPECT_EQ(why, "a blank or colon inside a byte, after character 3: a byte's two digits go together");
}

} // namespace
} // namespace zel::common
