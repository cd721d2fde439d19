/*
 * Bytes.cpp - hexadecimal byte strings.
 */
#include "Bytes.h"

#include <cctype>

namespace zel::sim {

namespace {

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

bool parseHex(const std::string &text, ByteString &out)
{
    out.clear();
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\t')
            continue;
        int v = digitValue(c);
        if (v < 0)
            return false;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return high < 0;
}

std::string hexFault(const std::string &text)
{
    std::size_t digits = 0;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\t')
            continue;
        if (digitValue(c) < 0)
            return std::string("'") + c + "' is not a hexadecimal digit";
        ++digits;
    }
    if (digits % 2)
        return "an odd number of hexadecimal digits (" + std::to_string(digits) + "): a byte is two";
    return "";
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
