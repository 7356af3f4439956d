#!/bin/dash
# SPDX-License-Identifier: MIT
# Each detector of the debugging kernel reports its fault (the rig then
# fails this test for the reports: tests/kernel/rig_debug/run.sh expects that).
# Lockdep comes first: the first KASAN report turns it off. The list fault
# comes last: with BUG_ON_DATA_CORRUPTION (Debian's) it ends in an oops that
# kills the writer, here a shell of its own.
. /tests/lib.sh
F=/sys/kernel/debug/rig_debug_faults/fault
check "modprobe rig_debug_faults" modprobe rig_debug_faults
seen() { dmesg | grep -q -E -- "$1"; }
# fault NAME PATTERN: makes the fault, then awaits its report
fault() {
    echo "$1" >"$F" 2>/dev/null
    check "$1 reported" wait_for 60 seen "$2"
}
fault lockdep 'WARNING: possible circular locking dependency detected'
fault sleep 'BUG: sleeping function called from invalid context'
fault oob 'BUG: KASAN: slab-out-of-bounds'
fault uaf 'BUG: KASAN: (slab-)?use-after-free'
fault shift 'UBSAN: shift-out-of-bounds'
fault odebug 'ODEBUG: free active'
# kmemleak counts objects older than 5 s, and a changed one only at the
# next scan.
echo leak >"$F"
leaked() { echo scan >/sys/kernel/debug/kmemleak; seen 'unreferenced object 0x'; }
sleep 6
check "leak reported" wait_for 60 leaked
sh -c "echo list >$F" 2>/dev/null
check "list reported" wait_for 60 seen 'list_add double add'
finish
