/*
 * UiControl.cpp - the user of the simulated terminal: taps, keys, typing,
 * list picks, signatures and card data from the control channel.
 */
#include <algorithm>
#include <cstring>

#include "KeyNames.h"
#include "Log.h"
#include "Render.h"
#include "UiDaemon.h"

namespace zel::sim {

namespace {

// Turns one word of the key command into a key code, trying a single character, then the names
// keyCodeOf knows, then a number. Leaves the word refused when none fits.
bool keyCode(const std::string &word, UInt16 &code)
{
    // The single-character test comes first, so a lone digit is the character and not a code: "8"
    // gives 0x38, the key a user would press, and not 8. The cast keeps bytes above 0x7f from
    // turning negative before they widen to UInt16.
    if (word.size() == 1) {
        code = static_cast<unsigned char>(word[0]);
        return true;
    }
    if (keyCodeOf(word.c_str(), code))
        return true;
    unsigned long n;
    // The limit is the largest UInt16, so the narrowing cast below loses nothing.
    if (parseNumber(word, 0xffff, n)) {
        code = static_cast<UInt16>(n);
        return true;
    }
    return false;
}

// Both length bounds are inclusive. The cast to unsigned char is needed because isdigit is
// undefined for negative values, which a plain char can hold.
bool allDigits(const std::string &s, size_t min, size_t max)
{
    return s.size() >= min && s.size() <= max &&
           std::all_of(s.begin(), s.end(), [](char c) { return isdigit(static_cast<unsigned char>(c)); });
}

// The whole event is zeroed first, so the info fields a caller does not fill read as 0. Id 0
// stands for an event that belongs to no object, as key presses do.
UI_Event eventOf(UInt32 type, UInt32 id)
{
    UI_Event e{};
    e.type = type;
    e.id = id;
    return e;
}

// Takes the array by reference so that sizeof gives 32; with a pointer parameter it would give the
// size of the pointer. Longer text is cut to 31 characters and still ends in a zero byte.
void caption(char (&out)[32], const std::string &text)
{
    snprintf(out, sizeof out, "%s", text.c_str());
}

} // namespace

// One touch has one of three outcomes: a command waiting for raw touches takes the point, the
// topmost sensitive object under it reacts, or nothing happens. The last still counts as success,
// because a finger on an empty spot is no error; only a point off the screen fails.
ControlResult UiDaemon::tap(int x, int y)
{
    Lock guard(lock);
    if (x < 0 || y < 0 || x >= screen.width || y >= screen.height)
        return ControlResult::failure("the point is off the screen");
    // A waiting touch read goes before the objects: the point is queued for it, and a button lying
    // under it neither reacts nor sends an event.
    if (waitingTouches > 0) {
        screen.touches.push_back({x, y});
        modelChanged();
        return ControlResult::success("touch read");
    }
    Object *o = screen.hit(x, y);
    if (!o)
        return ControlResult::success("nothing to touch there");
    // Type 0 is a placeholder; each case below either sets the real type or returns before the
    // event is pushed.
    UI_Event e = eventOf(0, o->id);
    std::string what;
    switch (o->kind) {
    case Kind::Button:
        e.type = EVENT_UI_TYPE_BUTTON;
        e.info.button.state = 1;
        caption(e.info.button.caption, o->text);
        what = "button \"" + o->text + "\"";
        break;
    case Kind::Checkbox:
        // Flipped before the event is filled in, so the event and the reply carry the new state.
        o->checked = !o->checked;
        e.type = EVENT_UI_TYPE_CHECKBOX;
        e.info.checkbox.state = o->checked;
        what = std::string("checkbox ") + (o->checked ? "checked" : "cleared");
        break;
    case Kind::Radio:
        // Clears the whole group, the touched button included, then sets the touched one. That
        // leaves exactly one button of the group checked, also when it was checked before. Groups
        // are matched by name across the entire screen.
        for (Object &other : screen.objects)
            if (other.kind == Kind::Radio && other.group == o->group)
                other.checked = false;
        o->checked = true;
        e.type = EVENT_UI_TYPE_RADIO_BUTTON;
        e.info.radioButton.state = 1;
        caption(e.info.radioButton.groupName, o->group);
        caption(e.info.radioButton.buttonLabel, o->text);
        what = "radio button \"" + o->text + "\" of " + o->group;
        break;
    case Kind::List: {
        // The row under the finger, counted from the first visible item. With font size 5 a line
        // is 16 + 6 = 22 pixels; for a list at y 40 with topLine 2, a tap at y 90 gives 2 + 50 /
        // 22 = 4. The hit test has made sure that y is not above the box.
        int index = o->topLine + (y - o->box.y) / Screen::lineHeight(o->fontSize);
        // A list taller than its items has blank space at the bottom; a tap there keeps the old
        // selection and sends no event.
        if (index >= static_cast<int>(o->items.size()))
            return ControlResult::success("below the last item");
        o->selected = index;
        e.type = EVENT_UI_TYPE_LINEITEM;
        e.info.lineItem.state = 1;
        caption(e.info.lineItem.caption, o->items[static_cast<size_t>(index)].text);
        what = "list item \"" + o->items[static_cast<size_t>(index)].text + "\"";
        break;
    }
    // Touching a field only moves the focus that key and type rely on; the application gets no
    // event for it.
    case Kind::Input:
        screen.focus = o->id;
        return ControlResult::success("input field " + std::to_string(o->id) + " has the focus");
    // Signature areas end here: the hit test reports them as touch areas, but they are signed
    // through sign and not by a tap.
    default:
        return ControlResult::success("nothing to touch there");
    }
    screen.pushEvent(e);
    modelChanged();
    SIM_INFO("tap at %d,%d: %s", x, y, what.c_str());
    return ControlResult::success(what);
}

// Finds the button by its exact caption and taps the middle of its box, so the press takes the
// same path as a finger. Whatever sensitive object lies on top at that point gets the tap, even if
// it is not the button found.
ControlResult UiDaemon::press(const Words &args)
{
    if (args.size() != 1)
        return ControlResult::failure("usage: press CAPTION");
    // The box is copied out and the lock given up at the end of the inner scope, because tap takes
    // the lock itself.
    Box b;
    {
        Lock guard(lock);
        // Searched from the end of the drawing order: of several buttons with the same caption,
        // the one drawn last is pressed.
        auto it = std::find_if(screen.objects.rbegin(), screen.objects.rend(), [&](const Object &o) {
            return o.kind == Kind::Button && o.text == args[0];
        });
        if (it == screen.objects.rend())
            return ControlResult::failure("no button \"" + args[0] + "\" on the screen");
        b = it->box;
    }
    // A button at 10,20 of 100x30 is tapped at 60,35.
    return tap(b.x + b.w / 2, b.y + b.h / 2);
}

// Each key queues a key press event and, when an input field has the focus, also edits that field.
// Keys are handled in turn, so those before an unknown one have already taken effect when the
// command fails.
ControlResult UiDaemon::key(const Words &args)
{
    if (args.empty())
        return ControlResult::failure("usage: key KEY... (a character, enter, cancel, clear, f1-f4, up, down or a code)");
    Lock guard(lock);
    for (const std::string &k : args) {
        UInt16 code;
        if (!keyCode(k, code))
            return ControlResult::failure("unknown key '" + k + "'");
        UI_Event e = eventOf(EVENT_UI_TYPE_KEYPRESS, 0);
        e.info.keypress.state = 1;
        e.info.keypress.key = code;
        screen.pushEvent(e);
        // Looked up again for every key. The kind filter gives null when the focused id is not an
        // input field, and then the key is an event only.
        Object *field = screen.focus ? screen.find(*screen.focus, {Kind::Input}) : nullptr;
        // Backspace (0x08) drops the last character. Codes from 0x20 to 0x7e are printable ASCII
        // and go through typeInto; other codes, such as function keys, leave the field as it is.
        if (field && code == 0x08 && !field->value.empty())
            field->value.pop_back();
        else if (field && code >= 0x20 && code < 0x7f)
            typeInto(*field, std::string(1, static_cast<char>(code)));
    }
    modelChanged();
    return ControlResult::success();
}

// Unlike key, this fills the focused field without queuing key press events here, and fails when
// no input field has the focus.
ControlResult UiDaemon::type(const Words &args)
{
    if (args.size() != 1)
        return ControlResult::failure("usage: type TEXT (quote text with blanks)");
    Lock guard(lock);
    Object *field = screen.focus ? screen.find(*screen.focus, {Kind::Input}) : nullptr;
    if (!field)
        return ControlResult::failure("no input field has the focus");
    typeInto(*field, args[0]);
    modelChanged();
    // The reply shows the field's whole value after typeInto has run, not just the text given.
    return ControlResult::success("field " + std::to_string(field->id) + ": \"" + field->value + "\"");
}

// Selects an item by its index, including one scrolled out of view that a tap could not reach, and
// queues the same event as a tap on it.
ControlResult UiDaemon::pick(const Words &args)
{
    unsigned long id = 0, index = 0;
    if (args.size() != 2 || !parseNumber(args[0], 0xffffffff, id) || !parseNumber(args[1], 1000, index))
        return ControlResult::failure("usage: pick LIST INDEX (index from 0)");
    Lock guard(lock);
    Object *list = screen.find(static_cast<UInt32>(id), {Kind::List});
    if (!list)
        return ControlResult::failure("no list " + args[0] + " on the screen");
    // Checked before the cast and before items is indexed below; it also refuses every index for
    // an empty list.
    if (index >= list->items.size())
        return ControlResult::failure("list " + args[0] + " has " + std::to_string(list->items.size()) + " items");
    list->selected = static_cast<int>(index);
    /* The pick brings the item into view, as a finger on the list would. */
    int visible = screen.visibleLines(*list);
    // Scrolls no further than needed. With topLine 0 and 4 visible lines, picking item 6 sets
    // topLine to 3, so items 3 to 6 show; an item above the view becomes the top line.
    if (list->selected < list->topLine)
        list->topLine = list->selected;
    else if (list->selected >= list->topLine + visible)
        list->topLine = list->selected - visible + 1;
    UI_Event e = eventOf(EVENT_UI_TYPE_LINEITEM, list->id);
    e.info.lineItem.state = 1;
    caption(e.info.lineItem.caption, list->items[index].text);
    screen.pushEvent(e);
    modelChanged();
    return ControlResult::success("picked \"" + list->items[index].text + "\"");
}

// Gives the ink to the first taker: a command already waiting, else the topmost unsigned capture
// on the screen, else the queue for a later one. The caller must hold the lock. False comes only
// from a failed encoding, with the reason in why.
bool UiDaemon::applySignature(const SignInput &input, std::string &why)
{
    if (waitingSignatures > 0) {
        // Queued unencoded, since the format and box belong to the command that takes it.
        screen.signatures.push_back(input);
        modelChanged();
        return true;
    }
    for (auto it = screen.objects.rbegin(); it != screen.objects.rend(); ++it) {
        if (it->kind != Kind::Signature || it->oneShot || it->isSigned)
            continue;
        Strokes ink;
        // On failure the capture stays unsigned and its strokes are untouched, so it can be signed
        // again.
        if (!encodeSignature(input, it->sigFormat, it->box.w, it->box.h, it->sigData, ink, why))
            return false;
        // Ink with a size of its own is scaled to the box for display only; the encoded data are
        // not touched. A point at x 150 of a 200 wide signature lands at 75 in a box 100 wide.
        // Multiplying before dividing keeps the integer result from dropping to 0.
        if (input.width) {
            for (Stroke &s : ink)
                for (auto &p : s) {
                    p.first = p.first * it->box.w / input.width;
                    p.second = p.second * it->box.h / input.height;
                }
        }
        it->strokes = ink;
        it->isSigned = true;
        SIM_INFO("signature %u signed: %zu bytes", it->id, it->sigData.size());
        modelChanged();
        return true;
    }
    screen.signatures.push_back(input);
    return true;
}

ControlResult UiDaemon::sign(const Words &args)
{
    SignInput input;
    std::string why;
    if (!parseSignInput(args, input, why))
        return ControlResult::failure(why);
    return signWith(input);
}

// applySignature returns true both for ink used at once and for ink put aside, so the reply is
// worked out from the waiting count and queue length read beforehand. All of it happens under one
// lock, so no other command can change the queue in between.
ControlResult UiDaemon::signWith(const SignInput &input)
{
    std::string why;
    Lock guard(lock);
    bool waiting = waitingSignatures > 0;
    size_t queued = screen.signatures.size();
    if (!applySignature(input, why))
        return ControlResult::failure(why);
    // Tested first because ink for a waiting command also lengthens the queue, and would otherwise
    // be reported as left for later.
    if (waiting)
        return ControlResult::success("signed");
    return ControlResult::success(screen.signatures.size() > queued ? "queued for the next capture" : "signed");
}

// Accepts an entry whether or not a command waits for one, unlike giveCardData.
ControlResult UiDaemon::card(const Words &args)
{
    CardEntry entry;
    // The word cancel has to be matched before the digit checks, which would refuse it. In those
    // checks each size test guards the index after it, so absent arguments are never read.
    if (args.size() == 1 && args[0] == "cancel") {
        entry.cancelled = true;
    } else if (args.empty() || args.size() > 3 || !allDigits(args[0], 8, 19) ||
               (args.size() > 1 && !allDigits(args[1], 4, 6)) || (args.size() > 2 && !allDigits(args[2], 3, 5))) {
        return ControlResult::failure("usage: card PAN [EXPIRY [CSC]] | card cancel "
                                      "(8-19, 4-6 and 3-5 digits)");
    } else {
        entry.pan = args[0];
        entry.expiry = args.size() > 1 ? args[1] : "";
        entry.csc = args.size() > 2 ? args[2] : "";
    }
    Lock guard(lock);
    bool waiting = waitingCards > 0;
    screen.cards.push_back(std::move(entry));
    modelChanged();
    return ControlResult::success(waiting ? "entered" : "queued for the next card entry");
}

// Enters card data only when a UI_GetPAN is there to take it. With two waiting and one entry
// queued, one more is accepted; the next finds 2 <= 2 and is refused.
ControlResult UiDaemon::giveCardData(CardEntry entry)
{
    Lock guard(lock);
    /* Each waiting UI_GetPAN takes one entry; those given already and not
     * yet taken are spoken for. */
    if (static_cast<size_t>(waitingCards) <= screen.cards.size())
        return ControlResult::failure("no application waits for card data (UI_GetPAN): nothing entered");
    // Read before the entry is moved into the queue, for the reply.
    bool cancelled = entry.cancelled;
    screen.cards.push_back(std::move(entry));
    modelChanged();
    return ControlResult::success(cancelled ? "cancelled" : "entered");
}

// Blocks until the daemon's state matches the word given, 60 seconds unless a timeout is passed.
// It lets a script act only once the application is ready for the input.
ControlResult UiDaemon::wait(const Words &args)
{
    long ms = 60000;
    const char *usage = "usage: wait event|touch|signature|pan|capture [TIMEOUT]";
    if (args.empty() || args.size() > 2 || (args.size() == 2 && !parseDuration(args[1], ms)))
        return ControlResult::failure(usage);
    std::function<bool()> ready;
    const std::string &what = args[0];
    if (what == "event")
        ready = [this] { return waitingEvents > 0; };
    else if (what == "touch")
        ready = [this] { return waitingTouches > 0; };
    else if (what == "signature")
        ready = [this] { return waitingSignatures > 0; };
    else if (what == "pan")
        ready = [this] { return waitingCards > 0; };
    else if (what == "capture")
        /* A started capture that has no signature yet. */
        ready = [this] {
            return std::any_of(screen.objects.begin(), screen.objects.end(), [](const Object &o) {
                return o.kind == Kind::Signature && !o.oneShot && !o.isSigned;
            });
        };
    else
        return ControlResult::failure(usage);
    Lock guard(lock);
    // wait_for tests the condition before sleeping, so a state already reached returns at once.
    // The condition runs with the lock held, while the sleep itself releases it so other commands
    // can go on.
    if (!changed.wait_for(guard, std::chrono::milliseconds(ms), ready))
        return ControlResult::failure("timed out waiting for " + what);
    return ControlResult::success();
}

ControlResult UiDaemon::describe() const
{
    Lock guard(lock);
    // Pending events and beeps are added here and not in listing, so that a change in them alone
    // does not count as a new screen in modelChanged.
    return ControlResult::success(listing() + "\nevents pending " + std::to_string(screen.events.size()) +
                                  ", beeps " + std::to_string(screen.buzzes));
}

// To be called with the lock held after a change to the model. Records the screen if its listing
// differs from the last one kept, and wakes all waiters in either case, since events or queued
// input may have changed without altering the listing. keptScreens must hold at least one entry,
// because back() on an empty deque is undefined.
void UiDaemon::modelChanged()
{
    std::string now = listing();
    if (now != keptScreens.back()) {
        keptScreens.push_back(std::move(now));
        // Dropping the oldest raises firstKept by one, so entry i keeps the number firstKept + i
        // and numbers already handed out stay valid.
        if (keptScreens.size() > kScreensKept) {
            keptScreens.pop_front();
            ++firstKept;
        }
    }
    changed.notify_all();
}

/* Each screen opens with "screen WxH #N"; the last line says the number
 * the next screen will have, to ask from next time. A FROM older than the
 * oldest kept screen gets the kept ones: the gap shows in their numbers. */
ControlResult UiDaemon::screensFrom(const Words &args) const
{
    unsigned long from = 0;
    if (args.size() > 1 || (args.size() == 1 && !parseNumber(args[0], ~0UL, from)))
        return ControlResult::failure("usage: screens [FROM]");
    Lock guard(lock);
    std::string out;
    // With firstKept 5 and three screens kept, they are numbers 5 to 7 and next is 8. Asking from
    // 2 starts at 5; asking from 8 or above returns just the "next 8" line.
    unsigned long next = firstKept + keptScreens.size();
    for (unsigned long n = std::max(from, firstKept); n < next; ++n) {
        const std::string &s = keptScreens[n - firstKept];
        // The first line holds nothing but the size, so the first newline ends it even if a
        // caption contains newlines. The number goes in there and not into the kept text, which
        // must stay comparable with a fresh listing.
        size_t head = s.find('\n');
        out += s.substr(0, head) + " #" + std::to_string(n) + (head == std::string::npos ? "" : s.substr(head)) +
               '\n';
    }
    return ControlResult::success(out + "next " + std::to_string(next));
}

// The screen as text, one entry per object in drawing order. The caller must hold the lock.
// modelChanged compares these texts to tell screens apart, so a property left out here, such as a
// colour, makes no new screen when it changes.
std::string UiDaemon::listing() const
{
    std::string out = "screen " + std::to_string(screen.width) + "x" + std::to_string(screen.height);
    for (const Object &o : screen.objects) {
        /* Appended from a std::string, never "literal" + std::string:
         * GCC 12 at -O3 warns falsely (-Wrestrict) about the latter. */
        out += '\n';
        out += std::to_string(o.id) + " " + kindName(o.kind) + " " + std::to_string(o.box.x) + "," +
               std::to_string(o.box.y) + " " + std::to_string(o.box.w) + "x" + std::to_string(o.box.h);
        switch (o.kind) {
        case Kind::Amount: out += " \"" + o.currency + " " + o.text + "\""; break;
        case Kind::Checkbox: out += o.checked ? " checked" : " clear"; break;
        case Kind::Radio: out += " " + o.group + " \"" + o.text + "\"" + (o.checked ? " chosen" : ""); break;
        case Kind::Input: out += " value \"" + o.value + "\"" + (screen.focus == o.id ? " focus" : ""); break;
        case Kind::List:
            out += " items " + std::to_string(o.items.size()) + " top " + std::to_string(o.topLine) +
                   " selected " + std::to_string(o.selected);
            break;
        case Kind::Signature: out += o.isSigned ? " signed" : " waiting"; break;
        case Kind::Symbol:
            out += ' ';
            out += std::to_string(o.symbolType) + "/" + std::to_string(o.symbolId);
            break;
        default:
            if (!o.text.empty())
                out += " \"" + o.text + "\"";
        }
    }
    return out;
}

// Only reads: pending events are counted and stay queued for the application.
ControlResult UiDaemon::listEvents() const
{
    Lock guard(lock);
    std::string out = std::to_string(screen.events.size()) + " pending, " + std::to_string(screen.posted.size()) +
                      " posted to the UI event queue";
    for (const UI_Event &e : screen.posted)
        out += "\nposted event " + std::to_string(e.info.uiModule.uiEvent) + " deferred " +
               std::to_string(e.info.uiModule.deferred) + ", " + std::to_string(e.info.uiModule.eventDataLength) +
               " bytes";
    return ControlResult::success(out);
}

// Keeps the latest 64 posted events; the oldest goes when another arrives.
void UiDaemon::recordPosted(const UI_Event &event)
{
    Lock guard(lock);
    if (screen.posted.size() >= 64)
        screen.posted.erase(screen.posted.begin());
    screen.posted.push_back(event);
}

// The screen is copied under the lock and drawn after it is released, so drawing and writing the
// file do not hold up the applications.
bool UiDaemon::screenshot(const std::string &path, std::string &why)
{
    Screen copy;
    {
        Lock guard(lock);
        copy = screen;
    }
    return renderPng(copy, path, why);
}

// Calls seen once at the start and again after each wake-up, until it returns false. It runs with
// the lock held, so it should be quick and must not call methods that take the lock. A wake-up
// does not prove that anything changed.
void UiDaemon::watch(const std::function<bool(const Screen &, const Waits &)> &seen)
{
    Lock guard(lock);
    for (;;) {
        /* Card data waiting for UI_GetPAN stay in the daemon: the watcher
         * copies the screen, so they are out of it while it looks. */
        std::deque<CardEntry> pendingCards = std::move(screen.cards);
        // A moved-from deque has no defined content, so it is emptied explicitly.
        screen.cards.clear();
        bool more = seen(screen, Waits{waitingEvents, waitingTouches, waitingSignatures, waitingCards});
        // Put back before the wait below releases the lock, so a command looking for card data
        // never finds them gone.
        screen.cards = std::move(pendingCards);
        if (!more)
            return;
        changed.wait(guard);
    }
}

// Drives the slide show and never returns, so it needs a thread of its own. The wait releases the
// lock and ends after 100 ms, or sooner when the model changes.
void UiDaemon::runTicker()
{
    Lock guard(lock);
    std::string slide;
    for (;;) {
        changed.wait_for(guard, std::chrono::milliseconds(100));
        auto now = std::chrono::steady_clock::now();
        // A show of 3 images at 2 seconds each and 2 loops ends after 12 seconds. Ticking comes
        // before the slide is read, so an ended show already gives an empty name.
        bool ended = screen.tickSlideShow(now);
        /* A new slide changes what the screen shows, as an ended show does. */
        std::string next = screen.currentSlide(now);
        // The tick only queues the end event; modelChanged is what wakes those waiting for it. The
        // slide is not part of the listing, so a new one wakes watchers without adding a kept
        // screen.
        if (ended || next != slide)
            modelChanged();
        slide = std::move(next);
    }
}

// Each handler captures this, so the table must not be used after the daemon is gone.
CommandTable UiDaemon::controlCommands()
{
    return {
        {"tap", "X Y", "touch the screen at a point",
         [this](const Words &a) {
             // The limit makes the casts to int lossless; whether the point lies on the screen is
             // for tap to decide.
             unsigned long x, y;
             if (a.size() != 2 || !parseNumber(a[0], 0x7fff, x) || !parseNumber(a[1], 0x7fff, y))
                 return ControlResult::failure("usage: tap X Y");
             return tap(static_cast<int>(x), static_cast<int>(y));
         }},
        {"press", "CAPTION", "tap the button with this caption", [this](const Words &a) { return press(a); }},
        {"key", "KEY...", "press keys (a character, enter, cancel, clear, f1-f4, up, down, or a code)",
         [this](const Words &a) { return key(a); }},
        {"type", "TEXT", "type into the input field that has the focus", [this](const Words &a) { return type(a); }},
        {"pick", "LIST INDEX", "select an item of a list (from 0)", [this](const Words &a) { return pick(a); }},
        {"sign", "[WxH] [FILE]", "sign: a synthetic stroke, or a PNG or points file",
         [this](const Words &a) { return sign(a); }},
        {"card", "PAN [EXPIRY [CSC]] | cancel", "enter card data (or cancel the entry)",
         [this](const Words &a) { return card(a); }, true},
        {"wait", "event|touch|signature|pan|capture [TIMEOUT]", "wait until a command waits for that",
         [this](const Words &a) { return wait(a); }},
        {"shot", "[FILE]", "write the screen to a PNG file",
         [this](const Words &a) {
             std::string path = a.empty() ? shotPath : a[0];
             if (path.empty())
                 return ControlResult::failure("usage: shot FILE (or start with --screenshot FILE)");
             std::string why;
             if (!screenshot(path, why))
                 return ControlResult::failure(why);
             return ControlResult::success(path);
         }},
        {"screen", "", "list what is on the screen", [this](const Words &) { return describe(); }},
        {"screens", "[FROM]", "list every screen shown (from number FROM on), however short it lived",
         [this](const Words &a) { return screensFrom(a); }},
        {"events", "", "count pending events, list posted ones", [this](const Words &) { return listEvents(); }},
    };
}

// The file shot writes to when it is given none; while this is empty, shot asks for a name.
void UiDaemon::setScreenshotPath(const std::string &path)
{
    shotPath = path;
}

} // namespace zel::sim
