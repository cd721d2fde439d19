/*
 * AllocationCounter.h - counts the heap allocations the calling thread
 * makes while a counter is alive.
 *
 *     AllocationCounter count;
 *     UI_DisplayClear(ui);
 *     EXPECT_EQ(count.allocations(), 0u);
 *
 * Only the thread that made the counter is counted: the fake daemon's
 * thread allocates as it likes, and neither library starts a thread, so
 * every allocation a library makes during a call is made on the caller's.
 * How the allocations are seen depends on the build (AllocationCounter.cpp):
 * malloc and its relatives replaced in the test executable, or, under
 * AddressSanitizer, which owns malloc, its allocation hook.
 */
#ifndef ZEL_TEST_ALLOCATIONCOUNTER_H
#define ZEL_TEST_ALLOCATIONCOUNTER_H

#include <cstddef>

namespace zel::test {

class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter &) = delete;
    AllocationCounter &operator=(const AllocationCounter &) = delete;

    /* Allocations so far: malloc, calloc, realloc, the aligned ones and
     * whatever is built on them (operator new, strdup, open_memstream). */
    std::size_t allocations() const;
    /* Stops counting; allocations() keeps its value. */
    void stop();
};

/* True when this build sees allocations at all (a check of the counter). */
bool allocationsAreCounted();

} // namespace zel::test

#endif /* ZEL_TEST_ALLOCATIONCOUNTER_H */
