#!/bin/bash
# SPDX-License-Identifier: MIT
# make dist with an integrator's own toolchain (tools/cross.cmake): an SDK
# stand-in of Debian's arm-linux-gnueabihf compilers behind their own
# directory and a sysroot of its own. The SDK's compilers must build user
# space against its sysroot, and the modules; the archive is named by the
# compiler's triple and holds the expected glibc tree.
# usage: external_toolchain.sh REPO BUILD_DIR
set -euo pipefail
repo=$1 build=$2
mkdir -p "$build"
build=$(cd "$build" && pwd)
export RIG_CACHE=${RIG_CACHE:-$repo/.cache/rig}
"$repo/tools/rig/fetch" 5.10 >/dev/null
tmp=$(mktemp -d "${TMPDIR:-/tmp}/install-sdk.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# A fresh build, so that the log shows every compilation.
rm -rf "$build/sdk" "$build/tree"
sdk=$build/sdk
"$repo/tests/install/sdk_standin.sh" "$sdk" "$RIG_CACHE/sysroot"
"$repo/tools/dist" CROSS_PREFIX="$sdk/bin/arm-linux-gnueabihf-" CROSS_SYSROOT="$sdk/sysroot" \
    KDIR="$RIG_CACHE/5.10/headers" OUT="$tmp/dist" BUILD="$build/tree" JOBS="${JOBS:-4}" \
    >"$tmp/dist.log" 2>&1 || { tail -n 60 "$tmp/dist.log"; echo "dist with the SDK failed"; exit 1; }

tarball=$(ls "$tmp"/dist/router-firmware-*-arm-linux-gnueabihf.tar.gz) ||
    { ls "$tmp/dist"; echo "no archive named by the SDK's triple"; exit 1; }
mkdir "$tmp/root"
tar -xzf "$tarball" -C "$tmp/root"
"$repo/tools/manifest" "$tmp/root" | diff -u "${tarball%.tar.gz}.manifest" - ||
    { echo "manifest differs from the archive"; exit 1; }
python3 "$repo/tests/install/check_tree.py" "$tmp/root" "$repo/tests/install/expected-tree" \
    --machine arm --modules --libc glibc
lib=$sdk/sysroot/lib/arm-linux-gnueabihf
python3 "$repo/tests/install/runtime_libs.py" "$tmp/root" "$repo/README.md" --libc glibc \
    --lib-path "$build/tree/platform" --lib-path "$lib" --lib-path "$sdk/sysroot/usr/lib/arm-linux-gnueabihf" \
    --c-library "$lib/libc.so.6" --c-library "$lib/libm.so.6"
python3 "$repo/tests/install/cxx_runtime.py" "$build/tree" --nm "$sdk/bin/arm-linux-gnueabihf-nm"

# Who compiled what: every user-space source went through the SDK's g++
# with its sysroot, and the modules through its gcc.
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/tree/CMakeFiles/*/CMakeCXXCompiler.cmake)
[ "$compiler" = "$sdk/bin/arm-linux-gnueabihf-g++" ] ||
    { echo "the build uses $compiler, not the SDK's g++"; exit 1; }
calls=$sdk/calls.log
for src in tester/main.cpp wireless/lib/src/ctrl.cpp wireless/cli/src/main.cpp devlibs/pcie/pcie_ctl.cpp; do
    grep "^g++ .* -c $repo/$src\$" "$calls" | grep -q -- "--sysroot=$sdk/sysroot " ||
        { echo "$src was not compiled by the SDK's g++ with its sysroot"; exit 1; }
done
grep -q '^gcc .*-D__KERNEL__.*ct_dpi_verdict' "$calls" ||
    { echo "the modules were not compiled by the SDK's gcc"; exit 1; }
echo "external_toolchain: ok"
