/*
 * CardMasks.cpp - card identifiers and card numbers as the page may show
 * them.
 */
#include "CardMasks.h"

#include <cctype>
#include <cstdio>

namespace zel::sim {

std::string maskedCardId(const std::uint8_t *uid, std::size_t length)
{
    /* The last byte tells cards apart; of a short identifier it would be
     * too much of it. */
    bool showLast = length >= kUidShownFrom;
    std::string shown;
    for (std::size_t i = 0; i < length - (showLast ? 1 : 0); ++i)
        shown += "\u2022\u2022";
    if (!showLast)
        return shown;
    char last[3];
    snprintf(last, sizeof last, "%02X", uid[length - 1]);
    return shown + last;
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
