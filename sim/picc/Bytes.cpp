/*
 * Bytes.cpp - byte strings written out in hexadecimal.
 */
#include "Bytes.h"

namespace zel::sim {

std::string toHex(const std::uint8_t *data, std::size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xf];
    }
    return out;
}

} // namespace zel::sim
