/*
 * settings.cpp - what the simulated UI daemon does with the commands of
 * the devices and settings: buzzer, refresh, virtual display, contrast,
 * backlight, LEDs; the library's side is services/ui/src/settings.cpp.
 */
#include "Support.h"

namespace zel::sim {

using namespace commands;

// Answers the device and settings commands from the screen model: a set handler copies the value
// from the command into the screen, and a get handler copies the stored value into the response,
// so a read gives back what the last set left there. The reload commands and the display flush
// only write a log line. The buzzer can take time, and it gives up the call's lock while a
// blocking beep sounds.
Status UiDaemon::refreshConfiguration(Call &)
{
    SIM_INFO("configuration reloaded");
    return 0;
}

Status UiDaemon::refreshConfig(Call &call)
{
    SIM_INFO("configuration parameter %u reloaded", call.cmd.cmd.refreshConfig.paramIndex);
    return 0;
}

Status UiDaemon::setRefreshRate(Call &call)
{
    screen.refreshRate = call.cmd.cmd.setDisplayRefreshRate.refreshRate;
    return 0;
}

Status UiDaemon::getRefreshRate(Call &call)
{
    call.rsp.rsp.getDisplayRefreshRate.refreshRate = screen.refreshRate;
    return 0;
}

Status UiDaemon::displayFlush(Call &call)
{
    SIM_DEBUG("display flush %u", call.cmd.cmd.displayFlush.action);
    return 0;
}

Status UiDaemon::setVirtualDisplay(Call &call)
{
    screen.virtualDisplay = call.cmd.cmd.displayConfig;
    return 0;
}

Status UiDaemon::getVirtualDisplay(Call &call)
{
    call.rsp.rsp.displayConfig = screen.virtualDisplay;
    return 0;
}

Status UiDaemon::setContrast(Call &call)
{
    screen.contrast = call.cmd.cmd.contrast;
    return 0;
}

Status UiDaemon::getContrast(Call &call)
{
    call.rsp.rsp.contrast = screen.contrast;
    return 0;
}

Status UiDaemon::setBacklight(Call &call)
{
    screen.backlight = call.cmd.cmd.backlight;
    return 0;
}

Status UiDaemon::virtualLed(Call &call)
{
    const UID_VirtualLedCmd &v = call.cmd.cmd.virtualled;
    screen.virtualLeds[v.virtualledNumber] = v.virtualledStatus;
    SIM_INFO("virtual LED %u: %u", v.virtualledNumber, v.virtualledStatus);
    return 0;
}

Status UiDaemon::setLed(Call &call)
{
    // Mask and status both replace the previous pair as they come; the mask is not applied to the
    // status here.
    screen.ledMask = call.cmd.cmd.setLed.ledMask;
    screen.ledStatus = call.cmd.cmd.setLed.ledStatus;
    return 0;
}

Status UiDaemon::buzz(Call &call)
{
    const UID_BuzzerCmd &b = call.cmd.cmd.buzz;
    ++screen.buzzes;
    SIM_INFO("beep: %u ms at %u Hz%s", b.duration, b.frequency, b.blocking ? ", blocking" : "");
    // Reported before the wait below, so a blocking beep shows up when it starts and not when it
    // ends.
    reportActivity({.kind = Activity::Kind::Beep, .daemon = Daemon::Ui, .duration = b.duration,
                    .frequency = b.frequency});
    if (b.blocking) {
        /* A blocking beep answers when it has sounded (at most 3 s here). */
        call.guard.unlock();
        // Sleeping without the lock lets other threads use the screen meanwhile; it is taken again
        // because the handler was entered with it held. A duration of 5000 sleeps 3000 ms, though
        // the log and the activity still say 5000.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<UInt32>(b.duration, 3000)));
        call.guard.lock();
    }
    return 0;
}

} // namespace zel::sim
