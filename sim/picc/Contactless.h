/*
 * Contactless.h - how a PC/SC contactless reader presents a card: the
 * answer-to-reset it makes up for a contactless card, and the pseudo-APDUs
 * (class FF) with which an application reaches what is not an ISO 7816
 * APDU: the card's identifier and MIFARE Classic keys, authentication,
 * reads and writes.
 *
 * Both directions use it: zel-piccd-pcsc speaks it to a real reader, and
 * the PICC simulator answers it as the virtual card of vpcd.
 *
 * The made-up ATR is 3B 8n 80 01, n historical bytes, and a check byte.
 * A memory card's historical bytes are 80 4F 0C, the registered
 * application provider A0 00 00 03 06, the standard (03: ISO/IEC 14443 A
 * part 3), the card name (00 01 MIFARE Classic 1K, 00 02 4K, 00 03
 * Ultralight) and four bytes 0. An ISO/IEC 14443-4 card's are its ATS's
 * historical bytes.
 */
#ifndef ZEL_SIM_PICC_CONTACTLESS_H
#define ZEL_SIM_PICC_CONTACTLESS_H

#include <cstdint>
#include <optional>

#include "BaseTypes.h"
#include "Bytes.h"
#include "Card.h"

namespace zel::sim::contactless {

/* The ATR a reader shows for a memory card of @p type, or for an
 * ISO/IEC 14443-4 card with the historical bytes @p historical. */
ByteString memoryCardAtr(CardType type);
ByteString isoCardAtr(const ByteString &historical);

/* The card type an ATR stands for: a memory card's by its card name, any
 * other contactless ATR type A. Nothing for an ATR that does not parse. */
std::optional<CardType> cardTypeOf(const ByteString &atr);

/* The pseudo-APDUs. The key is sent in the clear to the reader only; the
 * caller wipes the buffer after the exchange. */
ByteString getUid();
ByteString loadKey(std::uint8_t slot, const std::uint8_t key[6]);
ByteString authenticate(std::uint8_t block, std::uint8_t keyType /* 0x60 A, 0x61 B */, std::uint8_t slot);
ByteString readBlock(std::uint8_t block, std::uint8_t length);
ByteString updateBlock(std::uint8_t block, const std::uint8_t *data, std::uint8_t length);

/* Value blocks, as the readers that offer them take it (FF D7; no PC/SC
 * standard): increment or decrement a value block by an amount, the
 * result transferred into the same block; restore one into another. A
 * reader without them answers "function not supported". */
enum class ValueStep : std::uint8_t { Increment = 0x01, Decrement = 0x02 };
ByteString valueStep(std::uint8_t block, ValueStep step, std::uint32_t amount);
ByteString restoreValue(std::uint8_t source, std::uint8_t target);

/* What a pseudo-APDU did, from the status word at the end of @p answer:
 * 0 for 90 00; else the status @p failed stands for (63 00: the operation
 * failed on the card), ERR_PICC_NOT_AUTHORIZED (69 82: no authentication
 * for the block), ERR_PICC_VALUE_ERR (6A 86, 6B 00: an address or key
 * number the reader refuses), ERR_PICC_BYTE_COUNT_ERR (67 00, 6C xx),
 * ERR_PICC_UNK_COMMAND (6A 81, 6D 00, 6E 00: the reader does not offer
 * the function), or ERR_PICC_RETURN_CODE_ERR for anything else. */
Status pseudoStatus(const ByteString &answer, Status failed);

/* The status word the virtual card answers for a MIFARE operation's
 * status (the inverse of pseudoStatus). */
std::uint16_t pseudoStatusWord(Status status);

} // namespace zel::sim::contactless

#endif
