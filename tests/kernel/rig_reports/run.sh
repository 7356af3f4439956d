#!/bin/bash
# SPDX-License-Identifier: MIT
# The rig fails a run on every kind of kernel report and names the test in
# whose window it fell: one boot with a test writing the first line of each
# report into the kernel log, one whose module makes real reports, and one
# writing lines that only quote report words, which must pass.
# usage: run.sh REPO KERNEL
set -euo pipefail
repo=$1
kernel=$2
here=$(cd "$(dirname "$0")" && pwd)
log=$(mktemp "${TMPDIR:-/tmp}/rig-reports.XXXXXX")
trap 'rm -f "$log"' EXIT

status=0
"$repo/tools/rig/run" --kernel "$kernel" --only "$here/kmsg_lines" --only "$here/module_faults" \
    --only "$here/lookalikes" >"$log" 2>&1 || status=$?
failed=0
bad() { echo "rig_reports: $*"; failed=1; }

[ "$status" != 0 ] || bad "the run passed"
grep -q '^==== rig: FAIL$' "$log" || bad "no '==== rig: FAIL'"
grep -q '^=== FAIL kmsg_lines (rc=99' "$log" || bad "kmsg_lines not failed for its reports"
grep -q '^=== FAIL module_faults (rc=99' "$log" || bad "module_faults not failed for its reports"
grep -q '^=== PASS lookalikes ' "$log" || bad "lookalikes did not pass"
grep -q '^rig: kernel report during lookalikes' "$log" && bad "report words inside a line taken for a report"
grep -q '^rig: kernel report during the ' "$log" && bad "a report outside the tests' windows"

# The lines the rig lists as reports of one test's window.
listed() { sed -n "/^rig: kernel report during $1 /,/^rig: the first report/p" "$log" | sed -n 's/^rig:   //p'; }
while IFS= read -r line; do
    listed kmsg_lines | grep -qxF -- "$line" || bad "not reported: $line"
done <"$here/kmsg_lines/lines"
listed module_faults | grep -q '^WARNING: CPU: .* rig_selftest' ||
    bad "the module's WARN not reported"
if grep -q '^redzone written' "$log"; then
    listed module_faults | grep -q '^BUG kmalloc-[0-9]* (.*): .*Redzone overwritten' ||
        bad "the module's red-zone overwrite not reported"
else
    bad "SLUB red zones are off in the guest (slub_debug)"
fi

if [ $failed != 0 ]; then
    tail -n 120 "$log"
    exit 1
fi
echo "rig_reports: ok on $kernel"
