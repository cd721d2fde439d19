# The command-line tools against the simulators: zel-picc, zel-ui and
# zel-trace (a whole sale traced), --version of every program, and the
# manual pages of what is installed. A cross build runs the tools and the
# sale under its emulator against the host's simulators; the versions and
# the pages are checked in the host build.

if(NOT TARGET zel-picc)
  return()
endif()
# zel-picc against fake daemons: stopped by SIGINT and SIGTERM while one
# never answers, info from one that knows only some commands. It needs no
# simulator.
zel_add_test(tools_picc_fake_daemon_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools/picc_fake_daemon_test.cpp
  DAEMON picc)
target_compile_definitions(tools_picc_fake_daemon_test PRIVATE
  ZEL_PICC_TOOL="$<TARGET_FILE:zel-picc>" ZEL_EMULATOR="${zelTestEmulator}")
add_dependencies(tools_picc_fake_daemon_test zel-picc)
set_tests_properties(tools_picc_fake_daemon_test PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# A cross build's own simulators do not run beside qemu-arm (see
# integration.cmake).
if(TARGET zel-uisim AND NOT CMAKE_CROSSCOMPILING)
  set(zelToolsSimDir $<TARGET_FILE_DIR:zel-uisim>)
elseif(EXISTS ${ZEL_SIM_DIR}/zel-uisim AND EXISTS ${ZEL_SIM_DIR}/zel-simctl)
  set(zelToolsSimDir ${ZEL_SIM_DIR})
else()
  message(STATUS "Tool tests skipped: no simulators (build them on the host, or set ZEL_SIM_DIR)")
  return()
endif()

set(zelToolsTests ${CMAKE_CURRENT_LIST_DIR}/tools)
set(zelToolsDir $<TARGET_FILE_DIR:zel-picc>)
set(zelToolsCards ${PROJECT_SOURCE_DIR}/examples/cards/desk-cards.json)
# A sanitized build's programs run beside uninstrumented ones, and the
# trace shim is preloaded ahead of the sanitizer's runtime.
set(zelToolsEnv "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0")
set(zelToolsEmulator)
if(CMAKE_CROSSCOMPILING)
  set(zelToolsEmulator ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

add_test(NAME tools_picc
  COMMAND bash ${zelToolsTests}/picc_tool_test.sh ${zelToolsDir} ${zelToolsSimDir} ${zelToolsCards}
    ${zelToolsEmulator})
set_tests_properties(tools_picc PROPERTIES RESOURCE_LOCK zel_queue_piccdCmdQ TIMEOUT 300
  ENVIRONMENT "${zelToolsEnv}")

add_test(NAME tools_ui
  COMMAND bash ${zelToolsTests}/ui_tool_test.sh ${zelToolsDir} ${zelToolsSimDir} ${zelToolsEmulator})
set_tests_properties(tools_ui PROPERTIES RESOURCE_LOCK "zel_queue_UIEventQ;zel_queue_uidCmdQ"
  TIMEOUT 300 ENVIRONMENT "${zelToolsEnv}")

add_test(NAME tools_trace_sale
  COMMAND bash ${zelToolsTests}/trace_sale_test.sh ${zelToolsDir} ${zelToolsSimDir}
    $<TARGET_FILE_DIR:zel-sale> ${zelToolsCards} ${zelToolsEmulator})
set_tests_properties(tools_trace_sale PROPERTIES
  RESOURCE_LOCK "zel_queue_UIEventQ;zel_queue_piccdCmdQ;zel_queue_uidCmdQ" TIMEOUT 300
  ENVIRONMENT "${zelToolsEnv}")

add_executable(zel_trace_probe ${zelToolsTests}/trace_probe.cpp)
target_include_directories(zel_trace_probe PRIVATE ${PROJECT_SOURCE_DIR}/inc)
target_link_libraries(zel_trace_probe PRIVATE zel_ui_wire Threads::Threads)
add_test(NAME tools_trace_probe
  COMMAND bash ${zelToolsTests}/trace_probe_test.sh ${zelToolsDir} $<TARGET_FILE:zel_trace_probe>
    ${zelToolsEmulator})
set_tests_properties(tools_trace_probe PROPERTIES RESOURCE_LOCK zel_queue_uidCmdQ TIMEOUT 120
  ENVIRONMENT "${zelToolsEnv}")

if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME tools_version
    COMMAND bash ${zelToolsTests}/version_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(tools_version PROPERTIES TIMEOUT 120 ENVIRONMENT "${zelToolsEnv}")
endif()

add_test(NAME tools_trace_hostile
  COMMAND python3 ${zelToolsTests}/trace_hostile_test.py ${zelToolsDir} $<TARGET_FILE:zel_trace_probe>
    ${zelToolsEmulator})
set_tests_properties(tools_trace_hostile PROPERTIES RESOURCE_LOCK zel_queue_uidCmdQ TIMEOUT 240
  ENVIRONMENT "${zelToolsEnv}")

if(TARGET man AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME tools_man_pages COMMAND bash ${zelToolsTests}/man_pages_test.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(tools_man_pages PROPERTIES TIMEOUT 120)
endif()
