/*
 * Names.cpp - names of commands by the command tables, and of statuses
 * and events by the client libraries' own texts.
 */
#include "Names.h"

#include <cctype>
#include <cstdio>

#include "PICC.h"
#include "PICCD.h"
#include "UI.h"
#include "UID.h"

namespace zel::sim {

std::string commandName(Daemon daemon, std::uint32_t code)
{
    auto wire = static_cast<std::int32_t>(code);
    if (daemon == Daemon::Ui) {
        if (const zel::uid::Command *c = zel::uid::command(wire))
            return c->name;
    } else if (const zel::piccd::Command *c = zel::piccd::command(wire)) {
        return c->name;
    }
    char text[32];
    snprintf(text, sizeof text, "command 0x%x", code);
    return text;
}

std::string statusName(Daemon daemon, std::uint32_t status)
{
    return daemon == Daemon::Ui ? UI_StatusString(status) : PICC_Status_String(status);
}

std::string eventName(Daemon daemon, std::uint32_t code)
{
    return daemon == Daemon::Ui ? UI_EventString(code) : PICC_EventString(code);
}

std::string redactCardNumbers(const std::string &text)
{
    std::string out = text;
    size_t i = 0;
    while (i < out.size()) {
        if (!isdigit(static_cast<unsigned char>(out[i]))) {
            ++i;
            continue;
        }
        /* A run of digits, with single blanks or dashes between them. */
        size_t end = i, digits = 0;
        for (size_t j = i; j < out.size(); ++j) {
            if (isdigit(static_cast<unsigned char>(out[j]))) {
                ++digits;
                end = j + 1;
            } else if ((out[j] != ' ' && out[j] != '-') || j + 1 >= out.size() ||
                       !isdigit(static_cast<unsigned char>(out[j + 1]))) {
                break;
            }
        }
        if (digits >= 8)
            for (size_t j = i; j < end; ++j)
                if (isdigit(static_cast<unsigned char>(out[j])))
                    out[j] = '*';
        i = end;
    }
    return out;
}

} // namespace zel::sim
