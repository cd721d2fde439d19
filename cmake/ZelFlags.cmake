# Compiler and linker settings shared by every target.

#
# Warnings are on for every build; they become errors only where asked
# for, with CMake's own switch: -DCMAKE_COMPILE_WARNING_AS_ERROR=ON (the
# test command sets it). A packager's or user's build with another
# compiler or build type then never fails on a new warning.
add_compile_options(-Wall -Wextra -Wformat=2 -Wshadow)

# A 32-bit target (the terminal's ARMv7) counts time in 64 bits too: a
# 32-bit time_t ends on 2038-01-19, and glibc's 32-bit calls fail with
# EOVERFLOW past it (clock_gettime, fstat) or misread a later deadline.
# Every binary of the tree, tests and tools included, binds the _time64
# entry points of glibc 2.34 and later; the public headers hold no time_t,
# so an application built either way links against the libraries as
# before. _TIME_BITS=64 needs 64-bit file offsets as well. Set here, not
# only in the toolchain file, so that a build with a toolchain file of its
# own (a terminal SDK's) gets them too; the checks below see them as well.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_TIME_BITS=64 _FILE_OFFSET_BITS=64)
  list(APPEND CMAKE_REQUIRED_DEFINITIONS -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64)
endif()

# Before glibc 2.34 the message queue calls live in librt: a build
# against an older C library (a terminal SDK's sysroot) links it wherever
# they are called, so librt.so.1 joins libc.so.6 in the libraries' NEEDED
# list. With glibc 2.34 and later nothing changes.
include(CheckSymbolExists)
check_symbol_exists(mq_open mqueue.h ZEL_MQ_IN_LIBC)
if(NOT ZEL_MQ_IN_LIBC)
  link_libraries(rt)
endif()

if(ZEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# zel_shipped_library(target versionScript sources...)
#
# A shipped library is C++ inside and C outside: no exceptions, no RTTI,
# hidden visibility, and linked by the C driver so that neither libstdc++
# nor libgcc_s becomes a NEEDED entry. The version script lists exactly the
# exported names; everything else stays local. The library's inc/ (wire
# format, private record) stays private; <target>_wire offers it to the
# tree's own simulators, tests and benchmarks.
# zel_library_code(target): how the code of a shipped library is compiled,
# its own and the transport core's (services/core) alike.
function(zel_library_code target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
    -fvisibility=hidden -fstack-usage)
  # A thread cancelled inside an exchange unwinds through the library's
  # frames to the exchange's cleanup: they need unwind tables (not the
  # default on armhf for code without exceptions).
  target_compile_options(${target} PRIVATE -funwind-tables)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/services/inc)
endfunction()

function(zel_shipped_library target script)
  add_library(${target} SHARED ${ARGN})
  zel_library_code(${target})
  target_include_directories(${target}
    PUBLIC  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/inc>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/inc)
  target_link_libraries(${target} PRIVATE zel_core)

  # ${target}_wire: the wire format and the private client record, for
  # what stands on the daemon's side of the queues or looks inside a
  # client in this tree (simulators, tests, benchmarks); never part of the
  # library's interface.
  add_library(${target}_wire INTERFACE)
  target_include_directories(${target}_wire INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/inc
    ${PROJECT_SOURCE_DIR}/inc ${PROJECT_SOURCE_DIR}/services/inc ${PROJECT_SOURCE_DIR}/services/core)
  # The library needs nothing but libc, so it carries no runtime path.
  set_target_properties(${target} PROPERTIES
    INSTALL_RPATH ""
    LINKER_LANGUAGE C
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${script} -Wl,--as-needed -Wl,-z,relro,-z,now
    -static-libgcc)
endfunction()
