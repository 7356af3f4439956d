# SPDX-License-Identifier: MIT
# pkg-config's sysroot, for the toolchain files. pkgconf 1.8 repeats a
# PKG_CONFIG_SYSROOT_DIR that holds a space inside its output (and CMake
# then finds no such directory), so such a sysroot goes to
# tools/pkg-config-sysroot, which adds it itself.
function(pkg_config_sysroot root)
  if(root MATCHES "[ \t]")
    unset(ENV{PKG_CONFIG_SYSROOT_DIR})
    set(ENV{PKG_CONFIG_SPACED_SYSROOT} "${root}")
    set(PKG_CONFIG_EXECUTABLE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pkg-config-sysroot
        CACHE FILEPATH "pkg-config, adding a sysroot with spaces" FORCE)
  else()
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "${root}")
  endif()
endfunction()
