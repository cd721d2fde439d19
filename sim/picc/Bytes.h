/*
 * Bytes.h - byte strings as the card file and the control channel write
 * them: hexadecimal, read by the rule of common/Hex.h (blanks and colons
 * allowed between bytes, never inside one).
 */
#ifndef ZEL_SIM_PICC_BYTES_H
#define ZEL_SIM_PICC_BYTES_H

#include <cstdint>
#include <string>
#include <vector>

#include "Hex.h"

namespace zel::sim {

using ByteString = std::vector<std::uint8_t>;

using zel::common::hexFault;
using zel::common::parseHex;
std::string toHex(const std::uint8_t *data, std::size_t length);
inline std::string toHex(const ByteString &bytes) { return toHex(bytes.data(), bytes.size()); }

} // namespace zel::sim

#endif
