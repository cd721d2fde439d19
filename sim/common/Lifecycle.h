/*
 * Lifecycle.h - how a simulator stops.
 *
 * SIGINT and SIGTERM are taken by one thread (the others block them); on
 * either, the program runs its stop hooks (a last screen picture, say),
 * removes every queue it created and then the queue's lock file, and exits
 * with status 0. A daemon that is killed harder leaves its queues and lock
 * files behind, and the next start says so.
 */
#ifndef ZEL_SIM_LIFECYCLE_H
#define ZEL_SIM_LIFECYCLE_H

#include <functional>
#include <string>

namespace zel::sim {

/* Call first in main, before any thread starts, so that every thread
 * inherits the blocked signals. Starts the thread that waits for them. */
void startSignalThread();

/* Remembers a queue to remove when the program stops, and the lock file
 * (held until then) to remove after it. */
void removeAtExit(const std::string &queueName, const std::string &lockFile);

/* Runs before the queues are removed, in the order added. */
void onStop(std::function<void()> hook);

/* Runs the stop hooks, removes the queues, exits with @p status. Safe to
 * call from any thread, once; a second caller waits for the first. */
[[noreturn]] void stopProgram(int status);

} // namespace zel::sim

#endif
