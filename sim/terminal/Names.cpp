/*
 * Names.cpp - how the page's log names commands, and what it keeps out of
 * the log.
 */
#include "Names.h"

#include <cctype>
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
