/*
 * Names.cpp - how the page's log names commands.
 */
#include "Names.h"

#include <cstdio>

#include "WireNames.h"

namespace zel::sim {

std::string commandName(Daemon daemon, std::uint32_t code)
{
    if (const char *name = zel::commandName(daemon, static_cast<std::int32_t>(code)))
        return name;
    char text[32];
    snprintf(text, sizeof text, "command 0x%x", code);
    return text;
}

} // namespace zel::sim
