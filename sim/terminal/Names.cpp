/*
 * Names.cpp - what the page's log keeps out of what it shows.
 */
#include "Names.h"

#include <cctype>

namespace zel::sim {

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
