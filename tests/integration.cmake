# Integration tests: the libraries, the samples and the package against the
# simulated daemons.
#
# A cross build runs its test executables under qemu against the host's
# simulators when it finds them (ZEL_SIM_DIR, by default build/host/sim of
# the test command): its own simulators are programs for the terminal,
# which qemu-arm does not start from a test (the ARMv7 kernel stage puts
# them at the host simulators' paths). The wire records are the same
# bytes on both.
# The samples' command lines need no daemon.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME integration_sample_options
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/integration/sample_options_test.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(integration_sample_options PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0")
endif()

# The API reference: a page for every name, each rendering cleanly (read
# by the host's man: the pages are the same on both architectures).
if(TARGET reference-man AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME reference_pages
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/integration/reference_test.sh
            ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
endif()

set(ZEL_SIM_DIR "${PROJECT_SOURCE_DIR}/build/host/sim" CACHE PATH
  "Where a cross build finds host-built simulators for its integration tests")

if(TARGET zel-uisim AND NOT CMAKE_CROSSCOMPILING)
  set(zelUiSim $<TARGET_FILE:zel-uisim>)
  set(zelPiccSim $<TARGET_FILE:zel-piccsim>)
elseif(EXISTS ${ZEL_SIM_DIR}/zel-uisim AND EXISTS ${ZEL_SIM_DIR}/zel-piccsim)
  set(zelUiSim ${ZEL_SIM_DIR}/zel-uisim)
  set(zelPiccSim ${ZEL_SIM_DIR}/zel-piccsim)
else()
  message(STATUS "Integration tests skipped: no simulators (build them on the host, or set ZEL_SIM_DIR)")
  return()
endif()

set(zelIntegration ${CMAKE_CURRENT_LIST_DIR}/integration)
function(zel_integration_test name)
  zel_add_test(${name} ${ARGN})
  target_sources(${name} PRIVATE ${zelIntegration}/Simulator.cpp)
  target_include_directories(${name} PRIVATE ${zelIntegration})
  target_compile_definitions(${name} PRIVATE
    ZEL_UISIM="${zelUiSim}" ZEL_PICCSIM="${zelPiccSim}"
    ZEL_CARD_FILE="${PROJECT_SOURCE_DIR}/examples/cards/desk-cards.json")
endfunction()

zel_integration_test(integration_ui_sim SOURCES ${zelIntegration}/ui_sim_test.cpp
  LIBS zel_ui DAEMON ui)
zel_integration_test(integration_picc_sim SOURCES ${zelIntegration}/picc_sim_test.cpp
  LIBS zel_picc zel_cevent DAEMON picc)
zel_integration_test(integration_sim_lifecycle SOURCES ${zelIntegration}/lifecycle_test.cpp
  DAEMON both)
target_compile_definitions(integration_sim_lifecycle PRIVATE
  ZEL_MQCLEAN="$<TARGET_FILE:zel-mqclean>" ZEL_EMULATOR="${zelTestEmulator}")
target_link_libraries(integration_sim_lifecycle PRIVATE zel_queue_lock)
add_dependencies(integration_sim_lifecycle zel-mqclean)

# The samples and the installed package are host programs; a cross build
# has no way to run them beside the simulators.
if(CMAKE_CROSSCOMPILING OR NOT TARGET zel-uisim)
  return()
endif()
set(zelAllQueues zel_queue_uidCmdQ zel_queue_UIEventQ zel_queue_piccdCmdQ)
# A sanitized build's programs are run beside uninstrumented ones.
set(zelSanitizerEnv "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0")

add_test(NAME integration_samples
  COMMAND bash ${zelIntegration}/samples_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
set_tests_properties(integration_samples PROPERTIES
  RESOURCE_LOCK "${zelAllQueues}" TIMEOUT 300 ENVIRONMENT "${zelSanitizerEnv}")

add_test(NAME integration_package
  COMMAND bash ${zelIntegration}/package_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
set_tests_properties(integration_package PROPERTIES
  RESOURCE_LOCK "${zelAllQueues}" TIMEOUT 600 ENVIRONMENT "${zelSanitizerEnv}")
