# Reliability evidence: every platform call failed in turn (faults/), and
# the libraries under signal storms and many threads (stress/).
#
# The fault tests link the fault-injection layer, which defines the
# platform functions in the executable itself. The PICC one takes the
# event library as a shared library (zel_platform), so that the layer's
# CEvent_* functions come first and forward to it.

set(zelFaults ${CMAKE_CURRENT_LIST_DIR}/faults)

zel_add_test(faults_ui_test
  SOURCES ${zelFaults}/FaultInjection.cpp ${zelFaults}/ui_faults_test.cpp
  LIBS zel_ui ${CMAKE_DL_LIBS}
  DAEMON ui)
target_include_directories(faults_ui_test PRIVATE ${zelFaults})
# The layer's malloc runs before the sanitizer runtime has mapped its
# shadow memory (the runtime's own start-up allocates), so the layer itself
# is built without instrumentation; everything it forwards to is checked.
set_source_files_properties(${zelFaults}/FaultInjection.cpp PROPERTIES
  COMPILE_OPTIONS "-fno-sanitize=all")

zel_add_test(faults_picc_test
  SOURCES ${zelFaults}/FaultInjection.cpp ${zelFaults}/picc_faults_test.cpp
  LIBS zel_picc zel_platform ${CMAKE_DL_LIBS}
  DAEMON picc)
target_include_directories(faults_picc_test PRIVATE ${zelFaults})
# Nothing in the executable refers to the event library by name (the
# layer reaches it through dlsym), so it must not be dropped as unneeded.
target_link_options(faults_picc_test PRIVATE "LINKER:--no-as-needed")

# Signal storm and many threads; ZEL_STRESS_EXCHANGES sets the count.
set(zelStress ${CMAKE_CURRENT_LIST_DIR}/stress)
zel_add_test(stress_test
  SOURCES ${zelStress}/EchoDaemon.cpp ${zelStress}/stress_test.cpp
  LIBS zel_ui zel_picc zel_cevent
  DAEMON both)
target_include_directories(stress_test PRIVATE ${zelStress})
