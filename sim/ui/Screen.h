/*
 * Screen.h - the simulated UI daemon's model of its display and of the
 * user in front of it.
 *
 * Everything the applications put on the screen is an Object with an id
 * from one counter, kept in drawing order (later objects on top). The
 * model also holds what the user has done that no command has taken yet:
 * UI events, queued signatures and card data, and the focus of the input
 * fields. It is plain data; UiDaemon guards it with one lock.
 */
#ifndef ZEL_SIM_UI_SCREEN_H
#define ZEL_SIM_UI_SCREEN_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Signature.h"
#include "UI.h"

namespace zel::sim {

struct Box {
    int x = 0, y = 0, w = 0, h = 0;

    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
    bool overlaps(const Box &o) const
    {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
    bool empty() const { return w <= 0 || h <= 0; }
};

enum class Kind {
    Text, Amount, Paragraph, Button, Checkbox, Radio, Input, List, Rectangle, Image, Symbol, Signature
};
const char *kindName(Kind kind);

struct ListItem {
    std::string text;
    std::string tag;
};

struct Object {
    UInt32 id = 0;
    Kind kind = Kind::Text;
    Box box;
    /* Rectangle.colorcustom: the object's own colours instead of the display's. */
    bool customColors = false;
    UInt32 fg = 0, bg = 0;
    Font font = 0;
    FontSize fontSize = 0;
    UInt32 flags = 0;
    bool sensitive = true; /* takes touches (lists: when made touch sensitive) */

    std::string text;     /* text, amount, caption, label, file name */
    std::string currency; /* amounts */
    std::string group;    /* radio buttons */
    bool checked = false; /* checkboxes, radio buttons */

    /* Input fields. */
    std::string value, format;
    UInt32 borderColor = 0;

    /* Lists. */
    std::vector<ListItem> items;
    int topLine = 0;
    int selected = -1;

    /* Rectangles. */
    UInt32 fill = 0;

    /* Symbols. */
    UInt32 symbolType = 0, symbolId = 0;

    /* Signature captures: format, the ink once signed, the encoded data. */
    UInt32 sigFormat = 0;
    bool isSigned = false;
    Strokes strokes;
    std::vector<std::uint8_t> sigData;
    bool oneShot = false;
};

/* What an object's flag bits mean: each kind reads its own. Lists keep
 * the caller's listFlags and input fields its FieldFlags (UID.h); the bits
 * of texts, amounts, paragraphs and rectangles are the daemon's own. */
constexpr UInt32 kTextLeftAligned = 0;
constexpr UInt32 kTextCentred = 1u << 0;
constexpr UInt32 kTextRightAligned = 1u << 1;
constexpr UInt32 kRectangleOutlineOnly = 1u << 0;
inline listFlags listFlagsOf(const Object &list)
{
    listFlags f;
    f.word = list.flags;
    return f;
}
/* The width a list's scroll bar takes from its items. */
constexpr int kScrollBarRoom = 10;

/* What the user gives through the control channel before (or while) a
 * command asks for it. */
struct CardEntry {
    bool cancelled = false;
    std::string pan, expiry, csc;

    CardEntry() = default;
    CardEntry(const CardEntry &) = default;
    CardEntry(CardEntry &&) = default;
    CardEntry &operator=(const CardEntry &) = default;
    CardEntry &operator=(CardEntry &&) = default;
    /* The digits leave memory with the entry, moved-from copies too. */
    ~CardEntry();
};

struct SlideShow {
    bool active = false;
    std::vector<std::string> images;
    int x = 0, y = 0;
    unsigned seconds = 1, loops = 0; /* loops 0: until ended */
    std::chrono::steady_clock::time_point started;
    UInt32 flags = 0;
};

struct Screen {
    int width = 320, height = 240;
    UInt32 fg = 0x000000, bg = 0xFFFFFF;
    std::string background;
    std::vector<Object> objects;
    UInt32 nextId = 1;
    std::optional<UInt32> focus; /* input field that takes keys and typing */
    SlideShow slideShow;

    /* The user's side. */
    std::deque<UI_Event> events;
    std::deque<SignInput> signatures;
    std::deque<CardEntry> cards;
    std::deque<std::pair<int, int>> touches;
    std::vector<UI_Event> posted; /* read from the UI event queue */

    /* Settings the commands set and read back. */
    UInt32 refreshRate = 60, backlight = 100;
    UInt16 contrast = 50;
    UI_VirtualDisplayConfig virtualDisplay{};
    std::map<UInt32, UInt32> virtualLeds;
    UInt8 ledMask = 0, ledStatus = 0;
    unsigned buzzes = 0;
    bool allowOverlap = false;
    bool touchscreen = true;

    Object *find(UInt32 id);
    Object *find(UInt32 id, std::initializer_list<Kind> kinds);
    /* The topmost object at a point that reacts to touch, if any. */
    Object *hit(int x, int y);
    /* 0, or the overlap status a new object of @p kind in @p box gets. */
    Status overlapStatus(Kind kind, const Box &box) const;
    Object &add(Object object);
    void remove(UInt32 id);
    void clear();

    /* Line geometry of lists. */
    static int lineHeight(FontSize size);
    int visibleLines(const Object &list) const;
    void scroll(Object &list, int lines);

    void pushEvent(UI_Event event);
    /* Advances the slide show; true when it ended now (an event was queued). */
    bool tickSlideShow(std::chrono::steady_clock::time_point now);
    /* The image the slide show shows now; empty when none. */
    std::string currentSlide(std::chrono::steady_clock::time_point now) const;
};

/* Font sizes 1 to 17 in pixels (others are clamped). */
int fontPixels(FontSize size);

} // namespace zel::sim

#endif
