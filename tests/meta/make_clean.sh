#!/bin/sh
# SPDX-License-Identifier: MIT
# make clean removes every build tree and output the targets and tools make
# and keeps the rig cache and the sources; make distclean removes the cache.
# usage: make_clean.sh REPO
set -eu
repo=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/make-clean.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "make_clean: $*"; exit 1; }
c=$tmp/clone
git clone -q "$repo" "$c"
made="build build-asan build-tsan build-fuzz build-install build-install-armhf build-rig/armhf build-logs dist mybuild"
for d in $made .cache/rig/6.1; do mkdir -p "$c/$d" && touch "$c/$d/file"; done
# What `make -C kmod/<name> KDIR=...` leaves (a 6.1 build; .tmp_versions
# from older kernels), and a file of the developer's that must stay.
kbuild="led_tricolor.o led_tricolor.ko led_tricolor.mod led_tricolor.mod.c led_tricolor.mod.o
    .led_tricolor.o.cmd .led_tricolor.ko.cmd .Module.symvers.cmd .modules.order.cmd
    Module.symvers modules.order .tmp_versions/led_tricolor.mod"
for d in kmod/led_tricolor platform/kmod/pwm_testctl; do
    for f in $kbuild; do mkdir -p "$(dirname "$c/$d/$f")" && touch "$c/$d/$f"; done
done
touch "$c/kmod/led_tricolor/notes.txt"

make -s -C "$c" clean BUILD=mybuild >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "make clean failed"; }
for d in $made; do [ ! -e "$c/$d" ] || fail "make clean left $d"; done
[ -f "$c/.cache/rig/6.1/file" ] || fail "make clean removed the rig cache"
for d in kmod/led_tricolor platform/kmod/pwm_testctl; do
    for f in $kbuild; do [ ! -e "$c/$d/$f" ] || fail "make clean left $d/$f"; done
done
[ ! -e "$c/kmod/led_tricolor/.tmp_versions" ] || fail "make clean left kmod/led_tricolor/.tmp_versions"
[ -f "$c/kmod/led_tricolor/notes.txt" ] || fail "make clean removed a file that no build made"
rm "$c/kmod/led_tricolor/notes.txt"
left=$(git -C "$c" status --porcelain --ignored | grep -v '^!! \.cache/$' || true)
[ -z "$left" ] || fail "make clean left or touched: $left"

make -s -C "$c" distclean >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "make distclean failed"; }
[ ! -e "$c/.cache" ] || fail "make distclean left .cache: $(ls -A "$c/.cache")"
mkdir -p "$c/.cache/rig" "$c/.cache/other" && touch "$c/.cache/other/file"
make -s -C "$c" distclean >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "make distclean failed"; }
[ ! -e "$c/.cache/rig" ] || fail "make distclean left the rig cache"
[ -f "$c/.cache/other/file" ] || fail "make distclean removed what else is in .cache"
[ -f "$c/Makefile" ] || fail "make distclean removed sources"
echo "make_clean: ok"
