/*
 * Mifare.cpp - MIFARE Classic 1K memory, keys, access conditions and value
 * blocks.
 */
#include "Mifare.h"

#include <climits>
#include <cstring>

#include "PICC.h"

namespace zel::sim {

namespace {

/* Who may do what, per condition C1C2C3 (index 0 to 7); bit 0 key A,
 * bit 1 key B. */
constexpr std::uint8_t A = 1, B = 2, AB = 3;
// Each field is a mask of the keys that hold the right. allowed() ands it with the session key's
// bit, so 0 refuses both keys.
struct DataRights {
    std::uint8_t read, write, increment, decrement;
};
// condition() builds the row index as C1*4 + C2*2 + C3. Condition 110 is therefore row 6: either
// key reads and decrements, while writing and incrementing need key B.
constexpr DataRights kDataRights[8] = {
    {AB, AB, AB, AB}, /* 000 */
    {AB, 0, 0, AB},   /* 001 */
    {AB, 0, 0, 0},    /* 010 */
    {B, B, 0, 0},     /* 011 */
    {AB, B, 0, 0},    /* 100 */
    {B, 0, 0, 0},     /* 101 */
    {AB, B, B, AB},   /* 110 */
    {0, 0, 0, 0},     /* 111 */
};
struct TrailerRights {
    std::uint8_t keyARead, keyAWrite, accessRead, accessWrite, keyBRead, keyBWrite;
};
// Indexed like kDataRights, by the trailer's own condition. The rows with a nonzero keyBRead (000,
// 001 and 010) are those in which keyBIsData() treats key B as stored data, so a change in that
// column also changes who may use the sector.
constexpr TrailerRights kTrailerRights[8] = {
    {0, A, A, 0, A, A},   /* 000 */
    {0, A, A, A, A, A},   /* 001 */
    {0, 0, A, 0, A, 0},   /* 010 */
    {0, B, AB, B, 0, B},  /* 011 */
    {0, B, AB, 0, 0, B},  /* 100 */
    {0, 0, AB, B, 0, 0},  /* 101 */
    {0, 0, AB, 0, 0, 0},  /* 110 */
    {0, 0, AB, 0, 0, 0},  /* 111 */
};

std::uint8_t keyBit(MifareClassic1K::KeyType k)
{
    return k == MifareClassic1K::KeyType::A ? A : B;
}

void putLE32(std::uint8_t *p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t getLE32(const std::uint8_t *p)
{
    // The top byte is widened before its shift, because as a promoted int a value of 0x80 or more
    // would be shifted into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

// Copies at most 10 identifier bytes into block 0 and leaves the rest zero. The check byte, the
// XOR of the identifier, is stored for a 4-byte one only: DE AD BE EF gives 22 in byte 4.
MifareClassic1K::MifareClassic1K(const ByteString &uid)
{
    Block manufacturer{};
    std::uint8_t bcc = 0;
    for (size_t i = 0; i < uid.size() && i < 10; ++i) {
        manufacturer[i] = uid[i];
        bcc ^= uid[i];
    }
    if (uid.size() == 4) {
        manufacturer[4] = bcc;
        manufacturer[5] = 0x08; /* SAK of a 1K card */
        manufacturer[6] = 0x04;
    }
    blocks[0] = manufacturer;
    Key transportKey;
    transportKey.fill(0xff);
    // FF 07 80 decodes to condition 000 for the three data blocks and 001 for the trailer: bit 7
    // of the third byte is C3 of block 3, and the other plain bits are 0.
    for (int s = 0; s < kBlocks / 4; ++s)
        setSectorTrailer(s, transportKey, {0xff, 0x07, 0x80, 0x69}, transportKey);
}

void MifareClassic1K::setBlock(int block, const Block &data)
{
    blocks[block] = data;
}

void MifareClassic1K::setSectorTrailer(int sector, const Key &keyA,
                                       const std::array<std::uint8_t, 4> &access, const Key &keyB)
{
    Block &t = blocks[sector * 4 + 3];
    memcpy(&t[0], keyA.data(), 6);
    memcpy(&t[6], access.data(), 4);
    memcpy(&t[10], keyB.data(), 6);
}

// Value 100 at address 5 is stored as 64 00 00 00, 9B FF FF FF, 64 00 00 00, 05 FA 05 FA. A block
// of zeros is not a value block, since its second copy would have to be FF FF FF FF.
std::optional<std::int32_t> MifareClassic1K::valueOf(const Block &b)
{
    std::uint32_t v = getLE32(&b[0]);
    if (getLE32(&b[4]) != ~v || getLE32(&b[8]) != v)
        return std::nullopt;
    // The cast matters: ~ works on a promoted int, so ~05 is -6 and would not equal the stored FA.
    if (b[12] != b[14] || b[13] != b[15] || static_cast<std::uint8_t>(~b[12]) != b[13])
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

MifareClassic1K::Block MifareClassic1K::valueBlock(std::int32_t value, std::uint8_t address)
{
    Block b{};
    std::uint32_t v = static_cast<std::uint32_t>(value);
    putLE32(&b[0], v);
    putLE32(&b[4], ~v);
    putLE32(&b[8], v);
    b[12] = b[14] = address;
    b[13] = b[15] = static_cast<std::uint8_t>(~address);
    return b;
}

// Gathers bit i of c1, c2 and c3 from the condition of block i, then packs them with their
// inverted copies. Conditions 0, 0, 0, 1 give c1 = 0, c2 = 0, c3 = 8, hence FF 07 80 69.
std::array<std::uint8_t, 4> MifareClassic1K::accessBytes(const std::array<int, 4> &conditions)
{
    std::uint8_t c1 = 0, c2 = 0, c3 = 0;
    for (int i = 0; i < 4; ++i) {
        c1 |= static_cast<std::uint8_t>(((conditions[i] >> 2) & 1) << i);
        c2 |= static_cast<std::uint8_t>(((conditions[i] >> 1) & 1) << i);
        c3 |= static_cast<std::uint8_t>((conditions[i] & 1) << i);
    }
    std::uint8_t b6 = static_cast<std::uint8_t>((~c2 & 0xf) << 4 | (~c1 & 0xf));
    std::uint8_t b7 = static_cast<std::uint8_t>(c1 << 4 | (~c3 & 0xf));
    std::uint8_t b8 = static_cast<std::uint8_t>(c3 << 4 | c2);
    return {b6, b7, b8, 0x69};
}

std::optional<MifareClassic1K::KeyType> MifareClassic1K::keyTypeOf(std::uint8_t code)
{
    if (code == 0 || code == 'A' || code == 0x60)
        return KeyType::A;
    if (code == 1 || code == 'B' || code == 0x61)
        return KeyType::B;
    return std::nullopt;
}

// Compares the plain nibbles with their inverted copies: C1 and C2 are inverted in byte 6, C3 in
// the low half of byte 7. For FF 07 80 the inverted nibbles come out as 0, 0 and 8, which match.
bool MifareClassic1K::accessValid(int sector) const
{
    const Block &t = blocks[sector * 4 + 3];
    std::uint8_t c1 = t[7] >> 4, c2 = t[8] & 0xf, c3 = t[8] >> 4;
    return (~t[6] & 0xf) == c1 && (~t[6] >> 4 & 0xf) == c2 && (~t[7] & 0xf) == c3;
}

// Reads the plain copies alone and does not notice a mismatch, so the card operations run
// checkSession() first.
int MifareClassic1K::condition(int block) const
{
    const Block &t = blocks[sectorOf(block) * 4 + 3];
    int i = block % 4;
    int c1 = t[7] >> (4 + i) & 1, c2 = t[8] >> i & 1, c3 = t[8] >> (4 + i) & 1;
    return c1 << 2 | c2 << 1 | c3;
}

bool MifareClassic1K::keyBIsData(int sector) const
{
    return kTrailerRights[condition(sector * 4 + 3)].keyBRead != 0;
}

// Valid for data blocks only, as it looks in kDataRights; checkData() turns trailers away before
// calling it.
bool MifareClassic1K::allowed(int block, Right right) const
{
    int sector = sectorOf(block);
    if (!session || session->sector != sector || !accessValid(sector))
        return false;
    if (session->key == KeyType::B && keyBIsData(sector))
        return false;
    std::uint8_t who = keyBit(session->key);
    const DataRights &r = kDataRights[condition(block)];
    switch (right) {
    case Right::Read: return r.read & who;
    case Right::Write: return r.write & who;
    case Right::Increment: return r.increment & who;
    case Right::Decrement: return r.decrement & who;
    }
    return false;
}

Status MifareClassic1K::checkSession(int block) const
{
    // The order of the tests counts: the range comes first because accessValid() indexes the block
    // array, and the session must exist before its sector is read. With sector 1 authenticated, a
    // read of blocks 6 to 8 fails at block 8, which is in sector 2.
    if (block < 0 || block >= kBlocks || !session || session->sector != sectorOf(block) ||
        !accessValid(sectorOf(block)))
        return ERR_PICC_NOT_AUTHORIZED;
    return 0;
}

Status MifareClassic1K::checkData(int block, Right right, Status refusal) const
{
    if (Status s = checkSession(block))
        return s;
    if (isTrailer(block) || (block == 0 && right != Right::Read))
        return refusal;
    return allowed(block, right) ? 0 : refusal;
}

Status MifareClassic1K::authenticate(int block, KeyType type, const Key &key)
{
    // Cleared before any test, so a failed attempt also ends the authentication that was in force.
    session.reset();
    if (block < 0 || block >= kBlocks)
        return ERR_PICC_AUTHENTICATION_FAILED;
    const Block &t = blocks[sectorOf(block) * 4 + 3];
    const std::uint8_t *stored = type == KeyType::A ? &t[0] : &t[10];
    if (memcmp(stored, key.data(), 6) != 0)
        return ERR_PICC_AUTHENTICATION_FAILED;
    // Inconsistent access bits or a key B that is data do not make this fail; the operations that
    // follow are refused instead.
    session = Session{sectorOf(block), type};
    return 0;
}

// For a trailer a session must exist, which read() has ensured through checkSession(). The bytes
// of key A are not copied under any condition.
MifareClassic1K::Block MifareClassic1K::readable(int block) const
{
    if (!isTrailer(block))
        return blocks[block];
    const Block &t = blocks[block];
    const TrailerRights &r = kTrailerRights[condition(block)];
    std::uint8_t who = keyBit(session->key);
    if (session->key == KeyType::B && keyBIsData(sectorOf(block)))
        who = 0;
    Block out{};
    if (r.accessRead & who)
        memcpy(&out[6], &t[6], 4);
    if (r.keyBRead & who)
        memcpy(&out[10], &t[10], 6);
    return out;
}

Status MifareClassic1K::read(int start, int count, ByteString &out) const
{
    out.clear();
    if (count <= 0 || count > kMaxTransferBlocks)
        return ERR_PICC_BYTE_COUNT_ERR;
    // All blocks are checked before the first is copied, so a refusal leaves the output empty.
    // checkSession() also holds the run inside one sector.
    for (int b = start; b < start + count; ++b) {
        /* A trailer always reads; readable() hides what this key may not see. */
        Status s = isTrailer(b) ? checkSession(b) : checkData(b, Right::Read, ERR_PICC_READ_ERR);
        if (s)
            return s;
    }
    for (int b = start; b < start + count; ++b) {
        Block data = readable(b);
        out.insert(out.end(), data.begin(), data.end());
    }
    return 0;
}

Status MifareClassic1K::writeTrailer(int block, const Block &data)
{
    Block &t = blocks[block];
    // The row is chosen from the old access bits and stays in force for all three parts, although
    // the access bytes are replaced before key B is handled. New conditions count from the next
    // operation on.
    const TrailerRights &r = kTrailerRights[condition(block)];
    std::uint8_t who = keyBit(session->key);
    if (session->key == KeyType::B && keyBIsData(sectorOf(block)))
        who = 0;
    // Under 010, 110 and 111 no part is writable, so either key ends here; under 011 key A does.
    if (!((r.keyAWrite | r.accessWrite | r.keyBWrite) & who))
        return ERR_PICC_WRITE_ERR;
    /* Each part changes only where the condition lets this key write it;
     * the rest keeps its old bytes. New access bits that are not
     * consistent block the sector from now on, as on the card. */
    if (r.keyAWrite & who)
        memcpy(&t[0], &data[0], 6);
    if (r.accessWrite & who)
        memcpy(&t[6], &data[6], 4);
    if (r.keyBWrite & who)
        memcpy(&t[10], &data[10], 6);
    return 0;
}

Status MifareClassic1K::write(int start, int count, const std::uint8_t *data, std::size_t length)
{
    if (count <= 0 || count > kMaxTransferBlocks || length != static_cast<std::size_t>(count) * kBlockSize)
        return ERR_PICC_BYTE_COUNT_ERR;
    // Checking the whole run first means that a refused data block is found before memory changes.
    // The trailer is the sector's last block, so access bits it brings cannot affect data blocks
    // of the same write.
    for (int b = start; b < start + count; ++b) {
        /* A trailer's parts are checked one by one in writeTrailer. */
        Status s = isTrailer(b) ? checkSession(b) : checkData(b, Right::Write, ERR_PICC_WRITE_ERR);
        if (s)
            return s;
    }
    for (int b = start; b < start + count; ++b) {
        Block block;
        memcpy(block.data(), data + (b - start) * kBlockSize, kBlockSize);
        if (isTrailer(b)) {
            if (Status s = writeTrailer(b, block))
                return s;
        } else {
            blocks[b] = block;
        }
    }
    return 0;
}

Status MifareClassic1K::value(ValueOp op, int source, int destination, std::uint32_t amount)
{
    // Debit and Backup both fall under the decrement/transfer/restore right; Credit alone needs
    // the increment right.
    Right sourceRight = op == ValueOp::Credit ? Right::Increment : Right::Decrement;
    /* A transfer needs the decrement/transfer/restore right on its target. */
    if (Status s = checkData(source, sourceRight, ERR_PICC_WRITE_ERR))
        return s;
    if (Status s = checkData(destination, Right::Decrement, ERR_PICC_WRITE_ERR))
        return s;
    // Only the source must already be a value block. The destination may hold anything and is
    // formatted by the transfer; it may also be the source itself.
    std::optional<std::int32_t> current = valueOf(blocks[source]);
    if (!current)
        return ERR_PICC_VALUE_ERR;

    // The sum is formed in a wider type so that it can be tested: 2147483647 plus 1 gives
    // 2147483648, which is refused with the memory unchanged.
    long long result = *current;
    if (op != ValueOp::Backup) {
        if (amount > static_cast<std::uint32_t>(INT_MAX))
            return ERR_PICC_VALUE_ERR;
        result += op == ValueOp::Credit ? static_cast<long long>(amount)
                                        : -static_cast<long long>(amount);
        if (result > INT_MAX || result < INT_MIN)
            return ERR_PICC_VALUE_ERR;
    }
    /* The transfer keeps the source block's address byte. */
    blocks[destination] = valueBlock(static_cast<std::int32_t>(result), blocks[source][12]);
    return 0;
}

// Needs no authentication and leaves the session alone, so a look from the control channel does
// not disturb the application.
std::optional<std::int32_t> MifareClassic1K::peekValue(int block) const
{
    if (block < 0 || block >= kBlocks || isTrailer(block))
        return std::nullopt;
    return valueOf(blocks[block]);
}

} // namespace zel::sim
