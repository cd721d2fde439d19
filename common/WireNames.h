/*
 * WireNames.h - the names of the two daemons' commands, answers, statuses
 * and events, as zel-trace prints them and zel-terminal's page shows them.
 *
 * Command and answer names come from the one command table of each wire
 * header (UID_COMMANDS, PICCD_COMMANDS), statuses and events from the
 * client libraries' own texts, so a command added to a table is named
 * everywhere without a change here. The names give null for a code the
 * table lacks; the labels give the one wording every log, trace and page
 * prints for it ("command 0x1f").
 *
 * The enum alone needs no library: zel-trace's shim takes it into its
 * records.
 */
#ifndef ZEL_COMMON_WIRENAMES_H
#define ZEL_COMMON_WIRENAMES_H

#include <cstdint>
#include <string>

namespace zel {

/* The daemon a code belongs to: the same number names different commands,
 * statuses and events on the two. */
enum class Daemon : std::uint8_t { Ui, Picc };

/* "UID_CMD_TYPE_BUZZ", or null for a code that is no command. */
const char *commandName(Daemon daemon, std::int32_t code);
/* "PICCD_RSP_APDU_EXCHANGE", or null for a code that answers no command. */
const char *answerName(Daemon daemon, std::int32_t code);
/* The command's name, or "command 0x1f" for a code that is no command. */
std::string commandLabel(Daemon daemon, std::int32_t code);
/* The answer's name, or "answer 0x1001f" for a code that answers none. */
std::string answerLabel(Daemon daemon, std::int32_t code);
/* The answer code that command @p code expects; 0 for an unknown command. */
std::int32_t expectedAnswer(Daemon daemon, std::int32_t code);
/* The client library's text, which names every status and event. */
const char *statusName(Daemon daemon, std::uint32_t status);
const char *eventName(Daemon daemon, std::uint32_t code);

} // namespace zel

#endif
