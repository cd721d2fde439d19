/*
 * Screen.cpp - objects, hit tests, overlaps, lists and the slide show.
 */
#include "Screen.h"

#include <algorithm>
#include <cstring>

#include "Activity.h"
#include "Log.h"

namespace zel::sim {

namespace {

bool isTextual(Kind k)
{
    return k == Kind::Text || k == Kind::Amount || k == Kind::Paragraph;
}

bool isTouchArea(Kind k)
{
    return k == Kind::Button || k == Kind::Checkbox || k == Kind::Radio || k == Kind::Input ||
           k == Kind::List || k == Kind::Signature;
}

/* The status a touch area of one kind gets for overlapping one of its own kind. */
Status sameKindOverlap(Kind k)
{
    switch (k) {
    case Kind::Button: return ERR_UI_BUTTON_AREAS_OVERLAP;
    case Kind::Checkbox: return ERR_UI_CHECKBOX_AREAS_OVERLAP;
    case Kind::Input: return ERR_UI_INPUT_FIELD_AREAS_OVERLAP;
    case Kind::List: return ERR_UI_LINE_ITEM_AREAS_OVERLAP;
    case Kind::Signature: return ERR_UI_SIGCAP_AREAS_OVERLAP;
    default: return ERR_UI_TOUCH_AREAS_OVERLAP;
    }
}

} // namespace

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Text: return "text";
    case Kind::Amount: return "amount";
    case Kind::Paragraph: return "paragraph";
    case Kind::Button: return "button";
    case Kind::Checkbox: return "checkbox";
    case Kind::Radio: return "radio";
    case Kind::Input: return "input";
    case Kind::List: return "list";
    case Kind::Rectangle: return "rectangle";
    case Kind::Image: return "image";
    case Kind::Symbol: return "symbol";
    case Kind::Signature: return "signature";
    }
    return "?";
}

int fontPixels(FontSize size)
{
    return 6 + 2 * static_cast<int>(std::clamp<FontSize>(size, 1, 17));
}

CardEntry::~CardEntry()
{
    /* A short string keeps its characters inside itself, and keeps them
     * when moved from: the whole capacity goes. */
    for (std::string *s : {&pan, &expiry, &csc})
        explicit_bzero(s->data(), s->capacity());
}

Object *Screen::find(UInt32 id)
{
    for (Object &o : objects)
        if (o.id == id)
            return &o;
    return nullptr;
}

Object *Screen::find(UInt32 id, std::initializer_list<Kind> kinds)
{
    Object *o = find(id);
    if (o && std::find(kinds.begin(), kinds.end(), o->kind) == kinds.end())
        return nullptr;
    return o;
}

Object *Screen::hit(int x, int y)
{
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        if (it->box.contains(x, y) && isTouchArea(it->kind) && it->sensitive)
            return &*it;
    }
    return nullptr;
}

/*
 * Text areas may not overlap text areas, paragraphs or amounts; touch
 * areas may not overlap touch areas (a code of their own for two of the
 * same kind); rectangles may not overlap rectangles. Images, symbols and
 * radio buttons of one group stacked on a background are fine.
 */
Status Screen::overlapStatus(Kind kind, const Box &box) const
{
    if (allowOverlap)
        return 0;
    for (const Object &o : objects) {
        if (!o.box.overlaps(box))
            continue;
        if (isTextual(kind) && isTextual(o.kind))
            return kind == Kind::Paragraph ? ERR_UI_PARAGRAPH_AREAS_OVERLAP : ERR_UI_TEXT_AREAS_OVERLAP;
        if (isTouchArea(kind) && isTouchArea(o.kind))
            return kind == o.kind ? sameKindOverlap(kind) : ERR_UI_TOUCH_AREAS_OVERLAP;
        if (kind == Kind::Rectangle && o.kind == Kind::Rectangle)
            return ERR_UI_RECTANGLE_AREAS_OVERLAP;
    }
    return 0;
}

Object &Screen::add(Object object)
{
    object.id = nextId++;
    objects.push_back(std::move(object));
    return objects.back();
}

void Screen::remove(UInt32 id)
{
    objects.erase(std::remove_if(objects.begin(), objects.end(), [id](const Object &o) { return o.id == id; }),
                  objects.end());
    if (focus == id)
        focus.reset();
}

void Screen::clear()
{
    objects.clear();
    focus.reset();
    slideShow.active = false;
}

int Screen::lineHeight(FontSize size)
{
    return fontPixels(size) + 6;
}

int Screen::visibleLines(const Object &list) const
{
    return std::max(1, list.box.h / lineHeight(list.fontSize));
}

void Screen::scroll(Object &list, int lines)
{
    int last = std::max(0, static_cast<int>(list.items.size()) - visibleLines(list));
    list.topLine = std::clamp(list.topLine + lines, 0, last);
}

void Screen::pushEvent(UI_Event event)
{
    /* A user who taps faster than the application reads loses the oldest. */
    if (events.size() >= 64)
        events.pop_front();
    events.push_back(event);
    SIM_INFO("event %s [0x%x] of object %u queued", UI_EventString(event.type), event.type, event.id);
    reportActivity({.kind = Activity::Kind::Event, .daemon = Daemon::Ui, .code = event.type,
                    .detail = event.id ? "object " + std::to_string(event.id) : std::string()});
}

bool Screen::tickSlideShow(std::chrono::steady_clock::time_point now)
{
    SlideShow &s = slideShow;
    if (!s.active || s.loops == 0)
        return false;
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - s.started).count();
    if (static_cast<unsigned long long>(elapsed) < static_cast<unsigned long long>(s.seconds) * s.images.size() * s.loops)
        return false;
    s.active = false;
    UI_Event e{};
    e.type = EVENT_UI_TYPE_SS_END;
    e.info.ss.state = 1;
    pushEvent(e);
    return true;
}

std::string Screen::currentSlide(std::chrono::steady_clock::time_point now) const
{
    const SlideShow &s = slideShow;
    if (!s.active || s.images.empty())
        return {};
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - s.started).count();
    size_t index = static_cast<size_t>(elapsed / s.seconds) % s.images.size();
    return s.images[index];
}

} // namespace zel::sim
