/*
 * mifare.cpp - zel-picc mifare: dump, read, write, value, debit, credit
 * and backup on a MIFARE Classic 1K card.
 *
 * Every operation authenticates the sector of its block first, trying the
 * keys of the key file in order (a key meant for the sector before a key
 * for every sector, key A before key B), and moves on to the next key
 * when the card refuses the operation under the one that authenticated:
 * the access bits may give a block to key B only. Keys are wiped when
 * done and never printed, not even in an error.
 */
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

#include "Commands.h"
#include "Reader.h"
#include "ToolSupport.h"

namespace zel::tools {

namespace {

const char kMifareHelp[] =
    "usage: zel-picc mifare (--keys FILE | --transport-key) [--wait SECONDS] OPERATION...\n"
    "  dump                      every readable block of the card\n"
    "  read BLOCK [COUNT]        COUNT blocks (default 1) from BLOCK on\n"
    "  write BLOCK HEX           16 bytes per block, from BLOCK on\n"
    "  value BLOCK               the value and address of a value block\n"
    "  debit BLOCK AMOUNT [TO]   debit, result into TO (default BLOCK)\n"
    "  credit BLOCK AMOUNT [TO]  credit, result into TO (default BLOCK)\n"
    "  backup BLOCK TO           copy a value block\n"
    "Keys come from FILE, one per line: 'KEY' (hex, tried as key A and B on\n"
    "every sector) or 'SECTOR A|B KEY'; # starts a comment. --transport-key\n"
    "tries the factory key FFFFFFFFFFFF instead. Keys are never printed.\n";

constexpr int kBlocks = 64;       /* MIFARE Classic 1K */
constexpr int kBlockSize = 16;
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
            ok = parseNumber(fields[0], kBlocks / 4 - 1, sector) && (typeA || typeB);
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

/*
 * Runs @p op on @p block's sector under each key in turn until it works.
 * Returns 0, or the last status: of the operation when some key
 * authenticated, else of the authentication.
 */
template <typename Op>
Status withSectorKey(Context &ctx, int block, const char *&what, Op op)
{
    Status last = ERR_PICC_AUTHENTICATION_FAILED;
    what = "PICC_MifareAuthenticate";
    bool authenticated = false;
    for (const Key *k : ctx.keys.forSector(block / 4)) {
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
        if (s == 0)
            return 0;
        last = s;
        what = opName;
    }
    return last;
}

Status readBlocks(Context &ctx, int block, int count, UInt8 *out, const char *&what)
{
    return withSectorKey(ctx, block, what, [&](const char *&name) {
        name = "PICC_MifareRead";
        Buffer buf{out, 0, static_cast<UInt32>(count * kBlockSize)};
        return PICC_MifareRead(ctx.reader.client(), static_cast<UInt8>(block),
                               static_cast<UInt8>(count), &buf);
    });
}

void printBlock(int block, const UInt8 *data)
{
    printf("block %2d: ", block);
    printHex(data, kBlockSize);
    printf("\n");
}

int dump(Context &ctx)
{
    int unreadable = 0;
    for (int sector = 0; sector < kBlocks / 4 && !stopRequested(); ++sector) {
        UInt8 data[4 * kBlockSize] = {};
        const char *what = "";
        Status s = readBlocks(ctx, sector * 4, 4, data, what);
        if (s) {
            printf("sector %2d: unreadable: %s (0x%x)\n", sector, PICC_Status_String(s), s);
            ++unreadable;
            continue;
        }
        for (int i = 0; i < 4; ++i)
            printBlock(sector * 4 + i, data + i * kBlockSize);
        wipe(data, sizeof data);
    }
    fflush(stdout);
    if (unreadable == kBlocks / 4)
        return failed("dump: no sector could be read", PICC_Status_String(ERR_PICC_AUTHENTICATION_FAILED),
                      ERR_PICC_AUTHENTICATION_FAILED);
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

/* An operation as the command line gives it, checked before a card is
 * waited for. */
struct Operation {
    enum Kind { kDump, kRead, kWrite, kValue, kDebit, kCredit, kBackup } kind = kDump;
    unsigned long block = 0;
    unsigned long count = 1;  /* blocks to read, or the amount */
    unsigned long other = 0;  /* the destination block */
    std::vector<std::uint8_t> data;
};

int parseOperation(int argc, char **argv, Operation &op)
{
    static const struct {
        const char *name;
        Operation::Kind kind;
    } kNames[] = {
        {"dump", Operation::kDump},   {"read", Operation::kRead},     {"write", Operation::kWrite},
        {"value", Operation::kValue}, {"debit", Operation::kDebit},   {"credit", Operation::kCredit},
        {"backup", Operation::kBackup},
    };
    const char *name = argv[0];
    bool known = false;
    for (const auto &n : kNames)
        if (strcmp(n.name, name) == 0) {
            op.kind = n.kind;
            known = true;
        }
    if (!known)
        return usage("mifare: unknown operation %s", name);
    if (op.kind == Operation::kDump)
        return argc == 1 ? kExitOk : usage("mifare dump takes no argument");
    if (argc < 2 || !blockArg(argv[1], op.block))
        return usage("mifare %s: a block number 0 to %d comes first", name, kBlocks - 1);

    switch (op.kind) {
    case Operation::kRead:
        if (argc > 3 || (argc == 3 && (!parseNumber(argv[2], 16, op.count) || op.count == 0)))
            return usage("mifare read BLOCK [COUNT]: COUNT is 1 to 16");
        break;
    case Operation::kWrite:
        if (argc != 3 || !parseHex(argv[2], op.data) || op.data.empty() ||
            op.data.size() % kBlockSize || op.data.size() > 15 * kBlockSize)
            return usage("mifare write BLOCK HEX: 16 bytes per block, at most 15 blocks");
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
        break;
    }
    return kExitOk;
}

int runOperation(Context &ctx, Operation &op)
{
    if (op.kind == Operation::kDump)
        return dump(ctx);
    const char *what = "";
    Status s = 0;
    UInt8 block = static_cast<UInt8>(op.block);
    UInt8 other = static_cast<UInt8>(op.other);
    PICC_Client *picc = ctx.reader.client();
    switch (op.kind) {
    case Operation::kRead: {
        UInt8 data[16 * kBlockSize] = {};
        s = readBlocks(ctx, block, static_cast<int>(op.count), data, what);
        if (s == 0)
            for (unsigned long i = 0; i < op.count; ++i)
                printBlock(static_cast<int>(op.block + i), data + i * kBlockSize);
        wipe(data, sizeof data);
        break;
    }
    case Operation::kWrite: {
        UInt8 blocks = static_cast<UInt8>(op.data.size() / kBlockSize);
        s = withSectorKey(ctx, block, what, [&](const char *&name) {
            name = "PICC_MifareWrite";
            Buffer buf{op.data.data(), static_cast<UInt32>(op.data.size()),
                       static_cast<UInt32>(op.data.size())};
            return PICC_MifareWrite(picc, block, blocks, &buf);
        });
        if (s == 0)
            printf("wrote %u block(s) from block %u\n", blocks, block);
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
        return usage("mifare: name an operation: dump, read, write, value, debit, credit, backup");

    /* No key is assumed: the factory key is tried only when asked for,
     * so a card's sectors are never probed with a key nobody chose. */
    if (!keyFile == !transportKey)
        return usage("mifare: give either --keys FILE or --transport-key");

    Operation op;
    if (int rc = parseOperation(argc - optind, argv + optind, op))
        return rc;
    Context ctx;
    if (keyFile) {
        if (!ctx.keys.load(keyFile))
            return kExitUsage;
    } else {
        ctx.keys.addDefault();
    }
    if (Status s = ctx.reader.open())
        return failed("PICC_New", PICC_Status_String(s), s);
    PolledCard card;
    if (int rc = needCard(ctx.reader, static_cast<unsigned>(wait), card))
        return rc;
    return runOperation(ctx, op);
}

} // namespace zel::tools
