/*
 * Contactless.cpp - the made-up ATR and the class FF pseudo-APDUs.
 */
#include "Contactless.h"

#include <algorithm>
#include <iterator>

#include "PICC.h"

namespace zel::sim::contactless {

namespace {

constexpr std::uint8_t kProvider[] = {0xA0, 0x00, 0x00, 0x03, 0x06}; /* PC/SC workgroup */
constexpr std::uint8_t kIso14443A3 = 0x03;

// The count has only the low four bits of T0, so callers must pass at most 15 bytes; 16 would be
// announced as 0. With no historical bytes the result is 3B 80 80 01 01.
ByteString atrWith(const ByteString &historical)
{
    /* TS, T0 (TD1 follows, n historical bytes), TD1 (TD2 follows, T=0),
     * TD2 (T=1), then the check byte over T0 .. the last historical byte. */
    ByteString atr = {0x3B, static_cast<std::uint8_t>(0x80 | (historical.size() & 0x0F)), 0x80, 0x01};
    atr.insert(atr.end(), historical.begin(), historical.end());
    std::uint8_t check = 0;
    // Starts at 1 because TS is outside the check; XOR over T0 through the check byte then gives
    // zero.
    for (size_t i = 1; i < atr.size(); ++i)
        check ^= atr[i];
    atr.push_back(check);
    return atr;
}

/* The historical bytes of an ATR, found by walking its interface bytes. */
std::optional<ByteString> historicalBytes(const ByteString &atr)
{
    if (atr.size() < 2 || (atr[0] != 0x3B && atr[0] != 0x3F))
        return std::nullopt;
    size_t count = atr[1] & 0x0F, at = 2;
    std::uint8_t y = atr[1] >> 4;
    // Each high nibble tells which interface bytes follow, and its top bit whether another TD
    // continues the chain. For 3B 8F 80 01 the walk reads TD1 at 2 and TD2 at 3, then stops with
    // at = 4, where the 15 historical bytes begin.
    for (;;) {
        at += __builtin_popcount(y & 0x7); /* TA, TB, TC */
        if (!(y & 0x8))
            break;
        if (at >= atr.size())
            return std::nullopt;
        y = atr[at++] >> 4; /* TD */
    }
    // The skipped TA, TB and TC bytes were only counted, so this check also catches an ATR cut
    // short among them. Anything after the historical bytes, such as the check byte, is ignored.
    if (at + count > atr.size())
        return std::nullopt;
    return ByteString(atr.begin() + static_cast<long>(at), atr.begin() + static_cast<long>(at + count));
}

} // namespace

ByteString memoryCardAtr(CardType type)
{
    std::uint8_t name = type == kCardMifareClassic4K ? 0x02 : type == kCardMifareUltralight ? 0x03 : 0x01;
    // 0x0C is the length of what follows: 5 provider bytes, the standard byte, 2 name bytes and 4
    // zero bytes. The total is 15, the most T0 can announce.
    ByteString h = {0x80, 0x4F, 0x0C};
    h.insert(h.end(), std::begin(kProvider), std::end(kProvider));
    h.insert(h.end(), {kIso14443A3, 0x00, name, 0x00, 0x00, 0x00, 0x00});
    return atrWith(h);
}

ByteString isoCardAtr(const ByteString &historical)
{
    // Cut to 15 bytes so that the count atrWith puts in T0 matches the bytes appended.
    return atrWith(ByteString(historical.begin(), historical.begin() + static_cast<long>(std::min<size_t>(historical.size(), 15))));
}

// Returns nullopt only when the ATR can't be parsed; a well-formed ATR without the memory card
// layout counts as a plain type A card.
std::optional<CardType> cardTypeOf(const ByteString &atr)
{
    std::optional<ByteString> h = historicalBytes(atr);
    if (!h)
        return std::nullopt;
    const ByteString &b = *h;
    // The size test comes first because the later tests and the switch read up to b[10].
    bool memoryCard = b.size() >= 11 && b[0] == 0x80 && b[1] == 0x4F && b[2] >= 0x0C &&
                      std::equal(std::begin(kProvider), std::end(kProvider), b.begin() + 3);
    if (!memoryCard)
        return kCardTypeA;
    // The name is big-endian after the standard byte at b[8]: memoryCardAtr's 4K card has 00 02
    // here, giving 0x0002.
    switch (b[9] << 8 | b[10]) {
    case 0x0001: return kCardMifareClassic;
    case 0x0002: return kCardMifareClassic4K;
    case 0x0003: return kCardMifareUltralight;
    default: return kCardTypeA;
    }
}

ByteString getUid()
{
    return {0xFF, 0xCA, 0x00, 0x00, 0x00};
}

// The array parameter is really a pointer, so the caller must supply six readable bytes.
ByteString loadKey(std::uint8_t slot, const std::uint8_t key[6])
{
    ByteString apdu = {0xFF, 0x82, 0x00, slot, 0x06};
    apdu.insert(apdu.end(), key, key + 6);
    return apdu;
}

// Refers to the key by slot number only, so loadKey must have filled that slot beforehand.
ByteString authenticate(std::uint8_t block, std::uint8_t keyType, std::uint8_t slot)
{
    return {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, block, keyType, slot};
}

ByteString readBlock(std::uint8_t block, std::uint8_t length)
{
    return {0xFF, 0xB0, 0x00, block, length};
}

ByteString updateBlock(std::uint8_t block, const std::uint8_t *data, std::uint8_t length)
{
    ByteString apdu = {0xFF, 0xD6, 0x00, block, length};
    apdu.insert(apdu.end(), data, data + length);
    return apdu;
}

// The amount goes out most significant byte first: 258 becomes 00 00 01 02. With the step byte
// that makes the 5 data bytes.
ByteString valueStep(std::uint8_t block, ValueStep step, std::uint32_t amount)
{
    return {0xFF,
            0xD7,
            0x00,
            block,
            0x05,
            static_cast<std::uint8_t>(step),
            static_cast<std::uint8_t>(amount >> 24),
            static_cast<std::uint8_t>(amount >> 16),
            static_cast<std::uint8_t>(amount >> 8),
            static_cast<std::uint8_t>(amount)};
}

ByteString restoreValue(std::uint8_t source, std::uint8_t target)
{
    return {0xFF, 0xD7, 0x00, source, 0x02, 0x03, target};
}

// Judges only the last two bytes, so response data may precede them. The caller supplies the
// meaning of 63xx, since that word says only that the operation failed.
Status pseudoStatus(const ByteString &answer, Status failed)
{
    if (answer.size() < 2)
        return ERR_PICC_RETURN_CODE_ERR;
    std::uint8_t sw1 = answer[answer.size() - 2], sw2 = answer.back();
    if (sw1 == 0x90 && sw2 == 0x00)
        return 0;
    if (sw1 == 0x63)
        return failed;
    if (sw1 == 0x69 && sw2 == 0x82)
        return ERR_PICC_NOT_AUTHORIZED;
    if ((sw1 == 0x6A && sw2 == 0x81) || sw1 == 0x6D || sw1 == 0x6E)
        return ERR_PICC_UNK_COMMAND;
    if ((sw1 == 0x6A && sw2 == 0x86) || (sw1 == 0x6B && sw2 == 0x00))
        return ERR_PICC_VALUE_ERR;
    if (sw1 == 0x67 || sw1 == 0x6C)
        return ERR_PICC_BYTE_COUNT_ERR;
    return ERR_PICC_RETURN_CODE_ERR;
}

// Not a full inverse of pseudoStatus: statuses without their own case become 0x6300, which
// pseudoStatus turns into whatever failure its caller chose.
std::uint16_t pseudoStatusWord(Status status)
{
    switch (status) {
    case 0: return 0x9000;
    case ERR_PICC_NOT_AUTHORIZED: return 0x6982;
    case ERR_PICC_VALUE_ERR: return 0x6B00;
    case ERR_PICC_BYTE_COUNT_ERR: return 0x6700;
    default: return 0x6300;
    }
}

} // namespace zel::sim::contactless
