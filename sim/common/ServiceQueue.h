/*
 * ServiceQueue.h - the queues a simulated daemon owns, and the replies it
 * sends to its clients' queues.
 *
 * A daemon creates its queues exclusively: a queue that already exists
 * belongs to another daemon (or to one that died without cleaning up), and
 * taking it over would steal that daemon's commands. Before it creates a
 * queue, a simulator takes the queue's lock file (QueueLock.h) and holds it
 * for as long as it runs, so a second simulator, zel-mqclean and the test
 * command's sweep know the queue's owner is alive. Every queue created
 * here is registered for removal when the program stops (see Lifecycle.h).
 */
#ifndef ZEL_SIM_SERVICEQUEUE_H
#define ZEL_SIM_SERVICEQUEUE_H

#include <cstddef>
#include <functional>
#include <mqueue.h>
#include <string>
#include <vector>

#include "QueueLock.h"

namespace zel::sim {

/* How many messages of what size a daemon queue holds. Every queue of a
 * user takes maxMessages * (messageSize + the kernel's bookkeeping of a
 * message) from the user's one budget on the machine (RLIMIT_MSGQUEUE), in
 * every IPC namespace, so the simulators' queues are as small as serves:
 * many simulated terminals of one user run at once. */
struct QueueShape {
    long maxMessages;
    long messageSize;
};

/* A command queue holds one command of each client that sends at once:
 * a client has at most one command on its way (its exchange is locked),
 * and one that finds the queue full waits for room. Four serve an
 * application with its tools; the message size leaves room above the
 * command (UI 4068 bytes, PICC 548), so that an over-long command arrives
 * and is reported instead of being refused by the queue. */
inline constexpr QueueShape kUiCommandQueue{4, 4096};
inline constexpr QueueShape kPiccCommandQueue{4, 1024};
/* Posted events wait here for the daemon; a full queue drops the event,
 * so it keeps room for a burst of them. Its message is one UI_Event. */
inline constexpr long kUiEventQueueDepth = 10;

class ServiceQueue {
public:
    /* Takes the lock of @p name, then creates the queue with O_EXCL. With
     * @p force a queue left by an owner that is gone is removed first; a
     * live owner's never is. On failure returns an invalid queue and puts
     * the reason, in words a user can act on, into @p why. */
    static ServiceQueue create(const char *name, long maxMessages, long messageSize, bool force,
                               std::string &why);

    bool valid() const { return descriptor != (mqd_t)-1; }
    long messageSize() const { return size; }
    const std::string &name() const { return queueName; }

    /* Blocks for the next message; interrupted calls are repeated.
     * Returns its length, or -1 when the queue can no longer be read. */
    ssize_t receive(std::vector<char> &buffer);
    /* Hands every message to @p handle, in order, until the queue can no
     * longer be read (which is logged). */
    void serve(const std::function<void(const char *message, std::size_t length)> &handle);

private:
    mqd_t descriptor = (mqd_t)-1;
    long size = 0;
    std::string queueName;
    zel::common::QueueLock ownership;
};

/* The write side of one client queue, opened by name for one answer (and
 * the stream that may follow it). A client drains its queue before each
 * command, so a full queue at the answer is a client that does not read
 * or a name that is not its own: it costs the daemon at most the bound
 * of each message, counted on the monotonic clock, never the other
 * clients' commands. */
class ReplyChannel {
public:
    /* An answer waits kAnswerBoundMs for room; a stream that a client reads
     * as it comes, on a thread of its own, may give it longer. */
    static constexpr long kAnswerBoundMs = 100;
    static constexpr long kStreamBoundMs = 1000;

    explicit ReplyChannel(const std::string &clientQueue);
    ~ReplyChannel();
    ReplyChannel(const ReplyChannel &) = delete;
    ReplyChannel &operator=(const ReplyChannel &) = delete;

    bool open() const { return descriptor != (mqd_t)-1; }
    const std::string &error() const { return why; }
    bool send(const void *message, std::size_t length, long boundMs = kAnswerBoundMs, unsigned priority = 1);
    /* The client queue's message size: the largest message it takes. */
    long messageSize() const;

private:
    mqd_t descriptor = (mqd_t)-1;
    std::string name;
    std::string why;
};

/* How a client library names its queues: the prefix, then at least
 * minDigits lowercase hexadecimal digits (process id and client counter)
 * and nothing else. */
struct ClientQueueForm {
    const char *prefix;
    std::size_t minDigits;
};

/* The reply address of a command: the text of a fixed-width field up to
 * its first 0. Empty when the field has no terminator or is not a name of
 * the client queues' @p form: a daemon answers its clients, never its own
 * queue, another daemon's or any other queue a local user might name. */
std::string replyAddress(const char *field, std::size_t width, const ClientQueueForm &form);

} // namespace zel::sim

#endif
