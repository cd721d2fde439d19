/*
 * MifareCard.cpp - the key ring of zel-picc mifare and its sector by
 * sector access to the card.
 */
#include "MifareCard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ToolSupport.h"

namespace zel::tools::mifare {

namespace {

constexpr UInt8 kTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

/*
 * Calls @p op(start, count, offset) for each run of blocks of one sector
 * in the @p count blocks from @p block on: the card authenticates one
 * sector at a time, and the daemon reads and writes within it. Stops at
 * the first run that fails.
 */
template <typename Op>
Status bySector(int block, int count, Op op)
{
    // Each run ends at a sector boundary or at the end of the range. Block 5 with count 6 gives
    // (5, 3, offset 0), since 4 - 5 % 4 = 3, then (8, 3, offset 48). A count of 0 calls nothing
    // and returns 0.
    for (int done = 0; done < count;) {
        int start = block + done;
        int n = std::min(count - done, kSectorBlocks - start % kSectorBlocks);
        if (Status s = op(start, n, static_cast<std::size_t>(done) * kBlockSize))
            return s;
        done += n;
    }
    return 0;
}

} // namespace

// Wiping the entries in use is enough: keys are never taken out of the ring, and add wipes the old
// room whenever it moves them.
KeyRing::~KeyRing()
{
    if (!keys_.empty())
        wipe(keys_.data(), keys_.size() * sizeof(Key));
}

// Call it after load: forSector keeps the order of adding, so these two then come behind the
// file's own keys for every sector.
void KeyRing::addTransportKey()
{
    add(kAnySector, kKeyTypeA, kTransportKey);
    add(kAnySector, kKeyTypeB, kTransportKey);
}

bool KeyRing::load(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "%s: mifare: cannot read the key file %s\n", programName(), path);
        return false;
    }
    char line[256];
    int number = 0;
    bool ok = true;
    // The first bad line ends the loop, but only after its text is wiped; keys of earlier lines
    // stay in the ring.
    while (ok && fgets(line, sizeof line, f)) {
        ++number;
        ok = parseLine(line);
        if (!ok)
            fprintf(stderr, "%s: mifare: %s:%d is not 'KEY' or 'SECTOR A|B KEY'\n",
                    programName(), path, number);
        wipe(line, sizeof line);
    }
    fclose(f);
    // The test looks at the whole ring, so it notices a file of blank lines and comments only
    // while nothing else has been added.
    if (ok && keys_.empty()) {
        fprintf(stderr, "%s: mifare: %s holds no key\n", programName(), path);
        ok = false;
    }
    return ok;
}

// The pointers lead into keys_, so a later add may leave them dangling: finish adding before
// asking for keys.
std::vector<const Key *> KeyRing::forSector(int sector) const
{
    std::vector<const Key *> out;
    for (const Key &k : keys_)
        if (k.sector == sector)
            out.push_back(&k);
    for (const Key &k : keys_)
        if (k.sector == kAnySector)
            out.push_back(&k);
    return out;
}

/* A vector that grows copies its keys and frees the old room: that room
 * is wiped first. */
void KeyRing::add(int sector, UInt8 type, const UInt8 *bytes)
{
    // Growing by hand keeps push_back from reallocating below. An empty ring asks for room for 4
    // keys, a full ring of 4 for 12.
    if (keys_.size() == keys_.capacity()) {
        std::vector<Key> room;
        room.reserve(keys_.size() * 2 + 4);
        room.assign(keys_.begin(), keys_.end());
        if (!keys_.empty())
            wipe(keys_.data(), keys_.size() * sizeof(Key));
        // After the swap, room holds the wiped storage and frees it at the end of this block.
        keys_.swap(room);
    }
    Key k{sector, type, {}};
    memcpy(k.bytes, bytes, sizeof k.bytes);
    keys_.push_back(k);
    wipe(&k, sizeof k);
}

bool KeyRing::parseLine(char *line)
{
    // Cuts a comment or the line end; without either, this rewrites the existing terminator.
    line[strcspn(line, "#\r\n")] = '\0';
    char *fields[3] = {};
    int n = 0;
    for (char *save = nullptr, *t = strtok_r(line, " \t", &save); t;
         t = strtok_r(nullptr, " \t", &save)) {
        if (n == 3)
            return false;
        // The fields point into the caller's line, which is why load wipes it only after parsing.
        fields[n++] = t;
    }
    if (n == 0)
        return true;
    // Two fields fit neither form: a sector needs its key type as well.
    if (n == 2)
        return false;
    std::vector<std::uint8_t> key;
    bool ok = parseHex(fields[n - 1], key) && key.size() == 6;
    if (ok && n == 1) {
        add(kAnySector, kKeyTypeA, key.data());
        add(kAnySector, kKeyTypeB, key.data());
    } else if (ok) {
        unsigned long sector = 0;
        bool typeA = strcmp(fields[1], "A") == 0 || strcmp(fields[1], "a") == 0;
        bool typeB = strcmp(fields[1], "B") == 0 || strcmp(fields[1], "b") == 0;
        // The highest sector is 64 / 4 - 1 = 15.
        ok = parseNumber(fields[0], kSectors - 1, sector) && (typeA || typeB);
        if (ok)
            add(static_cast<int>(sector), typeA ? kKeyTypeA : kKeyTypeB, key.data());
    }
    // Runs for refused lines too, as a key of the wrong length was still decoded.
    if (!key.empty())
        wipe(key.data(), key.size());
    return ok;
}

Status authenticate(Card &card, int block, const Key &key)
{
    /* The library takes the key by a non-const pointer: a copy, wiped. */
    UInt8 bytes[6];
    memcpy(bytes, key.bytes, sizeof bytes);
    Status s = PICC_MifareAuthenticate(card.session.client(), static_cast<UInt8>(block), key.type, bytes);
    wipe(bytes, sizeof bytes);
    return s;
}

// Tries the key on the sector's trailer, block 11 for sector 2, without reading anything. On a hit
// the card stays authenticated with the returned key.
const Key *openingKey(Card &card, int sector, UInt8 type)
{
    for (const Key *k : card.keys.forSector(sector))
        if (k->type == type && authenticate(card, trailerOf(sector), *k) == 0)
            return k;
    return nullptr;
}

Status readSector(Card &card, int block, int count, UInt8 *out, const char *&what, const Key **used)
{
    return withSectorKey(
        card, block, what,
        [&](const char *&name) {
            name = "PICC_MifareRead";
            Buffer buf{out, 0, static_cast<UInt32>(count * kBlockSize)};
            Status s = PICC_MifareRead(card.session.client(), static_cast<UInt8>(block),
                                       static_cast<UInt8>(count), &buf);
            /* A short answer would leave blocks unread. */
            return s == 0 && buf.length != buf.size ? ERR_PICC_BYTE_COUNT_ERR : s;
        },
        used);
}

// The buffer must hold count * 16 bytes; after a failure, the sectors read before it remain there.
Status readBlocks(Card &card, int block, int count, UInt8 *out, const char *&what)
{
    return bySector(block, count, [&](int start, int n, std::size_t offset) {
        return readSector(card, start, n, out + offset, what);
    });
}

Status writeBlocks(Card &card, int block, int count, UInt8 *data, const char *&what)
{
    return bySector(block, count, [&](int start, int n, std::size_t offset) {
        return withSectorKey(card, start, what, [&](const char *&name) {
            name = "PICC_MifareWrite";
            UInt32 length = static_cast<UInt32>(n * kBlockSize);
            Buffer buf{data + offset, length, length};
            return PICC_MifareWrite(card.session.client(), static_cast<UInt8>(start), static_cast<UInt8>(n),
                                    &buf);
        });
    });
}

void printBlock(int block, const UInt8 *data)
{
    printf("block %2d: ", block);
    printHex(data, kBlockSize);
    printf("\n");
}

} // namespace zel::tools::mifare
