#!/bin/bash
# SPDX-License-Identifier: MIT
# The platform's own libubox.so and libblapi_traffic.so instead of the
# stand-ins (cmake/PlatformLibs.cmake), in an SDK stand-in's sysroot: built
# here from the stand-ins' sources, but with a symbol version of their own
# that every object linked against them records. Found in the sysroot
# (libubox by pkg-config, the traffic library by name) and by path (another
# copy outside it, with another version): the objects must have linked
# those copies, and no stand-in may be built or installed.
# usage: platform_libs.sh REPO BUILD_DIR
set -euo pipefail
repo=$1 build=$2
export RIG_CACHE=${RIG_CACHE:-$repo/.cache/rig}
"$repo/tools/rig/fetch" 5.10 >/dev/null
rm -rf "$build"
mkdir -p "$build"
build=$(cd "$build" && pwd)
sdk=$build/sdk sysroot=$build/sdk/sysroot
"$repo/tests/install/sdk_standin.sh" "$sdk" "$RIG_CACHE/sysroot"
prefix=$sdk/bin/arm-linux-gnueabihf-

platform_libs() {  # LIBDIR INCLUDEDIR VERSION
    local lib=$1 inc=$2 version=$3
    mkdir -p "$lib" "$inc/libubox"
    echo "$version { global: *; };" >"$build/$version.map"
    "${prefix}g++" --sysroot="$sysroot" -std=c++20 -O2 -fPIC -shared -I"$repo/platform/uloop/include" \
        "$repo/platform/uloop/src/uloop.cpp" -Wl,--version-script="$build/$version.map" \
        -Wl,-soname,libubox.so -o "$lib/libubox.so"
    "${prefix}gcc" --sysroot="$sysroot" -O2 -fPIC -shared -I"$repo/platform/blapi_traffic" \
        "$repo/platform/blapi_traffic/blapi_traffic.c" -Wl,--version-script="$build/$version.map" \
        -Wl,-soname,libblapi_traffic.so -o "$lib/libblapi_traffic.so"
    cp "$repo/platform/uloop/include/libubox/uloop.h" "$inc/libubox/"
    cp "$repo/platform/blapi_traffic/blapi_traffic.h" "$inc/"
}
platform_libs "$sysroot/usr/lib" "$sysroot/usr/include" PLATFORM_SDK_1
mkdir -p "$sysroot/usr/lib/pkgconfig"
cat >"$sysroot/usr/lib/pkgconfig/libubox.pc" <<'EOF_PC'
prefix=/usr
libdir=${prefix}/lib
includedir=${prefix}/include

Name: libubox
Description: the platform's libubox
Version: 1
Libs: -L${libdir} -lubox
Cflags: -I${includedir}
EOF_PC
platform_libs "$build/vendor/lib" "$build/vendor/include" PLATFORM_VENDOR_1

# "FILE VERSION" for each version an object needs.
needs() {
    readelf -W -V "$1" | sed -n '/^Version needs/,/^$/p' |
        awk '/File:/ { for (i = 1; i < NF; i++) if ($i == "File:") f = $(i + 1) } /Name:/ { print f, $3 }'
}
expect_version() {  # ROOT VERSION
    local root=$1 version=$2 obj lib
    for pair in usr/bin/tarvo3:libblapi_traffic.so usr/bin/wlanif_cli:libubox.so usr/lib/libnimbo.so:libubox.so; do
        obj=${pair%%:*} lib=${pair#*:}
        needs "$root/$obj" | grep -qx "$lib $version" ||
            { needs "$root/$obj"; echo "$obj did not link the platform's $lib ($version)"; exit 1; }
    done
}
no_standin() {  # TREE
    if find "$1/platform" -name 'libubox.so*' -o -name 'libblapi_traffic.so*' | grep .; then
        echo "a stand-in was built in $1"; exit 1
    fi
}

cross=(CROSS_PREFIX="$prefix" CROSS_SYSROOT="$sysroot" JOBS="${JOBS:-4}")
for variant in sysroot path; do
    if [ $variant = sysroot ]; then
        flags="-DPLATFORM_UBOX=sysroot -DPLATFORM_BLAPI_TRAFFIC=sysroot" version=PLATFORM_SDK_1
    else
        flags="-DPLATFORM_UBOX=$build/vendor -DPLATFORM_BLAPI_TRAFFIC=$build/vendor/lib/libblapi_traffic.so"
        version=PLATFORM_VENDOR_1
    fi
    "$repo/tools/install" DESTDIR="$build/root-$variant" BUILD="$build/tree-$variant" "${cross[@]}" \
        CMAKE_FLAGS="$flags" >"$build/$variant.log" 2>&1 ||
        { tail -n 40 "$build/$variant.log"; echo "install with the platform's libraries ($variant) failed"; exit 1; }
    python3 "$repo/tests/install/check_tree.py" "$build/root-$variant" "$repo/tests/install/expected-tree" \
        --machine arm --libc glibc
    expect_version "$build/root-$variant" "$version"
    no_standin "$build/tree-$variant"
done

# With the guest tests' install rules too, the stand-ins stay out; they are
# in by default.
rules() {  # TREE FLAGS...
    local tree=$1; shift
    cmake -S "$repo" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$repo/tools/cross.cmake" -DCROSS_PREFIX="$prefix" \
        -DCROSS_SYSROOT="$sysroot" -DGUEST_TESTS=ON "$@" >"$tree.log" 2>&1 || { cat "$tree.log"; exit 1; }
    find "$tree" -name cmake_install.cmake -exec cat {} + |
        { grep -o 'platform/uloop/libubox.so\|platform/blapi_traffic/libblapi_traffic.so' || true; } | sort -u
}
[ "$(rules "$build/guest-standin" | wc -l)" = 2 ] || { echo "no stand-in install rules by default"; exit 1; }
got=$(rules "$build/guest-platform" -DPLATFORM_UBOX=sysroot -DPLATFORM_BLAPI_TRAFFIC=sysroot)
[ -z "$got" ] || { echo "stand-ins installed with the platform's libraries: $got"; exit 1; }
echo "platform_libs: ok"
