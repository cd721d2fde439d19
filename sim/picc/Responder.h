/*
 * Responder.h - how a virtual card answers APDUs and raw frames.
 *
 * A responder is a list of rules, tried in order; the first whose pattern
 * matches the command gives the answer. A pattern is hexadecimal bytes in
 * which "??" stands for any one byte and a final "*" for any number of
 * further bytes (none included); without "*" the command must have exactly
 * the pattern's length. A command that no rule matches gets the default
 * answer (for APDUs typically a status word such as 6D00).
 */
#ifndef ZEL_SIM_PICC_RESPONDER_H
#define ZEL_SIM_PICC_RESPONDER_H

#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"

namespace zel::sim {

class Pattern {
public:
    /* False with a reason for a malformed pattern. */
    static bool parse(const std::string &text, Pattern &out, std::string &why);
    bool matches(const ByteString &command) const;

private:
    ByteString bytes;
    std::vector<bool> wildcard;
    bool openEnded = false;
};

class Responder {
public:
    void addRule(Pattern pattern, ByteString response);
    void setDefault(ByteString response) { fallback = std::move(response); }
    /* The answer to @p command; the default answer when no rule matches,
     * nothing when there is no default either. */
    std::optional<ByteString> respond(const ByteString &command) const;
    bool empty() const { return rules.empty() && !fallback; }

private:
    struct Rule {
        Pattern pattern;
        ByteString response;
    };
    std::vector<Rule> rules;
    std::optional<ByteString> fallback;
};

} // namespace zel::sim

#endif
