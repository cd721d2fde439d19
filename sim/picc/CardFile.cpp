/*
 * CardFile.cpp - the card file, read with json-c.
 *
 * Every fault names its place so that a developer can fix the file
 * without reading this code: a syntax fault its line and column
 * ("desk-cards.json:12:7: ..."), a fault of a field its path
 * ("cards[1].mifare.blocks.4: ..."). The JSON is strict: what json-c's
 * strict mode still lets through (single quotes, NaN, a key given twice,
 * ...) is refused too, so that a file this reader takes is one every JSON
 * tool reads the same way. Unknown keys are refused: a misspelt "respone"
 * silently ignored would cost an afternoon.
 */
#include "Card.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <json-c/json.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "Json.h"

namespace zel::sim {

namespace {

/* "LINE:COLUMN" of byte @p offset, both from 1; a column counts
 * characters, not the bytes of their UTF-8 encoding. */
std::string lineAndColumn(const std::string &text, std::size_t offset)
{
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Bytes of the form 10xxxxxx continue a character and do not count: a two-byte letter
            // such as C3 A9 moves the column once.
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

/* The last character before @p offset that is not white space, or 0. */
char previousToken(const std::string &text, std::size_t offset)
{
    // The offset is lowered before the byte is read, so the character at the offset itself is not
    // looked at. In ",  }" with the offset on the brace, both blanks are passed over and the comma
    // is returned.
    while (offset > 0)
        if (!isspace(static_cast<unsigned char>(text[--offset])))
            return text[offset];
    return 0;
}

/* The offset of the first byte that does not belong to a UTF-8 sequence,
 * or npos. A sequence is refused when it is longer than its character
 * needs, encodes a UTF-16 surrogate (CESU-8, "ED A0 80") or lies beyond
 * U+10FFFF: other JSON readers refuse those or read them otherwise. */
std::size_t notUtf8(const std::string &text)
{
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length. 0 marks a byte that cannot start a character: 80 to BF
        // only continue one, C0 and C1 would spell ASCII in two bytes, and F5 upwards lies beyond
        // U+10FFFF.
        std::size_t length = c < 0x80 ? 1 : c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
        // A sequence cut off by the end of the text is reported at its lead byte; the test also
        // keeps the loop below inside the string.
        if (length == 0 || i + length > text.size())
            return i;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return i;
        /* The second byte's range that each of these lead bytes allows. */
        unsigned char second = static_cast<unsigned char>(text[i + 1]);
        // After E0 a second byte below A0, and after F0 one below 90, would encode a character
        // that fits a shorter sequence. ED with A0 or more gives a surrogate, and F4 with 90 or
        // more passes U+10FFFF. These leads have length 3 or 4, so their second byte has been
        // checked already.
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
            (c == 0xF4 && second > 0x8F))
            return i;
        i += length;
    }
    return std::string::npos;
}

/* The value of the four hexadecimal digits at @p at, or -1. */
long escapedUnit(const std::string &text, std::size_t at)
{
    // Too few characters left counts as no number. -1 is kept apart from 0, because 0 is a
    // well-formed escape that escapeFault refuses for another reason.
    if (at + 4 > text.size())
        return -1;
    long unit = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        int digit = isdigit(static_cast<unsigned char>(text[k])) ? text[k] - '0'
                    : isxdigit(static_cast<unsigned char>(text[k])) ? (tolower(text[k]) - 'a' + 10)
                                                                     : -1;
        if (digit < 0)
            return -1;
        // Each digit pushes the earlier ones up four bits: "00e9" goes 0, 0, 0xE, 0xE9.
        unit = unit << 4 | digit;
    }
    return unit;
}

/*
 * What a \u escape at @p at (the backslash) may not stand for: 0, which
 * would end the string where the simulator reads it (so "a\u0000b" would
 * be "a"), and a surrogate that is not half of a pair. Empty when the
 * escape is good; @p length is then the escape's length.
 */
std::string escapeFault(const std::string &text, std::size_t at, std::size_t &length)
{
    // Six characters: the backslash, the 'u' and four digits. It is set before any return, so the
    // caller has a length even beside a fault.
    length = 6;
    long unit = escapedUnit(text, at + 2);
    if (unit == 0)
        return "\\u0000 inside a string: the simulator's strings end at their first 0";
    if (unit >= 0xDC00 && unit <= 0xDFFF)
        return "a lone low surrogate (\\u" + text.substr(at + 2, 4) + "): not a character";
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        long low = at + 7 < text.size() && text[at + 6] == '\\' && text[at + 7] == 'u' ? escapedUnit(text, at + 8) : -1;
        if (low < 0xDC00 || low > 0xDFFF)
            return "a high surrogate (\\u" + text.substr(at + 2, 4) + ") without its low half: not a character";
        length = 12;
    }
    return {};
}

/* True when @p text up to @p offset is one whole JSON value already. */
bool completeBefore(const std::string &text, std::size_t offset)
{
    json_tokener *tok = json_tokener_new();
    if (!tok)
        return false;
    json_tokener_set_flags(tok, JSON_TOKENER_STRICT);
    // Only the bytes before the offset are parsed. If they already form a finished value, the
    // refused character is surplus text and not a fault inside the JSON.
    json_object *value = json_tokener_parse_ex(tok, text.data(), static_cast<int>(offset));
    bool complete = value && json_tokener_get_error(tok) == json_tokener_success;
    // Reached with a null value too when the parse fails; json_object_put accepts that.
    json_object_put(value);
    json_tokener_free(tok);
    return complete;
}

/* What json-c's refusal at @p offset means, in the words of a person who
 * wrote the file. */
std::string syntaxFault(const std::string &text, std::size_t offset, json_tokener_error error)
{
    // Must come first: the lines below read the character at the offset, and there is none when
    // json-c ran out of text.
    if (error == json_tokener_continue || offset >= text.size())
        return "the file ends before the JSON does (a '}' or ']' missing?)";
    char c = text[offset];
    // From here on the special cases go before json-c's own description, which is the fallback for
    // whatever none of them explains.
    if ((c == '}' || c == ']') && previousToken(text, offset) == ',')
        return std::string("a comma before '") + c + "': JSON has no trailing commas";
    if (c == '/')
        return "JSON has no comments";
    if (completeBefore(text, offset))
        return "more after the end of the JSON";
    // A byte that cannot be printed is not copied into the message.
    std::string shown = isprint(static_cast<unsigned char>(c)) ? std::string("'") + c + "'" : "this character";
    return std::string(json_tokener_error_desc(error)) + " at " + shown;
}

/*
 * What json-c's strict mode lets through, found in text it has taken:
 * single-quoted strings, NaN and Infinity, a number that ends in its
 * decimal point, control characters inside strings, \u0000 and unpaired
 * surrogates, a key given twice in one object (json-c would keep the
 * last). Sets @p offset and @p what.
 */
bool laxFault(const std::string &text, std::size_t &offset, std::string &what)
{
    // Both stacks grow and shrink together, one entry per open bracket. An array gets a set as
    // well, which stays empty, so that the two tops describe the same bracket.
    std::vector<std::set<std::string>> objects; /* the keys of each open object */
    std::vector<bool> isObject;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Points at the start of the current token, so a fault found there only has to set the
        // text; faults deeper inside a string or number move it themselves.
        offset = i;
        if (c == '"') {
            // start stays on the opening quote while i moves to the first character inside; after
            // the loop i is on the closing quote.
            std::size_t start = i++;
            for (; i < text.size() && text[i] != '"'; ++i) {
                if (static_cast<unsigned char>(text[i]) < 0x20) {
                    offset = i;
                    what = "a control character inside a string (write \\n, \\t or \\u00XX)";
                    return true;
                }
                if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u') {
                    std::size_t length;
                    // Also clears the text when the escape is good, so nothing is left over from
                    // it once the scan returns false.
                    what = escapeFault(text, i, length);
                    if (!what.empty()) {
                        offset = i;
                        return true;
                    }
                    // Stops on the last character of the escape, since the loop's own step adds
                    // one more: 5 for a single escape, 11 for a surrogate pair.
                    i += length - 1;
                } else if (text[i] == '\\') {
                    // Skips the escaped character; without this the quote in \" would end the
                    // string too early and the rest would be read as tokens.
                    ++i;
                }
            }
            std::size_t next = i + 1;
            while (next < text.size() && isspace(static_cast<unsigned char>(text[next])))
                ++next;
            // In text json-c has accepted, a string followed by a colon is a key; strings that are
            // values or array elements fail this test.
            if (next < text.size() && text[next] == ':' && !isObject.empty() && isObject.back()) {
                std::string key = text.substr(start + 1, i - start - 1);
                // insert reports false when the key is there already. Each object has its own set,
                // so {"a":1,"b":{"a":2}} passes and {"a":1,"a":2} does not.
                if (!objects.back().insert(key).second) {
                    offset = start;
                    what = "the key \"" + key + "\" is given twice in this object";
                    return true;
                }
            }
        } else if (c == '\'') {
            what = "strings are in double quotes, not single";
            return true;
        } else if (c == '{' || c == '[') {
            isObject.push_back(c == '{');
            objects.emplace_back();
        } else if ((c == '}' || c == ']') && !isObject.empty()) {
            isObject.pop_back();
            objects.pop_back();
        } else if (c == '-' || isdigit(static_cast<unsigned char>(c))) {
            // Takes the number in one go. Its grammar has been checked by json-c, so only the
            // decimal point still needs a look: "1.5" passes, "1.," stops at the point.
            while (i + 1 < text.size() && strchr("0123456789.eE+-", text[i + 1])) {
                ++i;
                if (text[i] == '.' && (i + 1 >= text.size() || !isdigit(static_cast<unsigned char>(text[i + 1])))) {
                    offset = i;
                    what = "a decimal point needs a digit after it";
                    return true;
                }
            }
        } else if (isalpha(static_cast<unsigned char>(c))) {
            // Collects the whole word before judging it. For "-Infinity" the number branch takes
            // the sign alone, and the word is refused here on the next round.
            std::size_t end = i;
            while (end < text.size() && isalpha(static_cast<unsigned char>(text[end])))
                ++end;
            std::string word = text.substr(i, end - i);
            if (word != "true" && word != "false" && word != "null") {
                what = "'" + word + "' is not a JSON value";
                return true;
            }
            // Back to the last letter, as the loop adds one; otherwise the character after the
            // word, perhaps a closing bracket, would be skipped and the stacks would go wrong.
            i = end - 1;
        }
    }
    return false;
}

/* The file as strict JSON, or null with the reason ("PATH:LINE:COLUMN: ...")
 * in @p why. */
json_object *parseJson(const std::string &text, const std::string &path, std::string &why)
{
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        why = path + ": the file is empty; a card file is a JSON object";
        return nullptr;
    }
    json_tokener *tok = json_tokener_new();
    if (!tok) {
        why = path + ": out of memory";
        return nullptr;
    }
    json_tokener_set_flags(tok, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
    json_object *root = json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size()));
    json_tokener_error error = json_tokener_get_error(tok);
    std::size_t end = json_tokener_get_parse_end(tok);
    json_tokener_free(tok);
    std::size_t offset = notUtf8(text);
    std::string what;
    if (offset != std::string::npos) {
        json_object_put(root);
        what = "not UTF-8 text (a card file is UTF-8)";
    } else if (!root || error != json_tokener_success) {
        json_object_put(root);
        /* json-c stops at the character it could not take. */
        offset = error == json_tokener_continue ? text.size() : end;
        what = syntaxFault(text, offset, error);
    } else if (laxFault(text, offset, what)) {
        json_object_put(root);
    } else {
        return root;
    }
    why = path + ":" + lineAndColumn(text, offset) + ": " + what;
    return nullptr;
}

/* A whole number written as text: decimal, or hexadecimal after 0x. No
 * sign but an optional '-' on a decimal, no blanks, no octal. */
bool wholeNumber(const char *s, long long &out)
{
    // The prefix counts only at the very start, so "-0x10" is taken as a decimal and fails on its
    // 'x'.
    bool hexadecimal = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const char *digits = hexadecimal ? s + 2 : (s[0] == '-' ? s + 1 : s);
    // The digits must reach to the end of the string and there must be one at least: "", "-", "0x"
    // and "12 " are refused, which strtoll alone would not do.
    if (!*digits || strspn(digits, hexadecimal ? "0123456789abcdefABCDEF" : "0123456789") != strlen(digits))
        return false;
    // strtoll reports overflow only through errno and does not clear it, hence the reset. The base
    // is given outright, so "010" is ten and not eight.
    errno = 0;
    out = strtoll(s, nullptr, hexadecimal ? 16 : 10);
    return errno == 0;
}

/* The offset of the first character of @p name that is not in the card
 * names' set, or npos when the whole name is good. */
std::size_t badNameCharacter(const std::string &name)
{
    for (std::size_t i = 0; i < name.size(); ++i)
        if (!isalnum(static_cast<unsigned char>(name[i])) && !strchr("-_.+", name[i]))
            return i;
    return std::string::npos;
}

/* The character at byte @p at of @p name as "U+XXXX" (a name is UTF-8,
 * checked before): a message never carries the character itself, which may
 * be a line break or a quote. */
std::string codePoint(const std::string &name, std::size_t at)
{
    unsigned char c = static_cast<unsigned char>(name[at]);
    std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    unsigned long point = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length && at + k < name.size(); ++k)
        point = point << 6 | (static_cast<unsigned char>(name[at + k]) & 0x3F);
    char text[16];
    snprintf(text, sizeof text, "U+%04lX", point);
    return text;
}

/* The end of the string token that opens at @p quote: the offset of its
 * closing quote. */
std::size_t stringEnd(const std::string &text, std::size_t quote)
{
    std::size_t i = quote + 1;
    while (i < text.size() && text[i] != '"')
        i += text[i] == '\\' ? 2 : 1;
    return i;
}

/* The offset in @p text of byte @p index of the decoded string whose token
 * opens at @p quote. The escapes were checked before: a \u escape is six
 * characters, or twelve for a surrogate pair. */
std::size_t rawOffset(const std::string &text, std::size_t quote, std::size_t index)
{
    std::size_t decoded = 0, i = quote + 1;
    while (i < text.size() && text[i] != '"') {
        std::size_t raw = 1, bytes = 1;
        if (text[i] == '\\') {
            raw = 2;
            if (i + 1 < text.size() && text[i + 1] == 'u') {
                long unit = escapedUnit(text, i + 2);
                raw = unit >= 0xD800 && unit <= 0xDBFF ? 12 : 6;
                bytes = raw == 12 ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
            }
        }
        if (decoded + bytes > index)
            return i;
        decoded += bytes;
        i += raw;
    }
    return i;
}

/* The offset of the opening quote of the first value of a "name" key that
 * reads as @p name, or npos. Only a refusal looks: the walk reads every
 * string of the file. */
std::size_t nameToken(const std::string &text, const std::string &name)
{
    auto decode = [&text](std::size_t quote, std::size_t end) {
        json_object *v = json_tokener_parse(text.substr(quote, end - quote + 1).c_str());
        std::string out = v && json_object_is_type(v, json_type_string)
                              ? std::string(json_object_get_string(v), static_cast<std::size_t>(json_object_get_string_len(v)))
                              : std::string();
        json_object_put(v);
        return out;
    };
    bool afterNameKey = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"')
            continue;
        std::size_t end = stringEnd(text, i), next = end + 1;
        while (next < text.size() && isspace(static_cast<unsigned char>(text[next])))
            ++next;
        bool isKey = next < text.size() && text[next] == ':';
        if (!isKey && afterNameKey && decode(i, end) == name)
            return i;
        afterNameKey = isKey && decode(i, end) == "name";
        i = end;
    }
    return std::string::npos;
}

class FileParser {
public:
    FileParser(const std::string *fileText, const std::string &fileName) : source(fileText), path(fileName) {}
    std::string why;

    // Returns false so that a caller can record the reason and leave in one statement.
    bool fail(const std::string &where, const std::string &what)
    {
        why = where + ": " + what;
        return false;
    }

    /* Refuses keys of @p obj that are not in @p known. */
    bool onlyKeys(json_object *obj, const std::string &where, std::initializer_list<const char *> known)
    {
        // The object's type must have been checked before this call, since the loop walks its
        // members directly; callers put that test first in their conditions.
        json_object_iter it;
        json_object_object_foreachC(obj, it)
        {
            bool found = false;
            for (const char *k : known)
                if (std::string(k) == it.key)
                    found = true;
            if (!found)
                return fail(where, std::string("unknown key \"") + it.key + "\"");
        }
        return true;
    }

    // The type test matters because json_object_get_string would turn a number or an object into
    // its JSON text without complaint. A JSON null arrives as a null pointer, which the type test
    // handles and refuses.
    bool text(json_object *v, const std::string &where, std::string &out)
    {
        if (!json_object_is_type(v, json_type_string))
            return fail(where, "expected a string");
        out = json_object_get_string(v);
        return true;
    }

    // Both bounds are allowed values. Callers choose bounds that fit the type they store into, and
    // their casts depend on it.
    bool number(json_object *v, const std::string &where, long long min, long long max, long long &out)
    {
        if (json_object_is_type(v, json_type_string)) {
            /* Numbers may be written as "0x10" where hexadecimal reads better. */
            const char *s = json_object_get_string(v);
            if (!wholeNumber(s, out))
                return fail(where, std::string("\"") + s + "\" is not a whole number (decimal, or hexadecimal as \"0x1F\")");
        } else if (json_object_is_type(v, json_type_int)) {
            out = json_object_get_int64(v);
        } else if (json_object_is_type(v, json_type_double)) {
            // json-c makes a double of anything with a point or an exponent, so 1.0 and 1e3 are
            // refused as well.
            return fail(where, std::string("expected a whole number, not ") + json_object_to_json_string(v));
        } else {
            return fail(where, "expected a number");
        }
        // Shared by both spellings, so "0x100" fails a limit of 255 just as 256 does.
        if (out < min || out > max)
            return fail(where, "must be from " + std::to_string(min) + " to " + std::to_string(max));
        return true;
    }

    // Takes strings only; a bare JSON number is refused by text() before any parsing.
    bool hex(json_object *v, const std::string &where, ByteString &out)
    {
        std::string s;
        if (!text(v, where, s))
            return false;
        if (!parseHex(s, out))
            return fail(where, "\"" + s + "\": " + hexFault(s));
        return true;
    }

    /* A number-keyed object such as {"4": ..., "0x10": ...}. */
    bool key(const char *k, const std::string &where, long long max, long long &out)
    {
        // JSON keys are strings, so they follow the same spelling rules as numbers in quotes. The
        // sign needs its own test, because wholeNumber accepts "-1".
        if (!wholeNumber(k, out) || out < 0 || out > max)
            return fail(where, std::string("key \"") + k + "\" must be a number from 0 to " +
                                   std::to_string(max));
        return true;
    }

    // Both parts are optional, so {} is accepted and leaves the responder as it was made. Rules
    // are added in the order of the file.
    bool responder(json_object *obj, const std::string &where, Responder &out)
    {
        if (!json_object_is_type(obj, json_type_object))
            return fail(where, "expected an object with \"rules\" and \"default\"");
        if (!onlyKeys(obj, where, {"rules", "default"}))
            return false;
        json_object *v;
        if (json_object_object_get_ex(obj, "default", &v)) {
            ByteString d;
            if (!hex(v, where + ".default", d))
                return false;
            out.setDefault(d);
        }
        if (!json_object_object_get_ex(obj, "rules", &v))
            return true;
        if (!json_object_is_type(v, json_type_array))
            return fail(where + ".rules", "expected an array");
        for (size_t i = 0; i < json_object_array_length(v); ++i) {
            std::string at = where + ".rules[" + std::to_string(i) + "]";
            json_object *rule = json_object_array_get_idx(v, i);
            json_object *cmd, *rsp;
            // The order of these tests counts: the type before the keys, the keys before the
            // lookups. An unknown key has left its own reason by the time the return is reached,
            // while a missing "command" or "response" has not.
            if (!json_object_is_type(rule, json_type_object) || !onlyKeys(rule, at, {"command", "response"}) ||
                !json_object_object_get_ex(rule, "command", &cmd) ||
                !json_object_object_get_ex(rule, "response", &rsp))
                return why.empty() ? fail(at, "expected {\"command\": ..., \"response\": ...}") : false;
            // Pattern::parse gives its reason without a place, so it goes into a string of its own
            // and fail() adds the path.
            std::string pattern, patternWhy;
            Pattern p;
            if (!text(cmd, at + ".command", pattern))
                return false;
            if (!Pattern::parse(pattern, p, patternWhy))
                return fail(at + ".command", patternWhy);
            ByteString response;
            if (!hex(rsp, at + ".response", response))
                return false;
            if (response.size() > 512)
                return fail(at + ".response", "longer than 512 bytes");
            out.addRule(p, response);
        }
        return true;
    }

    // The length is checked before the copy, and out changes only on success; sector() counts on
    // this when it passes in a key that is already filled.
    bool key6(json_object *v, const std::string &where, MifareClassic1K::Key &out)
    {
        ByteString b;
        if (!hex(v, where, b))
            return false;
        if (b.size() != 6)
            return fail(where, "a key is 6 bytes");
        std::copy(b.begin(), b.end(), out.begin());
        return true;
    }

    // Two notations end in the same four bytes: an array of conditions, which accessBytes encodes,
    // or the bytes themselves in hexadecimal.
    bool access(json_object *v, const std::string &where, std::array<std::uint8_t, 4> &out)
    {
        if (json_object_is_type(v, json_type_array)) {
            /* Four conditions, blocks 0 to 2 and the trailer, as "C1C2C3". */
            if (json_object_array_length(v) != 4)
                return fail(where, "expected four conditions such as [\"000\", \"000\", \"110\", \"011\"]");
            std::array<int, 4> c{};
            for (size_t i = 0; i < 4; ++i) {
                std::string s;
                if (!text(json_object_array_get_idx(v, i), where, s))
                    return false;
                if (s.size() != 3 || s.find_first_not_of("01") != std::string::npos)
                    return fail(where, "condition \"" + s + "\" is not three bits C1C2C3");
                // C1 becomes the highest bit: "110" gives 4 + 2 + 0 = 6 and "011" gives 0 + 2 + 1
                // = 3.
                c[i] = (s[0] - '0') << 2 | (s[1] - '0') << 1 | (s[2] - '0');
            }
            out = MifareClassic1K::accessBytes(c);
            return true;
        }
        ByteString b;
        if (!hex(v, where, b))
            return false;
        if (b.size() != 4)
            return fail(where, "access bytes are 4 bytes (6 to 9 of the trailer)");
        std::copy(b.begin(), b.end(), out.begin());
        return true;
    }

    // Starts from the trailer the card already has and replaces only what the file names, so a
    // sector with just "keyA" keeps its access bytes and key B.
    bool sector(json_object *obj, const std::string &where, int s, MifareClassic1K &card)
    {
        if (!json_object_is_type(obj, json_type_object) || !onlyKeys(obj, where, {"keyA", "keyB", "access"}))
            return why.empty() ? fail(where, "expected an object") : false;
        // The trailer is the last of the sector's four blocks: sector 2 has blocks 8 to 11, so 2 *
        // 4 + 3 = 11. Its 16 bytes are key A (0 to 5), access bytes (6 to 9) and key B (10 to 15).
        const MifareClassic1K::Block &t = card.peek(s * 4 + 3);
        MifareClassic1K::Key keyA, keyB;
        std::array<std::uint8_t, 4> acc;
        std::copy(t.begin(), t.begin() + 6, keyA.begin());
        std::copy(t.begin() + 6, t.begin() + 10, acc.begin());
        std::copy(t.begin() + 10, t.end(), keyB.begin());
        json_object *v;
        if (json_object_object_get_ex(obj, "keyA", &v) && !key6(v, where + ".keyA", keyA))
            return false;
        if (json_object_object_get_ex(obj, "keyB", &v) && !key6(v, where + ".keyB", keyB))
            return false;
        if (json_object_object_get_ex(obj, "access", &v) && !access(v, where + ".access", acc))
            return false;
        // Written once, after all three parts have been accepted, so a faulty field leaves the
        // trailer unchanged.
        card.setSectorTrailer(s, keyA, acc, keyB);
        return true;
    }

    // A block is either an object, encoded as a value block, or 16 bytes in hexadecimal. Trailers
    // are turned away first, so that keys and access bytes have one place in the file.
    bool block(json_object *v, const std::string &where, int b, MifareClassic1K &card)
    {
        if (b % 4 == 3)
            return fail(where, "a sector trailer is set under \"sectors\"");
        if (json_object_is_type(v, json_type_object)) {
            if (!onlyKeys(v, where, {"value", "address"}))
                return false;
            json_object *val, *addr;
            // The address defaults to the block's own number: {"value": 100} under "4" is stored
            // with address 4.
            long long value = 0, address = b;
            if (!json_object_object_get_ex(v, "value", &val))
                return fail(where, "a value block needs \"value\"");
            if (!number(val, where + ".value", INT32_MIN, INT32_MAX, value))
                return false;
            if (json_object_object_get_ex(v, "address", &addr) &&
                !number(addr, where + ".address", 0, 255, address))
                return false;
            card.setBlock(b, MifareClassic1K::valueBlock(static_cast<std::int32_t>(value),
                                                         static_cast<std::uint8_t>(address)));
            return true;
        }
        ByteString data;
        if (!hex(v, where, data))
            return false;
        if (data.size() != 16)
            return fail(where, "a block is 16 bytes");
        MifareClassic1K::Block blk;
        std::copy(data.begin(), data.end(), blk.begin());
        card.setBlock(b, blk);
        return true;
    }

    // Works on a card already built from the uid and lays the file's sectors and blocks over it.
    bool mifare(json_object *obj, const std::string &where, MifareClassic1K &card)
    {
        if (!json_object_is_type(obj, json_type_object) || !onlyKeys(obj, where, {"sectors", "blocks"}))
            return why.empty() ? fail(where, "expected an object") : false;
        json_object *v;
        if (json_object_object_get_ex(obj, "sectors", &v)) {
            json_object_iter it;
            json_object_object_foreachC(v, it)
            {
                long long s;
                std::string at = where + ".sectors." + it.key;
                // key() must succeed before s is used: its limit of 15 keeps the trailer number at
                // 63 or below.
                if (!key(it.key, at, 15, s) || !sector(it.val, at, static_cast<int>(s), card))
                    return false;
            }
        }
        if (json_object_object_get_ex(obj, "blocks", &v)) {
            json_object_iter it;
            json_object_object_foreachC(v, it)
            {
                long long b;
                std::string at = where + ".blocks." + it.key;
                if (!key(it.key, at, 63, b))
                    return false;
                // Refused here although the number is in range, since the data would replace what
                // the constructor derived from the uid.
                if (b == 0)
                    return fail(at, "block 0 is made from the uid");
                if (!block(it.val, at, static_cast<int>(b), card))
                    return false;
            }
        }
        return true;
    }

    /* A card's name goes into control lines, recordings and the page: it
     * is a word of a safe set, refused with the place of its first
     * character outside it. */
    bool goodName(const std::string &name, const std::string &where)
    {
        std::size_t bad = badNameCharacter(name);
        if (!name.empty() && name.size() <= kMaxCardName && bad == std::string::npos)
            return true;
        std::string what = "a card name is 1 to " + std::to_string(kMaxCardName) + " ASCII letters, digits and - _ . +";
        if (bad != std::string::npos)
            what += " (this one holds " + codePoint(name, bad) + ")";
        std::size_t quote = source ? nameToken(*source, name) : std::string::npos;
        if (quote == std::string::npos)
            return fail(where, what);
        std::size_t at = bad != std::string::npos ? rawOffset(*source, quote, bad) : quote;
        return fail(path + ":" + lineAndColumn(*source, at) + where.substr(path.size()), what);
    }

    bool cardType(json_object *v, const std::string &where, std::uint8_t &out)
    {
        if (json_object_is_type(v, json_type_string)) {
            std::string s = json_object_get_string(v);
            const CardTypeInfo *t = cardTypeOfWord(s);
            if (!t) {
                std::string words;
                for (const CardTypeInfo &k : kCardTypes)
                    if (k.word)
                        words += std::string(words.empty() ? "" : ", ") + k.word;
                return fail(where, "\"" + s + "\" is none of " + words + " (or a number)");
            }
            out = t->code;
            return true;
        }
        long long n;
        if (!number(v, where, 0, 255, n))
            return false;
        out = static_cast<std::uint8_t>(n);
        return true;
    }

    bool card(json_object *obj, const std::string &where, Card &out)
    {
        if (!json_object_is_type(obj, json_type_object) ||
            !onlyKeys(obj, where, {"name", "type", "uid", "apdu", "frames", "mifare"}))
            return why.empty() ? fail(where, "expected an object") : false;
        json_object *v;
        if (!json_object_object_get_ex(obj, "name", &v) || !text(v, where + ".name", out.name))
            return why.empty() ? fail(where, "a card needs a \"name\"") : false;
        if (!goodName(out.name, where + ".name"))
            return false;
        if (!json_object_object_get_ex(obj, "uid", &v) || !hex(v, where + ".uid", out.uid))
            return why.empty() ? fail(where, "a card needs a \"uid\"") : false;
        if (out.uid.empty() || out.uid.size() > 16)
            return fail(where + ".uid", "must be 1 to 16 bytes");
        bool hasMifare = json_object_object_get_ex(obj, "mifare", &v);
        out.type = hasMifare ? kCardMifareClassic : kCardTypeA;
        if (json_object_object_get_ex(obj, "type", &v) && !cardType(v, where + ".type", out.type))
            return false;
        if (json_object_object_get_ex(obj, "apdu", &v)) {
            out.apdu.emplace();
            if (!responder(v, where + ".apdu", *out.apdu))
                return false;
        }
        if (json_object_object_get_ex(obj, "frames", &v)) {
            out.frames.emplace();
            if (!responder(v, where + ".frames", *out.frames))
                return false;
        }
        if (hasMifare) {
            json_object_object_get_ex(obj, "mifare", &v);
            out.mifare.emplace(out.uid);
            if (!mifare(v, where + ".mifare", *out.mifare))
                return false;
        }
        return true;
    }

    // Writes straight into the configuration and touches only what the file names; everything else
    // keeps the value it had, at first the defaults of ReaderConfig.
    bool reader(json_object *obj, const std::string &where, ReaderConfig &config)
    {
        if (!json_object_is_type(obj, json_type_object) ||
            !onlyKeys(obj, where, {"driverVersion", "parameterFile", "registers", "variables", "analog",
                                   "amplitude"}))
            return why.empty() ? fail(where, "expected an object") : false;
        json_object *v;
        if (json_object_object_get_ex(obj, "driverVersion", &v) &&
            !text(v, where + ".driverVersion", config.driverVersion))
            return false;
        if (json_object_object_get_ex(obj, "parameterFile", &v)) {
            std::string at = where + ".parameterFile";
            if (!json_object_is_type(v, json_type_object) || !onlyKeys(v, at, {"name", "version", "path"}))
                return why.empty() ? fail(at, "expected an object") : false;
            json_object *f;
            if (json_object_object_get_ex(v, "name", &f) && !text(f, at + ".name", config.parameterName))
                return false;
            if (json_object_object_get_ex(v, "version", &f) && !text(f, at + ".version", config.parameterVersion))
                return false;
            if (json_object_object_get_ex(v, "path", &f) && !text(f, at + ".path", config.parameterPath))
                return false;
        }
        if (json_object_object_get_ex(obj, "registers", &v)) {
            json_object_iter it;
            json_object_object_foreachC(v, it)
            {
                long long r, value;
                std::string at = where + ".registers." + it.key;
                // The limit of 63 is the last index of the 64 registers, so the indexing below
                // stays in the array.
                if (!key(it.key, at, 63, r) || !number(it.val, at, 0, 255, value))
                    return false;
                config.registers[static_cast<size_t>(r)] = static_cast<std::uint8_t>(value);
            }
        }
        if (json_object_object_get_ex(obj, "variables", &v)) {
            json_object_iter it;
            json_object_object_foreachC(v, it)
            {
                long long n, value;
                std::string at = where + ".variables." + it.key;
                // The value is held in a long long, wide enough to compare against the full
                // unsigned 32-bit range before it is narrowed.
                if (!key(it.key, at, 255, n) || !number(it.val, at, 0, UINT32_MAX, value))
                    return false;
                config.variables[static_cast<std::uint8_t>(n)] = static_cast<std::uint32_t>(value);
            }
        }
        if (json_object_object_get_ex(obj, "analog", &v)) {
            json_object_iter it;
            json_object_object_foreachC(v, it)
            {
                long long n;
                std::string at = where + ".analog." + it.key, s;
                if (!key(it.key, at, 255, n) || !text(it.val, at, s))
                    return false;
                if (s.size() > 511)
                    return fail(at, "longer than 511 characters");
                config.analog[static_cast<std::uint8_t>(n)] = s;
            }
        }
        if (json_object_object_get_ex(obj, "amplitude", &v)) {
            std::string at = where + ".amplitude";
            if (!json_object_is_type(v, json_type_object) || !onlyKeys(v, at, {"idle", "card"}))
                return why.empty() ? fail(at, "expected an object") : false;
            json_object *a;
            long long n;
            if (json_object_object_get_ex(v, "idle", &a)) {
                if (!number(a, at + ".idle", 0, 255, n))
                    return false;
                config.idleAmplitude = static_cast<std::uint8_t>(n);
            }
            if (json_object_object_get_ex(v, "card", &a)) {
                if (!number(a, at + ".card", 0, 255, n))
                    return false;
                config.cardAmplitude = static_cast<std::uint8_t>(n);
            }
        }
        return true;
    }

private:
    const std::string *source; /* the file's text, where a fault's line and column are found */
    const std::string &path;   /* how the reasons name the file; each place starts with it */
};

} // namespace

bool readCardFile(const std::string &path, std::string &text, std::string &why)
{
    /* Not blocking on open: a FIFO would hold the start until a writer
     * came. Only a regular file is read, and only up to the bound, so
     * that /dev/zero or a device is refused at once. */
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = path + ": cannot be read: " + strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = path + ": not a regular file; a card file is one";
        close(fd);
        return false;
    }
    text.clear();
    char chunk[16 * 1024];
    ssize_t n = 0;
    while (text.size() <= kMaxCardFileBytes && (n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    int error = errno;
    close(fd);
    if (n < 0) {
        why = path + ": cannot be read: " + strerror(error);
        return false;
    }
    if (text.size() > kMaxCardFileBytes) {
        why = path + ": larger than " + std::to_string(kMaxCardFileBytes / 1024) + " KiB; a card file is at most that";
        text.clear();
        return false;
    }
    return true;
}

bool loadCardFile(const std::string &path, ReaderConfig &config, std::string &why)
{
    std::string text;
    return readCardFile(path, text, why) && loadCardText(text, path, config, why);
}

bool loadCard(json_object *card, const std::string &where, Card &out, std::string &why)
{
    FileParser r(nullptr, where);
    bool ok = r.card(card, where, out);
    why = r.why;
    return ok;
}

bool loadCardText(const std::string &text, const std::string &path, ReaderConfig &config, std::string &why)
{
    OwnedJson parsed(parseJson(text, path, why));
    json_object *root = parsed.get();
    if (!root)
        return false;
    FileParser r(&text, path);
    bool ok = json_object_is_type(root, json_type_object) &&
              r.onlyKeys(root, path, {"reader", "cards"});
    if (ok && r.why.empty()) {
        json_object *v;
        if (json_object_object_get_ex(root, "reader", &v))
            ok = r.reader(v, path + ": reader", config);
        if (ok && json_object_object_get_ex(root, "cards", &v)) {
            if (!json_object_is_type(v, json_type_array)) {
                ok = r.fail(path + ": cards", "expected an array");
            } else {
                /* A set, not a walk over the cards so far: a file of many
                 * cards loads in time in step with its size. */
                std::set<std::string> names;
                for (const Card &c : config.cards)
                    names.insert(c.name);
                for (size_t i = 0; ok && i < json_object_array_length(v); ++i) {
                    Card c;
                    std::string at = path + ": cards[" + std::to_string(i) + "]";
                    ok = r.card(json_object_array_get_idx(v, i), at, c);
                    if (ok && !names.insert(c.name).second)
                        ok = r.fail(at + ".name", "\"" + c.name + "\" is used twice");
                    if (ok)
                        config.cards.push_back(std::move(c));
                }
            }
        }
    } else if (r.why.empty()) {
        r.fail(path, "the top level must be an object with \"reader\" and \"cards\"");
        ok = false;
    }
    why = r.why;
    return ok;
}

} // namespace zel::sim
