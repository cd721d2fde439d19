/*
 * Apdu.h - one APDU exchange as zel-picc prints it: the answer's data and
 * its status word. Shared by apdu and by scan's SELECT.
 */
#ifndef ZEL_TOOLS_PICC_APDU_H
#define ZEL_TOOLS_PICC_APDU_H

#include <cstdint>
#include <vector>

#include "PICC.h"
#include "PICCD.h"

namespace zel::tools {

/* The longest APDU the library carries, either way: the width of the
 * exchange's data field on the wire. */
constexpr int kMaxApdu = PICCD_DATA_SIZE;

/* Sends @p command and prints "DATA (sw XXXX)" or "(sw XXXX)" after
 * @p label. Returns the library's status; the status word is the card's
 * and never fails the exchange. */
Status exchangeAndPrint(PICC_Client *picc, const std::vector<std::uint8_t> &command,
                        const char *label);

/* The SELECT-by-name APDU (00 A4 04 00 Lc AID 00) for @p aid. */
std::vector<std::uint8_t> selectByName(const std::vector<std::uint8_t> &aid);

} // namespace zel::tools

#endif
