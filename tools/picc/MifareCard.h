/*
 * MifareCard.h - a MIFARE Classic 1K card in the field as zel-picc mifare
 * works on it: the keys to try, and reads and writes that authenticate
 * each sector they touch.
 *
 * Every access authenticates the sector of its block first, trying the
 * keys of the key file and then the transport key, in order (a key meant
 * for the sector before a key for every sector, key A before key B), and
 * moves on to the next key when the card refuses the operation under the
 * one that authenticated: the access bits may give a block to key B only.
 * The card authenticates one sector at a time, so reads and writes of
 * several blocks go sector by sector: one call to the daemon carries at
 * most one sector, 4 blocks. Keys are wiped when done and never printed,
 * not even in an error.
 */
#ifndef ZEL_TOOLS_PICC_MIFARECARD_H
#define ZEL_TOOLS_PICC_MIFARECARD_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PICC.h"
#include "PiccSession.h"

namespace zel::tools::mifare {

constexpr int kBlocks = 64; /* MIFARE Classic 1K */
constexpr int kBlockSize = 16;
constexpr int kSectorBlocks = 4;
constexpr int kSectors = kBlocks / kSectorBlocks;
constexpr UInt8 kKeyTypeA = 0x60; /* the card's authentication commands */
constexpr UInt8 kKeyTypeB = 0x61;
constexpr int kAnySector = -1;

inline int sectorOf(int block) { return block / kSectorBlocks; }
inline int trailerOf(int sector) { return sector * kSectorBlocks + kSectorBlocks - 1; }

struct Key {
    int sector;
    UInt8 type;
    UInt8 bytes[6];
};

class KeyRing {
public:
    KeyRing() = default;
    KeyRing(const KeyRing &) = delete;
    KeyRing &operator=(const KeyRing &) = delete;
    ~KeyRing();

    /* The factory key FFFFFFFFFFFF, as key A and key B of every sector. */
    void addTransportKey();

    /* Reads @p path; a line it cannot read is reported by its number only. */
    bool load(const char *path);

    /* The keys to try for @p sector, in order. */
    std::vector<const Key *> forSector(int sector) const;

private:
    void add(int sector, UInt8 type, const UInt8 *bytes);
    bool parseLine(char *line);

    std::vector<Key> keys_;
};

struct Card {
    PiccSession session;
    KeyRing keys;
};

/* Authenticates @p block's sector with @p key. */
Status authenticate(Card &card, int block, const Key &key);

/*
 * Runs @p op on @p block's sector under each key in turn until it works.
 * Returns 0 (with the key in @p used, when given), or the last status: of
 * the operation when some key authenticated, else of the authentication.
 * @p what names the call that failed.
 */
template <typename Op>
Status withSectorKey(Card &card, int block, const char *&what, Op op, const Key **used = nullptr)
{
    Status last = ERR_PICC_AUTHENTICATION_FAILED;
    what = "PICC_MifareAuthenticate";
    bool authenticated = false;
    for (const Key *k : card.keys.forSector(sectorOf(block))) {
        if (Status s = authenticate(card, block, *k)) {
            if (!authenticated)
                last = s;
            continue;
        }
        authenticated = true;
        const char *opName = "";
        Status s = op(opName);
        if (s == 0) {
            if (used)
                *used = k;
            return 0;
        }
        last = s;
        what = opName;
    }
    return last;
}

/* The first key of @p type that opens @p sector, or null. */
const Key *openingKey(Card &card, int sector, UInt8 type);

/* Reads @p count blocks of one sector into @p out. */
Status readSector(Card &card, int block, int count, UInt8 *out, const char *&what,
                  const Key **used = nullptr);

/* Reads or writes @p count blocks from @p block on, sector by sector. */
Status readBlocks(Card &card, int block, int count, UInt8 *out, const char *&what);
Status writeBlocks(Card &card, int block, int count, UInt8 *data, const char *&what);

/* "block NN: HEX" */
void printBlock(int block, const UInt8 *data);

} // namespace zel::tools::mifare

#endif
