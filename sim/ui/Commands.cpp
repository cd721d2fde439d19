/*
 * Commands.cpp - the simulated UI daemon's dispatch: the handler of each
 * command, by row of the command table. The handlers are in
 * sim/ui/commands/, one file for each area file of the library.
 */
#include "UiDaemon.h"

#include <iterator>

namespace zel::sim {

// The starting screen is moved into the daemon, so the caller's copy is given up. The body runs
// after the members are initialised, which lets listing() work on the screen already in place.
UiDaemon::UiDaemon(Screen initial, long unitMs) : screen(std::move(initial)), timeoutUnitMs(unitMs)
{
    // Puts a first entry in keptScreens before any command has been handled.
    keptScreens.push_back(listing());
}

/*
 * The handler of each command, by row of the command table. The reserved
 * codes have none and are answered with status 3 by the server. Handlers
 * that may wait for the user run on a thread of their own.
 */
const UiDaemon::Handler *UiDaemon::handlerOf(std::int32_t code)
{
    // Names the third field of a row. Rows that leave it out take the field's default. Starting a
    // signature capture is not marked, while fetching its data is.
    constexpr bool kWaits = true;
    // Static storage matters here: the function hands out pointers into this table, and they must
    // stay good after it returns. A reserved code keeps its row with a null handler, since
    // dropping it would shift the rows below.
    static constexpr Handler kHandlers[] = {
        {UID_CMD_TYPE_SIGNATURE_CAPTURE, &UiDaemon::signatureCapture, kWaits},
        {UID_CMD_TYPE_DISPLAY_MESSAGE_PROMPT, &UiDaemon::displayMessage},
        {UID_CMD_TYPE_DISPLAY_AMT_PROMPT, &UiDaemon::displayAmount},
        {UID_CMD_TYPE_CHANGE_MESSAGE_PROMPT, &UiDaemon::changeMessage},
        {UID_CMD_TYPE_CHANGE_AMT_PROMPT, &UiDaemon::changeAmount},
        {UID_CMD_TYPE_DISPLAY_BUTTON, &UiDaemon::displayButton},
        {UID_CMD_TYPE_GET_NON_PIN_KEY_ENTRY, nullptr},
        {UID_CMD_TYPE_DISPLAY_CLEAR, &UiDaemon::displayClear},
        {UID_CMD_TYPE_DISPLAY_RECTANGLE, &UiDaemon::displayRectangle},
        {UID_CMD_TYPE_DISPLAY_IMAGE, &UiDaemon::displayImage},
        {UID_CMD_TYPE_GET_DISPLAY_INFO, &UiDaemon::getDisplayInfo},
        {UID_CMD_TYPE_BUZZ, &UiDaemon::buzz, kWaits},
        {UID_CMD_TYPE_GET_EVENT, &UiDaemon::getEvent, kWaits},
        {UID_CMD_TYPE_READ_TOUCH, &UiDaemon::readTouch, kWaits},
        {UID_CMD_TYPE_REFRESH_CONFIGURATION, &UiDaemon::refreshConfiguration},
        {UID_CMD_TYPE_SET_COLORS, &UiDaemon::setColors},
        {UID_CMD_TYPE_LIST_CREATE, &UiDaemon::listCreate},
        {UID_CMD_TYPE_LIST_ADD_ITEM, &UiDaemon::listAddItem},
        {UID_CMD_TYPE_LIST_VERTICAL_SCROLL, &UiDaemon::listScroll},
        {UID_CMD_TYPE_LIST_INFORMATION, &UiDaemon::listInformation},
        {UID_CMD_TYPE_LIST_DELETE, &UiDaemon::listDelete},
        {UID_CMD_TYPE_LIST_GET_SELECTED_ITEM, &UiDaemon::listSelectedItem},
        {UID_CMD_TYPE_DISPLAY_CHECKBOX, &UiDaemon::checkbox},
        {UID_CMD_TYPE_SIGNATURE_CAPTURE_START, &UiDaemon::signatureStart},
        {UID_CMD_TYPE_SIGNATURE_CAPTURE_GET_DATA, &UiDaemon::signatureGetData, kWaits},
        {UID_CMD_TYPE_SIGNATURE_CAPTURE_CLEAR, &UiDaemon::signatureClear},
        {UID_CMD_TYPE_INPUT_FIELD_CREATE, &UiDaemon::inputFieldCreate},
        {UID_CMD_TYPE_INPUT_FIELD_GET_VALUE, &UiDaemon::inputFieldGetValue},
        {UID_CMD_TYPE_INPUT_FIELD_CLEAR, &UiDaemon::inputFieldClear},
        {UID_CMD_TYPE_CLEAR_EVENT_Q, &UiDaemon::clearEvents},
        {UID_CMD_TYPE_SET_PROPERTIES, &UiDaemon::setProperties},
        {UID_CMD_TYPE_SLIDESHOW_BEGIN, &UiDaemon::slideShowBegin},
        {UID_CMD_TYPE_SLIDESHOW_END, &UiDaemon::slideShowEnd},
        {UID_CMD_TYPE_SET_LED, &UiDaemon::setLed},
        {UID_CMD_TYPE_RADIO_BUTTON, &UiDaemon::radio},
        {UID_CMD_TYPE_SET_DISPLAY_REFRESH_RATE, &UiDaemon::setRefreshRate},
        {UID_CMD_TYPE_GET_DISPLAY_REFRESH_RATE, &UiDaemon::getRefreshRate},
        {UID_CMD_TYPE_DISPLAY_FLUSH, &UiDaemon::displayFlush},
        {UID_CMD_TYPE_REFRESH_CONFIG, &UiDaemon::refreshConfig},
        {UID_CMD_TYPE_DISPLAY_PARAGRAPH, &UiDaemon::paragraph},
        {UID_CMD_TYPE_PARAGRAPH_PAGE_OP, nullptr},
        {UID_CMD_TYPE_SET_QN2400_DISPLAY_CONFIG, &UiDaemon::setVirtualDisplay},
        {UID_CMD_TYPE_GET_QN2400_DISPLAY_CONFIG, &UiDaemon::getVirtualDisplay},
        {UID_CMD_TYPE_GET_PAN, &UiDaemon::getPan, kWaits},
        {UID_CMD_TYPE_SET_CONTRAST, &UiDaemon::setContrast},
        {UID_CMD_TYPE_GET_CONTRAST, &UiDaemon::getContrast},
        {UID_CMD_TYPE_SET_BACKLIGHT, &UiDaemon::setBacklight},
        {UID_CMD_TYPE_DISPLAY_SYMBOL, &UiDaemon::displaySymbol},
        {UID_CMD_TYPE_CL_VIRTUAL_LED, &UiDaemon::virtualLed},
        {UID_CMD_TYPE_SET_BACKGROUND, &UiDaemon::setBackground},
    };
    static_assert(std::size(kHandlers) == zel::uid::kCommandCount);
    // Equal sizes alone would let two swapped rows through, and a command would then run its
    // neighbour's handler. Comparing the codes row by row stops the build instead.
    static_assert([] {
        for (size_t i = 0; i < std::size(kHandlers); i++)
            if (kHandlers[i].code != zel::uid::kCommands[i].code)
                return false;
        return true;
    }(), "one handler per row of the command table, in its order");

    const zel::uid::Command *row = zel::uid::command(code);
    if (!row)
        return nullptr;
    // The row's distance from the start of the command table is the index here. For the display
    // message prompt, the second row, it is 1, which picks displayMessage.
    const Handler &h = kHandlers[row - zel::uid::kCommands];
    // A reserved row gives null just as an unknown code does, so callers need a single test.
    return h.run ? &h : nullptr;
}

// False for reserved codes as well as for codes outside the table. Only constant tables are
// consulted, so the lock is not taken.
bool UiDaemon::serves(std::int32_t code)
{
    return handlerOf(code) != nullptr;
}

// A code without a handler counts as not waiting.
bool UiDaemon::waits(std::int32_t code)
{
    const Handler *h = handlerOf(code);
    return h && h->waits;
}

// Runs one command from start to end: takes the lock, finds the handler, lets it work on the
// request and the response, and returns the answer with its status.
UiDaemon::Answer UiDaemon::handle(const UID_CmdMsg &c, UID_RspMsg &r)
{
    Lock guard(lock);
    Answer a;
    if (const Handler *h = handlerOf(c.mtype)) {
        // The handler is given the guard too, so it works under the lock taken here and not one of
        // its own.
        Call call{guard, c, r, a};
        // The status is stored after the handler returns, so its return value is the one that
        // counts.
        a.status = (this->*h->run)(call);
    } else {
        a.status = UI_STATUS_BAD_ARGUMENT;
    }
    // Reached after a refused command too, and before the guard goes out of scope.
    modelChanged();
    return a;
}

} // namespace zel::sim
