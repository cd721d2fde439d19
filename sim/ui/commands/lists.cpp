/*
 * lists.cpp - what the simulated UI daemon does with the commands of line-
 * item lists; the library's side is services/ui/src/lists.cpp.
 */
#include "Support.h"

namespace zel::sim {

using namespace commands;

Status UiDaemon::listCreate(Call &call)
{
    const UID_ListCreateCmd &l = call.cmd.cmd.listCreate;
    Object o = objectIn(Kind::List, l.position);
    o.font = l.font;
    o.fontSize = l.fontSize;
    // The echo bit is dropped before the flags are stored, so listInformation, which reports these
    // stored flags, does not show it.
    o.flags = l.displayFlags.word & ~UID_DISPLAY_FLAG_SERIAL_ECHO;
    o.sensitive = listFlagsOf(o).bits.touchSensitiveOn;
    // A width of 0 means the rest of the screen: at x 20 on a screen 320 wide it becomes 300. A
    // start beyond the right edge gives zero or less, which fitAndCheck then refuses because of x.
    if (o.box.w == 0)
        o.box.w = screen.width - o.box.x;
    // A list asks for at least one line of height, though the fitting may still cut it at the
    // bottom edge.
    o.box.h = std::max(o.box.h, Screen::lineHeight(o.fontSize));
    if (Status s = fitAndCheck(screen, o))
        return s;
    call.rsp.rsp.listID = static_cast<int>(screen.add(o).id);
    return 0;
}

/* Every list command but the creation names the list in its first word. */
Object *UiDaemon::listOf(const Call &call)
{
    // An id that belongs to an object of another kind finds nothing, and the callers answer it
    // with ERR_UI_NO_DATA.
    return screen.find(static_cast<UInt32>(call.cmd.cmd.listID), {Kind::List});
}

Status UiDaemon::listAddItem(Call &call)
{
    Object *list = listOf(call);
    if (!list)
        return ERR_UI_NO_DATA;
    const UID_ListAddItemCmd &a = call.cmd.cmd.listAdd;
    // Checked before the item goes in: the 100th is accepted, the 101st is refused and leaves the
    // list unchanged.
    if (list->items.size() >= kListItemLimit)
        return ERR_UI_EXCEEDED_ITEM_LIMIT;
    list->items.push_back({fieldText(a.text, sizeof a.text), fieldText(a.idTag, sizeof a.idTag)});
    // The selection is an index into the items, and the latest item added with the flag takes it
    // over.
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
    // Carries only the list's colours; rectOf fills in the coordinates, so both rectangles of the
    // answer share them.
    Rectangle asked{};
    asked.colorcustom = list->customColors;
    asked.colors[0] = list->fg;
    asked.colors[1] = list->bg;
    info.position = rectOf(list->box, asked);
    // The area of the items starts as the whole box, loses the scroll bar's room if there is one,
    // and is as high as its visible lines: three lines of 20 pixels give 60.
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
    // A negative index means that no item is selected. It must be caught here, since the cast
    // below would turn it into a huge index.
    if (!list || list->selected < 0)
        return ERR_UI_NO_DATA;
    // The answer is the item's tag, not its text, cut if needed to fit the field with its closing
    // zero.
    snprintf(reinterpret_cast<char *>(call.rsp.rsp.tagID), sizeof call.rsp.rsp.tagID, "%s",
             list->items[static_cast<size_t>(list->selected)].tag.c_str());
    return 0;
}

} // namespace zel::sim
