#!/bin/bash
# SPDX-License-Identifier: MIT
# docs/kernel-rig.md's single-module example, as written, from the top of a
# fresh clone: its relative KDIR is the caller's, and the module builds in
# its folder; then make clean leaves the checkout as it was.
# usage: module_makefile.sh REPO
set -euo pipefail
repo=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/module-makefile.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "module_makefile: $*"; exit 1; }
shared=${RIG_CACHE:-$repo/.cache/rig}
RIG_CACHE=$shared "$repo/tools/rig/fetch" 6.1 >/dev/null

cmd=$(grep -m1 -E '^    make -C kmod/[a-z_]+ KDIR=\.cache/rig/' "$repo/docs/kernel-rig.md" | sed 's/^    //')
[ -n "$cmd" ] || fail "no single-module example in docs/kernel-rig.md"
echo "module_makefile: $cmd"
git clone -q "$repo" "$tmp/clone"
mkdir -p "$tmp/clone/.cache/rig"
ln -s "$(cd "$shared/6.1" && pwd)" "$tmp/clone/.cache/rig/6.1"
(cd "$tmp/clone" && eval "$cmd") >"$tmp/log" 2>&1 || { tail -n 30 "$tmp/log"; fail "the example failed"; }
module=$(echo "$cmd" | sed -E 's|^make -C (kmod/[a-z_]+) .*|\1|')
ko=$(ls "$tmp/clone/$module"/*.ko 2>/dev/null) || fail "no module built in $module"
modinfo -F vermagic "$ko" | grep -q "^$(cat "$shared/6.1/kver") " || fail "$ko is not for the 6.1 headers"
make -s -C "$tmp/clone" clean >/dev/null
left=$(git -C "$tmp/clone" status --porcelain --ignored | grep -v '^!! \.cache/$' || true)
[ -z "$left" ] || fail "make clean left: $left"
echo "module_makefile: ok"
