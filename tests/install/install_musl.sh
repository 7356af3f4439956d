#!/bin/sh
# SPDX-License-Identifier: MIT
# make install with the musl toolchain into a temporary root: the same tree
# as the glibc build, every object for ARM and musl (loader, libraries, no
# glibc symbol versions), loading what README.md's table says and carrying
# no C++ run time the code does not use.
# usage: install_musl.sh REPO BUILD_DIR
set -eu
repo=$1 build=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/install-musl.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root

"$repo/tools/install" DESTDIR="$root" TOOLCHAIN=tools/armhf-musl.cmake BUILD="$build" \
    JOBS="${JOBS:-4}" >"$tmp/install.log" 2>&1 || { tail -n 60 "$tmp/install.log"; exit 1; }
python3 "$repo/tests/install/check_tree.py" "$root" "$repo/tests/install/expected-tree" \
    --machine arm --libc musl
musl_root=${MUSL_ROOT:-${RIG_CACHE:-$repo/.cache/rig}/musl}
python3 "$repo/tests/install/runtime_libs.py" "$root" "$repo/README.md" --libc musl \
    --lib-path "$build/platform" --lib-path "$musl_root/sysroot/usr/lib" \
    --c-library "$musl_root/runtime/lib/ld-musl-armhf.so.1"
python3 "$repo/tests/install/cxx_runtime.py" "$build" --nm arm-linux-gnueabihf-nm
echo "install_musl: ok"
