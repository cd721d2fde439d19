/*
 * apdu.cpp - zel-picc apdu: waits for a card and sends it APDUs given as
 * hex arguments, or one per line on standard input, printing each answer
 * and its status word.
 */
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>

#include "Apdu.h"
#include "Commands.h"
#include "Reader.h"
#include "ToolSupport.h"

namespace zel::tools {

Status exchangeAndPrint(PICC_Client *picc, const std::vector<std::uint8_t> &command,
                        const char *label)
{
    std::uint8_t data[kMaxApdu];
    memcpy(data, command.data(), command.size());
    Buffer apdu{data, static_cast<UInt32>(command.size()), sizeof data};
    Status s = PICC_ApduExchange(picc, &apdu);
    if (s == 0) {
        printf("%s", label);
        if (apdu.length >= 2) {
            printHex(data, apdu.length - 2);
            printf("%s(sw %02X%02X)\n", apdu.length > 2 ? " " : "", data[apdu.length - 2],
                   data[apdu.length - 1]);
        } else {
            printHex(data, apdu.length);
            printf(" (no status word)\n");
        }
        fflush(stdout);
    }
    wipe(data, sizeof data);
    return s;
}

std::vector<std::uint8_t> selectByName(const std::vector<std::uint8_t> &aid)
{
    std::vector<std::uint8_t> apdu(5 + aid.size() + 1, 0x00);
    apdu[1] = 0xA4;
    apdu[2] = 0x04;
    apdu[4] = static_cast<std::uint8_t>(aid.size());
    for (std::size_t i = 0; i < aid.size(); ++i)
        apdu[5 + i] = aid[i];
    return apdu; /* Le, the last byte, stays 0 */
}

namespace {

const char kApduHelp[] =
    "usage: zel-picc apdu [--wait SECONDS] [APDU...]\n"
    "Waits for a card, then sends each APDU (hex, spaces allowed) and prints\n"
    "the answer and its status word. Without APDU arguments, reads one APDU\n"
    "per line from standard input (empty lines and lines starting with #\n"
    "are skipped).\n";

/* One APDU; a malformed one is a usage error, a failed exchange ends the
 * command. */
int sendOne(Reader &reader, const char *text)
{
    std::vector<std::uint8_t> bytes;
    if (!parseHex(text, bytes) || bytes.empty())
        return usage("apdu: not an APDU in hex: %s", text);
    if (bytes.size() > kMaxApdu)
        return usage("apdu: an APDU has at most %d bytes", kMaxApdu);
    Status s = exchangeAndPrint(reader.client(), bytes, "");
    wipe(bytes.data(), bytes.size());
    if (s)
        return failed("PICC_ApduExchange", PICC_Status_String(s), s);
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
    std::vector<std::uint8_t> check;
    for (int i = optind; i < argc; ++i)
        if (!parseHex(argv[i], check) || check.empty() || check.size() > kMaxApdu)
            return usage("apdu: not an APDU in hex of 1 to %d bytes: %s", kMaxApdu, argv[i]);

    Reader reader;
    if (Status s = reader.open())
        return failed("PICC_New", PICC_Status_String(s), s);
    PolledCard card;
    if (int rc = needCard(reader, static_cast<unsigned>(wait), card))
        return rc;

    if (optind < argc) {
        for (int i = optind; i < argc; ++i)
            if (int rc = sendOne(reader, argv[i]))
                return rc;
        return kExitOk;
    }
    char line[4 * kMaxApdu];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = '\0';
        const char *p = line + strspn(line, " \t");
        if (*p == '\0' || *p == '#')
            continue;
        int rc = sendOne(reader, p);
        wipe(line, sizeof line);
        if (rc)
            return rc;
    }
    return kExitOk;
}

} // namespace zel::tools
