/*
 * text.cpp - what the simulated UI daemon does with the commands of texts,
 * amounts and paragraphs; the library's side is services/ui/src/text.cpp.
 */
#include "Support.h"

namespace zel::sim {

using namespace commands;

// Turns the text commands into objects of the screen model. Texts, amounts and buttons share one
// path: build the object, fill in missing sizes, check its place, add it, and answer with its id.
// The change commands look an object up by that id and replace its strings in place. Paragraphs
// take a path of their own, because their text must wrap inside the box the client gave.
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
    // The echo flag concerns this one command, so the stored object goes without it; the echo
    // further down reads the command's own flags.
    o.flags = t.displayFlags & ~UID_DISPLAY_FLAG_SERIAL_ECHO;
    if (o.box.w == 0 || o.box.h == 0) {
        // An amount is measured with its currency in front, "EUR" and "12.50" as "EUR 12.50"; the
        // currency "n" adds nothing.
        std::string shown = kind == Kind::Amount && o.currency != "n" ? o.currency + " " + o.text : o.text;
        TextExtent e = measureText(shown, o.font, o.fontSize);
        // Each side is filled in only if it is zero, so a given width survives a missing height. A
        // button gets a margin: a caption measuring 40x16 makes a box of 56x24.
        o.box.w = o.box.w ? o.box.w : e.width + (kind == Kind::Button ? 16 : 0);
        o.box.h = o.box.h ? o.box.h : e.height + (kind == Kind::Button ? 8 : 0);
    }
    // Needs the completed box, and comes before the echo and the add so that a refused text leaves
    // neither behind.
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

Status UiDaemon::changeText(Call &call, bool amount)
{
    const UID_ChangeTextCmd &t = call.cmd.cmd.changeText;
    // Either kind is accepted whichever of the two commands came. The box is not measured again,
    // so a longer text keeps the area it was first given.
    Object *o = screen.find(t.textAreaId, {Kind::Text, Kind::Amount});
    if (!o)
        return ERR_UI_NO_DATA;
    o->text = fieldText(t.text, sizeof t.text);
    // A plain text change leaves an amount's currency as it was.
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
    // Zero sides are not filled in here as they are for texts. The box must hold one line in
    // height and two font heights in width: with 20 font pixels, at least 40.
    if (o.box.h < Screen::lineHeight(o.fontSize) || o.box.w < 2 * fontPixels(o.fontSize))
        return ERR_UI_PARAGRAPH_VIOLATES_MIN_DIMENSIONS;
    if (Status s = fitToScreen(screen, o.box))
        return s;
    std::vector<std::string> lines;
    // Wrapping leaves 6 pixels of the width free, so a box 100 wide wraps at 94. The lines serve
    // only as a test that the words fit; the object keeps the unwrapped text.
    if (!wrapText(o.text, o.font, o.fontSize, o.box.w - 6, lines))
        return ERR_UI_WORD_TOO_WIDE_FOR_RECTANGLE;
    if (Status s = screen.overlapStatus(Kind::Paragraph, o.box))
        return s;
    r.rsp.displayParagraphResponse.textAreaId = screen.add(o).id;
    return 0;
}

} // namespace zel::sim
