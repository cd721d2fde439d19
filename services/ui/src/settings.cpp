/*
 * settings.cpp - the terminal's small devices and display settings: the
 * buzzer, refresh rate and flushing, configuration reloads, the virtual
 * display, contrast, backlight and the virtual LEDs.
 *
 * The library keeps none of these values and checks no range: each is
 * passed to the daemon, or back from it, unchanged.
 */
#include "request.h"

namespace {

using ui::Checks;
using ui::StatusLog;
using ui::TypeLog;

// With statusWins set, an answer of the wrong type that carries a non-zero status returns that
// status instead of ERR_UI_BAD_RESPONSE. With logTransport off, a failed exchange returns its
// status without a log line from the request layer.
constexpr Checks kBuzzer{"UI_Buzzer", TypeLog::HexLongExpected, StatusLog::ColonFailed,
                         true, false};
constexpr Checks kRefreshConfiguration{"UI_RefreshConfiguration", TypeLog::HexLongExpected,
                                       StatusLog::RefreshConfiguration, true, false};
// DecExpected prints the received type as a signed number: a type of -1 is logged as -1 here, but
// as 0xffffffff by the HexLongExpected operations above.
constexpr Checks kSetDisplayRefreshRate{"UI_SetDisplayRefreshRate", TypeLog::DecExpected,
                                        StatusLog::DashFailed, true, false};
// Unlike the setter, statusWins is off: a wrong type with status 10 gives ERR_UI_BAD_RESPONSE
// here, where UI_SetDisplayRefreshRate returns 10.
constexpr Checks kGetDisplayRefreshRate{"UI_GetDisplayRefreshRate", TypeLog::HexParenExpected,
                                        StatusLog::DashFailed, false, false};
// DashFailed has no separate wording for a timeout, so status 10 is logged as "UI_DisplayFlush -
// Service failed: 0xa".
constexpr Checks kDisplayFlush{"UI_DisplayFlush", TypeLog::DecExpected, StatusLog::DashFailed,
                               false, false};
constexpr Checks kRefreshConfig{"UI_RefreshConfig", TypeLog::HexParenExpected,
                                StatusLog::DashFailed, false, false};
// BareFailed leaves out the operation's name, so a failed set and a failed get of this
// configuration write the same line. Only the wrong-type line names the call, and it omits the
// expected type.
constexpr Checks kSetVirtualDisplayConfig{"UI_SetVirtualDisplayConfig", TypeLog::Dec,
                                          StatusLog::BareFailed, false, false};
constexpr Checks kGetVirtualDisplayConfig{"UI_GetVirtualDisplayConfig", TypeLog::Dec,
                                          StatusLog::BareFailed, false, false};
// From here down logTransport is on, so a failed exchange also writes the "SendAndReceiveMsg
// failed" line, which the operations above do not.
constexpr Checks kGetContrast{"UI_GetContrast", TypeLog::HexTrailExpected,
                              StatusLog::ColonFailed, false, true};
constexpr Checks kSetContrast{"UI_SetContrast", TypeLog::HexTrailExpected,
                              StatusLog::ColonFailed, false, true};
constexpr Checks kSetBacklight{"UI_SetBacklight", TypeLog::HexTrailExpected,
                               StatusLog::ColonFailed, false, true};
constexpr Checks kVirtualLed{"UI_VirtualLed", TypeLog::HexTrailExpected, StatusLog::ColonFailed,
                             false, true};

/* Field by field, so the record's padding is neither sent nor written:
 * command bytes that no field names stay 0. */
void copyDisplayConfig(UI_VirtualDisplayConfig &to, const UI_VirtualDisplayConfig &from)
{
    // Both directions go through this list. A field added to the record but not here would be sent
    // as 0 by the set call, and left at the caller's old value by the get call.
    to.enableInterScreenScroll = from.enableInterScreenScroll;
    to.enableCharacterScroll = from.enableCharacterScroll;
    to.interCharacterDelay = from.interCharacterDelay;
    to.interScreenDelay = from.interScreenDelay;
}

} // namespace

extern "C" {

Status UI_Buzzer(UI_Client *ui, UInt32 duration, UInt32 frequency, Boolean blocking)
{
    if (!ui)
        return UI_STATUS_BAD_ARGUMENT;

    /* blocking tells the daemon when to answer; the call waits either way. */
    ui::Request req(ui, UID_CMD_TYPE_BUZZ);
    req.cmd().buzz.duration = duration;
    req.cmd().buzz.frequency = frequency;
    req.cmd().buzz.blocking = blocking;
    return req.exchange(kBuzzer);
}

Status UI_RefreshConfiguration(UI_Client *ui)
{
    if (!ui) {
        syslog(LOG_ERR, "%s: Bad Parameter (NULL) - UI_RefreshConfiguration (%p)",
               kRefreshConfiguration.name, static_cast<void *>(ui));
        return UI_STATUS_BAD_ARGUMENT;
    }

    // The command has no arguments, so its payload stays as the constructor zeroed it.
    ui::Request req(ui, UID_CMD_TYPE_REFRESH_CONFIGURATION);
    return req.exchange(kRefreshConfiguration);
}

/* No check of its own: a NULL client is refused by the exchange, with 3,
 * no line and nothing sent. The same holds for UI_DisplayFlush. */
Status UI_SetDisplayRefreshRate(UI_Client *ui, UInt32 refreshRate)
{
    ui::Request req(ui, UID_CMD_TYPE_SET_DISPLAY_REFRESH_RATE);
    req.cmd().setDisplayRefreshRate.refreshRate = refreshRate;
    return req.exchange(kSetDisplayRefreshRate);
}

Status UI_GetDisplayRefreshRate(UI_Client *ui, UInt32 *refreshRate)
{
    if (!ui || !refreshRate)
        return ui::badParameter(kGetDisplayRefreshRate.name);

    ui::Request req(ui, UID_CMD_TYPE_GET_DISPLAY_REFRESH_RATE);
    // On any failure the caller's value is left untouched; it is written only once the exchange,
    // type and status have all passed.
    if (Status s = req.exchange(kGetDisplayRefreshRate))
        return s;
    *refreshRate = req.rsp().getDisplayRefreshRate.refreshRate;
    return 0;
}

Status UI_DisplayFlush(UI_Client *ui, UInt32 action)
{
    ui::Request req(ui, UID_CMD_TYPE_DISPLAY_FLUSH);
    req.cmd().displayFlush.action = action;
    return req.exchange(kDisplayFlush);
}

Status UI_RefreshConfig(UI_Client *ui, UInt32 paramIndex)
{
    // The exchange would refuse a NULL client with the same status; testing here adds the log line
    // that names the operation.
    if (!ui)
        return ui::badParameter(kRefreshConfig.name);

    ui::Request req(ui, UID_CMD_TYPE_REFRESH_CONFIG);
    req.cmd().refreshConfig.paramIndex = paramIndex;
    return req.exchange(kRefreshConfig);
}

Status UI_SetVirtualDisplayConfig(UI_Client *ui, UI_VirtualDisplayConfig *dispConfig)
{
    if (!ui || !dispConfig)
        return ui::badParameter(kSetVirtualDisplayConfig.name);

    ui::Request req(ui, UID_CMD_TYPE_SET_QN2400_DISPLAY_CONFIG);
    copyDisplayConfig(req.cmd().displayConfig, *dispConfig);
    return req.exchange(kSetVirtualDisplayConfig);
}

Status UI_GetVirtualDisplayConfig(UI_Client *ui, UI_VirtualDisplayConfig *dispConfig)
{
    if (!ui || !dispConfig)
        return ui::badParameter(kGetVirtualDisplayConfig.name);

    ui::Request req(ui, UID_CMD_TYPE_GET_QN2400_DISPLAY_CONFIG);
    if (Status s = req.exchange(kGetVirtualDisplayConfig))
        return s;
    // The caller's padding bytes keep their old contents, and after a failure above the whole
    // record does.
    copyDisplayConfig(*dispConfig, req.rsp().displayConfig);
    return 0;
}

Status UI_GetContrast(UI_Client *ui, UInt16 *contrast)
{
    if (!ui || !contrast)
        return ui::badParameter(kGetContrast.name);

    ui::Request req(ui, UID_CMD_TYPE_GET_CONTRAST);
    if (Status s = req.exchange(kGetContrast))
        return s;
    *contrast = req.rsp().contrast;
    return 0;
}

Status UI_SetContrast(UI_Client *ui, UInt16 contrast)
{
    if (!ui)
        return ui::badParameter(kSetContrast.name);

    ui::Request req(ui, UID_CMD_TYPE_SET_CONTRAST);
    req.cmd().contrast = contrast;
    return req.exchange(kSetContrast);
}

Status UI_SetBacklight(UI_Client *ui, UInt32 backlight)
{
    if (!ui)
        return ui::badParameter(kSetBacklight.name);

    ui::Request req(ui, UID_CMD_TYPE_SET_BACKLIGHT);
    req.cmd().backlight = backlight;
    return req.exchange(kSetBacklight);
}

Status UI_VirtualLed(UI_Client *ui, UInt32 virtualledNumber, UInt32 virtualledStatus)
{
    if (!ui)
        return ui::badParameter(kVirtualLed.name);

    /* The record holds the state first, the call takes the LED first. */
    ui::Request req(ui, UID_CMD_TYPE_CL_VIRTUAL_LED);
    // Both values are UInt32, so the compiler would not notice a swap. UI_VirtualLed(ui, 2, 1)
    // must send virtualledNumber 2 and virtualledStatus 1.
    req.cmd().virtualled.virtualledStatus = virtualledStatus;
    req.cmd().virtualled.virtualledNumber = virtualledNumber;
    return req.exchange(kVirtualLed);
}

} // extern "C"
