#!/bin/bash
# SPDX-License-Identifier: MIT
# Two checkouts at different paths share one RIG_CACHE: both rig runs build
# their own armhf trees, their guests get a user space, and the cache keeps
# no CMake build tree (those name their source folder). The second run also
# has a test that stays quiet for 40 s: the rig says what it is busy with.
# usage: shared_cache.sh REPO
set -euo pipefail
repo=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/rig-shared.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export RIG_CACHE=${RIG_CACHE:-$repo/.cache/rig}

mkdir -p "$tmp/quiet"
printf '#!/bin/sh\nsleep 40\n' >"$tmp/quiet/test.sh"
extra=()
for c in one/firmware two/elsewhere/firmware; do
    git clone -q "$repo" "$tmp/$c"
    if ! "$tmp/$c/tools/rig/run" --kernel 6.1 --only rig "${extra[@]}" >"$tmp/log" 2>&1; then
        tail -n 60 "$tmp/log"
        echo "shared_cache: the rig failed in the checkout $tmp/$c"
        exit 1
    fi
    grep -q '^PASS rig ' "$tmp/log" || { tail -n 30 "$tmp/log"; echo "shared_cache: no PASS line"; exit 1; }
    [ -f "$tmp/$c/build-rig/armhf/CMakeCache.txt" ] ||
        { echo "shared_cache: no armhf build tree in the checkout $tmp/$c"; exit 1; }
    if [ ${#extra[@]} -gt 0 ]; then
        grep -q '^rig: \[[0-9]*s\] kernel .*: quiet running for [0-9]*s$' "$tmp/log" ||
            { tail -n 30 "$tmp/log"; echo "shared_cache: no progress line during a quiet test"; exit 1; }
    fi
    extra=(--only "$tmp/quiet")
done
trees=$(find "$RIG_CACHE" -maxdepth 3 -name CMakeCache.txt -newer "$tmp/one/firmware/build-rig" 2>/dev/null || true)
[ -z "$trees" ] || { echo "shared_cache: build trees in the shared cache: $trees"; exit 1; }
echo "shared_cache: ok"
