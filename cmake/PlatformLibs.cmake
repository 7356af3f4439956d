# SPDX-License-Identifier: MIT
# The platform's libubox.so (libnimbo, wlanif_cli) and libblapi_traffic.so
# (tarvo3). By default the stand-ins of platform/uloop and
# platform/blapi_traffic, for machines without them; on the router's
# sysroot, the platform's own:
#
#   -DPLATFORM_UBOX=stand-in|sysroot|<path>
#   -DPLATFORM_BLAPI_TRAFFIC=stand-in|sysroot|<path>
#
#   sysroot  found on the toolchain's search path (its sysroot): the
#            pkg-config module (libubox, libblapi_traffic), or else the
#            library (ubox, blapi_traffic) and its header
#            (libubox/uloop.h, blapi_traffic.h)
#   <path>   the library file itself, or a directory holding it in lib/,
#            usr/lib or itself; its header is sought in include/ beside the
#            library's directory, <dir>/include, <dir>/usr/include, then
#            on the search path (PLATFORM_<NAME>_INCLUDE_DIR names it)
#
# The platform's library becomes the target the code links (ubox,
# blapi_traffic), an imported one: the stand-in is then neither built nor
# installed.
function(platform_library target)
  cmake_parse_arguments(PARSE_ARGV 1 a "" "OPTION;PKG;NAME;HEADER" "")
  set(${a_OPTION} stand-in CACHE STRING
    "lib${a_NAME}.so: stand-in (platform/), sysroot (the platform's), or its path")
  set_property(CACHE ${a_OPTION} PROPERTY STRINGS stand-in sysroot)
  set(how "${${a_OPTION}}")
  if(how STREQUAL "stand-in")
    return()
  endif()

  if(how STREQUAL "sysroot")
    pkg_check_modules(${a_OPTION}_PC QUIET IMPORTED_TARGET GLOBAL ${a_PKG})
    if(${a_OPTION}_PC_FOUND)
      add_library(${target} INTERFACE IMPORTED GLOBAL)
      target_link_libraries(${target} INTERFACE PkgConfig::${a_OPTION}_PC)
      message(STATUS "lib${a_NAME}.so: the platform's, pkg-config ${a_PKG} "
        "(${${a_OPTION}_PC_LINK_LIBRARIES})")
      return()
    endif()
    find_library(${a_OPTION}_LIBRARY NAMES ${a_NAME} NO_CACHE)
    set(include_hints)
    set(where "the sysroot (no pkg-config module ${a_PKG}, no library ${a_NAME})")
  else()
    if(NOT IS_ABSOLUTE "${how}")
      message(FATAL_ERROR "${a_OPTION}=${how}: stand-in, sysroot, or an absolute path")
    endif()
    if(IS_DIRECTORY "${how}")
      find_library(${a_OPTION}_LIBRARY NAMES ${a_NAME} NO_CACHE
        PATHS "${how}/lib" "${how}/usr/lib" "${how}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
      set(include_hints "${how}/include" "${how}/usr/include")
    elseif(EXISTS "${how}")
      set(${a_OPTION}_LIBRARY "${how}")
      set(include_hints)
    endif()
    if(${a_OPTION}_LIBRARY)
      get_filename_component(libdir "${${a_OPTION}_LIBRARY}" DIRECTORY)
      list(APPEND include_hints "${libdir}/../include")
    endif()
    set(where "${how}")
  endif()
  if(NOT ${a_OPTION}_LIBRARY)
    message(FATAL_ERROR "${a_OPTION}=${how}: no lib${a_NAME}.so in ${where}")
  endif()

  if(NOT ${a_OPTION}_INCLUDE_DIR AND include_hints)
    find_path(${a_OPTION}_INCLUDE_DIR ${a_HEADER} NO_CACHE
      PATHS ${include_hints} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  endif()
  if(NOT ${a_OPTION}_INCLUDE_DIR)
    find_path(${a_OPTION}_INCLUDE_DIR ${a_HEADER} NO_CACHE)
  endif()
  if(NOT ${a_OPTION}_INCLUDE_DIR)
    message(FATAL_ERROR "${a_OPTION}=${how}: no ${a_HEADER} for ${${a_OPTION}_LIBRARY} "
      "(name its directory with -D${a_OPTION}_INCLUDE_DIR=)")
  endif()
  add_library(${target} SHARED IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${${a_OPTION}_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${${a_OPTION}_INCLUDE_DIR}")
  message(STATUS "lib${a_NAME}.so: the platform's, ${${a_OPTION}_LIBRARY} "
    "(headers ${${a_OPTION}_INCLUDE_DIR})")
endfunction()

platform_library(ubox OPTION PLATFORM_UBOX PKG libubox NAME ubox HEADER libubox/uloop.h)
platform_library(blapi_traffic OPTION PLATFORM_BLAPI_TRAFFIC PKG libblapi_traffic
  NAME blapi_traffic HEADER blapi_traffic.h)
