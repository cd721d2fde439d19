/*
 * Names.cpp - names of UI statuses and events, and the PICC ones through
 * the client library's own texts.
 */
#include "Names.h"

#include <cctype>
#include <cstdio>

#include "PICC.h"
#include "PiccServer.h"
#include "UI.h"
#include "UiServer.h"

namespace zel::sim {

namespace {

struct Named {
    std::uint32_t code;
    const char *name;
};

/* The daemon's own small statuses, then the library's and the daemon's
 * ERR_UI_ codes. */
constexpr Named kUiStatuses[] = {
    {0, "OK"},
    {3, "bad argument"},
    {7, "off the screen"},
    {10, "timed out"},
    {ERR_UI_CLIENT_CREATE, "ERR_UI_CLIENT_CREATE"},
    {ERR_UI_SERVICE_UNAVAILABLE, "ERR_UI_SERVICE_UNAVAILABLE"},
    {ERR_UI_BAD_RESPONSE, "ERR_UI_BAD_RESPONSE"},
    {ERR_UI_NOT_ENOUGH_ROOM, "ERR_UI_NOT_ENOUGH_ROOM"},
    {ERR_UI_UNSUPPORTED_FONT, "ERR_UI_UNSUPPORTED_FONT"},
    {ERR_UI_NO_BUTTONS, "ERR_UI_NO_BUTTONS"},
    {ERR_UI_CMD_CANCELLED, "ERR_UI_CMD_CANCELLED"},
    {ERR_UI_TEXT_AREAS_OVERLAP, "ERR_UI_TEXT_AREAS_OVERLAP"},
    {ERR_UI_BUTTON_AREAS_OVERLAP, "ERR_UI_BUTTON_AREAS_OVERLAP"},
    {ERR_UI_LINE_ITEM_AREAS_OVERLAP, "ERR_UI_LINE_ITEM_AREAS_OVERLAP"},
    {ERR_UI_CHECKBOX_AREAS_OVERLAP, "ERR_UI_CHECKBOX_AREAS_OVERLAP"},
    {ERR_UI_NO_CHECKBOXES, "ERR_UI_NO_CHECKBOXES"},
    {ERR_UI_SIGCAP_AREAS_OVERLAP, "ERR_UI_SIGCAP_AREAS_OVERLAP"},
    {ERR_UI_INPUT_FIELD_AREAS_OVERLAP, "ERR_UI_INPUT_FIELD_AREAS_OVERLAP"},
    {ERR_UI_NO_DATA, "ERR_UI_NO_DATA"},
    {ERR_UI_EXCEEDED_ITEM_LIMIT, "ERR_UI_EXCEEDED_ITEM_LIMIT"},
    {ERR_UI_TOUCH_AREAS_OVERLAP, "ERR_UI_TOUCH_AREAS_OVERLAP"},
    {ERR_UI_NO_TOUCH_AREAS, "ERR_UI_NO_TOUCH_AREAS"},
    {ERR_UI_CUSTOM_MODE_REQUIRED, "ERR_UI_CUSTOM_MODE_REQUIRED"},
    {ERR_UI_SLIDESHOW_ALREADY_ACTIVE, "ERR_UI_SLIDESHOW_ALREADY_ACTIVE"},
    {ERR_UI_TOUCHSCREEN_UNAVAILABLE, "ERR_UI_TOUCHSCREEN_UNAVAILABLE"},
    {ERR_UI_GRAPHIC_DISPLAY_UNAVAILABLE, "ERR_UI_GRAPHIC_DISPLAY_UNAVAILABLE"},
    {ERR_UI_RECTANGLE_AREAS_OVERLAP, "ERR_UI_RECTANGLE_AREAS_OVERLAP"},
    {ERR_UI_PARAGRAPH_AREAS_OVERLAP, "ERR_UI_PARAGRAPH_AREAS_OVERLAP"},
    {ERR_UI_WORD_TOO_WIDE_FOR_RECTANGLE, "ERR_UI_WORD_TOO_WIDE_FOR_RECTANGLE"},
    {ERR_UI_PARAGRAPH_VIOLATES_MIN_DIMENSIONS, "ERR_UI_PARAGRAPH_VIOLATES_MIN_DIMENSIONS"},
    {ERR_UI_PAN_ENTRY_CANCELLED, "ERR_UI_PAN_ENTRY_CANCELLED"},
};

constexpr Named kUiEvents[] = {
    {EVENT_UI_TYPE_BUTTON, "EVENT_UI_TYPE_BUTTON"},
    {EVENT_UI_TYPE_CHECKBOX, "EVENT_UI_TYPE_CHECKBOX"},
    {EVENT_UI_TYPE_LINEITEM, "EVENT_UI_TYPE_LINEITEM"},
    {EVENT_UI_TYPE_KEYPRESS, "EVENT_UI_TYPE_KEYPRESS"},
    {EVENT_UI_TYPE_TSA, "EVENT_UI_TYPE_TSA"},
    {EVENT_UI_TYPE_SS_END, "EVENT_UI_TYPE_SS_END"},
    {EVENT_UI_TYPE_ACT_TRANS, "EVENT_UI_TYPE_ACT_TRANS"},
    {EVENT_UI_TYPE_RADIO_BUTTON, "EVENT_UI_TYPE_RADIO_BUTTON"},
    {EVENT_UI_TYPE_UI_MODULE, "EVENT_UI_TYPE_UI_MODULE"},
};

template <size_t N>
std::string lookup(const Named (&table)[N], std::uint32_t code, const char *unknown)
{
    for (const Named &n : table)
        if (n.code == code)
            return n.name;
    char text[48];
    snprintf(text, sizeof text, "%s 0x%x", unknown, code);
    return text;
}

} // namespace

std::string commandName(Daemon daemon, std::uint32_t code)
{
    return daemon == Daemon::Ui ? uiCommandName(static_cast<std::int32_t>(code))
                                : piccCommandName(static_cast<std::int32_t>(code));
}

std::string statusName(Daemon daemon, std::uint32_t status)
{
    if (daemon == Daemon::Ui)
        return lookup(kUiStatuses, status, "status");
    return PICC_Status_String(status);
}

std::string eventName(Daemon daemon, std::uint32_t code)
{
    if (daemon == Daemon::Ui)
        return lookup(kUiEvents, code, "event");
    return PICC_EventString(code);
}

std::string redactCardNumbers(const std::string &text)
{
    std::string out = text;
    size_t i = 0;
    while (i < out.size()) {
        if (!isdigit(static_cast<unsigned char>(out[i]))) {
            ++i;
            continue;
        }
        /* A run of digits, with single blanks or dashes between them. */
        size_t end = i, digits = 0;
        for (size_t j = i; j < out.size(); ++j) {
            if (isdigit(static_cast<unsigned char>(out[j]))) {
                ++digits;
                end = j + 1;
            } else if ((out[j] != ' ' && out[j] != '-') || j + 1 >= out.size() ||
                       !isdigit(static_cast<unsigned char>(out[j + 1]))) {
                break;
            }
        }
        if (digits >= 8)
            for (size_t j = i; j < end; ++j)
                if (isdigit(static_cast<unsigned char>(out[j])))
                    out[j] = '*';
        i = end;
    }
    return out;
}

} // namespace zel::sim
