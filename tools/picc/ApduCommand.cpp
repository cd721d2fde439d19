/*
 * ApduCommand.cpp - zel-picc apdu: waits for a card and sends it APDUs
 * given as hex arguments, or one per line on standard input, printing each
 * command and its answer with the status word explained.
 */
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>

#include "Apdu.h"
#include "Commands.h"
#include "PiccSession.h"
#include "ToolSupport.h"

namespace zel::tools {

namespace {

const char kApduHelp[] =
    "usage: zel-picc apdu [--wait SECONDS] [APDU...]\n"
    "Waits for a card, then sends each APDU (hex, spaces allowed), printing\n"
    "it after '>' and the answer after '<' with its status word explained.\n"
    "Without APDU arguments, reads one APDU per line from standard input\n"
    "(empty lines and lines starting with # are skipped). A line that is not\n"
    "an APDU is reported by its number and skipped (the exit status is then\n"
    "2); a failed exchange stops the command, saying which line it was.\n";

bool parseApdu(const char *text, std::vector<std::uint8_t> &bytes)
{
    return parseHex(text, bytes) && !bytes.empty() && bytes.size() <= kMaxApdu;
}

/* Echoes and sends one APDU; returns the library's status. */
Status sendOne(PiccSession &session, std::vector<std::uint8_t> &bytes)
{
    printf("> ");
    printHex(bytes.data(), bytes.size());
    printf("\n");
    Status s = exchangeAndPrint(session.client(), bytes, "< ");
    wipe(bytes.data(), bytes.size());
    return s;
}

/* The APDUs of standard input, one a line. */
int sendLines(PiccSession &session)
{
    char line[4 * kMaxApdu];
    unsigned number = 0, skipped = 0;
    std::vector<std::uint8_t> bytes;
    while (fgets(line, sizeof line, stdin)) {
        ++number;
        line[strcspn(line, "\r\n")] = '\0';
        const char *p = line + strspn(line, " \t");
        if (*p == '\0' || *p == '#')
            continue;
        bool ok = parseApdu(p, bytes);
        wipe(line, sizeof line);
        if (!ok) {
            /* The line itself may be card data: only its number is said. */
            fprintf(stderr, "%s: apdu: line %u is not an APDU in hex of 1 to %d bytes: skipped\n",
                    programName(), number, kMaxApdu);
            ++skipped;
            continue;
        }
        if (Status s = sendOne(session, bytes)) {
            fprintf(stderr, "%s: apdu: line %u: stopped, the lines after it are not sent\n", programName(),
                    number);
            return failed("PICC_ApduExchange", PICC_Status_String(s), s);
        }
    }
    if (skipped)
        return usage("apdu: %u line(s) skipped", skipped);
    return kExitOk;
}

} // namespace

int apduCommand(int argc, char **argv)
{
    static const option options[] = {
        {"wait", required_argument, nullptr, 'w'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    unsigned long wait = kDefaultCardWait;
    int c;
    while ((c = getopt_long(argc, argv, "+w:h", options, nullptr)) != -1) {
        switch (c) {
        case 'w':
            if (!parseNumber(optarg, 3600, wait))
                return usage("apdu: --wait takes seconds, at most 3600");
            break;
        case 'h':
            fputs(kApduHelp, stdout);
            return kExitOk;
        default:
            return kExitUsage;
        }
    }
    /* Every APDU is checked before a card is waited for. */
    std::vector<std::uint8_t> bytes;
    for (int i = optind; i < argc; ++i)
        if (!parseApdu(argv[i], bytes))
            return usage("apdu: not an APDU in hex of 1 to %d bytes: %s", kMaxApdu, argv[i]);

    PiccSession session;
    if (Status s = session.open())
        return failed("PICC_New", PICC_Status_String(s), s);
    PolledCard card;
    if (int rc = needCard(session, static_cast<unsigned>(wait), card))
        return rc;

    if (optind >= argc)
        return sendLines(session);
    for (int i = optind; i < argc; ++i) {
        parseApdu(argv[i], bytes);
        if (Status s = sendOne(session, bytes)) {
            if (i + 1 < argc)
                fprintf(stderr, "%s: apdu: APDU %d of %d: stopped, the ones after it are not sent\n",
                        programName(), i - optind + 1, argc - optind);
            return failed("PICC_ApduExchange", PICC_Status_String(s), s);
        }
    }
    return kExitOk;
}

} // namespace zel::tools
