# Performance evidence that runs as a test: no operation of either library
# allocates once its client exists. The executable counts allocations
# itself (perf/AllocationCounter.cpp) and brings an event library that
# allocates nothing (perf/QuietEvents.cpp), so it links neither zel_cevent
# nor the event double.
zel_add_test(perf_alloc_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/perf/alloc_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/perf/AllocationCounter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/perf/QuietEvents.cpp
  LIBS zel_ui zel_picc
  DAEMON both)
