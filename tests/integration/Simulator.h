/*
 * Simulator.h - a simulated daemon run by a test as a child process.
 *
 * It is started with a control socket in a directory of its own and is
 * ready once it answers there (its queues exist by then). The test plays
 * the user through control(); when the Simulator is destroyed the daemon
 * gets SIGTERM, and stop() tells how it ended.
 *
 *     Simulator ui(ZEL_UISIM, {"--timeout-unit", "100"});
 *     ui.control("press Pay");
 */
#ifndef ZEL_TEST_SIMULATOR_H
#define ZEL_TEST_SIMULATOR_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace zel::test {

struct Finished {
    int exitStatus;   /* -1 when it did not exit by itself */
    int signal;       /* the signal that ended it, or 0 */
    std::string log;  /* its standard error */
};

class Simulator {
public:
    /* Starts @p program with @p args, "--force" (stale queues of an
     * earlier failed run go) and its control socket; fails the test if it
     * does not answer within 10 s. */
    Simulator(const std::string &program, std::vector<std::string> args);
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    /* Sends one control line; returns the answer lines joined with '\n',
     * the last one "ok..." or "error: ...". */
    std::string control(const std::string &line);
    /* Sends @p signal and waits for the end. */
    Finished stop(int signal);
    std::string log() const;
    const std::string &directory() const { return dir; }
    bool running() const { return pid > 0; }
    pid_t processId() const { return pid; }

private:
    pid_t pid = -1;
    std::string dir;
    std::string socketPath;
    std::string logPath;
};

/* Runs @p program to its end (at most 20 s) and returns how it ended. */
Finished runToEnd(const std::string &program, const std::vector<std::string> &args);

/* The same for a program of the build under test, run by @p emulator (the
 * emulator's path and its arguments separated by '|'; empty on the host). */
Finished runBuilt(const std::string &emulator, const std::string &program, std::vector<std::string> args);

/* A new empty directory under the system's temporary directory. */
std::string temporaryDirectory();

} // namespace zel::test

#endif
