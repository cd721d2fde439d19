# Cross build for the terminal: 32-bit ARMv7-A Linux, hard-float ABI.
#
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
#
# uses Debian's cross compilers (g++-arm-linux-gnueabihf) and their C
# library in /usr/arm-linux-gnueabihf. Against a terminal SDK instead, so
# that the binaries need no newer C library than the terminal has:
#
#   cmake -S . -B build/sdk -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
#     -DCMAKE_SYSROOT=/opt/sdk/sysroot -DZEL_CROSS_PREFIX=/opt/sdk/bin/arm-linux-gnueabihf-
#
# CMAKE_SYSROOT is the target's root file system (its usr/include and
# usr/lib, or lib); ZEL_CROSS_PREFIX is what the SDK's compilers' names
# start with, with their directory when they are not on PATH.
#
# Every binary is built with 64-bit time and file offsets (_TIME_BITS=64,
# glibc 2.34 or later on the target): cmake/ZelFlags.cmake sets them for
# any 32-bit build, with this file or an SDK's own.
#
# Libraries, headers and packages are looked up only under the target's
# root, so nothing of the host is ever linked; programs (the build tools)
# come from the host. ctest runs the test executables under qemu with the
# target's C library.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ZEL_ARMHF_TRIPLE arm-linux-gnueabihf)
set(ZEL_CROSS_PREFIX "${ZEL_ARMHF_TRIPLE}-" CACHE STRING
  "What the cross compilers' names start with, with their directory if they are not on PATH")
# The compiler checks read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEL_CROSS_PREFIX)
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${ZEL_CROSS_PREFIX}gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${ZEL_CROSS_PREFIX}g++)
endif()

if(CMAKE_SYSROOT)
  set(zelTargetRoot ${CMAKE_SYSROOT})
  # pkg-config reports the sysroot's .pc files with their paths inside it.
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CMAKE_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR} "${CMAKE_SYSROOT}/usr/lib/${ZEL_ARMHF_TRIPLE}/pkgconfig:${CMAKE_SYSROOT}/usr/lib/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
else()
  set(zelTargetRoot /usr/${ZEL_ARMHF_TRIPLE})
  # pkg-config would otherwise report the host's .pc files.
  set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ZEL_ARMHF_TRIPLE}/pkgconfig:/usr/${ZEL_ARMHF_TRIPLE}/lib/pkgconfig)
endif()
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_FIND_ROOT_PATH ${zelTargetRoot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's loader also reads the host's /etc/ld.so.cache, which lists
# the host's 32-bit libraries (a multilib i386 libstdc++ in /lib32, say)
# before the target's: the target's library directories come first.
set(zelTargetLibraryPath "${zelTargetRoot}/lib:${zelTargetRoot}/lib/${ZEL_ARMHF_TRIPLE}:${zelTargetRoot}/usr/lib:${zelTargetRoot}/usr/lib/${ZEL_ARMHF_TRIPLE}")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;${zelTargetRoot};-E;LD_LIBRARY_PATH=${zelTargetLibraryPath})
