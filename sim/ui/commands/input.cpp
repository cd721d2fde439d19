/*
 * input.cpp - what the simulated UI daemon does with the commands of input
 * fields and the card-number entry; the library's side is
 * services/ui/src/input.cpp.
 */
#include "Support.h"

namespace zel::sim {

using namespace commands;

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

} // namespace zel::sim
