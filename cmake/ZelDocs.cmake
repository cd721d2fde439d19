# `cmake --build BUILD --target docs`: the reference of the public
# interface, from the Doxygen comments of the public headers, into
# BUILD/docs/html. Defined only where Doxygen is installed.
find_package(Doxygen QUIET)
if(NOT DOXYGEN_FOUND)
  message(STATUS "No docs target: Doxygen is not installed (apt-get install doxygen)")
  return()
endif()

set(DOXYGEN_PROJECT_NAME "zel client libraries")
set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/docs)
set(DOXYGEN_GENERATE_LATEX NO)
set(DOXYGEN_OPTIMIZE_OUTPUT_FOR_C YES)
set(DOXYGEN_EXTRACT_ALL NO)
set(DOXYGEN_WARN_IF_UNDOCUMENTED YES)
set(DOXYGEN_WARN_NO_PARAMDOC YES)
# The headers' export and layout-check macros are not part of the interface.
set(DOXYGEN_ENABLE_PREPROCESSING YES)
set(DOXYGEN_MACRO_EXPANSION YES)
set(DOXYGEN_EXPAND_ONLY_PREDEF YES)
set(DOXYGEN_PREDEFINED "ZEL_UI_API=" "ZEL_PICC_API=" "ZEL_STATIC_ASSERT(c,t)=")
set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/README.md)
doxygen_add_docs(docs
  ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/inc/BaseTypes.h
  ${PROJECT_SOURCE_DIR}/inc/UI.h
  ${PROJECT_SOURCE_DIR}/inc/PICC.h
  ${PROJECT_SOURCE_DIR}/docs/SIMULATOR.md
  COMMENT "Doxygen: the public headers into ${PROJECT_BINARY_DIR}/docs/html")
