# Manual pages: docs/man/NAME.SECTION.scd, turned into roff by scdoc at
# build time (target `man`, part of the default build) and installed under
# share/man/manSECTION. scdoc is one small C program with no dependencies
# of its own, and its source reads like the page it makes.
#
# A page is built only where what it describes is: a section-1 page with
# its program, zel-cards(5) with the card simulator (the cross build has no
# simulators, and a page is never installed for a part that is not). Each
# page goes with the installation component of what it describes: the
# simulators' and the card file's with "simulators", the samples' with
# "examples", a library's with that library, the tools' with "tools".
include(GNUInstallDirs)

find_program(ZEL_SCDOC scdoc)
if(NOT ZEL_SCDOC)
  zel_optional_part_missing("the manual pages" "scdoc (apt-get install scdoc)")
  return()
endif()

file(GLOB zelManSources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.scd)
list(SORT zelManSources)
set(zelManPages)
foreach(source IN LISTS zelManSources)
  get_filename_component(page ${source} NAME_WLE)        # zel-trace.1
  string(REGEX MATCH "[^.]+$" section ${page})           # 1
  string(REGEX REPLACE "\\.[^.]+$" "" name ${page})      # zel-trace
  if(section STREQUAL "1" AND NOT TARGET ${name})
    continue()
  endif()
  if(name STREQUAL "zel-cards" AND NOT TARGET zel-piccsim)
    continue()
  endif()
  set(output ${PROJECT_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${output}
    COMMAND ${ZEL_SCDOC} < ${source} > ${output}
    DEPENDS ${source}
    COMMENT "scdoc: ${page}"
    VERBATIM)
  list(APPEND zelManPages ${output})

  if(name MATCHES "^zel-(uisim|piccsim|piccd-pcsc|simctl|terminal|cards)$")
    set(component simulators)
  elseif(name MATCHES "^zel-(sale|topup)$")
    set(component examples)
  elseif(name MATCHES "^zel_(ui|picc)$")
    set(component ${CMAKE_MATCH_1})
  else()
    set(component tools)
  endif()
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
add_custom_target(man ALL DEPENDS ${zelManPages})
