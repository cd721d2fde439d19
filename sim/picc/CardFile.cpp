/*
 * CardFile.cpp - the card file, read with json-c.
 *
 * Every fault names its place ("cards[1].mifare.blocks.4: ...") so that a
 * developer can fix the file without reading this code. Unknown keys are
 * refused: a misspelt "respone" silently ignored would cost an afternoon.
 */
#include "Card.h"

#include <cstdio>
#include <cstdlib>
#include <json-c/json.h>

namespace zel::sim {

namespace {

class FileParser {
public:
    std::string why;

    bool fail(const std::string &where, const std::string &what)
    {
        why = where + ": " + what;
        return false;
    }

    /* Refuses keys of @p obj that are not in @p known. */
    bool onlyKeys(json_object *obj, const std::string &where, std::initializer_list<const char *> known)
    {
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

    bool text(json_object *v, const std::string &where, std::string &out)
    {
        if (!json_object_is_type(v, json_type_string))
            return fail(where, "expected a string");
        out = json_object_get_string(v);
        return true;
    }

    bool number(json_object *v, const std::string &where, long long min, long long max, long long &out)
    {
        if (json_object_is_type(v, json_type_string)) {
            /* Numbers may be written as "0x10" where hexadecimal reads better. */
            const char *s = json_object_get_string(v);
            char *end = nullptr;
            out = strtoll(s, &end, 0);
            if (!*s || *end)
                return fail(where, std::string("\"") + s + "\" is not a number");
        } else if (json_object_is_type(v, json_type_int)) {
            out = json_object_get_int64(v);
        } else {
            return fail(where, "expected a number");
        }
        if (out < min || out > max)
            return fail(where, "must be from " + std::to_string(min) + " to " + std::to_string(max));
        return true;
    }

    bool hex(json_object *v, const std::string &where, ByteString &out)
    {
        std::string s;
        if (!text(v, where, s))
            return false;
        if (!parseHex(s, out))
            return fail(where, "\"" + s + "\" is not hexadecimal bytes");
        return true;
    }

    /* A number-keyed object such as {"4": ..., "0x10": ...}. */
    bool key(const char *k, const std::string &where, long long max, long long &out)
    {
        char *end = nullptr;
        out = strtoll(k, &end, 0);
        if (!*k || *end || out < 0 || out > max)
            return fail(where, std::string("key \"") + k + "\" must be a number from 0 to " +
                                   std::to_string(max));
        return true;
    }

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
            if (!json_object_is_type(rule, json_type_object) || !onlyKeys(rule, at, {"command", "response"}) ||
                !json_object_object_get_ex(rule, "command", &cmd) ||
                !json_object_object_get_ex(rule, "response", &rsp))
                return why.empty() ? fail(at, "expected {\"command\": ..., \"response\": ...}") : false;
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

    bool sector(json_object *obj, const std::string &where, int s, MifareClassic1K &card)
    {
        if (!json_object_is_type(obj, json_type_object) || !onlyKeys(obj, where, {"keyA", "keyB", "access"}))
            return why.empty() ? fail(where, "expected an object") : false;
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
        card.setSectorTrailer(s, keyA, acc, keyB);
        return true;
    }

    bool block(json_object *v, const std::string &where, int b, MifareClassic1K &card)
    {
        if (b % 4 == 3)
            return fail(where, "a sector trailer is set under \"sectors\"");
        if (json_object_is_type(v, json_type_object)) {
            if (!onlyKeys(v, where, {"value", "address"}))
                return false;
            json_object *val, *addr;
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
                if (b == 0)
                    return fail(at, "block 0 is made from the uid");
                if (!block(it.val, at, static_cast<int>(b), card))
                    return false;
            }
        }
        return true;
    }

    bool cardType(json_object *v, const std::string &where, std::uint8_t &out)
    {
        if (json_object_is_type(v, json_type_string)) {
            std::string s = json_object_get_string(v);
            if (s == "typeA")
                out = kCardTypeA;
            else if (s == "typeB")
                out = kCardTypeB;
            else if (s == "mifare")
                out = kCardMifareClassic;
            else
                return fail(where, "\"" + s + "\" is none of typeA, typeB, mifare (or a number)");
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
        if (out.name.empty() || out.name.find(' ') != std::string::npos)
            return fail(where + ".name", "must be one word");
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
};

} // namespace

bool loadCardFile(const std::string &path, ReaderConfig &config, std::string &why)
{
    json_object *root = json_object_from_file(path.c_str());
    if (!root) {
        const char *err = json_util_get_last_err();
        why = path + ": " + (err ? err : "cannot be read as JSON");
        while (!why.empty() && why.back() == '\n')
            why.pop_back();
        return false;
    }
    FileParser r;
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
                for (size_t i = 0; ok && i < json_object_array_length(v); ++i) {
                    Card c;
                    std::string at = path + ": cards[" + std::to_string(i) + "]";
                    ok = r.card(json_object_array_get_idx(v, i), at, c);
                    for (const Card &other : config.cards)
                        if (ok && other.name == c.name)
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
    json_object_put(root);
    why = r.why;
    return ok;
}

} // namespace zel::sim
