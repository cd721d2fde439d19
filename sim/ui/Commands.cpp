/*
 * Commands.cpp - what the simulated UI daemon does with each command.
 */
#include "UiDaemon.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <thread>

#include "Activity.h"
#include "Log.h"
#include "Render.h"

namespace zel::sim {

namespace {

constexpr UInt32 kEchoBit = 0x80000000u;
constexpr Status kBadArgument = 3;
constexpr Status kOffScreen = 7;
constexpr Status kTimedOut = 10;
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
        return kOffScreen;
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
    if (!(flags & kEchoBit))
        return;
    SIM_INFO("serial echo: %s \"%s\"", what, text.c_str());
    reportActivity({.kind = Activity::Kind::Echo, .daemon = Daemon::Ui, .detail = std::string(what) + " " + text});
}

std::string masked(const std::string &pan)
{
    if (pan.size() <= 4)
        return std::string(pan.size(), '*');
    return std::string(pan.size() - 4, '*') + pan.substr(pan.size() - 4);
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

bool UiDaemon::waits(std::int32_t code)
{
    switch (code) {
    case UID_CMD_TYPE_GET_EVENT:
    case UID_CMD_TYPE_READ_TOUCH:
    case UID_CMD_TYPE_GET_PAN:
    case UID_CMD_TYPE_SIGNATURE_CAPTURE:
    case UID_CMD_TYPE_SIGNATURE_CAPTURE_GET_DATA:
    case UID_CMD_TYPE_BUZZ:
        return true;
    default:
        return false;
    }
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

Status UiDaemon::displayText(const UID_CmdMsg &c, UID_RspMsg &r, Kind kind)
{
    const UID_DisplayTextCmd &t = c.cmd.displayText;
    Object o = objectIn(kind, t.textArea);
    o.text = fieldText(t.text, sizeof t.text);
    if (kind == Kind::Amount)
        o.currency = fieldText(t.currencyText, sizeof t.currencyText);
    o.font = t.font;
    o.fontSize = t.fontSize;
    o.flags = t.displayFlags & ~kEchoBit;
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

Status UiDaemon::changeText(const UID_CmdMsg &c, bool amount)
{
    const UID_ChangeTextCmd &t = c.cmd.changeText;
    Object *o = screen.find(t.textAreaId, {Kind::Text, Kind::Amount});
    if (!o)
        return ERR_UI_NO_DATA;
    o->text = fieldText(t.text, sizeof t.text);
    if (amount)
        o->currency = fieldText(t.currencyText, sizeof t.currencyText);
    SIM_DEBUG("text area %u now \"%s\"", o->id, o->text.c_str());
    return 0;
}

Status UiDaemon::paragraph(const UID_CmdMsg &c, UID_RspMsg &r)
{
    const UID_DisplayParagraphCmd &p = c.cmd.displayParagraph;
    Object o = objectIn(Kind::Paragraph, p.textArea);
    o.text = fieldText(p.text, sizeof p.text);
    o.font = p.font;
    o.fontSize = p.fontSize;
    o.flags = p.displayFlags & ~kEchoBit;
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

Status UiDaemon::checkbox(const UID_CmdMsg &c, UID_RspMsg &r)
{
    const UID_DisplayCheckboxCmd &b = c.cmd.displayCheckbox;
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

Status UiDaemon::radio(const UID_CmdMsg &c, UID_RspMsg &r)
{
    const UID_RadioButtonCmd &b = c.cmd.radioButton;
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

Status UiDaemon::inputField(const UID_CmdMsg &c, UID_RspMsg &r)
{
    switch (c.mtype) {
    case UID_CMD_TYPE_INPUT_FIELD_CREATE: {
        const UID_InputFieldCmd &f = c.cmd.inputField;
        /* An input field has colours of its own, whatever colorcustom says. */
        Object o = objectIn(Kind::Input, f.box);
        o.font = f.font;
        o.fontSize = f.fontSize;
        o.flags = f.flags.word & ~kEchoBit;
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
        r.rsp.displayTextResponse.textArea = rectOf(added.box, f.box);
        r.rsp.displayTextResponse.textAreaId = added.id;
        return 0;
    }
    case UID_CMD_TYPE_INPUT_FIELD_GET_VALUE: {
        Object *o = screen.find(c.cmd.id, {Kind::Input});
        if (!o)
            return ERR_UI_NO_DATA;
        snprintf(r.rsp.fieldValue, sizeof r.rsp.fieldValue, "%s", o->value.c_str());
        return 0;
    }
    case UID_CMD_TYPE_INPUT_FIELD_CLEAR: {
        Object *o = screen.find(c.cmd.id, {Kind::Input});
        if (!o)
            return ERR_UI_NO_DATA;
        o->value.clear();
        return 0;
    }
    }
    return kBadArgument;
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

Status UiDaemon::listCommand(const UID_CmdMsg &c, UID_RspMsg &r)
{
    if (c.mtype == UID_CMD_TYPE_LIST_CREATE) {
        const UID_ListCreateCmd &l = c.cmd.listCreate;
        Object o = objectIn(Kind::List, l.position);
        o.font = l.font;
        o.fontSize = l.fontSize;
        o.flags = l.displayFlags.word & ~kEchoBit;
        o.sensitive = o.flags & 0x8; /* touchSensitiveOn */
        if (o.box.w == 0)
            o.box.w = screen.width - o.box.x;
        o.box.h = std::max(o.box.h, Screen::lineHeight(o.fontSize));
        if (Status s = fitAndCheck(screen, o))
            return s;
        r.rsp.listID = static_cast<int>(screen.add(o).id);
        return 0;
    }
    /* Every other list command names the list in its first word. */
    Object *list = screen.find(static_cast<UInt32>(c.cmd.listID), {Kind::List});
    if (!list)
        return ERR_UI_NO_DATA;
    switch (c.mtype) {
    case UID_CMD_TYPE_LIST_ADD_ITEM: {
        const UID_ListAddItemCmd &a = c.cmd.listAdd;
        if (list->items.size() >= kListItemLimit)
            return ERR_UI_EXCEEDED_ITEM_LIMIT;
        list->items.push_back({fieldText(a.text, sizeof a.text), fieldText(a.idTag, sizeof a.idTag)});
        if (a.selectFlag)
            list->selected = static_cast<int>(list->items.size()) - 1;
        if (list->flags & 0x10) /* autoScrollOn: keep the newest item in view */
            screen.scroll(*list, static_cast<int>(list->items.size()));
        return 0;
    }
    case UID_CMD_TYPE_LIST_VERTICAL_SCROLL:
        screen.scroll(*list, c.cmd.listVScroll.numberScrollLines);
        return 0;
    case UID_CMD_TYPE_LIST_INFORMATION: {
        ListInfo &info = r.rsp.listInfo;
        info.listID = static_cast<int>(list->id);
        Rectangle asked{};
        asked.colorcustom = list->customColors;
        asked.colors[0] = list->fg;
        asked.colors[1] = list->bg;
        info.position = rectOf(list->box, asked);
        Box items = list->box;
        if (list->flags & 1)
            items.w -= 10; /* the scroll bar */
        items.h = screen.visibleLines(*list) * Screen::lineHeight(list->fontSize);
        info.displayInfo = rectOf(items, asked);
        info.font = list->font;
        info.fontSize = list->fontSize;
        info.displayFlags.word = list->flags;
        info.currentTopLine = static_cast<UInt32>(list->topLine);
        info.listLength = static_cast<UInt32>(list->items.size());
        return 0;
    }
    case UID_CMD_TYPE_LIST_DELETE:
        screen.remove(list->id);
        return 0;
    case UID_CMD_TYPE_LIST_GET_SELECTED_ITEM:
        if (list->selected < 0)
            return ERR_UI_NO_DATA;
        snprintf(reinterpret_cast<char *>(r.rsp.tagID), sizeof r.rsp.tagID, "%s",
                 list->items[static_cast<size_t>(list->selected)].tag.c_str());
        return 0;
    }
    return kBadArgument;
}

/* ---- drawing ----------------------------------------------------------- */

Status UiDaemon::drawing(const UID_CmdMsg &c, UID_RspMsg &r)
{
    switch (c.mtype) {
    case UID_CMD_TYPE_DISPLAY_CLEAR:
        screen.clear();
        echo(c.cmd.displayFlags, "clear", "");
        return 0;
    case UID_CMD_TYPE_DISPLAY_RECTANGLE: {
        const UID_DisplayRect &d = c.cmd.displayRect;
        Object o = objectIn(Kind::Rectangle, d.box);
        o.fill = d.fill;
        o.flags = d.flags;
        if (o.box.empty())
            return kBadArgument;
        if (Status s = fitAndCheck(screen, o))
            return s;
        screen.add(o);
        return 0;
    }
    case UID_CMD_TYPE_DISPLAY_IMAGE: {
        const UID_DisplayImageCmd &d = c.cmd.displayImage;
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
        r.rsp.imageResponse.id = added.id;
        r.rsp.imageResponse.displayBox = rectOf(added.box, Rectangle{});
        return 0;
    }
    case UID_CMD_TYPE_DISPLAY_SYMBOL: {
        const UID_DisplaySymbolCmd &d = c.cmd.symbol;
        Object o;
        o.kind = Kind::Symbol;
        o.symbolType = d.type;
        o.symbolId = d.id;
        o.flags = d.flags;
        o.box = Box{static_cast<int>(std::min<UInt32>(d.topLeft.x, 0x7fff)),
                    static_cast<int>(std::min<UInt32>(d.topLeft.y, 0x7fff)), 48, 32};
        if (Status s = fitToScreen(screen, o.box))
            return s;
        r.rsp.symbol.displayBox = rectOf(screen.add(o).box, Rectangle{});
        return 0;
    }
    case UID_CMD_TYPE_SET_COLORS:
        screen.fg = c.cmd.colors[0];
        screen.bg = c.cmd.colors[1];
        return 0;
    case UID_CMD_TYPE_SET_BACKGROUND:
        screen.background = fieldText(c.cmd.setbackground.filename, sizeof c.cmd.setbackground.filename);
        return 0;
    case UID_CMD_TYPE_SET_PROPERTIES: {
        Object *o = screen.find(static_cast<UInt32>(c.cmd.properties.ID));
        if (!o)
            return ERR_UI_NO_DATA;
        o->sensitive = c.cmd.properties.flags.bits.sensitiveOn;
        return 0;
    }
    }
    return kBadArgument;
}

/* The image list is file names separated by commas, semicolons or blanks. */
Status UiDaemon::slideShow(const UID_CmdMsg &c)
{
    SlideShow &s = screen.slideShow;
    if (c.mtype == UID_CMD_TYPE_SLIDESHOW_END) {
        s.active = false;
        return 0;
    }
    const UID_SlideShow &d = c.cmd.slideshow;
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

/* ---- devices and settings ---------------------------------------------- */

Status UiDaemon::settings(const UID_CmdMsg &c, UID_RspMsg &r)
{
    switch (c.mtype) {
    case UID_CMD_TYPE_GET_DISPLAY_INFO: {
        UI_DisplayInfo &info = r.rsp.displayInfo;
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
    case UID_CMD_TYPE_REFRESH_CONFIGURATION:
        SIM_INFO("configuration reloaded");
        return 0;
    case UID_CMD_TYPE_REFRESH_CONFIG:
        SIM_INFO("configuration parameter %u reloaded", c.cmd.refreshConfig.paramIndex);
        return 0;
    case UID_CMD_TYPE_SET_DISPLAY_REFRESH_RATE: screen.refreshRate = c.cmd.setDisplayRefreshRate.refreshRate; return 0;
    case UID_CMD_TYPE_GET_DISPLAY_REFRESH_RATE: r.rsp.getDisplayRefreshRate.refreshRate = screen.refreshRate; return 0;
    case UID_CMD_TYPE_DISPLAY_FLUSH: SIM_DEBUG("display flush %u", c.cmd.displayFlush.action); return 0;
    case UID_CMD_TYPE_SET_QN2400_DISPLAY_CONFIG: screen.virtualDisplay = c.cmd.displayConfig; return 0;
    case UID_CMD_TYPE_GET_QN2400_DISPLAY_CONFIG: r.rsp.displayConfig = screen.virtualDisplay; return 0;
    case UID_CMD_TYPE_SET_CONTRAST: screen.contrast = c.cmd.contrast; return 0;
    case UID_CMD_TYPE_GET_CONTRAST: r.rsp.contrast = screen.contrast; return 0;
    case UID_CMD_TYPE_SET_BACKLIGHT: screen.backlight = c.cmd.backlight; return 0;
    case UID_CMD_TYPE_CL_VIRTUAL_LED:
        screen.virtualLeds[c.cmd.virtualled.virtualledNumber] = c.cmd.virtualled.virtualledStatus;
        SIM_INFO("virtual LED %u: %u", c.cmd.virtualled.virtualledNumber, c.cmd.virtualled.virtualledStatus);
        return 0;
    case UID_CMD_TYPE_SET_LED:
        screen.ledMask = c.cmd.setLed.ledMask;
        screen.ledStatus = c.cmd.setLed.ledStatus;
        return 0;
    }
    return kBadArgument;
}

Status UiDaemon::buzz(Lock &guard, const UID_CmdMsg &c)
{
    const UID_BuzzerCmd &b = c.cmd.buzz;
    ++screen.buzzes;
    SIM_INFO("beep: %u ms at %u Hz%s", b.duration, b.frequency, b.blocking ? ", blocking" : "");
    reportActivity({.kind = Activity::Kind::Beep, .daemon = Daemon::Ui, .duration = b.duration,
                    .frequency = b.frequency});
    if (b.blocking) {
        /* A blocking beep answers when it has sounded (at most 3 s here). */
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<UInt32>(b.duration, 3000)));
        guard.lock();
    }
    return 0;
}

/* ---- waiting for the user ----------------------------------------------- */

Status UiDaemon::getEvent(Lock &guard, const UID_CmdMsg &c, UID_RspMsg &r)
{
    if (!waitForUser(guard, c.cmd.getEvent.timeOut, waitingEvents, [this] { return !screen.events.empty(); }))
        return kTimedOut;
    r.rsp.event = screen.events.front();
    screen.events.pop_front();
    return 0;
}

Status UiDaemon::readTouch(Lock &guard, const UID_CmdMsg &c, UID_RspMsg &r)
{
    if (!screen.touchscreen)
        return ERR_UI_TOUCHSCREEN_UNAVAILABLE;
    if (!waitForUser(guard, c.cmd.touchLocation.timeOut, waitingTouches,
                     [this] { return !screen.touches.empty(); }))
        return kTimedOut;
    auto [x, y] = screen.touches.front();
    screen.touches.pop_front();
    r.rsp.touchLocation.touchLocation = Point{static_cast<UInt32>(x), static_cast<UInt32>(y)};
    /* The panel's raw reading: 12 bits across each axis. */
    r.rsp.touchLocation.raw = Point{static_cast<UInt32>(x * 4096 / screen.width),
                                    static_cast<UInt32>(y * 4096 / screen.height)};
    return 0;
}

Status UiDaemon::getPan(Lock &guard, const UID_CmdMsg &c, UID_RspMsg &r)
{
    const UID_GetPANCmd &p = c.cmd.getPAN;
    if (!waitForUser(guard, p.timeout, waitingCards, [this] { return !screen.cards.empty(); }))
        return kTimedOut;
    CardEntry entry = screen.cards.front();
    screen.cards.pop_front();
    if (entry.cancelled) {
        SIM_INFO("card data entry cancelled");
        return ERR_UI_PAN_ENTRY_CANCELLED;
    }
    UID_GetPANRsp &out = r.rsp.getPAN;
    snprintf(out.pan, sizeof out.pan, "%s", entry.pan.c_str());
    if (p.flags & 1)
        snprintf(out.expiryDate, sizeof out.expiryDate, "%s", entry.expiry.c_str());
    if (p.flags & 2)
        snprintf(out.csc, sizeof out.csc, "%s", entry.csc.c_str());
    SIM_INFO("card data entered: PAN %s%s%s", masked(entry.pan).c_str(), p.flags & 1 ? ", expiry date" : "",
             p.flags & 2 ? ", CSC" : "");
    return 0;
}

UiDaemon::Answer UiDaemon::signature(Lock &guard, const UID_CmdMsg &c, UID_RspMsg &r)
{
    Answer a;
    const Object *capture = nullptr;
    UInt32 room = 0;
    if (c.mtype == UID_CMD_TYPE_SIGNATURE_CAPTURE) {
        const UID_SignatureCaptureCmd &s = c.cmd.signature;
        if (s.format < UI_SIGCAP_FORMAT_BMP || s.format > UI_SIGCAP_FORMAT_RAW)
            return {kBadArgument, {}};
        /* The one-shot capture signs in a box of the daemon's choosing:
         * the lower half of the screen. */
        Object o;
        o.kind = Kind::Signature;
        o.oneShot = true;
        o.sigFormat = s.format;
        o.box = Box{10, screen.height / 2, screen.width - 20, screen.height / 2 - 10};
        UInt32 id = screen.add(o).id;
        if (!waitForUser(guard, s.timeOut, waitingSignatures, [this] { return !screen.signatures.empty(); })) {
            screen.remove(id);
            return {kTimedOut, {}};
        }
        SignInput input = screen.signatures.front();
        screen.signatures.pop_front();
        Object *obj = screen.find(id);
        if (!obj)
            return {ERR_UI_CMD_CANCELLED, {}}; /* the screen was cleared meanwhile */
        std::string why;
        Strokes ink;
        if (!encodeSignature(input, s.format, obj->box.w, obj->box.h, obj->sigData, ink, why)) {
            SIM_ERROR("signature: %s", why.c_str());
            return {ERR_UI_NO_DATA, {}};
        }
        obj->strokes = input.width ? scaled(ink, input.width, input.height, obj->box) : ink;
        obj->isSigned = true;
        capture = obj;
        room = s.length;
    } else {
        const UID_SignatureCaptureGetDataCmd &g = c.cmd.signatureData;
        const Object *obj = screen.find(g.id, {Kind::Signature});
        if (!obj || obj->oneShot || !obj->isSigned)
            return {ERR_UI_NO_DATA, {}};
        capture = obj;
        room = g.length;
    }
    UInt32 size = static_cast<UInt32>(capture->sigData.size());
    r.rsp.signature.bufferSize = size;
    /* The data follow only when they fit the room the client has. */
    if (size <= room)
        a.stream = capture->sigData;
    SIM_INFO("signature %u: %u bytes%s", capture->id, size, size <= room ? "" : ", more than the client's buffer");
    return a;
}

/* ---- dispatch ------------------------------------------------------------ */

UiDaemon::Answer UiDaemon::handle(const UID_CmdMsg &c, UID_RspMsg &r)
{
    Lock guard(lock);
    Answer a;
    switch (c.mtype) {
    case UID_CMD_TYPE_DISPLAY_MESSAGE_PROMPT: a.status = displayText(c, r, Kind::Text); break;
    case UID_CMD_TYPE_DISPLAY_AMT_PROMPT: a.status = displayText(c, r, Kind::Amount); break;
    case UID_CMD_TYPE_CHANGE_MESSAGE_PROMPT: a.status = changeText(c, false); break;
    case UID_CMD_TYPE_CHANGE_AMT_PROMPT: a.status = changeText(c, true); break;
    case UID_CMD_TYPE_DISPLAY_PARAGRAPH: a.status = paragraph(c, r); break;
    case UID_CMD_TYPE_DISPLAY_BUTTON: a.status = displayText(c, r, Kind::Button); break;
    case UID_CMD_TYPE_DISPLAY_CHECKBOX: a.status = checkbox(c, r); break;
    case UID_CMD_TYPE_RADIO_BUTTON: a.status = radio(c, r); break;
    case UID_CMD_TYPE_INPUT_FIELD_CREATE:
    case UID_CMD_TYPE_INPUT_FIELD_GET_VALUE:
    case UID_CMD_TYPE_INPUT_FIELD_CLEAR: a.status = inputField(c, r); break;
    case UID_CMD_TYPE_LIST_CREATE:
    case UID_CMD_TYPE_LIST_ADD_ITEM:
    case UID_CMD_TYPE_LIST_VERTICAL_SCROLL:
    case UID_CMD_TYPE_LIST_INFORMATION:
    case UID_CMD_TYPE_LIST_DELETE:
    case UID_CMD_TYPE_LIST_GET_SELECTED_ITEM: a.status = listCommand(c, r); break;
    case UID_CMD_TYPE_DISPLAY_CLEAR:
    case UID_CMD_TYPE_DISPLAY_RECTANGLE:
    case UID_CMD_TYPE_DISPLAY_IMAGE:
    case UID_CMD_TYPE_DISPLAY_SYMBOL:
    case UID_CMD_TYPE_SET_COLORS:
    case UID_CMD_TYPE_SET_BACKGROUND:
    case UID_CMD_TYPE_SET_PROPERTIES: a.status = drawing(c, r); break;
    case UID_CMD_TYPE_SLIDESHOW_BEGIN:
    case UID_CMD_TYPE_SLIDESHOW_END: a.status = slideShow(c); break;
    case UID_CMD_TYPE_GET_EVENT: a.status = getEvent(guard, c, r); break;
    case UID_CMD_TYPE_CLEAR_EVENT_Q: screen.events.clear(); break;
    case UID_CMD_TYPE_READ_TOUCH: a.status = readTouch(guard, c, r); break;
    case UID_CMD_TYPE_GET_PAN: a.status = getPan(guard, c, r); break;
    case UID_CMD_TYPE_BUZZ: a.status = buzz(guard, c); break;
    case UID_CMD_TYPE_SIGNATURE_CAPTURE:
    case UID_CMD_TYPE_SIGNATURE_CAPTURE_GET_DATA: a = signature(guard, c, r); break;
    case UID_CMD_TYPE_SIGNATURE_CAPTURE_START: {
        const UID_SignatureCaptureCmd &s = c.cmd.signature;
        if (s.format < UI_SIGCAP_FORMAT_BMP || s.format > UI_SIGCAP_FORMAT_RAW) {
            a.status = kBadArgument;
            break;
        }
        Object o;
        o.kind = Kind::Signature;
        o.sigFormat = s.format;
        o.flags = s.flags;
        o.box = boxOf(s.signatureBox);
        if (o.box.empty())
            o.box = Box{10, screen.height / 2, screen.width - 20, screen.height / 2 - 10};
        if ((a.status = fitAndCheck(screen, o)))
            break;
        r.rsp.id = screen.add(o).id;
        /* A signature given before the capture started is taken now. */
        if (!screen.signatures.empty()) {
            SignInput input = screen.signatures.front();
            screen.signatures.pop_front();
            std::string why;
            if (!applySignature(input, why))
                SIM_ERROR("signature: %s", why.c_str());
        }
        break;
    }
    case UID_CMD_TYPE_SIGNATURE_CAPTURE_CLEAR:
        if (!screen.find(c.cmd.id, {Kind::Signature}))
            a.status = ERR_UI_NO_DATA;
        else
            screen.remove(c.cmd.id);
        break;
    default: a.status = settings(c, r); break;
    }
    changed.notify_all();
    return a;
}

} // namespace zel::sim
