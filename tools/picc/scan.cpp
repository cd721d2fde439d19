/*
 * scan.cpp - zel-picc scan: polls the field again and again and prints
 * each card as it comes and goes, with, when --aid is given, the card's
 * answer to a SELECT of that application.
 */
#include <cstdio>
#include <getopt.h>

#include "Apdu.h"
#include "Commands.h"
#include "Reader.h"
#include "ToolSupport.h"

namespace zel::tools {

namespace {

const char kScanHelp[] =
    "usage: zel-picc scan [--aid HEX] [--count N] [--poll SECONDS]\n"
    "Polls the field until interrupted and prints a line when a card comes\n"
    "(its type code and identifier) and when it leaves. With --aid, sends\n"
    "each card a SELECT of that application and prints the answer; a card\n"
    "that does not speak ISO 14443-4 refuses it. --count ends the scan after\n"
    "N cards, without waiting for the last to leave; --poll sets the length of one poll (default 5 s).\n";

/* A card may stay in the field as long as it likes: the removal watch
 * ends when it leaves or when the scan is stopped. */
constexpr unsigned kRemovalWatch = 24 * 3600;

} // namespace

int scanCommand(int argc, char **argv)
{
    static const option options[] = {
        {"aid", required_argument, nullptr, 'a'},
        {"count", required_argument, nullptr, 'n'},
        {"poll", required_argument, nullptr, 'p'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<std::uint8_t> aid;
    unsigned long count = 0, pollSeconds = 5;
    int c;
    while ((c = getopt_long(argc, argv, "+a:n:p:h", options, nullptr)) != -1) {
        switch (c) {
        case 'a':
            if (!parseHex(optarg, aid) || aid.size() < 5 || aid.size() > 16)
                return usage("scan: --aid takes 5 to 16 bytes in hex");
            break;
        case 'n':
            if (!parseNumber(optarg, 1000000, count) || count == 0)
                return usage("scan: --count takes a number of cards, at least 1");
            break;
        case 'p':
            if (!parseNumber(optarg, 3600, pollSeconds) || pollSeconds == 0)
                return usage("scan: --poll takes 1 to 3600 seconds");
            break;
        case 'h':
            fputs(kScanHelp, stdout);
            return kExitOk;
        default:
            return kExitUsage;
        }
    }
    if (optind < argc)
        return usage("scan: unexpected argument %s", argv[optind]);

    Reader reader;
    if (Status s = reader.open())
        return failed("PICC_New", PICC_Status_String(s), s);

    unsigned long seen = 0;
    while (!stopRequested() && (count == 0 || seen < count)) {
        PolledCard card;
        bool found = false;
        const char *what = "";
        if (Status s = reader.poll(static_cast<unsigned>(pollSeconds), card, found, what))
            return failed(what, PICC_Status_String(s), s);
        if (!found)
            continue;
        ++seen;
        printf("arrived: type %u id ", card.type);
        printHex(card.id, card.idLength);
        printf("\n");
        fflush(stdout);

        if (!aid.empty()) {
            printf("select ");
            printHex(aid.data(), aid.size());
            printf(": ");
            if (Status s = exchangeAndPrint(reader.client(), selectByName(aid), ""))
                printf("refused: %s (0x%x)\n", PICC_Status_String(s), s);
            fflush(stdout);
        }

        /* The last card of a counted scan may stay where it is. */
        if (count != 0 && seen == count)
            break;
        bool gone = false;
        if (Status s = reader.waitForRemoval(kRemovalWatch, gone, what))
            return failed(what, PICC_Status_String(s), s);
        if (gone) {
            printf("left: id ");
            printHex(card.id, card.idLength);
            printf("\n");
            fflush(stdout);
        }
        wipe(&card, sizeof card);
    }
    return kExitOk;
}

} // namespace zel::tools
