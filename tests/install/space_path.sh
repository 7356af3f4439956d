#!/bin/bash
# SPDX-License-Identifier: MIT
# A checkout, a rig cache and a root at paths with spaces: make install for
# the router (musl) and the glibc and host builds give the expected trees;
# every kernel step stops at once with a message saying that Kbuild cannot
# work there, before anything is built or fetched.
# usage: space_path.sh REPO
set -euo pipefail
repo=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/install-space.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "space_path: $*"; exit 1; }
shared=${RIG_CACHE:-$repo/.cache/rig}
RIG_CACHE=$shared "$repo/tools/rig/fetch" 5.10 >/dev/null
RIG_CACHE=$shared "$repo/tools/rig/musl-sysroot" >/dev/null

clone="$tmp/with space/router firmware"
git clone -q "$repo" "$clone"
# The rig cache at a path with a space too (its large parts linked).
cache="$tmp/rig cache"
mkdir -p "$cache"
for d in musl sysroot 5.10; do ln -s "$(cd "$shared/$d" && pwd)" "$cache/$d"; done
export RIG_CACHE=$cache
jobs=${SPACE_JOBS:-4}
check() { python3 "$repo/tests/install/check_tree.py" "$@" >/dev/null || fail "tree $1: $(python3 "$repo/tests/install/check_tree.py" "$@")"; }

make -s -C "$clone" install DESTDIR="$tmp/root musl" JOBS="$jobs" >"$tmp/musl.log" 2>&1 ||
    { tail -n 40 "$tmp/musl.log"; fail "make install (musl) failed"; }
check "$tmp/root musl" "$repo/tests/install/expected-tree" --machine arm --libc musl
"$clone/tools/install" DESTDIR="$tmp/root glibc" TOOLCHAIN=tools/armhf.cmake JOBS="$jobs" >"$tmp/glibc.log" 2>&1 ||
    { tail -n 40 "$tmp/glibc.log"; fail "tools/install (glibc) failed"; }
check "$tmp/root glibc" "$repo/tests/install/expected-tree" --machine arm --libc glibc
"$clone/tools/install" DESTDIR="$tmp/root host" TOOLCHAIN=host JOBS="$jobs" >"$tmp/host.log" 2>&1 ||
    { tail -n 40 "$tmp/host.log"; fail "tools/install (host) failed"; }
check "$tmp/root host" "$repo/tests/install/expected-tree" --machine x86_64 --libc glibc

# refused NAME PATTERN COMMAND...: fails at once, saying why.
refused() {
    local name=$1 pattern=$2; shift 2
    if "$@" >"$tmp/refused.log" 2>&1; then fail "$name: succeeded"; fi
    grep -q -- "$pattern" "$tmp/refused.log" || fail "$name: no clear message: $(cat "$tmp/refused.log")"
    grep -q "Kbuild" "$tmp/refused.log" || fail "$name: does not say why: $(cat "$tmp/refused.log")"
    echo "space_path: $name: $(grep -m1 -- "$pattern" "$tmp/refused.log")"
}
kdir="$cache/5.10/headers"
refused "make install KDIR" "KDIR '$kdir' has a space" \
    make -s -C "$clone" install DESTDIR="$tmp/root k" KDIR="$kdir" BUILD="$tmp/never"
[ ! -e "$tmp/root k/usr" ] || fail "make install KDIR built user space before refusing"
refused "tools/install-modules" "KDIR '$kdir' has a space" \
    "$clone/tools/install-modules" KDIR="$kdir" DESTDIR="$tmp/root k"
refused "make dist" "the rig cache, whose kernels" \
    env -u RIG_CACHE make -s -C "$clone" dist
if [ -e "$clone/.cache/rig/5.10" ] || [ -e "$clone/dist" ]; then fail "make dist fetched or built before refusing"; fi
refused "a module's own Makefile" "has a space in its path" \
    make -s -C "$clone/kmod/led_tricolor" KDIR="$shared/5.10/headers" ARCH=arm
echo "space_path: ok"
