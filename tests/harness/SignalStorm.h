/*
 * SignalStorm.h - SIGUSR1 sent again and again to the threads under test.
 *
 * The handler is installed without SA_RESTART, so every blocked queue call
 * a signal lands in returns EINTR and the library must take it up again.
 * The storm sends to its targets in turn, one signal per gap, from a
 * thread of its own, until it is stopped. The previous handler comes back
 * only when the storm is destroyed, so a signal still on its way when
 * stop() returns is taken, not fatal. One storm at a time: the handler is
 * the process's.
 *
 *     SignalStorm storm({pthread_self()}, std::chrono::milliseconds(2));
 *     ... a call that blocks ...
 *     storm.stop();
 *     EXPECT_GT(storm.taken(), 0u);
 */
#ifndef ZEL_TEST_SIGNALSTORM_H
#define ZEL_TEST_SIGNALSTORM_H

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <pthread.h>
#include <thread>
#include <vector>

namespace zel::test {

class SignalStorm {
public:
    SignalStorm(std::vector<pthread_t> targets, std::chrono::nanoseconds gap);
    ~SignalStorm();
    SignalStorm(const SignalStorm &) = delete;
    SignalStorm &operator=(const SignalStorm &) = delete;

    /* Ends the storm: once it returns no further signal is sent, so the
     * targets may be joined. */
    void stop();

    std::uint64_t sent() const { return sent_.load(); }
    /* The signals the handler took since the storm began. */
    std::uint64_t taken() const;

private:
    void pump();

    std::vector<pthread_t> targets_;
    std::chrono::nanoseconds gap_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> sent_{0};
    struct sigaction previous_ {};
    std::thread pump_;
};

} // namespace zel::test

#endif
