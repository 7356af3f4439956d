#!/bin/bash
# SPDX-License-Identifier: MIT
# The debugging kernel's detectors reach the rig: a module makes one fault
# per detector (lockdep, sleep in atomic context, KASAN out of bounds and use
# after free, UBSAN, ODEBUG, list debugging, kmemleak); the guest sees each
# reported and the rig fails the test for them, listing them.
# usage: run.sh REPO
set -euo pipefail
repo=$1
here=$(cd "$(dirname "$0")" && pwd)
log=$(mktemp "${TMPDIR:-/tmp}/rig-debug.XXXXXX")
trap 'rm -f "$log"' EXIT

status=0
"$repo/tools/rig/run" --kernel 6.1-debug --only "$here/detectors" >"$log" 2>&1 || status=$?
failed=0
bad() { echo "rig_debug: $*"; failed=1; }

[ "$status" != 0 ] || bad "the run passed"
grep -q '^=== FAIL detectors (rc=99' "$log" || bad "detectors not failed for its reports alone"
grep -q '^not ok - ' "$log" && bad "a detector did not report (see 'not ok' above)"
listed() { sed -n "/^rig: kernel report during detectors /,/^rig: the first report/p" "$log" | sed -n 's/^rig:   //p'; }
for want in 'WARNING: possible circular locking dependency detected' \
    'BUG: sleeping function called from invalid context' 'BUG: KASAN: slab-out-of-bounds' \
    'BUG: KASAN: (slab-)?use-after-free' 'UBSAN: shift-out-of-bounds' 'ODEBUG: free active' \
    'list_add double add' 'unreferenced object 0x'; do
    listed | grep -q -E -- "$want" || bad "the rig did not list: $want"
done

if [ $failed != 0 ]; then
    tail -n 150 "$log"
    exit 1
fi
echo "rig_debug: ok"
