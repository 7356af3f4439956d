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
made="build build-asan build-tsan build-fuzz build-install build-install-armhf build-rig/armhf dist mybuild"
for d in $made .cache/rig/6.1; do mkdir -p "$c/$d" && touch "$c/$d/file"; done

make -s -C "$c" clean BUILD=mybuild >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "make clean failed"; }
for d in $made; do [ ! -e "$c/$d" ] || fail "make clean left $d"; done
[ -f "$c/.cache/rig/6.1/file" ] || fail "make clean removed the rig cache"
[ -z "$(git -C "$c" status --porcelain)" ] || fail "make clean touched the sources: $(git -C "$c" status --short)"

make -s -C "$c" distclean >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "make distclean failed"; }
[ ! -e "$c/.cache/rig" ] || fail "make distclean left the rig cache"
[ -f "$c/Makefile" ] || fail "make distclean removed sources"
echo "make_clean: ok"
