/*
 * ui_lists_test.cpp - how the selected item's tag reaches the caller.
 *
 * The daemon's tag field is 100 bytes and need not hold a terminator; the
 * caller says how many bytes it has. The library must never write at or
 * past tagString[len], and a caller with room for the whole field always
 * gets a terminated text.
 */
#include "ui_exchange_fixture.h"

namespace zel::test {
namespace {

struct TagCase {
    const char *name;
    UInt32 len;
    std::string tag;      /* the daemon's field; zero after it, up to 100 bytes */
    std::string written;  /* the bytes the caller must find from tagString[0] */
};

const std::string k100(100, 'T');

const TagCase kTagCases[] = {
    {"room for the field, tag fills it", 100, k100, std::string(99, 'T') + '\0'},
    {"more room than the field", 200, k100, std::string(99, 'T') + '\0'},
    {"one byte short of the field", 99, k100, std::string(99, 'T')},
    {"short tag, small buffer", 10, "abc", std::string("abc") + std::string(7, '\0')},
    {"long tag, small buffer: no terminator", 10, "fifteen-chars-x", "fifteen-ch"},
    {"no room at all", 0, "abc", ""},
};

using SelectedItem = UiClientTest;

TEST_F(SelectedItem, TagIsCutToTheCallersRoomAndNeverWrittenPastIt)
{
    for (const TagCase &c : kTagCases) {
        SCOPED_TRACE(c.name);
        Bytes field(100, 0);
        std::memcpy(field.data(), c.tag.data(), c.tag.size());
        daemon.script(Reply::ok(field));

        char buffer[256];
        std::memset(buffer, 0x5a, sizeof buffer);
        ASSERT_EQ(UI_ListGetSelectedItem(ui, 9, buffer, c.len), 0u);

        std::string want = c.written + std::string(sizeof buffer - c.written.size(), '\x5a');
        EXPECT_EQ(std::string(buffer, sizeof buffer), want);
    }
}

} // namespace
} // namespace zel::test
