# SPDX-License-Identifier: MIT
# The settings of tools/cross.cmake for tools/install and tools/dist
# (sourced): CROSS_PREFIX, CROSS_SYSROOT, CROSS_CC and CROSS_CXX come as
# arguments, from the environment, or as -D flags in CMAKE_FLAGS; the
# last of these wins.
# shellcheck shell=bash

CROSS_PREFIX=${CROSS_PREFIX:-} CROSS_SYSROOT=${CROSS_SYSROOT:-} CROSS_CC=${CROSS_CC:-} CROSS_CXX=${CROSS_CXX:-}

cross_from_flags() {  # CMAKE_FLAGS
    local w
    for w in $1; do
        case $w in
        -DCROSS_PREFIX=* | -DCROSS_PREFIX:*=*) CROSS_PREFIX=${w#*=} ;;
        -DCROSS_SYSROOT=* | -DCROSS_SYSROOT:*=*) CROSS_SYSROOT=${w#*=} ;;
        -DCROSS_CC=* | -DCROSS_CC:*=*) CROSS_CC=${w#*=} ;;
        -DCROSS_CXX=* | -DCROSS_CXX:*=*) CROSS_CXX=${w#*=} ;;
        esac
    done
}

# A relative sysroot is the caller's.
cross_absolute() {
    if [ -n "$CROSS_SYSROOT" ] && [ -d "$CROSS_SYSROOT" ]; then CROSS_SYSROOT=$(cd "$CROSS_SYSROOT" && pwd); fi
}

# The target triple of the cross compiler.
cross_triple() {
    local cc=${CROSS_CC:-${CROSS_PREFIX}gcc}
    "$cc" -dumpmachine 2>/dev/null || { echo "cannot run $cc (CROSS_PREFIX=$CROSS_PREFIX)" >&2; return 1; }
}
