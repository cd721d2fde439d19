/*
 * mifare.cpp - zel-picc mifare: dump, restore, read, write, value, debit,
 * credit and backup on a MIFARE Classic 1K card, several operations in one
 * call, run in order.
 *
 * Every operation authenticates the sector of its block first, trying the
 * keys of the key file and then the transport key, in order (a key meant
 * for the sector before a key for every sector, key A before key B), and
 * moves on to the next key when the card refuses the operation under the
 * one that authenticated: the access bits may give a block to key B only.
 * The card authenticates one sector at a time, so reads and writes of
 * several blocks go sector by sector. Keys are wiped when done and never
 * printed, not even in an error; a dump file holds the keys that opened
 * each sector, as a restore needs them.
 *
 * A dump file is the card's memory as it is, 64 blocks of 16 bytes, block
 * 0 first (the .mfd layout of the MIFARE tools), with the keys that
 * opened each sector in their places in its trailer.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Commands.h"
#include "Reader.h"
#include "ToolSupport.h"

namespace zel::tools {

namespace {

const char kMifareHelp[] =
    "usage: zel-picc mifare [--keys FILE] [--transport-key] [--wait SECONDS] OPERATION...\n"
    "  dump [FILE]               every readable block of the card, or the card's\n"
    "                            image into FILE (.mfd: 1024 bytes, with keys)\n"
    "  restore FILE              write an image back (not block 0; a trailer only\n"
    "                            where the image holds its key A)\n"
    "  read BLOCK [COUNT]        COUNT blocks (default 1, up to the last block)\n"
    "  write BLOCK HEX           16 bytes per block, from BLOCK on\n"
    "  value BLOCK               the value and address of a value block\n"
    "  debit BLOCK AMOUNT [TO]   debit, result into TO (default BLOCK)\n"
    "  credit BLOCK AMOUNT [TO]  credit, result into TO (default BLOCK)\n"
    "  backup BLOCK TO           copy a value block\n"
    "Operations run in the order given; one that fails ends the command.\n"
    "Keys come from FILE, one per line: 'KEY' (hex, tried as key A and B on\n"
    "every sector) or 'SECTOR A|B KEY'; # starts a comment. --transport-key\n"
    "adds the factory key FFFFFFFFFFFF, tried after FILE's keys. At least one\n"
    "of the two is needed. Keys are never printed.\n";

constexpr int kBlocks = 64; /* MIFARE Classic 1K */
constexpr int kBlockSize = 16;
constexpr int kSectorBlocks = 4;
constexpr int kSectors = kBlocks / kSectorBlocks;
constexpr std::size_t kImageSize = kBlocks * kBlockSize; /* a dump file */
constexpr UInt8 kKeyTypeA = 0x60; /* the card's authentication commands */
constexpr UInt8 kKeyTypeB = 0x61;
constexpr int kAnySector = -1;

struct Key {
    int sector;
    UInt8 type;
    UInt8 bytes[6];
};

class KeyRing {
public:
    KeyRing(const KeyRing &) = delete;
    KeyRing &operator=(const KeyRing &) = delete;
    KeyRing() = default;
    ~KeyRing()
    {
        if (!keys_.empty())
            wipe(keys_.data(), keys_.size() * sizeof(Key));
    }

    void addDefault()
    {
        add(kAnySector, kKeyTypeA, kTransportKey);
        add(kAnySector, kKeyTypeB, kTransportKey);
    }

    /* Reads @p path; a line it cannot read is reported by its number only. */
    bool load(const char *path)
    {
        FILE *f = fopen(path, "r");
        if (!f) {
            fprintf(stderr, "%s: mifare: cannot read the key file %s\n", programName(), path);
            return false;
        }
        char line[256];
        int number = 0;
        bool ok = true;
        while (ok && fgets(line, sizeof line, f)) {
            ++number;
            ok = parseLine(line);
            if (!ok)
                fprintf(stderr, "%s: mifare: %s:%d is not 'KEY' or 'SECTOR A|B KEY'\n",
                        programName(), path, number);
            wipe(line, sizeof line);
        }
        fclose(f);
        if (ok && keys_.empty()) {
            fprintf(stderr, "%s: mifare: %s holds no key\n", programName(), path);
            ok = false;
        }
        return ok;
    }

    /* The keys to try for @p sector, in order. */
    std::vector<const Key *> forSector(int sector) const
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

private:
    static constexpr UInt8 kTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    void add(int sector, UInt8 type, const UInt8 *bytes)
    {
        Key k{sector, type, {}};
        memcpy(k.bytes, bytes, sizeof k.bytes);
        keys_.push_back(k);
        wipe(&k, sizeof k);
    }

    bool parseLine(char *line)
    {
        line[strcspn(line, "#\r\n")] = '\0';
        char *fields[3] = {};
        int n = 0;
        for (char *save = nullptr, *t = strtok_r(line, " \t", &save); t;
             t = strtok_r(nullptr, " \t", &save)) {
            if (n == 3)
                return false;
            fields[n++] = t;
        }
        if (n == 0)
            return true;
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
            ok = parseNumber(fields[0], kSectors - 1, sector) && (typeA || typeB);
            if (ok)
                add(static_cast<int>(sector), typeA ? kKeyTypeA : kKeyTypeB, key.data());
        }
        if (!key.empty())
            wipe(key.data(), key.size());
        return ok;
    }

    std::vector<Key> keys_;
};

struct Context {
    Reader reader;
    KeyRing keys;
};

int sectorOf(int block) { return block / kSectorBlocks; }
int trailerOf(int sector) { return sector * kSectorBlocks + kSectorBlocks - 1; }

/*
 * Runs @p op on @p block's sector under each key in turn until it works.
 * Returns 0 (with the key in @p used, when given), or the last status: of
 * the operation when some key authenticated, else of the authentication.
 */
template <typename Op>
Status withSectorKey(Context &ctx, int block, const char *&what, Op op, const Key **used = nullptr)
{
    Status last = ERR_PICC_AUTHENTICATION_FAILED;
    what = "PICC_MifareAuthenticate";
    bool authenticated = false;
    for (const Key *k : ctx.keys.forSector(sectorOf(block))) {
        UInt8 key[6];
        memcpy(key, k->bytes, sizeof key);
        Status s = PICC_MifareAuthenticate(ctx.reader.client(), static_cast<UInt8>(block),
                                           k->type, key);
        wipe(key, sizeof key);
        if (s) {
            if (!authenticated)
                last = s;
            continue;
        }
        authenticated = true;
        const char *opName = "";
        s = op(opName);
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
const Key *openingKey(Context &ctx, int sector, UInt8 type)
{
    const Key *found = nullptr;
    for (const Key *k : ctx.keys.forSector(sector)) {
        if (k->type != type)
            continue;
        UInt8 key[6];
        memcpy(key, k->bytes, sizeof key);
        Status s = PICC_MifareAuthenticate(ctx.reader.client(), static_cast<UInt8>(trailerOf(sector)), type, key);
        wipe(key, sizeof key);
        if (s == 0) {
            found = k;
            break;
        }
    }
    return found;
}

/*
 * Calls @p op(start, count, offset) for each run of blocks of one sector
 * in the @p count blocks from @p block on: the card authenticates one
 * sector at a time, and the daemon reads and writes within it. Stops at
 * the first run that fails.
 */
template <typename Op>
Status bySector(int block, int count, Op op)
{
    for (int done = 0; done < count;) {
        int start = block + done;
        int n = std::min(count - done, kSectorBlocks - start % kSectorBlocks);
        if (Status s = op(start, n, static_cast<std::size_t>(done) * kBlockSize))
            return s;
        done += n;
    }
    return 0;
}

/* Reads @p count blocks of one sector into @p out. */
Status readSector(Context &ctx, int block, int count, UInt8 *out, const char *&what, const Key **used = nullptr)
{
    return withSectorKey(
        ctx, block, what,
        [&](const char *&name) {
            name = "PICC_MifareRead";
            Buffer buf{out, 0, static_cast<UInt32>(count * kBlockSize)};
            Status s = PICC_MifareRead(ctx.reader.client(), static_cast<UInt8>(block),
                                       static_cast<UInt8>(count), &buf);
            /* A short answer would leave blocks unread. */
            return s == 0 && buf.length != buf.size ? ERR_PICC_BYTE_COUNT_ERR : s;
        },
        used);
}

Status readBlocks(Context &ctx, int block, int count, UInt8 *out, const char *&what)
{
    return bySector(block, count, [&](int start, int n, std::size_t offset) {
        return readSector(ctx, start, n, out + offset, what);
    });
}

Status writeBlocks(Context &ctx, int block, int count, UInt8 *data, const char *&what)
{
    return bySector(block, count, [&](int start, int n, std::size_t offset) {
        return withSectorKey(ctx, start, what, [&](const char *&name) {
            name = "PICC_MifareWrite";
            UInt32 length = static_cast<UInt32>(n * kBlockSize);
            Buffer buf{data + offset, length, length};
            return PICC_MifareWrite(ctx.reader.client(), static_cast<UInt8>(start), static_cast<UInt8>(n),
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

/* Key A and key B of a trailer in an image. */
UInt8 *keyField(UInt8 *trailer, UInt8 type) { return trailer + (type == kKeyTypeA ? 0 : 10); }

/* Fills the keys of @p sector's trailer in @p image: the card reads key A
 * back as zeros, and key B too where the access bits hide it. */
void putKeys(Context &ctx, int sector, const Key *opened, UInt8 *trailer)
{
    memcpy(keyField(trailer, opened->type), opened->bytes, 6);
    UInt8 other = opened->type == kKeyTypeA ? kKeyTypeB : kKeyTypeA;
    if (const Key *k = openingKey(ctx, sector, other))
        memcpy(keyField(trailer, other), k->bytes, 6);
}

bool writeImage(const char *path, const UInt8 *image)
{
    /* The image holds keys: only its owner may read it. */
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, image, kImageSize) == static_cast<ssize_t>(kImageSize);
    return close(fd) == 0 && ok;
}

/* Every sector, printed or into @p path; one that cannot be read is said
 * and left as zeros. */
int dump(Context &ctx, const std::string &path)
{
    UInt8 image[kImageSize] = {};
    int unreadable = 0;
    for (int sector = 0; sector < kSectors && !stopRequested(); ++sector) {
        UInt8 *data = image + sector * kSectorBlocks * kBlockSize;
        const char *what = "";
        const Key *opened = nullptr;
        Status s = readSector(ctx, sector * kSectorBlocks, kSectorBlocks, data, what, &opened);
        if (s) {
            printf("sector %2d: unreadable: %s (0x%x)\n", sector, PICC_Status_String(s), s);
            ++unreadable;
            continue;
        }
        if (!path.empty()) {
            putKeys(ctx, sector, opened, data + (kSectorBlocks - 1) * kBlockSize);
            continue;
        }
        for (int i = 0; i < kSectorBlocks; ++i)
            printBlock(sector * kSectorBlocks + i, data + i * kBlockSize);
    }
    bool written = path.empty() || unreadable == kSectors || writeImage(path.c_str(), image);
    int saved = errno;
    wipe(image, sizeof image);
    if (!written) {
        fprintf(stderr, "%s: mifare: cannot write %s: %s\n", programName(), path.c_str(), strerror(saved));
        return kExitFailed;
    }
    if (unreadable == kSectors)
        return failed("dump: no sector could be read", PICC_Status_String(ERR_PICC_AUTHENTICATION_FAILED),
                      ERR_PICC_AUTHENTICATION_FAILED);
    if (!path.empty())
        printf("dumped %d of %d sectors to %s\n", kSectors - unreadable, kSectors, path.c_str());
    fflush(stdout);
    return kExitOk;
}

/* Access bits whose inverted copies disagree block a sector for good. */
bool accessBitsConsistent(const UInt8 *trailer)
{
    unsigned c1 = trailer[7] >> 4, c2 = trailer[8] & 0x0F, c3 = trailer[8] >> 4;
    return (~trailer[6] & 0x0F) == c1 && ((~trailer[6] >> 4) & 0x0F) == c2 && (~trailer[7] & 0x0F) == c3;
}

/*
 * Writes an image back, sector by sector: the data blocks (never block 0,
 * the manufacturer's), then the trailer, which may change the keys. A
 * trailer is written only where the image holds its key A (a dump of a
 * sector it could not open holds zeros) and consistent access bits, so
 * that a restore cannot lock a sector.
 */
int restore(Context &ctx, std::vector<std::uint8_t> &image, const std::string &path)
{
    int restored = 0, failures = 0, trailersKept = 0;
    for (int sector = 0; sector < kSectors && !stopRequested(); ++sector) {
        int first = sector == 0 ? 1 : sector * kSectorBlocks;
        int trailer = trailerOf(sector);
        const char *what = "";
        Status s = writeBlocks(ctx, first, trailer - first, image.data() + first * kBlockSize, what);
        UInt8 *t = image.data() + trailer * kBlockSize;
        static const UInt8 kNoKey[6] = {};
        bool writeTrailer = memcmp(t, kNoKey, sizeof kNoKey) != 0 && accessBitsConsistent(t);
        if (s == 0 && writeTrailer)
            s = writeBlocks(ctx, trailer, 1, t, what);
        if (s) {
            printf("sector %2d: not restored: %s: %s (0x%x)\n", sector, what, PICC_Status_String(s), s);
            ++failures;
            continue;
        }
        trailersKept += !writeTrailer;
        ++restored;
    }
    wipe(image.data(), image.size());
    printf("restored %d of %d sectors from %s", restored, kSectors, path.c_str());
    if (trailersKept)
        printf(" (%d trailer(s) left as they were: no key A or bad access bits in the image)", trailersKept);
    printf("\n");
    fflush(stdout);
    if (failures)
        return failed("restore: a sector could not be written", PICC_Status_String(ERR_PICC_WRITE_ERR),
                      ERR_PICC_WRITE_ERR);
    return kExitOk;
}

bool blockArg(const char *text, unsigned long &block)
{
    return parseNumber(text, kBlocks - 1, block);
}

/* The value block layout: value, its complement, value (32 bits each,
 * least significant byte first), then address, complement, address,
 * complement. */
bool decodeValue(const UInt8 *b, std::int32_t &value, int &address)
{
    auto word = [b](int at) {
        return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
               static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
    };
    std::uint32_t v = word(0);
    if (word(4) != ~v || word(8) != v)
        return false;
    if (b[12] != b[14] || b[13] != b[15] || static_cast<UInt8>(~b[12]) != b[13])
        return false;
    value = static_cast<std::int32_t>(v);
    address = b[12];
    return true;
}

/* An operation as the command line gives it, checked (and a restore's
 * file read) before a card is waited for. */
struct Operation {
    enum Kind { kDump, kRestore, kRead, kWrite, kValue, kDebit, kCredit, kBackup } kind = kDump;
    const char *name = "";
    unsigned long block = 0;
    unsigned long count = 1;  /* blocks to read, or the amount */
    unsigned long other = 0;  /* the destination block */
    std::string path;         /* dump's and restore's file */
    std::vector<std::uint8_t> data; /* card data: wiped with the operation */

    Operation() = default;
    Operation(Operation &&) = default;
    Operation &operator=(Operation &&) = default;
    ~Operation()
    {
        if (!data.empty())
            wipe(data.data(), data.size());
    }
};

const struct {
    const char *name;
    Operation::Kind kind;
} kOperationNames[] = {
    {"dump", Operation::kDump},     {"restore", Operation::kRestore}, {"read", Operation::kRead},
    {"write", Operation::kWrite},   {"value", Operation::kValue},     {"debit", Operation::kDebit},
    {"credit", Operation::kCredit}, {"backup", Operation::kBackup},
};

bool isOperationName(const char *word)
{
    for (const auto &n : kOperationNames)
        if (strcmp(n.name, word) == 0)
            return true;
    return false;
}

bool readImage(const char *path, std::vector<std::uint8_t> &image)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    image.assign(kImageSize + 1, 0);
    size_t n = fread(image.data(), 1, image.size(), f);
    fclose(f);
    if (n != kImageSize) {
        wipe(image.data(), image.size());
        image.clear();
        return false;
    }
    image.resize(kImageSize);
    return true;
}

/* One operation: its name and the arguments up to the next operation. */
int parseOperation(int argc, char **argv, Operation &op)
{
    const char *name = argv[0];
    for (const auto &n : kOperationNames)
        if (strcmp(n.name, name) == 0) {
            op.kind = n.kind;
            op.name = n.name;
        }
    if (!*op.name)
        return usage("mifare: unknown operation %s", name);
    if (op.kind == Operation::kDump) {
        if (argc > 2)
            return usage("mifare dump [FILE]");
        if (argc == 2)
            op.path = argv[1];
        return kExitOk;
    }
    if (op.kind == Operation::kRestore) {
        if (argc != 2)
            return usage("mifare restore FILE");
        op.path = argv[1];
        if (!readImage(argv[1], op.data))
            return usage("mifare restore: %s is not a readable image of %zu bytes", argv[1], kImageSize);
        return kExitOk;
    }
    if (argc < 2 || !blockArg(argv[1], op.block))
        return usage("mifare %s: a block number 0 to %d comes first", name, kBlocks - 1);

    unsigned long left = kBlocks - op.block; /* blocks from BLOCK to the card's end */
    switch (op.kind) {
    case Operation::kRead:
        if (argc > 3 || (argc == 3 && (!parseNumber(argv[2], left, op.count) || op.count == 0)))
            return usage("mifare read %lu [COUNT]: COUNT is 1 to %lu", op.block, left);
        break;
    case Operation::kWrite:
        if (argc != 3 || !parseHex(argv[2], op.data) || op.data.empty() || op.data.size() % kBlockSize ||
            op.data.size() > left * kBlockSize)
            return usage("mifare write %lu HEX: 16 bytes per block, at most %lu blocks", op.block, left);
        break;
    case Operation::kValue:
        if (argc != 2)
            return usage("mifare value BLOCK");
        break;
    case Operation::kDebit:
    case Operation::kCredit:
        op.other = op.block;
        if (argc < 3 || argc > 4 || !parseNumber(argv[2], 0xFFFFFFFFul, op.count) ||
            (argc == 4 && !blockArg(argv[3], op.other)))
            return usage("mifare %s BLOCK AMOUNT [TO]", name);
        break;
    case Operation::kBackup:
        if (argc != 3 || !blockArg(argv[2], op.other))
            return usage("mifare backup BLOCK TO");
        break;
    case Operation::kDump:
    case Operation::kRestore:
        break;
    }
    return kExitOk;
}

/* The operations of the command line, each starting at its name. */
int parseOperations(int argc, char **argv, std::vector<Operation> &ops)
{
    for (int i = 0; i < argc;) {
        int end = i + 1;
        while (end < argc && !isOperationName(argv[end]))
            ++end;
        Operation op;
        if (int rc = parseOperation(end - i, argv + i, op))
            return rc;
        ops.push_back(std::move(op));
        i = end;
    }
    return kExitOk;
}

int runOperation(Context &ctx, Operation &op)
{
    if (op.kind == Operation::kDump)
        return dump(ctx, op.path);
    if (op.kind == Operation::kRestore)
        return restore(ctx, op.data, op.path);
    const char *what = "";
    Status s = 0;
    UInt8 block = static_cast<UInt8>(op.block);
    UInt8 other = static_cast<UInt8>(op.other);
    PICC_Client *picc = ctx.reader.client();
    switch (op.kind) {
    case Operation::kRead: {
        UInt8 data[kImageSize] = {};
        int count = static_cast<int>(op.count);
        s = readBlocks(ctx, block, count, data, what);
        if (s == 0)
            for (int i = 0; i < count; ++i)
                printBlock(block + i, data + i * kBlockSize);
        wipe(data, sizeof data);
        break;
    }
    case Operation::kWrite: {
        int blocks = static_cast<int>(op.data.size() / kBlockSize);
        s = writeBlocks(ctx, block, blocks, op.data.data(), what);
        if (s == 0)
            printf("wrote %d block(s) from block %u\n", blocks, block);
        wipe(op.data.data(), op.data.size());
        break;
    }
    case Operation::kValue: {
        UInt8 data[kBlockSize] = {};
        s = readBlocks(ctx, block, 1, data, what);
        std::int32_t value = 0;
        int address = 0;
        if (s == 0 && decodeValue(data, value, address))
            printf("block %u: value %d address %d\n", block, value, address);
        else if (s == 0)
            printf("block %u: not a value block\n", block);
        wipe(data, sizeof data);
        break;
    }
    case Operation::kDebit:
    case Operation::kCredit: {
        bool debit = op.kind == Operation::kDebit;
        UInt32 amount = static_cast<UInt32>(op.count);
        s = withSectorKey(ctx, block, what, [&](const char *&name) {
            name = debit ? "PICC_MifareDebit" : "PICC_MifareCredit";
            return debit ? PICC_MifareDebit(picc, block, other, amount)
                         : PICC_MifareCredit(picc, block, other, amount);
        });
        if (s == 0)
            printf("%s %u: block %u into block %u\n", debit ? "debited" : "credited", amount, block,
                   other);
        break;
    }
    case Operation::kBackup:
        s = withSectorKey(ctx, block, what, [&](const char *&name) {
            name = "PICC_MifareBackup";
            return PICC_MifareBackup(picc, block, other);
        });
        if (s == 0)
            printf("copied block %u to block %u\n", block, other);
        break;
    case Operation::kDump:
    case Operation::kRestore:
        break;
    }
    fflush(stdout);
    if (s)
        return failed(what, PICC_Status_String(s), s);
    return kExitOk;
}

} // namespace

int mifareCommand(int argc, char **argv)
{
    static const option options[] = {
        {"keys", required_argument, nullptr, 'k'},
        {"transport-key", no_argument, nullptr, 't'},
        {"wait", required_argument, nullptr, 'w'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const char *keyFile = nullptr;
    bool transportKey = false;
    unsigned long wait = kDefaultCardWait;
    int c;
    while ((c = getopt_long(argc, argv, "+k:tw:h", options, nullptr)) != -1) {
        switch (c) {
        case 'k':
            keyFile = optarg;
            break;
        case 't':
            transportKey = true;
            break;
        case 'w':
            if (!parseNumber(optarg, 3600, wait))
                return usage("mifare: --wait takes seconds, at most 3600");
            break;
        case 'h':
            fputs(kMifareHelp, stdout);
            return kExitOk;
        default:
            return kExitUsage;
        }
    }
    if (optind >= argc)
        return usage("mifare: name an operation: dump, restore, read, write, value, debit, credit, backup");

    /* No key is assumed: the factory key is tried only when asked for,
     * so a card's sectors are never probed with a key nobody chose. */
    if (!keyFile && !transportKey)
        return usage("mifare: give --keys FILE, --transport-key or both");

    std::vector<Operation> ops;
    if (int rc = parseOperations(argc - optind, argv + optind, ops))
        return rc;
    Context ctx;
    if (keyFile && !ctx.keys.load(keyFile))
        return kExitUsage;
    if (transportKey)
        ctx.keys.addDefault();
    if (Status s = ctx.reader.open())
        return failed("PICC_New", PICC_Status_String(s), s);
    PolledCard card;
    if (int rc = needCard(ctx.reader, static_cast<unsigned>(wait), card))
        return rc;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (int rc = runOperation(ctx, ops[i])) {
            if (ops.size() > 1 && i + 1 < ops.size())
                fprintf(stderr, "%s: mifare: %s (operation %zu of %zu) failed; the rest were not run\n",
                        programName(), ops[i].name, i + 1, ops.size());
            return rc;
        }
    }
    return kExitOk;
}

} // namespace zel::tools
