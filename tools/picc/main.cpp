/*
 * main.cpp - zel-picc, the contactless reader from the command line: scan
 * for cards, send APDUs, work on MIFARE cards, read the reader's
 * information. It uses the public PICC interface as any application does.
 */
#include <cstdio>
#include <cstring>
#include <getopt.h>

#include "Commands.h"
#include "Reader.h"
#include "ToolSupport.h"

using namespace zel::tools;

namespace {

const char kHelp[] =
    "usage: zel-picc [--help] [--version] COMMAND [OPTIONS] [ARGS]\n"
    "\n"
    "Commands (zel-picc COMMAND --help for each):\n"
    "  scan     print each card as it comes and goes [--aid HEX]\n"
    "  apdu     wait for a card and send it APDUs (arguments or stdin)\n"
    "  mifare   dump, read, write, value, debit, credit, backup [--keys FILE]\n"
    "  info     driver version, parameter file, variables, registers\n"
    "\n"
    "Exit status: 0 done; 1 an operation failed (its status is named);\n"
    "2 the command line is wrong.\n";

const struct {
    const char *name;
    int (*run)(int, char **);
} kCommands[] = {
    {"scan", scanCommand},
    {"apdu", apduCommand},
    {"mifare", mifareCommand},
    {"info", infoCommand},
};

} // namespace

int main(int argc, char **argv)
{
    setProgramName("zel-picc");
    static const option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "+hV", options, nullptr)) != -1) {
        switch (c) {
        case 'h':
            fputs(kHelp, stdout);
            return kExitOk;
        case 'V':
            printVersion();
            return kExitOk;
        default:
            return kExitUsage;
        }
    }
    if (optind >= argc)
        return usage("name a command: scan, apdu, mifare or info");
    for (const auto &command : kCommands) {
        if (strcmp(command.name, argv[optind]) == 0) {
            installStopHandlers();
            int commandArgc = argc - optind;
            char **commandArgv = argv + optind;
            optind = 0; /* getopt starts afresh on the command's arguments */
            return command.run(commandArgc, commandArgv);
        }
    }
    return usage("unknown command %s", argv[optind]);
}
