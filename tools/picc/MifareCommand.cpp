/*
 * MifareCommand.cpp - zel-picc mifare: dump, restore, read, write, value, debit,
 * credit and backup on a MIFARE Classic 1K card, several operations in one
 * call, checked before a card is waited for and run in order.
 */
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

#include "Commands.h"
#include "MifareCard.h"
#include "MifareImage.h"
#include "PiccSession.h"
#include "ToolSupport.h"

namespace zel::tools {

namespace {

using namespace mifare;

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

int runOperation(Card &card, Operation &op)
{
    if (op.kind == Operation::kDump)
        return dump(card, op.path);
    if (op.kind == Operation::kRestore)
        return restore(card, op.data, op.path);
    const char *what = "";
    Status s = 0;
    UInt8 block = static_cast<UInt8>(op.block);
    UInt8 other = static_cast<UInt8>(op.other);
    PICC_Client *picc = card.session.client();
    switch (op.kind) {
    case Operation::kRead: {
        UInt8 data[kImageSize] = {};
        int count = static_cast<int>(op.count);
        s = readBlocks(card, block, count, data, what);
        if (s == 0)
            for (int i = 0; i < count; ++i)
                printBlock(block + i, data + i * kBlockSize);
        wipe(data, sizeof data);
        break;
    }
    case Operation::kWrite: {
        int blocks = static_cast<int>(op.data.size() / kBlockSize);
        s = writeBlocks(card, block, blocks, op.data.data(), what);
        if (s == 0)
            printf("wrote %d block(s) from block %u\n", blocks, block);
        wipe(op.data.data(), op.data.size());
        break;
    }
    case Operation::kValue: {
        UInt8 data[kBlockSize] = {};
        s = readBlocks(card, block, 1, data, what);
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
        s = withSectorKey(card, block, what, [&](const char *&name) {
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
        s = withSectorKey(card, block, what, [&](const char *&name) {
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
    Card card;
    if (keyFile && !card.keys.load(keyFile))
        return kExitUsage;
    if (transportKey)
        card.keys.addTransportKey();
    if (Status s = card.session.open())
        return failed("PICC_New", PICC_Status_String(s), s);
    PolledCard polled;
    if (int rc = needCard(card.session, static_cast<unsigned>(wait), polled))
        return rc;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (int rc = runOperation(card, ops[i])) {
            if (ops.size() > 1 && i + 1 < ops.size())
                fprintf(stderr, "%s: mifare: %s (operation %zu of %zu) failed; the rest were not run\n",
                        programName(), ops[i].name, i + 1, ops.size());
            return rc;
        }
    }
    return kExitOk;
}

} // namespace zel::tools
