/*
 * Bytes.cpp - byte strings read from and written out in hexadecimal.
 */
#include "Bytes.h"


namespace zel::sim {

bool parseHex(std::string_view text, ByteString &bytes)
{
    std::vector<std::uint8_t> plain;
    bool ok = zel::common::parseHex(text, plain);
    bytes.assign(plain.begin(), plain.end());
    if (!plain.empty())
        explicit_bzero(plain.data(), plain.size());
    return ok;
}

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
