# Manual pages: docs/man/NAME.SECTION.scd, turned into roff by scdoc at
# build time (target `man`, part of the default build) and installed under
# share/man/manSECTION. scdoc is one small C program with no dependencies
# of its own, and its source reads like the page it makes.
#
# A section-1 page is built only where its program is. Each page goes with
# the installation component of what it describes:
# the simulators' and the samples' with "simulators", a library's with that library, the
# tools' with "tools".
include(GNUInstallDirs)

find_program(ZEL_SCDOC scdoc)
if(NOT ZEL_SCDOC)
  message(STATUS "No manual pages: scdoc is not installed (apt-get install scdoc)")
  return()
endif()

file(GLOB zelManSources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.scd)
list(SORT zelManSources)
set(zelManPages)
foreach(source IN LISTS zelManSources)
  get_filename_component(page ${source} NAME_WLE)        # zel-trace.1
  string(REGEX MATCH "[^.]+$" section ${page})           # 1
  string(REGEX REPLACE "\\.[^.]+$" "" name ${page})      # zel-trace
  # A program's page comes with the program: the cross build has no
  # simulators, and a page is never installed for a program that is not.
  if(section STREQUAL "1" AND NOT TARGET ${name})
    continue()
  endif()
  set(output ${PROJECT_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${output}
    COMMAND ${ZEL_SCDOC} < ${source} > ${output}
    DEPENDS ${source}
    COMMENT "scdoc: ${page}"
    VERBATIM)
  list(APPEND zelManPages ${output})

  if(name MATCHES "^zel-(uisim|piccsim|piccd-pcsc|simctl|terminal|sale|topup)$")
    set(component simulators)
  elseif(name MATCHES "^zel_(ui|picc)$")
    set(component ${CMAKE_MATCH_1})
  else()
    set(component tools)
  endif()
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
add_custom_target(man ALL DEPENDS ${zelManPages})
