/*
 * names.cpp - fixed texts for status, message and event codes.
 *
 * Pure look-ups into constant tables: no state, no allocation, safe from
 * any thread. Every 32-bit input has a text. The command and response
 * names come from the command table in UID.h. The texts sit in
 * TextTables, not arrays of pointers, so the loader relocates none of them.
 */
#include <cstdint>

#include "UI.h"
#include "UID.h"
#include "text_table.h"

namespace {

/* The generic codes the library and the daemon give, and their texts at
 * the same index. */
constexpr Status kGenericCodes[] = {
    0,
    UI_STATUS_QUEUE_UNREADABLE,
    UI_STATUS_NO_MEMORY,
    UI_STATUS_BAD_ARGUMENT,
    UI_STATUS_TOO_SMALL,
    UI_STATUS_EVENT_QUEUE,
    UI_STATUS_TIMED_OUT,
};
constexpr const char *kGenericList[] = {
    "Success",
    "UI-Client Queue Unusable",
    "UI-Out Of Memory",
    "UI-Bad Argument",
    "UI-Buffer Too Small Or Off Screen",
    "UI-Event Queue Unusable",
    "UI-Timeout",
};
static_assert(sizeof kGenericCodes / sizeof *kGenericCodes ==
              sizeof kGenericList / sizeof *kGenericList);
constexpr auto kGenericTexts = ZEL_TEXT_TABLE(kGenericList);

/* Texts of the consecutive ERR_UI_* codes from ERR_UI_CLIENT_CREATE up. */
constexpr const char *kErrorList[] = {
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
constexpr auto kErrorTexts = ZEL_TEXT_TABLE(kErrorList);
static_assert(kErrorTexts.size() == ERR_UI_PAN_ENTRY_CANCELLED - ERR_UI_CLIENT_CREATE + 1);

/* Event type names, by code from EVENT_UI_TYPE_BUTTON up: each is the
 * spelling of its macro. */
#define ZEL_UI_EVENT_NAME(code) #code
constexpr const char *kEventList[] = {
    ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_BUTTON),   ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_CHECKBOX),
    ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_LINEITEM), ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_KEYPRESS),
    ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_TSA),      ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_SS_END),
    ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_ACT_TRANS), ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_RADIO_BUTTON),
    ZEL_UI_EVENT_NAME(EVENT_UI_TYPE_UI_MODULE),
};
#undef ZEL_UI_EVENT_NAME
constexpr auto kEventNames = ZEL_TEXT_TABLE(kEventList);
static_assert(kEventNames.size() == EVENT_UI_MAX - EVENT_UI_TYPE_BUTTON);

/* Names of the commands and of their responses, row i for code i + 1. */
#define ZEL_UI_COMMAND_NAME(name, code, command, response, cardData) "UID_CMD_TYPE_" #name,
#define ZEL_UI_RESPONSE_NAME(name, code, command, response, cardData) "UID_RSP_TYPE_" #name,
constexpr const char *kCommandList[] = {UID_COMMANDS(ZEL_UI_COMMAND_NAME)};
constexpr const char *kResponseList[] = {UID_COMMANDS(ZEL_UI_RESPONSE_NAME)};
#undef ZEL_UI_COMMAND_NAME
#undef ZEL_UI_RESPONSE_NAME
constexpr auto kCommandNames = ZEL_TEXT_TABLE(kCommandList);
constexpr auto kResponseNames = ZEL_TEXT_TABLE(kResponseList);
static_assert(kCommandNames.size() == zel::uid::kCommandCount);

} // namespace

extern "C" {

const char *UI_StatusString(Status status)
{
    for (size_t i = 0; i < kGenericTexts.size(); i++)
        if (kGenericCodes[i] == status)
            return kGenericTexts[i];
    if (status >= ERR_UI_CLIENT_CREATE && status <= ERR_UI_PAN_ENTRY_CANCELLED)
        return kErrorTexts[status - ERR_UI_CLIENT_CREATE];
    return "Unknown Status Code";
}

const char *UI_MessageTypeString(long mtype)
{
    /* Codes are 32-bit on the wire; a long beyond that names nothing. */
    auto code = static_cast<int32_t>(mtype);
    if (code == mtype) {
        if (code > 0 && code < UID_CMD_TYPE_MAX)
            return kCommandNames[static_cast<size_t>(code - 1)];
        if (code > UID_RSP_TYPE_OFFSET && code < UID_RSP_TYPE_OFFSET + UID_CMD_TYPE_MAX)
            return kResponseNames[static_cast<size_t>(code - UID_RSP_TYPE_OFFSET - 1)];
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
