/*
 * info.cpp - zel-picc info: the reader's driver version, its parameter
 * file, and, on request, variables and registers.
 */
#include <cstdio>
#include <getopt.h>
#include <string>
#include <vector>

#include "Commands.h"
#include "Reader.h"
#include "ToolSupport.h"

namespace zel::tools {

namespace {

const char kInfoHelp[] =
    "usage: zel-picc info [--variable N]... [--registers FIRST[:COUNT]]\n"
    "Prints the RFID driver's version and the reader's parameter file; with\n"
    "--variable, the value of daemon variable N (may be repeated); with\n"
    "--registers, COUNT (default 1) RF chip registers from FIRST on, or all\n"
    "64 with --registers all.\n";

constexpr int kRegisters = 64;

void printText(const char *label, const Buffer &b)
{
    printf("%s: %.*s\n", label, static_cast<int>(b.length), reinterpret_cast<const char *>(b.data));
}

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

    Reader reader;
    if (Status s = reader.open())
        return failed("PICC_New", PICC_Status_String(s), s);
    PICC_Client *picc = reader.client();

    UInt8 version[64];
    Buffer versionBuf{version, 0, sizeof version};
    if (Status s = PICC_GetRfidDriverVersion(picc, &versionBuf))
        return failed("PICC_GetRfidDriverVersion", PICC_Status_String(s), s);
    printText("driver version", versionBuf);

    UInt8 name[64], fileVersion[64], path[128];
    Buffer nameBuf{name, 0, sizeof name};
    Buffer fileVersionBuf{fileVersion, 0, sizeof fileVersion};
    Buffer pathBuf{path, 0, sizeof path};
    Status s = PICC_GetRfidParameterFileInfo(picc, &nameBuf, &fileVersionBuf, &pathBuf);
    if (s != 0 && s != PICC_STATUS_TOO_SMALL)
        return failed("PICC_GetRfidParameterFileInfo", PICC_Status_String(s), s);
    printText("parameter file", nameBuf);
    printText("parameter file version", fileVersionBuf);
    printText("parameter file path", pathBuf);

    for (UInt8 v : variables) {
        int value = 0;
        if (Status vs = PICC_GetVariable(picc, v, &value))
            return failed("PICC_GetVariable", PICC_Status_String(vs), vs);
        printf("variable %u: %d (0x%x)\n", v, value, static_cast<unsigned>(value));
    }

    if (registerCount > 0) {
        /* The daemon reads at most rAddr + nRegs <= 64 in one exchange. */
        UInt8 regs[kRegisters] = {};
        if (Status rs = PICC_GetRcRegisters(picc, static_cast<UInt8>(firstRegister), regs,
                                            static_cast<UInt8>(registerCount)))
            return failed("PICC_GetRcRegisters", PICC_Status_String(rs), rs);
        for (unsigned long i = 0; i < registerCount; ++i)
            printf("register 0x%02lx: 0x%02x\n", firstRegister + i, regs[i]);
    }
    return kExitOk;
}

} // namespace zel::tools
