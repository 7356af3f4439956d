# SPDX-License-Identifier: MIT
# CMake toolchain for any GCC-style cross compiler and the sysroot it builds
# against: an SDK's, for instance.
#
#   cmake -S . -B build-sdk -DCMAKE_TOOLCHAIN_FILE=tools/cross.cmake \
#       -DCROSS_PREFIX=/opt/sdk/bin/arm-openwrt-linux-muslgnueabi- \
#       -DCROSS_SYSROOT=/opt/sdk/staging_dir/target
#
#   CROSS_PREFIX     what precedes gcc, g++, ar, ranlib, strip (with the
#                    compilers' directory unless they are on PATH); required
#   CROSS_SYSROOT    the target's headers and libraries (the compilers'
#                    --sysroot, and where libraries and .pc files are sought);
#                    by default the compiler's own (-print-sysroot)
#   CROSS_CC, CROSS_CXX  the compilers by full name, if not <prefix>gcc, <prefix>g++
#   CROSS_PROCESSOR  CMAKE_SYSTEM_PROCESSOR, by default the first word of the
#                    compiler's target triple
#   CROSS_EMULATOR   a command that runs target programs here (e.g.
#                    "qemu-arm;-L;<sysroot>"), for tests; none by default
#
# Each may come from the environment instead. pkg-config sees only the
# sysroot's .pc files (usr/lib, usr/lib/<triple>, usr/share) and prefixes
# their paths with the sysroot.
set(CMAKE_SYSTEM_NAME Linux)

foreach(v CROSS_PREFIX CROSS_SYSROOT CROSS_CC CROSS_CXX CROSS_PROCESSOR CROSS_EMULATOR)
  if(NOT ${v} AND DEFINED ENV{${v}})
    set(${v} "$ENV{${v}}")
  endif()
endforeach()
if(NOT CROSS_PREFIX AND NOT (CROSS_CC AND CROSS_CXX))
  message(FATAL_ERROR "tools/cross.cmake: set CROSS_PREFIX (e.g. -DCROSS_PREFIX=arm-linux-gnueabihf-), "
    "or CROSS_CC and CROSS_CXX")
endif()
if(NOT CROSS_CC)
  set(CROSS_CC ${CROSS_PREFIX}gcc)
endif()
if(NOT CROSS_CXX)
  set(CROSS_CXX ${CROSS_PREFIX}g++)
endif()
if(NOT CROSS_SYSROOT)
  execute_process(COMMAND "${CROSS_CC}" -print-sysroot OUTPUT_VARIABLE CROSS_SYSROOT
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
# Without one, the host's libraries and .pc files would be taken.
if(NOT CROSS_SYSROOT)
  message(FATAL_ERROR "tools/cross.cmake: ${CROSS_CC} has no sysroot of its own: set CROSS_SYSROOT")
endif()
get_filename_component(CROSS_SYSROOT "${CROSS_SYSROOT}" ABSOLUTE)
if(NOT IS_DIRECTORY "${CROSS_SYSROOT}")
  message(FATAL_ERROR "tools/cross.cmake: CROSS_SYSROOT ${CROSS_SYSROOT} is not a directory")
endif()
# try_compile projects read this file again: hand them the settings.
foreach(v CROSS_PREFIX CROSS_SYSROOT CROSS_CC CROSS_CXX CROSS_PROCESSOR CROSS_EMULATOR)
  set(${v} "${${v}}" CACHE STRING "tools/cross.cmake setting")
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ${v})
endforeach()

set(CMAKE_C_COMPILER "${CROSS_CC}")
set(CMAKE_CXX_COMPILER "${CROSS_CXX}")
execute_process(COMMAND "${CROSS_CC}" -dumpmachine OUTPUT_VARIABLE CROSS_TRIPLE
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR NOT CROSS_TRIPLE)
  message(FATAL_ERROR "tools/cross.cmake: ${CROSS_CC} -dumpmachine failed: is the compiler there?")
endif()
if(NOT CROSS_PROCESSOR)
  string(REGEX REPLACE "-.*" "" CROSS_PROCESSOR "${CROSS_TRIPLE}")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${CROSS_PROCESSOR})
if(CROSS_PREFIX)
  foreach(tool ar ranlib strip nm objcopy)
    string(TOUPPER ${tool} TOOL)
    set(CMAKE_${TOOL} "${CROSS_PREFIX}${tool}" CACHE FILEPATH "${tool}")
  endforeach()
endif()

set(CMAKE_SYSROOT "${CROSS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${CROSS_SYSROOT}")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CROSS_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "${CROSS_SYSROOT}/usr/lib/pkgconfig:${CROSS_SYSROOT}/usr/lib/${CROSS_TRIPLE}/pkgconfig:${CROSS_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_EMULATOR})
endif()
