# SPDX-License-Identifier: MIT
# CMake toolchain for 32-bit ARM with the router's C library, musl
# (arm-linux-musleabihf: zig's clang with libc++ and musl).
#
#   cmake -S . -B build-armhf-musl -DCMAKE_TOOLCHAIN_FILE=tools/armhf-musl.cmake
#
# tools/rig/musl-sysroot fills .cache/rig/musl (RIG_CACHE moves it): the
# compiler wrappers in bin/, and sysroot/ with cJSON, libnl-3 and libxtables
# built by the same compiler. MUSL_ROOT names another such directory.
# Programs link dynamically against musl's loader (/lib/ld-musl-armhf.so.1);
# libc++ is linked statically into each program and library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ARMHF_TRIPLE arm-linux-musleabihf)
if(NOT MUSL_ROOT)
  if(DEFINED ENV{MUSL_ROOT})
    set(MUSL_ROOT $ENV{MUSL_ROOT})
  elseif(DEFINED ENV{RIG_CACHE})
    set(MUSL_ROOT $ENV{RIG_CACHE}/musl)
  else()
    get_filename_component(MUSL_ROOT ${CMAKE_CURRENT_LIST_DIR}/../.cache/rig/musl ABSOLUTE)
  endif()
endif()
if(NOT EXISTS ${MUSL_ROOT}/.done)
  message(FATAL_ERROR "musl toolchain ${MUSL_ROOT} is missing: run tools/rig/musl-sysroot")
endif()
# try_compile projects read this file again: hand them the resolved path.
set(MUSL_ROOT ${MUSL_ROOT} CACHE PATH "musl toolchain and sysroot")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MUSL_ROOT)
set(MUSL_SYSROOT ${MUSL_ROOT}/sysroot)

set(CMAKE_C_COMPILER ${MUSL_ROOT}/bin/${ARMHF_TRIPLE}-cc)
set(CMAKE_CXX_COMPILER ${MUSL_ROOT}/bin/${ARMHF_TRIPLE}-c++)
set(CMAKE_AR ${MUSL_ROOT}/bin/${ARMHF_TRIPLE}-ar CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${MUSL_ROOT}/bin/${ARMHF_TRIPLE}-ranlib CACHE FILEPATH "ranlib")
# Stripping does not depend on the C library: binutils' ARM strip does.
set(CMAKE_STRIP arm-linux-gnueabihf-strip CACHE FILEPATH "strip")

# zig brings musl's headers itself; the sysroot holds only the libraries
# built on top, so it is a search root and not the compiler's --sysroot.
set(CMAKE_FIND_ROOT_PATH ${MUSL_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "${MUSL_SYSROOT}/usr/lib/pkgconfig:${MUSL_SYSROOT}/usr/share/pkgconfig")
include(${CMAKE_CURRENT_LIST_DIR}/pkg-config-sysroot.cmake)
pkg_config_sysroot("${MUSL_SYSROOT}")

# Target programs run on the host under qemu-user with musl's loader.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${MUSL_ROOT}/runtime)
