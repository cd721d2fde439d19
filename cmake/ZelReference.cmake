# The API reference, from the doc comments of the public headers, the one
# source: an HTML reference (BUILD/reference/html, installed under
# share/doc/zel/html, component "doc") and a section-3 manual page for
# every exported function and variable, record and set of constants, with
# a page that points to its set's for each constant
# (docs/reference/man3.py reads Doxygen's XML; installed with the
# library's component). Part of the default build. Doxygen warns of every
# name, parameter and return value left undocumented; the test command's
# builds (warnings as errors) fail on any warning.
include(GNUInstallDirs)

find_package(Doxygen QUIET)
find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT DOXYGEN_FOUND)
  zel_optional_part_missing("the API reference" "Doxygen (apt-get install doxygen)")
  return()
endif()
if(NOT Python3_Interpreter_FOUND)
  zel_optional_part_missing("the API reference" "python3")
  return()
endif()

set(zelRefHeaders
  ${PROJECT_SOURCE_DIR}/inc/BaseTypes.h
  ${PROJECT_SOURCE_DIR}/inc/UI.h
  ${PROJECT_SOURCE_DIR}/inc/LCDLib.h
  ${PROJECT_SOURCE_DIR}/inc/PICC.h)
set(zelRefDir ${PROJECT_BINARY_DIR}/reference)

set(DOXYGEN_PROJECT_NAME "zel client libraries")
set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
set(DOXYGEN_OUTPUT_DIRECTORY ${zelRefDir})
set(DOXYGEN_STRIP_FROM_PATH ${PROJECT_SOURCE_DIR}/inc)
set(DOXYGEN_GENERATE_LATEX NO)
set(DOXYGEN_GENERATE_XML YES)
set(DOXYGEN_XML_PROGRAMLISTING NO)
set(DOXYGEN_OPTIMIZE_OUTPUT_FOR_C YES)
set(DOXYGEN_JAVADOC_AUTOBRIEF YES)
set(DOXYGEN_EXTRACT_ALL NO)
set(DOXYGEN_WARN_IF_UNDOCUMENTED YES)
set(DOXYGEN_WARN_IF_INCOMPLETE_DOC YES)
set(DOXYGEN_WARN_NO_PARAMDOC YES)
if(CMAKE_COMPILE_WARNING_AS_ERROR)
  set(DOXYGEN_WARN_AS_ERROR FAIL_ON_WARNINGS)
endif()
set(DOXYGEN_QUIET YES)
set(DOXYGEN_HAVE_DOT NO)
# A reference to read offline: no search box, no tree of frames, menus of
# plain HTML (no jQuery plugins), no date
# in the pages, so that two builds of one tree give the same files.
set(DOXYGEN_SEARCHENGINE NO)
set(DOXYGEN_GENERATE_TREEVIEW NO)
set(DOXYGEN_HTML_DYNAMIC_MENUS NO)
set(DOXYGEN_HTML_TIMESTAMP NO)
set(DOXYGEN_SOURCE_BROWSER NO)
set(DOXYGEN_VERBATIM_HEADERS NO)
# The headers' export and layout-check macros are not part of the interface.
set(DOXYGEN_ENABLE_PREPROCESSING YES)
set(DOXYGEN_MACRO_EXPANSION YES)
set(DOXYGEN_EXPAND_ONLY_PREDEF YES)
set(DOXYGEN_PREDEFINED "ZEL_UI_API=" "ZEL_PICC_API=" "ZEL_STATIC_ASSERT(c,t)=")
set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/docs/reference/index.md)
doxygen_add_docs(reference ${PROJECT_SOURCE_DIR}/docs/reference/index.md ${zelRefHeaders} ALL
  COMMENT "Doxygen: the reference of the public headers into ${zelRefDir}")

set(zelRefMaps ${PROJECT_SOURCE_DIR}/services/ui/libzel_ui.map
               ${PROJECT_SOURCE_DIR}/services/picc/libzel_picc.map)
set(zelMan3Dir ${PROJECT_BINARY_DIR}/man/man3)
add_custom_command(OUTPUT ${zelMan3Dir}/.stamp
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/docs/reference/man3.py
          ${zelRefDir}/xml ${PROJECT_SOURCE_DIR}/inc ${zelMan3Dir} ${PROJECT_VERSION} ${zelRefMaps}
  COMMAND ${CMAKE_COMMAND} -E touch ${zelMan3Dir}/.stamp
  DEPENDS reference ${zelRefHeaders} ${zelRefMaps} ${PROJECT_SOURCE_DIR}/docs/reference/man3.py
  COMMENT "man3.py: a manual page for every name of the public headers"
  VERBATIM)
add_custom_target(reference-man ALL DEPENDS ${zelMan3Dir}/.stamp)

install(DIRECTORY ${zelRefDir}/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/html COMPONENT doc)
foreach(part ui picc)
  install(DIRECTORY ${zelMan3Dir}/${part}/ ${zelMan3Dir}/base/
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT ${part})
endforeach()
