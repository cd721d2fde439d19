/*
 * controls.cpp - what the simulated UI daemon does with the commands of
 * buttons, checkboxes, radio buttons and properties; the library's side is
 * services/ui/src/controls.cpp.
 */
#include "Support.h"

namespace zel::sim {

using namespace commands;

Status UiDaemon::displayButton(Call &call) { return displayText(call, Kind::Button); }

Status UiDaemon::checkbox(Call &call)
{
    const UID_DisplayCheckboxCmd &b = call.cmd.cmd.displayCheckbox;
    UID_RspMsg &r = call.rsp;
    Object o = objectIn(Kind::Checkbox, b.boxArea);
    // An empty area gets a square of 18 pixels. This comes before the fitting, so that the bounds
    // and overlap checks see the size that is really stored.
    if (o.box.empty())
        o.box.w = o.box.h = 18;
    o.checked = b.checkboxState != 0;
    // Nothing has been added yet, so a refused checkbox leaves the screen as it was.
    if (Status s = fitAndCheck(screen, o))
        return s;
    const Object &added = screen.add(o);
    // The id is read from the object that add returns, not from the local one.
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
    // Without an area the button is sized from its label, plus 22 pixels of width and at least 20
    // of height: a text measuring 50 by 14 gives a box of 72 by 20.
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

Status UiDaemon::setProperties(Call &call)
{
    // The lookup names no kind here, unlike the one for lists.
    Object *o = screen.find(static_cast<UInt32>(call.cmd.cmd.properties.ID));
    if (!o)
        return ERR_UI_NO_DATA;
    o->sensitive = call.cmd.cmd.properties.flags.bits.sensitiveOn;
    return 0;
}

} // namespace zel::sim
