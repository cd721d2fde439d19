/*
 * Control.h - the control channel of a simulator: a small line language
 * through which a person, a test or a script plays the user and the cards.
 *
 * A line is a command word and its arguments, split at blanks; an argument
 * with blanks is written in double quotes. Lines starting with '#' are
 * comments. Each command is answered with zero or more lines of output and
 * a final line "ok [text]" or "error: text".
 *
 * Lines come from any of:
 *   a Unix stream socket (--control PATH), up to kMaxConnections at once,
 *   each line at most kMaxLine bytes; a line that cannot be split ends its
 *   connection;
 *   standard input (--stdin), answers on standard output;
 *   a script file (--script FILE), run once from the start, in which
 *   "sleep" and the simulator's "wait" commands pace the input.
 *
 * Commands every simulator knows: sleep DURATION, help, quit. The rest are
 * the simulator's own (its CommandTable).
 */
#ifndef ZEL_SIM_CONTROL_H
#define ZEL_SIM_CONTROL_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ToolSupport.h"

namespace zel::sim {

using Words = std::vector<std::string>;

struct ControlResult {
    bool ok = true;
    std::string text; /* may hold several lines */

    static ControlResult success(std::string text = {}) { return {true, std::move(text)}; }
    static ControlResult failure(std::string text) { return {false, std::move(text)}; }
};

struct ControlCommand {
    const char *name;
    const char *usage;  /* arguments, for help */
    const char *summary;
    std::function<ControlResult(const Words &args)> run;
    /* Its arguments are never logged (card data). */
    bool secret = false;
};

using CommandTable = std::vector<ControlCommand>;

/* Splits a line into words; false (with a reason) for an open quote or
 * a control character other than a tab or a carriage return. */
bool splitWords(const std::string &line, Words &words, std::string &why);

/* Parses "250", "250ms", "1.5s" into milliseconds. */
bool parseDuration(const std::string &text, long &milliseconds);
/* Numbers on a control line are read as on a command line. */
using tools::parseNumber;

class ControlChannel {
public:
    explicit ControlChannel(CommandTable table);

    /* Runs one line and returns the answer lines, the last "ok..." or
     * "error: ...". @p readable, when given, is false for a line that
     * cannot be split (an open quote, a control character): a connection
     * ends after it. */
    std::vector<std::string> execute(const std::string &line, bool *readable = nullptr);

    /* Listens on a Unix socket at @p path (a stale socket file is replaced;
     * a live one is refused). False with a reason on failure. */
    bool listen(const std::string &path, std::string &why);
    /* Reads commands from standard input on a thread of its own. */
    void serveStdin();
    /* Runs a script file on a thread of its own. False if it cannot be read. */
    bool runScript(const std::string &path, std::string &why);

    /* Starts the sources a simulator's options asked for (NULL: not asked). */
    bool start(const char *socketPath, bool fromStdin, const char *scriptPath, std::string &why);

    /* The help text: one line per command. */
    std::string help() const;

    /* A connection's thread and buffer are bounded: a line that grows past
     * kMaxLine without a newline ends its connection, and a connection
     * beyond kMaxConnections open ones is refused. */
    static constexpr size_t kMaxLine = 65536;
    static constexpr int kMaxConnections = 16;

private:
    void serveConnection(int fd);
    CommandTable commands;
    std::atomic<int> connections{0};
};

} // namespace zel::sim

#endif
