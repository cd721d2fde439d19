/*
 * WallClockShift.cpp - clock_gettime with a shifted wall clock, for the
 * waits tests (see WallClockShift.h).
 */
#include "WallClockShift.h"

#include <atomic>
#include <ctime>
#include <dlfcn.h>

namespace zel::test {

namespace {

std::atomic<std::int64_t> shiftNs{0};
thread_local unsigned reads;

constexpr std::int64_t kNsPerS = 1000000000;

using ClockFn = int (*)(clockid_t, timespec *);

/* Built with a 64-bit time_t on a 32-bit system, the header maps
 * clock_gettime to __clock_gettime64: the definition below is that entry
 * point, and the next one must be of the same time model. */
ClockFn nextClock()
{
#ifdef __USE_TIME_BITS64
    static ClockFn next = reinterpret_cast<ClockFn>(dlsym(RTLD_NEXT, "__clock_gettime64"));
#else
    static ClockFn next = reinterpret_cast<ClockFn>(dlsym(RTLD_NEXT, "clock_gettime"));
#endif
    return next;
}

} // namespace

void shiftWallClock(std::int64_t ns)
{
    shiftNs.store(ns);
    reads = 0;
}

std::int64_t shiftTo(std::int64_t epochSeconds)
{
    timespec now{};
    nextClock()(CLOCK_REALTIME, &now);
    return (epochSeconds - static_cast<std::int64_t>(now.tv_sec)) * kNsPerS - now.tv_nsec;
}

unsigned wallClockReads() { return reads; }

} // namespace zel::test

extern "C" int clock_gettime(clockid_t clock, timespec *t) noexcept
{
    int rc = zel::test::nextClock()(clock, t);
    if (rc != 0 || (clock != CLOCK_REALTIME && clock != CLOCK_REALTIME_COARSE))
        return rc;
    zel::test::reads++;
    std::int64_t ns = static_cast<std::int64_t>(t->tv_sec) * zel::test::kNsPerS + t->tv_nsec +
                      zel::test::shiftNs.load();
    t->tv_sec = static_cast<time_t>(ns / zel::test::kNsPerS);
    t->tv_nsec = static_cast<long>(ns % zel::test::kNsPerS);
    return 0;
}
