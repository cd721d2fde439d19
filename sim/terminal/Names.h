/*
 * Names.h - how the page's log names what the daemons did: commands,
 * statuses and events by name, with their codes.
 */
#ifndef ZEL_SIM_TERMINAL_NAMES_H
#define ZEL_SIM_TERMINAL_NAMES_H

#include <cstdint>
#include <string>

#include "Activity.h"

namespace zel::sim {

std::string commandName(Daemon daemon, std::uint32_t code);
std::string statusName(Daemon daemon, std::uint32_t status);
std::string eventName(Daemon daemon, std::uint32_t code);

/* @p text with every run of eight or more digits (blanks and dashes
 * between them allowed) starred out: a card number never reaches the page's
 * log, whatever an application echoes. */
std::string redactCardNumbers(const std::string &text);

} // namespace zel::sim

#endif
