#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs the integration commands of README.md ("Installing on a router", its
# first command block) as written, in a fresh clone, with Debian's 5.10
# headers as the integrator's kernel; then checks the root file system and
# the dist archive: the router's, built for musl. The rig cache is shared,
# so nothing is fetched twice.
# usage: readme_commands.sh REPO
set -euo pipefail
repo=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/install-readme.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

awk '/^## /{on = ($0 == "## Installing on a router")} on && /^    /{blk=1; print substr($0, 5); next}
     on && blk && !/^$/{exit}' "$repo/README.md" >"$tmp/commands.sh"
[ -s "$tmp/commands.sh" ] || { echo "no integration commands in README.md"; exit 1; }
echo "--- README commands:"; cat "$tmp/commands.sh"

git clone -q "$repo" "$tmp/clone"
export RIG_CACHE=${RIG_CACHE:-$repo/.cache/rig}
export ROOTFS=$tmp/rootfs KDIR=$RIG_CACHE/5.10/headers
mkdir -p "$ROOTFS"
(cd "$tmp/clone" && bash -euo pipefail "$tmp/commands.sh") >"$tmp/log" 2>&1 ||
    { tail -n 60 "$tmp/log"; echo "README commands failed"; exit 1; }

# depmod's index covers the four modules.
mods=$ROOTFS/lib/modules/$(ls "$ROOTFS/lib/modules")
for m in ct_dpi_verdict wanprobe_filter nimbo_xthostlog led_tricolor; do
    grep -q "^extra/$m.ko:" "$mods/modules.dep" || { echo "modules.dep lacks $m"; exit 1; }
done
rm -f "$mods"/modules.*
python3 "$repo/tests/install/check_tree.py" "$ROOTFS" "$repo/tests/install/expected-tree" \
    --machine arm --modules --libc musl
python3 "$repo/tests/install/runtime_libs.py" "$ROOTFS" "$repo/README.md" --libc musl \
    --lib-path "$tmp/clone/build-install-armhf-musl/platform" --lib-path "$RIG_CACHE/musl/sysroot/usr/lib" \
    --c-library "$RIG_CACHE/musl/runtime/lib/ld-musl-armhf.so.1"

# The archive unpacks to a tree that matches the expected one and the
# manifest beside it, and the manifest's sums are the files'.
dist=$tmp/clone/dist
tarball=$(ls "$dist"/router-firmware-*-armhf-musl.tar.gz)
manifest=${tarball%.tar.gz}.manifest
mkdir "$tmp/unpacked"
tar -xzf "$tarball" -C "$tmp/unpacked"
python3 "$repo/tests/install/check_tree.py" "$tmp/unpacked" "$repo/tests/install/expected-tree" \
    --machine arm --modules --libc musl
"$repo/tools/manifest" "$tmp/unpacked" | diff -u "$manifest" - || { echo "manifest differs from the archive"; exit 1; }
(cd "$tmp/unpacked" && awk '$2 != "->" {print $3 "  " $1}' "$manifest" | sha256sum --quiet -c -)
if tar -tvzf "$tarball" | awk '$2 != "0/0"' | grep -q .; then
    echo "archive entries not owned by root"; exit 1
fi
echo "readme_commands: ok"
