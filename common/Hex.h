/*
 * Hex.h - byte strings in hexadecimal as people type them: in the card
 * file, on the simulators' control channels and on the tools' command
 * lines. A byte is two digits, upper or lower case; blanks, tabs and
 * colons may stand between bytes, never inside one: "0A 1B" and "0a:1b"
 * are two bytes, "0 A1B" is refused rather than guessed at.
 */
#ifndef ZEL_COMMON_HEX_H
#define ZEL_COMMON_HEX_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel::common {

/* The bytes of @p text; false, with @p bytes undefined, when hexFault
 * would say why not. An empty text is no bytes. */
bool parseHex(std::string_view text, std::vector<std::uint8_t> &bytes);

/* Why parseHex refuses @p text ("'G' is not a hexadecimal digit"), or an
 * empty string when it takes it. */
std::string hexFault(std::string_view text);

/* The characters of @p text without the separators between its bytes,
 * for byte patterns that write more than digits (such as "??" for any
 * byte); false, with @p why saying so, when a separator stands inside a
 * byte. */
bool withoutSeparators(std::string_view text, std::string &packed, std::string &why);

} // namespace zel::common

#endif
