/*
 * Hex.cpp - the one reading of hexadecimal byte strings.
 */
#include "Hex.h"

namespace zel::common {

namespace {

bool isSeparator(char c)
{
    return c == ' ' || c == ':' || c == '\t';
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* What breaks the rule first in a text, if anything. */
struct Scan {
    enum class Fault { None, Refused, SplitByte, OddCount } fault = Fault::None;
    char refused = 0;     /* the character @p take refused */
    std::size_t kept = 0; /* characters other than separators */
};

/* Walks @p text once, handing every character that is not a separator
 * to @p take, which refuses one by returning false. A separator splits a
 * byte when it stands between an odd and an even number of the other
 * characters; trailing separators split nothing. */
template <typename Take>
Scan scan(std::string_view text, Take take)
{
    Scan s;
    bool separated = false;
    for (char c : text) {
        if (isSeparator(c)) {
            separated = true;
            continue;
        }
        if (separated && s.kept % 2) {
            s.fault = Scan::Fault::SplitByte;
            return s;
        }
        separated = false;
        if (!take(c)) {
            s.fault = Scan::Fault::Refused;
            s.refused = c;
            return s;
        }
        ++s.kept;
    }
    if (s.kept % 2)
        s.fault = Scan::Fault::OddCount;
    return s;
}

std::string splitByteText(std::size_t kept)
{
    return "a blank or colon inside a byte, after character " + std::to_string(kept) +
           ": a byte's two digits go together";
}

} // namespace

bool parseHex(std::string_view text, std::vector<std::uint8_t> &bytes)
{
    bytes.clear();
    int high = -1;
    Scan s = scan(text, [&](char c) {
        int v = digitValue(c);
        if (v < 0)
            return false;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
        return true;
    });
    return s.fault == Scan::Fault::None;
}

std::string hexFault(std::string_view text)
{
    Scan s = scan(text, [](char c) { return digitValue(c) >= 0; });
    switch (s.fault) {
    case Scan::Fault::None: return "";
    case Scan::Fault::Refused: return std::string("'") + s.refused + "' is not a hexadecimal digit";
    case Scan::Fault::SplitByte: return splitByteText(s.kept);
    case Scan::Fault::OddCount:
        return "an odd number of hexadecimal digits (" + std::to_string(s.kept) + "): a byte is two";
    }
    return "";
}

bool withoutSeparators(std::string_view text, std::string &packed, std::string &why)
{
    packed.clear();
    Scan s = scan(text, [&](char c) {
        packed += c;
        return true;
    });
    if (s.fault != Scan::Fault::SplitByte)
        return true;
    why = splitByteText(s.kept);
    return false;
}

} // namespace zel::common
