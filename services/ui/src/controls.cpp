/*
 * controls.cpp - touch controls: buttons, checkboxes, radio buttons, and
 * the properties of an object shown before.
 *
 * Each control is drawn by the daemon, which answers with the id it gave
 * the new control. Captions, group names and radio-button labels are 31
 * characters at most because the button and radio-button events carry
 * them back in 32-byte fields.
 */
#include <cstdint>

#include "request.h"

namespace {

using ui::Checks;
using ui::StatusLog;
using ui::TypeLog;

constexpr Checks kDisplayButton{"UI_DisplayButton", TypeLog::HexParenExpected,
                                StatusLog::ColonFailed, false, false};
constexpr Checks kDisplayCheckbox{"UI_DisplayCheckbox", TypeLog::HexParenExpected,
                                  StatusLog::ColonFailed, false, false};
constexpr Checks kRadioButton{"UI_RadioButton", TypeLog::HexLongExpecting,
                              StatusLog::RadioButton, false, false};
constexpr Checks kSetProperty{"UI_SetProperty", TypeLog::HexLongExpected,
                              StatusLog::ServiceTimedOut, false, false};

/* The longest caption, group name or label: the events that carry them
 * back hold 32 bytes with the terminator. */
constexpr size_t kMaxLabel = 31;

} // namespace

extern "C" {

Status UI_DisplayButton(UI_Client *ui, UInt32 *id, ButtonType type, Rectangle *buttonArea,
                        char *buttonText, Font font, FontSize fontSize, UInt32 displayFlags)
{
    (void)type; /* accepted and not sent: the command has no field for it */

    /* id and buttonArea are dereferenced below, so they are refused with
     * the same line as the pointers the line names. */
    if (!ui || !buttonText || !id || !buttonArea) {
        syslog(LOG_ERR, "%s: Bad Parameter (NULL), ui=%p buttonText=%p", kDisplayButton.name,
               static_cast<void *>(ui), static_cast<void *>(buttonText));
        return UI_STATUS_BAD_ARGUMENT;
    }
    if (strlen(buttonText) > kMaxLabel) {
        syslog(LOG_ERR, "%s: Display text length exceeded maximum length of %i",
               kDisplayButton.name, static_cast<int>(kMaxLabel));
        return UI_STATUS_BAD_ARGUMENT;
    }

    ui::Request req(ui, UID_CMD_TYPE_DISPLAY_BUTTON);
    UID_DisplayTextCmd &button = req.cmd().displayText;
    ui::copyText(button.text, buttonText);
    button.textArea = *buttonArea;
    button.font = font;
    button.fontSize = fontSize;
    button.displayFlags = displayFlags | ui::echoBit();
    if (Status s = req.exchange(kDisplayButton))
        return s;
    *id = req.rsp().id;
    return 0;
}

Status UI_DisplayCheckbox(UI_Client *ui, UInt32 *id, Rectangle *checkboxArea, UInt8 checkboxState)
{
    if (!ui || !id || !checkboxArea || checkboxState > 1)
        return ui::badParameter(kDisplayCheckbox.name);

    ui::Request req(ui, UID_CMD_TYPE_DISPLAY_CHECKBOX);
    req.cmd().displayCheckbox.boxArea = *checkboxArea;
    req.cmd().displayCheckbox.checkboxState = checkboxState;
    if (Status s = req.exchange(kDisplayCheckbox))
        return s;
    *id = req.rsp().displayCheckboxResponse.id;
    return 0;
}

Status UI_RadioButton(UI_Client *ui, UInt32 *id, Rectangle *buttonLocation, char *buttonGroup,
                      char *buttonText, Font font, FontSize fontSize, UInt32 spacing,
                      UInt32 displayFlags)
{
    if (!ui || !buttonText || !buttonGroup || !id || !buttonLocation)
        return ui::badParameter(kRadioButton.name);

    /* Cleared before the texts are judged: a refused radio button reads
     * as id 0 to a caller that does not look at the status. */
    *id = 0;
    if (strlen(buttonGroup) > kMaxLabel) {
        syslog(LOG_ERR, "Radio button group length exceeded maximum length of %i",
               static_cast<int>(kMaxLabel));
        return UI_STATUS_BAD_ARGUMENT;
    }
    if (strlen(buttonText) > kMaxLabel) {
        syslog(LOG_ERR, "Radio button text length exceeded maximum length of %i",
               static_cast<int>(kMaxLabel));
        return UI_STATUS_BAD_ARGUMENT;
    }

    ui::Request req(ui, UID_CMD_TYPE_RADIO_BUTTON);
    UID_RadioButtonCmd &radio = req.cmd().radioButton;
    ui::copyText(radio.text, buttonText);
    ui::copyText(radio.groupName, buttonGroup);
    radio.position = *buttonLocation;
    radio.font = font;
    radio.fontSize = fontSize;
    radio.flags = displayFlags;
    radio.spacing = spacing;
    if (Status s = req.exchange(kRadioButton))
        return s;
    *id = req.rsp().id;
    return 0;
}

Status UI_SetProperty(UI_Client *ui, int id, UInt16 flags)
{
    if (!ui) {
        syslog(LOG_ERR, "%s: Bad Parameter (NULL) ui = 0x%x", kSetProperty.name,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(ui)));
        return UI_STATUS_BAD_ARGUMENT;
    }

    ui::Request req(ui, UID_CMD_TYPE_SET_PROPERTIES);
    req.cmd().properties.ID = id;
    /* The caller's 16 bits are the PropertyFlags bits one for one; the
     * upper half of the word belongs to no flag and goes out as 0. */
    req.cmd().properties.flags.word = flags;
    return req.exchange(kSetProperty);
}

} // extern "C"
