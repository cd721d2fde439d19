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

#include <cstdint>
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

/* A queue of a client that speaks to a daemon without a library: made
 * afresh (an old one of the name goes first), removed at the end. */
class RawQueue {
public:
    RawQueue(std::string name, long depth, long messageSize);
    ~RawQueue();
    RawQueue(const RawQueue &) = delete;
    RawQueue &operator=(const RawQueue &) = delete;

    const std::string &name() const { return queueName; }
    /* Fills the queue to its depth, as a client that never reads. */
    void fill();
    /* The next message within @p milliseconds; empty when none came. */
    std::vector<char> receive(long milliseconds);

private:
    std::string queueName;
    long size;
    int descriptor;
};

/* Puts a command of @p length bytes on @p daemonQueue: @p code, then the
 * reply address @p replyTo (as the command records place it, after the
 * code), zeros after. */
void sendRaw(const char *daemonQueue, std::int32_t code, const std::string &replyTo, std::size_t length);

/* How often @p part occurs in @p text (a log, say). */
std::size_t occurrences(const std::string &text, const std::string &part);

/* Runs @p program to its end (at most 20 s) and returns how it ended. */
Finished runToEnd(const std::string &program, const std::vector<std::string> &args);

/* The same for a program of the build under test, run by @p emulator (the
 * emulator's path and its arguments separated by '|'; empty on the host). */
Finished runBuilt(const std::string &emulator, const std::string &program, std::vector<std::string> args);

/* A new empty directory under the system's temporary directory. */
std::string temporaryDirectory();

} // namespace zel::test

#endif
