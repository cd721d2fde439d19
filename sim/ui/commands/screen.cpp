/*
 * screen.cpp - what the simulated UI daemon does with the commands of the
 * screen: clearing, rectangles, images, symbols, colours, background,
 * slide shows, its description and the touch; the library's side is
 * services/ui/src/screen.cpp.
 */
#include "Support.h"

namespace zel::sim {

using namespace commands;

Status UiDaemon::displayClear(Call &call)
{
    screen.clear();
    echo(call.cmd.cmd.displayFlags, "clear", "");
    return 0;
}

Status UiDaemon::displayRectangle(Call &call)
{
    const UID_DisplayRect &d = call.cmd.cmd.displayRect;
    Object o = objectIn(Kind::Rectangle, d.box);
    o.fill = d.fill;
    o.flags = d.flags;
    // A rectangle has no default size, unlike a checkbox or radio button, so an empty one is
    // refused.
    if (o.box.empty())
        return UI_STATUS_BAD_ARGUMENT;
    if (Status s = fitAndCheck(screen, o))
        return s;
    screen.add(o);
    return 0;
}

Status UiDaemon::displayImage(Call &call)
{
    const UID_DisplayImageCmd &d = call.cmd.cmd.displayImage;
    Object o;
    o.kind = Kind::Image;
    o.text = fieldText(d.filename, sizeof d.filename);
    // Coordinates are capped before the cast, so that a huge unsigned value cannot turn negative
    // and slip past the off-screen test. 96 by 72 is the size the box starts with before
    // pictureSize is asked.
    o.box = Box{static_cast<int>(std::min<UInt32>(d.coordinates.x, 0x7fff)),
                static_cast<int>(std::min<UInt32>(d.coordinates.y, 0x7fff)), 96, 72};
    // A picture that cannot be read is no error for the caller: the command goes on and the object
    // is still added.
    if (!pictureSize(o.text, o.box.w, o.box.h))
        SIM_INFO("image %s is not a PNG it can read: drawn as a labelled box", o.text.c_str());
    // Only the screen's edges count here; no overlap is checked, as it is for rectangles. A
    // picture 96 wide at x 280 on a screen 320 wide is cut to 40, and the answer reports the cut
    // box.
    if (Status s = fitToScreen(screen, o.box))
        return s;
    echo(d.displayFlags, "image", o.text);
    const Object &added = screen.add(o);
    call.rsp.rsp.imageResponse.id = added.id;
    call.rsp.rsp.imageResponse.displayBox = rectOf(added.box, Rectangle{});
    return 0;
}

Status UiDaemon::displaySymbol(Call &call)
{
    const UID_DisplaySymbolCmd &d = call.cmd.cmd.symbol;
    Object o;
    o.kind = Kind::Symbol;
    o.symbolType = d.type;
    o.symbolId = d.id;
    o.flags = d.flags;
    // Each symbol asks for the same 48 by 32 box, whatever its type, and the edge of the screen
    // may cut it.
    o.box = Box{static_cast<int>(std::min<UInt32>(d.topLeft.x, 0x7fff)),
                static_cast<int>(std::min<UInt32>(d.topLeft.y, 0x7fff)), 48, 32};
    if (Status s = fitToScreen(screen, o.box))
        return s;
    call.rsp.rsp.symbol.displayBox = rectOf(screen.add(o).box, Rectangle{});
    return 0;
}

Status UiDaemon::setColors(Call &call)
{
    // The foreground comes first, then the background; getDisplayInfo reports this pair.
    screen.fg = call.cmd.cmd.colors[0];
    screen.bg = call.cmd.cmd.colors[1];
    return 0;
}

Status UiDaemon::setBackground(Call &call)
{
    const UID_SetBackGroundCmd &b = call.cmd.cmd.setbackground;
    // Only the name is kept. The file is not opened here, so a missing one does not change the
    // status.
    screen.background = fieldText(b.filename, sizeof b.filename);
    return 0;
}

/* The image list is file names separated by commas, semicolons or blanks. */
Status UiDaemon::slideShowBegin(Call &call)
{
    SlideShow &s = screen.slideShow;
    const UID_SlideShow &d = call.cmd.cmd.slideshow;
    // A running show is not replaced; it has to end before another can begin.
    if (s.active)
        return ERR_UI_SLIDESHOW_ALREADY_ACTIVE;
    std::string list = fieldText(d.imageList, sizeof d.imageList);
    // With all separators turned into blanks, the stream skips runs of them: "a.png,;b.png" gives
    // two names and no empty one. A file name therefore cannot contain a blank, comma or
    // semicolon.
    std::replace_if(list.begin(), list.end(), [](char ch) { return ch == ',' || ch == ';'; }, ' ');
    std::istringstream names(list);
    // Built aside and copied over only when complete, so that a refused command leaves the stored
    // show alone and no pictures of an earlier one remain.
    SlideShow next;
    for (std::string n; names >> n;)
        next.images.push_back(n);
    if (next.images.empty())
        return ERR_UI_NO_DATA;
    next.active = true;
    next.x = static_cast<int>(std::min<UInt32>(d.pnt.x, 0x7fff));
    next.y = static_cast<int>(std::min<UInt32>(d.pnt.y, 0x7fff));
    // A time of 0 seconds per picture counts as 1.
    next.seconds = d.nseconds ? d.nseconds : 1;
    next.loops = d.nloops;
    next.flags = d.flags;
    // The steady clock keeps the show's timing independent of changes to the system time.
    next.started = std::chrono::steady_clock::now();
    s = next;
    modelChanged();
    return 0;
}

Status UiDaemon::slideShowEnd(Call &)
{
    // Ending a show when none is active also answers 0.
    screen.slideShow.active = false;
    return 0;
}

Status UiDaemon::getDisplayInfo(Call &call)
{
    UI_DisplayInfo &info = call.rsp.rsp.displayInfo;
    info.screenWidth = static_cast<UInt16>(screen.width);
    info.screenHeight = static_cast<UInt16>(screen.height);
    info.fgColor = screen.fg;
    info.bgColor = screen.bg;
    info.numFonts = 3;
    info.numSizes = 17;
    info.lcdType = 2; /* colour */
    // Sizes count from 1 and the array from 0, so size 17 lands in entry 16. The bound has to
    // agree with numSizes above.
    for (FontSize s = 1; s <= 17; ++s)
        info.fontHeights[s - 1] = static_cast<UInt8>(fontPixels(s));
    info.borderWidth = 1;
    return 0;
}

Status UiDaemon::readTouch(Call &call)
{
    // Tested before the wait, so that a device without a touchscreen answers at once instead of
    // running out the time.
    if (!screen.touchscreen)
        return ERR_UI_TOUCHSCREEN_UNAVAILABLE;
    if (!waitForUser(call.guard, call.cmd.cmd.touchLocation.timeOut, waitingTouches,
                     [this] { return !screen.touches.empty(); }))
        return UI_STATUS_TIMED_OUT;
    // The lock is held again after the wait, so the oldest touch is taken by this command alone,
    // even when several wait.
    auto [x, y] = screen.touches.front();
    screen.touches.pop_front();
    UID_ReadTouchLocationRsp &out = call.rsp.rsp.touchLocation;
    // The raw value below multiplies before it divides, since integer division first would give 0
    // for points on the screen: x 160 of 320 becomes 2048.
    out.touchLocation = Point{static_cast<UInt32>(x), static_cast<UInt32>(y)};
    /* The panel's raw reading: 12 bits across each axis. */
    out.raw = Point{static_cast<UInt32>(x * 4096 / screen.width), static_cast<UInt32>(y * 4096 / screen.height)};
    return 0;
}

} // namespace zel::sim
