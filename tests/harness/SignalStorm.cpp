/*
 * SignalStorm.cpp - the storm's pump and its handler.
 */
#include "SignalStorm.h"

#include <ctime>
#include <utility>

namespace zel::test {

namespace {

std::atomic<std::uint64_t> signalsTaken{0};

extern "C" void takeSignal(int) { signalsTaken++; }

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

SignalStorm::SignalStorm(std::vector<pthread_t> targets, std::chrono::nanoseconds gap)
    : targets_(std::move(targets)), gap_(gap)
{
    struct sigaction sa {};
    sa.sa_handler = takeSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; /* no SA_RESTART */
    sigaction(SIGUSR1, &sa, &previous_);
    signalsTaken = 0;
    pump_ = std::thread([this] { pump(); });
}

void SignalStorm::pump()
{
    /* A sleep is rounded up to the timer slack (50 us): shorter gaps are
     * spun on the monotonic clock. */
    constexpr std::chrono::microseconds kShortestSleep{1000};
    std::size_t next = 0;
    while (!stopping_.load()) {
        pthread_kill(targets_[next++ % targets_.size()], SIGUSR1);
        sent_++;
        if (gap_ >= kShortestSleep) {
            std::this_thread::sleep_for(gap_);
            continue;
        }
        std::int64_t until = monotonicNs() + gap_.count();
        while (monotonicNs() < until) {
        }
    }
}

void SignalStorm::stop()
{
    stopping_ = true;
    if (pump_.joinable())
        pump_.join();
}

SignalStorm::~SignalStorm()
{
    stop();
    sigaction(SIGUSR1, &previous_, nullptr);
}

std::uint64_t SignalStorm::taken() const { return signalsTaken.load(); }

} // namespace zel::test
