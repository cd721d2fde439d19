/*
 * Support.h - what the simulated UI daemon's handlers share, one file of
 * them for each area file of the library (services/ui/src/AREA.cpp and
 * sim/ui/commands/AREA.cpp hold the two sides of the same commands): the
 * reading of boxes and texts out of a command, the fitting to the screen,
 * the serial echo, and the wait for the user.
 */
#ifndef ZEL_SIM_UI_COMMANDS_SUPPORT_H
#define ZEL_SIM_UI_COMMANDS_SUPPORT_H

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>
#include <thread>

#include "Activity.h"
#include "Log.h"
#include "Render.h"
#include "UiDaemon.h"

namespace zel::sim {

namespace commands {

inline constexpr size_t kListItemLimit = 100;

inline std::string fieldText(const char *field, size_t width)
{
    return std::string(field, strnlen(field, width));
}

inline Box boxOf(const Rectangle &r)
{
    auto clampInt = [](UInt32 v) { return static_cast<int>(std::min<UInt32>(v, 0x7fff)); };
    return Box{clampInt(r.x), clampInt(r.y), clampInt(r.width), clampInt(r.height)};
}

/* The rectangle a response reports: the box used, with the caller's colours. */
inline Rectangle rectOf(const Box &b, const Rectangle &asked)
{
    Rectangle r = asked;
    r.x = static_cast<UInt32>(b.x);
    r.y = static_cast<UInt32>(b.y);
    r.width = static_cast<UInt32>(b.w);
    r.height = static_cast<UInt32>(b.h);
    return r;
}

/* A new object of @p kind in the area and colours a command asks for. */
inline Object objectIn(Kind kind, const Rectangle &r)
{
    Object o;
    o.kind = kind;
    o.box = boxOf(r);
    o.customColors = r.colorcustom != 0;
    o.fg = r.colors[0];
    o.bg = r.colors[1];
    return o;
}

/* Puts a box on the screen: 7 when it starts off the screen, else cut to it. */
inline Status fitToScreen(const Screen &s, Box &b)
{
    if (b.x >= s.width || b.y >= s.height)
        return UI_STATUS_TOO_SMALL;
    b.w = std::min(b.w, s.width - b.x);
    b.h = std::min(b.h, s.height - b.y);
    return 0;
}

/* Places a new object: on the screen, and clear of what it may not overlap. */
inline Status fitAndCheck(const Screen &s, Object &o)
{
    if (Status status = fitToScreen(s, o.box))
        return status;
    return s.overlapStatus(o.kind, o.box);
}

inline void echo(UInt32 flags, const char *what, const std::string &text)
{
    if (!(flags & UID_DISPLAY_FLAG_SERIAL_ECHO))
        return;
    SIM_INFO("serial echo: %s \"%s\"", what, text.c_str());
    reportActivity({.kind = Activity::Kind::Echo, .daemon = Daemon::Ui, .detail = std::string(what) + " " + text});
}

/* Scales strokes drawn in a box of w by h into the box @p to. */
inline Strokes scaled(const Strokes &ink, int w, int h, const Box &to)
{
    Strokes out = ink;
    for (Stroke &s : out)
        for (auto &p : s) {
            p.first = w ? p.first * to.w / w : p.first;
            p.second = h ? p.second * to.h / h : p.second;
        }
    return out;
}

} // namespace commands

template <class Ready>
bool UiDaemon::waitForUser(Lock &guard, unsigned units, int &waiters, Ready ready)
{
    if (ready())
        return true;
    if (units == 0)
        return false;
    ++waiters;
    modelChanged();
    bool ok = changed.wait_for(guard, std::chrono::milliseconds(units * timeoutUnitMs), ready);
    --waiters;
    return ok;
}

} // namespace zel::sim

#endif /* ZEL_SIM_UI_COMMANDS_SUPPORT_H */
