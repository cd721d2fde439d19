/*
 * Queues.h - small facts about POSIX queues that tests check.
 *
 * /dev/mqueue need not be mounted, so a queue is known by opening it by
 * name. The name builders give the names the libraries derive, so a test
 * can tell whether a client queue was left behind.
 */
#ifndef ZEL_TEST_QUEUES_H
#define ZEL_TEST_QUEUES_H

#include <chrono>
#include <ctime>
#include <string>
#include <sys/types.h>

namespace zel::test {

/* True when a queue of this name exists. */
bool queueExists(const std::string &name);

/* Removes the queue if it exists; true when it did. */
bool removeQueue(const std::string &name);

/* Lifts this process's RLIMIT_MSGQUEUE, as the libraries do: the limit
 * counts the bytes of every queue of the user, and parallel tests make
 * many. */
void raiseQueueLimit();

/* The CLOCK_REALTIME moment @p wait from now, as mq_timedsend and
 * mq_timedreceive take it. */
timespec deadlineAfter(std::chrono::milliseconds wait);

/* "/uiQ%8.8x%x" and "/PICCQ%x%x", written out rather than taken from the
 * wire headers: a client name that changes there fails the tests that
 * look for it. */
std::string uiClientQueueName(pid_t pid, unsigned number);
std::string piccClientQueueName(pid_t pid, unsigned number);

} // namespace zel::test

#endif /* ZEL_TEST_QUEUES_H */
