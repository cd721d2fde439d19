/*
 * events.cpp - what the simulated UI daemon does with the commands of the
 * event queue; the library's side is services/ui/src/events.cpp.
 */
#include "Support.h"

namespace zel::sim {

using namespace commands;

Status UiDaemon::getEvent(Call &call)
{
    if (!waitForUser(call.guard, call.cmd.cmd.getEvent.timeOut, waitingEvents,
                     [this] { return !screen.events.empty(); }))
        return UI_STATUS_TIMED_OUT;
    call.rsp.rsp.event = screen.events.front();
    screen.events.pop_front();
    return 0;
}

Status UiDaemon::clearEvents(Call &)
{
    screen.events.clear();
    return 0;
}

} // namespace zel::sim
