/*
 * screen.cpp - screen information, images and drawing: the display's
 * description, coordinate checks, images, symbols, rectangles, colours,
 * the background, touch reading and slide shows.
 */
#include "request.h"

namespace {

using ui::Checks;
using ui::StatusLog;
using ui::TypeLog;

constexpr Checks kGetDisplayInfo{"UI_DisplayGetInfo", TypeLog::HexLongExpected,
                                 StatusLog::GetDisplayInfo, true, false};
constexpr Checks kDisplayClear{"UI_DisplayClear", TypeLog::HexLongExpected,
                               StatusLog::ColonFailed, true, false};

} // namespace

extern "C" {

Status UI_DisplayGetInfo(UI_Client *ui, UI_DisplayInfo *displayInfo)
{
    if (!ui || !displayInfo)
        return ui::kBadParameter;

    ui::Request req(ui, UID_CMD_TYPE_GET_DISPLAY_INFO);
    if (Status s = req.exchange(kGetDisplayInfo))
        return s;
    *displayInfo = req.rsp().displayInfo;
    return 0;
}

Status UI_DisplayClear(UI_Client *ui)
{
    if (!ui)
        return ui::kBadParameter;

    ui::Request req(ui, UID_CMD_TYPE_DISPLAY_CLEAR);
    req.cmd().displayFlags = ui::echoBit();
    return req.exchange(kDisplayClear);
}

} // extern "C"
