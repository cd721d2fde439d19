/*
 * ToolSupport.cpp - messages, version and argument parsing shared by the
 * tools.
 */
#include "ToolSupport.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#ifndef ZEL_VERSION
#error "ZEL_VERSION is set by the build"
#endif

namespace zel::tools {

namespace {
// The pointer is kept, not the text, so the string given to setProgramName must live as long as
// messages are printed.
const char *name = "zel";
}

void setProgramName(const char *n) { name = n; }
const char *programName() { return name; }

const char *version() { return ZEL_VERSION; }

void printVersion() { printf("%s %s\n", name, ZEL_VERSION); }

int failed(const char *what, const char *statusName, std::uint32_t status)
{
    fprintf(stderr, "%s: %s: %s (0x%x)\n", name, what, statusName, status);
    return kExitFailed;
}

int usage(const char *format, ...)
{
    fprintf(stderr, "%s: ", name);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fprintf(stderr, " (try %s --help)\n", name);
    return kExitUsage;
}

bool parseNumber(const char *text, unsigned long max, unsigned long &value)
{
    // strtoul would skip leading blanks and wrap a minus sign, turning "-1" into its largest
    // value, so both are refused before it runs.
    if (!text || !*text || *text == '-' || isspace(static_cast<unsigned char>(*text)))
        return false;
    char *end = nullptr;
    // Cleared first because strtoul sets errno on overflow but never resets it; an old error would
    // otherwise refuse a good number. A non-empty rest, as in "12x", fails too, and value is left
    // alone on every failure.
    errno = 0;
    unsigned long v = strtoul(text, &end, 0);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    value = v;
    return true;
}

void printHex(const std::uint8_t *data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        printf("%02X", data[i]);
}

int runCommand(int argc, char **argv, const char *help, const Command *commands, std::size_t count,
               const char *names, void (*beforeRun)())
{
    static const option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    // The leading "+" stops getopt at the first word that is not an option, so options after the
    // command's name are left for the command to parse.
    while ((c = getopt_long(argc, argv, "+hV", options, nullptr)) != -1) {
        switch (c) {
        case 'h':
            fputs(help, stdout);
            return kExitOk;
        case 'V':
            printVersion();
            return kExitOk;
        default:
            return kExitUsage;
        }
    }
    if (optind >= argc)
        return usage("name a command: %s", names);
    for (std::size_t i = 0; i < count; ++i) {
        if (strcmp(commands[i].name, argv[optind]) != 0)
            continue;
        if (beforeRun)
            beforeRun();
        // The command sees its own name as argv[0]: with argc 4 and the command at index 1, it
        // gets 3 arguments.
        int commandArgc = argc - optind;
        char **commandArgv = argv + optind;
        optind = 0; /* getopt starts afresh on the command's own arguments */
        return commands[i].run(commandArgc, commandArgv);
    }
    return usage("unknown command %s", argv[optind]);
}

void wipe(void *data, std::size_t n) { explicit_bzero(data, n); }

} // namespace zel::tools
