/*
 * WireNames.cpp - the daemons' names by their command tables and by the
 * client libraries' texts.
 */
#include "WireNames.h"

#include <cstdio>

#include "PICC.h"
#include "PICCD.h"
#include "UI.h"
#include "UID.h"

namespace zel {

// Any daemon value other than Ui is looked up in the PICC table, here and in the functions below.
// The null for an unknown code is what makes labelOf fall back to a number.
const char *commandName(Daemon daemon, std::int32_t code)
{
    if (daemon == Daemon::Ui) {
        const zel::uid::Command *c = zel::uid::command(code);
        return c ? c->name : nullptr;
    }
    const zel::piccd::Command *c = zel::piccd::command(code);
    return c ? c->name : nullptr;
}

// Searches the same tables by response code instead of command code, so a command's own code is
// not what to pass here.
const char *answerName(Daemon daemon, std::int32_t code)
{
    if (daemon == Daemon::Ui) {
        const zel::uid::Command *c = zel::uid::commandAnsweredBy(code);
        return c ? c->responseName : nullptr;
    }
    const zel::piccd::Command *c = zel::piccd::commandAnsweredBy(code);
    return c ? c->responseName : nullptr;
}

namespace {

std::string labelOf(const char *name, const char *kind, std::int32_t code)
{
    if (name)
        return name;
    // The longest text, "command 0x" and eight hex digits, takes 19 bytes with its terminator. The
    // cast makes a negative code print as its 32-bit pattern: -1 gives "command 0xffffffff".
    // Returning a std::string copies the text out of this local buffer.
    char text[32];
    snprintf(text, sizeof text, "%s 0x%x", kind, static_cast<std::uint32_t>(code));
    return text;
}

} // namespace

std::string commandLabel(Daemon daemon, std::int32_t code)
{
    return labelOf(commandName(daemon, code), "command", code);
}

std::string answerLabel(Daemon daemon, std::int32_t code)
{
    return labelOf(answerName(daemon, code), "answer", code);
}

std::int32_t expectedAnswer(Daemon daemon, std::int32_t code)
{
    if (daemon == Daemon::Ui) {
        const zel::uid::Command *c = zel::uid::command(code);
        return c ? c->response : 0;
    }
    const zel::piccd::Command *c = zel::piccd::command(code);
    return c ? c->response : 0;
}

// Unlike the table lookups, this passes the library's pointer straight through, with no null check
// or numeric fallback.
const char *statusName(Daemon daemon, std::uint32_t status)
{
    return daemon == Daemon::Ui ? UI_StatusString(status) : PICC_Status_String(status);
}

const char *eventName(Daemon daemon, std::uint32_t code)
{
    return daemon == Daemon::Ui ? UI_EventString(code) : PICC_EventString(code);
}

} // namespace zel
