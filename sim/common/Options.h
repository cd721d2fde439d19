/*
 * Options.h - the command-line options both simulators have.
 */
#ifndef ZEL_SIM_OPTIONS_H
#define ZEL_SIM_OPTIONS_H

#include <getopt.h>

namespace zel::sim {

struct CommonOptions {
    const char *control = nullptr; /* -s, --control PATH */
    const char *script = nullptr;  /* -x, --script FILE */
    bool useStdin = false;         /* -i, --stdin */
    bool force = false;            /* -f, --force */
    int verbosity = 1;             /* -v, --verbose / -q, --quiet */
    bool version = false;          /* -V, --version */
};

/* The getopt letters and long options of CommonOptions, without -h. */
#define ZEL_SIM_COMMON_SHORT "s:x:ivqfV"
#define ZEL_SIM_COMMON_LONG                                                                                \
    {"control", required_argument, nullptr, 's'}, {"script", required_argument, nullptr, 'x'},             \
        {"stdin", no_argument, nullptr, 'i'}, {"verbose", no_argument, nullptr, 'v'},                     \
        {"quiet", no_argument, nullptr, 'q'}, {"force", no_argument, nullptr, 'f'},                       \
        {"version", no_argument, nullptr, 'V'}

/* Takes @p opt (with optarg) when it is a common option. */
bool takeCommonOption(int opt, CommonOptions &options);

/* Prints "PROGRAM VERSION" as every program of the tree does; the exit
 * status of --version. */
int showVersion(const char *program);

/* Reads a screen size "WxH" from 64x48 to 4096x4096. */
bool parseGeometry(const char *text, int &width, int &height);

/* False, after a message on stderr, when arguments follow the options. */
bool noArgumentsLeft(const char *program, int argc, char **argv);

} // namespace zel::sim

#endif
