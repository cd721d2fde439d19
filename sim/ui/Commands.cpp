/*
 * Commands.cpp - what the simulated UI daemon does with each command.
 */
#include "UiDaemon.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>
#include <thread>

#include "Activity.h"
#include "Log.h"
#include "Render.h"

namespace zel::sim {

namespace {

constexpr size_t kListItemLimit = 100;

std::string fieldText(const char *field, size_t width)
{
    return std::string(field, strnlen(field, width));
}

Box boxOf(const Rectangle &r)
{
    auto clampInt = [](UInt32 v) { return static_cast<int>(std::min<UInt32>(v, 0x7fff)); };
    return Box{clampInt(r.x), clampInt(r.y), clampInt(r.width), clampInt(r.height)};
}

/* The rectangle a response reports: the box used, with the caller's colours. */
Rectangle rectOf(const Box &b, const Rectangle &asked)
{
    Rectangle r = asked;
    r.x = static_cast<UInt32>(b.x);
    r.y = static_cast<UInt32>(b.y);
    r.width = static_cast<UInt32>(b.w);
    r.height = static_cast<UInt32>(b.h);
    return r;
}

/* A new object of @p kind in the area and colours a command asks for. */
Object objectIn(Kind kind, const Rectangle &r)
{
    Object o;
    o.kind = kind;
    o.box = boxOf(r);
    o.customColors = r.colorcustom != 0;
    o.fg = r.colors[0];
    o.bg = r.colors[1];
    return o;
}

/* Puts a box on the screen: 7 when it starts off the screen, else cut to it. */
Status fitToScreen(const Screen &s, Box &b)
{
    if (b.x >= s.width || b.y >= s.height)
        return UI_STATUS_TOO_SMALL;
    b.w = std::min(b.w, s.width - b.x);
    b.h = std::min(b.h, s.height - b.y);
    return 0;
}

/* Places a new object: on the screen, and clear of what it may not overlap. */
Status fitAndCheck(const Screen &s, Object &o)
{
    if (Status status = fitToScreen(s, o.box))
        return status;
    return s.overlapStatus(o.kind, o.box);
}

void echo(UInt32 flags, const char *what, const std::string &text)
{
    if (!(flags & UID_DISPLAY_FLAG_SERIAL_ECHO))
        return;
    SIM_INFO("serial echo: %s \"%s\"", what, text.c_str());
    reportActivity({.kind = Activity::Kind::Echo, .daemon = Daemon::Ui, .detail = std::string(what) + " " + text});
}

/* Scales strokes drawn in a box of w by h into the box @p to. */
Strokes scaled(const Strokes &ink, int w, int h, const Box &to)
{
    Strokes out = ink;
    for (Stroke &s : out)
        for (auto &p : s) {
            p.first = w ? p.first * to.w / w : p.first;
            p.second = h ? p.second * to.h / h : p.second;
        }
    return out;
}

} // namespace

UiDaemon::UiDaemon(Screen initial, long unitMs) : screen(std::move(initial)), timeoutUnitMs(unitMs)
{
}

template <class Ready>
bool UiDaemon::waitForUser(Lock &guard, unsigned units, int &waiters, Ready ready)
{
    if (ready())
        return true;
    if (units == 0)
        return false;
    ++waiters;
    changed.notify_all();
    bool ok = changed.wait_for(guard, std::chrono::milliseconds(units * timeoutUnitMs), ready);
    --waiters;
    return ok;
}

/* ---- text ------------------------------------------------------------- */

Status UiDaemon::displayText(Call &call, Kind kind)
{
    const UID_DisplayTextCmd &t = call.cmd.cmd.displayText;
    UID_RspMsg &r = call.rsp;
    Object o = objectIn(kind, t.textArea);
    o.text = fieldText(t.text, sizeof t.text);
    if (kind == Kind::Amount)
        o.currency = fieldText(t.currencyText, sizeof t.currencyText);
    o.font = t.font;
    o.fontSize = t.fontSize;
    o.flags = t.displayFlags & ~UID_DISPLAY_FLAG_SERIAL_ECHO;
    if (o.box.w == 0 || o.box.h == 0) {
        std::string shown = kind == Kind::Amount && o.currency != "n" ? o.currency + " " + o.text : o.text;
        TextExtent e = measureText(shown, o.font, o.fontSize);
        o.box.w = o.box.w ? o.box.w : e.width + (kind == Kind::Button ? 16 : 0);
        o.box.h = o.box.h ? o.box.h : e.height + (kind == Kind::Button ? 8 : 0);
    }
    if (Status s = fitAndCheck(screen, o))
        return s;
    echo(t.displayFlags, kindName(kind), o.text);
    const Object &added = screen.add(o);
    if (kind == Kind::Button) {
        r.rsp.id = added.id;
    } else {
        r.rsp.displayTextResponse.textArea = rectOf(added.box, t.textArea);
        r.rsp.displayTextResponse.textAreaId = added.id;
    }
    SIM_DEBUG("%s %u at %d,%d %dx%d: \"%s\"", kindName(kind), added.id, added.box.x, added.box.y,
              added.box.w, added.box.h, added.text.c_str());
    return 0;
}

Status UiDaemon::displayMessage(Call &call) { return displayText(call, Kind::Text); }
Status UiDaemon::displayAmount(Call &call) { return displayText(call, Kind::Amount); }
Status UiDaemon::displayButton(Call &call) { return displayText(call, Kind::Button); }

Status UiDaemon::changeText(Call &call, bool amount)
{
    const UID_ChangeTextCmd &t = call.cmd.cmd.changeText;
    Object *o = screen.find(t.textAreaId, {Kind::Text, Kind::Amount});
    if (!o)
        return ERR_UI_NO_DATA;
    o->text = fieldText(t.text, sizeof t.text);
    if (amount)
        o->currency = fieldText(t.currencyText, sizeof t.currencyText);
    SIM_DEBUG("text area %u now \"%s\"", o->id, o->text.c_str());
    return 0;
}

Status UiDaemon::changeMessage(Call &call) { return changeText(call, false); }
Status UiDaemon::changeAmount(Call &call) { return changeText(call, true); }

Status UiDaemon::paragraph(Call &call)
{
    const UID_DisplayParagraphCmd &p = call.cmd.cmd.displayParagraph;
    UID_RspMsg &r = call.rsp;
    Object o = objectIn(Kind::Paragraph, p.textArea);
    o.text = fieldText(p.text, sizeof p.text);
    o.font = p.font;
    o.fontSize = p.fontSize;
    o.flags = p.displayFlags & ~UID_DISPLAY_FLAG_SERIAL_ECHO;
    if (o.box.h < Screen::lineHeight(o.fontSize) || o.box.w < 2 * fontPixels(o.fontSize))
        return ERR_UI_PARAGRAPH_VIOLATES_MIN_DIMENSIONS;
    if (Status s = fitToScreen(screen, o.box))
        return s;
    std::vector<std::string> lines;
    if (!wrapText(o.text, o.font, o.fontSize, o.box.w - 6, lines))
        return ERR_UI_WORD_TOO_WIDE_FOR_RECTANGLE;
    if (Status s = screen.overlapStatus(Kind::Paragraph, o.box))
        return s;
    r.rsp.displayParagraphResponse.textAreaId = screen.add(o).id;
    return 0;
}

/* ---- controls ---------------------------------------------------------- */

Status UiDaemon::checkbox(Call &call)
{
    const UID_DisplayCheckboxCmd &b = call.cmd.cmd.displayCheckbox;
    UID_RspMsg &r = call.rsp;
    Object o = objectIn(Kind::Checkbox, b.boxArea);
    if (o.box.empty())
        o.box.w = o.box.h = 18;
    o.checked = b.checkboxState != 0;
    if (Status s = fitAndCheck(screen, o))
        return s;
    const Object &added = screen.add(o);
    r.rsp.displayCheckboxResponse.id = added.id;
    r.rsp.displayCheckboxResponse.checkboxState = added.checked;
    return 0;
}

Status UiDaemon::radio(Call &call)
{
    const UID_RadioButtonCmd &b = call.cmd.cmd.radioButton;
    UID_RspMsg &r = call.rsp;
    Object o = objectIn(Kind::Radio, b.position);
    o.font = b.font;
    o.fontSize = b.fontSize;
    o.flags = b.flags;
    o.group = fieldText(b.groupName, sizeof b.groupName);
    o.text = fieldText(b.text, sizeof b.text);
    if (o.box.empty()) {
        TextExtent e = measureText(o.text, o.font, o.fontSize);
        o.box.w = e.width + 22;
        o.box.h = std::max(e.height, 20);
    }
    if (Status s = fitAndCheck(screen, o))
        return s;
    r.rsp.id = screen.add(o).id;
    return 0;
}

Status UiDaemon::inputFieldCreate(Call &call)
{
    const UID_InputFieldCmd &f = call.cmd.cmd.inputField;
    /* An input field has colours of its own, whatever colorcustom says. */
    Object o = objectIn(Kind::Input, f.box);
    o.font = f.font;
    o.fontSize = f.fontSize;
    o.flags = f.flags.word & ~UID_DISPLAY_FLAG_SERIAL_ECHO;
    o.fg = f.fgColor;
    o.bg = f.bgColor;
    o.borderColor = f.borderColor;
    o.format = fieldText(f.formatStr, sizeof f.formatStr);
    if (o.box.empty()) {
        o.box.w = std::max(o.box.w, 120);
        o.box.h = std::max(o.box.h, Screen::lineHeight(o.fontSize));
    }
    if (Status s = fitAndCheck(screen, o))
        return s;
    typeInto(o, fieldText(f.prefillStr, sizeof f.prefillStr));
    const Object &added = screen.add(o);
    screen.focus = added.id;
    call.rsp.rsp.displayTextResponse.textArea = rectOf(added.box, f.box);
    call.rsp.rsp.displayTextResponse.textAreaId = added.id;
    return 0;
}

Status UiDaemon::inputFieldGetValue(Call &call)
{
    Object *o = screen.find(call.cmd.cmd.id, {Kind::Input});
    if (!o)
        return ERR_UI_NO_DATA;
    snprintf(call.rsp.rsp.fieldValue, sizeof call.rsp.rsp.fieldValue, "%s", o->value.c_str());
    return 0;
}

Status UiDaemon::inputFieldClear(Call &call)
{
    Object *o = screen.find(call.cmd.cmd.id, {Kind::Input});
    if (!o)
        return ERR_UI_NO_DATA;
    o->value.clear();
    return 0;
}

/*
 * An input field takes at most 63 characters. A format string, when
 * given, bounds the length to its own, and its '#' and '9' positions take
 * digits only.
 */
void UiDaemon::typeInto(Object &field, const std::string &text)
{
    for (char ch : text) {
        size_t limit = field.format.empty() ? 63 : std::min<size_t>(63, field.format.size());
        if (field.value.size() >= limit)
            return;
        if (!field.format.empty()) {
            char slot = field.format[field.value.size()];
            if ((slot == '#' || slot == '9') && !isdigit(static_cast<unsigned char>(ch)))
                continue;
        }
        field.value += ch;
    }
}

/* ---- lists --------------------------------------------------------------- */

Status UiDaemon::listCreate(Call &call)
{
    const UID_ListCreateCmd &l = call.cmd.cmd.listCreate;
    Object o = objectIn(Kind::List, l.position);
    o.font = l.font;
    o.fontSize = l.fontSize;
    o.flags = l.displayFlags.word & ~UID_DISPLAY_FLAG_SERIAL_ECHO;
    o.sensitive = listFlagsOf(o).bits.touchSensitiveOn;
    if (o.box.w == 0)
        o.box.w = screen.width - o.box.x;
    o.box.h = std::max(o.box.h, Screen::lineHeight(o.fontSize));
    if (Status s = fitAndCheck(screen, o))
        return s;
    call.rsp.rsp.listID = static_cast<int>(screen.add(o).id);
    return 0;
}

/* Every list command but the creation names the list in its first word. */
Object *UiDaemon::listOf(const Call &call)
{
    return screen.find(static_cast<UInt32>(call.cmd.cmd.listID), {Kind::List});
}

Status UiDaemon::listAddItem(Call &call)
{
    Object *list = listOf(call);
    if (!list)
        return ERR_UI_NO_DATA;
    const UID_ListAddItemCmd &a = call.cmd.cmd.listAdd;
    if (list->items.size() >= kListItemLimit)
        return ERR_UI_EXCEEDED_ITEM_LIMIT;
    list->items.push_back({fieldText(a.text, sizeof a.text), fieldText(a.idTag, sizeof a.idTag)});
    if (a.selectFlag)
        list->selected = static_cast<int>(list->items.size()) - 1;
    if (listFlagsOf(*list).bits.autoScrollOn) /* keep the newest item in view */
        screen.scroll(*list, static_cast<int>(list->items.size()));
    return 0;
}

Status UiDaemon::listScroll(Call &call)
{
    Object *list = listOf(call);
    if (!list)
        return ERR_UI_NO_DATA;
    screen.scroll(*list, call.cmd.cmd.listVScroll.numberScrollLines);
    return 0;
}

Status UiDaemon::listInformation(Call &call)
{
    Object *list = listOf(call);
    if (!list)
        return ERR_UI_NO_DATA;
    ListInfo &info = call.rsp.rsp.listInfo;
    info.listID = static_cast<int>(list->id);
    Rectangle asked{};
    asked.colorcustom = list->customColors;
    asked.colors[0] = list->fg;
    asked.colors[1] = list->bg;
    info.position = rectOf(list->box, asked);
    Box items = list->box;
    if (listFlagsOf(*list).bits.scrollBarOn)
        items.w -= kScrollBarRoom;
    items.h = screen.visibleLines(*list) * Screen::lineHeight(list->fontSize);
    info.displayInfo = rectOf(items, asked);
    info.font = list->font;
    info.fontSize = list->fontSize;
    info.displayFlags.word = list->flags;
    info.currentTopLine = static_cast<UInt32>(list->topLine);
    info.listLength = static_cast<UInt32>(list->items.size());
    return 0;
}

Status UiDaemon::listDelete(Call &call)
{
    Object *list = listOf(call);
    if (!list)
        return ERR_UI_NO_DATA;
    screen.remove(list->id);
    return 0;
}

Status UiDaemon::listSelectedItem(Call &call)
{
    Object *list = listOf(call);
    if (!list || list->selected < 0)
        return ERR_UI_NO_DATA;
    snprintf(reinterpret_cast<char *>(call.rsp.rsp.tagID), sizeof call.rsp.rsp.tagID, "%s",
             list->items[static_cast<size_t>(list->selected)].tag.c_str());
    return 0;
}

/* ---- drawing ----------------------------------------------------------- */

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
    o.box = Box{static_cast<int>(std::min<UInt32>(d.coordinates.x, 0x7fff)),
                static_cast<int>(std::min<UInt32>(d.coordinates.y, 0x7fff)), 96, 72};
    if (!pictureSize(o.text, o.box.w, o.box.h))
        SIM_INFO("image %s is not a PNG it can read: drawn as a labelled box", o.text.c_str());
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
    o.box = Box{static_cast<int>(std::min<UInt32>(d.topLeft.x, 0x7fff)),
                static_cast<int>(std::min<UInt32>(d.topLeft.y, 0x7fff)), 48, 32};
    if (Status s = fitToScreen(screen, o.box))
        return s;
    call.rsp.rsp.symbol.displayBox = rectOf(screen.add(o).box, Rectangle{});
    return 0;
}

Status UiDaemon::setColors(Call &call)
{
    screen.fg = call.cmd.cmd.colors[0];
    screen.bg = call.cmd.cmd.colors[1];
    return 0;
}

Status UiDaemon::setBackground(Call &call)
{
    const UID_SetBackGroundCmd &b = call.cmd.cmd.setbackground;
    screen.background = fieldText(b.filename, sizeof b.filename);
    return 0;
}

Status UiDaemon::setProperties(Call &call)
{
    Object *o = screen.find(static_cast<UInt32>(call.cmd.cmd.properties.ID));
    if (!o)
        return ERR_UI_NO_DATA;
    o->sensitive = call.cmd.cmd.properties.flags.bits.sensitiveOn;
    return 0;
}

/* The image list is file names separated by commas, semicolons or blanks. */
Status UiDaemon::slideShowBegin(Call &call)
{
    SlideShow &s = screen.slideShow;
    const UID_SlideShow &d = call.cmd.cmd.slideshow;
    if (s.active)
        return ERR_UI_SLIDESHOW_ALREADY_ACTIVE;
    std::string list = fieldText(d.imageList, sizeof d.imageList);
    std::replace_if(list.begin(), list.end(), [](char ch) { return ch == ',' || ch == ';'; }, ' ');
    std::istringstream names(list);
    SlideShow next;
    for (std::string n; names >> n;)
        next.images.push_back(n);
    if (next.images.empty())
        return ERR_UI_NO_DATA;
    next.active = true;
    next.x = static_cast<int>(std::min<UInt32>(d.pnt.x, 0x7fff));
    next.y = static_cast<int>(std::min<UInt32>(d.pnt.y, 0x7fff));
    next.seconds = d.nseconds ? d.nseconds : 1;
    next.loops = d.nloops;
    next.flags = d.flags;
    next.started = std::chrono::steady_clock::now();
    s = next;
    changed.notify_all();
    return 0;
}

Status UiDaemon::slideShowEnd(Call &)
{
    screen.slideShow.active = false;
    return 0;
}

/* ---- devices and settings ---------------------------------------------- */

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
    for (FontSize s = 1; s <= 17; ++s)
        info.fontHeights[s - 1] = static_cast<UInt8>(fontPixels(s));
    info.borderWidth = 1;
    return 0;
}

Status UiDaemon::refreshConfiguration(Call &)
{
    SIM_INFO("configuration reloaded");
    return 0;
}

Status UiDaemon::refreshConfig(Call &call)
{
    SIM_INFO("configuration parameter %u reloaded", call.cmd.cmd.refreshConfig.paramIndex);
    return 0;
}

Status UiDaemon::setRefreshRate(Call &call)
{
    screen.refreshRate = call.cmd.cmd.setDisplayRefreshRate.refreshRate;
    return 0;
}

Status UiDaemon::getRefreshRate(Call &call)
{
    call.rsp.rsp.getDisplayRefreshRate.refreshRate = screen.refreshRate;
    return 0;
}

Status UiDaemon::displayFlush(Call &call)
{
    SIM_DEBUG("display flush %u", call.cmd.cmd.displayFlush.action);
    return 0;
}

Status UiDaemon::setVirtualDisplay(Call &call)
{
    screen.virtualDisplay = call.cmd.cmd.displayConfig;
    return 0;
}

Status UiDaemon::getVirtualDisplay(Call &call)
{
    call.rsp.rsp.displayConfig = screen.virtualDisplay;
    return 0;
}

Status UiDaemon::setContrast(Call &call)
{
    screen.contrast = call.cmd.cmd.contrast;
    return 0;
}

Status UiDaemon::getContrast(Call &call)
{
    call.rsp.rsp.contrast = screen.contrast;
    return 0;
}

Status UiDaemon::setBacklight(Call &call)
{
    screen.backlight = call.cmd.cmd.backlight;
    return 0;
}

Status UiDaemon::virtualLed(Call &call)
{
    const UID_VirtualLedCmd &v = call.cmd.cmd.virtualled;
    screen.virtualLeds[v.virtualledNumber] = v.virtualledStatus;
    SIM_INFO("virtual LED %u: %u", v.virtualledNumber, v.virtualledStatus);
    return 0;
}

Status UiDaemon::setLed(Call &call)
{
    screen.ledMask = call.cmd.cmd.setLed.ledMask;
    screen.ledStatus = call.cmd.cmd.setLed.ledStatus;
    return 0;
}

Status UiDaemon::buzz(Call &call)
{
    const UID_BuzzerCmd &b = call.cmd.cmd.buzz;
    ++screen.buzzes;
    SIM_INFO("beep: %u ms at %u Hz%s", b.duration, b.frequency, b.blocking ? ", blocking" : "");
    reportActivity({.kind = Activity::Kind::Beep, .daemon = Daemon::Ui, .duration = b.duration,
                    .frequency = b.frequency});
    if (b.blocking) {
        /* A blocking beep answers when it has sounded (at most 3 s here). */
        call.guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<UInt32>(b.duration, 3000)));
        call.guard.lock();
    }
    return 0;
}

/* ---- events and waiting for the user ------------------------------------ */

Status UiDaemon::getEvent(Call &call)
{
    if (!waitForUser(call.guard, call.cmd.cmd.getEvent.timeOut, waitingEvents,
                     [this] { return !screen.events.empty(); }))
        return UI_STATUS_TIMED_OUT;
    call.rsp.rsp.event = screen.events.front();
    screen.events.pop_front();
    return 0;
}

Status UiDaemon::clearEvents(Call &)
{
    screen.events.clear();
    return 0;
}

Status UiDaemon::readTouch(Call &call)
{
    if (!screen.touchscreen)
        return ERR_UI_TOUCHSCREEN_UNAVAILABLE;
    if (!waitForUser(call.guard, call.cmd.cmd.touchLocation.timeOut, waitingTouches,
                     [this] { return !screen.touches.empty(); }))
        return UI_STATUS_TIMED_OUT;
    auto [x, y] = screen.touches.front();
    screen.touches.pop_front();
    UID_ReadTouchLocationRsp &out = call.rsp.rsp.touchLocation;
    out.touchLocation = Point{static_cast<UInt32>(x), static_cast<UInt32>(y)};
    /* The panel's raw reading: 12 bits across each axis. */
    out.raw = Point{static_cast<UInt32>(x * 4096 / screen.width), static_cast<UInt32>(y * 4096 / screen.height)};
    return 0;
}

Status UiDaemon::getPan(Call &call)
{
    const UID_GetPANCmd &p = call.cmd.cmd.getPAN;
    if (!waitForUser(call.guard, p.timeout, waitingCards, [this] { return !screen.cards.empty(); }))
        return UI_STATUS_TIMED_OUT;
    CardEntry entry = std::move(screen.cards.front());
    screen.cards.pop_front();
    if (entry.cancelled) {
        SIM_INFO("card data entry cancelled");
        return ERR_UI_PAN_ENTRY_CANCELLED;
    }
    UID_GetPANRsp &out = call.rsp.rsp.getPAN;
    snprintf(out.pan, sizeof out.pan, "%s", entry.pan.c_str());
    if (p.flags & 1)
        snprintf(out.expiryDate, sizeof out.expiryDate, "%s", entry.expiry.c_str());
    if (p.flags & 2)
        snprintf(out.csc, sizeof out.csc, "%s", entry.csc.c_str());
    /* Not one digit of what the cardholder typed goes to the log. */
    SIM_INFO("card data entered: a PAN of %zu digits%s%s", entry.pan.size(), p.flags & 1 ? ", expiry date" : "",
             p.flags & 2 ? ", CSC" : "");
    return 0;
}

/* ---- signatures ------------------------------------------------------------ */

/* Answers with the size of @p capture's data and streams them after the
 * response when they fit the room the client has. */
Status UiDaemon::sendSignature(Call &call, const Object &capture, UInt32 room)
{
    UInt32 size = static_cast<UInt32>(capture.sigData.size());
    call.rsp.rsp.signature.bufferSize = size;
    if (size <= room)
        call.answer.stream = capture.sigData;
    SIM_INFO("signature %u: %u bytes%s", capture.id, size, size <= room ? "" : ", more than the client's buffer");
    return 0;
}

Status UiDaemon::signatureCapture(Call &call)
{
    const UID_SignatureCaptureCmd &s = call.cmd.cmd.signature;
    if (s.format < UI_SIGCAP_FORMAT_BMP || s.format > UI_SIGCAP_FORMAT_RAW)
        return UI_STATUS_BAD_ARGUMENT;
    /* The one-shot capture signs in a box of the daemon's choosing: the
     * lower half of the screen. */
    Object o;
    o.kind = Kind::Signature;
    o.oneShot = true;
    o.sigFormat = s.format;
    o.box = Box{10, screen.height / 2, screen.width - 20, screen.height / 2 - 10};
    UInt32 id = screen.add(o).id;
    if (!waitForUser(call.guard, s.timeOut, waitingSignatures, [this] { return !screen.signatures.empty(); })) {
        screen.remove(id);
        return UI_STATUS_TIMED_OUT;
    }
    SignInput input = screen.signatures.front();
    screen.signatures.pop_front();
    Object *obj = screen.find(id);
    if (!obj)
        return ERR_UI_CMD_CANCELLED; /* the screen was cleared meanwhile */
    std::string why;
    Strokes ink;
    if (!encodeSignature(input, s.format, obj->box.w, obj->box.h, obj->sigData, ink, why)) {
        SIM_ERROR("signature: %s", why.c_str());
        return ERR_UI_NO_DATA;
    }
    obj->strokes = input.width ? scaled(ink, input.width, input.height, obj->box) : ink;
    obj->isSigned = true;
    return sendSignature(call, *obj, s.length);
}

Status UiDaemon::signatureStart(Call &call)
{
    const UID_SignatureCaptureCmd &s = call.cmd.cmd.signature;
    if (s.format < UI_SIGCAP_FORMAT_BMP || s.format > UI_SIGCAP_FORMAT_RAW)
        return UI_STATUS_BAD_ARGUMENT;
    Object o;
    o.kind = Kind::Signature;
    o.sigFormat = s.format;
    o.flags = s.flags;
    o.box = boxOf(s.signatureBox);
    if (o.box.empty())
        o.box = Box{10, screen.height / 2, screen.width - 20, screen.height / 2 - 10};
    if (Status status = fitAndCheck(screen, o))
        return status;
    call.rsp.rsp.id = screen.add(o).id;
    /* A signature given before the capture started is taken now. */
    if (!screen.signatures.empty()) {
        SignInput input = screen.signatures.front();
        screen.signatures.pop_front();
        std::string why;
        if (!applySignature(input, why))
            SIM_ERROR("signature: %s", why.c_str());
    }
    return 0;
}

Status UiDaemon::signatureGetData(Call &call)
{
    const UID_SignatureCaptureGetDataCmd &g = call.cmd.cmd.signatureData;
    const Object *obj = screen.find(g.id, {Kind::Signature});
    if (!obj || obj->oneShot || !obj->isSigned)
        return ERR_UI_NO_DATA;
    return sendSignature(call, *obj, g.length);
}

Status UiDaemon::signatureClear(Call &call)
{
    if (!screen.find(call.cmd.cmd.id, {Kind::Signature}))
        return ERR_UI_NO_DATA;
    screen.remove(call.cmd.cmd.id);
    return 0;
}

/* ---- dispatch ------------------------------------------------------------ */

/*
 * The handler of each command, by row of the command table. The reserved
 * codes have none and are answered with status 3 by the server. Handlers
 * that may wait for the user run on a thread of their own.
 */
const UiDaemon::Handler *UiDaemon::handlerOf(std::int32_t code)
{
    constexpr bool kWaits = true;
    static constexpr Handler kHandlers[] = {
        {UID_CMD_TYPE_SIGNATURE_CAPTURE, &UiDaemon::signatureCapture, kWaits},
        {UID_CMD_TYPE_DISPLAY_MESSAGE_PROMPT, &UiDaemon::displayMessage},
        {UID_CMD_TYPE_DISPLAY_AMT_PROMPT, &UiDaemon::displayAmount},
        {UID_CMD_TYPE_CHANGE_MESSAGE_PROMPT, &UiDaemon::changeMessage},
        {UID_CMD_TYPE_CHANGE_AMT_PROMPT, &UiDaemon::changeAmount},
        {UID_CMD_TYPE_DISPLAY_BUTTON, &UiDaemon::displayButton},
        {UID_CMD_TYPE_GET_NON_PIN_KEY_ENTRY, nullptr},
        {UID_CMD_TYPE_DISPLAY_CLEAR, &UiDaemon::displayClear},
        {UID_CMD_TYPE_DISPLAY_RECTANGLE, &UiDaemon::displayRectangle},
        {UID_CMD_TYPE_DISPLAY_IMAGE, &UiDaemon::displayImage},
        {UID_CMD_TYPE_GET_DISPLAY_INFO, &UiDaemon::getDisplayInfo},
        {UID_CMD_TYPE_BUZZ, &UiDaemon::buzz, kWaits},
        {UID_CMD_TYPE_GET_EVENT, &UiDaemon::getEvent, kWaits},
        {UID_CMD_TYPE_READ_TOUCH, &UiDaemon::readTouch, kWaits},
        {UID_CMD_TYPE_REFRESH_CONFIGURATION, &UiDaemon::refreshConfiguration},
        {UID_CMD_TYPE_SET_COLORS, &UiDaemon::setColors},
        {UID_CMD_TYPE_LIST_CREATE, &UiDaemon::listCreate},
        {UID_CMD_TYPE_LIST_ADD_ITEM, &UiDaemon::listAddItem},
        {UID_CMD_TYPE_LIST_VERTICAL_SCROLL, &UiDaemon::listScroll},
        {UID_CMD_TYPE_LIST_INFORMATION, &UiDaemon::listInformation},
        {UID_CMD_TYPE_LIST_DELETE, &UiDaemon::listDelete},
        {UID_CMD_TYPE_LIST_GET_SELECTED_ITEM, &UiDaemon::listSelectedItem},
        {UID_CMD_TYPE_DISPLAY_CHECKBOX, &UiDaemon::checkbox},
        {UID_CMD_TYPE_SIGNATURE_CAPTURE_START, &UiDaemon::signatureStart},
        {UID_CMD_TYPE_SIGNATURE_CAPTURE_GET_DATA, &UiDaemon::signatureGetData, kWaits},
        {UID_CMD_TYPE_SIGNATURE_CAPTURE_CLEAR, &UiDaemon::signatureClear},
        {UID_CMD_TYPE_INPUT_FIELD_CREATE, &UiDaemon::inputFieldCreate},
        {UID_CMD_TYPE_INPUT_FIELD_GET_VALUE, &UiDaemon::inputFieldGetValue},
        {UID_CMD_TYPE_INPUT_FIELD_CLEAR, &UiDaemon::inputFieldClear},
        {UID_CMD_TYPE_CLEAR_EVENT_Q, &UiDaemon::clearEvents},
        {UID_CMD_TYPE_SET_PROPERTIES, &UiDaemon::setProperties},
        {UID_CMD_TYPE_SLIDESHOW_BEGIN, &UiDaemon::slideShowBegin},
        {UID_CMD_TYPE_SLIDESHOW_END, &UiDaemon::slideShowEnd},
        {UID_CMD_TYPE_SET_LED, &UiDaemon::setLed},
        {UID_CMD_TYPE_RADIO_BUTTON, &UiDaemon::radio},
        {UID_CMD_TYPE_SET_DISPLAY_REFRESH_RATE, &UiDaemon::setRefreshRate},
        {UID_CMD_TYPE_GET_DISPLAY_REFRESH_RATE, &UiDaemon::getRefreshRate},
        {UID_CMD_TYPE_DISPLAY_FLUSH, &UiDaemon::displayFlush},
        {UID_CMD_TYPE_REFRESH_CONFIG, &UiDaemon::refreshConfig},
        {UID_CMD_TYPE_DISPLAY_PARAGRAPH, &UiDaemon::paragraph},
        {UID_CMD_TYPE_PARAGRAPH_PAGE_OP, nullptr},
        {UID_CMD_TYPE_SET_QN2400_DISPLAY_CONFIG, &UiDaemon::setVirtualDisplay},
        {UID_CMD_TYPE_GET_QN2400_DISPLAY_CONFIG, &UiDaemon::getVirtualDisplay},
        {UID_CMD_TYPE_GET_PAN, &UiDaemon::getPan, kWaits},
        {UID_CMD_TYPE_SET_CONTRAST, &UiDaemon::setContrast},
        {UID_CMD_TYPE_GET_CONTRAST, &UiDaemon::getContrast},
        {UID_CMD_TYPE_SET_BACKLIGHT, &UiDaemon::setBacklight},
        {UID_CMD_TYPE_DISPLAY_SYMBOL, &UiDaemon::displaySymbol},
        {UID_CMD_TYPE_CL_VIRTUAL_LED, &UiDaemon::virtualLed},
        {UID_CMD_TYPE_SET_BACKGROUND, &UiDaemon::setBackground},
    };
    static_assert(std::size(kHandlers) == zel::uid::kCommandCount);
    static_assert([] {
        for (size_t i = 0; i < std::size(kHandlers); i++)
            if (kHandlers[i].code != zel::uid::kCommands[i].code)
                return false;
        return true;
    }(), "one handler per row of the command table, in its order");

    const zel::uid::Command *row = zel::uid::command(code);
    if (!row)
        return nullptr;
    const Handler &h = kHandlers[row - zel::uid::kCommands];
    return h.run ? &h : nullptr;
}

bool UiDaemon::serves(std::int32_t code)
{
    return handlerOf(code) != nullptr;
}

bool UiDaemon::waits(std::int32_t code)
{
    const Handler *h = handlerOf(code);
    return h && h->waits;
}

UiDaemon::Answer UiDaemon::handle(const UID_CmdMsg &c, UID_RspMsg &r)
{
    Lock guard(lock);
    Answer a;
    if (const Handler *h = handlerOf(c.mtype)) {
        Call call{guard, c, r, a};
        a.status = (this->*h->run)(call);
    } else {
        a.status = UI_STATUS_BAD_ARGUMENT;
    }
    changed.notify_all();
    return a;
}

} // namespace zel::sim
