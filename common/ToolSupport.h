/*
 * ToolSupport.h - what every command-line program of the tree shares (the
 * tools, the simulators, zel-simctl): exit codes, the one-line error and
 * usage messages, --version, parsing of numbers and hex strings given on
 * the command line or a control line, and the stop that SIGINT and
 * SIGTERM ask for.
 *
 * Exit codes are the same for every tool: 0 the operation succeeded, 1 it
 * failed (the message names the status), 2 the command line was wrong.
 */
#ifndef ZEL_COMMON_TOOLSUPPORT_H
#define ZEL_COMMON_TOOLSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Hex.h"

namespace zel::tools {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

/* The program name used in every message, set once by main. */
void setProgramName(const char *name);
const char *programName();

/* The version of the tree the tool was built from, and "NAME VERSION"
 * for --version. */
const char *version();
void printVersion();

/* "NAME: WHAT: STATUS-NAME (0xCODE)" on stderr; returns kExitFailed. */
int failed(const char *what, const char *statusName, std::uint32_t status);

/* "NAME: MESSAGE (try --help)" on stderr; returns kExitUsage. */
[[gnu::format(printf, 1, 2)]] int usage(const char *format, ...);

/* A number in C notation (decimal, 0x hex, 0 octal) no larger than @p max,
 * with nothing before or after it; @p value is left alone on a refusal. */
bool parseNumber(std::string_view text, unsigned long max, unsigned long &value);

/* Hex digits, blanks or colons allowed between bytes, never inside one. */
using zel::common::parseHex;

/* Writes @p n bytes as upper-case hex, with no separator. */
void printHex(const std::uint8_t *data, std::size_t n);

/* A command of a tool with commands (zel-picc scan, zel-ui info...): it
 * gets the arguments from its own name on and returns the exit code. */
struct Command {
    const char *name;
    int (*run)(int argc, char **argv);
};

/*
 * The main of a tool with commands: --help prints @p help, --version the
 * version; then the command named first runs, with getopt reset for its
 * own options, under runStoppable. @p names lists the commands for the
 * usage message.
 */
int runCommand(int argc, char **argv, const char *help, const Command *commands, std::size_t count,
               const char *names);

/* True once SIGINT or SIGTERM has come; a command's loops and waits look
 * at it (the signal ends a wait with EINTR) and finish as they see fit. */
bool stopRequested();

/*
 * Runs @p run on a thread of its own that takes SIGINT and SIGTERM. A
 * command that does not end soon after a stop (it is waiting inside a
 * library call on a daemon that does not answer) is cancelled there: the
 * client libraries give their lock back on cancellation and the command's
 * destructors free its clients. The program then ends by the signal, as
 * one with no handler would. Returns the command's exit code otherwise.
 */
int runStoppable(int (*run)(int argc, char **argv), int argc, char **argv);

/* Clears card data and keys in a way the compiler cannot drop. */
void wipe(void *data, std::size_t n);

} // namespace zel::tools

#endif
