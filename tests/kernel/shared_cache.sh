#!/bin/bash
# Two checkouts at different paths share one RIG_CACHE: both rig runs build
# their own armhf trees, their guests get a user space, and the cache keeps
# no CMake build tree (those name their source folder).
# usage: shared_cache.sh REPO
set -euo pipefail
repo=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/rig-shared.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export RIG_CACHE=${RIG_CACHE:-$repo/.cache/rig}

for c in one/firmware two/elsewhere/firmware; do
    git clone -q "$repo" "$tmp/$c"
    if ! "$tmp/$c/tools/rig/run" --kernel 6.1 --only rig >"$tmp/log" 2>&1; then
        tail -n 60 "$tmp/log"
        echo "shared_cache: the rig failed in the checkout $tmp/$c"
        exit 1
    fi
    grep -q '^PASS rig ' "$tmp/log" || { tail -n 30 "$tmp/log"; echo "shared_cache: no PASS line"; exit 1; }
    [ -f "$tmp/$c/build-rig/armhf/CMakeCache.txt" ] ||
        { echo "shared_cache: no armhf build tree in the checkout $tmp/$c"; exit 1; }
done
trees=$(find "$RIG_CACHE" -maxdepth 3 -name CMakeCache.txt -newer "$tmp/one/firmware/build-rig" 2>/dev/null || true)
[ -z "$trees" ] || { echo "shared_cache: build trees in the shared cache: $trees"; exit 1; }
echo "shared_cache: ok"
