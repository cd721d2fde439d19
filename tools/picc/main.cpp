/*
 * main.cpp - zel-picc, the contactless reader from the command line: scan
 * for cards, send APDUs, work on MIFARE cards, read the reader's
 * information. It uses the public PICC interface as any application does.
 */
#include <cstdio>

#include "Commands.h"
#include "PiccSession.h"
#include "ToolSupport.h"

using namespace zel::tools;

namespace {

const char kHelp[] =
    "usage: zel-picc [--help] [--version] COMMAND [OPTIONS] [ARGS]\n"
    "\n"
    "Commands (zel-picc COMMAND --help for each):\n"
    "  scan     print each card as it comes and goes [--aid HEX]\n"
    "  apdu     wait for a card and send it APDUs (arguments or stdin)\n"
    "  mifare   dump, restore, read, write, value, debit, credit, backup\n"
    "  info     driver version, parameter file, variables, registers\n"
    "\n"
    "Exit status: 0 done; 1 an operation failed (its status is named);\n"
    "2 the command line is wrong.\n";

const Command kCommands[] = {
    {"scan", scanCommand},
    {"apdu", apduCommand},
    {"mifare", mifareCommand},
    {"info", infoCommand},
};

} // namespace

int main(int argc, char **argv)
{
    setProgramName("zel-picc");
    return runCommand(argc, argv, kHelp, kCommands, sizeof kCommands / sizeof *kCommands,
                      "scan, apdu, mifare or info");
}
