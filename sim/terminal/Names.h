/*
 * Names.h - how the page's log keeps card numbers out of what it shows
 * (commands, statuses and events are named by common/WireNames.h).
 */
#ifndef ZEL_SIM_TERMINAL_NAMES_H
#define ZEL_SIM_TERMINAL_NAMES_H

#include <cstdint>
#include <string>

#include "Activity.h"

namespace zel::sim {

/* @p text with every run of eight or more digits (blanks and dashes
 * between them allowed) starred out: a card number never reaches the page's
 * log, whatever an application echoes. */
std::string redactCardNumbers(const std::string &text);

} // namespace zel::sim

#endif
