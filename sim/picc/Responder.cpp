/*
 * Responder.cpp - pattern rules for APDUs and frames.
 */
#include "Responder.h"

namespace zel::sim {

bool Pattern::parse(const std::string &text, Pattern &out, std::string &why)
{
    out = Pattern();
    std::string digits;
    if (!common::withoutSeparators(text, digits, why)) {
        why = "'" + text + "': " + why;
        return false;
    }
    // Finding the first star is enough: with two, the first cannot be last, so "00**" is refused
    // too.
    std::size_t star = digits.find('*');
    if (star != std::string::npos && star + 1 != digits.size()) {
        why = "'" + text + "': '*' must be last (it stands for any further bytes)";
        return false;
    }
    if (star != std::string::npos) {
        out.openEnded = true;
        // The star must go before the parity check, which would otherwise count it as a digit.
        digits.pop_back();
    }
    if (digits.size() % 2) {
        why = "'" + text + "': an odd number of digits (" + std::to_string(digits.size()) +
              "): a byte is two hexadecimal digits or ??";
        return false;
    }
    for (size_t i = 0; i < digits.size(); i += 2) {
        std::string pair = digits.substr(i, 2);
        if (pair == "??") {
            // A placeholder that keeps both arrays in step; matches() skips it.
            out.bytes.push_back(0);
            out.wildcard.push_back(true);
            continue;
        }
        ByteString b;
        if (!parseHex(pair, b)) {
            why = "'" + text + "': '" + pair + "' is neither a hexadecimal byte nor ??";
            return false;
        }
        out.bytes.push_back(b[0]);
        out.wildcard.push_back(false);
    }
    return true;
}

bool Pattern::matches(const ByteString &command) const
{
    // Must precede the loop, since it keeps command[i] in range.
    if (command.size() < bytes.size() || (!openEnded && command.size() != bytes.size()))
        return false;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!wildcard[i] && command[i] != bytes[i])
            return false;
    return true;
}

void Responder::addRule(Pattern pattern, ByteString response)
{
    // Order is priority: a broad rule added early hides later, narrower ones.
    rules.push_back(Rule{std::move(pattern), std::move(response)});
}

std::optional<ByteString> Responder::respond(const ByteString &command) const
{
    for (const Rule &r : rules)
        if (r.pattern.matches(command))
            return r.response;
    return fallback;
}

} // namespace zel::sim
