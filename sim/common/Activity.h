/*
 * Activity.h - what a simulated daemon did, told to a watcher beside its
 * log: every command answered, every event sent, every beep and serial
 * echo. zel-terminal shows these on its page; the simulators alone have
 * no watcher and a report costs them one check.
 *
 * A report never carries card data: commands are named with their status,
 * events with their code, and nothing of a payload travels with them.
 */
#ifndef ZEL_SIM_ACTIVITY_H
#define ZEL_SIM_ACTIVITY_H

#include <cstdint>
#include <functional>
#include <string>

#include "WireNames.h"

namespace zel::sim {

/* The daemons are told apart as the names of their codes are. */
using Daemon = zel::Daemon;

struct Activity {
    enum class Kind {
        Command, /* code: the command, status: its answer, detail: the client's queue (UI) */
        Event,   /* code: the event (UI events: the type), detail: its target */
        Beep,    /* duration (ms) and frequency (Hz) */
        Echo,    /* detail: the text a display command echoed to the serial port */
    };
    Kind kind = Kind::Command;
    Daemon daemon = Daemon::Ui;
    std::uint32_t code = 0;
    std::uint32_t status = 0;
    std::uint32_t duration = 0, frequency = 0;
    std::string detail{};
};

using ActivityWatcher = std::function<void(const Activity &)>;

/* Set once, before the daemons serve. */
void watchActivity(ActivityWatcher watcher);
void reportActivity(const Activity &activity);

} // namespace zel::sim

#endif
