/*
 * ScanCommand.cpp - zel-picc scan: polls the field again and again and prints
 * each card as it comes and goes, with, when --aid is given, the card's
 * answer to a SELECT of that application. Cards that collide are reported
 * and the scan goes on, as a reader's monitor does.
 */
#include <cstdio>
#include <ctime>
#include <getopt.h>

#include "Apdu.h"
#include "Commands.h"
#include "PiccSession.h"
#include "ToolSupport.h"

namespace zel::tools {

namespace {

const char kScanHelp[] =
    "usage: zel-picc scan [--aid HEX] [--count N] [--poll SECONDS]\n"
    "Polls the field until interrupted and prints a line, each with the time,\n"
    "while it waits for a card, when a card comes (its type and identifier),\n"
    "when it leaves, and when several cards answer at once (the scan goes on\n"
    "until one is left). With --aid, sends each card a SELECT of that\n"
    "application and prints the answer; a card that does not speak\n"
    "ISO 14443-4 refuses it. --count ends the scan after N cards, without\n"
    "waiting for the last to leave; --poll sets the length of one poll\n"
    "(default 5 s).\n";

/* A card may stay in the field as long as it likes: the removal watch
 * ends when it leaves or when the scan is stopped. */
constexpr unsigned kRemovalWatch = 24 * 3600;

/* While cards collide the field is polled again at once, in short polls,
 * so that the scan sees the moment one is left or none. */
constexpr unsigned kCollisionPoll = 1;

bool isCollision(Status s) { return s == ERR_PICC_COLLISION || s == ERR_PICC_COLLISION_INTERPRETED; }

/* Every line starts with the local time, to the millisecond. */
void stamp()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    printf("%02d:%02d:%02d.%03ld ", local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000);
}

void printCard(const char *what, const PolledCard &card)
{
    stamp();
    printf("%s: ", what);
    if (const char *name = cardTypeName(card.type))
        printf("%s", name);
    else
        printf("type %u", card.type);
    printf(", id ");
    printHex(card.id, card.idLength);
    printf("\n");
    fflush(stdout);
}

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

    PiccSession session;
    if (Status s = session.open())
        return failed("PICC_New", PICC_Status_String(s), s);

    unsigned long seen = 0;
    bool announce = true, colliding = false;
    while (!stopRequested() && (count == 0 || seen < count)) {
        if (announce) {
            stamp();
            printf("waiting for a card...\n");
            fflush(stdout);
            announce = false;
        }
        PolledCard card;
        bool found = false;
        const char *what = "";
        Status s = session.poll(colliding ? kCollisionPoll : static_cast<unsigned>(pollSeconds), card, found,
                               what);
        if (isCollision(s)) {
            /* Said once for as long as the cards stay together. */
            if (!colliding) {
                stamp();
                printf("collision: %s (0x%x): several cards answer; take all but one away\n",
                       PICC_Status_String(s), s);
                fflush(stdout);
                colliding = true;
            }
            rest(300);
            continue;
        }
        if (s)
            return failed(what, PICC_Status_String(s), s);
        if (!found) {
            /* The cards that collided are gone: back to waiting. */
            announce = colliding;
            colliding = false;
            continue;
        }
        colliding = false;
        ++seen;
        printCard("arrived", card);

        if (!aid.empty()) {
            stamp();
            printf("select ");
            printHex(aid.data(), aid.size());
            printf(": ");
            if (Status e = exchangeAndPrint(session.client(), selectByName(aid), ""))
                printf("refused: %s (0x%x)\n", PICC_Status_String(e), e);
            fflush(stdout);
        }

        /* The last card of a counted scan may stay where it is. */
        if (count != 0 && seen == count)
            break;
        bool gone = false;
        if (Status e = session.waitForRemoval(kRemovalWatch, gone, what))
            return failed(what, PICC_Status_String(e), e);
        if (gone)
            printCard("left", card);
        wipe(&card, sizeof card);
        announce = true;
    }
    return kExitOk;
}

} // namespace zel::tools
