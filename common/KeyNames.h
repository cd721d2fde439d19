/*
 * KeyNames.h - the names of the keypad's codes as the UI daemon reports
 * them in key-press events: the simulated daemon's "key" control command
 * reads them and zel-ui events prints them, so both say "cancel" for the
 * same key.
 */
#ifndef ZEL_TOOLS_KEYNAMES_H
#define ZEL_TOOLS_KEYNAMES_H

#include <cstdint>
#include <cstring>

namespace zel {

struct KeyName {
    const char *name;
    std::uint16_t code;
};

/* Where two names share a code, the first is the one printed. */
inline constexpr KeyName kKeyNames[] = {
    {"enter", 0x0d}, {"cancel", 0x1b}, {"clear", 0x08}, {"backspace", 0x08},
    {"f1", 0x70},    {"f2", 0x71},     {"f3", 0x72},    {"f4", 0x73},
    {"up", 0x26},    {"down", 0x28},
};

/* The name of @p code, or null when it has none. */
inline const char *keyName(std::uint16_t code)
{
    for (const KeyName &k : kKeyNames)
        if (k.code == code)
            return k.name;
    return nullptr;
}

/* The code of the key named @p name; false when no key has that name. */
inline bool keyCodeOf(const char *name, std::uint16_t &code)
{
    for (const KeyName &k : kKeyNames)
        if (std::strcmp(k.name, name) == 0) {
            code = k.code;
            return true;
        }
    return false;
}

} // namespace zel

#endif
