#!/bin/bash
# SPDX-License-Identifier: MIT
# make dist from two clones of the same commit at different paths (and with
# differently named build trees) must give byte-identical archives. The
# clones share the rig cache, so its downloads are fetched once.
# usage: reproducible.sh REPO
set -euo pipefail
repo=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/install-repro.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export RIG_CACHE=${RIG_CACHE:-$repo/.cache/rig}
for k in 6.1 5.10; do "$repo/tools/rig/fetch" "$k" >/dev/null; done

a=$tmp/a/router-firmware
b=$tmp/second/checkout/elsewhere
git clone -q "$repo" "$a"
git clone -q "$repo" "$b"
# Both at once, each on half the cores.
jobs=${REPRO_JOBS:-$(( ($(nproc) + 1) / 2 ))}
"$a/tools/dist" JOBS="$jobs" >"$tmp/a.log" 2>&1 & pa=$!
"$b/tools/dist" JOBS="$jobs" BUILD="$b/build-other-name" >"$tmp/b.log" 2>&1 & pb=$!
rc=0
wait $pa || { tail -n 40 "$tmp/a.log"; echo "dist failed in $a"; rc=1; }
wait $pb || { tail -n 40 "$tmp/b.log"; echo "dist failed in $b"; rc=1; }
[ $rc = 0 ] || exit 1

ta=$(ls "$a"/dist/*.tar.gz) tb=$(ls "$b"/dist/*.tar.gz)
sa=$(sha256sum <"$ta" | cut -d' ' -f1) sb=$(sha256sum <"$tb" | cut -d' ' -f1)
echo "$sa  $ta"
echo "$sb  $tb"
if [ "$sa" != "$sb" ]; then
    echo "the archives differ; files that differ:"
    diff "${ta%.tar.gz}.manifest" "${tb%.tar.gz}.manifest" | sed -n 's/^> //p' | cut -d' ' -f1
    exit 1
fi
echo "reproducible: ok"
