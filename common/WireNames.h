/*
 * WireNames.h - the names of the two daemons' commands, answers, statuses
 * and events, as zel-trace prints them and zel-terminal's page shows them.
 *
 * Command and answer names come from the one command table of each wire
 * header (UID_COMMANDS, PICCD_COMMANDS), statuses and events from the
 * client libraries' own texts, so a command added to a table is named
 * everywhere without a change here. What a caller prints for a code the
 * table lacks is its own wording: these give null for it.
 */
#ifndef ZEL_COMMON_WIRENAMES_H
#define ZEL_COMMON_WIRENAMES_H

#include <cstdint>

namespace zel {

/* The daemon a code belongs to: the same number names different commands,
 * statuses and events on the two. */
enum class Daemon { Ui, Picc };

/* "UID_CMD_TYPE_BUZZ", or null for a code that is no command. */
const char *commandName(Daemon daemon, std::int32_t code);
/* "PICCD_RSP_APDU_EXCHANGE", or null for a code that answers no command. */
const char *answerName(Daemon daemon, std::int32_t code);
/* The answer code that command @p code expects; 0 for an unknown command. */
std::int32_t expectedAnswer(Daemon daemon, std::int32_t code);
/* The client library's text, which names every status and event. */
const char *statusName(Daemon daemon, std::uint32_t status);
const char *eventName(Daemon daemon, std::uint32_t code);

} // namespace zel

#endif
