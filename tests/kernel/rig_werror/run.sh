#!/bin/bash
# SPDX-License-Identifier: MIT
# A warning in a module fails the rig's build, as the kernel's CONFIG_WERROR
# would: one boot with a test whose module compiles with a warning and one
# whose module compiles clean (and loads in the guest).
# usage: run.sh REPO KERNEL
set -euo pipefail
repo=$1
kernel=$2
here=$(cd "$(dirname "$0")" && pwd)
log=$(mktemp "${TMPDIR:-/tmp}/rig-werror.XXXXXX")
trap 'rm -f "$log"' EXIT

status=0
"$repo/tools/rig/run" --kernel "$kernel" --only "$here/warns" --only "$here/clean" >"$log" 2>&1 ||
    status=$?
failed=0
bad() { echo "rig_werror: $*"; failed=1; }

[ "$status" != 0 ] || bad "the run passed"
grep -q '^rig: FAIL: module build test-warns-rig_warns$' "$log" || bad "the module with a warning built"
grep -q 'rig_warns.c:.*error: unused variable .unused.' "$log" || bad "the warning is not shown as an error"
grep -q '^rig: FAIL: module build test-clean' "$log" && bad "the clean module did not build"
grep -q '^=== PASS clean ' "$log" || bad "the clean module's test did not pass"

if [ $failed != 0 ]; then
    tail -n 80 "$log"
    exit 1
fi
echo "rig_werror: ok on $kernel"
