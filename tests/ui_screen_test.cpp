/*
 * ui_screen_test.cpp - the coordinate check, the display-limit words and
 * the optional outputs of the drawing operations.
 *
 * UI_CheckCoordinates asks the daemon for the screen on every call and
 * runs all three of its tests, so one call may log two lines and still
 * report the font; the limit words it prints belong to the application.
 */
#include "LCDLib.h"
#include "ui_exchange_fixture.h"

namespace zel::test {
namespace {

// The whole struct is zeroed before the two sizes are set, so the scripted answer has no
// indeterminate bytes.
Bytes screenOf(UInt16 width, UInt16 height)
{
    UI_DisplayInfo info;
    std::memset(&info, 0, sizeof info);
    info.screenWidth = width;
    info.screenHeight = height;
    return bytesOf(info);
}

using Lines = std::vector<std::string>;

Lines texts(const LogCapture &log)
{
    Lines out;
    for (const LogLine &l : log.lines())
        out.push_back(l.text);
    return out;
}

// The number in brackets is the limit word, not the size that was compared: with a width of 320, x
// = 320 logs (0) while SCREEN_LIMIT_RIGHT is still 0.
const std::string kRight = "UI_CheckCoordinates: x > LIMIT_RIGHT (0)";
const std::string kBottom = "UI_CheckCoordinates: Y > LIMIT_BOTTOM (0)";

struct CoordCase {
    UInt32 x, y;
    FontSize font;
    Status status;
    Lines lines;
};

// Both edges are exclusive: 319 and 239 pass, 320 and 240 do not. Fonts 1 and 17 pass, 0 and 18
// are refused without a log line. In the last row x and the font are both bad: the range line is
// logged, yet the status is the font's, because the font test runs last and overwrites it.
const CoordCase kOn320By240[] = {
    {319, 239, 1, 0, {}},
    {0, 0, 17, 0, {}},
    {320, 10, 1, UI_STATUS_TOO_SMALL, {kRight}},
    {10, 240, 1, UI_STATUS_TOO_SMALL, {kBottom}},
    {320, 240, 1, UI_STATUS_TOO_SMALL, {kRight, kBottom}},
    {10, 10, 18, ERR_UI_UNSUPPORTED_FONT, {}},
    {10, 10, 0, ERR_UI_UNSUPPORTED_FONT, {}},
    {320, 10, 0, ERR_UI_UNSUPPORTED_FONT, {kRight}},
};

using Coordinates = UiClientTest;

/* The one test that sets two of the words puts them back at once. */
TEST_F(Coordinates, DisplayLimitWordsStartAtZeroAndTheLibraryNeverWritesThem)
{
    auto allZero = [] {
        return SCREEN_LIMIT_SIZE_X == 0 && SCREEN_LIMIT_SIZE_Y == 0 && SCREEN_LIMIT_LEFT == 0 &&
               SCREEN_LIMIT_RIGHT == 0 && SCREEN_LIMIT_BOTTOM == 0 && SCREEN_LIMIT_TOP == 0 &&
               LCDPostDelayFlag == 0;
    };
    EXPECT_TRUE(allZero());
    daemon.script(Reply::ok(screenOf(320, 240)));
    // The point lies outside on both axes, so the branches that print the limit words have run
    // before the words are looked at again.
    Point off{400, 300};
    EXPECT_EQ(UI_CheckCoordinates(ui, &off, 1), UI_STATUS_TOO_SMALL);
    EXPECT_TRUE(allZero());
}

TEST_F(Coordinates, On320By240EveryTestRunsAndTheFontWinsLast)
{
    for (const CoordCase &c : kOn320By240) {
        SCOPED_TRACE(format("(%u, %u) font %u", c.x, c.y, c.font));
        log.clear();
        // The count is taken per row because the fake daemon's record grows through the loop. One
        // more command after each call shows that the screen size is asked for afresh.
        std::size_t before = daemon.commandCount();
        daemon.script(Reply::ok(screenOf(320, 240)));
        Point p{c.x, c.y};

        EXPECT_EQ(UI_CheckCoordinates(ui, &p, c.font), c.status);
        EXPECT_EQ(texts(log), c.lines);
        EXPECT_EQ(daemon.commandCount(), before + 1);
    }
}

TEST_F(Coordinates, RangeLinesPrintTheApplicationsLimits)
{
    SCREEN_LIMIT_RIGHT = 319;
    SCREEN_LIMIT_BOTTOM = 239;
    daemon.script(Reply::ok(screenOf(320, 240)));
    Point p{320, 240};
    Status s = UI_CheckCoordinates(ui, &p, 1);
    // These words are globals of the process, and another test expects them to be zero, so they
    // are reset before anything is judged.
    SCREEN_LIMIT_RIGHT = 0;
    SCREEN_LIMIT_BOTTOM = 0;

    EXPECT_EQ(s, UI_STATUS_TOO_SMALL);
    EXPECT_EQ(texts(log), (Lines{"UI_CheckCoordinates: x > LIMIT_RIGHT (319)",
                                 "UI_CheckCoordinates: Y > LIMIT_BOTTOM (239)"}));
}

// A size of zero switches the range test of its axis off; otherwise 0xffffffff, far beyond any
// 16-bit size, would be refused here.
TEST_F(Coordinates, ScreenOfSizeZeroAcceptsEveryPointOnThatAxis)
{
    daemon.script(Reply::ok(screenOf(0, 0)));
    Point p{0xffffffffu, 0xffffffffu};
    EXPECT_EQ(UI_CheckCoordinates(ui, &p, 1), 0u);
    EXPECT_NO_LOG(log);
}

using OptionalOutputs = UiClientTest;

TEST_F(OptionalOutputs, ImageAndTouchSucceedWithoutTheirOptionalOutputs)
{
    UID_DisplayImageRsp image{};
    image.id = 42;
    image.displayBox = {0, 1, 2, 3, 4, {5, 6}};
    daemon.script(Reply::ok(bytesOf(image)));
    Point at{5, 6};
    char file[] = "logo.bmp";
    EXPECT_EQ(UI_DisplayImage(ui, &at, file, 0, nullptr, nullptr), 0u);

    daemon.script(Reply::ok(bytesOf(image)));
    UInt32 id = 0;
    // The id is delivered although the box is still null, so the two outputs are handled
    // independently of each other.
    EXPECT_EQ(UI_DisplayImage(ui, &at, file, 0, &id, nullptr), 0u);
    EXPECT_EQ(id, 42u);

    UID_ReadTouchLocationRsp touch{{100, 200}, {3000, 4000}};
    daemon.script(Reply::ok(bytesOf(touch)));
    Point coord{1, 2};
    // The answer carries two points. The first, (100, 200), replaces the caller's (1, 2); the
    // second has nowhere to go and is dropped without an error.
    EXPECT_EQ(UI_TouchReadLocation(ui, &coord, nullptr, 5), 0u);
    EXPECT_EQ(coord.x, 100u);
    EXPECT_EQ(coord.y, 200u);
}

} // namespace
} // namespace zel::test
