/*
 * screen.cpp - screen information, images and drawing: the display's
 * description, coordinate checks, images, symbols, rectangles, colours,
 * the background, touch reading and slide shows.
 *
 * The library keeps no screen state: every question about the display
 * goes to the daemon again.
 */
#include <cstdint>

#include "LCDLib.h"
#include "answer_limits.h"
#include "request.h"

namespace {

using ui::Checks;
using ui::StatusLog;
using ui::TypeLog;

constexpr Checks kGetDisplayInfo{"UI_DisplayGetInfo", TypeLog::HexLongExpected,
                                 StatusLog::GetDisplayInfo, true, false};
constexpr Checks kDisplayImage{"UI_DisplayImage", TypeLog::HexLongExpected,
                               StatusLog::ColonFailed, true, false};
constexpr Checks kDisplayClear{"UI_DisplayClear", TypeLog::HexLongExpected,
                               StatusLog::ColonFailed, true, false};
constexpr Checks kDisplayRectangle{"UI_DisplayRectangle", TypeLog::HexLongExpected,
                                   StatusLog::ColonFailed, true, false};
constexpr Checks kTouchReadLocation{"UI_TouchReadLocation", TypeLog::HexLongExpected,
                                    StatusLog::TouchLocation, true, false};
constexpr Checks kSetColors{"UI_SetColors", TypeLog::HexExpected, StatusLog::SetColors,
                            true, false};
constexpr Checks kDisplaySymbol{"UI_DisplaySymbol", TypeLog::HexTrailExpected,
                                StatusLog::ColonFailed, false, true};
constexpr Checks kSetBackGround{"UI_SetBackGround", TypeLog::HexLongExpected,
                                StatusLog::ColonFailed, true, false};
constexpr Checks kSlideShowBegin{"UI_SlideShowBegin", TypeLog::HexLongExpected,
                                 StatusLog::ServiceTimedOut, false, false};
constexpr Checks kSlideShowEnd{"UI_SlideShowEnd", TypeLog::HexLongExpected,
                               StatusLog::ServiceTimedOut, false, false};

constexpr const char *kCheckCoordinates = "UI_CheckCoordinates";

/* Font sizes the daemon can draw. */
constexpr FontSize kSmallestFont = 1;
constexpr FontSize kLargestFont = 17;

/* The slide-show logs print pointers in the width of the target's words. */
unsigned pointerWord(const void *p)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

extern "C" {

Status UI_DisplayGetInfo(UI_Client *ui, UI_DisplayInfo *displayInfo)
{
    if (!ui || !displayInfo)
        return UI_STATUS_BAD_ARGUMENT;

    ui::Request req(ui, UID_CMD_TYPE_GET_DISPLAY_INFO);
    if (Status s = req.exchange(kGetDisplayInfo))
        return s;
    /* fontHeights holds one height per font size. */
    const UI_DisplayInfo &display = req.rsp().displayInfo;
    if (display.numSizes > sizeof display.fontHeights)
        return ui::beyondLimit(kGetDisplayInfo.name);
    *displayInfo = display;
    return 0;
}

Status UI_CheckCoordinates(UI_Client *ui, Point *coord, FontSize fontSize)
{
    if (!ui || !coord)
        return ui::badParameter(kCheckCoordinates);

    UI_DisplayInfo info;
    if (Status s = UI_DisplayGetInfo(ui, &info))
        return s;

    /* All three tests run, so every fault is logged; the font test comes
     * last and wins. The limits are in unsigned 32-bit arithmetic: a
     * reported size of 0 wraps to the largest word and accepts any point. */
    Status status = 0;
    if (coord->x > static_cast<UInt32>(info.screenWidth) - 1u) {
        syslog(LOG_ERR, "%s: x > LIMIT_RIGHT (%i)", kCheckCoordinates,
               static_cast<int>(SCREEN_LIMIT_RIGHT));
        status = UI_STATUS_TOO_SMALL;
    }
    if (coord->y > static_cast<UInt32>(info.screenHeight) - 1u) {
        syslog(LOG_ERR, "%s: Y > LIMIT_BOTTOM (%i)", kCheckCoordinates,
               static_cast<int>(SCREEN_LIMIT_BOTTOM));
        status = UI_STATUS_TOO_SMALL;
    }
    if (fontSize < kSmallestFont || fontSize > kLargestFont)
        status = ERR_UI_UNSUPPORTED_FONT;
    return status;
}

Status UI_DisplayImage(UI_Client *ui, Point *coordinates, char *filename, UInt32 displayFlags,
                       UInt32 *id, Rectangle *box)
{
    if (!ui || !coordinates || !filename)
        return UI_STATUS_BAD_ARGUMENT;

    ui::Request req(ui, UID_CMD_TYPE_DISPLAY_IMAGE);
    UID_DisplayImageCmd &image = req.cmd().displayImage;
    ui::copyText(image.filename, filename);
    image.coordinates = *coordinates;
    image.displayFlags = displayFlags | ui::echoBit();
    if (Status s = req.exchange(kDisplayImage))
        return s;
    if (id)
        *id = req.rsp().imageResponse.id;
    if (box)
        *box = req.rsp().imageResponse.displayBox;
    return 0;
}

Status UI_DisplayClear(UI_Client *ui)
{
    if (!ui)
        return UI_STATUS_BAD_ARGUMENT;

    ui::Request req(ui, UID_CMD_TYPE_DISPLAY_CLEAR);
    req.cmd().displayFlags = ui::echoBit();
    return req.exchange(kDisplayClear);
}

Status UI_DisplayRectangle(UI_Client *ui, Rectangle *box, UInt32 fillColor, UInt32 flags)
{
    if (!ui || !box)
        return UI_STATUS_BAD_ARGUMENT;

    ui::Request req(ui, UID_CMD_TYPE_DISPLAY_RECTANGLE);
    req.cmd().displayRect.box = *box;
    req.cmd().displayRect.fill = fillColor;
    req.cmd().displayRect.flags = flags;
    return req.exchange(kDisplayRectangle);
}

Status UI_TouchReadLocation(UI_Client *ui, Point *coord, Point *raw, UInt8 timeout)
{
    if (!ui || !coord) {
        syslog(LOG_ERR, "%s: Bad Parameter (NULL) - UI_TouchReadLocation (%p, %p, %p, 0x%x)",
               kTouchReadLocation.name, static_cast<void *>(ui), static_cast<void *>(coord),
               static_cast<void *>(raw), static_cast<unsigned>(timeout));
        return UI_STATUS_BAD_ARGUMENT;
    }

    /* coord goes both ways: the caller's point is the daemon's input. */
    ui::Request req(ui, UID_CMD_TYPE_READ_TOUCH);
    req.cmd().touchLocation.touchLocation = *coord;
    req.cmd().touchLocation.timeOut = timeout;
    if (Status s = req.exchange(kTouchReadLocation))
        return s;
    *coord = req.rsp().touchLocation.touchLocation;
    if (raw)
        *raw = req.rsp().touchLocation.raw;
    return 0;
}

Status UI_SetColors(UI_Client *ui, UInt32 *colors)
{
    if (!ui || !colors)
        return UI_STATUS_BAD_ARGUMENT;

    ui::Request req(ui, UID_CMD_TYPE_SET_COLORS);
    req.cmd().colors[0] = colors[0];
    req.cmd().colors[1] = colors[1];
    return req.exchange(kSetColors);
}

Status UI_DisplaySymbol(UI_Client *ui, UInt32 symbolType, UInt32 symbolId, UInt32 displayFlags,
                        Point *topLeft, Rectangle *displayBox)
{
    if (!ui || !topLeft || !displayBox)
        return ui::badParameter(kDisplaySymbol.name);

    ui::Request req(ui, UID_CMD_TYPE_DISPLAY_SYMBOL);
    UID_DisplaySymbolCmd &symbol = req.cmd().symbol;
    symbol.topLeft = *topLeft;
    symbol.type = symbolType;
    symbol.id = symbolId;
    symbol.flags = displayFlags;
    if (Status s = req.transport(kDisplaySymbol))
        return s;
    if (Status s = req.checkType(kDisplaySymbol))
        return s;
    /* The daemon reports the symbol's box even with a failed status, and
     * the caller gets it either way. */
    *displayBox = req.rsp().symbol.displayBox;
    return req.checkStatus(kDisplaySymbol);
}

Status UI_SetBackGround(UI_Client *ui, char *filename, UInt32 Flags)
{
    if (!ui || !filename)
        return ui::badParameter(kSetBackGround.name);

    ui::Request req(ui, UID_CMD_TYPE_SET_BACKGROUND);
    ui::copyText(req.cmd().setbackground.filename, filename);
    req.cmd().setbackground.Flags = Flags;
    if (Status s = req.transport(kSetBackGround))
        return s;
    /* A failed status is logged whether or not the type was right, so a
     * wrong type with a failed status writes both lines. */
    Status typeStatus = req.checkType(kSetBackGround);
    if (Status s = req.checkStatus(kSetBackGround))
        return s;
    return typeStatus;
}

Status UI_SlideShowBegin(UI_Client *ui, Point *pnt, char *imageList, UInt32 nseconds,
                         UInt32 nloops, UInt32 flags)
{
    if (!ui || !pnt || !imageList) {
        syslog(LOG_ERR, "%s: Bad Parameter (NULL) ui = 0x%x pnt=0x%x imageList=0x%x",
               kSlideShowBegin.name, pointerWord(ui), pointerWord(pnt), pointerWord(imageList));
        return UI_STATUS_BAD_ARGUMENT;
    }

    ui::Request req(ui, UID_CMD_TYPE_SLIDESHOW_BEGIN);
    UID_SlideShow &show = req.cmd().slideshow;
    show.pnt = *pnt;
    show.flags = flags;
    show.nseconds = nseconds;
    show.nloops = nloops;
    /* The list may fill the whole field; no terminator is forced, and the
     * bytes after a shorter list stay 0. */
    memcpy(show.imageList, imageList, strnlen(imageList, sizeof show.imageList));
    return req.exchange(kSlideShowBegin);
}

Status UI_SlideShowEnd(UI_Client *ui)
{
    if (!ui) {
        syslog(LOG_ERR, "%s: Bad Parameter (NULL) ui = 0x%x", kSlideShowEnd.name,
               pointerWord(ui));
        return UI_STATUS_BAD_ARGUMENT;
    }

    ui::Request req(ui, UID_CMD_TYPE_SLIDESHOW_END);
    return req.exchange(kSlideShowEnd);
}

} // extern "C"
