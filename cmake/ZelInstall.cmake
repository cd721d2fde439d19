# Installation: `cmake --install BUILD [--prefix DIR] [--component NAME]`.
#
# Components:
#   ui, picc     libzel_ui and libzel_picc with their SONAME links, the
#                public headers, pkg-config files and the CMake package
#   platform     the PC stand-ins of the terminal's event library and error
#                logger (libzel_platform), which an application on a PC links
#                beside the libraries; on the terminal the platform has them
#   simulators   zel-uisim, zel-piccsim, zel-simctl, the sample sources and
#                the desk card file, for developing on a PC
#
# Headers go to include/zel, so that applications write #include "UI.h"
# with -I.../include/zel (both pkg-config and the CMake package say so).
# The pkg-config files and the package configuration find the prefix from
# where they are installed, so the tree may be moved after installation.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEL_INCLUDE_SUBDIR ${CMAKE_INSTALL_INCLUDEDIR}/zel)
set(ZEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zel)
set(ZEL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The stand-in gets a SONAME like the libraries, so applications linked
# against it keep working when a later one is installed beside it.
set_target_properties(zel_platform PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

foreach(lib ui picc platform)
  install(TARGETS zel_${lib}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      COMPONENT ${lib}
      NAMELINK_COMPONENT ${lib})
endforeach()

install(FILES inc/BaseTypes.h DESTINATION ${ZEL_INCLUDE_SUBDIR} COMPONENT ui)
install(FILES inc/BaseTypes.h DESTINATION ${ZEL_INCLUDE_SUBDIR} COMPONENT picc)
install(FILES inc/UI.h DESTINATION ${ZEL_INCLUDE_SUBDIR} COMPONENT ui)
install(FILES inc/PICC.h DESTINATION ${ZEL_INCLUDE_SUBDIR} COMPONENT picc)
install(FILES services/inc/CEvent.h services/inc/LogError.h services/inc/SEvent.h
  DESTINATION ${ZEL_INCLUDE_SUBDIR} COMPONENT platform)

# pkg-config: the prefix relative to the directory of the .pc file.
file(RELATIVE_PATH ZEL_PC_TO_PREFIX "/prefix/${ZEL_PKGCONFIG_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" ZEL_PC_TO_PREFIX "${ZEL_PC_TO_PREFIX}")
foreach(lib ui picc platform)
  configure_file(${PROJECT_SOURCE_DIR}/pkgconfig/zel_${lib}.pc.in
    ${PROJECT_BINARY_DIR}/pkgconfig/zel_${lib}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/zel_${lib}.pc
    DESTINATION ${ZEL_PKGCONFIG_DIR} COMPONENT ${lib})
endforeach()

# CMake: find_package(zel [COMPONENTS ui picc platform]) and the imported
# targets zel::ui, zel::picc and zel::platform.
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zel-config.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/zel-config.cmake
  INSTALL_DESTINATION ${ZEL_CMAKE_DIR}
  PATH_VARS ZEL_INCLUDE_SUBDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/zel-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
foreach(lib ui picc)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/zel-config.cmake
                ${PROJECT_BINARY_DIR}/cmake/zel-config-version.cmake
    DESTINATION ${ZEL_CMAKE_DIR} COMPONENT ${lib})
endforeach()

if(TARGET zel-uisim)
  install(TARGETS zel-uisim zel-piccsim zel-simctl
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulators)
  install(FILES examples/sale.c examples/topup.cpp examples/cards/desk-cards.json
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zel/examples COMPONENT simulators)
  install(FILES docs/SIMULATOR.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT simulators OPTIONAL)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/ZelDocs.cmake)
