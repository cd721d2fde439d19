# Cross build for the terminal: 32-bit ARMv7-A Linux, hard-float ABI.
#
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
#
# Libraries, headers and packages are looked up only under the target's
# root, so nothing of the host is ever linked; programs (the build tools)
# come from the host. ctest runs the test executables under qemu with the
# target's C library.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ZEL_ARMHF_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${ZEL_ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZEL_ARMHF_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${ZEL_ARMHF_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would otherwise report the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ZEL_ARMHF_TRIPLE}/pkgconfig:/usr/${ZEL_ARMHF_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;/usr/${ZEL_ARMHF_TRIPLE})
