/*
 * names.cpp - fixed texts for status, message and event codes.
 *
 * Pure look-ups into constant tables: no state, no allocation, safe from
 * any thread. Every 32-bit input has a text. The command and response
 * names come from the command table in UID.h.
 */
#include <cstdint>

#include "UI.h"
#include "UID.h"

namespace {

/* The generic codes the library and the daemon give, and their texts. */
struct GenericStatus {
    Status code;
    const char *text;
};

constexpr GenericStatus kGenericTexts[] = {
    {0, "Success"},
    {1, "UI-Client Queue Unusable"},
    {2, "UI-Out Of Memory"},
    {3, "UI-Bad Argument"},
    {7, "UI-Buffer Too Small Or Off Screen"},
    {9, "UI-Event Queue Unusable"},
    {10, "UI-Timeout"},
};

/* Texts of the consecutive ERR_UI_* codes from ERR_UI_CLIENT_CREATE up. */
constexpr const char *kErrorTexts[] = {
    "UI-Client Create Error",
    "UI-Service Unavailable",
    "UI-Bad Response",
    "UI-Not Enough Room",
    "UI-Unsupported Font",
    "UI-No Buttons",
    "UI-Command Cancelled",
    "UI-Text Areas Overlap",
    "UI-Button Areas Overlap",
    "UI-Line Item Areas Overlap",
    "UI-Checkbox Areas Overlap",
    "UI-No Checkboxes",
    "UI-Signature Areas Overlap",
    "UI-Input Field Areas Overlap",
    "UI-No Data",
    "UI-Exceeded Item Limit",
    "UI-Touch Areas Overlap",
    "UI-No Touch Areas",
    "UI-Custom Mode Required",
    "UI-Slide Show Already Active",
    "UI-Touch Screen Unavailable",
    "UI-Graphic Display Unavailable",
    "UI-Rectangle Areas Overlap",
    "UI-Paragraph Areas Overlap",
    "UI-Word Too Wide For Rectangle",
    "UI-Paragraph Below Minimum Size",
    "UI-Card Data Entry Cancelled",
};
static_assert(sizeof kErrorTexts / sizeof *kErrorTexts ==
              ERR_UI_PAN_ENTRY_CANCELLED - ERR_UI_CLIENT_CREATE + 1);

/* Event type names, by code from EVENT_UI_TYPE_BUTTON up: each is the
 * spelling of its macro. */
#define ZEL_UI_EVENT_NAME(code) #code
constexpr const char *kEventNames[] = {
    ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_BUTTON),   ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_CHECKBOX),
    ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_LINEITEM), ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_KEYPRESS),
    ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_TSA),      ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_SS_END),
    ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_ACT_TRANS), ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_RADIO_BUTTON),
    ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_UI_MODULE),
};
#undef ZEL_UI_EVENT_NAME
static_assert(sizeof kEventNames / sizeof *kEventNames == EVENT_UI_MAX - EVENT_UI_TYPE_BUTTON);

} // namespace

extern "C" {

const char *UI_StatusString(Status status)
{
    for (const GenericStatus &g : kGenericTexts)
        if (g.code == status)
            return g.text;
    if (status >= ERR_UI_CLIENT_CREATE && status <= ERR_UI_PAN_ENTRY_CANCELLED)
        return kErrorTexts[status - ERR_UI_CLIENT_CREATE];
    return "Unknown Status Code";
}

const char *UI_MessageTypeString(long mtype)
{
    /* Codes are 32-bit on the wire; a long beyond that names nothing. */
    auto code = static_cast<int32_t>(mtype);
    if (code == mtype) {
        if (const zel::uid::Command *c = zel::uid::command(code))
            return c->name;
        if (const zel::uid::Command *c = zel::uid::commandAnsweredBy(code))
            return c->responseName;
    }
    return "UID_UNKNOWN_MSG_TYPE";
}

const char *UI_EventString(UInt32 type)
{
    if (type >= EVENT_UI_TYPE_BUTTON && type < EVENT_UI_MAX)
        return kEventNames[type - EVENT_UI_TYPE_BUTTON];
    return "EVENT_UI_TYPE_UNKNOWN";
}

} // extern "C"
