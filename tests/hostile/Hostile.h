/*
 * Hostile.h - what the hostile-daemon tests of both libraries share: a
 * call run on a thread of its own (so the test can restart the daemon or
 * cancel the thread while the call waits), a clock, and a child process.
 */
#ifndef ZEL_TEST_HOSTILE_H
#define ZEL_TEST_HOSTILE_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <mqueue.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "BaseTypes.h"

namespace zel::test {

using Clock = std::chrono::steady_clock;

inline long msSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

/* One library call on a POSIX thread of its own: a plain pthread, so
 * that pthread_cancel meets nothing but the library's frames. */
class BlockedCall {
public:
    explicit BlockedCall(std::function<Status()> call) : fn(std::move(call))
    {
        pthread_create(&thread, nullptr, run, this);
    }
    ~BlockedCall()
    {
        if (!joined)
            join();
    }
    BlockedCall(const BlockedCall &) = delete;
    BlockedCall &operator=(const BlockedCall &) = delete;

    /* Waits for the call; its status, and when it returned. A call that
     * is still blocked after kPatience seconds is the fault under test:
     * the program stops with a message rather than hang until ctest's
     * time-out (the blocked thread uses the test's objects). */
    Status join()
    {
        /* On the monotonic clock (a step of the wall clock, a terminal
         * setting its time, must neither fire the watchdog nor hold it),
         * and through a condition variable rather than a timed join,
         * which ThreadSanitizer does not take for one. A cancelled call
         * is joined at once: ThreadSanitizer loses track of the locks of
         * a thread that the cancellation unwound, except at a join. */
        if (!cancelling) {
            std::unique_lock<std::mutex> guard(lock);
            if (!changed.wait_for(guard, std::chrono::seconds(kPatience), [&] { return ended; })) {
                fprintf(stderr, "the call is still blocked after %d s\n", kPatience);
                abort();
            }
        }
        pthread_join(thread, nullptr);
        joined = true;
        return status;
    }
    void cancel()
    {
        cancelling = true;
        pthread_cancel(thread);
    }
    bool cancelled() const { return !finished; }
    Clock::time_point returnedAt() const { return end; }

private:
    static constexpr int kPatience = 10;

    /* Marks the thread's end, also when it is cancelled (the unwinding
     * runs the destructor). */
    struct Ending {
        BlockedCall *call;
        ~Ending()
        {
            std::lock_guard<std::mutex> guard(call->lock);
            call->ended = true;
            call->changed.notify_all();
        }
    };

    static void *run(void *self)
    {
        auto *c = static_cast<BlockedCall *>(self);
        Ending ending{c};
        Status s = c->fn();
        c->status = s;
        c->end = Clock::now();
        c->finished = true;
        return nullptr;
    }

    std::function<Status()> fn;
    pthread_t thread{};
    Status status = 0xffffffffu;
    Clock::time_point end{};
    bool finished = false;
    bool joined = false;
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    bool cancelling = false;
};

/* Queues under @p names, as a process that died without removing its
 * client queues leaves them; false when one could not be made. */
inline bool leaveStaleQueues(const std::vector<std::string> &names)
{
    for (const auto &name : names) {
        mq_attr attr{};
        attr.mq_maxmsg = 1;
        attr.mq_msgsize = 16;
        mqd_t q = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
        if (q == (mqd_t)-1)
            return false;
        mq_close(q);
    }
    return true;
}

/* Waits (at most two seconds) until @p queue holds a message: the extra
 * message of a hostile daemon has arrived. An extra message that arrives
 * only after the client's next command went out cannot be told from that
 * command's answer (the wire carries no sequence number), so the tests
 * let it arrive first. */
inline bool waitForMessage(const std::string &queue)
{
    mqd_t q = mq_open(queue.c_str(), O_RDONLY | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return false;
    bool arrived = false;
    for (int i = 0; i < 200 && !arrived; i++) {
        mq_attr attr{};
        arrived = mq_getattr(q, &attr) == 0 && attr.mq_curmsgs > 0;
        if (!arrived)
            usleep(10 * 1000);
    }
    mq_close(q);
    return arrived;
}

/* Runs @p body in a child process; its exit status (0 when every check
 * of the body held, else the number of the first that failed). The body
 * must not use the test framework: the child has none of its threads. */
inline int inChild(const std::function<int()> &body)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace zel::test

#endif /* ZEL_TEST_HOSTILE_H */
