#!/bin/bash
# SPDX-License-Identifier: MIT
# tools/install-modules on a CONFIG_MODVERSIONS tree (Debian's 6.1 headers):
# without KBUILD_EXTRA_SYMBOLS it warns that the stand-ins' CRCs go into the
# modules; with the platform's symbol tables named it does not; a tree
# without CONFIG_MODVERSIONS gets no warning either.
# usage: modversions.sh REPO
set -euo pipefail
repo=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/install-modversions.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export RIG_CACHE=${RIG_CACHE:-$repo/.cache/rig}
"$repo/tools/rig/fetch" 6.1 >/dev/null
kdir=$RIG_CACHE/6.1/headers
cross=(ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf-)
warning='CONFIG_MODVERSIONS and no KBUILD_EXTRA_SYMBOLS'
fail() { echo "modversions: $*"; exit 1; }

"$repo/tools/install-modules" KDIR="$kdir" "${cross[@]}" DESTDIR="$tmp/root1" OBJ="$tmp/obj" \
    >"$tmp/out1" 2>"$tmp/err1" || { cat "$tmp/err1"; fail "build without symbol tables failed"; }
grep -q "$warning" "$tmp/err1" || { cat "$tmp/err1"; fail "no warning about the stand-ins' CRCs"; }
grep -q 'KBUILD_EXTRA_SYMBOLS="<platform>/Module.symvers"' "$tmp/err1" || fail "the warning does not say what to set"

# The platform's tables (here the stand-ins' own, as a platform would ship them).
symvers=$(find "$tmp/obj" -path '*/platform/kmod/*/Module.symvers' | sort | tr '\n' ' ')
[ -n "$symvers" ] || fail "no stand-in symbol tables under $tmp/obj"
"$repo/tools/install-modules" KDIR="$kdir" "${cross[@]}" DESTDIR="$tmp/root2" \
    KBUILD_EXTRA_SYMBOLS="$symvers" >"$tmp/out2" 2>"$tmp/err2" ||
    { cat "$tmp/err2"; fail "build with symbol tables failed"; }
if grep -q "$warning" "$tmp/err2"; then fail "warned although KBUILD_EXTRA_SYMBOLS was given"; fi
ls "$tmp"/root2/lib/modules/*/extra/ct_dpi_verdict.ko >/dev/null || fail "no modules installed"

# A tree without CONFIG_MODVERSIONS: no warning (its build fails here, it is
# no real tree).
mkdir -p "$tmp/plain/include/config"
echo 'all:' >"$tmp/plain/Makefile"
echo 'CONFIG_MODULES=y' >"$tmp/plain/include/config/auto.conf"
"$repo/tools/install-modules" KDIR="$tmp/plain" DESTDIR="$tmp/root3" >/dev/null 2>"$tmp/err3" || true
if grep -q "$warning" "$tmp/err3"; then fail "warned on a tree without CONFIG_MODVERSIONS"; fi
echo "modversions: ok"
