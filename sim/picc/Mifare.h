/*
 * Mifare.h - the memory of a MIFARE Classic 1K card.
 *
 * 16 sectors of 4 blocks of 16 bytes. Block 0 holds the manufacturer data
 * and cannot be written. The last block of each sector, the trailer, holds
 * key A (bytes 0-5), the access bits (6-8), a user byte (9) and key B
 * (10-15). The access bits give each block of the sector a condition
 * C1 C2 C3 that decides which key may read, write, increment or
 * decrement/transfer/restore it, as on the card:
 *
 *   data block  read  write  increment  decrement, transfer, restore
 *   000         A|B   A|B    A|B        A|B     (transport configuration)
 *   010         A|B   -      -          -
 *   100         A|B   B      -          -
 *   110         A|B   B      B          A|B     (value block, key B to load)
 *   001         A|B   -      -          A|B     (value block, debit only)
 *   011         B     B      -          -
 *   101         B     -      -          -
 *   111         -     -      -          -
 *
 *   trailer     key A read/write  access bits read/write  key B read/write
 *   000         -/A               A/-                     A/A
 *   010         -/-               A/-                     A/-
 *   100         -/B               A|B/-                   -/B
 *   110         -/-               A|B/-                   -/-
 *   001         -/A               A/A                     A/A  (transport)
 *   011         -/B               A|B/B                   -/B
 *   101         -/-               A|B/B                   -/-
 *   111         -/-               A|B/-                   -/-
 *
 * Where key B can be read (trailer conditions 000, 010, 001) it is data,
 * not a key: after an authentication with key B every access is refused.
 * Key A never reads back (zeros); unreadable parts of a trailer read as
 * zeros. Access bits that are not consistent with their inverted copies
 * block the whole sector, as on the card.
 *
 * A value block holds a signed 32-bit value three times (plain, inverted,
 * plain) and an address byte four times (plain, inverted, plain, inverted).
 * Debit and credit apply an amount to a value block and transfer the result
 * to a block of the same sector; backup (restore and transfer) copies a
 * value block. Every block touched must lie in the sector of the last
 * authentication, which ends when the card leaves the field, is polled
 * again, or an authentication fails.
 */
#ifndef ZEL_SIM_PICC_MIFARE_H
#define ZEL_SIM_PICC_MIFARE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "BaseTypes.h"
#include "Bytes.h"

namespace zel::sim {

class MifareClassic1K {
public:
    static constexpr int kBlocks = 64;
    static constexpr int kBlockSize = 16;
    /* The most blocks one read or write carries: the transfer's byte count
     * travels in one byte, so 15 whole blocks (240 bytes). The sector rule
     * below is the tighter one on this card: 4 blocks, one sector. */
    static constexpr int kMaxTransferBlocks = 255 / kBlockSize;
    using Block = std::array<std::uint8_t, kBlockSize>;
    using Key = std::array<std::uint8_t, 6>;
    enum class KeyType { A, B };
    enum class ValueOp { Debit, Credit, Backup };

    /* A fresh card: manufacturer block from @p uid, every sector in the
     * transport configuration (keys FFFFFFFFFFFF, access FF078069). */
    explicit MifareClassic1K(const ByteString &uid);

    /* Card-file set-up, without access checks. */
    void setBlock(int block, const Block &data);
    void setSectorTrailer(int sector, const Key &keyA, const std::array<std::uint8_t, 4> &access,
                          const Key &keyB);
    static Block valueBlock(std::int32_t value, std::uint8_t address);
    /* The value a value block holds; nothing when its copies disagree. */
    static std::optional<std::int32_t> valueOf(const Block &b);
    /* The access bytes 6 to 9 for the four conditions (each 0 to 7, C1 the
     * most significant bit) and user byte 0x69. */
    static std::array<std::uint8_t, 4> accessBytes(const std::array<int, 4> &conditions);

    /* Maps the key-type byte of a command (0, 'A' or 0x60 for key A;
     * 1, 'B' or 0x61 for key B). */
    static std::optional<KeyType> keyTypeOf(std::uint8_t code);

    /* Card operations; each returns 0 or an ERR_PICC_* status. */
    Status authenticate(int block, KeyType type, const Key &key);
    Status read(int start, int count, ByteString &out) const;
    Status write(int start, int count, const std::uint8_t *data, std::size_t length);
    Status value(ValueOp op, int source, int destination, std::uint32_t amount);

    /* Ends the authentication (card removed, polled again, field reset). */
    void halt() { session.reset(); }
    /* The value of a block, for the control channel; nothing if it is not
     * a valid value block. */
    std::optional<std::int32_t> peekValue(int block) const;
    const Block &peek(int block) const { return blocks[block]; }

private:
    struct Session {
        int sector;
        KeyType key;
    };
    enum class Right { Read, Write, Increment, Decrement };

    static int sectorOf(int block) { return block / 4; }
    static bool isTrailer(int block) { return block % 4 == 3; }
    bool accessValid(int sector) const;
    int condition(int block) const;
    bool keyBIsData(int sector) const;
    bool allowed(int block, Right right) const;
    /* NOT_AUTHORIZED unless the last authentication covers @p block's
     * sector and its access bits are consistent. */
    Status checkSession(int block) const;
    /* As checkSession, then @p refusal unless the block is a data block
     * whose condition gives the session's key @p right. */
    Status checkData(int block, Right right, Status refusal) const;
    Block readable(int block) const;
    Status writeTrailer(int block, const Block &data);

    std::array<Block, kBlocks> blocks{};
    std::optional<Session> session;
};

} // namespace zel::sim

#endif
