/*
 * CardMasks.h - what the page and its log may show of card data: a card
 * identifier masked but for its last byte, and card numbers starred out
 * of any text.
 */
#ifndef ZEL_SIM_CARDMASKS_H
#define ZEL_SIM_CARDMASKS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::sim {

/* "••••••F6": an identifier of @p length bytes as the page may show it;
 * the last byte only of one of kUidShownFrom bytes or more. */
constexpr std::size_t kUidShownFrom = 4;
std::string maskedCardId(const std::uint8_t *uid, std::size_t length);

/* @p text with every run of eight or more digits (blanks and dashes
 * between them allowed) starred out: a card number never reaches the page's
 * log, whatever an application echoes. */
std::string redactCardNumbers(const std::string &text);

} // namespace zel::sim

#endif
