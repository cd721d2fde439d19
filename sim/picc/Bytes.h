/*
 * Bytes.h - byte strings as the card file and the control channel write
 * them: hexadecimal, with blanks and colons allowed between bytes.
 */
#ifndef ZEL_SIM_PICC_BYTES_H
#define ZEL_SIM_PICC_BYTES_H

#include <cstdint>
#include <string>
#include <vector>

namespace zel::sim {

using ByteString = std::vector<std::uint8_t>;

/* False for an odd number of digits or a character that is not a digit. */
bool parseHex(const std::string &text, ByteString &out);
/* Why parseHex refuses @p text ("'G' is not a hexadecimal digit"), or
 * an empty string when it takes it. */
std::string hexFault(const std::string &text);
std::string toHex(const std::uint8_t *data, std::size_t length);
inline std::string toHex(const ByteString &bytes) { return toHex(bytes.data(), bytes.size()); }

} // namespace zel::sim

#endif
