#!/bin/bash
# SPDX-License-Identifier: MIT
# The rig fails a run on every kind of kernel report and names the test in
# whose window it fell: one boot with a test writing the first line of each
# report into the kernel log, one whose module makes real reports (a WARN and
# a red-zone overwrite everywhere; on the debugging kernel also KASAN, UBSAN,
# sleeping in atomic context, lockdep and kmemleak), and one writing lines
# that only quote report words, which must pass.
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
# Each fault the module made, by the first line of its report.
report_of() {
    case $1 in
        warn) echo '^WARNING: CPU: .* rig_selftest' ;;
        redzone) echo '^(BUG kmalloc-[0-9]+ \(.*\): .*Redzone overwritten|BUG: KASAN: slab-out-of-bounds)' ;;
        uaf) echo '^BUG: KASAN: (slab-)?use-after-free' ;;
        shift) echo '^UBSAN: shift-out-of-bounds' ;;
        atomic_sleep) echo '^BUG: sleeping function called from invalid context' ;;
        lock_order) echo '^WARNING: possible circular locking dependency detected' ;;
        leak) echo '^kmemleak: [0-9]+ new suspected memory leak' ;;
    esac
}
made=$(sed -n 's/^fault: //p' "$log")
for f in warn redzone; do
    echo "$made" | grep -qx $f || bad "the module did not make its $f (no SLUB red zones in the guest?)"
done
for f in $made; do
    listed module_faults | grep -Eq "$(report_of "$f")" || bad "the module's $f not reported"
done
# The debugging kernel has every detector.
case $kernel in *-debug) [ "$(echo "$made" | wc -w)" = 7 ] || bad "faults made on $kernel: $made" ;; esac

if [ $failed != 0 ]; then
    tail -n 120 "$log"
    exit 1
fi
echo "rig_reports: ok on $kernel"
