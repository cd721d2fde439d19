/*
 * InfoCommand.cpp - zel-picc info: the reader's driver version, its parameter
 * file, and, on request, variables and registers.
 */
#include <cstdio>
#include <getopt.h>
#include <string>
#include <vector>

#include "Commands.h"
#include "PiccSession.h"
#include "ToolSupport.h"

namespace zel::tools {

namespace {

const char kInfoHelp[] =
    "usage: zel-picc info [--variable N]... [--registers FIRST[:COUNT]]\n"
    "Prints the RFID driver's version and the reader's parameter file; with\n"
    "--variable, the value of daemon variable N (may be repeated); with\n"
    "--registers, COUNT (default 1) RF chip registers from FIRST on, or all\n"
    "64 with --registers all. What the reader cannot give is named as such,\n"
    "and the rest is still shown.\n";

constexpr int kRegisters = 64;

void printText(const char *label, const Buffer &b)
{
    printf("%s: %.*s\n", label, static_cast<int>(b.length), reinterpret_cast<const char *>(b.data));
}

/*
 * The items of the report, each asked for whatever the one before gave.
 * An item the reader cannot do (the daemon knows no such command) is
 * named on standard output and is no failure; any other refusal is
 * reported on standard error and makes the exit status 1. Once the daemon
 * cannot be reached, nothing more is asked.
 */
struct Items {
    int exitCode = kExitOk;
    bool daemonGone = false;

    /* True when @p s is 0 and the item can be printed. */
    bool got(const char *item, const char *call, Status s)
    {
        if (s == 0)
            return true;
        if (s == ERR_PICC_UNK_COMMAND) {
            printf("%s: not available from this reader (%s)\n", item, PICC_Status_String(s));
            return false;
        }
        exitCode = failed(call, PICC_Status_String(s), s);
        daemonGone = s == ERR_PICC_SERVICE_UNAVAILABLE || s == PICC_STATUS_QUEUE_UNREADABLE;
        return false;
    }
};

} // namespace

int infoCommand(int argc, char **argv)
{
    static const option options[] = {
        {"variable", required_argument, nullptr, 'v'},
        {"registers", required_argument, nullptr, 'r'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<UInt8> variables;
    unsigned long firstRegister = 0, registerCount = 0;
    int c;
    while ((c = getopt_long(argc, argv, "+v:r:h", options, nullptr)) != -1) {
        switch (c) {
        case 'v': {
            unsigned long v = 0;
            if (!parseNumber(optarg, 255, v))
                return usage("info: --variable takes a number 0 to 255");
            variables.push_back(static_cast<UInt8>(v));
            break;
        }
        case 'r': {
            std::string arg = optarg;
            if (arg == "all") {
                firstRegister = 0;
                registerCount = kRegisters;
                break;
            }
            std::string first = arg.substr(0, arg.find(':'));
            registerCount = 1;
            bool ok = parseNumber(first.c_str(), kRegisters - 1, firstRegister);
            if (ok && first.size() < arg.size())
                ok = parseNumber(arg.c_str() + first.size() + 1, kRegisters, registerCount) &&
                     registerCount > 0;
            if (!ok || firstRegister + registerCount > kRegisters)
                return usage("info: --registers takes FIRST[:COUNT] within 0 to 63, or all");
            break;
        }
        case 'h':
            fputs(kInfoHelp, stdout);
            return kExitOk;
        default:
            return kExitUsage;
        }
    }
    if (optind < argc)
        return usage("info: unexpected argument %s", argv[optind]);

    PiccSession session;
    if (Status s = session.open())
        return failed("PICC_New", PICC_Status_String(s), s);
    PICC_Client *picc = session.client();
    Items items;

    UInt8 version[64];
    Buffer versionBuf{version, 0, sizeof version};
    if (items.got("driver version", "PICC_GetRfidDriverVersion", PICC_GetRfidDriverVersion(picc, &versionBuf)))
        printText("driver version", versionBuf);
    if (items.daemonGone)
        return items.exitCode;

    UInt8 name[64], fileVersion[64], path[128];
    Buffer nameBuf{name, 0, sizeof name};
    Buffer fileVersionBuf{fileVersion, 0, sizeof fileVersion};
    Buffer pathBuf{path, 0, sizeof path};
    Status s = PICC_GetRfidParameterFileInfo(picc, &nameBuf, &fileVersionBuf, &pathBuf);
    if (items.got("parameter file", "PICC_GetRfidParameterFileInfo", s == PICC_STATUS_TOO_SMALL ? 0 : s)) {
        printText("parameter file", nameBuf);
        printText("parameter file version", fileVersionBuf);
        printText("parameter file path", pathBuf);
    }

    for (UInt8 v : variables) {
        if (items.daemonGone)
            return items.exitCode;
        int value = 0;
        char label[16];
        snprintf(label, sizeof label, "variable %u", v);
        if (items.got(label, "PICC_GetVariable", PICC_GetVariable(picc, v, &value)))
            printf("%s: %d (0x%x)\n", label, value, static_cast<unsigned>(value));
    }

    if (registerCount > 0 && !items.daemonGone) {
        /* The daemon reads at most rAddr + nRegs <= 64 in one exchange. */
        UInt8 regs[kRegisters] = {};
        if (items.got("registers", "PICC_GetRcRegisters",
                      PICC_GetRcRegisters(picc, static_cast<UInt8>(firstRegister), regs,
                                          static_cast<UInt8>(registerCount))))
            for (unsigned long i = 0; i < registerCount; ++i)
                printf("register 0x%02lx: 0x%02x\n", firstRegister + i, regs[i]);
    }
    return items.exitCode;
}

} // namespace zel::tools
