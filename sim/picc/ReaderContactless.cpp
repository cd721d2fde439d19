/*
 * ReaderContactless.cpp - the simulated reader as a PC/SC host sees it
 * through vpcd: the card's made-up ATR, its APDUs, and the class FF
 * pseudo-APDUs that a contactless reader answers for a MIFARE card.
 */
#include <cstring>
#include <strings.h>

#include "Contactless.h"
#include "Reader.h"

namespace zel::sim {

namespace {

ByteString withStatusWord(ByteString data, std::uint16_t sw)
{
    data.push_back(static_cast<std::uint8_t>(sw >> 8));
    data.push_back(static_cast<std::uint8_t>(sw));
    return data;
}

constexpr std::uint16_t kNotSupported = 0x6A81; /* function not supported */
constexpr std::uint16_t kWrongLength = 0x6700;
constexpr std::uint16_t kWrongParameters = 0x6B00;

} // namespace

std::optional<ByteString> Reader::contactlessAtr(const std::string &name) const
{
    std::lock_guard<std::mutex> guard(lock);
    for (const Card &c : cfg.cards)
        if (c.name == name)
            return c.mifare ? contactless::memoryCardAtr(static_cast<CardType>(c.type))
                            : contactless::isoCardAtr({});
    return std::nullopt;
}

std::optional<ByteString> Reader::answerContactless(const std::string &name, const ByteString &apdu)
{
    std::lock_guard<std::mutex> guard(lock);
    Card *c = findCard(name);
    if (!c || !inField(c))
        return std::nullopt;
    if (apdu.size() >= 4 && apdu[0] == 0xFF)
        return answerPseudo(*c, apdu);
    if (!c->apdu)
        return withStatusWord({}, 0x6D00); /* a memory card knows no APDU */
    return c->apdu->respond(apdu);
}

void Reader::contactlessPowerOff(const std::string &name)
{
    std::lock_guard<std::mutex> guard(lock);
    if (Card *c = findCard(name); c && c->mifare)
        c->mifare->halt();
    /* Keys are secrets: a wipe the compiler cannot drop. */
    explicit_bzero(loadedKeys.data(), sizeof loadedKeys);
}

/* FF CA (identifier), FF 82 (load key), FF 86 (authenticate), FF B0
 * (read), FF D6 (update): what a PC/SC contactless reader answers. */
ByteString Reader::answerPseudo(Card &card, const ByteString &apdu)
{
    const std::uint8_t ins = apdu[1], p1 = apdu[2], p2 = apdu[3];
    const std::size_t lc = apdu.size() > 5 ? apdu[4] : 0;
    const std::uint8_t *data = apdu.size() > 5 ? &apdu[5] : nullptr;
    if (apdu.size() > 5 && apdu.size() != 5 + lc)
        return withStatusWord({}, kWrongLength);
    if (ins == 0xCA)
        return p1 == 0x00 ? withStatusWord(card.uid, 0x9000) : withStatusWord({}, kNotSupported);
    if (!card.mifare)
        return withStatusWord({}, kNotSupported);
    MifareClassic1K &m = *card.mifare;
    switch (ins) {
    case 0x82: /* load key: P2 the slot, six bytes */
        if (p2 >= loadedKeys.size())
            return withStatusWord({}, kWrongParameters);
        if (lc != 6)
            return withStatusWord({}, kWrongLength);
        memcpy(loadedKeys[p2].data(), data, 6);
        return withStatusWord({}, 0x9000);
    case 0x86: { /* general authenticate: 01 00 block key-type slot */
        if (lc != 5 || data[0] != 0x01)
            return withStatusWord({}, kWrongLength);
        std::optional<MifareClassic1K::KeyType> type = MifareClassic1K::keyTypeOf(data[3]);
        if (!type || data[4] >= loadedKeys.size())
            return withStatusWord({}, kWrongParameters);
        return withStatusWord({}, contactless::pseudoStatusWord(m.authenticate(data[2], *type, loadedKeys[data[4]])));
    }
    case 0xB0: { /* read binary: P2 the block, Le a multiple of 16 */
        std::size_t le = apdu.size() == 5 ? (apdu[4] ? apdu[4] : 256) : 0;
        if (le == 0 || le % MifareClassic1K::kBlockSize)
            return withStatusWord({}, kWrongLength);
        ByteString out;
        Status s = m.read(p2, static_cast<int>(le / MifareClassic1K::kBlockSize), out);
        return withStatusWord(s ? ByteString{} : out, contactless::pseudoStatusWord(s));
    }
    case 0xD6: /* update binary: P2 the block, whole blocks of data */
        if (lc == 0 || lc % MifareClassic1K::kBlockSize)
            return withStatusWord({}, kWrongLength);
        return withStatusWord(
            {}, contactless::pseudoStatusWord(m.write(p2, static_cast<int>(lc / MifareClassic1K::kBlockSize), data, lc)));
    case 0xD7: /* value block: 05 step amount (MSB first), or 02 03 target */
        return withStatusWord({}, contactless::pseudoStatusWord(valueStep(m, p2, data, lc)));
    default:
        return withStatusWord({}, kNotSupported);
    }
}

/* FF D7 as the readers that offer value blocks take it. */
Status Reader::valueStep(MifareClassic1K &m, std::uint8_t block, const std::uint8_t *data, std::size_t lc)
{
    using ValueOp = MifareClassic1K::ValueOp;
    if (lc == 2 && data[0] == 0x03)
        return m.value(ValueOp::Backup, block, data[1], 0);
    if (lc != 5 || (data[0] != 0x01 && data[0] != 0x02))
        return ERR_PICC_VALUE_ERR;
    std::uint32_t amount = static_cast<std::uint32_t>(data[1]) << 24 | data[2] << 16 | data[3] << 8 | data[4];
    return m.value(data[0] == 0x01 ? ValueOp::Credit : ValueOp::Debit, block, block, amount);
}

} // namespace zel::sim
