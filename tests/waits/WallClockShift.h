/*
 * WallClockShift.h - moves this process's reading of the wall clock.
 *
 * The test executable defines clock_gettime itself (WallClockShift.cpp),
 * so the libraries' calls land there: CLOCK_REALTIME and its coarse form
 * read the kernel's clock plus the shift, every other clock is passed
 * through. The kernel's own timed waits still count on the kernel's wall
 * clock, so a library that hands the kernel a wall-clock deadline it
 * computed from its reading waits too long or too short by the shift,
 * exactly as after a step of the clock between the reading and the wait.
 */
#ifndef ZEL_TEST_WALLCLOCKSHIFT_H
#define ZEL_TEST_WALLCLOCKSHIFT_H

#include <cstdint>

namespace zel::test {

/* From now on CLOCK_REALTIME reads @p ns later (earlier when negative). */
void shiftWallClock(std::int64_t ns);

/* The shift that makes CLOCK_REALTIME read @p epochSeconds now. */
std::int64_t shiftTo(std::int64_t epochSeconds);

/* Reads of CLOCK_REALTIME by the calling thread since it last called
 * shiftWallClock. */
unsigned wallClockReads();

} // namespace zel::test

#endif /* ZEL_TEST_WALLCLOCKSHIFT_H */
