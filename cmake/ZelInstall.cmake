# Installation: `cmake --install BUILD [--prefix DIR] [--component NAME]`.
#
# Components:
#   ui, picc     libzel_ui and libzel_picc with their SONAME links, the
#                public headers, pkg-config files and the CMake package
#   platform     the PC stand-ins of the terminal's event library and error
#                logger (libzel_platform), which an application on a PC links
#                beside the libraries; on the terminal the platform has them
#   tools        zel-trace with its preload shim, zel-picc, zel-ui,
#                zel-mqclean: terminal-side, they work against any daemon
#   simulators   zel-uisim, zel-piccsim, zel-simctl, zel-terminal with its
#                page, the desk card file and the card file's schema, for
#                developing on a PC
#   examples     the samples zel-sale and zel-topup, and their sources in
#                share/zel/examples with a CMakeLists.txt and a Makefile
#                that build them where they are installed
#
# Installed programs find the libraries through a runtime path relative
# to their own place ($ORIGIN, CMakeLists.txt), so the prefix may be
# anywhere; the libraries themselves carry none.
#
# Headers go to include/zel, so that applications write #include "UI.h"
# with -I.../include/zel (both pkg-config and the CMake package say so).
# The package configuration finds the prefix from where it is installed,
# so find_package works after the tree is moved; the pkg-config files name
# the prefix they were installed under.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEL_INCLUDE_SUBDIR ${CMAKE_INSTALL_INCLUDEDIR}/zel)
set(ZEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zel)
set(ZEL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The stand-in gets a SONAME like the libraries, so applications linked
# against it keep working when a later one is installed beside it. It
# needs only libc and the thread library, so it carries no runtime path.
set_target_properties(zel_platform PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "")

# Each library is one imported target, zel::ui, zel::picc, zel::platform,
# in an export file of its own (zel-ui-targets.cmake, ...) installed with
# its component, so a prefix holding only some of them still loads.
#
# The libraries call the event library and LogError, which the platform
# has: an application links the platform beside them (on a PC, the
# stand-ins). The installed targets record it; the build tree's tests bring
# their own doubles instead.
foreach(lib ui picc)
  target_link_libraries(zel_${lib} INTERFACE $<INSTALL_INTERFACE:zel::platform>)
endforeach()
foreach(lib ui picc platform)
  set_target_properties(zel_${lib} PROPERTIES EXPORT_NAME ${lib})
  install(TARGETS zel_${lib} EXPORT zel-${lib}-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      COMPONENT ${lib}
      NAMELINK_COMPONENT ${lib}
    INCLUDES DESTINATION ${ZEL_INCLUDE_SUBDIR})
  install(EXPORT zel-${lib}-targets NAMESPACE zel::
    DESTINATION ${ZEL_CMAKE_DIR} COMPONENT ${lib})
endforeach()

install(FILES inc/BaseTypes.h DESTINATION ${ZEL_INCLUDE_SUBDIR} COMPONENT ui)
install(FILES inc/BaseTypes.h DESTINATION ${ZEL_INCLUDE_SUBDIR} COMPONENT picc)
install(FILES inc/UI.h inc/LCDLib.h DESTINATION ${ZEL_INCLUDE_SUBDIR} COMPONENT ui)
install(FILES inc/PICC.h DESTINATION ${ZEL_INCLUDE_SUBDIR} COMPONENT picc)
install(FILES services/inc/CEvent.h services/inc/LogError.h services/inc/SEvent.h
  DESTINATION ${ZEL_INCLUDE_SUBDIR} COMPONENT platform)

# pkg-config: absolute paths, as pkg-config's users expect. The prefix is
# known only when installing (`cmake --install BUILD --prefix DIR`), so the
# files are written then, from templates made here; ${prefix} is
# pkg-config's own variable.
function(zel_pc_dir var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
set(ZEL_PC_PREFIX "@ZEL_PC_PREFIX@")
zel_pc_dir(ZEL_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
zel_pc_dir(ZEL_PC_INCLUDEDIR ${ZEL_INCLUDE_SUBDIR})
# The prefix is known at install time only: each .pc file is written
# there and then, straight into its destination, so that two installs of
# one build (to two prefixes, at once) never share a file.
foreach(lib ui picc platform)
  set(template ${PROJECT_BINARY_DIR}/pkgconfig/zel_${lib}.pc.in)
  configure_file(${PROJECT_SOURCE_DIR}/pkgconfig/zel_${lib}.pc.in ${template} @ONLY)
  install(CODE "set(ZEL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(dir \"${ZEL_PKGCONFIG_DIR}\")
    if(NOT IS_ABSOLUTE \"\${dir}\")
      set(dir \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
    endif()
    set(pc \"\$ENV{DESTDIR}\${dir}/zel_${lib}.pc\")
    message(STATUS \"Installing: \${pc}\")
    configure_file(\"${template}\" \"\${pc}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc}\")" COMPONENT ${lib})
endforeach()

# CMake: find_package(zel [version] [COMPONENTS ui picc platform]).
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zel-config.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/zel-config.cmake
  INSTALL_DESTINATION ${ZEL_CMAKE_DIR}
  PATH_VARS ZEL_INCLUDE_SUBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/zel-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
foreach(lib ui picc platform)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/zel-config.cmake
                ${PROJECT_BINARY_DIR}/cmake/zel-config-version.cmake
    DESTINATION ${ZEL_CMAKE_DIR} COMPONENT ${lib})
endforeach()

# The trace tool's preload shim needs only libc: no runtime path either.
if(TARGET zel-trace-preload)
  set_target_properties(zel-trace-preload PROPERTIES INSTALL_RPATH "")
endif()

# The samples build everywhere, and their sources go with them with the
# consumer's build files, which find the sources beside themselves.
install(TARGETS zel-sale zel-topup
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT examples)
install(FILES examples/sale.c examples/topup.cpp
  examples/consumer/CMakeLists.txt examples/consumer/Makefile
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zel/examples COMPONENT examples)

# The simulators only where cairo and json-c are (not in the cross build).
if(TARGET zel-uisim)
  install(TARGETS zel-uisim zel-piccsim zel-simctl
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulators)
  install(FILES examples/cards/desk-cards.json
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zel/cards COMPONENT simulators)
  install(FILES docs/card-file.schema.json
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zel COMPONENT simulators)
  install(FILES docs/SIMULATOR.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT simulators)
endif()
if(TARGET zel-piccd-pcsc)
  install(TARGETS zel-piccd-pcsc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulators)
endif()

