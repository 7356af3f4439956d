# SPDX-License-Identifier: MIT
# CMake toolchain for 32-bit ARM (arm-linux-gnueabihf, Debian's cross gcc).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=tools/armhf.cmake
#
# Libraries come from an armhf sysroot: the rig's (tools/rig/fetch fills
# .cache/rig/sysroot; RIG_CACHE moves it) unless ARMHF_SYSROOT names another.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ARMHF_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ARMHF_TRIPLE}-g++)

if(NOT ARMHF_SYSROOT)
  if(DEFINED ENV{ARMHF_SYSROOT})
    set(ARMHF_SYSROOT $ENV{ARMHF_SYSROOT})
  elseif(DEFINED ENV{RIG_CACHE})
    set(ARMHF_SYSROOT $ENV{RIG_CACHE}/sysroot)
  else()
    get_filename_component(ARMHF_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../.cache/rig/sysroot ABSOLUTE)
  endif()
endif()
if(NOT EXISTS ${ARMHF_SYSROOT}/usr/include)
  message(FATAL_ERROR "armhf sysroot ${ARMHF_SYSROOT} is missing: run tools/rig/fetch")
endif()
# try_compile projects read this file again: hand them the resolved path.
set(ARMHF_SYSROOT ${ARMHF_SYSROOT} CACHE PATH "armhf sysroot")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARMHF_SYSROOT)

set(CMAKE_SYSROOT ${ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the sysroot's .pc files and prefixes their paths.
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${ARMHF_SYSROOT}/usr/lib/${ARMHF_TRIPLE}/pkgconfig:${ARMHF_SYSROOT}/usr/share/pkgconfig")
include(${CMAKE_CURRENT_LIST_DIR}/pkg-config-sysroot.cmake)
pkg_config_sysroot("${ARMHF_SYSROOT}")

# Lets CMake run target programs (try_run, test discovery) on the host.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${ARMHF_SYSROOT})
