/*
 * Names.h - how the page's log names the commands the daemons answered
 * (what it keeps out of the log is CardMasks.h's).
 */
#ifndef ZEL_SIM_TERMINAL_NAMES_H
#define ZEL_SIM_TERMINAL_NAMES_H

#include <cstdint>
#include <string>

#include "Activity.h"

namespace zel::sim {

/* The command's name, or "command 0x1f" for a code the table lacks; statuses
 * and events are named by zel::statusName and zel::eventName. */
std::string commandName(Daemon daemon, std::uint32_t code);

} // namespace zel::sim

#endif
