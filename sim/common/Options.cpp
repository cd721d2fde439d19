/*
 * Options.cpp - the command-line options both simulators have.
 */
#include "Options.h"

#include <cstdio>

#include "ToolSupport.h"

namespace zel::sim {

bool takeCommonOption(int opt, CommonOptions &options)
{
    switch (opt) {
    case 's': options.control = optarg; return true;
    case 'x': options.script = optarg; return true;
    case 'i': options.useStdin = true; return true;
    case 'f': options.force = true; return true;
    // Options apply in the order given: -v -v makes 3 from the default 1, -q -v makes 1, -v -q
    // makes 0.
    case 'v': ++options.verbosity; return true;
    case 'q': options.verbosity = 0; return true;
    case 'V': options.version = true; return true;
    }
    return false;
}

int showVersion(const char *program)
{
    tools::setProgramName(program);
    tools::printVersion();
    return tools::kExitOk;
}

bool parseGeometry(const char *text, int &width, int &height)
{
    int w = 0, h = 0;
    char end = 0;
    // The %c catches trailing text: "800x480" converts two fields and passes, "800x480p" converts
    // three and is refused. A refused text leaves the outputs as they were.
    if (sscanf(text, "%dx%d%c", &w, &h, &end) != 2 || w < 64 || h < 48 || w > 4096 || h > 4096)
        return false;
    width = w;
    height = h;
    return true;
}

bool noArgumentsLeft(const char *program, int argc, char **argv)
{
    // getopt leaves optind at the first argument that is no option, so this has to run after the
    // option loop.
    if (optind >= argc)
        return true;
    fprintf(stderr, "%s: unexpected argument '%s' (try --help)\n", program, argv[optind]);
    return false;
}

} // namespace zel::sim
