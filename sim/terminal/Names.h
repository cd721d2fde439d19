/*
 * Names.h - how the page's log names the commands the daemons answered,
 * and keeps card numbers out of what it shows.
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

/* @p text with every run of eight or more digits (blanks and dashes
 * between them allowed) starred out: a card number never reaches the page's
 * log, whatever an application echoes. */
std::string redactCardNumbers(const std::string &text);

} // namespace zel::sim

#endif
